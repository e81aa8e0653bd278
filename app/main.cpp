#include "Program.h"

#include <watchdog/standard_descriptors.h>

// The program reads no arguments, and Qt never sees them either.
int main()
{
    // Before Qt or the device library opens a file: a closed standard output
    // or error must not become the trace file.
    watchdog::TakeStandardDescriptors();
    return RunProgram();
}
