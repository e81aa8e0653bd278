// watchdog-set: lists the devices and sets the watchdog configuration from a
// shell, with the window's record through the same library, for machines
// without a display. It loads no C++ runtime library (see
// watchdog_without_cxx_runtime): its text is composed in quarlin::Text and
// written with stdio.

#include "CommandLine.h"

#include <quarlin/compatibility.h>
#include <quarlin/quarlin.h>
#include <quarlin/status.h>
#include <quarlin/stop_signals.h>
#include <quarlin/text.h>

#include <watchdog/devices.h>
#include <watchdog/outcome.h>
#include <watchdog/record.h>
#include <watchdog/standard_descriptors.h>

#include <concepts>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <pthread.h>
#include <unistd.h>

namespace {

using quarlin::Line;
using watchdogset::Invocation;

constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

constexpr std::string_view Program = "watchdog-set";

// "1460 QUARLIN_ERROR_TIMEOUT (the device did not answer in time)".
Line Describe(std::uint32_t status)
{
    char text[Line::capacity + 1];
    quarlin::describeStatus(status, text, sizeof text);
    return Line(text);
}

// A failed write shows in ferror(), which main() checks once at the end.
void Put(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

void PutLine(std::FILE* stream, std::string_view text)
{
    Put(stream, text);
    std::fputc('\n', stream);
}

// Writes a JSON value to standard output as it goes: members in the order
// written, without blanks. In strings '"', '\\' and the control characters
// are escaped (\n and the like, else \u00XX); what is not UTF-8 (a vendor
// file's name can hold any byte) comes out as U+FFFD, so that the output is
// always valid JSON.
class JsonWriter {
public:
    // '{' or '[', and its closing bracket.
    JsonWriter& begin(char bracket)
    {
        separate();
        std::fputc(bracket, stdout);
        comma_ = false;
        return *this;
    }
    JsonWriter& end(char bracket)
    {
        std::fputc(bracket, stdout);
        comma_ = true;
        return *this;
    }

    JsonWriter& key(std::string_view name)
    {
        value(name);
        std::fputc(':', stdout);
        comma_ = false;
        return *this;
    }

    template <typename T>
    JsonWriter& member(std::string_view name, const T& value)
    {
        return key(name).value(value);
    }

    JsonWriter& value(std::nullptr_t) { return literal("null"); }
    JsonWriter& value(bool b) { return literal(b ? "true" : "false"); }
    template <std::integral T>
    JsonWriter& value(T number)
    {
        return literal(quarlin::Text<24>().appendNumber(number));
    }
    template <typename T>
    JsonWriter& value(const std::optional<T>& v)
    {
        return v ? value(*v) : value(nullptr);
    }
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(std::string_view text);

private:
    JsonWriter& literal(std::string_view text)
    {
        separate();
        Put(stdout, text);
        comma_ = true;
        return *this;
    }
    void separate()
    {
        if (comma_) std::fputc(',', stdout);
    }

    bool comma_ = false;  // a value came last: the next one takes a comma
};

// The UTF-8 sequence that text starts with, and its length; of one that is
// not valid, the length of what one U+FFFD replaces (the lead byte and the
// continuation bytes that fit it, as Unicode recommends).
struct Utf8Sequence {
    std::size_t size;
    bool valid;
};

Utf8Sequence NextSequence(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    if (lead < 0x80) return {1, true};
    std::size_t size = 0;
    unsigned low = 0x80, high = 0xBF;  // of the second byte: no overlong form, surrogate or code beyond U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < size; ++i) {
        if (i >= text.size() || byte(i) < low || byte(i) > high) return {i, false};
        low = 0x80;
        high = 0xBF;
    }
    return {size, true};
}

JsonWriter& JsonWriter::value(std::string_view text)
{
    separate();
    std::fputc('"', stdout);
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        std::size_t size = 1;
        if (byte == '"' || byte == '\\') {
            std::fputc('\\', stdout);
            std::fputc(byte, stdout);
        } else if (byte < 0x20) {
            constexpr std::string_view Short = "\b\t\n\f\r", Letters = "btnfr";
            const std::size_t which = Short.find(static_cast<char>(byte));
            quarlin::Text<6> escape("\\");
            if (which != std::string_view::npos)
                escape.append(Letters[which]);
            else
                escape.append('u').appendHexDigits(byte, 4);
            Put(stdout, escape);
        } else {
            const Utf8Sequence sequence = NextSequence(text);
            size = sequence.size;
            Put(stdout, sequence.valid ? std::string_view(text.data(), size) : "\xEF\xBF\xBD");
        }
        text.remove_prefix(size);
    }
    std::fputc('"', stdout);
    comma_ = true;
    return *this;
}

