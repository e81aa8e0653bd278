#pragma once

// Reading a settings file of the system's (the vendor file, the group file)
// whole, without the C++ runtime.

#include "lists.h"
#include <quarlin/text.h>

namespace quarlin {

// Larger than any settings file: a file this big is not one.
constexpr std::size_t MaxSettingsFileSize = 64 * 1024;

struct SettingsFile {
    bool exists = false;
    GrowingList<char> text;
    Line error;  // why it cannot be read, when it exists

    std::string_view view() const { return {text.begin(), text.size()}; }
};

// The whole file, if it is a regular file of at most MaxSettingsFileSize
// bytes; nothing blocks (a FIFO is not read) and no terminal becomes the
// caller's. A missing file (or directory on its path) is no error.
SettingsFile readSettingsFile(const char* path);

}  // namespace quarlin
