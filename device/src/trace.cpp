#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "parsing.h"

namespace quarlin {
namespace {

// The pieces one after the other, in one writev() unless the system takes
// less; 0, or the errno of the write that failed.
int writeAll(int fd, std::initializer_list<std::string_view> pieces)
{
    constexpr std::size_t MaxPieces = 4;
    iovec vectors[MaxPieces];
    int count = 0;
    for (const std::string_view piece : pieces) {
        if (piece.empty() || count == static_cast<int>(MaxPieces)) continue;
        vectors[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    iovec* next = vectors;
    while (count > 0) {
        ssize_t n = ::writev(fd, next, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;  // nowhere left to report it
        }
        for (; count > 0 && static_cast<std::size_t>(n) >= next->iov_len; ++next, --count)
            n -= static_cast<ssize_t>(next->iov_len);
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + n;
            next->iov_len -= static_cast<std::size_t>(n);
        }
    }
    return 0;
}

// Standard error is the caller's and may be a pipe nobody reads any more:
// the write must not raise SIGPIPE, which would end the process. SIGPIPE is
// blocked in this thread around the write, and one that the write raised is
// taken back before it is unblocked; one that was pending before stays.
void writeToCallersDescriptor(int fd, std::initializer_list<std::string_view> pieces)
{
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous) != 0) return;
    const bool pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    if (writeAll(fd, pieces) == EPIPE && !pendingBefore) {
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

// A note's line starts with this; a trace's first note with the library's name.
constexpr std::string_view NoteStart = "note: ";
constexpr std::string_view FirstNoteStart = "libquarlin ";

// Whether the file starts with the line every trace starts with,
// "note: libquarlin 2.2.0.0, process 4242".
bool beginsAsATrace(int fd)
{
    char head[128];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n <= 0) return false;
    std::string_view text(head, static_cast<std::size_t>(n));
    const auto skip = [&](std::string_view expected) {
        if (!startsWith(text, expected)) return false;
        text.remove_prefix(expected.size());
        return true;
    };
    const auto digits = [&](std::string_view allowed) {
        const std::size_t count = std::min(text.find_first_not_of(allowed), text.size());
        text.remove_prefix(count);
        return count > 0;
    };
    return skip(NoteStart) && skip(FirstNoteStart) && digits("0123456789.") && skip(", process ") &&
           digits("0123456789") && skip("\n");
}

// A descriptor closed with the scope.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

// The directory part of `path` ("." for none), opened as O_PATH to work in:
// all else is done relative to it, so that nothing on the way is looked up
// twice. For root without following any symbolic link on the way (openat2's
// RESOLVE_NO_SYMLINKS): whoever may write one of the directories could
// otherwise put a link there and have root create or append to a file
// anywhere. -1 with errno (ELOOP for such a link).
int openDirectoryOf(std::string_view path, bool root)
{
    // As the kernel would say of the whole path.
    if (path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const std::size_t slash = path.rfind('/');
    // Called once, under the library's lock: no frame of that size.
    static Text<PATH_MAX> directory;
    directory.clear();
    directory.append(slash == std::string_view::npos ? "." : slash == 0 ? "/" : part(path, 0, slash));
    if (directory.truncated()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    constexpr int Flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (!root) return ::open(directory.c_str(), Flags);
    // glibc 2.36 has no wrapper.
    open_how how{.flags = Flags, .mode = 0, .resolve = RESOLVE_NO_SYMLINKS};
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, directory.c_str(), &how, sizeof how));
}

// A new trace file `name` in `directory` with its first line in it, put in
// place only when it has that line, so that no process ever finds it empty;
// -1 with errno when the file system cannot make one that way.
int createWithFirstLine(int directory, const char* name, std::string_view firstLine)
{
    const int fd = ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const Text<32> self = Text<32>().appendf("/proc/self/fd/%d", fd);
    int error = writeAll(fd, {firstLine});
    if (error == 0 && ::linkat(AT_FDCWD, self.c_str(), directory, name, AT_SYMLINK_FOLLOW) != 0) error = errno;
    if (error == 0 && ::fcntl(fd, F_SETFL, O_APPEND | O_NONBLOCK) != 0) error = errno;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The trace file, opened for appending: an existing regular file with one
// link that the effective user owns and may write, which for root must have
// begun as a trace of this library; or a new one. Nothing else is opened,
// nothing blocks, no link in the last part of the path is followed, and
// for root none anywhere on it. A new file gets firstLine. The descriptor,
// or -1 with the reason appended to `refusal`.
int openTraceFile(const char* path, std::string_view firstLine, Line& refusal)
{
    // Root may write any file: read the first line too.
    const bool root = ::geteuid() == 0;
    const int Flags = (root ? O_RDWR : O_WRONLY) | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    const Echo name = echoed(path);
    const auto notRegular = [&](mode_t mode) {
        refusal.appendf("%s is %s, not a regular file", name.c_str(), kindOf(mode));
        return -1;
    };

    const Descriptor directory{openDirectoryOf(path, root)};
    if (directory.fd < 0) {
        if (root && errno == ELOOP)
            refusal.appendf("%s is reached through a symbolic link, and root follows none on a trace file's path",
                            name.c_str());
        else if (root && (errno == ENOSYS || errno == E2BIG))
            refusal.appendf("%s cannot be opened here without following symbolic links (openat2: %s)", name.c_str(),
                            std::strerror(errno));
        else
            refusal.appendf("cannot open %s: %s", name.c_str(), std::strerror(errno));
        return -1;
    }
    // The last part; "." for a path that ends in a slash, which names a directory.
    const char* slash = std::strrchr(path, '/');
    const char* file = slash == nullptr ? path : slash[1] == '\0' ? "." : slash + 1;

    // Devices are not even opened: opening some has effects of its own.
    struct stat before {};
    if (::fstatat(directory.fd, file, &before, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(before.st_mode))
        return notRegular(before.st_mode);

    // At most twice: something may appear between a failed open and the
    // creation.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::openat(directory.fd, file, Flags);
        if (fd < 0 && errno == ENOENT) {
            // Linked only when nothing of that name exists, so neither a
            // file nor a symbolic link put there meanwhile is replaced.
            fd = createWithFirstLine(directory.fd, file, firstLine);
            if (fd >= 0) return fd;
            if (errno == EEXIST) continue;
            // No unnamed files here: created empty, and the line at once.
            fd = ::openat(directory.fd, file, Flags | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) {
                writeAll(fd, {firstLine});
                return fd;
            }
            if (errno == EEXIST) continue;
        }
        if (fd < 0) {
            const int error = errno;
            struct stat now {};
            if (::fstatat(directory.fd, file, &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(now.st_mode))
                return notRegular(now.st_mode);
            refusal.appendf("cannot open %s: %s", name.c_str(), std::strerror(error));
            return -1;
        }

        struct stat opened {};
        if (::fstat(fd, &opened) != 0) {
            refusal.appendf("cannot examine %s: %s", name.c_str(), std::strerror(errno));
        } else if (!S_ISREG(opened.st_mode)) {
            refusal.appendf("%s is %s, not a regular file", name.c_str(), kindOf(opened.st_mode));
        } else if (opened.st_uid != ::geteuid()) {
            refusal.appendf("%s belongs to user %u, not to the effective user %u", name.c_str(), opened.st_uid,
                            ::geteuid());
        } else if (opened.st_nlink > 1) {
            refusal.appendf("%s has %ju hard links", name.c_str(), static_cast<std::uintmax_t>(opened.st_nlink));
        } else if ((opened.st_mode & S_IWUSR) == 0) {
            refusal.appendf("%s is not writable by its owner (mode %04o)", name.c_str(),
                            static_cast<unsigned>(opened.st_mode & 07777));
        } else if (root && !beginsAsATrace(fd)) {
            refusal.appendf("%s was not made by libquarlin (it does not begin with \"", name.c_str())
                .append(NoteStart)
                .append(FirstNoteStart)
                .append("VERSION, process N\"), and root appends only to a trace file the library made");
        } else {
            writeAll(fd, {firstLine});
            return fd;
        }
        ::close(fd);
        return -1;
    }
    refusal.appendf("cannot open %s: it was created and removed again meanwhile", name.c_str());
    return -1;
}

}  // namespace

Echo echoed(std::string_view text)
{
    if (text.size() <= EchoLimit) return Echo().appendQuoted(text);
    return Echo().appendQuoted(wholeCharacters(text, EchoLimit)).appendf("... (%zu bytes)", text.size());
}

void reportProblem(std::string_view message, bool cut)
{
    writeToCallersDescriptor(STDERR_FILENO, {"libquarlin: ", message, cut ? CutMark : "", "\n"});
}

void reportProblem(const Trace& trace, std::string_view message, bool cut)
{
    reportProblem(message, cut);
    if (!trace.toStandardError())  // it is there already
        trace.note(message, cut);
}

Trace Trace::fromEnvironment(std::string_view libraryVersion)
{
    const char* target = std::getenv("QUARLIN_TRACE");
    if (target == nullptr || *target == '\0') return {};
    const std::string_view name = target;
    // "note: libquarlin 2.2.0.0, process 4242\n": whole for a file, the
    // note's text for standard error.
    Line firstLine(NoteStart);
    firstLine.append(FirstNoteStart).append(libraryVersion).appendf(", process %d\n", ::getpid());
    if (name == "stderr" || name == "-") {
        Trace trace(STDERR_FILENO, false);
        trace.note(part(firstLine, NoteStart.size(), firstLine.size() - NoteStart.size() - 1));
        return trace;
    }

    Line problem("QUARLIN_TRACE: ");
    const int fd = openTraceFile(target, firstLine, problem);
    if (fd < 0) {
        reportProblem(problem.append("; not tracing"));
        return {};
    }
    return Trace(fd, true);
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

void Trace::line(std::string_view text, bool cut) const
{
    write({}, text, cut);
}

void Trace::note(std::string_view text, bool cut) const
{
    write(NoteStart, text, cut);
}

void Trace::write(std::string_view prefix, std::string_view text, bool cut) const
{
    if (!enabled()) return;
    if (ownsFd_)
        writeAll(fd_, {prefix, text, cut ? CutMark : "", "\n"});
    else
        writeToCallersDescriptor(fd_, {prefix, text, cut ? CutMark : "", "\n"});
}

}  // namespace quarlin
