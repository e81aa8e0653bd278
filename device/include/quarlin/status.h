#pragma once

// Names and texts of the quarlin_status numbers, for traces and messages:
// the C++ status helpers of libquarlin-dev (the CMake target
// quarlin::status).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
// "4711 (unknown status)", written as snprintf writes: at most size bytes,
// the last a '\0'; returns the length of the whole text.
std::size_t describeStatus(std::uint32_t number, char* buffer, std::size_t size);

// What to do when the library reports QUARLIN_ERROR_NO_VENDOR_CONFIGURED,
// naming the vendor file the library reads: one line, for the programs to
// show before anything else. Written as describeStatus() writes.
std::size_t noVendorAdvice(char* buffer, std::size_t size);

// The vendor file the library reads its vendor IDs from, as the advice
// names it: QUARLIN_USB_VENDOR_FILE when set and not empty, otherwise the
// installed one. Valid while the environment is not changed.
const char* vendorFile();

// The same as strings.
template <typename String = std::string>
String describeStatus(std::uint32_t number)
{
    String text(describeStatus(number, nullptr, 0), '\0');
    describeStatus(number, text.data(), text.size() + 1);
    return text;
}

template <typename String = std::string>
String noVendorAdvice()
{
    String text(noVendorAdvice(nullptr, 0), '\0');
    noVendorAdvice(text.data(), text.size() + 1);
    return text;
}

}  // namespace quarlin
