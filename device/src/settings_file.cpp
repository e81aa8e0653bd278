#include "settings_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarlin {

SettingsFile readSettingsFile(const char* path)
{
    SettingsFile file;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        file.exists = errno != ENOENT && errno != ENOTDIR;
        if (file.exists) file.error.appendf("cannot read it: %s", std::strerror(errno));
        return file;
    }
    file.exists = true;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        file.error.appendf("cannot examine it: %s", std::strerror(errno));
    } else if (!S_ISREG(info.st_mode)) {
        file.error.append("it is not a regular file");
    } else if (!file.text.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), MaxSettingsFileSize) +
                                  1)) {
        file.error.appendf("cannot read it: %s", std::strerror(ENOMEM));
    } else {
        // Straight into the list. One byte more than the limit tells a file
        // that is too large.
        for (;;) {
            // The file may have grown since fstat().
            if (file.text.spare().empty() &&
                !file.text.reserve(std::min(2 * file.text.capacity(), MaxSettingsFileSize + 1))) {
                file.error.appendf("cannot read it: %s", std::strerror(ENOMEM));
                break;
            }
            const std::span<char> room = file.text.spare();
            const ssize_t n = ::read(fd, room.data(), room.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                file.error.appendf("cannot read it: %s", std::strerror(errno));
                break;
            }
            if (n == 0) break;
            file.text.grow(static_cast<std::size_t>(n));
            if (file.text.size() > MaxSettingsFileSize) {
                file.error.appendf("it is larger than %zu KiB", MaxSettingsFileSize / 1024);
                break;
            }
        }
    }
    ::close(fd);
    return file;
}

}  // namespace quarlin
