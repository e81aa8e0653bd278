/*
 * Renders device records as Prometheus text and puts that text into a file. A table pairs a
 * metric's name, type and help with a function that turns one record into a value or none.
 * WriteMetrics walks the table in its outer loop and the devices in its inner one, which keeps a
 * metric's samples together. WriteMetricsFile has CollectDevices fill a static array, then
 * ReplaceWithMetrics writes a temporary file and renames it over the target. A failed write stays
 * in the stream's error flag until it is checked once, before the rename.
 */
#include "Metrics.h"

#include "Records.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace watchdogset {

namespace {

using quarlin::Line;
using Value = quarlin::Text<32>;

// Unknown counts as not configured: the host cannot tell.
bool Configured(const quarlin_device_record& device)
{
    return device.state != QUARLIN_RECORD_UNKNOWN && device.configured != 0;
}

// Decodes last_success, not last, so the timeout and mask samples describe the last good write
// even when a later one failed. None as well when that write was no watchdog configuration.
std::optional<watchdog::WatchdogConfig> ConfigHeld(const quarlin_device_record& device)
{
    if (!Configured(device)) return std::nullopt;
    return ConfigOf(device.last_success);
}

std::optional<Value> Present(const quarlin_device_record& device)
{
    return Value(device.present != 0 ? "1" : "0");
}

std::optional<Value> ConfiguredValue(const quarlin_device_record& device)
{
    return Value(Configured(device) ? "1" : "0");
}

std::optional<Value> TimeoutSeconds(const quarlin_device_record& device)
{
    const std::optional<watchdog::WatchdogConfig> config = ConfigHeld(device);
    if (!config) return std::nullopt;
    return Value(SecondsText(config->TimeoutTicks));
}

std::optional<Value> OutputMask(const quarlin_device_record& device)
{
    const std::optional<watchdog::WatchdogConfig> config = ConfigHeld(device);
    if (!config) return std::nullopt;
    return Value().appendNumber(config->OutputMask);
}

// Unix time with its nanoseconds.
std::optional<Value> LastWriteTime(const quarlin_device_record& device)
{
    // Without a known last write there is no time to show, and a zero would read as 1970.
    if (device.state != QUARLIN_RECORD_KNOWN) return std::nullopt;
    const std::int64_t ns = device.last.time_ns;
    // Negated as unsigned: the lowest int64_t has no positive counterpart, so negating it as
    // signed would overflow.
    const std::uint64_t magnitude = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
    // The sign is written apart because both parts come from the magnitude: -1500000000 ns gives
    // "-", "1" and ".500000000". The nine padded digits keep a remainder of 5 ns as ".000000005".
    return Value(ns < 0 ? "-" : "")
        .appendNumber(magnitude / 1000000000)
        .appendf(".%09u", static_cast<unsigned>(magnitude % 1000000000));
}

std::optional<Value> Failures(const quarlin_device_record& device)
{
    return Value().appendNumber(device.failures);
}

struct Metric {
    const char* name;
    const char* type;
    const char* help;
    std::optional<Value> (*value)(const quarlin_device_record&);  // none: no sample for this device
};

// Printed in this order. Names and help texts go out unescaped, so a help text here must hold no
// backslash or line feed.
constexpr Metric Metrics[] = {
    {"watchdog_set_device_present", "gauge",
     "1 while the device is plugged in, 0 for one recorded in this boot that left.", Present},
    {"watchdog_set_device_configured", "gauge",
     "1 when a write recorded since the device appeared succeeded, else 0 (also when the record is unknown).",
     ConfiguredValue},
    {"watchdog_set_device_timeout_seconds", "gauge", "The watchdog timeout of the last successful write.",
     TimeoutSeconds},
    {"watchdog_set_device_output_mask", "gauge",
     "The output mask of the last successful write: bit 0 port A, bit 1 port B.", OutputMask},
    {"watchdog_set_device_last_write_timestamp_seconds", "gauge",
     "When the last recorded write was made, whatever its outcome, in seconds since 1970.", LastWriteTime},
    {"watchdog_set_device_write_failures_total", "counter", "Failed writes recorded since the device appeared.",
     Failures},
};

void Put(std::FILE* stream, std::string_view text)
{
    // An empty view may carry a null pointer, which fwrite() need not accept. Its result is not
    // looked at here: ReplaceWithMetrics checks ferror() after the last write.
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

// A label's value in double quotes, escaped as the format says: backslash,
// double quote and line feed.
void PutLabelValue(std::FILE* stream, std::string_view value)
{
    std::fputc('"', stream);
    for (const char c : value) {
        if (c == '\\')
            Put(stream, "\\\\");
        else if (c == '"')
            Put(stream, "\\\"");
        else if (c == '\n')
            Put(stream, "\\n");
        else
            std::fputc(c, stream);
    }
    std::fputc('"', stream);
}

// Writes one line such as watchdog_set_device_present{path="1-2",serial="",product_id="0104"} 1. A
// label without text is still written, as an empty string, so all samples carry the same three
// labels.
void PutSample(std::FILE* stream, const Metric& metric, const quarlin_device_record& device, const Value& value)
{
    Put(stream, metric.name);
    Put(stream, "{path=");
    PutLabelValue(stream, TextOf(device.port_path));
    Put(stream, ",serial=");
    PutLabelValue(stream, TextOf(device.serial_number));
    Put(stream, ",product_id=");
    PutLabelValue(stream, Value().appendHex(device.product_id, 4));
    Put(stream, "} ");
    Put(stream, value);
    std::fputc('\n', stream);
}

// Two empty paths are equal too: a present device whose path could not be read hides a departed
// one without a path.
bool HasPortPath(std::span<const quarlin_device_record> devices, std::string_view path)
{
    for (const quarlin_device_record& device : devices)
        if (TextOf(device.port_path) == path) return true;
    return false;
}

// A present device whose record cannot be read, labelled as far as the
// library can tell.
void LabelUnreadable(std::int32_t index, quarlin_device_record& device)
{
    // A failed call may have left anything in the buffer, so the label is emptied explicitly. Each
    // of the three is asked for separately, and one failure does not cost the others.
    if (QuarlinGetPortPath(index, device.port_path, sizeof device.port_path) != QUARLIN_SUCCESS)
        device.port_path[0] = '\0';
    if (QuarlinGetSerialNumber(index, device.serial_number, sizeof device.serial_number) != QUARLIN_SUCCESS)
        device.serial_number[0] = '\0';
    std::uint32_t vendor = 0, release = 0, bus = 0, address = 0;
    if (QueryDeviceInfo(index, &device.product_id, &vendor, &release, &bus, &address) != QUARLIN_SUCCESS)
        device.product_id = 0;
}

// Present ones at the most the indices there are, and those that left
// after them.
constexpr std::size_t MaxDevices = QUARLIN_MAX_DEVICE_INDEX + 1 + 96;

}  // namespace

void WriteMetrics(std::FILE* stream, std::span<const quarlin_device_record> devices)
{
    for (const Metric& metric : Metrics) {
        Put(stream, "# HELP ");
        Put(stream, metric.name);
        std::fputc(' ', stream);
        Put(stream, metric.help);
        Put(stream, "\n# TYPE ");
        Put(stream, metric.name);
        std::fputc(' ', stream);
        Put(stream, metric.type);
        std::fputc('\n', stream);
        // A device without a value gets no line at all, while the metric's HELP and TYPE lines are
        // written even for an empty span.
        for (const quarlin_device_record& device : devices)
            if (const std::optional<Value> value = metric.value(device)) PutSample(stream, metric, device, *value);
    }
}

std::size_t CollectDevices(std::span<quarlin_device_record> devices)
{
    std::size_t count = 0;
    const std::uint32_t mask = GetDevices();
    for (std::int32_t index = 0; index <= QUARLIN_MAX_DEVICE_INDEX && count < devices.size(); ++index) {
        // Bit N of the mask stands for index N: a mask of 0x5 leads to the indices 0 and 2.
        if ((mask & (1u << index)) == 0) continue;
        quarlin_device_record& device = devices[count++];
        device = DeviceRecord(index);
        // DeviceRecord returns a record without names when the read failed; the empty path is how
        // that shows here.
        if (device.port_path[0] == '\0') LabelUnreadable(index, device);
    }
    const std::size_t present = count;
    for (std::uint32_t position = 0; count < devices.size(); ++position) {
        // Read straight into the next free slot. The count grows when the record is kept, so one
        // that is skipped is overwritten by the next.
        quarlin_device_record& gone = devices[count];
        if (QuarlinGetRecord(position, &gone) != QUARLIN_SUCCESS) break;
        if (gone.present == 0 && !HasPortPath(devices.first(present), TextOf(gone.port_path))) ++count;
    }
    return count;
}

namespace {

// The metrics into the file at `path`, replaced whole or not at all.
std::optional<Line> ReplaceWithMetrics(const char* path, std::span<const quarlin_device_record> devices)
{
    const std::string_view target(path);
    const std::size_t slash = target.rfind('/');
    // Keeps the slash: "/a/b.prom" splits into "/a/" and "b.prom". Without a slash the directory
    // is empty and the temporary file goes into the working directory.
    const std::string_view directory = slash == std::string_view::npos ? "" : quarlin::part(target, 0, slash + 1);
    const std::string_view name = quarlin::part(target, directory.size());
    const auto failed = [&](const char* what) {
        return Line("cannot write the metrics to ")
            .appendQuoted(target)
            .appendf(": %s: %s", what, std::strerror(errno));
    };
    if (name.empty()) {
        // No system call has failed here, so errno is set by hand for the message that failed()
        // builds from it.
        errno = EISDIR;
        return failed("the name");
    }
    // Beside it, hidden and not named *.prom: the collector never reads it
    // half written.
    char temporary[4096];
    // For "/a/b.prom" this is "/a/.b.prom.XXXXXX", whose X's mkostemp() replaces. It has to be in
    // the same directory because rename() does not cross file systems.
    const int length =
        std::snprintf(temporary, sizeof temporary, "%.*s.%.*s.XXXXXX", static_cast<int>(directory.size()),
                      directory.data(), static_cast<int>(name.size()), name.data());
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof temporary) {
        errno = ENAMETOOLONG;
        return failed("the name");
    }
    const int fd = ::mkostemp(temporary, O_CLOEXEC);
    if (fd < 0) return failed("a temporary file beside it");
    std::FILE* stream = ::fdopen(fd, "w");
    if (stream == nullptr) {
        // The message is built before close() and unlink(), which may change errno.
        const Line why = failed("a temporary file beside it");
        ::close(fd);
        ::unlink(temporary);
        return why;
    }
    WriteMetrics(stream, devices);
    // The flush hands the buffered text to the kernel, without which the fsync() below would miss
    // it; ferror() reports writes that failed earlier.
    const bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    std::optional<Line> why;
    if (!written)
        why = failed("writing");
    else if (::fchmod(fd, 0644) != 0)
        why = failed("its mode");
    else if (::fsync(fd) != 0)
        why = failed("syncing");
    // Closes in any case, which also closes fd. Its failure counts when there is no earlier
    // reason, so the first cause is the one reported.
    if (std::fclose(stream) != 0 && !why) why = failed("closing");
    // Reached with a complete, synced file. The rename swaps it in atomically, so a reader finds
    // the old text or the new one.
    if (!why && ::rename(temporary, path) != 0) why = failed("renaming");
    if (why) ::unlink(temporary);
    return why;
}

}  // namespace

std::optional<Line> WriteMetricsFile(const char* path)
{
    // Too large for a frame; one call at a time.
    static quarlin_device_record devices[MaxDevices];
    return ReplaceWithMetrics(path, std::span(devices, CollectDevices(devices)));
}

}  // namespace watchdogset
