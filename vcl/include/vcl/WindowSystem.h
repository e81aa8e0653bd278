#pragma once

// Whether a window can be opened at all, asked before the application object
// starts Qt: Qt ends the process when none of its platforms can start.

#include <string>

namespace vcl {

// Empty when Qt will find a platform to open windows on; otherwise what is
// missing, as a phrase for a message: "DISPLAY is not set", "cannot connect
// to the X display \":5\"", "QT_QPA_PLATFORM=\"vnd\" names no installed Qt
// platform plugin; installed: offscreen, xcb". Looks at the platforms Qt
// would try, in its order (QT_QPA_PLATFORM, or the session's), without
// loading any of them. A connection it made to an X server stays open until
// the application object has started Qt (TApplication::Initialize) or the
// program ends: the X server is slow to accept a connection made just after
// another one closed.
std::string WindowSystemProblem();

}  // namespace vcl
