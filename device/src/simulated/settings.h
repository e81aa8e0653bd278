#pragma once

// The QUARLIN_SIMULATE setting: which simulated devices exist and how they
// answer. Syntax in libquarlin(7) (device/README.md).

#include <array>
#include <cstdint>
#include <string_view>

#include "backend.h"
#include <quarlin/text.h>

namespace quarlin::simulated {

struct Device {
    bool present = false;
    std::uint32_t productId = 0;
    std::uint32_t queryStatus = 0;
    bool reportsId = true;         // false: "noid"
    std::uint32_t openStatus = 0;  // what opening it gives, before a write's own status
    std::uint32_t writeStatus = 0;
    std::uint32_t hangMs = 0;  // "hang=MS": how long a write waits first
    // "path=" and "serial=": views into the parsed text, which the backend
    // copies; an empty path is the default one (portPathOf()).
    std::string_view path;
    std::string_view serial;
};

// The device's port path: its own, or "0-<index + 1>", which matches bus 0
// and address index + 1 as the simulation reports them.
PortPathText portPathOf(const Device& device, std::int32_t index);

constexpr std::uint32_t MaxHangMs = 600000;

enum class AutoMode {
    SingleCompatible,  // the default rule
    Forced,            // auto=INDEX
    None,              // auto=none
};

struct Settings {
    std::array<Device, MaxDevices> devices{};
    AutoMode autoMode = AutoMode::SingleCompatible;
    std::int32_t autoIndex = -1;
};

struct ParseOutcome {
    Settings settings;  // with views into the parsed text
    Line error;         // empty when the setting is valid
};

ParseOutcome parseSettings(std::string_view text);

}  // namespace quarlin::simulated
