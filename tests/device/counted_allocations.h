#pragma once

// Counts the process's calls of operator new between start() and stop():
// the program's replacement, which the libraries it loads call too.
namespace countedallocations {

void start();
// How many there were since start().
long long stop();

}  // namespace countedallocations
