/*
 * Builds the watchdog record and converts it to and from its five bytes, low byte first. Bytes and
 * ConfigFromBytes must keep the same layout, and RecordText prints what Bytes returns.
 */
#include <watchdog/record.h>

namespace watchdog {

std::array<std::uint8_t, WatchdogConfig::Size> WatchdogConfig::Bytes() const
{
    return {static_cast<std::uint8_t>(TimeoutTicks & 0xFF), static_cast<std::uint8_t>(TimeoutTicks >> 8), OutputMask,
            static_cast<std::uint8_t>(DIOState & 0xFF), static_cast<std::uint8_t>(DIOState >> 8)};
}

std::optional<WatchdogConfig> ConfigFromBytes(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != WatchdogConfig::Size) return std::nullopt;
    WatchdogConfig config;
    // The bytes are promoted to int before the shift, so the high one is not lost: 58 02 gives
    // 0x0258, 600 ticks or 60 s.
    config.TimeoutTicks = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    config.OutputMask = bytes[2];
    config.DIOState = static_cast<std::uint16_t>(bytes[3] | bytes[4] << 8);
    return config;
}

WatchdogConfig MakeWatchdogConfig(std::uint16_t timeoutTicks, std::array<bool, 2> outputs, std::uint16_t levels)
{
    WatchdogConfig config;
    config.TimeoutTicks = timeoutTicks;
    config.DIOState = levels;
    // Port A sets 1 and port B sets 2, so two outputs give mask 3.
    for (unsigned port = 0; port < outputs.size(); ++port)
        if (outputs[port]) config.OutputMask = static_cast<std::uint8_t>(config.OutputMask | (1u << port));
    return config;
}

quarlin::Text<3 * WatchdogConfig::Size - 1> RecordText(const WatchdogConfig& config)
{
    return quarlin::Text<3 * WatchdogConfig::Size - 1>().appendHexBytes(config.Bytes());
}

}  // namespace watchdog
