#pragma once

// What a device was given, as the host's records show it (the library's
// quarlin_device_record): whether a write changes it, and its one rendering
// for a set's JSON, --list and the metrics.

#include "JsonWriter.h"

#include <quarlin/quarlin.h>
#include <quarlin/text.h>
#include <watchdog/record.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace watchdogset {

// A write as QuarlinRecordedVendorWrite() takes it.
struct WriteRequest {
    std::uint32_t request = 0, value = 0, index = 0;
    std::span<const std::uint8_t> data;
};

// A text member of the library's structs: up to its null byte, and never
// beyond the array.
template <std::size_t N>
std::string_view TextOf(const char (&text)[N])
{
    return std::string_view(text, ::strnlen(text, N));
}

// What the device at an index was given (QuarlinGetDeviceRecord()); when
// that cannot be read, unknown with the status as the reason, and neither
// its names nor its IDs.
quarlin_device_record DeviceRecord(std::int32_t index);

// False exactly when the record knows the device to hold what this write
// sends: its last write succeeded with the same request, value, index and
// data. Anything else (nothing recorded, unknown, a failed last write,
// other bytes) may be a change.
bool Changes(const quarlin_device_record& before, const WriteRequest& write);

// The configuration a recorded write sent, when it is one (the record's
// request with its 5 bytes).
std::optional<watchdog::WatchdogConfig> ConfigOf(const quarlin_recorded_write& write);

// "12.5", "60": a timeout in tenths of a second, as seconds.
quarlin::Text<8> SecondsText(std::uint16_t ticks);

// "  given: 7D 00 01 F7 FF (timeout 12.5 s, ports A out, B in) by
// watchdog-set (uid 0) at 2027-01-04T22:10:00Z", a failed write's status
// after it; "  given: nothing recorded since it appeared"; "  given:
// unknown: REASON".
quarlin::Line GivenText(const quarlin_device_record& record);

// The record as a JSON object: state ("none", "known", "unknown"), the last
// write's record text, request, value, index, status, statusName, time,
// program, uid and pid (null unless known), configured, failures and reason
// (null unless unknown).
void RecordObject(JsonWriter& json, const quarlin_device_record& record);

}  // namespace watchdogset
