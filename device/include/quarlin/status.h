#pragma once

// Names and texts of the quarlin_status numbers, for traces and messages.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "text.h"

namespace quarlin {

struct StatusInfo {
    std::uint32_t number;
    std::string_view name;  // the enumerator, e.g. "QUARLIN_ERROR_TIMEOUT"
    std::string_view text;  // lower-case phrase, e.g. "the device did not answer in time"
};

std::span<const StatusInfo> statusTable();

// nullptr for a number that is not in the table.
const StatusInfo* findStatus(std::uint32_t number);

// Accepts the enumerator or its part after "QUARLIN_ERROR_" / "QUARLIN_",
// in any case: "QUARLIN_ERROR_TIMEOUT", "timeout", "success".
std::optional<std::uint32_t> statusByName(std::string_view name);

// "1460 QUARLIN_ERROR_TIMEOUT (the device did not answer in time)",
// "4711 (unknown status)".
Line describeStatus(std::uint32_t number);

// What to do when the library reports QUARLIN_ERROR_NO_VENDOR_CONFIGURED,
// naming the vendor file the library reads: one line, for the programs to
// show before anything else.
Line noVendorAdvice();

}  // namespace quarlin
