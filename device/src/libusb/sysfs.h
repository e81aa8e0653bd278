#pragma once

// What the kernel shows of a USB device in sysfs, read without opening the
// device, so that a user who may not open it gets it too.

#include <cerrno>
#include <cstddef>
#include <span>
#include <string_view>

#include <quarlin/text.h>

namespace quarlin::usb {

// The attribute `name` of the device at `portPath` ("1-1.4"):
// /sys/bus/usb/devices/<portPath>/<name>, without its trailing newline, into
// `buffer`, `size` bytes of it. 0, or the errno of the failure: ENOENT when
// the device or the attribute is not there, EFBIG when it fills the buffer.
int readAttribute(std::string_view portPath, const char* name, std::span<char> buffer, std::size_t& size);

// The same into `value`: EFBIG when it is longer than N bytes.
template <std::size_t N>
int readAttribute(std::string_view portPath, const char* name, Text<N>& value)
{
    char buffer[N + 2];  // the value, its newline and a byte to tell a longer one
    std::size_t size = 0;
    int error = readAttribute(portPath, name, buffer, size);
    if (error == 0 && size > N) error = EFBIG;
    value.clear();
    if (error == 0) value.append(std::string_view(buffer, size));
    return error;
}

}  // namespace quarlin::usb
