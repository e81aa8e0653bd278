#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "libusb/index_table.h"
#include "libusb/settings.h"

struct libusb_context;
struct libusb_device;

namespace quarlin {
class Trace;
}

namespace quarlin::usb {

// Owns one reference to a libusb_device.
class DeviceRef {
public:
    DeviceRef() = default;
    explicit DeviceRef(libusb_device* device);  // takes a new reference
    DeviceRef(DeviceRef&& other) noexcept;
    DeviceRef& operator=(DeviceRef&& other) noexcept;
    ~DeviceRef();

    libusb_device* get() const { return device_; }
    // Forgets the device without giving the reference back.
    void abandon() { device_ = nullptr; }

private:
    libusb_device* device_ = nullptr;
};

// Devices of the configured vendors through libusb. Each keeps its index
// while it stays connected; the table changes only when it is scanned. The
// devices that find no free index are kept aside: the automatic index
// considers them too.
class UsbBackend final : public Backend {
public:
    // trace must outlive the backend.
    UsbBackend(Settings settings, const Trace& trace);
    ~UsbBackend() override;
    UsbBackend(const UsbBackend&) = delete;
    UsbBackend& operator=(const UsbBackend&) = delete;

    std::string description() const override;
    std::uint32_t scan() override;
    QueryResult query(std::int32_t index) override;
    std::uint32_t vendorWrite(std::int32_t index, std::uint8_t request, std::uint16_t value, std::uint16_t wIndex,
                              std::span<const std::uint8_t> data) override;
    AutoChoice resolveAuto() override;
    std::string startAfresh() override;

    // A device of the configured vendors in libusb's list.
    struct Listed {
        libusb_device* device;
        DeviceInfo info;
    };

private:
    struct Entry {
        DeviceRef device;
        DeviceInfo info;
        DeviceKey key;
        std::string name;  // for the trace: IDs, bus, port path, address
    };

    // QUARLIN_SUCCESS when devices can be reached, otherwise the status every
    // call gets.
    std::uint32_t reachability();
    bool startContext();
    // Renumbers the table from a fresh device list (see index_table.h);
    // false if none could be had.
    bool refresh();
    // The table's entry at index, after a first scan if none happened yet;
    // otherwise the status to return. Indices from MaxDevices up name the
    // devices without an index, as resolveAuto() hands them out.
    std::uint32_t lookUp(std::int32_t index, const Entry*& entry);
    // "index 3" or "no index", for the trace.
    static std::string place(std::int32_t index);

    Settings settings_;
    const Trace& trace_;
    libusb_context* context_ = nullptr;
    // Contexts inherited through fork: never used or ended, only kept.
    std::vector<libusb_context*> inherited_;
    bool scanned_ = false;
    std::array<std::optional<Entry>, MaxDevices> table_;
    std::uint32_t occupied_ = 0;  // bit i set: table_[i] holds a device
    static_assert(MaxDevices <= 32);
    // Devices for which no index was free at the last scan, in bus and port
    // order.
    std::vector<Entry> unlisted_;
    // The last scan's listing and numbering, kept for their storage, and the
    // keys of the scan before, to see that nothing changed.
    std::vector<Listed> listed_;
    std::vector<DeviceKey> keys_, lastKeys_;
    Renumbering renumbering_;
};

// Reads the USB settings (reporting problems on stderr and in the trace) and
// creates the backend.
std::unique_ptr<Backend> makeUsbBackend(const Trace& trace);

}  // namespace quarlin::usb
