#include "libusb/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lists.h"
#include "parsing.h"
#include "trace.h"
#include "vendor_file.h"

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
        const std::string_view item = trim(part(text, 0, at));
        const std::optional<std::uint16_t> id = parseVendor(item);
        if (!id) {
            result.ids = {};
            if (item.empty())
                result.error.appendf("empty entry %d", entry);
            else
                result.error.appendf("bad vendor ID %s", echoed(item).c_str());
            result.error.append(
                " (expected hexadecimal IDs 0x0001 to 0xFFFF separated by commas, "
                "e.g. 0x1234,0xabcd)");
            return result;
        }
        result.ids.add(*id);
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
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        content = part(content, 0, content.find('#'));
        VendorList ids = parseVendorList(content);
        if (!ids.error.empty()) {
            ids.error = Line().appendf("line %d: ", line).append(ids.error);
            return ids;
        }
        result.ids.add(ids.ids);
    }
    return result;
}

Timeout parseTimeout(std::string_view text)
{
    Timeout result;
    // At most 5 digits, leading zeros included.
    const std::string_view digits = trim(text);
    const std::optional<unsigned> value = digits.size() <= 5 ? parseDigits<unsigned>(digits, 10) : std::nullopt;
    if (!value || *value < 1 || *value > MaxTimeoutMs) {
        result.error.appendf("bad timeout %s (expected milliseconds, 1 to %u); using %u", echoed(text).c_str(),
                             MaxTimeoutMs, DefaultTimeoutMs);
        return result;
    }
    result.ms = *value;
    return result;
}

namespace {

// Larger than any list of vendors: a file this big is not one.
constexpr std::size_t MaxVendorFileSize = 64 * 1024;

struct FileText {
    bool exists = false;
    GrowingList<char> text;
    Line error;  // why it cannot be read, when it exists
};

// The whole file, if it is a regular file; nothing blocks (a FIFO is not
// read) and no terminal becomes the caller's.
FileText readVendorFile(const char* path)
{
    FileText file;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        file.exists = errno != ENOENT && errno != ENOTDIR;
        if (file.exists) file.error.appendf("cannot read it: %s", std::strerror(errno));
        return file;
    }
    file.exists = true;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        file.error.appendf("cannot examine it: %s", std::strerror(errno));
    } else if (!S_ISREG(info.st_mode)) {
        file.error.append("it is not a regular file");
    } else if (!file.text.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), MaxVendorFileSize) +
                                  1)) {
        file.error.appendf("cannot read it: %s", std::strerror(ENOMEM));
    } else {
        char buffer[4096];
        for (;;) {
            // One byte more than the limit tells a file that is too large.
            const std::size_t room = MaxVendorFileSize + 1 - file.text.size();
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                file.error.appendf("cannot read it: %s", std::strerror(errno));
                break;
            }
            if (n == 0) break;
            // The file may have grown since fstat().
            const std::size_t needed = file.text.size() + static_cast<std::size_t>(n);
            if (!file.text.reserve(std::max(needed, std::min(2 * file.text.capacity(), MaxVendorFileSize + 1)))) {
                file.error.appendf("cannot read it: %s", std::strerror(ENOMEM));
                break;
            }
            for (ssize_t i = 0; i < n; ++i) file.text.push(buffer[i]);
            if (file.text.size() > MaxVendorFileSize) {
                file.error.appendf("it is larger than %zu KiB", MaxVendorFileSize / 1024);
                break;
            }
        }
    }
    ::close(fd);
    return file;
}

}  // namespace

Vendors vendorsFromEnvironment(std::string_view builtInVendors)
{
    Vendors vendors;
    const auto take = [&](const Line& from, const VendorList& list, std::string_view name) {
        vendors.from = from;
        if (!list.error.empty()) vendors.problem = Line(name).append(": ").append(list.error);
        vendors.ids = list.ids;
    };

    if (const char* setting = std::getenv("QUARLIN_USB_VENDORS")) {
        vendors.fromEnvironment = true;
        take(Line("QUARLIN_USB_VENDORS=").append(echoed(setting)), parseVendorList(setting), "QUARLIN_USB_VENDORS");
        return vendors;
    }

    const char* path = vendorFilePath();
    const Echo file = echoed(path);
    const Line fromFile = Line("the file ").append(file);
    const FileText text = readVendorFile(path);
    if (!text.error.empty()) {
        take(fromFile, VendorList{{}, text.error}, file);
        return vendors;
    }
    const VendorList listed = parseVendorFile({text.text.begin(), text.text.size()});
    if (!listed.ids.empty() || !listed.error.empty()) {
        take(fromFile, listed, file);
        return vendors;
    }

    // CMake has checked these already.
    const VendorList built = parseVendorList(builtInVendors);
    if (!built.ids.empty() || !built.error.empty()) {
        take(Line("built in"), built, "built-in vendor IDs");
        return vendors;
    }
    vendors.from.appendf("QUARLIN_USB_VENDORS is not set, %s %s and this library was built with none", file.c_str(),
                         text.exists ? "lists none" : "does not exist");
    return vendors;
}

Settings settingsFromEnvironment(std::string_view builtInVendors)
{
    Settings settings;
    settings.vendors = vendorsFromEnvironment(builtInVendors);
    if (const char* timeout = std::getenv("QUARLIN_USB_TIMEOUT_MS")) {
        const Timeout parsed = parseTimeout(timeout);
        if (!parsed.error.empty()) settings.timeoutProblem = Line("QUARLIN_USB_TIMEOUT_MS: ").append(parsed.error);
        settings.timeoutMs = parsed.ms;
    }
    return settings;
}

void appendVendorNames(TraceLine& text, const VendorSet& ids)
{
    bool first = true;
    ids.forEach([&](std::uint16_t id) {
        text.append(first ? "" : ", ").appendHex(id, 4);
        first = false;
    });
}

}  // namespace quarlin::usb
