// Checks the indicator tile strip and the application icon pixel by pixel
// against the drawings they are meant to be.

#include <QColor>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include "support/TileDrawing.h"
#include "vcl/ImageResource.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

// Width and height of one slot in pixels; with four slots side by side the strip is 96 by 24.
constexpr int kTile = 24;
constexpr int kSlots = 4;

using tiles::Black;
using tiles::Dark;
using tiles::ExpectedPixel;
using tiles::Face;
using tiles::High;
using tiles::InPlus;
using tiles::Input;
using tiles::InRing;
using tiles::Light;
using tiles::Low;
using tiles::Red;
using tiles::Slot;
using tiles::Unused;
using tiles::White;

// Like the conversion of a null image, a failed load gives a null image back, so callers check the
// size or isNull() before they read pixels.
QImage load(const char* name)
{
    const QString path = QStringLiteral(RESOURCES_DIR "/") + QLatin1String(name);
    QImage image(path);
    if (image.isNull()) ADD_FAILURE() << "cannot read " << path.toStdString();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Writes a colour as #AARRGGBB, so that a difference in alpha alone shows in the failure text too.
std::string hex(QRgb c)
{
    return QColor::fromRgba(c).name(QColor::HexArgb).toStdString();
}

// Counts exact matches, alpha included, in a square part of one slot. Both bounds are inclusive
// and hold for x and y alike; the defaults cover the whole slot. The slot's value is its position
// in the strip, so slot 2 starts at column 48.
int countInSlot(const QImage& strip, Slot slot, QRgb colour, int from = 0, int to = kTile - 1)
{
    int n = 0;
    for (int y = from; y <= to; ++y)
        for (int x = from; x <= to; ++x) n += strip.pixel(slot * kTile + x, y) == colour;
    return n;
}

// --- What the program gets ------------------------------------------------

// The build compiles the images in as pixels: they must be what decoding
// the XPM files gives, premultiplied, word for word.
TEST(CompiledImages, AreTheXpmFilesPixelsPremultiplied)
{
    for (const auto& [name, file] :
         {std::pair{"MAINICON", "mainicon.xpm"}, std::pair{"images/level-tiles.xpm", "level-tiles.xpm"}}) {
        // Names the image in each failure of this round, as the checks below do not all say which
        // one they are about.
        SCOPED_TRACE(name);
        const vcl::TImageResource* compiled = vcl::TImageResource::Find(name);
        ASSERT_NE(compiled, nullptr);
        // The compiled words are premultiplied, so the decoded file must be too before they can be
        // compared: a fully transparent pixel becomes 0 whatever colour lay under it.
        const QImage decoded = load(file).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(QSize(compiled->Width(), compiled->Height()), decoded.size());
        int wrong = 0;
        for (int y = 0; y < decoded.height(); ++y) {
            // In this format a scan line is a row of 32-bit words, 0xAARRGGBB each, so a pixel can
            // be read as one number.
            const auto* row = reinterpret_cast<const std::uint32_t*>(decoded.constScanLine(y));
            for (int x = 0; x < decoded.width(); ++x) {
                // The compiled pixels lie row after row with no padding: in an image 32 wide, (3,
                // 2) is word 67.
                const std::uint32_t got = compiled->Pixels()[y * compiled->Width() + x];
                // The count rises for each wrong pixel, but only the first ten are printed.
                if (got != row[x] && ++wrong <= 10)
                    ADD_FAILURE() << "(" << x << ", " << y << "): expected " << std::hex << row[x] << ", got " << got;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(vcl::TImageResource::Find("mainicon.xpm"), nullptr) << "the icon goes by its resource name only";
}

// --- Tile strip ------------------------------------------------------------

class LevelTiles : public ::testing::Test {
protected:
    // Loaded once and shared by the tests of this suite, which only read it. After a failed load
    // the pointer still leads to an image, a null one, so the tests can ask for its size without a
    // crash.
    static void SetUpTestSuite() { strip = new QImage(load("level-tiles.xpm")); }
    static void TearDownTestSuite()
    {
        delete strip;
        // Cleared so that no stale pointer stays behind if the suite is set up again, as when
        // tests are repeated.
        strip = nullptr;
    }
    static QImage* strip;
};
QImage* LevelTiles::strip = nullptr;

TEST_F(LevelTiles, IsOneStripOfFourSquareSlots)
{
    EXPECT_EQ(strip->width(), kSlots * kTile);
    EXPECT_EQ(strip->height(), kTile);
}

TEST_F(LevelTiles, EveryPixelMatchesItsDrawing)
{
    // The loops below read at fixed coordinates, which would lie outside a strip of another size.
    ASSERT_EQ(strip->size(), QSize(kSlots * kTile, kTile));
    for (Slot slot : {Low, High, Input, Unused}) {
        int wrong = 0;
        for (int y = 0; y < kTile; ++y) {
            for (int x = 0; x < kTile; ++x) {
                // The drawing is asked in coordinates of the slot, the strip in its own, hence the
                // offset only on the second.
                const QRgb want = ExpectedPixel(slot, x, y);
                const QRgb got = strip->pixel(slot * kTile + x, y);
                if (got != want && ++wrong <= 10)
                    ADD_FAILURE() << "slot " << slot << " (" << x << ", " << y << "): expected " << hex(want)
                                  << ", got " << hex(got);
            }
        }
        EXPECT_EQ(wrong, 0) << "wrong pixels in slot " << slot;
    }
}

TEST_F(LevelTiles, EveryPixelIsOpaque)
{
    // A null image has no pixels to count, and the test would pass without having looked at
    // anything.
    ASSERT_FALSE(strip->isNull());
    int seeThrough = 0;
    for (int y = 0; y < strip->height(); ++y)
        for (int x = 0; x < strip->width(); ++x) seeThrough += qAlpha(strip->pixel(x, y)) != 255;
    EXPECT_EQ(seeThrough, 0);
}

TEST_F(LevelTiles, RingIsA156PixelShapeSymmetricAboutBothAxesAndTheDiagonal)
{
    ASSERT_EQ(strip->size(), QSize(kSlots * kTile, kTile));
    // Looks only at the inner 20 by 20 pixels, columns and rows 2 to 21, so black in the two-pixel
    // border does not count towards the 156.
    EXPECT_EQ(countInSlot(*strip, Low, Black, 2, 21), 156);

    auto black = [&](int x, int y) { return strip->pixel(Low * kTile + x, y) == Black; };
    // The mirror of x is 23 - x, which takes 2 to 21 and 21 to 2, so each partner lies in the same
    // range. Swapping x and y checks the main diagonal.
    for (int y = 2; y <= 21; ++y) {
        for (int x = 2; x <= 21; ++x) {
            EXPECT_EQ(black(x, y), black(kTile - 1 - x, y)) << "left/right at (" << x << ", " << y << ")";
            EXPECT_EQ(black(x, y), black(x, kTile - 1 - y)) << "top/bottom at (" << x << ", " << y << ")";
            EXPECT_EQ(black(x, y), black(y, x)) << "diagonal at (" << x << ", " << y << ")";
        }
    }
}

TEST_F(LevelTiles, OnlyTheHighTileIsRedAndItsPlusHas112Pixels)
{
    ASSERT_EQ(strip->size(), QSize(kSlots * kTile, kTile));
    // Counts over the whole slot, so a stray red pixel outside the plus changes the sum as well.
    EXPECT_EQ(countInSlot(*strip, High, Red), 112);
    for (Slot slot : {Low, Input, Unused}) EXPECT_EQ(countInSlot(*strip, slot, Red), 0) << "slot " << slot;
}

// --- Application icon ------------------------------------------------------

constexpr std::array<QRgb, 16> kPalette = {
    qRgb(0x00, 0x00, 0x00), qRgb(0x80, 0x00, 0x00), qRgb(0x00, 0x80, 0x00), qRgb(0x80, 0x80, 0x00),
    qRgb(0x00, 0x00, 0x80), qRgb(0x80, 0x00, 0x80), qRgb(0x00, 0x80, 0x80), qRgb(0xC0, 0xC0, 0xC0),
    qRgb(0x80, 0x80, 0x80), qRgb(0xFF, 0x00, 0x00), qRgb(0x00, 0xFF, 0x00), qRgb(0xFF, 0xFF, 0x00),
    qRgb(0x00, 0x00, 0xFF), qRgb(0xFF, 0x00, 0xFF), qRgb(0x00, 0xFF, 0xFF), qRgb(0xFF, 0xFF, 0xFF),
};

class MainIcon : public ::testing::Test {
protected:
    // Shared and read-only, as the strip is above; a failed load leaves a null image here too.
    static void SetUpTestSuite() { icon = new QImage(load("mainicon.xpm")); }
    static void TearDownTestSuite()
    {
        delete icon;
        icon = nullptr;
    }
    static QImage* icon;
};
QImage* MainIcon::icon = nullptr;

TEST_F(MainIcon, Is32By32)
{
    EXPECT_EQ(icon->size(), QSize(32, 32));
}

TEST_F(MainIcon, OpaquePixelsUseOnlyTheSixteenColourPalette)
{
    // As with the strip, an empty image would let the pixel loop pass unseen.
    ASSERT_FALSE(icon->isNull());
    const std::set<QRgb> palette(kPalette.begin(), kPalette.end());
    std::set<QRgb> used;
    for (int y = 0; y < icon->height(); ++y) {
        for (int x = 0; x < icon->width(); ++x) {
            const QRgb p = icon->pixel(x, y);
            // The colour kept under a transparent pixel is never seen, so it neither has to be in
            // the palette nor counts as used.
            if (qAlpha(p) == 0) continue;
            EXPECT_EQ(qAlpha(p), 255) << "half-transparent at (" << x << ", " << y << ")";
            // The palette entries come from qRgb and have alpha 255, so the lookup compares whole
            // ARGB words and a half-transparent pixel fails here as well.
            EXPECT_TRUE(palette.count(p)) << "off-palette " << hex(p) << " at (" << x << ", " << y << ")";
            used.insert(p);
        }
    }
    // The colours the towers are drawn with.
    for (QRgb c : {qRgb(0xC0, 0xC0, 0xC0), qRgb(0xFF, 0xFF, 0xFF), qRgb(0x00, 0x00, 0xFF), qRgb(0x00, 0x00, 0x80),
                   qRgb(0x80, 0x80, 0x80), qRgb(0x00, 0x00, 0x00), qRgb(0xFF, 0xFF, 0x00)})
        EXPECT_TRUE(used.count(c)) << hex(c) << " missing";
}

TEST_F(MainIcon, Has174TransparentPixelsAllOfThemSkyAboveTheTowers)
{
    ASSERT_EQ(icon->size(), QSize(32, 32));
    int transparent = 0;
    for (int x = 0; x < 32; ++x) {
        // Starts afresh for each column. Going down, the first opaque pixel sets it, and a
        // transparent one after that is a hole.
        bool reachedBuilding = false;
        for (int y = 0; y < 32; ++y) {
            const bool clear = qAlpha(icon->pixel(x, y)) == 0;
            transparent += clear;
            // In each column the sky runs down from the top edge and ends where
            // a building starts; no holes lower down.
            if (!clear)
                reachedBuilding = true;
            else
                EXPECT_FALSE(reachedBuilding) << "hole in a building at (" << x << ", " << y << ")";
        }
        // A column without an opaque pixel has no holes to report, so it needs a check of its own.
        EXPECT_TRUE(reachedBuilding) << "column " << x << " is all sky";
    }
    // The shape rule alone would accept a skyline of another height; the sum narrows that.
    EXPECT_EQ(transparent, 174);
}

}  // namespace
