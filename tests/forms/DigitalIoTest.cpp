// Composing the Digital I/O state with real mouse events: the Output
// buttons, the 16 indicators and the tiles they show.

#include "MainWindowFixture.h"

#include "support/TileDrawing.h"

#include <QIcon>
#include <QImage>

namespace {

// Which tile a widget shows, judged from its rendered pixels: 'l', 'h', 'i',
// or '?' when it matches none of them.
char ShownTile(QWidget* widget)
{
    // Both sides are compared as opaque RGB, so the widget's own pixel format does not matter. A
    // widget grabbed at any size other than a tile's gives '?', never a partial match.
    const QImage shown = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.size() != QSize(tiles::Size, tiles::Size)) return '?';
    const std::pair<tiles::Slot, char> candidates[] = {{tiles::Low, 'l'}, {tiles::High, 'h'}, {tiles::Input, 'i'}};
    for (const auto& [slot, code] : candidates) {
        bool all = true;
        for (int y = 0; y < tiles::Size && all; ++y)
            for (int x = 0; x < tiles::Size && all; ++x)
                all = (shown.pixel(x, y) | 0xFF000000) == tiles::ExpectedPixel(slot, x, y);
        if (all) return code;
    }
    return '?';
}

class DigitalIoTest : public ShownMainWindowTest {
protected:
    // Tags count from 0 and control names from 1: tag 0 is Image1, tag 15 is Image16.
    QWidget* Image(int tag) { return Control("Image" + std::to_string(tag + 1)).Widget(); }
    QWidget* Button(char port) { return (port == 'A' ? form->OutButtonA : form->OutButtonB)->Widget(); }

    // Tiles of bits 0 ... 15, in that order.
    std::string Tiles()
    {
        std::string shown;
        for (int tag = 0; tag < 16; ++tag) shown += ShownTile(Image(tag));
        return shown;
    }

    // A: click Output of port A; i3: click the indicator of bit 3; d3 and dA:
    // double-clicks; xA: press on Output A and release outside it.
    void Perform(const std::string& step)
    {
        // "i12" splits into kind 'i' and argument "12". A step needs at least one character, since
        // substr(1) throws on an empty string.
        const char kind = step[0];
        const std::string arg = step.substr(1);
        const auto target = [&](const std::string& what) {
            return what == "A" || what == "B" ? Button(what[0]) : Image(std::stoi(what));
        };
        if (kind == 'A' || kind == 'B')
            Click(Button(kind));
        else if (kind == 'i')
            Click(target(arg));
        else if (kind == 'd')
            QTest::mouseDClick(Window(), Qt::LeftButton, {}, Centre(target(arg)));
        else if (kind == 'x') {
            QWidget* button = Button(arg[0]);
            // The release point is 3 pixels past the button's right edge at mid-height, in window
            // coordinates because the events go to the window. For port A, 8 + 193 + 3 puts it at
            // 204 in the group, short of port B's button at 208. The move comes before the release
            // so that the pointer leaves while the button is still pressed.
            const QPoint outside = button->mapTo(form->Widget(), QPoint(button->width() + 3, button->height() / 2));
            QTest::mousePress(Window(), Qt::LeftButton, {}, Centre(button));
            QTest::mouseMove(Window(), outside);
            QTest::mouseRelease(Window(), Qt::LeftButton, {}, outside);
        } else
            FAIL() << "unknown step " << step;
    }
};

TEST_F(DigitalIoTest, AfterCreationBothPortsAreInputsWithAllBitsHigh)
{
    EXPECT_EQ(form->DIOState(), 0xFFFF);
    EXPECT_FALSE(form->OutButtonA->Down());
    EXPECT_FALSE(form->OutButtonB->Down());
    // An input's tile shows its direction, not its level: state 0xFFFF still gives 'i' throughout.
    EXPECT_EQ(Tiles(), std::string(16, 'i'));
}

struct ClickCase {
    const char* name;
    std::vector<std::string> steps;
    // Bit n of the state and character n of tiles belong together: 0xFFF7 lacks bit 3, and
    // "hhhlhhhh" has its 'l' at index 3.
    std::uint16_t state;
    bool aDown, bDown;
    std::string tiles;  // bit 0 first
};

