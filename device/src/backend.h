#pragma once

// What the exported functions need from a way of reaching devices. The
// exported functions check the arguments, hold the library's lock and trace;
// a backend only deals with devices 0 ... MaxDevices - 1, and with whatever
// index its resolveAuto() gave (the USB backend's may lie beyond them).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <quarlin/compatibility.h>

namespace quarlin {

constexpr std::int32_t MaxDevices = MaxDeviceIndex + 1;

struct DeviceInfo {
    std::uint32_t productId = 0;
    std::uint32_t vendorId = 0;
    std::uint32_t deviceRelease = 0;
    std::uint32_t busNumber = 0;
    std::uint32_t deviceAddress = 0;
};

struct QueryResult {
    std::uint32_t status = 0;
    // What the caller's out-pointers receive; nothing is written when empty.
    std::optional<DeviceInfo> info;
};

struct AutoChoice {
    std::uint32_t status = 0;  // 0: use index
    std::int32_t index = -1;
    std::string why;  // for the trace when status is not 0
};

struct Candidate {
    std::int32_t index;
    std::uint32_t productId;
    std::string name = {};  // for the trace instead of the index, if not empty
};

// The usual meaning of the automatic index: the one compatible candidate.
AutoChoice chooseSingleCompatible(const std::vector<Candidate>& candidates);

// SIGINT or SIGTERM if one is pending, 0 otherwise. Pending means held
// back: a caller that blocks them to end in its own time wants a write that
// waits for a device to come back early (with QUARLIN_ERROR_IO). Safe to ask
// often; the signal stays pending for the caller.
int pendingStopSignal();
std::string signalName(int signal);

class Backend {
public:
    virtual ~Backend() = default;

    // One line for the trace, e.g. which devices are simulated.
    virtual std::string description() const = 0;

    // Bit i set: a device is at index i.
    virtual std::uint32_t scan() = 0;

    virtual QueryResult query(std::int32_t index) = 0;

    virtual std::uint32_t vendorWrite(std::int32_t index, std::uint8_t request, std::uint16_t value,
                                      std::uint16_t wIndex, std::span<const std::uint8_t> data) = 0;

    // Which index the automatic index stands for at the moment.
    virtual AutoChoice resolveAuto() = 0;

    // In the child of a fork, before its first call: leaves behind what was
    // the parent's and cannot be used here. Says what was done, for the trace.
    virtual std::string startAfresh() { return "nothing to renew"; }
};

}  // namespace quarlin
