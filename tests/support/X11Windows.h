#pragma once

// What the tools that drive the program's windows on an X server (the
// end-to-end tests and the benchmarks) need: the server, and what they ask
// of a top-level window.

#include <X11/Xlib.h>

#include <string>
#include <sys/types.h>

namespace testsupport {

struct XServer {
    pid_t pid;
    std::string display;  // ":N"
};

// Starts Xvfb on a display number it picks itself (1280x1024, 24 bits, no
// TCP, no reset when the last client goes), outside any preload of the
// caller's, its output to logFile. Returns once it accepts clients; throws
// with the reason when it does not come up within 10 s.
XServer StartXvfb(const std::string& logFile);

// Its title as the user sees it: _NET_WM_NAME in UTF-8, else WM_NAME.
// Empty when it has neither (or has gone meanwhile, with an error handler
// that lets that pass).
std::string WindowTitle(Display* display, Window window);

// Asks it to close as its frame's close button would (WM_DELETE_WINDOW).
void CloseThroughFrame(Display* display, Window window);

}  // namespace testsupport
