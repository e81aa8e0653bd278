#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <quarlin/text.h>

namespace watchdog {

// The vendor request that carries the record.
constexpr std::uint32_t WatchdogConfigRequest = 0x2E;

// The record that sets the watchdog: 5 bytes, packed, little-endian.
struct WatchdogConfig {
    std::uint16_t TimeoutTicks = 0;  // the timeout in units of 0.1 s
    std::uint8_t OutputMask = 0;     // bit 0: port A is an output; bit 1: port B
    std::uint16_t DIOState = 0;      // the 16 levels; the low byte is port A

    static constexpr std::size_t Size = 5;

    std::array<std::uint8_t, Size> Bytes() const;

    bool operator==(const WatchdogConfig&) const = default;
};

// outputs[0] and outputs[1] say whether ports A and B are outputs; levels is
// the level word (bit n is port A bit n, bit 8 + n port B bit n), packed as
// it is given: the caller decides what an input port's levels are.
WatchdogConfig MakeWatchdogConfig(std::uint16_t timeoutTicks, std::array<bool, 2> outputs, std::uint16_t levels);

// The record that these bytes are, read as Bytes() lays it out; none when
// they are not 5.
std::optional<WatchdogConfig> ConfigFromBytes(std::span<const std::uint8_t> bytes);

// The record's bytes as the library's trace shows them: "7D 00 01 F7 FF".
quarlin::Text<3 * WatchdogConfig::Size - 1> RecordText(const WatchdogConfig& config);

}  // namespace watchdog
