/*
 * Decides which group the device nodes go to and records why. The group file's text is read,
 * parsed line by line and checked; a name found there wins over the built-in one, which serves
 * only when the file names none or does not exist. A file in error yields no group at all, and the
 * reason travels with the result into the one-line description.
 */
#include "libusb/group_setting.h"

#include "group_file.h"
#include "parsing.h"
#include "settings_file.h"
#include "trace.h"

namespace quarlin::usb {

namespace {

constexpr std::string_view Expected =
    " (the file names one group: up to 32 lower-case letters, digits, \"_\" and \"-\", starting with a letter or "
    "\"_\", e.g. plugdev)";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A path as a reader would type it; quoted and escaped (and a long one cut)
// when it holds blanks, quotes or control characters, or is long.
template <std::size_t N>
void appendPath(Text<N>& text, std::string_view path)
{
    // Spaces fail the test as 0x20, an empty path because unquoted it would be invisible; bytes
    // from 0x80 up count as plain.
    bool plain = !path.empty() && path.size() <= EchoLimit;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        plain = plain && byte > 0x20 && byte != 0x7F && c != '"' && c != '\\';
    }
    if (plain)
        text.append(path);
    else
        text.append(echoed(path));
}

}  // namespace

// "_usb-1" passes; "1usb" and "-usb" fail on their first character. The empty name is refused
// before front() is called.
bool isGroupName(std::string_view name)
{
    if (name.empty() || name.size() > MaxGroupNameSize) return false;
    const auto lowerOrUnderscore = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
    if (!lowerOrUnderscore(name.front())) return false;
    for (const char c : name)
        if (!lowerOrUnderscore(c) && !(c >= '0' && c <= '9') && c != '-') return false;
    return true;
}

GroupFile parseGroupFile(std::string_view text)
{
    GroupFile result;
    int nameLine = 0;
    for (int line = 1; !text.empty(); ++line) {
        const auto end = text.find('\n');
        std::string_view content = part(text, 0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The comment goes before the blanks do, so "plugdev # ours" leaves "plugdev".
        content = trim(part(content, 0, content.find('#')));
        if (content.empty()) continue;
        // Clears a name taken from an earlier line, so that an error never comes with a name.
        const auto fail = [&](auto&&... parts) {
            result.name.clear();
            result.error.appendf("line %d: ", line);
            (result.error.append(parts), ...);
            result.error.append(Expected);
            return result;
        };
        bool severalWords = false;
        for (const char c : content) severalWords = severalWords || isBlank(c);
        if (severalWords) return fail(echoed(content), " holds more than one group name");
        if (!isGroupName(content)) return fail(echoed(content), " is not a group name");
        // Repeating the same name is an error too. The message is composed before fail() runs,
        // while result.name still holds the first name.
        if (nameLine != 0)
            return fail(Line().appendf("a second group name %s, after %s on line %d", echoed(content).c_str(),
                                       echoed(result.name).c_str(), nameLine));
        result.name.append(content);
        nameLine = line;
    }
    return result;
}

DeviceGroup deviceGroupFromEnvironment(std::string_view builtInGroup)
{
    DeviceGroup group;
    const char* path = groupFilePath();
    const SettingsFile file = readSettingsFile(path);
    const GroupFile parsed = file.error.empty() ? parseGroupFile(file.view()) : GroupFile{};
    const Line& error = file.error.empty() ? parsed.error : file.error;
    // Returns with the name empty: the built-in group does not stand in for a file in error.
    if (!error.empty()) {
        group.problem.append(echoed(path)).append(": ").append(error);
        group.from.append("the file ");
        appendPath(group.from, path);
        group.from.append(": ").append(error);
        return group;
    }
    if (!parsed.name.empty()) {
        group.name = parsed.name;
        group.from.append("the file ");
        appendPath(group.from, path);
        return group;
    }
    // Gives for example "built in; the file /etc/quarlin/usb-group names none".
    group.from.append(builtInGroup.empty() ? "" : "built in; ").append("the file ");
    appendPath(group.from, path);
    group.from.append(file.exists ? " names none" : " does not exist");
    // CMake has checked the build's name.
    if (builtInGroup.empty())
        group.from.append(" and this library was built with none");
    else
        group.name.append(builtInGroup);
    return group;
}

// An empty name also covers a file in error, whose message `from` then carries.
Line describeDeviceGroup(const DeviceGroup& group)
{
    Line text;
    if (group.name.empty())
        text.append("no group: the user at the seat alone");
    else
        text.append("group ").append(group.name);
    return text.append(" (").append(group.from).append(")");
}

}  // namespace quarlin::usb
