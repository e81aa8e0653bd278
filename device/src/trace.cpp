#include "trace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "text.h"

namespace quarlin {
namespace {

void writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report it
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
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

void reportProblem(std::string_view message)
{
    std::string text = "libquarlin: ";
    text.append(message).append("\n");
    writeAll(STDERR_FILENO, text);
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

    const int fd = ::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        reportProblem("QUARLIN_TRACE: cannot open " + quoted(name) + ": " + std::strerror(error) + "; not tracing");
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

void Trace::line(std::string_view text) const
{
    if (!enabled()) return;
    std::string out(text);
    out.push_back('\n');
    writeAll(fd_, out);
}

void Trace::note(std::string_view text) const
{
    if (!enabled()) return;
    line("note: " + std::string(text));
}

}  // namespace quarlin
