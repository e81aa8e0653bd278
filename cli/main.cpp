// watchdog-set: lists the devices and sets the watchdog configuration from a
// shell, with the window's record through the same library, for machines
// without a display.

#include "CommandLine.h"

#include <quarlin/compatibility.h>
#include <quarlin/quarlin.h>
#include <quarlin/status.h>

#include <watchdog/devices.h>
#include <watchdog/outcome.h>
#include <watchdog/record.h>
#include <watchdog/standard_descriptors.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using watchdogset::Invocation;

constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

const std::string Program = "watchdog-set";

std::string ProductText(std::uint32_t productId)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", productId);
    return text;
}

Json StatusName(std::uint32_t status)
{
    const quarlin::StatusInfo* info = quarlin::findStatus(status);
    return info != nullptr ? Json(std::string(info->name)) : Json(nullptr);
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

Json QueryJson(const Query& q)
{
    const auto known = [&](std::uint32_t value) { return q.ok() ? Json(value) : Json(nullptr); };
    return Json{{"status", q.status},
                {"statusName", StatusName(q.status)},
                {"productId", known(q.productId)},
                {"vendorId", known(q.vendorId)},
                {"bus", known(q.bus)},
                {"address", known(q.address)},
                {"compatible", q.compatible()}};
}

// What tells two devices apart: "product ID 0x8040, vendor ID 0x1234, bus 1,
// address 5".
std::string DeviceText(const Query& q)
{
    return "product ID " + ProductText(q.productId) + ", vendor ID " + ProductText(q.vendorId) + ", bus " +
           std::to_string(q.bus) + ", address " + std::to_string(q.address);
}

// Why no device can be reached, when that is because the library knows no
// vendor: said before anything else.
std::optional<std::string> Problem(std::uint32_t status)
{
    if (status != QUARLIN_ERROR_NO_VENDOR_CONFIGURED) return std::nullopt;
    return std::string(quarlin::noVendorAdvice().view());
}

Json ProblemJson(std::uint32_t status)
{
    const std::optional<std::string> problem = Problem(status);
    return problem ? Json(*problem) : Json(nullptr);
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
        Json list{{"problem", ProblemJson(automatic.status)}};
        Json devices = Json::array();
        for (std::int32_t i = 0; i < ScannedIndices; ++i) {
            Json row{{"index", i}, {"present", rows[i].has_value()}};
            if (rows[i])
                row.update(QueryJson(*rows[i]));
            else
                row.update(Json{{"status", nullptr},
                                {"statusName", nullptr},
                                {"productId", nullptr},
                                {"vendorId", nullptr},
                                {"bus", nullptr},
                                {"address", nullptr},
                                {"compatible", false}});
            devices.push_back(row);
        }
        Json automaticJson{{"index", quarlin::AutoDeviceIndex}};
        automaticJson.update(QueryJson(automatic));
        automaticJson["standsFor"] = standsFor ? Json(*standsFor) : Json(nullptr);
        list["devices"] = devices;
        list["auto"] = automaticJson;
        std::cout << list.dump() << '\n';
        return ExitDone;
    }

    if (const std::optional<std::string> problem = Problem(automatic.status)) std::cout << *problem << '\n';

    for (std::int32_t i = 0; i < ScannedIndices; ++i) {
        std::cout << "index " << i << ": ";
        if (!rows[i])
            std::cout << "no device";
        else if (!rows[i]->ok())
            std::cout << "device, query failed: " << std::string(quarlin::describeStatus(rows[i]->status).view());
        else
            std::cout << "device, " << DeviceText(*rows[i])
                      << (rows[i]->compatible() ? ", compatible" : ", not compatible");
        std::cout << '\n';
    }
    std::cout << "auto (-3): ";
    if (!automatic.ok())
        std::cout << "none: " << std::string(quarlin::describeStatus(automatic.status).view());
    else if (!automatic.compatible())
        std::cout << "none: it stands for product ID " << ProductText(automatic.productId) << ", not compatible";
    else if (standsFor)
        std::cout << "index " << *standsFor << ", " << DeviceText(automatic) << ", compatible";
    else
        std::cout << "a device beyond index 7, " << DeviceText(automatic) << ", compatible";
    std::cout << '\n';
    return ExitDone;
}

