/*
 * Turns a device node's ownership, mode and POSIX access list into answers about who may open it.
 * Both access list readers take the attribute's raw bytes, check their shape and then step through
 * fixed-size entries, one collecting who may write, the other rendering text. The explanation of a
 * refusal uses that text, first describing the node and then the process's own identity. Name
 * lookups share one static buffer and the group list is another, so calls must not overlap.
 */
#include "libusb/access.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace quarlin::usb {
namespace {

// The layout of system.posix_acl_access (the kernel's posix_acl_xattr).
constexpr std::uint32_t AclVersion = 2;
// A version of 4 bytes, then entries of 8: the tag in bytes 0-1, permissions in 2-3, the id in
// 4-7. Five entries thus take 4 + 5 * 8 = 44 bytes.
constexpr std::size_t AclHeaderSize = 4, AclEntrySize = 8;
enum AclTag : std::uint16_t {
    UserObj = 0x01,
    User = 0x02,
    GroupObj = 0x04,
    Group = 0x08,
    Mask = 0x10,
    Other = 0x20,
};

// Goes from the last byte down so that the first ends up lowest, whatever the machine's own byte
// order: 34 12 gives 0x1234. With more than 4 bytes the highest would be shifted out.
std::uint32_t little(std::span<const std::uint8_t> bytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i > 0; --i) value = value << 8 | bytes[i - 1];
    return value;
}

// Under the library's lock, as every call: the lookups' room, which a
// group with many members needs, without a frame of that size.
char lookupBuffer[16 * 1024];

using Name = Text<64>;

// The user's name, or the number when it has none (or it does not fit).
Name userName(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, lookupBuffer, sizeof lookupBuffer, &found) == 0 && found != nullptr) {
        // pw_name points into lookupBuffer, which the next lookup overwrites, so the name is
        // copied out here.
        const Name name(found->pw_name);
        if (!name.truncated()) return name;
    }
    return Name().appendf("%u", static_cast<unsigned>(uid));
}

Name groupName(gid_t gid)
{
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, lookupBuffer, sizeof lookupBuffer, &found) == 0 && found != nullptr) {
        const Name name(found->gr_name);
        if (!name.truncated()) return name;
    }
    return Name().appendf("%u", static_cast<unsigned>(gid));
}

// "rw-", as ls writes a class's permissions.
Text<3> permissions(unsigned bits)
{
    Text<3> text;
    text.append(bits & 4 ? 'r' : '-').append(bits & 2 ? 'w' : '-').append(bits & 1 ? 'x' : '-');
    return text;
}

// The groups of this process beyond its own, as many as there is room for.
gid_t supplementary[256];

// The size is tested first, which keeps first(4) within the span. A bare header passes, as a list
// without entries.
bool isAccessList(std::span<const std::uint8_t> list)
{
    return list.size() >= AclHeaderSize && (list.size() - AclHeaderSize) % AclEntrySize == 0 &&
           little(list.first(4)) == AclVersion;
}

}  // namespace

std::optional<AccessListWriters> writersInAccessList(std::span<const std::uint8_t> list)
{
    if (!isAccessList(list)) return std::nullopt;
    // Without a mask entry the entries' permissions stand as they are.
    bool maskLetsWrite = true;
    // A pass for the mask alone, because it also limits entries that stand before it. An unknown
    // tag rejects the whole list here, so the second pass need not look for one.
    for (std::size_t at = AclHeaderSize; at < list.size(); at += AclEntrySize) {
        const std::uint32_t tag = little(list.subspan(at, 2));
        if (tag != UserObj && tag != User && tag != GroupObj && tag != Group && tag != Mask && tag != Other)
            return std::nullopt;
        if (tag == Mask) maskLetsWrite = (little(list.subspan(at + 2, 2)) & 2) != 0;
    }
    AccessListWriters writers;
    // Under a mask without write permission no named user or group can write, so the loop does not
    // run at all. The owner's and others' entries, which a mask does not limit, are not reported.
    for (std::size_t at = AclHeaderSize; at < list.size() && maskLetsWrite; at += AclEntrySize) {
        const std::uint32_t tag = little(list.subspan(at, 2));
        const std::uint32_t id = little(list.subspan(at + 4, 4));
        // Bit 2 is write: "rw-" is 6 and passes, "r--" is 4 and is skipped.
        if ((little(list.subspan(at + 2, 2)) & 2) == 0) continue;
        if (tag == GroupObj) writers.owningGroup = true;
        if (tag == User) writers.users.push(static_cast<uid_t>(id));
        if (tag == Group) writers.groups.push(static_cast<gid_t>(id));
    }
    return writers;
}

