#include "libusb/settings.h"

#include <algorithm>
#include <cstdlib>

#include "text.h"
#include "trace.h"

namespace quarlin::usb {
namespace {

// Hexadecimal, 1 to 4 digits, with or without 0x.
std::optional<std::uint16_t> parseVendor(std::string_view s)
{
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    if (s.size() > 4) return std::nullopt;
    const std::optional<std::uint16_t> value = parseDigits<std::uint16_t>(s, 16);
    // 0 is no vendor's ID; taking it would only hide a typing mistake.
    if (value == 0) return std::nullopt;
    return value;
}

}  // namespace

VendorList parseVendorList(std::string_view text)
{
    VendorList result;
    if (trim(text).empty()) return result;
    int entry = 0;
    for (;;) {
        ++entry;
        const auto at = text.find(',');
        const std::string_view item = trim(text.substr(0, at));
        const std::optional<std::uint16_t> id = parseVendor(item);
        if (!id) {
            result.ids.clear();
            result.error = (item.empty() ? "empty entry " + std::to_string(entry) : "bad vendor ID " + echoed(item)) +
                           " (expected hexadecimal IDs 0x0001 to 0xFFFF separated by commas, "
                           "e.g. 0x1234,0xabcd)";
            return result;
        }
        result.ids.push_back(*id);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    std::sort(result.ids.begin(), result.ids.end());
    result.ids.erase(std::unique(result.ids.begin(), result.ids.end()), result.ids.end());
    return result;
}

Timeout parseTimeout(std::string_view text)
{
    Timeout result;
    // At most 5 digits, leading zeros included.
    const std::string_view digits = trim(text);
    const std::optional<unsigned> value = digits.size() <= 5 ? parseDigits<unsigned>(digits, 10) : std::nullopt;
    if (!value || *value < 1 || *value > MaxTimeoutMs) {
        result.error = "bad timeout " + echoed(text) + " (expected milliseconds, 1 to " + std::to_string(MaxTimeoutMs) +
                       "); using " + std::to_string(DefaultTimeoutMs);
        return result;
    }
    result.ms = *value;
    return result;
}

Settings settingsFromEnvironment(std::string_view builtInVendors)
{
    Settings settings;
    if (const char* vendors = std::getenv("QUARLIN_USB_VENDORS")) {
        VendorList list = parseVendorList(vendors);
        settings.vendorsBuiltIn = false;
        settings.vendorsSetting = "QUARLIN_USB_VENDORS=" + echoed(vendors);
        settings.vendorsMalformed = !list.error.empty();
        if (settings.vendorsMalformed) settings.problems.push_back("QUARLIN_USB_VENDORS: " + list.error);
        settings.vendors = std::move(list.ids);
    } else {
        // CMake has checked these already.
        VendorList list = parseVendorList(builtInVendors);
        settings.vendorsMalformed = !list.error.empty();
        if (settings.vendorsMalformed) settings.problems.push_back("built-in vendor IDs: " + list.error);
        settings.vendors = std::move(list.ids);
    }
    if (const char* timeout = std::getenv("QUARLIN_USB_TIMEOUT_MS")) {
        const Timeout parsed = parseTimeout(timeout);
        if (!parsed.error.empty()) settings.problems.push_back("QUARLIN_USB_TIMEOUT_MS: " + parsed.error);
        settings.timeoutMs = parsed.ms;
    }
    return settings;
}

std::string vendorNames(const std::vector<std::uint16_t>& ids)
{
    std::string names;
    for (const std::uint16_t id : ids) names.append(names.empty() ? "" : ", ").append(hex(id, 4));
    return names;
}

}  // namespace quarlin::usb
