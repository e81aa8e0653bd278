#pragma once

// The program from start to end: initialise the application, create the main
// window (which settles the device), run the event loop. Returns the exit code:
// 1 when no window can be opened (no display, or none the Qt platform asked
// for can use; one line on stderr says what is missing), otherwise 0 on
// every path; an exception that escapes start-up or
// the loop is shown in the standard exception box first.
int RunProgram();
