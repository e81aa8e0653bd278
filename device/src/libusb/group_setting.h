#pragma once

// Which group the udev rule gives the devices' nodes to, besides the user at
// the seat: the one the group file names, or the build's
// (WATCHDOG_UDEV_GROUP). Read by the rule's helper when a device appears,
// and by the library to tell a user whom the devices are open to.

#include <cstddef>
#include <string_view>

#include <quarlin/text.h>

namespace quarlin::usb {

// The longest name a group may have here (as groupadd allows by default).
constexpr std::size_t MaxGroupNameSize = 32;
using GroupName = Text<MaxGroupNameSize>;

// [a-z_][a-z0-9_-]*, at most MaxGroupNameSize bytes: a name that is safe in
// a udev rule and that groupadd takes.
bool isGroupName(std::string_view name);

struct GroupFile {
    GroupName name;  // empty when the file names none
    Line error;      // empty when the text is valid
};

// The group file's text: at most one group name, alone on its line; "#"
// starts a comment, blanks around the name and blank lines are ignored.
GroupFile parseGroupFile(std::string_view text);

struct DeviceGroup {
    GroupName name;  // empty: none, the user at the seat alone
    // Where the name came from, "the file /etc/quarlin/usb-group" or
    // "built in; ...", or why there is none.
    Line from;
    Line problem;  // one line when the group file is malformed or unreadable
    bool malformed() const { return !problem.empty(); }
};

// The group file's group (groupFilePath()) when it names one; none when it
// is malformed or cannot be read; otherwise builtInGroup, the build's,
// which may be empty.
DeviceGroup deviceGroupFromEnvironment(std::string_view builtInGroup);

// "group plugdev (the file /etc/quarlin/usb-group)", or that there is none
// and why: the line QuarlinDescribeDeviceGroup gives.
Line describeDeviceGroup(const DeviceGroup& group);

}  // namespace quarlin::usb
