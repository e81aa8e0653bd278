// quarlin-udev VENDOR PRODUCT: for udev's IMPORT{program}. Prints
// QUARLIN_DEVICE=1 when a USB device with these IDs (four hexadecimal
// digits each, as sysfs gives idVendor and idProduct) is one the library
// would use: a compatible product of a configured vendor, the vendors read
// as the library reads them. For such a device it also prints
// QUARLIN_GROUP=<name> when the group file (or the build) names a group
// whose members may open it; a malformed group file is reported on stderr
// (udev logs it) and gives no group, the device still being the seat's.
// Prints nothing for any other device; a malformed vendor setting is
// reported on stderr with exit status 1, and wrong arguments with 2.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include <quarlin/compatibility.h>

#include "libusb/group_setting.h"
#include "libusb/settings.h"
#include "parsing.h"

namespace {

constexpr int ExitDecided = 0;
constexpr int ExitMalformed = 1;
constexpr int ExitUsage = 2;

std::optional<std::uint16_t> usbId(const char* text)
{
    const std::string_view s = text;
    return s.size() == 4 ? quarlin::parseDigits<std::uint16_t>(s, 16) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::optional<std::uint16_t> vendor = argc == 3 ? usbId(argv[1]) : std::nullopt;
    const std::optional<std::uint16_t> product = argc == 3 ? usbId(argv[2]) : std::nullopt;
    if (!vendor || !product) {
        std::fputs("usage: quarlin-udev VENDOR PRODUCT (four hexadecimal digits each, e.g. 1234 8040)\n", stderr);
        return ExitUsage;
    }
    const quarlin::usb::Vendors vendors = quarlin::usb::vendorsFromEnvironment(QUARLIN_BUILT_IN_VENDORS);
    if (vendors.malformed()) {
        std::fprintf(stderr, "quarlin-udev: %s\n", vendors.problem.c_str());
        return ExitMalformed;
    }
    if (vendors.ids.contains(*vendor) && quarlin::IsCompatibleProduct(*product)) {
        std::puts("QUARLIN_DEVICE=1");
        const quarlin::usb::DeviceGroup group = quarlin::usb::deviceGroupFromEnvironment(QUARLIN_BUILT_IN_GROUP);
        if (group.malformed())
            std::fprintf(stderr, "quarlin-udev: %s; no group may open the device, only the user at the seat\n",
                         group.problem.c_str());
        else if (!group.name.empty())
            std::printf("QUARLIN_GROUP=%s\n", group.name.c_str());
    }
    return std::fflush(stdout) == 0 ? ExitDecided : ExitMalformed;
}
