#pragma once

// How the devices of the configured vendors are numbered: a device keeps its
// index while it stays connected, a new one takes the lowest free index, and
// the first numbering follows bus number and port path (bus 1 port 2.1
// before 2.4 before 3, bus 2 after). Devices beyond the table's slots are
// not listed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quarlin::usb {

// One connected device, as far as its index goes.
struct DeviceKey {
    // Tells connections at the same place apart (the USB backend's
    // libusb_device, which stays the same for as long as the connection).
    std::uintptr_t connection = 0;
    std::uint32_t bus = 0;
    std::vector<std::uint8_t> ports;  // from the root hub; empty for the root hub itself
    std::uint32_t address = 0;

    bool operator==(const DeviceKey&) const = default;
};

struct Renumbering {
    struct Placed {
        std::size_t index;  // in the table
        std::size_t found;  // in the listing
    };
    std::vector<std::size_t> gone;  // indices whose device is no longer connected, ascending
    std::vector<Placed> placed;     // new devices, in bus and port order
    // New devices for which no index was free (positions in the listing), in
    // bus and port order.
    std::vector<std::size_t> unlisted;

    bool changed() const { return !gone.empty() || !placed.empty(); }
};

// `table[i]` is the device at index i, if any; `found` is every device
// connected now, in any order. Applying `gone`, then `placed`, to the table
// gives the new numbering.
Renumbering renumber(std::span<const std::optional<DeviceKey>> table, std::span<const DeviceKey> found);

}  // namespace quarlin::usb
