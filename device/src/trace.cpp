#include "trace.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text.h"

namespace quarlin {
namespace {

// 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;  // nowhere left to report it
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Standard error is the caller's and may be a pipe nobody reads any more:
// the write must not raise SIGPIPE, which would end the process. SIGPIPE is
// blocked in this thread around the write, and one that the write raised is
// taken back before it is unblocked; one that was pending before stays.
void writeToCallersDescriptor(int fd, std::string_view text)
{
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous) != 0) return;
    const bool pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    if (writeAll(fd, text) == EPIPE && !pendingBefore) {
        const timespec now{};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

const char* kindOf(mode_t mode)
{
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "of an unknown kind";
}

struct Opened {
    int fd = -1;
    std::string refusal;  // why not, when fd is -1
};

// The trace file, opened for appending: an existing regular file with one
// link that the effective user owns, or a new one. Nothing else is opened,
// nothing is followed, and nothing blocks.
Opened openTraceFile(const char* path)
{
    constexpr int Flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    const std::string name = echoed(path);
    const auto notRegular = [&](mode_t mode) {
        return Opened{-1, name + " is " + kindOf(mode) + ", not a regular file"};
    };

    // Devices are not even opened: opening some has effects of its own.
    struct stat before {};
    if (::lstat(path, &before) == 0 && !S_ISREG(before.st_mode)) return notRegular(before.st_mode);

    // At most twice: something may appear between a failed open and the
    // creation.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path, Flags);
        if (fd < 0 && errno == ENOENT) {
            // O_EXCL also refuses a symbolic link put there meanwhile.
            fd = ::open(path, Flags | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) return {fd, {}};
            if (errno == EEXIST) continue;
        }
        if (fd < 0) {
            const int error = errno;
            struct stat now {};
            if (::lstat(path, &now) == 0 && !S_ISREG(now.st_mode)) return notRegular(now.st_mode);
            return {-1, "cannot open " + name + ": " + std::strerror(error)};
        }

        struct stat opened {};
        std::string refusal;
        if (::fstat(fd, &opened) != 0)
            refusal = "cannot examine " + name + ": " + std::strerror(errno);
        else if (!S_ISREG(opened.st_mode))
            refusal = name + " is " + kindOf(opened.st_mode) + ", not a regular file";
        else if (opened.st_uid != ::geteuid())
            refusal = name + " belongs to user " + std::to_string(opened.st_uid) + ", not to the effective user " +
                      std::to_string(::geteuid());
        else if (opened.st_nlink > 1)
            refusal = name + " has " + std::to_string(opened.st_nlink) + " hard links";
        if (refusal.empty()) return {fd, {}};
        ::close(fd);
        return {-1, refusal};
    }
    return {-1, "cannot open " + name + ": it was created and removed again meanwhile"};
}

}  // namespace

std::string quoted(std::string_view text)
{
    std::string result = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            result.push_back('\\');
            result.push_back(c);
        } else if (byte < 0x20 || byte == 0x7F) {
            result.append("\\x");
            appendHexByte(result, byte);
        } else {
            result.push_back(c);
        }
    }
    result.push_back('"');
    return result;
}

std::string echoed(std::string_view text)
{
    if (text.size() <= EchoLimit) return quoted(text);
    std::size_t cut = EchoLimit;
    // Not inside a UTF-8 sequence, which is at most 4 bytes long.
    const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    for (int back = 0; back < 3 && cut > 1 && continues(cut); ++back) --cut;
    return quoted(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

void reportProblem(std::string_view message)
{
    std::string text = "libquarlin: ";
    text.append(message).append("\n");
    writeToCallersDescriptor(STDERR_FILENO, text);
}

void reportProblem(const Trace& trace, std::string_view message)
{
    reportProblem(message);
    if (!trace.toStandardError())  // it is there already
        trace.note(message);
}

Trace Trace::fromEnvironment()
{
    const char* target = std::getenv("QUARLIN_TRACE");
    if (target == nullptr || *target == '\0') return {};
    const std::string_view name = target;
    if (name == "stderr" || name == "-") return Trace(STDERR_FILENO, false);

    const Opened file = openTraceFile(target);
    if (file.fd < 0) {
        reportProblem("QUARLIN_TRACE: " + file.refusal + "; not tracing");
        return {};
    }
    return Trace(file.fd, true);
}

Trace::Trace(Trace&& other) noexcept : fd_(std::exchange(other.fd_, -1)), ownsFd_(std::exchange(other.ownsFd_, false))
{}

Trace& Trace::operator=(Trace&& other) noexcept
{
    if (this != &other) {
        if (ownsFd_) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        ownsFd_ = std::exchange(other.ownsFd_, false);
    }
    return *this;
}

Trace::~Trace()
{
    if (ownsFd_) ::close(fd_);
}

void Trace::line(std::string_view text) const
{
    if (!enabled()) return;
    std::string out(text);
    out.push_back('\n');
    if (ownsFd_)
        writeAll(fd_, out);
    else
        writeToCallersDescriptor(fd_, out);
}

void Trace::note(std::string_view text) const
{
    if (!enabled()) return;
    line("note: " + std::string(text));
}

}  // namespace quarlin