// SIGINT and SIGTERM are held back from the start (see main()): a pending
// one makes the library's write come back early, and the program says what
// happened before it lets the signal end it.
int PendingStop()
{
    sigset_t pending;
    if (sigpending(&pending) != 0) return 0;
    for (const int signal : {SIGINT, SIGTERM})
        if (sigismember(&pending, signal) == 1) return signal;
    return 0;
}

std::string SignalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// Why the device at the index is not the one the command line expects, if
// it is not.
std::optional<std::string> Mismatch(const Invocation& invocation, const Query& q)
{
    const std::string index = "device index " + std::to_string(invocation.device);
    if (!q.ok()) return "cannot check " + index + ": " + std::string(quarlin::describeStatus(q.status).view());
    const std::string unexpected = index + " is not the expected device: ";
    if (invocation.expectProduct && q.productId != *invocation.expectProduct)
        return unexpected + "product ID " + ProductText(q.productId) + ", expected " +
               ProductText(*invocation.expectProduct);
    if (invocation.expectBus && (q.bus != *invocation.expectBus || q.address != *invocation.expectAddress))
        return unexpected + "bus " + std::to_string(q.bus) + ", address " + std::to_string(q.address) +
               ", expected bus " + std::to_string(*invocation.expectBus) + ", address " +
               std::to_string(*invocation.expectAddress);
    return std::nullopt;
}

int Set(const Invocation& invocation)
{
    const auto record = invocation.config.Bytes();
    Json report{{"problem", nullptr},
                {"device", invocation.device},
                {"request", watchdog::WatchdogConfigRequest},
                {"record", std::string(watchdog::RecordText(invocation.config).view())},
                {"dryRun", invocation.dryRun},
                {"query", nullptr},
                {"write", nullptr}};
    // Standard error's lines come after the object: a standard error that
    // cannot be written must not keep a script from the result.
    std::vector<std::string> errors;
    auto finish = [&](bool ok, const std::string& message) {
        if (invocation.json) {
            report["ok"] = ok;
            report["message"] = message;
            std::cout << report.dump() << '\n';
            std::cout.flush();
        }
        for (const std::string& line : errors) std::cerr << line << '\n';
        return ok ? ExitDone : ExitFailed;
    };
    // The reason no device can be reached, when that is why a call failed:
    // in the object, and first among the lines on standard error.
    auto whyFirst = [&](std::uint32_t status) {
        report["problem"] = ProblemJson(status);
        const std::optional<std::string> reason = Problem(status);
        if (reason) errors.push_back(Program + ": " + *reason);
        return reason.has_value();
    };
    const bool expecting = invocation.expectProduct || invocation.expectBus;

    // As the window starts: the automatic index if it names a compatible
    // device. A chosen index goes unchecked, as the dialog's Go, unless the
    // command line says what it must be.
    std::string deviceText = std::to_string(invocation.device);
    std::optional<Query> device;
    if (invocation.device == quarlin::AutoDeviceIndex) {
        const Query automatic = QueryDevice(invocation.device);
        const std::uint32_t productId = automatic.productId;
        report["query"] = QueryJson(automatic);
        if (!watchdog::UsesAutomaticDevice(automatic.status, automatic.productId)) {
            const bool noVendor = whyFirst(automatic.status);
            const std::string problem =
                "cannot use the automatic index (-3): " +
                (automatic.ok() ? "it stands for product ID " + ProductText(productId) + ", which is not compatible"
                                : std::string(quarlin::describeStatus(automatic.status).view()));
            errors.push_back(Program + ": " + problem);
            // With no vendor, the list would show nothing either.
            if (!noVendor)
                errors.push_back(Program + ": see the devices with '" + Program +
                                 " --list' and choose one with --device N");
            return finish(false, problem);
        }
        deviceText += " (auto: product ID " + ProductText(productId) + ")";
        device = automatic;
    } else if (expecting) {
        device = QueryDevice(invocation.device);
        report["query"] = QueryJson(*device);
    }
    if (expecting) {
        if (const std::optional<std::string> mismatch = Mismatch(invocation, *device)) {
            whyFirst(device->status);
            errors.push_back(Program + ": " + *mismatch + "; nothing written");
            return finish(false, *mismatch);
        }
    }

    if (const int signal = PendingStop()) {
        const std::string message = "interrupted by " + SignalName(signal) + " before the write: nothing written";
        errors.push_back(Program + ": " + message);
        return finish(false, message);
    }

    if (invocation.dryRun) {
        if (!invocation.json) {
            char request[8];
            std::snprintf(request, sizeof request, "0x%02X", watchdog::WatchdogConfigRequest);
            std::cout << "device index: " << deviceText << '\n'
                      << "request: " << request << '\n'
                      << "record: " << watchdog::RecordText(invocation.config).view() << '\n'
                      << "dry run: nothing written\n";
        }
        return finish(true, "dry run: nothing written");
    }

    const std::uint32_t result = GenericVendorWrite(invocation.device, watchdog::WatchdogConfigRequest, 0, 0,
                                                    watchdog::WatchdogConfig::Size, record.data());
    report["write"] = Json{{"status", result}, {"statusName", StatusName(result)}};
    report["problem"] = ProblemJson(result);
    if (const int signal = PendingStop()) {
        const std::string message =
            "interrupted by " + SignalName(signal) +
            (result == QUARLIN_SUCCESS ? " after the record was written"
                                       : " during the write: " + std::string(quarlin::describeStatus(result).view()));
        errors.push_back(Program + ": " + message);
        return finish(false, message);
    }
    if (result == QUARLIN_SUCCESS) {
        if (!invocation.json) std::cout << watchdog::ConfigSetText << '\n';
        return finish(true, watchdog::ConfigSetText);
    }
    const std::string message(watchdog::ConfigErrorText(result).view());
    whyFirst(result);
    errors.push_back(message);
    errors.push_back(Program + ": device index " + std::to_string(invocation.device) + ": " +
                     std::string(quarlin::describeStatus(result).view()));
    return finish(false, message);
}

