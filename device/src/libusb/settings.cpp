#include "libusb/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text.h"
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
        const std::string_view item = trim(text.substr(0, at));
        const std::optional<std::uint16_t> id = parseVendor(item);
        if (!id) {
            result.ids.clear();
            result.error = (item.empty() ? "empty entry " + std::to_string(entry) : "bad vendor ID " + echoed(item)) +
                           " (expected hexadecimal IDs 0x0001 to 0xFFFF separated by commas, "
                           "e.g. 0x1234,0xabcd)";
            return result;
        }
        result.ids.push_back(*id);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    std::sort(result.ids.begin(), result.ids.end());
    result.ids.erase(std::unique(result.ids.begin(), result.ids.end()), result.ids.end());
    return result;
}

VendorList parseVendorFile(std::string_view text)
{
    VendorList result;
    for (int line = 1; !text.empty(); ++line) {
        const auto end = text.find('\n');
        std::string_view content = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        content = content.substr(0, content.find('#'));
        VendorList ids = parseVendorList(content);
        if (!ids.error.empty()) {
            ids.error.insert(0, "line " + std::to_string(line) + ": ");
            return ids;
        }
        result.ids.insert(result.ids.end(), ids.ids.begin(), ids.ids.end());
    }
    std::sort(result.ids.begin(), result.ids.end());
    result.ids.erase(std::unique(result.ids.begin(), result.ids.end()), result.ids.end());
    return result;
}

Timeout parseTimeout(std::string_view text)
{
    Timeout result;
    // At most 5 digits, leading zeros included.
    const std::string_view digits = trim(text);
    const std::optional<unsigned> value = digits.size() <= 5 ? parseDigits<unsigned>(digits, 10) : std::nullopt;
    if (!value || *value < 1 || *value > MaxTimeoutMs) {
        result.error = "bad timeout " + echoed(text) + " (expected milliseconds, 1 to " + std::to_string(MaxTimeoutMs) +
                       "); using " + std::to_string(DefaultTimeoutMs);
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
    std::string text;
    std::string error;  // why it cannot be read, when it exists
};

// The whole file, if it is a regular file; nothing blocks (a FIFO is not
// read) and no terminal becomes the caller's.
FileText readVendorFile(const char* path)
{
    FileText file;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        file.exists = errno != ENOENT && errno != ENOTDIR;
        if (file.exists) file.error = std::string("cannot read it: ") + std::strerror(errno);
        return file;
    }
    file.exists = true;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        file.error = std::string("cannot examine it: ") + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        file.error = "it is not a regular file";
    } else {
        char buffer[4096];
        for (;;) {
            // One byte more than the limit tells a file that is too large.
            const std::size_t room = MaxVendorFileSize + 1 - file.text.size();
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                file.error = std::string("cannot read it: ") + std::strerror(errno);
                break;
            }
            if (n == 0) break;
            file.text.append(buffer, static_cast<std::size_t>(n));
            if (file.text.size() > MaxVendorFileSize) {
                file.error = "it is larger than " + std::to_string(MaxVendorFileSize / 1024) + " KiB";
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
    const auto take = [&](std::string from, VendorList list, const std::string& name) {
        vendors.from = std::move(from);
        if (!list.error.empty()) vendors.problem = name + ": " + list.error;
        vendors.ids = std::move(list.ids);
    };

    if (const char* setting = std::getenv("QUARLIN_USB_VENDORS")) {
        vendors.fromEnvironment = true;
        take("QUARLIN_USB_VENDORS=" + echoed(setting), parseVendorList(setting), "QUARLIN_USB_VENDORS");
        return vendors;
    }

    const char* path = vendorFilePath();
    const std::string file = echoed(path);
    const FileText text = readVendorFile(path);
    if (!text.error.empty()) {
        take("the file " + file, VendorList{{}, text.error}, file);
        return vendors;
    }
    VendorList listed = parseVendorFile(text.text);
    if (!listed.ids.empty() || !listed.error.empty()) {
        take("the file " + file, std::move(listed), file);
        return vendors;
    }

    // CMake has checked these already.
    VendorList built = parseVendorList(builtInVendors);
    if (!built.ids.empty() || !built.error.empty()) {
        take("built in", std::move(built), "built-in vendor IDs");
        return vendors;
    }
    vendors.from = "QUARLIN_USB_VENDORS is not set, " + file + (text.exists ? " lists none" : " does not exist") +
                   " and this library was built with none";
    return vendors;
}

Settings settingsFromEnvironment(std::string_view builtInVendors)
{
    Settings settings;
    settings.vendors = vendorsFromEnvironment(builtInVendors);
    if (settings.vendors.malformed()) settings.problems.push_back(settings.vendors.problem);
    if (const char* timeout = std::getenv("QUARLIN_USB_TIMEOUT_MS")) {
        const Timeout parsed = parseTimeout(timeout);
        if (!parsed.error.empty()) settings.problems.push_back("QUARLIN_USB_TIMEOUT_MS: " + parsed.error);
        settings.timeoutMs = parsed.ms;
    }
    return settings;
}

std::string vendorNames(const std::vector<std::uint16_t>& ids)
{
    std::string names;
    for (const std::uint16_t id : ids) names.append(names.empty() ? "" : ", ").append(hex(id, 4));
    return names;
}

}  // namespace quarlin::usb
