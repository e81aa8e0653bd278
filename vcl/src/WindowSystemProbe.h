#pragma once

namespace vcl {

// Closes the connection to the X server that WindowSystemProblem() keeps
// open after it found the display: for the application object to call once
// Qt has a connection of its own.
void CloseWindowSystemProbe();

}  // namespace vcl
