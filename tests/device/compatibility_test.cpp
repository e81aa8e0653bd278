/*
 * Checks IsCompatibleProduct() against ranges written out by hand: the low 16 bits must lie in
 * 0x8040 to 0x805F or 0x8140 to 0x815F, and the upper 16 play no part. One loop covers the whole
 * low half, another sets each upper bit alone, and a table adds edges and mixed values.
 */
#include <quarlin/compatibility.h>

#include <cstdint>
#include <iomanip>
#include <ostream>

#include <gtest/gtest.h>

namespace {

using quarlin::IsCompatibleProduct;

static_assert(IsCompatibleProduct(0x8040), "usable in constant expressions");

TEST(CompatibleProduct, LowSixteenBitsPassExactlyTheTwoRanges)
{
    // The counter is wider than 16 bits because a 16-bit one would wrap from 0xFFFF to 0 and never
    // end the loop.
    for (std::uint32_t id = 0; id <= 0xFFFF; ++id) {
        const bool inRange = (id >= 0x8040 && id <= 0x805F) || (id >= 0x8140 && id <= 0x815F);
        ASSERT_EQ(IsCompatibleProduct(id), inRange) << std::hex << std::showbase << id;
    }
}

TEST(CompatibleProduct, BitsAboveSixteenAreIgnored)
{
    for (int bit = 16; bit < 32; ++bit) {
        // The one is unsigned and 32 bits wide, so the shift reaches bit 31 without touching a
        // sign bit.
        const std::uint32_t high = std::uint32_t{1} << bit;
        EXPECT_TRUE(IsCompatibleProduct(0x8040 | high)) << "bit " << bit;
        EXPECT_TRUE(IsCompatibleProduct(0x815F | high)) << "bit " << bit;
        EXPECT_FALSE(IsCompatibleProduct(0x8060 | high)) << "bit " << bit;
        EXPECT_FALSE(IsCompatibleProduct(high)) << "bit " << bit;
    }
}

struct IdCase {
    std::uint32_t id;
    bool compatible;
};

std::ostream& operator<<(std::ostream& out, const IdCase& c)
{
    // setw() holds for the next output only, here the ID: 0x8040 prints as 0x00008040.
    return out << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << c.id
               << (c.compatible ? " compatible" : " incompatible");
}

class CompatibleProductId : public testing::TestWithParam<IdCase> {};

TEST_P(CompatibleProductId, MatchesTheRule)
{
    EXPECT_EQ(IsCompatibleProduct(GetParam().id), GetParam().compatible);
}

// Within the low half only bits 0 to 4 and bit 8 may vary, so an ID passes when id & 0xFEE0 is
// 0x8040: 0x815F gives 0x8040, 0x8061 gives 0x8060.
INSTANTIATE_TEST_SUITE_P(Table, CompatibleProductId,
                         testing::Values(
                             // the edges of both ranges and their neighbours
                             IdCase{0x8040, true}, IdCase{0x805F, true}, IdCase{0x803F, false}, IdCase{0x8060, false},
                             IdCase{0x8140, true}, IdCase{0x815F, true}, IdCase{0x813F, false}, IdCase{0x8160, false},
                             // one fixed bit wrong
                             IdCase{0x8041, true}, IdCase{0x8061, false} /* bit 5 */, IdCase{0x80C1, false} /* bit 7 */,
                             IdCase{0x8241, false} /* bit 9 */, IdCase{0x0041, false} /* bit 15 clear */,
                             IdCase{0xC041, false} /* bit 14 */,
                             // high bits set
                             IdCase{0x12348040, true}, IdCase{0xFFFF815F, true}, IdCase{0x80008050, true},
                             IdCase{0x00018060, false}, IdCase{0x80400000, false}, IdCase{0xFFFFFFFF, false},
                             IdCase{0x00000000, false}));

}  // namespace
