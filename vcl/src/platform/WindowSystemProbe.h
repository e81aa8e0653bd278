#pragma once

#include <string>

namespace vcl {

// Closes the connection to the X server that CheckWindowSystem() keeps open
// after it found the display: for the application object to call once Qt
// has a connection of its own.
void CloseWindowSystemProbe();

// The platform the last CheckWindowSystem() found a window can be opened
// on, for the application object to start Qt on; empty when there was no
// check, or it found none.
std::string CheckedPlatform();

}  // namespace vcl
