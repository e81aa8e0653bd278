#pragma once

// What the programs say of a configuration write.

#include <cstdint>
#include <string>

namespace watchdog {

inline constexpr const char* ConfigSetText = "Watchdog config set!";

// "Error N setting watchdog config.", N the library's status as a signed
// decimal number.
std::string ConfigErrorText(std::uint32_t status);

// One of the two, for the status a write returned.
std::string OutcomeText(std::uint32_t status);

}  // namespace watchdog
