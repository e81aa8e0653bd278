/*
 * Turns library results into the lines the programs print. The texts the library writes itself
 * pass through FromLibrary, which bounds them to a Line; the others are built with appendf.
 * UnconfiguredText ends in VendorHint's advice, and CheckAccess falls back on DescribeStatus.
 */
#include <watchdog/advice.h>

#include <cstdlib>

#include <quarlin/quarlin.h>
#include <quarlin/status.h>

namespace watchdog {

using quarlin::Line;

Line DescribeStatus(std::uint32_t status)
{
    return FromLibrary([&](char* text, std::size_t size) { return quarlin::describeStatus(status, text, size); });
}

Line VendorsText()
{
    return FromLibrary(
        [](char* text, std::size_t size) { return QuarlinDescribeVendors(text, static_cast<std::uint32_t>(size)); });
}

Line VendorHint(std::uint32_t vendorId)
{
    if (std::getenv("QUARLIN_USB_VENDORS") != nullptr)
        return Line().appendf("add 0x%04X to QUARLIN_USB_VENDORS", vendorId);
    return Line().appendf("add the line 0x%04X to %s, then replug the device", vendorId, quarlin::vendorFile());
}

Line UnconfiguredText(std::uint32_t vendorId, std::uint32_t productId, std::string_view portPath)
{
    return Line()
        .appendf("not configured: vendor ID 0x%04X, product ID 0x%04X at path ", vendorId, productId)
        .append(portPath)
        .append(", a compatible product of a vendor the library is not given: ")
        .append(VendorHint(vendorId));
}

Access CheckAccess(std::int32_t index)
{
    Access access;
    char reason[Line::capacity + 1];
    access.status = QuarlinCheckAccess(index, reason, sizeof reason);
    // The view runs to the terminating null, so the call must leave one in the buffer, for an
    // empty reason too.
    access.reason = Line(std::string_view(reason));
    // A refusal without a reason still gets a text; a success keeps its reason as given.
    if (access.reason.empty() && !access.ok()) access.reason = DescribeStatus(access.status);
    return access;
}

}  // namespace watchdog
