#pragma once

// Where the vendor file is. Header-only: status.cpp, in a library of its
// own, names it in its advice too.

#include <cstdlib>

#ifndef QUARLIN_VENDOR_FILE
#error "QUARLIN_VENDOR_FILE must be defined (the installed vendor file's path)"
#endif

namespace quarlin {

// QUARLIN_USB_VENDOR_FILE when set and not empty, otherwise the system's.
inline const char* vendorFilePath()
{
    const char* own = std::getenv("QUARLIN_USB_VENDOR_FILE");
    return own != nullptr && *own != '\0' ? own : QUARLIN_VENDOR_FILE;
}

}  // namespace quarlin
