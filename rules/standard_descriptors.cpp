#include <watchdog/standard_descriptors.h>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace watchdog {

unsigned TakeStandardDescriptors()
{
    unsigned closed = 0;
    // In order: open() takes the lowest free number, so the one just found
    // closed.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed |= 1u << fd;
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) opened = ::open("/", O_RDONLY | O_DIRECTORY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    return closed;
}

}  // namespace watchdog
