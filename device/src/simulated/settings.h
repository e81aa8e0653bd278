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
    bool reportsId = true;  // false: "noid"
    std::uint32_t writeStatus = 0;
    std::uint32_t hangMs = 0;  // "hang=MS": how long a write waits first
};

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
    Settings settings;
    Line error;  // empty when the setting is valid
};

ParseOutcome parseSettings(std::string_view text);

}  // namespace quarlin::simulated
