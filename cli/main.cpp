// watchdog-set: lists the devices and sets the watchdog configuration from a
// shell, with the window's record through the same library, for machines
// without a display. It loads no C++ runtime library (see
// watchdog_without_cxx_runtime): its text is composed in quarlin::Text and
// written with stdio.

#include "CommandLine.h"
#include "Diagnose.h"
#include "JsonWriter.h"
#include "Shown.h"

#include <quarlin/compatibility.h>
#include <quarlin/quarlin.h>
#include <quarlin/status.h>
#include <quarlin/stop_signals.h>
#include <quarlin/text.h>

#include <watchdog/devices.h>
#include <watchdog/outcome.h>
#include <watchdog/record.h>
#include <watchdog/standard_descriptors.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string_view>

#include <pthread.h>
#include <unistd.h>

namespace {

using quarlin::Line;
using quarlin::pendingStopSignal;
using watchdog::ScannedIndices;
using watchdogset::Invocation;
using watchdogset::JsonWriter;

constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

constexpr char Program[] = "watchdog-set";
constexpr std::int32_t Auto = quarlin::AutoDeviceIndex;

// A failed write shows in ferror(), which main() checks once at the end.
// An empty view may hold no pointer, which fwrite() must not get.
void Put(std::FILE* stream, std::string_view text)
{
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

void PutLine(std::FILE* stream, std::string_view text)
{
    Put(stream, text);
    std::fputc('\n', stream);
}

template <std::size_t N>
void PutLine(std::FILE* stream, const quarlin::Text<N>& text)
{
    PutLine(stream, watchdogset::Shown(text).view());
}

// "watchdog-set: " and the line, and `more` after it, on standard error.
void Say(const Line& line, std::string_view more = {})
{
    Put(stderr, Program);
    Put(stderr, ": ");
    Put(stderr, watchdogset::Shown(line));
    PutLine(stderr, more);
}

// A text the library writes as snprintf does, given the buffer and its size.
template <typename Write>
Line FromLibrary(Write write)
{
    char text[Line::capacity + 1];
    const std::size_t length = write(text, sizeof text);
    Line line(std::string_view(text, length < Line::capacity ? length : Line::capacity));
    // The rest of a longer one: it does not fit either, and the line says so.
    if (length > Line::capacity) line.append('.');
    return line;
}

// "1460 QUARLIN_ERROR_TIMEOUT (the device did not answer in time)".
Line Describe(std::uint32_t status)
{
    return FromLibrary([&](char* text, std::size_t size) { return quarlin::describeStatus(status, text, size); });
}

// Why no device can be reached, when that is because the library knows no
// vendor: said before anything else.
std::optional<Line> Problem(std::uint32_t status)
{
    if (status != QUARLIN_ERROR_NO_VENDOR_CONFIGURED) return std::nullopt;
    return FromLibrary([](char* text, std::size_t size) { return quarlin::noVendorAdvice(text, size); });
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
    return line.appendf("product ID 0x%04X, vendor ID 0x%04X, bus %u, address %u", q.productId, q.vendorId, q.bus,
                        q.address);
}

// --list: the indices the dialog scans, and what the automatic one stands
// for.
struct Scan {
    std::optional<Query> rows[ScannedIndices];  // a present device's query
    Query automatic;
    std::optional<std::int32_t> standsFor;  // the row the automatic index names
};

Scan ScanDevices()
{
    Scan scan;
    const std::uint32_t mask = GetDevices();
    for (std::int32_t i = 0; i < ScannedIndices; ++i)
        if (mask & (1u << i)) scan.rows[i] = QueryDevice(i);
    scan.automatic = QueryDevice(Auto);
    for (std::int32_t i = 0; i < ScannedIndices && !scan.standsFor; ++i)
        if (scan.rows[i] && scan.automatic.sameDevice(*scan.rows[i])) scan.standsFor = i;
    return scan;
}

void PrintListJson(const Scan& scan)
{
    JsonWriter out;
    out.begin('{').member("problem", Problem(scan.automatic.status)).key("devices").begin('[');
    for (std::int32_t i = 0; i < ScannedIndices; ++i) {
        out.begin('{').member("index", i).member("present", scan.rows[i].has_value());
        QueryMembers(out, scan.rows[i] ? &*scan.rows[i] : nullptr);
        out.end('}');
    }
    out.end(']').key("auto").begin('{').member("index", Auto);
    QueryMembers(out, &scan.automatic);
    out.member("standsFor", scan.standsFor).end('}').end('}');
    std::fputc('\n', stdout);
}

Line RowText(std::int32_t index, const std::optional<Query>& row)
{
    Line line;
    line.appendf("index %d: ", index);
    if (!row) return line.append("no device");
    if (!row->ok()) return line.append("device, query failed: ").append(Describe(row->status));
    return AppendDevice(line.append("device, "), *row).append(row->compatible() ? ", compatible" : ", not compatible");
}

Line AutomaticText(const Scan& scan)
{
    const Query& automatic = scan.automatic;
    Line line;
    line.appendf("auto (%d): ", Auto);
    if (!automatic.ok()) return line.append("none: ").append(Describe(automatic.status));
    if (!automatic.compatible())
        return line.appendf("none: it stands for product ID 0x%04X, not compatible", automatic.productId);
    if (scan.standsFor)
        line.appendf("index %d, ", *scan.standsFor);
    else
        line.appendf("a device beyond index %d, ", ScannedIndices - 1);
    return AppendDevice(line, automatic).append(", compatible");
}

void PrintListText(const Scan& scan)
{
    if (const std::optional<Line> problem = Problem(scan.automatic.status)) PutLine(stdout, *problem);
    for (std::int32_t i = 0; i < ScannedIndices; ++i) PutLine(stdout, RowText(i, scan.rows[i]));
    PutLine(stdout, AutomaticText(scan));
}

int List(bool json)
{
    const Scan scan = ScanDevices();
    if (json)
        PrintListJson(scan);
    else
        PrintListText(scan);
    return ExitDone;
}

// How a set or a dry run ended: what the text and the JSON printers render.
enum class Result {
    Written,            // the record went to the device
    DryRun,             // it would have
    AutomaticUnusable,  // the automatic index names no compatible device
    NotExpected,        // the device is not the one an --expect option names, or cannot be checked
    Interrupted,        // a stop signal came before or during the write
    WriteFailed,
};

struct Outcome {
    Result result = Result::WriteFailed;
    Line message;                        // the result in one line
    std::optional<Line> problem;         // why no device can be reached, said first
    std::optional<Query> query;          // of the device, when it was looked up
    std::optional<std::uint32_t> write;  // the write's status, once written

    bool ok() const { return result == Result::Written || result == Result::DryRun; }
};

constexpr std::string_view DryRunText = "dry run: nothing written";

bool Expecting(const Invocation& invocation)
{
    return invocation.expectProduct || invocation.expectBus;
}

// As the window starts, the automatic index is looked up, to be used if it
// names a compatible device. A chosen index goes unchecked, as the dialog's
// Go, unless the command line says what it must be.
std::optional<Query> ResolveDevice(const Invocation& invocation)
{
    if (invocation.device == Auto || Expecting(invocation)) return QueryDevice(invocation.device);
    return std::nullopt;
}

// Why the automatic index cannot be used, if it cannot.
std::optional<Line> NotUsable(const Query& automatic)
{
    if (watchdog::UsesAutomaticDevice(automatic.status, automatic.productId)) return std::nullopt;
    Line why;
    why.appendf("cannot use the automatic index (%d): ", Auto);
    if (!automatic.ok()) return why.append(Describe(automatic.status));
    return why.appendf("it stands for product ID 0x%04X, which is not compatible", automatic.productId);
}

// Why the device at the index is not the one the command line expects, if
// it is not.
std::optional<Line> Mismatch(const Invocation& invocation, const Query& q)
{
    Line why;
    if (!q.ok()) return why.appendf("cannot check device index %d: ", invocation.device).append(Describe(q.status));
    why.appendf("device index %d is not the expected device: ", invocation.device);
    if (invocation.expectProduct && q.productId != *invocation.expectProduct)
        return why.appendf("product ID 0x%04X, expected 0x%04X", q.productId, *invocation.expectProduct);
    if (invocation.expectBus && (q.bus != *invocation.expectBus || q.address != *invocation.expectAddress))
        return why.appendf("bus %u, address %u, expected bus %u, address %u", q.bus, q.address, *invocation.expectBus,
                           *invocation.expectAddress);
    return std::nullopt;
}

// The outcome of a device that must not be written to, if it must not.
std::optional<Outcome> CheckExpectations(const Invocation& invocation, const std::optional<Query>& query)
{
    std::optional<Line> why;
    Result result = Result::AutomaticUnusable;
    if (invocation.device == Auto) why = NotUsable(*query);
    if (!why && Expecting(invocation)) {
        why = Mismatch(invocation, *query);
        result = Result::NotExpected;
    }
    if (!why) return std::nullopt;
    return Outcome{result, *why, Problem(query->status), query, std::nullopt};
}

// The library's write comes back early when a stop signal is pending (they
// are held back from the start, see main()), and the outcome says so.
Line Interruption(int signal, std::string_view when)
{
    return Line("interrupted by ").append(quarlin::stopSignalName(signal)).append(when);
}

Outcome Write(const Invocation& invocation, const std::optional<Query>& query)
{
    const auto record = invocation.config.Bytes();
    const std::uint32_t status = GenericVendorWrite(invocation.device, watchdog::WatchdogConfigRequest, 0, 0,
                                                    watchdog::WatchdogConfig::Size, record.data());
    Outcome outcome{Result::Written, Line(watchdog::ConfigSetText), Problem(status), query, status};
    if (const int signal = pendingStopSignal()) {
        outcome.result = Result::Interrupted;
        outcome.message = status == QUARLIN_SUCCESS
                              ? Interruption(signal, " after the record was written")
                              : Interruption(signal, " during the write: ").append(Describe(status));
    } else if (status != QUARLIN_SUCCESS) {
        outcome.result = Result::WriteFailed;
        outcome.message = Line(watchdog::ConfigErrorText(status));
    }
    return outcome;
}

Outcome SetWatchdog(const Invocation& invocation)
{
    const std::optional<Query> query = ResolveDevice(invocation);
    if (std::optional<Outcome> refused = CheckExpectations(invocation, query)) return *refused;
    if (const int signal = pendingStopSignal())
        return {Result::Interrupted, Interruption(signal, " before the write: nothing written"), std::nullopt, query,
                std::nullopt};
    if (invocation.dryRun) return {Result::DryRun, Line(DryRunText), std::nullopt, query, std::nullopt};
    return Write(invocation, query);
}

void PrintSetJson(const Invocation& invocation, const Outcome& outcome)
{
    JsonWriter out;
    out.begin('{')
        .member("problem", outcome.problem)
        .member("device", invocation.device)
        .member("request", watchdog::WatchdogConfigRequest)
        .member("record", watchdog::RecordText(invocation.config))
        .member("dryRun", invocation.dryRun);
    if (outcome.query) {
        out.key("query").begin('{');
        QueryMembers(out, &*outcome.query);
        out.end('}');
    } else {
        out.member("query", nullptr);
    }
    if (outcome.write)
        out.key("write")
            .begin('{')
            .member("status", *outcome.write)
            .member("statusName", StatusName(*outcome.write))
            .end('}');
    else
        out.member("write", nullptr);
    out.member("ok", outcome.ok()).member("message", outcome.message).end('}');
    std::fputc('\n', stdout);
}

// Standard output's part of the text: what was (or would be) written.
void PrintSetText(const Invocation& invocation, const Outcome& outcome)
{
    if (outcome.result == Result::DryRun) {
        Line device("device index: ");
        device.appendNumber(invocation.device);
        if (invocation.device == Auto) device.appendf(" (auto: product ID 0x%04X)", outcome.query->productId);
        PutLine(stdout, device);
        PutLine(stdout, Line().appendf("request: 0x%02X", watchdog::WatchdogConfigRequest));
        PutLine(stdout, Line("record: ").append(watchdog::RecordText(invocation.config)));
    }
    if (outcome.ok()) PutLine(stdout, outcome.message);
}

// Standard error's part, with the text as with --json: why it failed.
void PrintSetErrors(const Invocation& invocation, const Outcome& outcome)
{
    if (outcome.problem) Say(*outcome.problem);
    switch (outcome.result) {
    case Result::Written:
    case Result::DryRun:
        break;
    case Result::AutomaticUnusable:
        Say(outcome.message);
        // With no vendor, the list would show nothing either.
        if (!outcome.problem)
            Say(Line().appendf("see the devices with '%s --list' and choose one with --device N", Program));
        break;
    case Result::NotExpected:
        Say(outcome.message, "; nothing written");
        break;
    case Result::Interrupted:
        Say(outcome.message);
        break;
    case Result::WriteFailed:
        PutLine(stderr, outcome.message);
        Say(Line().appendf("device index %d: ", invocation.device).append(Describe(*outcome.write)));
        break;
    }
}

int Set(const Invocation& invocation)
{
    const Outcome outcome = SetWatchdog(invocation);
    if (invocation.json)
        PrintSetJson(invocation, outcome);
    else
        PrintSetText(invocation, outcome);
    // Standard error's lines come after: a standard error that cannot be
    // written must not keep a script from the result.
    std::fflush(stdout);
    PrintSetErrors(invocation, outcome);
    return outcome.ok() ? ExitDone : ExitFailed;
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
        PutLine(stdout, Line().appendf("%s " WATCHDOG_SET_VERSION, Program));
        PutLine(stdout, Line().appendf("libquarlin %s (loaded)", QuarlinVersion()->text));
        return ExitDone;
    case watchdogset::Action::List:
        return List(invocation.json);
    case watchdogset::Action::Diagnose: {
        quarlin::Text<16> device;
        if (invocation.device == Auto)
            device.append("auto");
        else
            device.appendNumber(invocation.device);
        return watchdogset::Diagnose(invocation.deviceGiven ? std::optional<std::string_view>(device) : std::nullopt,
                                     {});
    }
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

// Ends the process with a stop signal that came while it ran, as the signal
// would have ended it then; what it printed is out by then.
void EndByPendingStopSignal()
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
        PutLine(stderr, Line().appendf("%s: cannot write to standard output", Program));
        code = ExitFailed;
    }
    EndByPendingStopSignal();
    return code;
}
