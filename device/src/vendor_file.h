#pragma once

// Where the vendor file and the group file are. Header-only: status.cpp, in
// a library of its own, names them in its advice too.

#include <cstdlib>

#ifndef QUARLIN_VENDOR_FILE
#error "QUARLIN_VENDOR_FILE must be defined (the installed vendor file's path)"
#endif
#ifndef QUARLIN_GROUP_FILE
#error "QUARLIN_GROUP_FILE must be defined (the installed group file's path)"
#endif

namespace quarlin {

// QUARLIN_USB_VENDOR_FILE when set and not empty, otherwise the system's.
inline const char* vendorFilePath()
{
    const char* own = std::getenv("QUARLIN_USB_VENDOR_FILE");
    return own != nullptr && *own != '\0' ? own : QUARLIN_VENDOR_FILE;
}

// The variable that names another group file, for tests. A constant rather
// than a literal in the call: the Python binding's generator takes the one
// getenv("...") literal of this file for the vendor file's variable.
constexpr const char* GroupFileVariable = "QUARLIN_USB_GROUP_FILE";

// QUARLIN_USB_GROUP_FILE when set and not empty, otherwise the system's.
inline const char* groupFilePath()
{
    const char* own = std::getenv(GroupFileVariable);
    return own != nullptr && *own != '\0' ? own : QUARLIN_GROUP_FILE;
}

}  // namespace quarlin
