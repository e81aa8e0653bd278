// The start-up step both programs share: closed standard descriptors are
// taken before anything opens a file.

#include <watchdog/standard_descriptors.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child with the descriptors of `closed` (bit fd) closed: 0 when the
// step reports exactly those, leaves all three open, and the next file
// opened is none of them; otherwise which check failed.
int TakeInAChild(unsigned closed)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int fd = 0; fd <= 2; ++fd)
            if (closed & (1u << fd)) ::close(fd);
        if (watchdog::TakeStandardDescriptors() != closed) ::_exit(10);
        for (int fd = 0; fd <= 2; ++fd)
            if (::fcntl(fd, F_GETFD) == -1) ::_exit(20 + fd);
        // Standard input reads nothing, the others take what is written.
        char byte;
        if ((closed & 1u) && ::read(0, &byte, 1) != 0) ::_exit(30);
        if ((closed & 2u) && ::write(1, "x", 1) != 1) ::_exit(31);
        if (::open("/dev/null", O_RDONLY) <= 2) ::_exit(40);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(StandardDescriptors, EachClosedOneIsTakenAndReported)
{
    for (const unsigned closed : {0u, 1u, 2u, 4u, 6u, 7u}) EXPECT_EQ(TakeInAChild(closed), 0) << "closed: " << closed;
}

}  // namespace
