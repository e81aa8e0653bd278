#include "run_driver.h"

#include "support/ChildCommand.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace {

// The test process's own directory, made afresh and removed at exit: a later
// process with the same PID must not meet what an earlier one left at its
// paths (a test puts a directory there, which unlink() does not remove).
class FreshDirectory {
public:
    FreshDirectory()
    {
        // mkdtemp() replaces the six X in place, so the pattern must be a writable string;
        // afterwards it holds the real name.
        std::string pattern = testing::TempDir() + "quarlin-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a directory like " + pattern + ": " + std::strerror(errno));
        path_ = pattern + "/";
    }
    ~FreshDirectory()
    {
        // With an error code remove_all() reports failure without throwing a filesystem error out
        // of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    FreshDirectory(const FreshDirectory&) = delete;
    FreshDirectory& operator=(const FreshDirectory&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

std::string freshPath(const std::string& stem)
{
    // Made by the first call and removed when the process exits normally. The atomic counter gives
    // concurrent callers different names, such as 0-stdout and 1-stderr.
    static const FreshDirectory directory;
    static std::atomic<int> counter{0};
    return directory.path() + std::to_string(counter++) + "-" + stem;
}

DriverRun runDriver(const Environment& environment, const std::vector<std::string>& commands,
                    const DriverOptions& options)
{
    return runProgram(QUARLIN_DRIVER, environment, commands, options);
}

DriverRun runProgram(const std::string& program, const Environment& environment,
                     const std::vector<std::string>& commands, const DriverOptions& options)
{
    testsupport::ChildCommand command(program, commands, environment);

    const std::string outPath = freshPath("stdout");
    const std::string errPath = freshPath("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (options.stderrFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.stderrFd, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, command.argv(), command.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));

    DriverRun run;
    int waitStatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
    for (;;) {
        const pid_t done = ::waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.exitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    run.out = splitLines(readFile(outPath));
    run.err = readFile(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return run;
}
