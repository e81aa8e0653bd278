// QUARLIN_USB_VENDORS: a set of IDs 1 ... 0xFFFF, or one line and no vendor.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.h"
#include "libusb/settings.h"
#include "trace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const quarlin::usb::VendorList list = quarlin::usb::parseVendorList(text);
    if (!list.error.empty()) {
        fuzz::check(list.ids.empty(), "a malformed list gives no vendor");
        fuzz::check(!list.error.truncated(), "the message fits its line", list.error);
        fuzz::check(fuzz::oneLine(list.error), "the message is one line", list.error);
        fuzz::check(list.error.size() <= 4 * quarlin::EchoLimit + 200, "long echoes are cut", list.error);
        return 0;
    }
    // A set: in order and without duplicates by its nature.
    fuzz::check(!list.ids.contains(0), "0 is no vendor ID");
    // As many IDs at most as the text has entries.
    fuzz::check(list.ids.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1,
                "one ID per entry");
    return 0;
}