std::optional<std::string_view> StatusName(std::uint32_t status)
{
    const quarlin::StatusInfo* info = quarlin::findStatus(status);
    if (info == nullptr) return std::nullopt;
    return info->name;
}

struct Query {
    std::uint32_t status = 0;
    std::uint32_t productId = 0, vendorId = 0, release = 0, bus = 0, address = 0;

    // The out-values count only after a successful query.
    bool ok() const { return status == QUARLIN_SUCCESS; }
    bool compatible() const { return ok() && quarlin::IsCompatibleProduct(productId); }
    bool sameDevice(const Query& other) const
    {
        return ok() && other.ok() && productId == other.productId && vendorId == other.vendorId && bus == other.bus &&
               address == other.address;
    }
};

Query QueryDevice(std::int32_t index)
{
    Query q;
    q.status = QueryDeviceInfo(index, &q.productId, &q.vendorId, &q.release, &q.bus, &q.address);
    return q;
}

// A query's members; for no device (nullptr) all null, and not compatible.
void QueryMembers(JsonWriter& json, const Query* q)
{
    const auto known = [&](std::uint32_t Query::*value) {
        return q != nullptr && q->ok() ? std::optional(q->*value) : std::nullopt;
    };
    json.member("status", q != nullptr ? std::optional(q->status) : std::nullopt)
        .member("statusName", q != nullptr ? StatusName(q->status) : std::nullopt)
        .member("productId", known(&Query::productId))
        .member("vendorId", known(&Query::vendorId))
        .member("bus", known(&Query::bus))
        .member("address", known(&Query::address))
        .member("compatible", q != nullptr && q->compatible());
}

// What tells two devices apart: "product ID 0x8040, vendor ID 0x1234, bus 1,
// address 5".
Line& AppendDevice(Line& line, const Query& q)
{
    return line.append("product ID ")
        .appendHex(q.productId, 4)
        .append(", vendor ID ")
        .appendHex(q.vendorId, 4)
        .append(", bus ")
        .appendNumber(q.bus)
        .append(", address ")
        .appendNumber(q.address);
}

// Why no device can be reached, when that is because the library knows no
// vendor: said before anything else.
std::optional<Line> Problem(std::uint32_t status)
{
    if (status != QUARLIN_ERROR_NO_VENDOR_CONFIGURED) return std::nullopt;
    char advice[Line::capacity + 1];
    quarlin::noVendorAdvice(advice, sizeof advice);
    return Line(advice);
}

int List(bool json)
{
    const std::uint32_t mask = GetDevices();
    using watchdog::ScannedIndices;
    std::optional<Query> rows[ScannedIndices];
    for (std::int32_t i = 0; i < ScannedIndices; ++i)
        if (mask & (1u << i)) rows[i] = QueryDevice(i);
    const Query automatic = QueryDevice(quarlin::AutoDeviceIndex);
    std::optional<std::int32_t> standsFor;
    for (std::int32_t i = 0; i < ScannedIndices && !standsFor; ++i)
        if (rows[i] && automatic.sameDevice(*rows[i])) standsFor = i;

    if (json) {
        JsonWriter out;
        out.begin('{').member("problem", Problem(automatic.status)).key("devices").begin('[');
        for (std::int32_t i = 0; i < ScannedIndices; ++i) {
            out.begin('{').member("index", i).member("present", rows[i].has_value());
            QueryMembers(out, rows[i] ? &*rows[i] : nullptr);
            out.end('}');
        }
        out.end(']').key("auto").begin('{').member("index", quarlin::AutoDeviceIndex);
        QueryMembers(out, &automatic);
        out.member("standsFor", standsFor).end('}').end('}');
        std::fputc('\n', stdout);
        return ExitDone;
    }

    if (const std::optional<Line> problem = Problem(automatic.status)) PutLine(stdout, *problem);

    for (std::int32_t i = 0; i < ScannedIndices; ++i) {
        Line line("index ");
        line.appendNumber(i).append(": ");
        if (!rows[i])
            line.append("no device");
        else if (!rows[i]->ok())
            line.append("device, query failed: ").append(Describe(rows[i]->status));
        else
            AppendDevice(line.append("device, "), *rows[i])
                .append(rows[i]->compatible() ? ", compatible" : ", not compatible");
        PutLine(stdout, line);
    }
    Line line("auto (-3): ");
    if (!automatic.ok())
        line.append("none: ").append(Describe(automatic.status));
    else if (!automatic.compatible())
        line.append("none: it stands for product ID ").appendHex(automatic.productId, 4).append(", not compatible");
    else if (standsFor)
        AppendDevice(line.append("index ").appendNumber(*standsFor).append(", "), automatic).append(", compatible");
    else
        AppendDevice(line.append("a device beyond index 7, "), automatic).append(", compatible");
    PutLine(stdout, line);
    return ExitDone;
}

