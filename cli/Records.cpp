/*
 * Turns the library's record of a device's writes into what the program shows, a line of text or a
 * JSON object, and compares it with a write about to be made. DeviceRecord reads the record and
 * turns a failed read into an unknown state with a reason, so the other functions need no error
 * path of their own. They take the recorded bytes through DataOf, which bounds their length, and
 * ConfigOf decides whether a write can be shown as a timeout and port directions.
 */
#include "Records.h"

#include <quarlin/status.h>
#include <quarlin/utc_text.h>
#include <watchdog/advice.h>

#include <cstring>
#include <string_view>

namespace watchdogset {

namespace {

using quarlin::Line;

std::span<const std::uint8_t> DataOf(const quarlin_recorded_write& write)
{
    // The size comes from the record, so it is capped at the array's length: a larger one must not
    // lead a reader past the end.
    return std::span(write.data,
                     write.data_size < QUARLIN_RECORD_DATA_SIZE ? write.data_size : QUARLIN_RECORD_DATA_SIZE);
}

// Three characters a byte hold two hex digits and a blank.
quarlin::Text<3 * QUARLIN_RECORD_DATA_SIZE> DataText(const quarlin_recorded_write& write)
{
    return quarlin::Text<3 * QUARLIN_RECORD_DATA_SIZE>().appendHexBytes(DataOf(write));
}

// "7D 00 01 F7 FF (timeout 12.5 s, ports A out, B in) by watchdog-set (uid
// 0) at 2027-01-04T22:10:00Z", and what failed.
Line& AppendWrite(Line& line, const quarlin_recorded_write& write)
{
    if (write.data_size == 0)
        line.append("no data");
    else
        line.append(DataText(write));
    // A write that is no configuration is shown by its raw request fields instead. A set mask bit
    // means output: mask 1 gives "ports A out, B in".
    if (const std::optional<watchdog::WatchdogConfig> config = ConfigOf(write))
        line.append(" (timeout ")
            .append(SecondsText(config->TimeoutTicks))
            .appendf(" s, ports A %s, B %s)", config->OutputMask & 1u ? "out" : "in",
                     config->OutputMask & 2u ? "out" : "in");
    else
        line.appendf(" (request 0x%02X, value 0x%04X, index 0x%04X)", write.request, write.value, write.index);
    line.append(" by ")
        .append(TextOf(write.program))
        .appendf(" (uid %u) at ", write.uid)
        .append(quarlin::utcText(write.time_ns));
    if (write.status != QUARLIN_SUCCESS) line.append(", which failed: ").append(watchdog::DescribeStatus(write.status));
    return line;
}

const char* StateName(std::uint32_t state)
{
    switch (state) {
    case QUARLIN_RECORD_NONE:
        return "none";
    case QUARLIN_RECORD_KNOWN:
        return "known";
    default:
        return "unknown";
    }
}

}  // namespace

quarlin_device_record DeviceRecord(std::int32_t index)
{
    quarlin_device_record record{};
    const std::uint32_t status = QuarlinGetDeviceRecord(index, &record);
    if (status == QUARLIN_SUCCESS) return record;
    // Cleared again, since the failed call may have filled part of it. The record counts as
    // present because CollectDevices asks for indices of connected devices.
    record = {};
    record.present = 1;
    record.state = QUARLIN_RECORD_UNKNOWN;
    const Line why = Line("the record cannot be read: ").append(watchdog::DescribeStatus(status));
    // Leaves one byte for the null, which the cleared record already holds, and does not cut a
    // UTF-8 character in two.
    const std::string_view kept = quarlin::wholeCharacters(why, sizeof record.reason - 1);
    std::memcpy(record.reason, kept.data(), kept.size());
    return record;
}

bool Changes(const quarlin_device_record& before, const WriteRequest& write)
{
    if (before.state != QUARLIN_RECORD_KNOWN) return true;
    const quarlin_recorded_write& last = before.last;
    const std::span<const std::uint8_t> data = DataOf(last);
    // The sizes are compared before the bytes, so memcmp() runs with a length that both sides
    // have.
    return last.status != QUARLIN_SUCCESS || last.request != write.request || last.value != write.value ||
           last.index != write.index || data.size() != write.data.size() ||
           std::memcmp(data.data(), write.data.data(), data.size()) != 0;
}

std::optional<watchdog::WatchdogConfig> ConfigOf(const quarlin_recorded_write& write)
{
    // The status is not looked at: a failed write is decoded too, and callers that want what the
    // device holds must pass a successful one.
    if (write.request != watchdog::WatchdogConfigRequest || write.value != 0 || write.index != 0) return std::nullopt;
    return watchdog::ConfigFromBytes(DataOf(write));
}

// Works in whole numbers, without rounding: 125 gives "12" and ".5", 600 gives "60". The longest,
// 65535, gives "6553.5" and fits.
quarlin::Text<8> SecondsText(std::uint16_t ticks)
{
    quarlin::Text<8> text;
    text.appendNumber(ticks / 10);
    if (ticks % 10 != 0) text.append('.').appendNumber(ticks % 10);
    return text;
}

Line GivenText(const quarlin_device_record& record)
{
    Line line("  given: ");
    switch (record.state) {
    case QUARLIN_RECORD_NONE:
        return line.append("nothing recorded since it appeared");
    case QUARLIN_RECORD_KNOWN:
        return AppendWrite(line, record.last);
    default:
        return line.append("unknown: ").append(TextOf(record.reason));
    }
}

// Writes the same members in each state, with null for what is not known, so a reader need not
// test whether a key exists.
void RecordObject(JsonWriter& json, const quarlin_device_record& record)
{
    const bool known = record.state == QUARLIN_RECORD_KNOWN;
    const quarlin_recorded_write& last = record.last;
    const auto ifKnown = [&](std::uint32_t value) { return known ? std::optional(value) : std::nullopt; };
    // A status the library has no entry for keeps its number in "status" and gets null as
    // "statusName".
    const quarlin::StatusInfo* status = known ? quarlin::findStatus(last.status) : nullptr;
    json.begin('{').member("state", StateName(record.state));
    if (known)
        json.member("record", DataText(last));
    else
        json.member("record", nullptr);
    json.member("request", ifKnown(last.request))
        .member("value", ifKnown(last.value))
        .member("index", ifKnown(last.index))
        .member("status", ifKnown(last.status))
        .member("statusName", status != nullptr ? std::optional(std::string_view(status->name)) : std::nullopt);
    // Two calls rather than one conditional expression, because the text and nullptr have no
    // common type.
    if (known)
        json.member("time", quarlin::utcText(last.time_ns)).member("program", TextOf(last.program));
    else
        json.member("time", nullptr).member("program", nullptr);
    json.member("uid", ifKnown(last.uid))
        .member("pid", ifKnown(last.pid))
        .member("configured", record.configured != 0)
        .member("failures", record.failures);
    if (record.state == QUARLIN_RECORD_UNKNOWN)
        json.member("reason", TextOf(record.reason));
    else
        json.member("reason", nullptr);
    json.end('}');
}

}  // namespace watchdogset
