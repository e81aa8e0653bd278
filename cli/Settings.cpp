/*
 * Reads a device's settings from up to three files of VARIABLE=VALUE lines and describes the
 * result. FindSettingsPlaces settles where the files are; ReadDeviceSettings then reads the host's
 * file, the port path's and the serial number's into one DeviceSettings, so a later file overrides
 * an earlier one variable by variable. A file's text passes from ReadFile through
 * ReadSettingsText, ReadLine and Assign, and the first error ends the whole reading. FilesReadText
 * and ConfigurationText tell from the finished Settings which files were there and where each
 * value came from.
 */
#include "Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef WATCHDOG_SET_DEFAULTS_FILE
#error "WATCHDOG_SET_DEFAULTS_FILE must be defined (the host's settings file)"
#endif
#ifndef WATCHDOG_SET_SETTINGS_DIR
#error "WATCHDOG_SET_SETTINGS_DIR must be defined (the directory of the devices' settings files)"
#endif

namespace watchdogset {

namespace {

using quarlin::Line;

// Given to the files: the command line names the device.
constexpr std::string_view DeviceVariable = "WATCHDOG_SET_DEVICE";

// Far more than any settings file holds: a larger one is not one.
constexpr std::size_t MaxFileSize = 64 * 1024;

// A carriage return is not a blank here: in a file with CRLF line ends it stays part of the line.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool IsVariableName(std::string_view name)
{
    // Spelled out as ASCII ranges, so the result does not depend on the locale as isalpha() does.
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    return !name.empty() && letter(name.front()) &&
           std::ranges::all_of(name, [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

std::optional<Variable> FindVariable(std::string_view name)
{
    // The position of a name is the value of its Variable, so VariableNames and the enumeration
    // must keep the same order.
    for (std::size_t i = 0; i < VariableCount; ++i)
        if (VariableNames[i] == name) return static_cast<Variable>(i);
    return std::nullopt;
}

// "PATH:LINE: ".
Line At(std::string_view path, std::size_t line)
{
    return Line(path).appendf(":%zu: ", line);
}

// The value's meaning, into `settings`; empty: not set. Why it is not a
// value of the variable, when it is not.
std::optional<Line> Assign(Variable variable, std::string_view value, DeviceSettings& settings)
{
    const std::string_view name = VariableNames[static_cast<std::size_t>(variable)];
    const auto wrong = [&](std::string_view values) {
        return QuotedArgument(Line(name).append(' '), value).append(": expected ").append(values);
    };
    if (variable == Variable::Timeout) {
        // Cleared before the value is looked at, so an empty value in a later file undoes an
        // earlier file's: after 30 in the host's file and nothing after the "=" in the device's,
        // no timeout is set.
        settings.timeout = std::nullopt;
        if (value.empty()) return std::nullopt;
        settings.timeout = ParseTimeout(value);
        if (!settings.timeout) return wrong(TimeoutValues);
        return std::nullopt;
    }
    // Timeout has returned above, so what is not PortA is PortB.
    std::optional<PortSetting>& port = settings.ports[variable == Variable::PortA ? 0 : 1];
    port = std::nullopt;
    if (value.empty()) return std::nullopt;
    port = ParsePort(value);
    if (!port) return wrong(PortValues);
    return std::nullopt;
}

// One line, not blank and no comment. Why it cannot be taken, if it cannot.
std::optional<Line> ReadLine(std::string_view content, std::size_t line, std::size_t file,
                             std::array<std::size_t, VariableCount>& seen, DeviceSettings& settings, bool& ignored)
{
    const std::size_t equals = content.find('=');
    // Blanks next to the "=" are not trimmed: in "NAME = 1" the name is "NAME " and fails the test
    // below.
    const std::string_view name = quarlin::part(content, 0, equals);
    // What is not an assignment is not quoted: the line could be anything.
    if (equals == std::string_view::npos || !IsVariableName(name))
        return Line("expected VARIABLE=VALUE (no blanks around \"=\"), a comment (#) or a blank line");
    const std::optional<Variable> variable = FindVariable(name);
    if (!variable) {
        // Accepted whatever its value and however often it appears, as it is not entered in
        // `seen`; the caller turns the flag into a notice.
        if (name == DeviceVariable) {
            ignored = true;
            return std::nullopt;
        }
        return Line("unknown variable ")
            .append(name)
            .appendf(" (expected %.*s, %.*s or %.*s)", static_cast<int>(VariableNames[0].size()),
                     VariableNames[0].data(), static_cast<int>(VariableNames[1].size()), VariableNames[1].data(),
                     static_cast<int>(VariableNames[2].size()), VariableNames[2].data());
    }
    const auto index = static_cast<std::size_t>(*variable);
    // Line numbers start at 1, which leaves 0 free for "not yet set". The array belongs to one
    // file, so setting a variable again in another file is an override and no error.
    if (seen[index] != 0) return Line(name).appendf(" is set again (first on line %zu)", seen[index]);
    seen[index] = line;

    std::string_view value = quarlin::part(content, equals + 1);
    // Quotes are optional and are taken off as a pair: "30" in quotes becomes 30, and two quotes
    // with nothing between become the empty value, which means not set.
    if (value.find('"') != std::string_view::npos) {
        const std::string_view inside = quarlin::part(value, 1, value.size() - 2);
        // The size is tested first: for a lone quote, size() - 2 above wraps around, and `inside`
        // must not be relied on.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"' ||
            inside.find('"') != std::string_view::npos)
            return Line(name).append(": a value in double quotes has them at its start and end, and none between");
        value = inside;
    }
    if (std::optional<Line> wrong = Assign(*variable, value, settings)) return wrong;
    // Recorded after the value was accepted, and for an empty one too, so that an earlier file's
    // assignment no longer shows. The value gets a text of its own because ReadFile's buffer is
    // overwritten by the next file.
    settings.assigned[index] = Assignment{quarlin::Text<64>(value), file, line};
    return std::nullopt;
}

// The whole file, when it is there and is a regular file: nothing blocks (a
// FIFO is not read) and no terminal becomes this process's. `text` points
// into a buffer of its own, valid until the next call.
struct FileText {
    bool present = false;
    std::string_view text;
    std::optional<Line> error;  // why it cannot be read, when it is there
};

FileText ReadFile(const char* path)
{
    static char buffer[MaxFileSize + 1];
    FileText file;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file or directory is normal and no error. Other failures, such as a denied
        // permission, mean that something is there which must not be passed over in silence.
        file.present = errno != ENOENT && errno != ENOTDIR;
        if (file.present) file.error = Line("cannot read it: ").append(std::strerror(errno));
        return file;
    }
    file.present = true;
    struct stat info {};
    std::size_t size = 0;
    // Examines the open descriptor and not the path, so the file tested is the one that is read,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        file.error = Line("cannot examine it: ").append(std::strerror(errno));
    } else if (!S_ISREG(info.st_mode)) {
        file.error = Line("it is not a regular file");
    } else {
        // One byte more than the limit tells a file that is too large.
        while (size < sizeof buffer) {
            // A read may return less than was asked for, so the loop goes on until end of file
            // (0), an error or a full buffer.
            const ssize_t n = ::read(fd, buffer + size, sizeof buffer - size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                file.error = Line("cannot read it: ").append(std::strerror(errno));
                break;
            }
            if (n == 0) break;
            size += static_cast<std::size_t>(n);
        }
        // 65536 bytes are still accepted; the 65537th, for which the buffer has room, is what
        // gives an excess away.
        if (size > MaxFileSize) file.error = Line().appendf("it is larger than %zu KiB", MaxFileSize / 1024);
    }
    ::close(fd);
    file.text = std::string_view(buffer, size);
    return file;
}

// The directory of WATCHDOG_SET_SETTINGS_ROOT, if it may be used: one only
// its owner may write, who is this user or root.
std::optional<Line> UntrustedRoot(const char* root)
{
    if (root[0] != '/') return Line("it is not an absolute path");
    struct stat info {};
    // lstat() does not follow a symbolic link at the end of the path, so a link fails the
    // directory test even when it leads to a directory.
    if (::lstat(root, &info) != 0) return Line("cannot examine it: ").append(std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return Line("it is not a directory");
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return Line("it belongs to another user");
    // Mode 0755 passes, 0775 does not.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Line("others than its owner may write it");
    return std::nullopt;
}

}  // namespace

std::optional<Line> ReadSettingsText(std::string_view path, std::string_view text, std::size_t file,
                                     DeviceSettings& settings, std::optional<Line>& ignored)
{
    std::array<std::size_t, VariableCount> seen{};  // the line that set each, 0 for none
    // Blank lines and comments are counted too, so the number matches what an editor shows. A line
    // feed at the end of the text starts no further line.
    for (std::size_t line = 1; !text.empty(); ++line) {
        const std::size_t end = text.find('\n');
        const std::string_view content = Trimmed(quarlin::part(text, 0, end));
        // Moves past the line feed; a last line without one uses up the text, which ends the loop.
        text = quarlin::part(text, end == std::string_view::npos ? text.size() : end + 1);
        // A "#" starts a comment at the beginning of a line; after a value it belongs to the
        // value.
        if (content.empty() || content.front() == '#') continue;
        bool unused = false;
        // Stops at the first bad line. Assignments from the lines before it are already in
        // `settings`, so a caller must drop them on an error, as ReadDeviceSettings does.
        if (std::optional<Line> problem = ReadLine(content, line, file, seen, settings, unused))
            return At(path, line).append(*problem);
        if (unused && !ignored)
            ignored = At(path, line)
                          .append(DeviceVariable)
                          .append(" is not used with --from-settings, whose device the command line names; ignored");
    }
    return std::nullopt;
}

bool IsPlainFileName(std::string_view name)
{
    constexpr std::size_t MaxBytes = 126;
    const auto plain = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    };
    // The name becomes the last part of a path. With no slash allowed and no dot in front, neither
    // "../x" nor ".." can lead out of the directory, and an empty name cannot stand for the
    // directory itself.
    return !name.empty() && name.size() <= MaxBytes && name.front() != '.' && std::ranges::all_of(name, plain);
}

std::variant<SettingsPlaces, Line> FindSettingsPlaces()
{
    SettingsPlaces places;
    // secure_getenv() gives null in a program run with raised privileges, such as a set-user-ID
    // one, so there the variable has no effect. Set but empty counts as unset.
    const char* root = ::secure_getenv("WATCHDOG_SET_SETTINGS_ROOT");
    if (root != nullptr && *root != '\0') {
        if (std::optional<Line> why = UntrustedRoot(root))
            return QuotedArgument("WATCHDOG_SET_SETTINGS_ROOT ", root).append(" is not used: ").append(*why);
        places.defaultsFile.append(root);
        places.directory.append(root);
    }
    // Appended as built, with no separator between the root and the path.
    places.defaultsFile.append(WATCHDOG_SET_DEFAULTS_FILE);
    places.directory.append(WATCHDOG_SET_SETTINGS_DIR);
    // The texts cut what does not fit instead of failing, so this check after the last append is
    // needed: a cut path would name another file.
    if (places.defaultsFile.truncated() || places.directory.truncated())
        return QuotedArgument("WATCHDOG_SET_SETTINGS_ROOT ", root).append(" is too long");
    return places;
}

std::variant<Settings, Line> ReadDeviceSettings(const SettingsPlaces& places, std::string_view portPath,
                                                std::string_view serial)
{
    Settings settings;
    // Does not check for room: `files` must hold the three entries that can be added here.
    const auto add = [&](SettingsPath path) { settings.files[settings.fileCount++].path = path; };
    // The order of the calls is the precedence: what is added later wins.
    add(places.defaultsFile);
    // A port path is the kernel's, but a simulated one is anybody's.
    if (IsPlainFileName(portPath)) add(SettingsPath(places.directory).append("/by-path/").append(portPath));
    // A serial number that cannot name a file is no error. Its file is left out, and the reason is
    // kept for FilesReadText.
    if (serial.empty())
        settings.noSerialFile = Line("no by-serial file: the device has no serial number");
    else if (!IsPlainFileName(serial))
        settings.noSerialFile = QuotedArgument("no by-serial file: the serial number ", serial)
                                    .append(
                                        " is not a plain file name (letters, digits, \".\", \"_\" and \"-\", not "
                                        "starting with \".\", at most 126 bytes)");
    else
        add(SettingsPath(places.directory).append("/by-serial/").append(serial));

    for (std::size_t i = 0; i < settings.fileCount; ++i) {
        SettingsFile& file = settings.files[i];
        if (file.path.truncated()) return QuotedArgument("", file.path).append(": the path is too long");
        const FileText read = ReadFile(file.path.c_str());
        file.present = read.present;
        // A file that is there but cannot be read ends everything; going on would apply the other
        // files' values as if this one did not exist.
        if (read.error) return Line(file.path).append(": ").append(*read.error);
        if (!read.present) continue;
        // The index i goes into each Assignment, which is how ConfigurationText finds the file a
        // value came from. The problem already names path and line.
        if (std::optional<Line> problem =
                ReadSettingsText(file.path, read.text, i, settings.values, settings.ignored[i]))
            return *problem;
    }
    return settings;
}

Line FilesReadText(const Settings& settings)
{
    Line text("settings: ");
    for (std::size_t i = 0; i < settings.fileCount; ++i) {
        if (i > 0) text.append(", ");
        text.append(settings.files[i].path);
        if (!settings.files[i].present) text.append(" (not there)");
    }
    if (settings.noSerialFile) text.append("; ").append(*settings.noSerialFile);
    return text;
}

Line ConfigurationText(const Settings& settings)
{
    Line text("configuration: ");
    for (std::size_t i = 0; i < VariableCount; ++i) {
        if (i > 0) text.append(", ");
        text.append(VariableNames[i]);
        const std::optional<Assignment>& assigned = settings.values.assigned[i];
        // An empty assignment reads like none at all. A port that is not set is shown as an input,
        // a timeout simply as not set.
        if (!assigned || assigned->value.empty()) {
            text.append(i == static_cast<std::size_t>(Variable::Timeout) ? " not set" : " not set (input)");
            continue;
        }
        // Gives the name, "=30" and then the origin, such as " (PATH:4)" for a value from the
        // fourth line.
        text.append('=')
            .append(assigned->value)
            .append(" (")
            .append(settings.files[assigned->file].path)
            .appendf(":%zu)", assigned->line);
    }
    return text;
}

}  // namespace watchdogset
