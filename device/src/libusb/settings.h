#pragma once

// What the USB backend looks for and how long it waits: the vendor IDs built
// in from WATCHDOG_USB_VENDOR_IDS, QUARLIN_USB_VENDORS and
// QUARLIN_USB_TIMEOUT_MS. Syntax in README.md (top level), section "The
// device library".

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

struct Timeout {
    unsigned ms = DefaultTimeoutMs;
    std::string error;  // empty when the text is valid
};

// Decimal milliseconds, 1 ... MaxTimeoutMs.
Timeout parseTimeout(std::string_view text);

struct Settings {
    std::vector<std::uint16_t> vendors;
    // Where the list came from: the build, or QUARLIN_USB_VENDORS (its text
    // in quotes, for the trace).
    bool vendorsBuiltIn = true;
    std::string vendorsSetting;
    bool vendorsMalformed = false;
    unsigned timeoutMs = DefaultTimeoutMs;
    std::vector<std::string> problems;  // one line each, for stderr and the trace
};

// Reads QUARLIN_USB_VENDORS and QUARLIN_USB_TIMEOUT_MS; builtInVendors is
// what the build configured.
Settings settingsFromEnvironment(std::string_view builtInVendors);

// "0x1234, 0xABCD"
std::string vendorNames(const std::vector<std::uint16_t>& ids);

}  // namespace quarlin::usb
