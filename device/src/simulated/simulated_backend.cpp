#include "simulated/simulated_backend.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <quarlin/quarlin.h>

namespace quarlin::simulated {

SimulatedBackend::SimulatedBackend(Settings settings, std::string description, const Trace& trace)
    : settings_(std::move(settings)), description_(std::move(description)), trace_(trace)
{}

std::string SimulatedBackend::description() const
{
    return description_;
}

const Device* SimulatedBackend::device(std::int32_t index) const
{
    if (index < 0 || index >= MaxDevices) return nullptr;
    const Device& d = settings_.devices[static_cast<std::size_t>(index)];
    return d.present ? &d : nullptr;
}

std::uint32_t SimulatedBackend::scan()
{
    std::uint32_t mask = 0;
    for (std::int32_t i = 0; i < MaxDevices; ++i) {
        if (device(i)) mask |= 1u << i;
    }
    return mask;
}

QueryResult SimulatedBackend::query(std::int32_t index)
{
    const Device* d = device(index);
    if (!d) return {QUARLIN_ERROR_NO_DEVICE, std::nullopt};
    QueryResult result{d->queryStatus, std::nullopt};
    // Written even with a failing status unless "noid": callers must not
    // trust the values after a failure.
    if (d->reportsId) {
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
    if (d->hangMs > 0) {
        // As a transfer the device does not answer: it waits, and comes back
        // early, cancelled, for a stop signal the caller holds back.
        const std::string where = "index " + std::to_string(index);
        trace_.note(where + ": the write hangs for " + std::to_string(d->hangMs) +
                    " ms (hang=" + std::to_string(d->hangMs) + ")");
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(d->hangMs);
        for (;;) {
            if (const int signal = pendingStopSignal()) {
                trace_.note(where + ": the write was cancelled: " + signalName(signal) + " is pending");
                return QUARLIN_ERROR_IO;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) break;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(10)));
        }
    }
    return d->writeStatus;
}

AutoChoice SimulatedBackend::resolveAuto()
{
    switch (settings_.autoMode) {
    case AutoMode::Forced:
        return {QUARLIN_SUCCESS, settings_.autoIndex, {}};
    case AutoMode::None:
        return {QUARLIN_ERROR_NO_COMPATIBLE_DEVICE, -1, "auto=none in QUARLIN_SIMULATE"};
    case AutoMode::SingleCompatible:
        break;
    }
    // By the configured product ID, whatever the device's query status.
    std::vector<Candidate> candidates;
    for (std::int32_t i = 0; i < MaxDevices; ++i) {
        if (const Device* d = device(i)) candidates.push_back({i, d->productId});
    }
    return chooseSingleCompatible(candidates);
}

}  // namespace quarlin::simulated
