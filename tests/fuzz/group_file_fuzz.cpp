// The group file: one valid group name found in the text, or one line and
// no group.

#include <cstdint>
#include <string_view>

#include "fuzz_checks.h"
#include "libusb/group_setting.h"
#include "trace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const quarlin::usb::GroupFile parsed = quarlin::usb::parseGroupFile(text);
    if (!parsed.error.empty()) {
        fuzz::check(parsed.name.empty(), "a malformed file gives no group");
        fuzz::check(!parsed.error.truncated(), "the message fits its line", parsed.error);
        fuzz::check(fuzz::oneLine(parsed.error), "the message is one line", parsed.error);
        // Two echoes at most, the name's short.
        fuzz::check(parsed.error.size() <= 5 * quarlin::EchoLimit + 300, "long echoes are cut", parsed.error);
        return 0;
    }
    if (parsed.name.empty()) return 0;
    // What the udev rule takes into GROUP=: nothing that could end its value.
    fuzz::check(quarlin::usb::isGroupName(parsed.name), "the name is a group name", parsed.name);
    fuzz::check(text.find(parsed.name.view()) != std::string_view::npos, "the name is the file's", parsed.name);
    return 0;
}
