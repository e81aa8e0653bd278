#pragma once

// A top-level window's title as the user sees it: _NET_WM_NAME in UTF-8,
// else WM_NAME. For the tools that find the program's windows on an X
// server (the end-to-end tests and the benchmarks).

#include <X11/Xlib.h>

#include <string>

namespace testsupport {

// Empty when the window has neither (or has gone meanwhile, with an error
// handler that lets that pass).
std::string WindowTitle(Display* display, Window window);

}  // namespace testsupport
