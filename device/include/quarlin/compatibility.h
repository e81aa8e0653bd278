#pragma once

// Which devices this product works with, for the program and the library.

#include <cstdint>

#include "quarlin.h"

namespace quarlin {

// Pseudo device index: the library picks the one compatible device.
constexpr std::int32_t AutoDeviceIndex = -3;

// The device indices: 0 to MaxDeviceIndex.
constexpr std::int32_t MaxDeviceIndex = QUARLIN_MAX_DEVICE_INDEX;

// Bits 0-4 and 8 vary between compatible models; bits 16-31 are not part of
// a USB product ID and are ignored.
constexpr std::uint32_t ProductIdMask = 0xFEE0;
constexpr std::uint32_t ProductIdMatch = 0x8040;

constexpr bool IsCompatibleProduct(std::uint32_t ProductId)
{
    return (ProductId & ProductIdMask) == ProductIdMatch;
}

static_assert(AutoDeviceIndex == QUARLIN_AUTO_DEVICE_INDEX);
static_assert(ProductIdMask == QUARLIN_PRODUCT_ID_MASK);
static_assert(ProductIdMatch == QUARLIN_PRODUCT_ID_MATCH);

}  // namespace quarlin
