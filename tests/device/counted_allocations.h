#pragma once

// Counts the heap allocations one shared object makes itself between start()
// and stop(): its calls of malloc, calloc and realloc, which the program
// replaces with counting ones (the device library allocates with them, not
// with operator new; what libusb allocates for it is libusb's). Under a
// sanitizer, whose runtime owns the allocator, nothing is counted:
// counting() says whether this build counts.
namespace countedallocations {

bool counting();
// Counts the calls made from the object that holds `function`.
void start(const void* function);
// How many there were since start().
long long stop();

}  // namespace countedallocations
