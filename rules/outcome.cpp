/*
 * Words the result of a write: status 0 is success, others print as signed numbers, 0xFFFFFFFF as
 * -1.
 */
#include <watchdog/outcome.h>

namespace watchdog {

OutcomeLine ConfigErrorText(std::uint32_t status)
{
    return OutcomeLine("Error ").appendNumber(static_cast<std::int32_t>(status)).append(" setting watchdog config.");
}

OutcomeLine OutcomeText(std::uint32_t status)
{
    return status == 0 ? OutcomeLine(ConfigSetText) : ConfigErrorText(status);
}

}  // namespace watchdog
