#pragma once

// What the tools that drive the program's windows on an X server (the
// end-to-end tests and the benchmarks) ask of a top-level window.

#include <X11/Xlib.h>

#include <string>

namespace testsupport {

// Its title as the user sees it: _NET_WM_NAME in UTF-8, else WM_NAME.
// Empty when it has neither (or has gone meanwhile, with an error handler
// that lets that pass).
std::string WindowTitle(Display* display, Window window);

// Asks it to close as its frame's close button would (WM_DELETE_WINDOW).
void CloseThroughFrame(Display* display, Window window);

}  // namespace testsupport
