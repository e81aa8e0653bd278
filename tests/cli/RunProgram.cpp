/*
 * Runs a program with posix_spawn and gathers its exit code and output. Spawn redirects the
 * child's streams, mostly to fresh files, and hands their paths on in Started; Finish waits for
 * the child, reads the files and deletes them. Since Finish also reaps the child, it is to be
 * called once for each Started. Output goes to files, so a child that prints a lot does not block
 * on a reader.
 */
#include "RunProgram.h"

#include "support/ChildCommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace clitest {

std::string FreshPath(const std::string& stem)
{
    // The process ID keeps parallel test processes apart and the counter keeps calls within one
    // apart; it is atomic so that threads may share it.
    static std::atomic<int> counter{0};
    std::string path = ::testing::TempDir() + "watchdog-set-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter++) + "-" + stem;
    ::unlink(path.c_str());
    return path;
}

RecordDir::RecordDir() : path_(FreshPath("records"))
{
    std::filesystem::create_directory(path_);
}

RecordDir::~RecordDir()
{
    // With an error code, a failed removal does not throw out of the destructor, which would end
    // the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

// Whatever the streams are, standard input is /dev/null.
Started Spawn(const std::string& program, const std::vector<std::string>& args,
              std::map<std::string, std::string> environment, const Streams& streams)
{
    Started started;
    // recordDir is set only for a directory made here, so Finish leaves a caller's directory
    // alone.
    if (!environment.contains("QUARLIN_RECORD_DIR")) {
        started.recordDir = FreshPath("records");
        std::filesystem::create_directory(started.recordDir);
        environment["QUARLIN_RECORD_DIR"] = started.recordDir;
    }
    // Built after the record directory is in the environment, and kept until posix_spawn has used
    // its argv and envp.
    testsupport::ChildCommand command(program, args, environment);

    started.outPath = streams.stdoutPath.empty() ? FreshPath("stdout") : streams.stdoutPath;
    started.errPath = FreshPath("stderr");
    // A pipe whose read end is closed here once the child has its write end.
    int pipeFds[2] = {-1, -1};
    const bool needsPipe = streams.out == Stream::ClosedPipe || streams.err == Stream::ClosedPipe;
    if (needsPipe) {
        // O_CLOEXEC keeps the original ends out of the child; the copy that dup2 makes there does
        // not inherit the flag and stays open.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        ::close(pipeFds[0]);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const auto stream = [&](int fd, Stream kind, const std::string& path) {
        switch (kind) {
        case Stream::File:
            posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            break;
        case Stream::ClosedPipe:
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], fd);
            break;
        case Stream::Closed:
            posix_spawn_file_actions_addclose(&actions, fd);
            break;
        }
    };
    stream(STDOUT_FILENO, streams.out, started.outPath);
    stream(STDERR_FILENO, streams.err, started.errPath);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, command.argv(), command.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (needsPipe) ::close(pipeFds[1]);
    // posix_spawn returns the error number instead of setting errno.
    if (spawned != 0) {
        std::error_code ignored;
        if (!started.recordDir.empty()) std::filesystem::remove_all(started.recordDir, ignored);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }
    started.pid = pid;
    // An empty path tells Finish neither to read nor to delete the file.
    if (!streams.stdoutPath.empty()) started.outPath.clear();  // the caller's
    return started;
}

}  // namespace

Started Start(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& environment)
{
    return Spawn(program, args, environment, {});
}

Run Finish(const Started& started)
{
    int status = 0;
    // A signal can interrupt the wait, which is then repeated.
    while (::waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
    }
    Run run;
    // A child killed by SIGKILL, signal 9, gives 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!started.outPath.empty()) {
        run.out = ReadFile(started.outPath);
        ::unlink(started.outPath.c_str());
    }
    run.err = ReadFile(started.errPath);
    ::unlink(started.errPath.c_str());
    if (!started.recordDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(started.recordDir, ignored);
    }
    return run;
}

Run RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& environment, const Streams& streams)
{
    return Finish(Spawn(program, args, environment, streams));
}

Run RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& environment, const std::string& stdoutPath)
{
    return RunProgram(program, args, environment, Streams{.stdoutPath = stdoutPath});
}

}  // namespace clitest
