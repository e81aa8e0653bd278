// MulDiv, which scales every layout: rounding, and the -1 that stands for
// a result it cannot give.

#include "vcl/SysUtils.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(MulDivTest, RoundsHalvesAwayFromZeroAndGivesMinusOneForNoResult)
{
    const struct {
        int value, multiplier, divider, result;
    } cases[] = {
        {13, 16, 13, 16},
        {10, 3, 4, 8},                         // 7.5
        {-10, 3, 4, -8},                       // -7.5
        {10, 1, -4, -3},                       // -2.5: the sign of the divider counts too
        {-10, 1, -4, 3},                       // 2.5
        {7, 1, 3, 2},                          // 2.33
        {8, 1, 3, 3},                          // 2.67
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},  // no overflow in between
        {INT_MIN, 1, 1, INT_MIN},
        {100, 0, 0, -1},  // a zero divider
        {0, 0, 0, -1},
        {-5, 7, 0, -1},
        {INT_MAX, 2, 1, -1},  // the result does not fit
        {INT_MIN, -1, 1, -1},
        {INT_MIN, 1, -1, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vcl::MulDiv(c.value, c.multiplier, c.divider), c.result)
            << c.value << " * " << c.multiplier << " / " << c.divider;
}

}  // namespace