// The stop signals are held back from the start (see main()): a pending
// one makes the library's write come back early, and the program says what
// happened before it lets the signal end it.
using quarlin::pendingStopSignal;

// Why the device at the index is not the one the command line expects, if
// it is not.
std::optional<Line> Mismatch(const Invocation& invocation, const Query& q)
{
    Line index("device index ");
    index.appendNumber(invocation.device);
    if (!q.ok()) return Line("cannot check ").append(index).append(": ").append(Describe(q.status));
    Line unexpected = index.append(" is not the expected device: ");
    if (invocation.expectProduct && q.productId != *invocation.expectProduct)
        return unexpected.append("product ID ")
            .appendHex(q.productId, 4)
            .append(", expected ")
            .appendHex(*invocation.expectProduct, 4);
    if (invocation.expectBus && (q.bus != *invocation.expectBus || q.address != *invocation.expectAddress))
        return unexpected.append("bus ")
            .appendNumber(q.bus)
            .append(", address ")
            .appendNumber(q.address)
            .append(", expected bus ")
            .appendNumber(*invocation.expectBus)
            .append(", address ")
            .appendNumber(*invocation.expectAddress);
    return std::nullopt;
}

// What --json prints of a set or a dry run, filled in as it goes.
struct Report {
    std::optional<Line> problem;
    std::optional<Query> query;
    std::optional<std::uint32_t> write;  // the write's status
};

void PrintReport(const Invocation& invocation, const Report& report, bool ok, std::string_view message)
{
    JsonWriter out;
    out.begin('{')
        .member("problem", report.problem)
        .member("device", invocation.device)
        .member("request", watchdog::WatchdogConfigRequest)
        .member("record", watchdog::RecordText(invocation.config))
        .member("dryRun", invocation.dryRun);
    if (report.query) {
        out.key("query").begin('{');
        QueryMembers(out, &*report.query);
        out.end('}');
    } else {
        out.member("query", nullptr);
    }
    if (report.write)
        out.key("write")
            .begin('{')
            .member("status", *report.write)
            .member("statusName", StatusName(*report.write))
            .end('}');
    else
        out.member("write", nullptr);
    out.member("ok", ok).member("message", message).end('}');
    std::fputc('\n', stdout);
}