// The parameter comes through WithParamInterface because DigitalIoTest already derives from
// ::testing::Test; TestWithParam would bring in a second one.
class ClickSequenceTest : public DigitalIoTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ClickSequenceTest, GivesStateDirectionsAndTiles)
{
    for (const std::string& step : GetParam().steps) Perform(step);
    EXPECT_EQ(form->DIOState(), GetParam().state);
    EXPECT_EQ(form->OutButtonA->Down(), GetParam().aDown);
    EXPECT_EQ(form->OutButtonB->Down(), GetParam().bDown);
    EXPECT_EQ(Tiles(), GetParam().tiles);
    EXPECT_TRUE(fake::Lib().writes.empty()) << "composing the state sends nothing";
}

const std::string I8(8, 'i'), H8(8, 'h');

// Output comes first for both ports: a click on an input's indicator changes nothing, and the
// state would stay 0xFFFF.
std::vector<std::string> AllSixteenBits()
{
    std::vector<std::string> steps{"A", "B"};
    for (int tag = 0; tag < 16; ++tag) steps.push_back("i" + std::to_string(tag));
    return steps;
}

// Every sequence starts from 0xFFFF. "i8" and "i15" clear 0x0100 and 0x8000, which leaves 0x7EFF.
// Releasing Output sets the port's levels high again, so "A", "i1", "i2" gives 0xFFF9 and the next
// "A" brings back 0xFFFF. "d3" must flip just once: a second flip would turn 0xFFF7 into 0xFFFF
// again.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ClickSequenceTest,
    ::testing::Values(ClickCase{"IndicatorOfAnInputPort", {"i3", "i12"}, 0xFFFF, false, false, I8 + I8},
                      ClickCase{"PortAOutput", {"A"}, 0xFFFF, true, false, H8 + I8},
                      ClickCase{"PortABit3Low", {"A", "i3"}, 0xFFF7, true, false, "hhhlhhhh" + I8},
                      ClickCase{"PortBIgnoredWhileInput", {"A", "i3", "i11"}, 0xFFF7, true, false, "hhhlhhhh" + I8},
                      ClickCase{"PortABackToInput", {"A", "i3", "i11", "A"}, 0xFFFF, false, false, I8 + I8},
                      ClickCase{"PortBBits8And15", {"B", "i8", "i15"}, 0x7EFF, false, true, I8 + "lhhhhhhl"},
                      ClickCase{"EveryBitCleared", AllSixteenBits(), 0x0000, true, true, std::string(16, 'l')},
                      ClickCase{"SameIndicatorTwice", {"A", "i3", "i3"}, 0xFFFF, true, false, H8 + I8},
                      ClickCase{"LevelsForgottenOnRelease", {"A", "i1", "i2", "A", "A"}, 0xFFFF, true, false, H8 + I8},
                      ClickCase{"DoubleClickOnAnIndicatorFlipsOnce", {"A", "d3"}, 0xFFF7, true, false, "hhhlhhhh" + I8},
                      ClickCase{"DoubleClickOnOutputIsTwoClicks", {"A", "i0", "dA"}, 0xFFFF, true, false, H8 + I8},
                      ClickCase{"DoubleClickOnAnUpButton", {"dB"}, 0xFFFF, false, false, I8 + I8},
                      ClickCase{"ReleasedOutsideDoesNothing", {"xA"}, 0xFFFF, false, false, I8 + I8},
                      ClickCase{"ReleasedOutsideKeepsOutput", {"B", "i9", "xB"}, 0xFDFF, false, true, I8 + "hlhhhhhh"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DigitalIoTest, IndicatorsKeepTheirTilesWhenTheWindowIsDestroyed)
{
    // The tiles go in FormDestroy; each indicator drew from a copy of its own.
    Perform("A");
    Perform("i0");
    const QImage before = Image(0)->grab().toImage();
    form->FormDestroy(form);
    EXPECT_EQ(Image(0)->grab().toImage(), before);
    // Two blank images would be equal as well; this ties the picture to the low tile.
    EXPECT_EQ(ShownTile(Image(0)), 'l');
}

TEST_F(DigitalIoTest, TheApplicationIconIsTheSixteenColourTowers)
{
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    // With this size on offer, the pixmap below need not be scaled from another one, which would
    // upset the pixel count.
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
    const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    int transparent = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) transparent += qAlpha(image.pixel(x, y)) == 0;
    EXPECT_EQ(transparent, 174);
    // Equal cache keys mean the same icon data, not merely a picture that looks alike.
    EXPECT_EQ(form->Widget()->windowIcon().cacheKey(), icon.cacheKey()) << "the window shows the application's icon";
}

}  // namespace
