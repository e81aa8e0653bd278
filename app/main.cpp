#include "Program.h"

// The program reads no arguments, and Qt never sees them either.
int main()
{
    return RunProgram();
}
