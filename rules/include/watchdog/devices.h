#pragma once

// Which device the programs work with, as the window chooses it.

#include <cstdint>

#include <quarlin/compatibility.h>
#include <quarlin/quarlin.h>

namespace watchdog {

// The indices the device selection dialog scans, 0 to ScannedIndices - 1;
// its row number is the index. watchdog-set --list shows the same. The last
// one as a macro too, for texts composed at compile time
// (QUARLIN_STRING(WATCHDOG_LAST_SCANNED_INDEX) is "7").
#define WATCHDOG_LAST_SCANNED_INDEX 7
constexpr std::int32_t ScannedIndices = WATCHDOG_LAST_SCANNED_INDEX + 1;
static_assert(ScannedIndices - 1 <= quarlin::MaxDeviceIndex);

// The automatic index is used when the library's query of it succeeded and
// reported a compatible product ID; otherwise the user chooses a device.
constexpr bool UsesAutomaticDevice(std::uint32_t queryStatus, std::uint32_t productId)
{
    return queryStatus == QUARLIN_SUCCESS && quarlin::IsCompatibleProduct(productId);
}

}  // namespace watchdog
