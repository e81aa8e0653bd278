#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <poll.h>

#include "backend.h"
#include "libusb/index_table.h"
#include "libusb/settings.h"
#include "lists.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

namespace quarlin {
class Trace;
}

namespace quarlin::usb {

// "0x1234:0x8040 on bus 1 port 2.4 address 5", at most 7 ports deep.
using DeviceName = Text<96>;

// Devices of the configured vendors through libusb. Each keeps its index
// while it stays connected; the table changes only when it is scanned. The
// devices that find no free index are kept aside: the automatic index
// considers them too.
class UsbBackend final : public Backend {
public:
    // With the settings of the environment (settingsFromEnvironment()), read
    // into place. trace must outlive the backend.
    UsbBackend(std::string_view builtInVendors, const Trace& trace);
    ~UsbBackend();
    UsbBackend(const UsbBackend&) = delete;
    UsbBackend& operator=(const UsbBackend&) = delete;

    std::uint32_t list(std::uint32_t& mask) override;
    QueryResult query(std::int32_t index) override;
    std::uint32_t vendorWrite(std::int32_t index, std::uint8_t request, std::uint16_t value, std::uint16_t wIndex,
                              std::span<const std::uint8_t> data) override;
    AutoChoice resolveAuto() override;
    std::uint32_t portPath(std::int32_t index, PortPathText& path) override;
    // From sysfs, checked to be still the device's: a device that took its
    // place since the last scan has another address.
    std::uint32_t serialNumber(std::int32_t index, SerialText& serial) override;
    // Opens the device and closes it again.
    std::uint32_t checkAccess(std::int32_t index, Line& reason) override;
    // Its node's owner, group and mode decide whose records count.
    std::uint32_t appearance(std::int32_t index, records::Appearance& appearance,
                             records::WriteRights& rights) override;
    void describeVendors(VendorsText& text) const override;
    // From libusb's whole list; the context starts without a vendor too.
    std::uint32_t unconfigured(std::uint32_t position, Unconfigured& device) override;
    std::string_view startAfresh() override;

    const Settings& settings() const { return settings_; }

    // One line for the trace: the vendors and the timeout, or why there is
    // no vendor.
    void describe(TraceLine& text) const;

    // A device of the configured vendors in libusb's list.
    struct Listed {
        libusb_device* device;
        DeviceInfo info;
    };

private:
    // A device with an index, or without one for want of a free index. It
    // holds a reference to its libusb_device (taken and given back by the
    // backend), which keeps the device's address from being reused.
    struct Entry {
        libusb_device* device;
        DeviceInfo info;
        DeviceKey key;
        DeviceName name() const;  // for the trace: IDs, bus, port path, address
        PortPathText portPath() const;
    };

    // QUARLIN_SUCCESS when devices can be reached, otherwise the status every
    // call gets.
    std::uint32_t reachability();
    bool startContext();
    // Whether a device may have left since the last device list was taken:
    // libusb's hot-plug messages tell, without copying its list; where it
    // has none, always. Handles the messages libusb has queued, if any.
    bool mayHaveLeft();
    // Renumbers the table from a fresh device list (see index_table.h):
    // QUARLIN_SUCCESS, or QUARLIN_ERROR_IO when there is no list and
    // QUARLIN_ERROR_NOT_READY without memory for it; the table then stays
    // as it was.
    std::uint32_t refresh();
    // The table's entry at index, after a first scan if none happened yet;
    // otherwise the status to return. Indices from MaxDevices up name the
    // devices without an index, as resolveAuto() hands them out.
    std::uint32_t lookUp(std::int32_t index, const Entry*& entry);
    // Whether sysfs still shows the entry's address at its port path, which
    // tells an unplugged or replaced device before libusb has heard of it.
    // Unknown when the address cannot be read (error: why).
    enum class Presence { Here, Gone, Unknown };
    Presence addressAtPortPath(const Entry& entry, int* error = nullptr);
    // "index 3" or "no index", for the trace.
    static Text<16> place(std::int32_t index);
    // The entry opened, or the status why not (noted in the trace, and in
    // `reason` when not null).
    std::uint32_t open(std::int32_t index, const Entry& entry, libusb_device_handle*& handle, Line* reason);

    Settings settings_;
    const Trace& trace_;
    libusb_context* context_ = nullptr;
    // Hot-plug messages: whether they come, whether one said that a device
    // left, and the context's descriptors that announce them.
    bool hotplug_ = false;
    bool leftSinceList_ = false;
    std::array<pollfd, 4> eventFds_{};
    nfds_t eventFdCount_ = 0;
    // Contexts inherited through fork: never used or ended, only kept.
    GrowingList<libusb_context*> inherited_;
    bool scanned_ = false;
    std::array<std::optional<Entry>, MaxDevices> table_;
    std::uint32_t occupied_ = 0;  // bit i set: table_[i] holds a device
    static_assert(MaxDevices <= 32);
    // Devices for which no index was free at the last scan, in bus and port
    // order, and the storage for the next scan's.
    GrowingList<Entry> unlisted_, nextUnlisted_;
    // The last scan's listing and numbering, kept for their storage, and the
    // keys of the scan before, to see that nothing changed.
    GrowingList<Listed> listed_;
    GrowingList<DeviceKey> keys_, lastKeys_;
    Renumbering renumbering_;
    // The compatible devices of other vendors at the last look, kept for
    // their storage.
    struct Foreign {
        std::uint32_t bus;
        PortPath ports;
        std::uint16_t vendorId, productId;
    };
    GrowingList<Foreign> foreign_;
    // The control transfer: its setup and the most data there may be.
    std::array<unsigned char, 8 + MaxDataSize> transferBuffer_{};
};

// Reads the USB settings (reporting problems on stderr and in the trace),
// makes the backend in `storage` and notes it in the trace.
UsbBackend& makeUsbBackend(const Trace& trace, std::optional<UsbBackend>& storage);

}  // namespace quarlin::usb
