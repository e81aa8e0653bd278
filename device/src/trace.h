#pragma once

// The QUARLIN_TRACE record of calls, and the library's messages on stderr.

#include <cstddef>
#include <string_view>

#include <quarlin/text.h>

namespace quarlin {

// A trace line: room for a GenericVendorWrite's 4096 data bytes in hex
// (12 KiB) and the rest of its line. The longest other lines list devices
// or vendor IDs, a few hundred bytes for any real bus.
using TraceLine = Text<16 * 1024>;

// How a line or message ends whose text did not fit (Text::truncated()).
constexpr std::string_view CutMark = "... (cut off)";

// How much of a setting a message echoes.
constexpr std::size_t EchoLimit = 100;

// Room for an echo: EchoLimit bytes, each escaped in at most 4, the quotes
// and the marker.
using Echo = Text<4 * EchoLimit + 48>;

// As Text::appendQuoted(), for echoing what a user set: text longer than
// EchoLimit bytes is cut there (at a character boundary) and followed by a
// marker with its whole length, `"0x80zz..."... (120000 bytes)`.
Echo echoed(std::string_view text);

// One line "libquarlin: <message>" on standard error.
void reportProblem(std::string_view message, bool cut = false);
template <std::size_t N>
void reportProblem(const Text<N>& message)
{
    reportProblem(message.view(), message.truncated());
}

class Trace {
public:
    // Reads QUARLIN_TRACE: unset or empty traces nothing, "stderr" or "-"
    // traces to standard error, anything else names a regular file to append
    // to. The file is opened without blocking and without following a
    // symbolic link in the last part of the path, for root in any part; it
    // is created (mode 0600) only when nothing of that name
    // exists, and an existing one is used only if it is a regular file with
    // one link that belongs to the effective user and is writable by its
    // owner, and for root only if it begins as a trace does (a file this
    // library made). Anything else gives one line on stderr and no trace.
    // The trace starts with the note "libquarlin 2.2.0.0, process 4242",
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

    // Each line goes out in one write (writev) before the call returns. In
    // the trace file (always a regular file, opened for appending) lines
    // from several threads and processes never mix. On standard error that
    // is a pipe, only a line of at most PIPE_BUF (4096) bytes, its newline
    // included, is written in one piece; a longer one may be interleaved
    // with what other processes write to the pipe. A write to standard error
    // never raises SIGPIPE. A text that was cut off ends with CutMark.
    void line(std::string_view text, bool cut = false) const;
    void note(std::string_view text, bool cut = false) const;
    template <std::size_t N>
    void line(const Text<N>& text) const
    {
        line(text.view(), text.truncated());
    }
    template <std::size_t N>
    void note(const Text<N>& text) const
    {
        note(text.view(), text.truncated());
    }

private:
    Trace(int fd, bool ownsFd) : fd_(fd), ownsFd_(ownsFd) {}
    void write(std::string_view prefix, std::string_view text, bool cut) const;

    int fd_ = -1;
    bool ownsFd_ = false;
};

// A problem with a setting: on standard error, and as a note in the trace
// unless the trace goes to standard error already.
void reportProblem(const Trace& trace, std::string_view message, bool cut = false);
template <std::size_t N>
void reportProblem(const Trace& trace, const Text<N>& message)
{
    reportProblem(trace, message.view(), message.truncated());
}

}  // namespace quarlin
