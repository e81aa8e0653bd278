/*
 * Runs the driver as a child process, with pipes on its standard input and output and a file for
 * its standard error. The constructor forks and execs, call() writes one command line and reads
 * until a whole result line has arrived, and finish() closes the input, reaps the child and
 * collects its status and error text. Bytes read beyond one result line stay in pending_ for the
 * next call. The destructor goes through finish() too, which does its work once and afterwards
 * returns the stored outcome.
 */
#include "DriverSession.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include "run_driver.h"
#include "support/ChildCommand.h"

namespace {

constexpr auto AnswerTimeout = std::chrono::seconds(60);

void dropFileAccessOverride()
{
    // Only the bounding set: after exec, root's capabilities are those left in it.
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

}  // namespace

bool DriverSession::canDropFileAccessOverride()
{
    if (::geteuid() != 0) return true;  // nothing to drop: modes apply already
    // Tried in a throwaway child, since a capability dropped from the bounding set cannot be put
    // back.
    const pid_t pid = ::fork();
    if (pid == 0) {
        dropFileAccessOverride();
        ::_exit(::prctl(PR_CAPBSET_READ, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

DriverSession::DriverSession(const Environment& environment) : DriverSession(environment, Options{}) {}

DriverSession::DriverSession(const Environment& environment, Options options)
{
    // Built before the fork: constructing strings allocates, which the child must not do.
    testsupport::ChildCommand command(QUARLIN_DRIVER, {"-"}, environment);

    errPath_ = freshPath("stderr");
    // Close-on-exec here and on both pipes leaves the driver just the dup2 copies on 0 to 2. Had
    // it inherited toChild[1], closing in_ would never give it end of input.
    const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int toChild[2], fromChild[2];
    if (err < 0 || ::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot set up the driver: ") + std::strerror(errno));

    // Only async-signal-safe calls between fork and exec: umockdev's worker
    // thread is running.
    pid_ = ::fork();
    if (pid_ == 0) {
        if (options.withoutFileAccessOverride) dropFileAccessOverride();
        ::dup2(toChild[0], STDIN_FILENO);
        ::dup2(fromChild[1], STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execve(QUARLIN_DRIVER, command.argv(), command.envp());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ::close(err);
    if (pid_ < 0) throw std::runtime_error(std::string("cannot start the driver: ") + std::strerror(errno));
    in_ = toChild[1];
    out_ = fromChild[0];
}

DriverSession::~DriverSession()
{
    finish();
}

std::string DriverSession::call(const std::string& command)
{
    if (finished_) return "<no answer: the driver has been finished>";
    const std::string line = command + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return "<no answer: cannot write to the driver>";

    // One deadline for the whole answer, so that output arriving in pieces does not extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + AnswerTimeout;
    for (;;) {
        // With "ok\nne" pending, this returns "ok" and keeps "ne".
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string result = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return result;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The killed child is reaped later, in finish().
        if (left.count() <= 0) {
            ::kill(pid_, SIGKILL);
            return "<no answer: the driver took over a minute for \"" + command + "\">";
        }
        pollfd p{out_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return "<no answer: the driver ended>";
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

DriverSession::Outcome DriverSession::finish()
{
    if (finished_) return outcome_;
    finished_ = true;
    ::close(in_);
    int status = 0;
    // Stays 0 while the child runs; 600 polls 100 ms apart give it about a minute.
    pid_t done = 0;
    // A driver stuck in an ioctl would otherwise hang the test.
    for (int i = 0; i < 600 && (done = ::waitpid(pid_, &status, WNOHANG)) == 0; ++i) ::usleep(100 * 1000);
    if (done == 0) {
        ::kill(pid_, SIGKILL);
        done = ::waitpid(pid_, &status, 0);
    }
    ::close(out_);
    // Exit status 3 is reported as 3, death by SIGKILL (9) as 128 + 9 = 137.
    if (done == pid_) outcome_.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome_.err = readFile(errPath_);
    ::unlink(errPath_.c_str());
    return outcome_;
}
