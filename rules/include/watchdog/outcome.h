#pragma once

// What the programs say of a configuration write.

#include <cstdint>

#include <quarlin/text.h>

namespace watchdog {

inline constexpr const char* ConfigSetText = "Watchdog config set!";

// Room for the longest: "Error -2147483648 setting watchdog config.".
using OutcomeLine = quarlin::Text<42>;

// "Error N setting watchdog config.", N the library's status as a signed
// decimal number.
OutcomeLine ConfigErrorText(std::uint32_t status);

// One of the two, for the status a write returned.
OutcomeLine OutcomeText(std::uint32_t status);

}  // namespace watchdog
