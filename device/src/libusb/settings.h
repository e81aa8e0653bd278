#pragma once

// What the USB backend looks for and how long it waits: the vendor IDs from
// QUARLIN_USB_VENDORS, the vendor file or the build (WATCHDOG_USB_VENDOR_IDS),
// and QUARLIN_USB_TIMEOUT_MS. Syntax and precedence in libquarlin(7).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarlin::usb {

constexpr unsigned DefaultTimeoutMs = 1000;
constexpr unsigned MaxTimeoutMs = 60000;

struct VendorList {
    std::vector<std::uint16_t> ids;  // sorted, no duplicates
    std::string error;               // empty when the text is valid
};

// Hexadecimal IDs with or without 0x, separated by commas; blanks around
// them are ignored. The empty text is the empty list.
VendorList parseVendorList(std::string_view text);

// The vendor file's text: one ID per line as above; "#" starts a comment,
// blank lines are ignored.
VendorList parseVendorFile(std::string_view text);

struct Timeout {
    unsigned ms = DefaultTimeoutMs;
    std::string error;  // empty when the text is valid
};

// Decimal milliseconds, 1 ... MaxTimeoutMs.
Timeout parseTimeout(std::string_view text);

struct Vendors {
    std::vector<std::uint16_t> ids;
    bool fromEnvironment = false;  // QUARLIN_USB_VENDORS gave the list
    // What gave the list, for the trace: `QUARLIN_USB_VENDORS="..."`, the
    // file's name, "built in"; with no list, why none applies.
    std::string from;
    std::string problem;  // one line when malformed, for stderr and the trace
    bool malformed() const { return !problem.empty(); }
};

// The first of QUARLIN_USB_VENDORS (when set), the vendor file (when it
// lists an ID or is malformed) and builtInVendors, what the build
// configured. A malformed source gives no vendor at all.
Vendors vendorsFromEnvironment(std::string_view builtInVendors);

struct Settings {
    Vendors vendors;
    unsigned timeoutMs = DefaultTimeoutMs;
    std::vector<std::string> problems;  // one line each, for stderr and the trace
};

// The vendors, and QUARLIN_USB_TIMEOUT_MS.
Settings settingsFromEnvironment(std::string_view builtInVendors);

// "0x1234, 0xABCD"
std::string vendorNames(const std::vector<std::uint16_t>& ids);

}  // namespace quarlin::usb
