// watchdog-set: lists the devices and sets the watchdog configuration from a
// shell, with the window's record through the same library, for machines
// without a display. It loads no C++ runtime library (see
// watchdog_without_cxx_runtime): its text is composed in quarlin::Text and
// written with stdio.

#include "CommandLine.h"
#include "Diagnose.h"
#include "JsonWriter.h"
#include "Metrics.h"
#include "Records.h"
#include "Settings.h"
#include "Shown.h"

#include <quarlin/compatibility.h>
#include <quarlin/quarlin.h>
#include <quarlin/status.h>
#include <quarlin/stop_signals.h>
#include <quarlin/text.h>

#include <watchdog/advice.h>
#include <watchdog/devices.h>
#include <watchdog/outcome.h>
#include <watchdog/record.h>
#include <watchdog/standard_descriptors.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <variant>

#include <pthread.h>
#include <unistd.h>

namespace {

using quarlin::Line;
using quarlin::pendingStopSignal;
using watchdog::Access;
using watchdog::CheckAccess;
using watchdog::DescribeStatus;
using watchdog::FromLibrary;
using watchdog::ScannedIndices;
using watchdog::VendorHint;
using watchdogset::DeviceName;
using watchdogset::Invocation;
using watchdogset::JsonWriter;

constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;  // also a settings file that cannot be used
constexpr int ExitNothingConfigured = 3;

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

using PortPath = quarlin::Text<QUARLIN_PORT_PATH_SIZE - 1>;
using SerialNumber = quarlin::Text<QUARLIN_SERIAL_NUMBER_SIZE - 1>;

// A name the library gives into a buffer of the size the header names;
// none when the call fails.
template <typename Name>
std::optional<Name> NameOf(std::int32_t index, std::uint32_t (*get)(std::int32_t, char*, std::uint32_t))
{
    char text[Name::capacity + 1];
    if (get(index, text, sizeof text) != QUARLIN_SUCCESS) return std::nullopt;
    return Name(std::string_view(text));
}

// The names that stay with a device, as --device takes them.
struct Names {
    std::optional<PortPath> portPath;
    std::optional<SerialNumber> serial;  // "" for a device without one
};

Names NamesOf(std::int32_t index)
{
    return {NameOf<PortPath>(index, QuarlinGetPortPath), NameOf<SerialNumber>(index, QuarlinGetSerialNumber)};
}

void NameMembers(JsonWriter& json, const Names& names)
{
    json.member("portPath", names.portPath).member("serial", names.serial);
}

void AccessMember(JsonWriter& json, const std::optional<Access>& access)
{
    if (!access) {
        json.member("access", nullptr);
        return;
    }
    json.key("access")
        .begin('{')
        .member("status", access->status)
        .member("statusName", StatusName(access->status))
        .member("reason", access->ok() ? std::optional<Line>() : std::optional(access->reason))
        .end('}');
}

// "cannot open device index 0: /dev/bus/usb/001/005 (owner root, ...) may
// not be opened by user bob ...; to give it access: ...".
Line CannotOpen(std::int32_t index, const Access& access)
{
    return Line().appendf("cannot open device index %d: ", index).append(access.reason);
}

// --list: the indices the dialog scans, and what the automatic one stands
// for.
struct Row {
    Query query;
    Names names;
    Access access;
    quarlin_device_record record;  // what it was given since it appeared
};

// A device of a vendor the library is not given: what to add, as a hint.
struct Unconfigured {
    std::uint32_t vendorId = 0, productId = 0;
    PortPath portPath;
};

// As many as a line of them holds.
constexpr std::size_t MaxUnconfigured = 16;

struct Scan {
    std::optional<Row> rows[ScannedIndices];  // a present device's
    Query automatic;
    std::optional<std::int32_t> standsFor;  // the row the automatic index names
    Line vendors;                           // which vendor IDs the library looks for, and where from
    Unconfigured unconfigured[MaxUnconfigured];
    std::size_t unconfiguredCount = 0;
};

Scan ScanDevices()
{
    Scan scan;
    const std::uint32_t mask = GetDevices();
    for (std::int32_t i = 0; i < ScannedIndices; ++i)
        if (mask & (1u << i))
            scan.rows[i] = Row{QueryDevice(i), NamesOf(i), CheckAccess(i), watchdogset::DeviceRecord(i)};
    scan.automatic = QueryDevice(Auto);
    for (std::int32_t i = 0; i < ScannedIndices && !scan.standsFor; ++i)
        if (scan.rows[i] && scan.automatic.sameDevice(scan.rows[i]->query)) scan.standsFor = i;
    scan.vendors = watchdog::VendorsText();
    for (std::uint32_t position = 0; position < MaxUnconfigured; ++position) {
        Unconfigured& u = scan.unconfigured[position];
        char path[QUARLIN_PORT_PATH_SIZE];
        if (QuarlinGetUnconfiguredDevice(position, &u.vendorId, &u.productId, path, sizeof path) != QUARLIN_SUCCESS)
            break;
        u.portPath = PortPath(std::string_view(path));
        scan.unconfiguredCount = position + 1;
    }
    return scan;
}

void PrintListJson(const Scan& scan)
{
    JsonWriter out;
    out.begin('{').member("problem", Problem(scan.automatic.status)).key("devices").begin('[');
    for (std::int32_t i = 0; i < ScannedIndices; ++i) {
        const std::optional<Row>& row = scan.rows[i];
        out.begin('{').member("index", i).member("present", row.has_value());
        QueryMembers(out, row ? &row->query : nullptr);
        NameMembers(out, row ? row->names : Names{});
        AccessMember(out, row ? std::optional(row->access) : std::nullopt);
        out.key("record");
        if (row)
            watchdogset::RecordObject(out, row->record);
        else
            out.value(nullptr);
        out.end('}');
    }
    out.end(']').key("auto").begin('{').member("index", Auto);
    QueryMembers(out, &scan.automatic);
    out.member("standsFor", scan.standsFor).end('}');
    out.member("vendors", scan.vendors).key("unconfigured").begin('[');
    for (std::size_t i = 0; i < scan.unconfiguredCount; ++i) {
        const Unconfigured& u = scan.unconfigured[i];
        out.begin('{')
            .member("vendorId", u.vendorId)
            .member("productId", u.productId)
            .member("portPath", u.portPath)
            .member("hint", VendorHint(u.vendorId))
            .end('}');
    }
    out.end(']').end('}');
    std::fputc('\n', stdout);
}

// A serial number as --device takes it; quoted when it holds what a shell
// or a reader would take apart.
Line& AppendSerial(Line& line, std::string_view serial)
{
    if (watchdogset::IsPlainFileName(serial)) return line.append(serial);
    return line.appendQuoted(serial);
}

Line RowText(std::int32_t index, const std::optional<Row>& row)
{
    Line line;
    line.appendf("index %d: ", index);
    if (!row) return line.append("no device");
    const Query& q = row->query;
    if (!q.ok()) return line.append("device, query failed: ").append(DescribeStatus(q.status));
    return AppendDevice(line.append("device, "), q).append(q.compatible() ? ", compatible" : ", not compatible");
}

// "  names: path:1-1.4, serial:A1B2", under a device's row.
Line NamesText(const Names& names)
{
    Line line("  names: ");
    if (names.portPath)
        line.append("path:").append(*names.portPath);
    else
        line.append("no port path");
    if (!names.serial)
        line.append(", serial number unknown");
    else if (names.serial->empty())
        line.append(" (no serial number)");
    else
        AppendSerial(line.append(", serial:"), *names.serial);
    return line;
}

// "  access: this user may open it", or why not.
Line AccessText(const Access& access)
{
    Line line("  access: ");
    if (access.ok()) return line.append("this user may open it");
    return line.append(access.status == QUARLIN_ERROR_ACCESS_DENIED ? "denied: " : "cannot open it: ")
        .append(access.reason);
}

Line UnconfiguredText(const Unconfigured& u)
{
    return watchdog::UnconfiguredText(u.vendorId, u.productId, u.portPath);
}

Line AutomaticText(const Scan& scan)
{
    const Query& automatic = scan.automatic;
    Line line;
    line.appendf("auto (%d): ", Auto);
    if (!automatic.ok()) return line.append("none: ").append(DescribeStatus(automatic.status));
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
    for (std::int32_t i = 0; i < ScannedIndices; ++i) {
        PutLine(stdout, RowText(i, scan.rows[i]));
        if (!scan.rows[i]) continue;
        PutLine(stdout, NamesText(scan.rows[i]->names));
        PutLine(stdout, AccessText(scan.rows[i]->access));
        PutLine(stdout, watchdogset::GivenText(scan.rows[i]->record));
    }
    PutLine(stdout, AutomaticText(scan));
    PutLine(stdout, Line("vendors: ").append(scan.vendors));
    for (std::size_t i = 0; i < scan.unconfiguredCount; ++i) PutLine(stdout, UnconfiguredText(scan.unconfigured[i]));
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

// The device a name stands for, looked up once: whatever follows, checks
// and the write alike, goes to the index found, so that a device that took
// the place of the one looked up gets nothing.
struct Found {
    std::uint32_t status = QUARLIN_SUCCESS;  // QuarlinFindDevice's
    std::int32_t index = -1;
    Query query;  // of the index found
    Names names;

    bool ok() const { return status == QUARLIN_SUCCESS; }
};

Found FindNamed(const DeviceName& name)
{
    Found found;
    found.status = QuarlinFindDevice(name.c_str(), &found.index);
    if (!found.ok()) return found;
    found.query = QueryDevice(found.index);
    found.names = NamesOf(found.index);
    return found;
}

bool IsAuto(const DeviceName& name)
{
    return name == "auto";
}

// The index the command line gives: -3 for auto, N; none for a port path
// or a serial number.
std::optional<std::int32_t> GivenIndex(const DeviceName& name)
{
    if (IsAuto(name)) return Auto;
    if (name.empty() || name.view().find(':') != std::string_view::npos) return std::nullopt;
    std::int32_t index = 0;
    for (const char c : name.view()) index = index * 10 + (c - '0');
    return index;
}

// How a set or a dry run ended: what the text and the JSON printers render.
enum class Result {
    Written,            // the record went to the device
    DryRun,             // it would have
    NotFound,           // no device has the name, or the automatic index names no compatible device
    NotExpected,        // the device is not the one an --expect option names, or cannot be checked
    NoAccess,           // a dry run found that this process may not open the device
    SettingsRefused,    // a settings file cannot be used
    NothingConfigured,  // no settings file gives a timeout
    Interrupted,        // a stop signal came before or during the write
    WriteFailed,
};

struct Outcome {
    Result result = Result::WriteFailed;
    Line message;                                    // the result in one line
    std::optional<Line> problem;                     // why no device can be reached, said first
    Found found;                                     // the device
    std::optional<watchdogset::Settings> settings;   // what the settings files gave, with --from-settings
    std::optional<watchdog::WatchdogConfig> config;  // the record, once known
    std::optional<std::uint32_t> write;              // the write's status, once written
    std::optional<Access> access;                    // checked by a dry run, and after a write refused for it
    // What the device held before, as the host's records show it: the
    // write's (none when it was refused before reaching the device), or the
    // one a dry run predicts from.
    std::optional<quarlin_device_record> before;
    std::optional<Line> notKept;  // a recorded write's: "" when its record was kept

    bool ok() const { return result == Result::Written || result == Result::DryRun; }
};

constexpr std::string_view DryRunText = "dry run: nothing written";

bool Expecting(const Invocation& invocation)
{
    return invocation.expectProduct || invocation.expectBus;
}

// Why the device cannot be used, if it cannot: no device has the name, or
// the automatic index does not name a compatible one (as the window at its
// start, which then lets the user choose).
std::optional<Line> NotFound(const DeviceName& name, const Found& found)
{
    Line why;
    if (IsAuto(name)) {
        const std::uint32_t status = found.ok() ? found.query.status : found.status;
        if (watchdog::UsesAutomaticDevice(status, found.query.productId)) return std::nullopt;
        why.appendf("cannot use the automatic index (%d): ", Auto);
        if (status != QUARLIN_SUCCESS) return why.append(DescribeStatus(status));
        return why.appendf("it stands for product ID 0x%04X, which is not compatible", found.query.productId);
    }
    if (found.ok()) return std::nullopt;
    const std::string_view given = name.view();
    const bool byPath = quarlin::startsWith(given, "path:");
    if (found.status == QUARLIN_ERROR_NO_DEVICE) {
        if (GivenIndex(name)) return why.append("no device at index ").append(given);
        return why.append(byPath ? "no device has the port path " : "no device has the serial number ")
            .append(quarlin::part(given, given.find(':') + 1));
    }
    if (found.status == QUARLIN_ERROR_AMBIGUOUS_DEVICE && !byPath)
        return AppendSerial(why.append("several devices have the serial number "), quarlin::part(given, 7))
            .append(": name one by its port path");
    return why.append("cannot find the device ").append(given).append(": ").append(DescribeStatus(found.status));
}

// Why the device found is not the one the command line expects, if it is
// not.
std::optional<Line> Mismatch(const Invocation& invocation, const Found& found)
{
    const Query& q = found.query;
    Line why;
    if (!q.ok()) return why.appendf("cannot check device index %d: ", found.index).append(DescribeStatus(q.status));
    why.appendf("device index %d is not the expected device: ", found.index);
    if (invocation.expectProduct && q.productId != *invocation.expectProduct)
        return why.appendf("product ID 0x%04X, expected 0x%04X", q.productId, *invocation.expectProduct);
    if (invocation.expectBus && (q.bus != *invocation.expectBus || q.address != *invocation.expectAddress))
        return why.appendf("bus %u, address %u, expected bus %u, address %u", q.bus, q.address, *invocation.expectBus,
                           *invocation.expectAddress);
    return std::nullopt;
}

// The library's write comes back early when a stop signal is pending (they
// are held back from the start, see main()), and the outcome says so.
Line Interruption(int signal, std::string_view when)
{
    return Line("interrupted by ").append(quarlin::stopSignalName(signal)).append(when);
}

// --from-settings: the device's files give the record, or the outcome says
// why they do not.
void TakeSettings(Outcome& outcome)
{
    const auto places = watchdogset::FindSettingsPlaces();
    if (const auto* why = std::get_if<Line>(&places)) {
        outcome.result = Result::SettingsRefused;
        outcome.message = *why;
        return;
    }
    const Names& names = outcome.found.names;
    const auto read = watchdogset::ReadDeviceSettings(*std::get_if<watchdogset::SettingsPlaces>(&places),
                                                      names.portPath ? names.portPath->view() : std::string_view(),
                                                      names.serial ? names.serial->view() : std::string_view());
    if (const auto* why = std::get_if<Line>(&read)) {
        outcome.result = Result::SettingsRefused;
        outcome.message = *why;
        return;
    }
    outcome.settings = *std::get_if<watchdogset::Settings>(&read);
    const watchdogset::DeviceSettings& values = outcome.settings->values;
    if (!values.timeout) {
        outcome.result = Result::NothingConfigured;
        outcome.message = Line("nothing configured for this device: no settings file sets ")
                              .append(watchdogset::VariableNames[0])
                              .appendf(" (see %s(1))", Program);
        return;
    }
    outcome.config = watchdogset::MakeConfig(*values.timeout, values.ports[0].value_or(watchdogset::PortSetting{}),
                                             values.ports[1].value_or(watchdogset::PortSetting{}));
}

// The write a configuration is.
watchdogset::WriteRequest RequestOf(const std::array<std::uint8_t, watchdog::WatchdogConfig::Size>& bytes)
{
    return {watchdog::WatchdogConfigRequest, 0, 0, bytes};
}

// Whether the write changed (or, a dry run, would change) what the device
// holds. Without the record before it, a write that succeeded may have;
// one that failed reached no device.
std::optional<bool> Changed(const Outcome& outcome)
{
    if (outcome.before) return watchdogset::Changes(*outcome.before, RequestOf(outcome.config->Bytes()));
    if (outcome.write == QUARLIN_SUCCESS) return true;
    return std::nullopt;
}

// Whether the write was recorded: the library read its record before it,
// and said nothing against keeping it.
bool RecordKept(const Outcome& outcome)
{
    return outcome.before && outcome.write && outcome.notKept && outcome.notKept->empty();
}

// A state the library never gives: still there after the call, the write
// was refused before it reached the device, and Before says nothing.
constexpr std::uint32_t NotRead = 0xFFFFFFFF;

void Write(Outcome& outcome)
{
    const auto bytes = outcome.config->Bytes();
    const watchdogset::WriteRequest request = RequestOf(bytes);
    quarlin_device_record before{};
    before.state = NotRead;
    char notKept[QUARLIN_RECORD_REASON_SIZE] = "";
    const std::uint32_t status =
        QuarlinRecordedVendorWrite(outcome.found.index, request.request, request.value, request.index,
                                   static_cast<std::uint32_t>(request.data.size()), request.data.data(), Program,
                                   &before, notKept, sizeof notKept);
    if (before.state != NotRead) outcome.before = before;
    outcome.notKept = Line(std::string_view(notKept, ::strnlen(notKept, sizeof notKept)));
    outcome.write = status;
    outcome.problem = Problem(status);
    outcome.result = Result::Written;
    outcome.message = Line(watchdog::ConfigSetText);
    if (const int signal = pendingStopSignal()) {
        outcome.result = Result::Interrupted;
        outcome.message = status == QUARLIN_SUCCESS
                              ? Interruption(signal, " after the record was written")
                              : Interruption(signal, " during the write: ").append(DescribeStatus(status));
    } else if (status != QUARLIN_SUCCESS) {
        outcome.result = Result::WriteFailed;
        outcome.message = Line(watchdog::ConfigErrorText(status));
        // The status alone does not say what would let this user open it.
        if (status == QUARLIN_ERROR_ACCESS_DENIED) outcome.access = CheckAccess(outcome.found.index);
    }
}

Outcome SetWatchdog(const Invocation& invocation)
{
    Outcome outcome;
    outcome.config = invocation.config;
    outcome.found = FindNamed(invocation.device);
    if (std::optional<Line> why = NotFound(invocation.device, outcome.found)) {
        outcome.result = Result::NotFound;
        outcome.message = *why;
        outcome.problem = Problem(outcome.found.ok() ? outcome.found.query.status : outcome.found.status);
        return outcome;
    }
    if (Expecting(invocation)) {
        if (std::optional<Line> why = Mismatch(invocation, outcome.found)) {
            outcome.result = Result::NotExpected;
            outcome.message = *why;
            outcome.problem = Problem(outcome.found.query.status);
            return outcome;
        }
    }
    if (invocation.fromSettings) {
        TakeSettings(outcome);
        if (!outcome.config) return outcome;
    }
    if (const int signal = pendingStopSignal()) {
        outcome.result = Result::Interrupted;
        outcome.message = Interruption(signal, " before the write: nothing written");
        return outcome;
    }
    if (invocation.dryRun) {
        // What the write would change, whether or not it could be made.
        outcome.before = watchdogset::DeviceRecord(outcome.found.index);
        // What a write would meet first: whether it may open the device.
        outcome.access = CheckAccess(outcome.found.index);
        if (!outcome.access->ok()) {
            outcome.result = Result::NoAccess;
            outcome.message = CannotOpen(outcome.found.index, *outcome.access);
            return outcome;
        }
        outcome.result = Result::DryRun;
        outcome.message = Line(DryRunText);
        return outcome;
    }
    Write(outcome);
    return outcome;
}

void SettingsMembers(JsonWriter& out, const watchdogset::Settings& settings)
{
    out.key("settings").begin('{').key("files").begin('[');
    for (std::size_t i = 0; i < settings.fileCount; ++i)
        out.begin('{').member("path", settings.files[i].path).member("present", settings.files[i].present).end('}');
    out.end(']')
        .member("noPathFile", settings.noPathFile)
        .member("noSerialFile", settings.noSerialFile)
        .key("variables")
        .begin('{');
    for (std::size_t i = 0; i < watchdogset::VariableCount; ++i) {
        const std::optional<watchdogset::Assignment>& assigned = settings.values.assigned[i];
        out.key(watchdogset::VariableNames[i]);
        if (!assigned || assigned->value.empty()) {
            out.value(nullptr);
            continue;
        }
        out.begin('{')
            .member("value", assigned->value)
            .member("path", settings.files[assigned->file].path)
            .member("line", assigned->line)
            .end('}');
    }
    out.end('}').end('}');
}

void PrintSetJson(const Invocation& invocation, const Outcome& outcome)
{
    const Found& found = outcome.found;
    JsonWriter out;
    out.begin('{')
        .member("problem", outcome.problem)
        .member("device", GivenIndex(invocation.device))
        .member("name", invocation.device)
        .member("index", found.ok() ? std::optional(found.index) : std::nullopt);
    NameMembers(out, found.names);
    out.key("lookup").begin('{').member("status", found.status).member("statusName", StatusName(found.status)).end('}');
    out.member("request", watchdog::WatchdogConfigRequest);
    if (outcome.config)
        out.member("record", watchdog::RecordText(*outcome.config));
    else
        out.member("record", nullptr);
    out.member("dryRun", invocation.dryRun);
    if (found.ok()) {
        out.key("query").begin('{');
        QueryMembers(out, &found.query);
        out.end('}');
    } else {
        out.member("query", nullptr);
    }
    if (outcome.settings)
        SettingsMembers(out, *outcome.settings);
    else
        out.member("settings", nullptr);
    AccessMember(out, outcome.access);
    if (outcome.write)
        out.key("write")
            .begin('{')
            .member("status", *outcome.write)
            .member("statusName", StatusName(*outcome.write))
            .end('}');
    else
        out.member("write", nullptr);
    out.member("changed", Changed(outcome)).key("recorded");
    if (outcome.before)
        watchdogset::RecordObject(out, *outcome.before);
    else
        out.value(nullptr);
    out.member("recordKept", RecordKept(outcome));
    if (outcome.notKept && !outcome.notKept->empty())
        out.member("recordNotKept", *outcome.notKept);
    else
        out.member("recordNotKept", nullptr);
    out.member("ok", outcome.ok()).member("message", outcome.message).end('}');
    std::fputc('\n', stdout);
}

// "0 (auto: product ID 0x8040, path 1-1.4, serial A1B2)": the index found,
// and what it is.
Line DeviceText(const DeviceName& name, const Found& found)
{
    Line line;
    line.appendNumber(found.index).append(" (");
    if (!GivenIndex(name) || IsAuto(name)) line.append(name).append(": ");
    if (found.query.ok())
        line.appendf("product ID 0x%04X", found.query.productId);
    else
        line.append("query failed: ").append(DescribeStatus(found.query.status));
    if (found.names.portPath) line.append(", path ").append(*found.names.portPath);
    if (found.names.serial && !found.names.serial->empty()) AppendSerial(line.append(", serial "), *found.names.serial);
    return line.append(')');
}

// Standard output's part of the text: what was (or would be) written.
void PrintSetText(const Invocation& invocation, const Outcome& outcome)
{
    if (outcome.result == Result::DryRun) {
        PutLine(stdout, Line("device index: ").append(DeviceText(invocation.device, outcome.found)));
        PutLine(stdout, Line().appendf("request: 0x%02X", watchdog::WatchdogConfigRequest));
        PutLine(stdout, Line("record: ").append(watchdog::RecordText(*outcome.config)));
    }
    if (outcome.ok()) PutLine(stdout, outcome.message);
}

// Where the configuration came from, with --from-settings.
void PrintSettings(const watchdogset::Settings& settings, bool configured)
{
    for (const std::optional<Line>& ignored : settings.ignored)
        if (ignored) Say(*ignored);
    Say(watchdogset::FilesReadText(settings));
    if (configured) Say(watchdogset::ConfigurationText(settings));
}

// Standard error's part, with the text as with --json: why it failed.
void PrintSetErrors(const DeviceName& name, const Outcome& outcome)
{
    if (outcome.settings) PrintSettings(*outcome.settings, outcome.config.has_value());
    if (outcome.problem) Say(*outcome.problem);
    switch (outcome.result) {
    case Result::Written:
    case Result::DryRun:
        break;
    case Result::NotFound:
        Say(outcome.message);
        // With no vendor, the list would show nothing either.
        if (!outcome.problem)
            Say(
                Line().appendf("see the devices with '%s --list' and choose one with --device N, path:PORT-PATH or "
                               "serial:SERIAL-NUMBER",
                               Program));
        break;
    case Result::NotExpected:
        Say(outcome.message, "; nothing written");
        break;
    case Result::NoAccess:
    case Result::SettingsRefused:
    case Result::NothingConfigured:
    case Result::Interrupted:
        Say(outcome.message);
        break;
    case Result::WriteFailed:
        PutLine(stderr, outcome.message);
        Say(Line().appendf("device index %d: ", outcome.found.index).append(DescribeStatus(*outcome.write)));
        if (outcome.access && !outcome.access->ok()) Say(CannotOpen(outcome.found.index, *outcome.access));
        // The index stayed with the device looked up, which left.
        if (*outcome.write == QUARLIN_ERROR_DISCONNECTED)
            Say(Line("the device found as ")
                    .append(name)
                    .append(" went away before the write, and no other device got the record"));
        break;
    }
    if (outcome.notKept && !outcome.notKept->empty()) Say(Line("the write is not recorded: ").append(*outcome.notKept));
}

int ExitCode(const Outcome& outcome)
{
    switch (outcome.result) {
    case Result::Written:
    case Result::DryRun:
        return ExitDone;
    case Result::SettingsRefused:
        return ExitUsage;
    case Result::NothingConfigured:
        return ExitNothingConfigured;
    default:
        return ExitFailed;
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
    PrintSetErrors(invocation.device, outcome);
    return ExitCode(outcome);
}

int Act(const Invocation& invocation)
{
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
    case watchdogset::Action::Diagnose:
        return watchdogset::Diagnose(
            invocation.deviceGiven ? std::optional<std::string_view>(invocation.device) : std::nullopt, {});
    case watchdogset::Action::Metrics:
        return ExitDone;
    case watchdogset::Action::Set:
        break;
    }
    return Set(invocation);
}

// --metrics, after whatever else the run did: a file that cannot be written
// fails a run that did not fail already.
int WriteMetrics(const Invocation& invocation, int code)
{
    if (invocation.metricsFile == nullptr) return code;
    const std::optional<Line> why = watchdogset::WriteMetricsFile(invocation.metricsFile);
    if (!why) return code;
    Say(*why);
    return code == ExitDone ? ExitFailed : code;
}

int Run(int argc, char** argv)
{
    const auto parsed = watchdogset::ParseArguments(argc, argv);
    if (const auto* error = std::get_if<watchdogset::UsageError>(&parsed)) {
        PutLine(stderr, error->message);
        return ExitUsage;
    }
    const Invocation& invocation = *std::get_if<Invocation>(&parsed);
    return WriteMetrics(invocation, Act(invocation));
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
