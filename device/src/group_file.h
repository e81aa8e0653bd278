#pragma once

// Where the group file is: beside the vendor file, it names the group whose
// members may open the devices. A header of its own beside vendor_file.h,
// whose one setting the Python binding reads from it.

#include <cstdlib>

#ifndef QUARLIN_GROUP_FILE
#error "QUARLIN_GROUP_FILE must be defined (the installed group file's path)"
#endif

namespace quarlin {

// QUARLIN_USB_GROUP_FILE when set and not empty, otherwise the system's.
inline const char* groupFilePath()
{
    const char* own = std::getenv("QUARLIN_USB_GROUP_FILE");
    return own != nullptr && *own != '\0' ? own : QUARLIN_GROUP_FILE;
}

}  // namespace quarlin
