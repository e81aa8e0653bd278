#pragma once

// The standard descriptors of a program that may be started with some of
// them closed (">&-", a unit, a supervisor): until they are taken, the next
// file anything opens becomes one of them, and output meant for the program's
// standard output would land in it.

namespace watchdog {

// Takes each closed descriptor of 0, 1 and 2 on /dev/null (read-only for 0,
// write-only for 1 and 2), or where that cannot be opened on the root
// directory, which fails every read and write. Call first thing in main(),
// before any library opens a file. Returns the closed ones: bit fd set.
unsigned TakeStandardDescriptors();

}  // namespace watchdog
