/*
 * Gathers the backend's settings from text: the vendor IDs from one of three sources, and the
 * transfer timeout. Each vendor source ends in parseVendorList(), the file line by line, so the
 * syntax is the same everywhere. Parsers report failure as text beside the value, and a vendor
 * list with an error carries no IDs. The first source that applies ends the search, even when it
 * is malformed, so a mistake is reported rather than hidden by a later source.
 */
#include "libusb/settings.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "lists.h"
#include "parsing.h"
#include "settings_file.h"
#include "trace.h"
#include "vendor_file.h"

namespace quarlin::usb {

namespace {

constexpr std::string_view OutOfMemory = "out of memory for the vendor IDs";

// Hexadecimal, 1 to 4 digits, with or without 0x.
std::optional<std::uint16_t> parseVendor(std::string_view s)
{
    // A bare "0x" is too short to lose its prefix and is parsed whole.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    // Counted after the prefix is gone, leading zeros included: "0x01234" is refused although its
    // value would fit.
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
    // Ends at the last item, not when the text runs out: "1234," leaves an empty text after the
    // comma, which is reported as empty entry 2.
    for (;;) {
        ++entry;
        const auto at = text.find(',');
        const std::string_view item = trim(part(text, 0, at));
        const std::optional<std::uint16_t> id = parseVendor(item);
        // A repeated ID sets the same bit again and is no error; add() fails only for want of
        // memory.
        if (id && !result.ids.add(*id)) {
            result.ids.clear();
            result.error.append(OutOfMemory);
            return result;
        }
        if (!id) {
            result.ids.clear();
            if (item.empty())
                result.error.appendf("empty entry %d", entry);
            else
                result.error.appendf("bad vendor ID %s", echoed(item).c_str());
            result.error.append(
                " (expected hexadecimal IDs 0x0001 to 0xFFFF separated by commas, "
                "e.g. 0x1234,0xabcd)");
            return result;
        }
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return result;
}

VendorList parseVendorFile(std::string_view text)
{
    VendorList result;
    for (int line = 1; !text.empty(); ++line) {
        const auto end = text.find('\n');
        std::string_view content = part(text, 0, end);
        // Without the check for npos, end + 1 would wrap to 0 on a last line with no newline, and
        // the loop would never end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        content = part(content, 0, content.find('#'));
        const VendorList ids = parseVendorList(content);
        if (!ids.error.empty()) {
            result.ids.clear();
            result.error.appendf("line %d: ", line).append(ids.error);
            return result;
        }
        // The set merges the lines, so an ID listed on two of them counts once.
        if (!result.ids.add(ids.ids)) {
            result.ids.clear();
            result.error.append(OutOfMemory);
            return result;
        }
    }
    return result;
}

Timeout parseTimeout(std::string_view text)
{
    Timeout result;
    // At most 5 digits, leading zeros included.
    const std::string_view digits = trim(text);
    // The length limit keeps the value at 99999 or less, and refuses "060000" although 60000 is
    // allowed.
    const std::optional<unsigned> value = digits.size() <= 5 ? parseDigits<unsigned>(digits, 10) : std::nullopt;
    if (!value || *value < 1 || *value > MaxTimeoutMs) {
        result.error.appendf("bad timeout %s (expected milliseconds, 1 to %u); using %u", echoed(text).c_str(),
                             MaxTimeoutMs, DefaultTimeoutMs);
        // The default stays in result.ms, so the caller has a usable timeout along with the error.
        return result;
    }
    result.ms = *value;
    return result;
}

Vendors vendorsFromEnvironment(std::string_view builtInVendors)
{
    Vendors vendors;
    // The IDs of `list`, or the problem with it in the source called `name`.
    const auto take = [&](VendorList&& list, std::string_view name) {
        if (!list.error.empty()) vendors.problem.append(name).append(": ").append(list.error);
        vendors.ids = std::move(list.ids);
    };

    // Set but empty counts as set: it yields no IDs and no problem, and neither the file nor the
    // built-in list is consulted.
    if (const char* setting = std::getenv("QUARLIN_USB_VENDORS")) {
        vendors.fromEnvironment = true;
        vendors.from.append("QUARLIN_USB_VENDORS=").append(echoed(setting));
        take(parseVendorList(setting), "QUARLIN_USB_VENDORS");
        return vendors;
    }

    const char* path = vendorFilePath();
    const Echo file = echoed(path);
    const SettingsFile text = readSettingsFile(path);
    // A file that cannot be read stops the search as a malformed one does.
    if (!text.error.empty()) {
        vendors.from.append("the file ").append(file);
        vendors.problem.append(file).append(": ").append(text.error);
        return vendors;
    }
    // A file with nothing but comments and blank lines gives neither IDs nor an error, and the
    // built-in list gets its turn.
    if (VendorList listed = parseVendorFile(text.view()); !listed.ids.empty() || !listed.error.empty()) {
        vendors.from.append("the file ").append(file);
        take(std::move(listed), file);
        return vendors;
    }

    // CMake has checked these already.
    if (VendorList built = parseVendorList(builtInVendors); !built.ids.empty() || !built.error.empty()) {
        vendors.from.append("built in");
        take(std::move(built), "built-in vendor IDs");
        return vendors;
    }
    vendors.from.appendf("QUARLIN_USB_VENDORS is not set, %s %s and this library was built with none", file.c_str(),
                         text.exists ? "lists none" : "does not exist");
    return vendors;
}

Settings settingsFromEnvironment(std::string_view builtInVendors)
{
    Settings settings{
        .vendors = vendorsFromEnvironment(builtInVendors), .timeoutMs = DefaultTimeoutMs, .timeoutProblem = {}};
    if (const char* timeout = std::getenv("QUARLIN_USB_TIMEOUT_MS")) {
        const Timeout parsed = parseTimeout(timeout);
        if (!parsed.error.empty()) settings.timeoutProblem.append("QUARLIN_USB_TIMEOUT_MS: ").append(parsed.error);
        settings.timeoutMs = parsed.ms;
    }
    return settings;
}

}  // namespace quarlin::usb
