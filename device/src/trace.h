#pragma once

// The QUARLIN_TRACE record of calls, and the library's messages on stderr.

#include <string>
#include <string_view>

namespace quarlin {

// `text` in double quotes, with quotes, backslashes and control characters
// escaped so that a message stays on one line.
std::string quoted(std::string_view text);

// One line "libquarlin: <message>" on standard error.
void reportProblem(std::string_view message);

class Trace {
public:
    // Reads QUARLIN_TRACE: unset or empty traces nothing, "stderr" or "-"
    // traces to standard error, anything else is a file to append to.
    static Trace fromEnvironment();

    Trace() = default;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    Trace(Trace&& other) noexcept;
    Trace& operator=(Trace&& other) noexcept;
    ~Trace();

    bool enabled() const { return fd_ >= 0; }
    bool toStandardError() const { return enabled() && !ownsFd_; }

    // Each line goes out in one write, so it reaches the file before the
    // call returns and lines from several processes do not mix.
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
