/*
 * Translates between status numbers, names and texts using one constant table that the
 * preprocessor builds from status.def. Lookups scan it in row order, and the formatted description
 * relies on the lookup by number. The vendor file's path is worked out again from the environment
 * on each call.
 */
#include <quarlin/status.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "parsing.h"
#include "vendor_file.h"
#include <quarlin/quarlin.h>

namespace quarlin {
namespace {

constexpr StatusInfo Table[] = {
#define QUARLIN_STATUS(name, number, text) {name, #name, text},
#include <quarlin/status.def>
#undef QUARLIN_STATUS
};

}  // namespace

std::span<const StatusInfo> statusTable()
{
    return Table;
}

// The result points into the static table, so it stays valid and must not be freed; an unknown
// number gives null.
const StatusInfo* findStatus(std::uint32_t number)
{
    const auto it =
        std::find_if(std::begin(Table), std::end(Table), [number](const StatusInfo& s) { return s.number == number; });
    return it == std::end(Table) ? nullptr : &*it;
}

std::optional<std::uint32_t> statusByName(std::string_view name)
{
    for (const StatusInfo& s : Table) {
        std::string_view shortName = s.name;
        // The longer prefix must come first: QUARLIN_ERROR_ACCESS_DENIED shortens to
        // ACCESS_DENIED, whereas trying QUARLIN_ first would leave ERROR_ACCESS_DENIED.
        for (std::string_view prefix : {"QUARLIN_ERROR_", "QUARLIN_"}) {
            if (startsWith(shortName, prefix)) {
                shortName.remove_prefix(prefix.size());
                break;
            }
        }
        if (equalsIgnoringCase(name, s.name) || equalsIgnoringCase(name, shortName)) return s.number;
    }
    return std::nullopt;
}

std::size_t describeStatus(std::uint32_t number, char* buffer, std::size_t size)
{
    const StatusInfo* s = findStatus(number);
    const int n = s ? std::snprintf(buffer, size, "%u %.*s (%.*s)", number, static_cast<int>(s->name.size()),
                                    s->name.data(), static_cast<int>(s->text.size()), s->text.data())
                    : std::snprintf(buffer, size, "%u (unknown status)", number);
    // snprintf's count is the full length without the terminator, even when the buffer was too
    // small, so a result of size or more means the text was cut.
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

const char* vendorFile()
{
    return vendorFilePath();
}

std::size_t noVendorAdvice(char* buffer, std::size_t size)
{
    const std::string_view file = vendorFilePath();
    const int n = std::snprintf(buffer, size,
                                "no USB vendor ID is configured, so no device can be reached: put the device's "
                                "vendor ID (lsusb shows it: 1234 in \"ID 1234:8040\") into %.*s or set "
                                "QUARLIN_USB_VENDORS, then replug the device; see libquarlin(7)",
                                static_cast<int>(file.size()), file.data());
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

}  // namespace quarlin