bool appendAccessList(Line& text, std::span<const std::uint8_t> list)
{
    if (!isAccessList(list)) return false;
    // Collected apart, so that a bad entry found late leaves the caller's text untouched.
    Line entries;
    for (std::size_t at = AclHeaderSize; at < list.size(); at += AclEntrySize) {
        const std::uint32_t tag = little(list.subspan(at, 2));
        const std::uint32_t bits = little(list.subspan(at + 2, 2));
        const std::uint32_t id = little(list.subspan(at + 4, 4));
        entries.append(at == AclHeaderSize ? "" : ", ");
        switch (tag) {
        case UserObj:
            entries.append("user::");
            break;
        case User:
            entries.append("user:").append(userName(id)).append(':');
            break;
        case GroupObj:
            entries.append("group::");
            break;
        case Group:
            entries.append("group:").append(groupName(id)).append(':');
            break;
        case Mask:
            entries.append("mask::");
            break;
        case Other:
            entries.append("other::");
            break;
        default:
            return false;
        }
        // Read, write and execute add up to 4 + 2 + 1 = 7; a higher bit means that this is not a
        // list the text could show faithfully.
        if (bits > 7) return false;
        entries.append(permissions(bits));
    }
    text.append(entries);
    return true;
}

void explainDenied(const char* node, const char* groupFile, Line& reason)
{
    reason.append(node);
    struct stat info {};
    if (::stat(node, &info) != 0) {
        reason.appendf(" (cannot be examined: %s)", std::strerror(errno));
    } else {
        // 07777 removes the file type from the mode: a character device's 020660 is shown as 0660.
        reason.append(" (owner ")
            .append(userName(info.st_uid))
            .append(", group ")
            .append(groupName(info.st_gid))
            .appendf(", mode %04o, ", static_cast<unsigned>(info.st_mode & 07777));
        std::array<std::uint8_t, 512> list{};
        const ssize_t size = ::getxattr(node, "system.posix_acl_access", list.data(), list.size());
        // Without the attribute, or on a file system that has none, the mode alone applies. Other
        // failures, such as ERANGE for a list over 512 bytes, leave it unknown.
        if (size < 0 && (errno == ENODATA || errno == ENOTSUP)) {
            reason.append("no access list");
        } else if (size < 0) {
            reason.appendf("access list unknown: %s", std::strerror(errno));
        } else {
            reason.append("access list ");
            if (!appendAccessList(reason, std::span(list.data(), static_cast<std::size_t>(size))))
                reason.append("in a form not known here");
        }
        reason.append(')');
    }

    // The effective user and group are named, since opening a file is checked against those and
    // not the real ones.
    reason.append(" may not be opened by user ").append(userName(::geteuid())).append(" (groups ");
    const gid_t own = ::getegid();
    reason.append(groupName(own));
    const int count = ::getgroups(static_cast<int>(std::size(supplementary)), supplementary);
    // The system may list the effective group among the supplementary ones, so it is skipped here.
    // With more groups than the array holds getgroups() gives -1: the loop does not run, and the
    // line below tells of the rest.
    for (int i = 0; i < count; ++i)
        if (supplementary[i] != own) reason.append(", ").append(groupName(supplementary[i]));
    if (count < 0) reason.appendf(" and more than %zu others", std::size(supplementary));
    reason.append("); to give it access: a group that may open it: put its name in ")
        .appendQuoted(groupFile)
        .append(" (see libquarlin(7)) and add this user to it; or log in at the seat; or run as root");
}

}  // namespace quarlin::usb
