#pragma once

// What the exported functions need from a way of reaching devices. The
// exported functions check the arguments, hold the library's lock and trace;
// a backend only deals with devices 0 ... MaxDevices - 1, and with whatever
// index its resolveAuto() gave (the USB backend's may lie beyond them).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <quarlin/compatibility.h>
#include <quarlin/quarlin.h>
#include <quarlin/stop_signals.h>
#include <quarlin/text.h>

namespace quarlin {

constexpr std::int32_t MaxDevices = MaxDeviceIndex + 1;

// The most data GenericVendorWrite takes.
constexpr std::uint32_t MaxDataSize = 4096;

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
    Line why;  // for the trace when status is not 0
};

// The usual meaning of the automatic index: the one compatible candidate,
// of those considered one by one.
class CompatibleChoice {
public:
    // name: for the trace instead of the index, if not empty.
    void consider(std::int32_t index, std::uint32_t productId, std::string_view name = {});
    AutoChoice result() const;

private:
    std::size_t candidates_ = 0;
    std::size_t compatible_ = 0;
    std::int32_t first_ = -1;  // the first compatible one
    Line names_;               // of the compatible ones
};

// A way of reaching devices; each backend gives every function (a missing
// one does not compile: pure virtual functions need only the library's own
// __cxa_pure_virtual, in backend.cpp). Made once and never destroyed (a
// thread may call in while the process exits), hence no virtual destructor.
class Backend {
public:
    // Bit i set: a device is at index i.
    virtual std::uint32_t scan() = 0;

    virtual QueryResult query(std::int32_t index) = 0;

    virtual std::uint32_t vendorWrite(std::int32_t index, std::uint8_t request, std::uint16_t value,
                                      std::uint16_t wIndex, std::span<const std::uint8_t> data) = 0;

    // Which index the automatic index stands for at the moment.
    virtual AutoChoice resolveAuto() = 0;

    // In the child of a fork, before its first call: leaves behind what was
    // the parent's and cannot be used here. Says what was done, for the trace.
    virtual std::string_view startAfresh() = 0;

protected:
    Backend() = default;
    ~Backend() = default;
    Backend(const Backend&) = default;
    Backend& operator=(const Backend&) = default;
};

}  // namespace quarlin