int Run(int argc, char** argv)
{
    const auto parsed = watchdogset::ParseArguments(argc, argv);
    if (const auto* error = std::get_if<watchdogset::UsageError>(&parsed)) {
        std::cerr << error->message.view() << '\n';
        return ExitUsage;
    }
    const Invocation& invocation = std::get<Invocation>(parsed);
    switch (invocation.action) {
    case watchdogset::Action::Help:
        std::cout << watchdogset::HelpText;
        return ExitDone;
    case watchdogset::Action::Version:
        std::cout << Program << " " << WATCHDOG_SET_VERSION << '\n'
                  << "libquarlin " << QuarlinVersion()->text << " (loaded)\n";
        return ExitDone;
    case watchdogset::Action::List:
        return List(invocation.json);
    case watchdogset::Action::Set:
        break;
    }
    return Set(invocation);
}

// Ends the process with a SIGINT or SIGTERM that came while it ran, as the
// signal would have ended it then.
void EndByPendingStop()
{
    const int signal = PendingStop();
    if (signal == 0) return;
    std::cout.flush();
    std::cerr.flush();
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
    // Held back from here on, in the library's threads too: see PendingStop().
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // Standard output was closed: what goes there is lost, as before.
    if (closed & (1u << STDOUT_FILENO)) std::cout.setstate(std::ios::badbit);

    int code = ExitFailed;
    try {
        code = Run(argc, argv);
        // A full disk or a closed pipe must not pass for success.
        std::cout.flush();
        if (!std::cout) {
            std::cerr << Program << ": cannot write to standard output\n";
            code = ExitFailed;
        }
    } catch (const std::exception& e) {
        std::cerr << Program << ": " << e.what() << '\n';
        code = ExitFailed;
    }
    EndByPendingStop();
    return code;
}
