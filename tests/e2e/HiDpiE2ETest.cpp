// The real window on a scaled screen: the layout, the tiles and the text
// all grow by the scale, however the desktop asks for it.

#include "ProgramTest.h"

#include <cmath>

namespace {

using namespace e2e;
using namespace std::chrono_literals;

struct Scale {
    const char* name;
    std::map<std::string, std::string> settings;
    const char* resources;  // the X resource database, as xrdb would load it
    double factor;
};

// The height of the ink (dark pixels) in a rectangle given in design pixels.
int InkHeight(const Image& shot, double factor, int left, int top, int width, int height)
{
    const auto scaled = [factor](int v) { return static_cast<int>(std::lround(v * factor)); };
    int first = -1, last = -1;
    for (int y = scaled(top); y < scaled(top + height) && y < shot.height; ++y) {
        for (int x = scaled(left); x < scaled(left + width) && x < shot.width; ++x) {
            const unsigned p = shot.At(x, y);
            if (((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) < 100 && (p & 0xFF) < 100) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// The texts measured: the timeout label and the "Port A" label.
struct Texts {
    int timeout, portA;
};
Texts Measure(const Image& shot, double factor)
{
    return {InkHeight(shot, factor, 2, 239 + 15, 404, 16), InkHeight(shot, factor, 8, 126 + 16, 65, 17)};
}

class HiDpiE2E : public ProgramTest, public ::testing::WithParamInterface<Scale> {
protected:
    Image Shot(const std::map<std::string, std::string>& settings)
    {
        std::map<std::string, std::string> all{{"QUARLIN_SIMULATE", "0=0x8040"}};
        all.insert(settings.begin(), settings.end());
        Start(all);
        const Window w = WaitForMainWindow();
        if (w == 0) return {};
        Image shot = x.CapturePainted(w, 10s);
        CloseAndExpectCodeZero(w);
        return shot;
    }
};

TEST_P(HiDpiE2E, TextGrowsWithTheLayout)
{
    const Image one = Shot({});
    ASSERT_EQ(one.width, 408);
    const Texts design = Measure(one, 1);
    ASSERT_GT(design.timeout, 5);
    ASSERT_GT(design.portA, 5);

    const double f = GetParam().factor;
    if (*GetParam().resources) x.SetResources(GetParam().resources);
    const Image scaled = Shot(GetParam().settings);
    EXPECT_EQ(scaled.width, std::lround(408 * f));
    EXPECT_EQ(scaled.height, std::lround(304 * f));
    // At a whole factor a tile pixel becomes an f-by-f block: bit 7 of
    // port A shows its light-grey edge pixel (1, 0) and its face grey.
    if (f == std::floor(f)) {
        const auto tile = [&](int px, int py) {
            return scaled.At(static_cast<int>((8 + px) * f + f / 2), static_cast<int>((126 + 48 + py) * f + f / 2));
        };
        EXPECT_EQ(tile(1, 0), 0xC6C6C6u);
        EXPECT_EQ(tile(12, 12), 0x848484u);
    }
    // The scaled text is drawn from a face of its own, whose capitals are a
    // little shorter for their size than the design face's: within 15 %.
    const Texts text = Measure(scaled, f);
    EXPECT_NEAR(text.timeout, design.timeout * f, 0.15 * design.timeout * f) << "design " << design.timeout;
    EXPECT_NEAR(text.portA, design.portA * f, 0.15 * design.portA * f) << "design " << design.portA;
}

INSTANTIATE_TEST_SUITE_P(Scales, HiDpiE2E,
                         ::testing::Values(Scale{"ScaleFactor125", {{"QT_SCALE_FACTOR", "1.25"}}, "", 1.25},
                                           Scale{"ScaleFactor150", {{"QT_SCALE_FACTOR", "1.5"}}, "", 1.5},
                                           Scale{"ScaleFactor2", {{"QT_SCALE_FACTOR", "2"}}, "", 2},
                                           Scale{"ScaleFactor3", {{"QT_SCALE_FACTOR", "3"}}, "", 3},
                                           Scale{"ScreenScaleFactors2", {{"QT_SCREEN_SCALE_FACTORS", "2"}}, "", 2},
                                           Scale{"XftDpi192", {}, "Xft.dpi:\t192\n", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
