#pragma once

// Whether a window can be opened at all, asked before the application object
// starts Qt: Qt ends the process (SIGABRT) when none of its platforms can
// start, and some start and abort only when the first window is shown.

#include <string>

namespace vcl {

struct WindowSystemCheck {
    // The Qt platform the application object starts ("xcb", "wayland",
    // "offscreen", ...: as QT_QPA_PLATFORM names it, options included);
    // empty when none can open a window here.
    std::string platform;
    // Otherwise what is missing, as a phrase for a message: "DISPLAY is not
    // set; XDG_RUNTIME_DIR is not set, so there is no Wayland display",
    // "QT_QPA_PLATFORM=\"vnd\" names no installed Qt platform plugin;
    // installed: offscreen, xcb".
    std::string problem;
    // Whether a display is there all the same (an X or Wayland server this
    // user can reach), which QT_QPA_PLATFORM does not name or Qt has no
    // plugin for.
    bool displayReachable = false;
    // The platform that could open a window here instead of those
    // QT_QPA_PLATFORM names; empty when there is none.
    std::string instead;
};

// Looks at the platforms Qt would try, in its order (QT_QPA_PLATFORM, or
// Wayland first when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE says so,
// then X), without loading any of them; Wayland is the socket handed over
// in WAYLAND_SOCKET whenever that is set, as libwayland takes it, and
// otherwise WAYLAND_DISPLAY's. Without QT_QPA_PLATFORM, a display
// Qt would not try (a Wayland server at the default socket beside a DISPLAY
// that is gone) is taken next; the application object then starts Qt on the
// platform found here (TApplication::Initialize). A connection made to an X
// server stays open until Qt has connected or the program ends: the X server
// is slow to accept a connection made just after another one closed.
WindowSystemCheck CheckWindowSystem();

}  // namespace vcl
