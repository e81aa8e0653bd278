// MulDiv, which scales every layout: rounding, and the -1 that stands for
// a result it cannot give. FloatToStr, which writes the timeout's label: the
// general format with 15 significant digits, in the separator of the format
// settings.

#include "vcl/SysUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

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

TEST(FloatToStr, GeneralFormatWithFifteenSignificantDigits)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {10.0, "10"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {-0.5, "-0.5"},
        {0.0, "0"},
        {1.0 / 3, "0.333333333333333"},
        {6553.5, "6553.5"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1.5e20, "1.5E20"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {1e-6, "1E-6"},
        {-2.5e-7, "-2.5E-7"},
        {std::numeric_limits<double>::max(), "1.79769313486232E308"},
        {std::nan(""), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const auto& c : cases) EXPECT_EQ(vcl::FloatToStr(c.value), c.text) << c.text;
}

TEST(FloatToStr, WritesTheSeparatorOfTheFormatSettings)
{
    vcl::FormatSettings.DecimalSeparator = ",";
    EXPECT_EQ(vcl::FloatToStr(12.5), "12,5");
    EXPECT_EQ(vcl::FloatToStr(1.5e20), "1,5E20");
    EXPECT_EQ(vcl::FloatToStr(1e-5), "0,00001");
    vcl::FormatSettings.DecimalSeparator = ".";
}

}  // namespace
