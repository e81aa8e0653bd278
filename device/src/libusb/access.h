#pragma once

// Why this process may not open a device node, told before anything is
// written: what the node allows and who the process is.

#include <cstdint>
#include <optional>
#include <span>

#include <sys/types.h>

#include <quarlin/text.h>

#include "lists.h"

namespace quarlin::usb {

// One line: the node's owner, group, mode and access list, the process's
// user and groups, and what would give it access (the group file, a
// session at the seat, root).
void explainDenied(const char* node, const char* groupFile, Line& reason);

// A POSIX access list as the kernel hands it out in the attribute
// system.posix_acl_access (a version, then a tag, permissions and an id for
// each entry, little-endian), as getfacl writes it:
// "user::rw-, user:alice:rw-, group::rw-, mask::rw-, other::---". False,
// with nothing appended, for bytes that are not such a list.
bool appendAccessList(Line& text, std::span<const std::uint8_t> list);

// Who a node's access list lets write: the named users and groups whose
// entries the mask lets write, and whether the owning group's entry does
// (the mode's group bits are the mask then). Nothing, for bytes that are
// not such a list. Entries beyond the lists' room are left out.
struct AccessListWriters {
    bool owningGroup = false;
    FixedList<uid_t, 16> users;
    FixedList<gid_t, 16> groups;
};
std::optional<AccessListWriters> writersInAccessList(std::span<const std::uint8_t> list);

}  // namespace quarlin::usb
