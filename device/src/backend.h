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

#include "records.h"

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

// A port path as the kernel names the device ("1-1.4") and a USB serial
// number in UTF-8, each without its null byte.
using PortPathText = Text<QUARLIN_PORT_PATH_SIZE - 1>;
using SerialText = Text<QUARLIN_SERIAL_NUMBER_SIZE - 1>;

// Every vendor ID there may be, in the form "0x1234, ", and room for the
// rest of the line that names them.
using VendorsText = Text<65535 * 8 + 2048>;

// A compatible device of a vendor that is not configured.
struct Unconfigured {
    std::uint32_t vendorId = 0;
    std::uint32_t productId = 0;
    PortPathText portPath;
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
    std::uint32_t scan()
    {
        std::uint32_t mask = 0;
        list(mask);
        return mask;
    }
    // The same, and why the devices could not be listed: QUARLIN_SUCCESS
    // when they were (mask is then whatever is there).
    virtual std::uint32_t list(std::uint32_t& mask) = 0;

    virtual QueryResult query(std::int32_t index) = 0;

    virtual std::uint32_t vendorWrite(std::int32_t index, std::uint8_t request, std::uint16_t value,
                                      std::uint16_t wIndex, std::span<const std::uint8_t> data) = 0;

    // Which index the automatic index stands for at the moment.
    virtual AutoChoice resolveAuto() = 0;

    // What stays with the device at index: where it is plugged in, and its
    // serial number ("" for none). Nothing is sent to it.
    virtual std::uint32_t portPath(std::int32_t index, PortPathText& path) = 0;
    virtual std::uint32_t serialNumber(std::int32_t index, SerialText& serial) = 0;

    // The device's appearance, for its records, and who may write it, which
    // decides whose record files count. Nothing is sent to it.
    virtual std::uint32_t appearance(std::int32_t index, records::Appearance& appearance,
                                     records::WriteRights& rights) = 0;

    // Whether the device at index can be opened; with any other status than
    // QUARLIN_SUCCESS, why not in `reason` (left empty, the caller says
    // what the status means).
    virtual std::uint32_t checkAccess(std::int32_t index, Line& reason) = 0;

    // Which vendors are looked for and where they came from, or why none is.
    virtual void describeVendors(VendorsText& text) const = 0;

    // The compatible device of an unconfigured vendor at `position` (in bus
    // and port order), or QUARLIN_ERROR_NO_DEVICE beyond the last.
    virtual std::uint32_t unconfigured(std::uint32_t position, Unconfigured& device) = 0;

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
