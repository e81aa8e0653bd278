#pragma once

#include <array>
#include <cstdint>

// The record that Set sends to the device with request WatchdogConfigRequest:
// 5 bytes, packed, little-endian.
struct WatchdogConfig {
    std::uint16_t TimeoutTicks = 0;  // the timeout in units of 0.1 s
    std::uint8_t OutputMask = 0;     // bit 0: port A is an output; bit 1: port B
    std::uint16_t DIOState = 0;      // the 16 levels; the low byte is port A

    static constexpr std::size_t Size = 5;

    std::array<std::uint8_t, Size> Bytes() const
    {
        return {static_cast<std::uint8_t>(TimeoutTicks & 0xFF), static_cast<std::uint8_t>(TimeoutTicks >> 8),
                OutputMask, static_cast<std::uint8_t>(DIOState & 0xFF), static_cast<std::uint8_t>(DIOState >> 8)};
    }
};

constexpr std::uint32_t WatchdogConfigRequest = 0x2E;
