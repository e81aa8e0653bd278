#pragma once

// What the programs say, besides a status, when a device cannot be used:
// which vendor IDs the library looks for, a compatible device of a vendor it
// is not given, and why a device may not be opened. The window prints these
// on standard error, watchdog-set in its list and its errors.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <quarlin/text.h>

namespace watchdog {

// A text the library writes as snprintf does: write(buffer, size) returns
// the length of the whole text. One longer than a line is cut, and the line
// ends in a mark that says so.
template <typename Write>
quarlin::Line FromLibrary(Write write)
{
    char text[quarlin::Line::capacity + 1];
    const std::size_t length = write(text, sizeof text);
    quarlin::Line line(std::string_view(text, length < quarlin::Line::capacity ? length : quarlin::Line::capacity));
    if (length > quarlin::Line::capacity) line.append('.');
    return line;
}

// "1460 QUARLIN_ERROR_TIMEOUT (the device did not answer in time)".
quarlin::Line DescribeStatus(std::uint32_t status);

// "vendor IDs 0x1234 (the file /etc/quarlin/usb-vendors)", or why there
// are none.
quarlin::Line VendorsText();

// Where a vendor ID is to be added for the library to take it:
// QUARLIN_USB_VENDORS when it is set (it then takes the vendor file's
// place), otherwise the vendor file the library reads.
quarlin::Line VendorHint(std::uint32_t vendorId);

// "not configured: vendor ID 0x4321, product ID 0x8040 at path 1-3, a
// compatible product of a vendor the library is not given: add the line
// 0x4321 to /etc/quarlin/usb-vendors, then replug the device".
quarlin::Line UnconfiguredText(std::uint32_t vendorId, std::uint32_t productId, std::string_view portPath);

// Whether this process may open the device at the index (nothing is sent),
// and when not, why: the library's reason, or the status described.
struct Access {
    std::uint32_t status = 0;
    quarlin::Line reason;

    bool ok() const { return status == 0; }
};
Access CheckAccess(std::int32_t index);

}  // namespace watchdog
