#include <watchdog/outcome.h>

namespace watchdog {

std::string ConfigErrorText(std::uint32_t status)
{
    return "Error " + std::to_string(static_cast<std::int32_t>(status)) + " setting watchdog config.";
}

std::string OutcomeText(std::uint32_t status)
{
    return status == 0 ? ConfigSetText : ConfigErrorText(status);
}

}  // namespace watchdog
