#pragma once

// The QUARLIN_TRACE record of calls, and the library's messages on stderr.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarlin {

// `text` in double quotes, with quotes, backslashes and control characters
// escaped so that a message stays on one line.
std::string quoted(std::string_view text);

// How much of a setting a message echoes.
constexpr std::size_t EchoLimit = 100;

// As quoted(), for echoing what a user set: text longer than EchoLimit bytes
// is cut there (at a character boundary) and followed by a marker with its
// whole length, `"0x80zz..."... (120000 bytes)`.
std::string echoed(std::string_view text);

// One line "libquarlin: <message>" on standard error.
void reportProblem(std::string_view message);

class Trace {
public:
    // Reads QUARLIN_TRACE: unset or empty traces nothing, "stderr" or "-"
    // traces to standard error, anything else names a regular file to append
    // to. The file is opened without blocking and without following a
    // symbolic link; it is created (mode 0600) only when nothing of that name
    // exists, and an existing one is used only if it is a regular file with
    // one link that belongs to the effective user and is writable by its
    // owner, and for root only if it begins as a trace does (a file this
    // library made). Anything else gives one line on stderr and no trace.
    // The trace starts with the note "libquarlin 2.0.0.1, process 4242",
    // the library's version and this process: a new file holds it before
    // any process can open it.
    static Trace fromEnvironment(std::string_view libraryVersion);

    Trace() = default;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    Trace(Trace&& other) noexcept;
    Trace& operator=(Trace&& other) noexcept;
    ~Trace();

    bool enabled() const { return fd_ >= 0; }
    bool toStandardError() const { return enabled() && !ownsFd_; }

    // Each line goes out in one write() before the call returns. In the
    // trace file (always a regular file, opened for appending) lines from
    // several threads and processes never mix. On standard error that is a
    // pipe, only a line of at most PIPE_BUF (4096) bytes, its newline
    // included, is written in one piece; a longer one may be interleaved
    // with what other processes write to the pipe. A write to standard error
    // never raises SIGPIPE.
    void line(std::string_view text) const;
    void note(std::string_view text) const;

private:
    Trace(int fd, bool ownsFd) : fd_(fd), ownsFd_(ownsFd) {}

    int fd_ = -1;
    bool ownsFd_ = false;
};

// A problem with a setting: on standard error, and as a note in the trace
// unless the trace goes to standard error already.
void reportProblem(const Trace& trace, std::string_view message);

}  // namespace quarlin
