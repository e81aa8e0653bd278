#pragma once

// How the devices of the configured vendors are numbered: a device keeps its
// index while it stays connected, a new one takes the lowest free index, and
// the first numbering follows bus number and port path (bus 1 port 2.1
// before 2.4 before 3, bus 2 after). Devices beyond the table's slots are
// not listed.

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "backend.h"
#include "lists.h"

namespace quarlin::usb {

constexpr std::size_t MaxPortDepth = 7;  // the USB limit on tiers below the root hub

// The ports from the root hub to a device; none for the root hub itself.
// Held in place: a scan makes one for every device and allocates nothing.
class PortPath {
public:
    PortPath() = default;
    // At most MaxPortDepth ports; any beyond them are left out.
    explicit PortPath(std::span<const std::uint8_t> ports)
        : depth_(static_cast<std::uint8_t>(std::min(ports.size(), MaxPortDepth)))
    {
        std::copy_n(ports.begin(), depth_, ports_.begin());
    }
    PortPath(std::initializer_list<std::uint8_t> ports) : PortPath(std::span(ports.begin(), ports.size())) {}

    std::span<const std::uint8_t> ports() const { return {ports_.data(), depth_}; }
    bool empty() const { return depth_ == 0; }

    friend bool operator==(const PortPath& a, const PortPath& b) { return std::ranges::equal(a.ports(), b.ports()); }
    // Port by port from the root hub; a path before the longer ones it begins.
    friend std::strong_ordering operator<=>(const PortPath& a, const PortPath& b)
    {
        return std::lexicographical_compare_three_way(a.ports().begin(), a.ports().end(), b.ports().begin(),
                                                      b.ports().end());
    }

private:
    std::array<std::uint8_t, MaxPortDepth> ports_{};
    std::uint8_t depth_ = 0;
};

// One connected device, as far as its index goes.
struct DeviceKey {
    // Tells connections at the same place apart (the USB backend's
    // libusb_device, which stays the same for as long as the connection).
    std::uintptr_t connection = 0;
    std::uint32_t bus = 0;
    PortPath ports;
    std::uint32_t address = 0;

    bool operator==(const DeviceKey&) const = default;
};

struct Renumbering {
    struct Placed {
        std::size_t index;  // in the table
        std::size_t found;  // in the listing
    };
    FixedList<std::size_t, MaxDevices> gone;  // indices whose device is no longer connected, ascending
    FixedList<Placed, MaxDevices> placed;     // new devices, in bus and port order
    // New devices for which no index was free (positions in the listing), in
    // bus and port order.
    GrowingList<std::size_t> unlisted;

    bool changed() const { return !gone.empty() || !placed.empty(); }

    // Room for a listing of `found` devices; false when there is no memory
    // for it. renumber() makes it itself; a caller that must not fail
    // halfway makes it first.
    [[nodiscard]] bool reserve(std::size_t found)
    {
        return unlisted.reserve(found) && kept.reserve(found) && fresh.reserve(found);
    }

    // renumber()'s working storage, kept with the result so that it is not
    // allocated again.
    GrowingList<std::uint8_t> kept;
    std::array<bool, MaxDevices> taken{};
    GrowingList<std::size_t> fresh;
};

// `table[i]` is the key of the device at index i, or null for a free index
// (at most MaxDevices of them); `found` is every device connected now, in
// any order. Applying `gone`, then `placed`, to the table gives the new
// numbering. `result` is overwritten: used again for every scan, it
// allocates nothing once its lists have grown, and only new devices are
// sorted. False, with `result` unchanged, when there is no memory for the
// lists.
[[nodiscard]] bool renumber(std::span<const DeviceKey* const> table, std::span<const DeviceKey> found,
                            Renumbering& result);

}  // namespace quarlin::usb
