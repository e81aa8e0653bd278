#include "simulated/simulated_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include <quarlin/quarlin.h>
#include <quarlin/status.h>

namespace quarlin::simulated {
namespace {

// Monotonic, so that setting the system clock neither stretches nor cuts a hang.
std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

SimulatedBackend::SimulatedBackend(const Settings& settings, const Trace& trace) : settings_(settings), trace_(trace)
{
    for (std::int32_t i = 0; i < MaxDevices; ++i) {
        Device& d = settings_.devices[static_cast<std::size_t>(i)];
        paths_[static_cast<std::size_t>(i)] = portPathOf(d, i);
        serials_[static_cast<std::size_t>(i)].append(d.serial);
        // The parsed text need not outlive the settings.
        d.path = {};
        d.serial = {};
    }
}

const Device* SimulatedBackend::device(std::int32_t index) const
{
    if (index < 0 || index >= MaxDevices) return nullptr;
    const Device& d = settings_.devices[static_cast<std::size_t>(index)];
    return d.present ? &d : nullptr;
}

std::uint32_t SimulatedBackend::list(std::uint32_t& mask)
{
    mask = 0;
    for (std::int32_t i = 0; i < MaxDevices; ++i) {
        if (device(i)) mask |= 1u << i;
    }
    return QUARLIN_SUCCESS;
}

QueryResult SimulatedBackend::query(std::int32_t index)
{
    const Device* d = device(index);
    if (!d) return {QUARLIN_ERROR_NO_DEVICE, std::nullopt};
    QueryResult result{d->queryStatus, std::nullopt};
    // Written even with a failing status unless "noid": callers must not
    // trust the values after a failure.
    if (d->reportsId) {
        // The address is made from the index, so no two simulated devices share one: index 0 is at
        // address 1.
        result.info = DeviceInfo{.productId = d->productId,
                                 .vendorId = 0,
                                 .deviceRelease = 0,
                                 .busNumber = 0,
                                 .deviceAddress = static_cast<std::uint32_t>(index) + 1};
    }
    return result;
}

std::uint32_t SimulatedBackend::vendorWrite(std::int32_t index, std::uint8_t, std::uint16_t, std::uint16_t,
                                            std::span<const std::uint8_t>)
{
    const Device* d = device(index);
    if (!d) return QUARLIN_ERROR_NO_DEVICE;
    if (d->openStatus != QUARLIN_SUCCESS) {
        trace_.note(Line().appendf("index %d: opening it gives %u (open=%u)", index, d->openStatus, d->openStatus));
        return d->openStatus;
    }
    if (d->hangMs > 0) {
        // As a transfer the device does not answer: it waits, and comes back
        // early, cancelled, for a stop signal the caller holds back.
        trace_.note(Line().appendf("index %d: the write hangs for %u ms (hang=%u)", index, d->hangMs, d->hangMs));
        constexpr std::int64_t SliceNs = 10'000'000;
        const std::int64_t end = monotonicNs() + std::int64_t{d->hangMs} * 1'000'000;
        for (;;) {
            if (const int signal = pendingStopSignal()) {
                trace_.note(Line()
                                .appendf("index %d: the write was cancelled: ", index)
                                .append(stopSignalName(signal))
                                .append(" is pending"));
                return QUARLIN_ERROR_IO;
            }
            const std::int64_t now = monotonicNs();
            if (now >= end) break;
            const std::int64_t wait = std::min(end - now, SliceNs);
            const timespec slice{0, static_cast<long>(wait)};
            nanosleep(&slice, nullptr);
        }
    }
    return d->writeStatus;
}

AutoChoice SimulatedBackend::resolveAuto()
{
    switch (settings_.autoMode) {
    case AutoMode::Forced:
        // Given whether or not a device is present at that index; if none is, the query or write
        // that follows reports the missing device.
        return {QUARLIN_SUCCESS, settings_.autoIndex, {}};
    case AutoMode::None:
        return {QUARLIN_ERROR_NO_COMPATIBLE_DEVICE, -1, Line("auto=none in QUARLIN_SIMULATE")};
    case AutoMode::SingleCompatible:
        break;
    }
    // By the configured product ID, whatever the device's query status.
    CompatibleChoice choice;
    for (std::int32_t i = 0; i < MaxDevices; ++i) {
        if (const Device* d = device(i)) choice.consider(i, d->productId);
    }
    return choice.result();
}

}  // namespace quarlin::simulated

namespace quarlin::simulated {

std::uint32_t SimulatedBackend::portPath(std::int32_t index, PortPathText& path)
{
    if (!device(index)) return QUARLIN_ERROR_NO_DEVICE;
    path = paths_[static_cast<std::size_t>(index)];
    return QUARLIN_SUCCESS;
}

std::uint32_t SimulatedBackend::serialNumber(std::int32_t index, SerialText& serial)
{
    if (!device(index)) return QUARLIN_ERROR_NO_DEVICE;
    serial = serials_[static_cast<std::size_t>(index)];
    return QUARLIN_SUCCESS;
}

std::uint32_t SimulatedBackend::checkAccess(std::int32_t index, Line& reason)
{
    const Device* d = device(index);
    if (!d) return QUARLIN_ERROR_NO_DEVICE;
    if (d->openStatus != QUARLIN_SUCCESS) {
        char status[256];
        describeStatus(d->openStatus, status, sizeof status);
        reason.append("simulated: opening gives ").append(status);
    }
    return d->openStatus;
}

std::uint32_t SimulatedBackend::appearance(std::int32_t index, records::Appearance& appearance,
                                           records::WriteRights& rights)
{
    const Device* d = device(index);
    if (!d) return QUARLIN_ERROR_NO_DEVICE;
    appearance = records::Appearance{};
    appearance.portPath.append(paths_[static_cast<std::size_t>(index)]);
    appearance.bus = 0;
    appearance.address = static_cast<std::uint32_t>(index) + 1;
    appearance.productId = d->productId;
    appearance.serial.append(serials_[static_cast<std::size_t>(index)]);
    rights = records::WriteRights{};
    return QUARLIN_SUCCESS;
}

void SimulatedBackend::describeVendors(VendorsText& text) const
{
    text.append("simulated devices (QUARLIN_SIMULATE)");
}

}  // namespace quarlin::simulated