int Set(const Invocation& invocation)
{
    const auto record = invocation.config.Bytes();
    Report report;
    // Standard error's lines come after the object: a standard error that
    // cannot be written must not keep a script from the result. Room for
    // the most a run says there: three lines, each within a Line.
    quarlin::Text<4096> errors;
    const auto say = [&](std::string_view line) { errors.append(Program).append(": ").append(line).append('\n'); };
    auto finish = [&](bool ok, std::string_view message) {
        if (invocation.json) {
            PrintReport(invocation, report, ok, message);
            std::fflush(stdout);
        }
        Put(stderr, errors);
        return ok ? ExitDone : ExitFailed;
    };
    // The reason no device can be reached, when that is why a call failed:
    // in the object, and first among the lines on standard error.
    auto whyFirst = [&](std::uint32_t status) {
        report.problem = Problem(status);
        if (report.problem) say(*report.problem);
        return report.problem.has_value();
    };
    const bool expecting = invocation.expectProduct || invocation.expectBus;

    // As the window starts: the automatic index if it names a compatible
    // device. A chosen index goes unchecked, as the dialog's Go, unless the
    // command line says what it must be.
    Line deviceText;
    deviceText.appendNumber(invocation.device);
    std::optional<Query> device;
    if (invocation.device == quarlin::AutoDeviceIndex) {
        const Query automatic = QueryDevice(invocation.device);
        report.query = automatic;
        if (!watchdog::UsesAutomaticDevice(automatic.status, automatic.productId)) {
            const bool noVendor = whyFirst(automatic.status);
            Line problem("cannot use the automatic index (-3): ");
            if (automatic.ok())
                problem.append("it stands for product ID ")
                    .appendHex(automatic.productId, 4)
                    .append(", which is not compatible");
            else
                problem.append(Describe(automatic.status));
            say(problem);
            // With no vendor, the list would show nothing either.
            if (!noVendor)
                say(Line("see the devices with '").append(Program).append(" --list' and choose one with --device N"));
            return finish(false, problem);
        }
        deviceText.append(" (auto: product ID ").appendHex(automatic.productId, 4).append(')');
        device = automatic;
    } else if (expecting) {
        device = QueryDevice(invocation.device);
        report.query = device;
    }
    if (expecting) {
        if (const std::optional<Line> mismatch = Mismatch(invocation, *device)) {
            whyFirst(device->status);
            say(Line(*mismatch).append("; nothing written"));
            return finish(false, *mismatch);
        }
    }

    if (const int signal = pendingStopSignal()) {
        const Line message = Line("interrupted by ")
                                 .append(quarlin::stopSignalName(signal))
                                 .append(" before the write: nothing written");
        say(message);
        return finish(false, message);
    }

    if (invocation.dryRun) {
        if (!invocation.json) {
            PutLine(stdout, Line("device index: ").append(deviceText));
            PutLine(stdout, Line("request: ").appendHex(watchdog::WatchdogConfigRequest, 2));
            PutLine(stdout, Line("record: ").append(watchdog::RecordText(invocation.config)));
            PutLine(stdout, "dry run: nothing written");
        }
        return finish(true, "dry run: nothing written");
    }

    const std::uint32_t result = GenericVendorWrite(invocation.device, watchdog::WatchdogConfigRequest, 0, 0,
                                                    watchdog::WatchdogConfig::Size, record.data());
    report.write = result;
    report.problem = Problem(result);
    if (const int signal = pendingStopSignal()) {
        Line message("interrupted by ");
        message.append(quarlin::stopSignalName(signal));
        if (result == QUARLIN_SUCCESS)
            message.append(" after the record was written");
        else
            message.append(" during the write: ").append(Describe(result));
        say(message);
        return finish(false, message);
    }
    if (result == QUARLIN_SUCCESS) {
        if (!invocation.json) PutLine(stdout, watchdog::ConfigSetText);
        return finish(true, watchdog::ConfigSetText);
    }
    const watchdog::OutcomeLine message = watchdog::ConfigErrorText(result);
    whyFirst(result);
    errors.append(message).append('\n');
    say(Line("device index ").appendNumber(invocation.device).append(": ").append(Describe(result)));
    return finish(false, message);
}

int Run(int argc, char** argv)
{
    const auto parsed = watchdogset::ParseArguments(argc, argv);
    if (const auto* error = std::get_if<watchdogset::UsageError>(&parsed)) {
        PutLine(stderr, error->message);
        return ExitUsage;
    }
    const Invocation& invocation = *std::get_if<Invocation>(&parsed);
    switch (invocation.action) {
    case watchdogset::Action::Help:
        Put(stdout, watchdogset::HelpText);
        return ExitDone;
    case watchdogset::Action::Version:
        PutLine(stdout, Line(Program).append(" " WATCHDOG_SET_VERSION));
        PutLine(stdout, Line("libquarlin ").append(QuarlinVersion()->text).append(" (loaded)"));
        return ExitDone;
    case watchdogset::Action::List:
        return List(invocation.json);
    case watchdogset::Action::Set:
        break;
    }
    return Set(invocation);
}

// From here on, in the library's threads too, a stop signal waits until the
// program has said what happened (see pendingStopSignal()). One the caller
// ignores (a shell's background job, nohup) is left ignored: held back, it
// would become pending and cancel the write.
void HoldBackStopSignals()
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : quarlin::StopSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&held, signal);
    }
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

// Ends the process with a stop signal that came while it ran, as the
// signal would have ended it then; what it printed is out by then.
void EndBypendingStopSignal()
{
    const int signal = pendingStopSignal();
    if (signal == 0) return;
    std::signal(signal, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, signal);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    // Before the library opens its trace: that file must never become
    // standard output or error.
    const unsigned closed = watchdog::TakeStandardDescriptors();
    // A reader that went away is a write error, reported as any other.
    std::signal(SIGPIPE, SIG_IGN);
    HoldBackStopSignals();

    int code = Run(argc, argv);
    // A full disk or a closed pipe must not pass for success, nor a standard
    // output that was closed: what went there (/dev/null) is lost.
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (!written || (closed & (1u << STDOUT_FILENO))) {
        PutLine(stderr, Line(Program).append(": cannot write to standard output"));
        code = ExitFailed;
    }
    EndBypendingStopSignal();
    return code;
}
