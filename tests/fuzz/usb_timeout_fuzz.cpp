// QUARLIN_USB_TIMEOUT_MS: 1 ... 60000 as written in decimal, or one line and the default.

#include <cctype>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.h"
#include "libusb/settings.h"
#include "trace.h"

// Feeds any bytes to the timeout parser and holds it to one of two outcomes: an error with the
// default value, or a number in range that equals the digits in the text. The number is worked out
// again here, independently of the parser.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const quarlin::usb::Timeout timeout = quarlin::usb::parseTimeout(text);
    if (!timeout.error.empty()) {
        fuzz::check(timeout.ms == quarlin::usb::DefaultTimeoutMs, "a malformed timeout gives the default");
        fuzz::check(!timeout.error.truncated(), "the message fits its line", timeout.error);
        fuzz::check(fuzz::oneLine(timeout.error), "the message is one line", timeout.error);
        // Allows four characters for each echoed byte, plus 200 for the words around it.
        fuzz::check(timeout.error.size() <= 4 * quarlin::EchoLimit + 200, "long echoes are cut", timeout.error);
        return 0;
    }
    fuzz::check(timeout.ms >= 1 && timeout.ms <= quarlin::usb::MaxTimeoutMs, "the timeout is 1 to 60000 ms");
    // The value written, between blanks: digits only.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    // Blank text leaves this at 0, which no timeout of at least 1 equals, so the parser has to
    // report blank text as an error.
    unsigned long value = 0;
    for (const char c : text) {
        fuzz::check(c >= '0' && c <= '9', "only decimal digits are taken", text);
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    fuzz::check(value == timeout.ms, "the timeout is the number written", text);
    return 0;
}
