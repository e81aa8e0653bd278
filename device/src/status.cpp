#include <quarlin/status.h>

#include <algorithm>
#include <array>
#include <cctype>

#include <quarlin/quarlin.h>

namespace quarlin {
namespace {

// Keep in step with enum quarlin_status and README.md.
constexpr std::array<StatusInfo, 12> Table{{
    {QUARLIN_SUCCESS, "QUARLIN_SUCCESS", "success"},
    {QUARLIN_ERROR_NO_DEVICE, "QUARLIN_ERROR_NO_DEVICE", "no device at that index"},
    {QUARLIN_ERROR_ACCESS_DENIED, "QUARLIN_ERROR_ACCESS_DENIED",
     "the device exists but this user may not open it"},
    {QUARLIN_ERROR_REJECTED, "QUARLIN_ERROR_REJECTED", "the device rejected the request"},
    {QUARLIN_ERROR_INVALID_PARAMETER, "QUARLIN_ERROR_INVALID_PARAMETER",
     "an argument is out of range or a required pointer is null"},
    {QUARLIN_ERROR_IO, "QUARLIN_ERROR_IO", "input/output failure"},
    {QUARLIN_ERROR_DISCONNECTED, "QUARLIN_ERROR_DISCONNECTED",
     "the device was unplugged since the last scan"},
    {QUARLIN_ERROR_NO_COMPATIBLE_DEVICE, "QUARLIN_ERROR_NO_COMPATIBLE_DEVICE",
     "no compatible device is connected"},
    {QUARLIN_ERROR_TIMEOUT, "QUARLIN_ERROR_TIMEOUT", "the device did not answer in time"},
    {QUARLIN_ERROR_AMBIGUOUS_DEVICE, "QUARLIN_ERROR_AMBIGUOUS_DEVICE",
     "more than one compatible device is connected"},
    {QUARLIN_ERROR_NO_VENDOR_CONFIGURED, "QUARLIN_ERROR_NO_VENDOR_CONFIGURED",
     "no vendor ID is configured for the USB backend"},
    {QUARLIN_ERROR_NOT_READY, "QUARLIN_ERROR_NOT_READY",
     "the library could not allocate memory or start its USB context"},
}};

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) ==
               std::toupper(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::span<const StatusInfo> statusTable()
{
    return Table;
}

const StatusInfo* findStatus(std::uint32_t number)
{
    const auto it = std::find_if(Table.begin(), Table.end(),
                                 [number](const StatusInfo& s) { return s.number == number; });
    return it == Table.end() ? nullptr : &*it;
}

std::optional<std::uint32_t> statusByName(std::string_view name)
{
    for (const StatusInfo& s : Table) {
        std::string_view shortName = s.name;
        for (std::string_view prefix : {"QUARLIN_ERROR_", "QUARLIN_"}) {
            if (shortName.starts_with(prefix)) {
                shortName.remove_prefix(prefix.size());
                break;
            }
        }
        if (equalsIgnoringCase(name, s.name) || equalsIgnoringCase(name, shortName))
            return s.number;
    }
    return std::nullopt;
}

std::string describeStatus(std::uint32_t number)
{
    std::string result = std::to_string(number);
    if (const StatusInfo* s = findStatus(number)) {
        result.append(" ").append(s->name).append(" (").append(s->text).append(")");
    } else {
        result.append(" (unknown status)");
    }
    return result;
}

}  // namespace quarlin
