/*
 * Builds an attribute's path under sysfs and reads it whole into the caller's buffer, leaving size
 * at 0 on failure.
 */
#include "libusb/sysfs.h"

#include <fcntl.h>
#include <unistd.h>

namespace quarlin::usb {

int readAttribute(std::string_view portPath, const char* name, std::span<char> buffer, std::size_t& size)
{
    size = 0;
    Text<128> path;
    path.append("/sys/bus/usb/devices/").append(portPath).append('/').append(name);
    // A cut-off path could name a different file.
    if (path.truncated()) return ENAMETOOLONG;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    while (size < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + size, buffer.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A full buffer may hold only the beginning of the value, so the buffer needs one byte more
    // than the longest content.
    if (error == 0 && size == buffer.size()) error = EFBIG;
    if (error != 0) {
        size = 0;
        return error;
    }
    if (size > 0 && buffer[size - 1] == '\n') --size;
    return 0;
}

}  // namespace quarlin::usb
