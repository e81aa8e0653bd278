#pragma once

// The record store: what each appearance of a device was given, kept on the
// host because the device cannot be read back. One file per appearance per
// user in the record directory, written whole (a temporary file renamed
// into place), and a lock file per appearance that orders the writes of all
// users. The reader trusts a file only by its owner: it counts when that
// user may write the device (WriteRights).

#include <cstdint>
#include <span>
#include <string_view>

#include <sys/types.h>

#include <quarlin/quarlin.h>
#include <quarlin/text.h>

#include "lists.h"

namespace quarlin::records {

using PortPath = Text<QUARLIN_PORT_PATH_SIZE - 1>;
using Serial = Text<QUARLIN_SERIAL_NUMBER_SIZE - 1>;
using Reason = Text<QUARLIN_RECORD_REASON_SIZE - 1>;

// A device as it is plugged in now: the port path, bus and address (with the
// boot, which the store adds) name the appearance; the rest describes it for
// a reader after it has gone.
struct Appearance {
    PortPath portPath;
    std::uint32_t bus = 0;
    std::uint32_t address = 0;
    std::uint32_t vendorId = 0;
    std::uint32_t productId = 0;
    Serial serial;
};

// Who may write the device, which decides whose record files count.
struct WriteRights {
    // A simulated device: root and this process's effective user alone.
    bool processUserOnly = true;
    // Otherwise its node's owner and group and whether each may write it
    // (neither when the node could not be looked at: root's files count
    // alone), and the users and groups its access list lets write.
    uid_t nodeOwner = 0;
    gid_t nodeGroup = 0;
    bool ownerMayWrite = false;
    bool groupMayWrite = false;
    FixedList<uid_t, 16> listedUsers;
    FixedList<gid_t, 16> listedGroups;
};

// A record file is a few lines; anything larger is not one of ours.
constexpr std::size_t MaxFileSize = 4096;
using FileText = Text<MaxFileSize>;
using BootId = Text<36>;

// One write as a file holds it: its place in the order of all writes to
// the appearance (one more than any before, under the lock), and whether
// it was made under the lock.
struct Entry {
    bool present = false;
    std::uint64_t sequence = 0;
    quarlin_recorded_write write{};
    bool ordered = true;
};

// A record file's contents: one user's writes to one appearance.
struct FileRecord {
    BootId boot;
    Appearance appearance;
    std::uint32_t failures = 0;
    Entry last, success, begun;
};

// The file's text, and the text read back: false, and the error naming the
// line, for anything but a text compose() would write.
void compose(const FileRecord& record, FileText& text);
bool parse(std::string_view text, FileRecord& record, Line& error);

// Whether a file of `owner` and `group` counts for a device with `rights`.
bool mayWrite(const WriteRights& rights, uid_t owner, gid_t group);

// The group a writer gives its file, when it is a member of the node's
// group: that is how a group member's record counts. -1: leave it.
gid_t groupForFile(const WriteRights& rights);

// The device's record as it stands (present is 1).
void read(const Appearance& appearance, const WriteRights& rights, quarlin_device_record& record);

// The write itself, made whatever the records do.
struct Write {
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::span<const std::uint8_t> data;
    const char* program = "";
};

class Writer {
public:
    // Makes the write; its status is what the caller gets.
    virtual std::uint32_t write() = 0;

protected:
    Writer() = default;
    ~Writer() = default;
    Writer(const Writer&) = default;
    Writer& operator=(const Writer&) = default;
};

// The write recorded: lock, Before, "begun", the write, its outcome.
// `before` receives the record as it stood under the lock; `notKept` why
// the write is not recorded (empty when it is).
std::uint32_t recordedWrite(const Appearance& appearance, const WriteRights& rights, const Write& write, Writer& writer,
                            quarlin_device_record& before, Line& notKept);

// The appearances recorded in this boot, one per port path (the newest),
// in port path order: the one at `position` in `appearance`, or false
// beyond the last.
bool recordedAppearance(std::uint32_t position, Appearance& appearance);

// Whether a program's name may go into a record.
bool isProgramName(const char* program);

}  // namespace quarlin::records
