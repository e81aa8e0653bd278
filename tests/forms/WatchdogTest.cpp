// The timeout slider and its label, and the configuration write that Set
// sends through the device library.

#include "MainWindowFixture.h"

#include <QKeyEvent>
#include <QLocale>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <iomanip>
#include <sstream>

namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::ostringstream s;
    // setw holds for one output only and is set again for each byte. The cast to int is needed
    // because a uint8_t would print as a character. The bytes 0x64 and 0 become "64 00".
    for (std::size_t i = 0; i < bytes.size(); ++i)
        s << (i ? " " : "") << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << int(bytes[i]);
    return s.str();
}

class WatchdogTest : public ShownMainWindowTest {
protected:
    // The indicators' names count from 1 and their tags from 0, so ClickImage(5) clicks Image6.
    void ClickImage(int tag) { Click(Control("Image" + std::to_string(tag + 1)).Widget()); }
    void PressKeys(QWidget* target, std::initializer_list<Qt::Key> keys)
    {
        target->setFocus();
        for (Qt::Key key : keys) QTest::keyClick(target, key);
    }
    std::string Label() { return form->TimeoutLabel->Caption(); }
    QWidget* Set() { return form->SetWatchdogButton->Widget(); }
    // The cast is unchecked and holds only while the track bar's widget is a QSlider.
    QSlider* Slider() { return static_cast<QSlider*>(form->TimeoutTrack->Widget()); }
    // Where the slider's style puts the thumb at that position.
    QRect ThumbAt(int position)
    {
        // Fills in an option by hand instead of reading the slider's present position, so it can
        // tell where the thumb would be without moving it. The rectangle is in the slider's own
        // coordinates; input goes through the window, so its points need InWindow or mapTo first.
        QSlider* slider = Slider();
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = Qt::Horizontal;
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.tickPosition = slider->tickPosition();
        option.sliderPosition = option.sliderValue = position;
        return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    }
    QPoint InWindow(QPoint sliderPoint) { return Slider()->mapTo(form->Widget(), sliderPoint); }
};

TEST_F(WatchdogTest, TheLabelShowsEveryPositionAsTenthsOfASecond)
{
    EXPECT_EQ(form->TimeoutTrack->Position(), 100);
    EXPECT_EQ(Label(), "Timeout: 10sec") << "written at creation";
    for (int p = 0; p <= 600; ++p) {
        form->TimeoutTrack->SetPosition(p);
        // Composed from integers, so the expected text does not depend on how floating-point
        // numbers are formatted: 7 gives 0.7, 125 gives 12.5, and 120 gives 12 without a decimal.
        std::string seconds = std::to_string(p / 10);
        if (p % 10 != 0) seconds += "." + std::to_string(p % 10);
        ASSERT_EQ(Label(), "Timeout: " + seconds + "sec") << "position " << p;
    }
}

TEST_F(WatchdogTest, TheLabelUsesTheUsersDecimalSeparatorOnceTheSystemAnnouncesIt)
{
    form->TimeoutTrack->SetPosition(125);
    ASSERT_EQ(Label(), "Timeout: 12.5sec");
    // Stands for the system's announcement. The new default locale and this event together make
    // the change; the label itself is not rewritten by them.
    QEvent announcement(QEvent::LocaleChange);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCoreApplication::sendEvent(qApp, &announcement);
    EXPECT_EQ(Label(), "Timeout: 12.5sec") << "a label shown keeps its text until the next change";
    // Goes by way of 0 because setting the position it already has raises no event, and then the
    // label would keep its old text.
    form->TimeoutTrack->SetPosition(0);
    form->TimeoutTrack->SetPosition(125);
    EXPECT_EQ(Label(), "Timeout: 12,5sec");

    // The default locale belongs to the whole process, so it is put back, and announced again, for
    // the tests that follow. Position 126 differs from 125, so the label is written once more.
    QLocale::setDefault(QLocale::c());
    QCoreApplication::sendEvent(qApp, &announcement);
    form->TimeoutTrack->SetPosition(126);
    EXPECT_EQ(Label(), "Timeout: 12.6sec");
}

TEST_F(WatchdogTest, PositionIsClampedAndOnlyAChangeFromTheProgramRaisesTheEvent)
{
    form->TimeoutTrack->SetPosition(1000);
    EXPECT_EQ(form->TimeoutTrack->Position(), 600);
    EXPECT_EQ(Label(), "Timeout: 60sec");
    // A marker that a change event would overwrite. Both calls below leave the position alone: 600
    // is the present one, and 601 is clamped to it.
    form->TimeoutLabel->SetCaption("untouched");
    form->TimeoutTrack->SetPosition(600);
    form->TimeoutTrack->SetPosition(601);
    EXPECT_EQ(Label(), "untouched");
    form->TimeoutTrack->SetPosition(-5);
    EXPECT_EQ(form->TimeoutTrack->Position(), 0);
    EXPECT_EQ(Label(), "Timeout: 0sec");
}

TEST_F(WatchdogTest, KeysMoveTheSliderAsOnTheOriginalTrackBar)
{
    QWidget* track = form->TimeoutTrack->Widget();
    // Each step starts where the one before it ended: 100, Right to 101, Down to 102, and so on.
    // Down and Page Down move towards Max here, the opposite of a QSlider's default, and a page is
    // 10.
    const struct {
        Qt::Key key;
        int position;
    } steps[] = {
        {Qt::Key_Right, 101},  {Qt::Key_Down, 102}, {Qt::Key_Left, 101},  {Qt::Key_Up, 100}, {Qt::Key_PageDown, 110},
        {Qt::Key_PageUp, 100}, {Qt::Key_End, 600},  {Qt::Key_Right, 600}, {Qt::Key_Home, 0}, {Qt::Key_Left, 0},
    };
    for (const auto& step : steps) {
        // Right at 600 and Left at 0 do not move the slider, so only a replaced marker shows that
        // the event was raised there too.
        form->TimeoutLabel->SetCaption("stale");
        PressKeys(track, {step.key});
        EXPECT_EQ(form->TimeoutTrack->Position(), step.position) << QTest::toString(step.key);
        // Every notification raises the event, even one at the same position.
        std::string seconds = std::to_string(step.position / 10);
        if (step.position % 10) seconds += "." + std::to_string(step.position % 10);
        EXPECT_EQ(Label(), "Timeout: " + seconds + "sec") << QTest::toString(step.key);
    }
    EXPECT_TRUE(fake::Lib().writes.empty()) << "moving the slider sends nothing";
}

// Anywhere in the control beside the thumb: the channel's rows and the tick
// rows under it alike.
TEST_F(WatchdogTest, AClickBesideTheThumbMovesOnePage)
{
    QSlider* slider = Slider();
    const QRect handle = ThumbAt(slider->value());
    // The fixed rows in the table, such as 28 and 31, are counted from the slider's top and fit
    // only this height.
    ASSERT_EQ(slider->height(), 32);
    const struct {
        const char* name;
        int dx;  // from the thumb's edge on that side
        int y;
        int position;
    } clicks[] = {
        {"right, the thumb's centre row", 40, handle.center().y(), 110},
        {"left, the thumb's centre row", -40, handle.center().y(), 90},
        {"right, the top row", 40, 0, 110},
        {"right, the first row under the channel", 40, 24, 110},
        {"right, a tick row", 40, 28, 110},
        {"left, a tick row", -40, 28, 90},
        {"left, the bottom row", -40, 31, 90},
    };
    for (const auto& click : clicks) {
        // Back to 100 before each click, because `handle` was measured there.
        form->TimeoutTrack->SetPosition(100);
        form->TimeoutLabel->SetCaption("stale");
        // dx carries its own sign: 40 lands to the right of the right edge, -40 to the left of the
        // left edge.
        const QPoint at(click.dx > 0 ? handle.right() + click.dx : handle.left() + click.dx, click.y);
        QTest::mouseClick(Window(), Qt::LeftButton, {}, slider->mapTo(form->Widget(), at));
        EXPECT_EQ(form->TimeoutTrack->Position(), click.position) << click.name;
        EXPECT_EQ(Label(), "Timeout: " + std::to_string(click.position / 10) + "sec") << click.name;
    }
}

// The thumb is ThumbLength across the channel, as the design has it, not
// as tall as the control: just above or below it a press pages, on it a
// press drags.
TEST_F(WatchdogTest, TheThumbIsThumbLengthAcrossAndOnlyAPressOnItDrags)
{
    const QRect thumb = ThumbAt(100);
    ASSERT_EQ(thumb.height(), form->TimeoutTrack->ThumbLength());
    ASSERT_EQ(thumb.height(), 15);
    // These points are within the thumb's columns but one row outside it. The half they are in
    // decides the direction: left of the middle pages down to 90, right of it up to 110.
    const struct {
        const char* name;
        QPoint at;
        int position;
    } presses[] = {
        {"just above, left of its middle", {thumb.left() + 1, thumb.top() - 1}, 90},
        {"just above, right of its middle", {thumb.right() - 1, thumb.top() - 1}, 110},
        {"just below, left of its middle", {thumb.left() + 1, thumb.bottom() + 1}, 90},
        {"just below, right of its middle", {thumb.right() - 1, thumb.bottom() + 1}, 110},
    };
    for (const auto& press : presses) {
        form->TimeoutTrack->SetPosition(100);
        QTest::mouseClick(Window(), Qt::LeftButton, {}, InWindow(press.at));
        EXPECT_EQ(form->TimeoutTrack->Position(), press.position) << press.name;
    }

    // On its top and bottom rows: a drag, which follows the pointer off the page grid.
    for (const int y : {thumb.top(), thumb.bottom()}) {
        form->TimeoutTrack->SetPosition(100);
        // Grips the thumb in its middle column, so that its centre can be compared with the
        // pointer after the drag.
        const QPoint from(thumb.center().x(), y), to = from + QPoint(53, 0);
        QTest::mousePress(Window(), Qt::LeftButton, {}, InWindow(from));
        QTest::mouseMove(Window(), InWindow(to));
        QTest::mouseRelease(Window(), Qt::LeftButton, {}, InWindow(to));
        const int position = form->TimeoutTrack->Position();
        // A page step would have ended at exactly 110, so a greater position shows that the thumb
        // was dragged.
        EXPECT_GT(position, 110) << "row " << y;
        // One pixel is allowed for rounding, as positions and pixels do not match one to one.
        EXPECT_LE(std::abs(ThumbAt(position).center().x() - to.x()), 1) << "row " << y << ": at " << position;
        EXPECT_EQ(Label(), "Timeout: " + vcl::FloatToStr(position / 10.0) + "sec") << "row " << y;
    }
}

TEST_F(WatchdogTest, HoldingAPressInTheChannelPagesFromWhereItWasUntilTheThumbReachesThePointer)
{
    QSlider* slider = Slider();
    // Off the grid of tens, so that paging can be told from a jump to the pointer.
    PressKeys(slider, {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right});
    ASSERT_EQ(form->TimeoutTrack->Position(), 103);

    // The presses build on each other without a reset. At a range of 600 the pointer is at roughly
    // 270, then 90, then 360, so the thumb goes up, down and up again, and the grid that began at
    // 103 has to survive all three.
    const struct {
        const char* name;
        double at;  // where the pointer is, as a fraction of the slider's width
        int y;      // -1: the thumb's centre row
    } presses[] = {{"towards Max", 0.45, -1}, {"towards Min", 0.15, -1}, {"towards Max in the tick rows", 0.6, 28}};
    for (const auto& press : presses) {
        const QPoint pointer(static_cast<int>(slider->width() * press.at),
                             press.y < 0 ? ThumbAt(103).center().y() : press.y);
        const int start = form->TimeoutTrack->Position();
        QTest::mousePress(Window(), Qt::LeftButton, {}, slider->mapTo(form->Widget(), pointer));
        // Held until the position has stopped changing for longer than the
        // first repeat takes.
        int last = -1;
        // Ends after fifteen rounds in a row without movement; a round that moved the thumb sets
        // the count back to 0. The condition given to WaitFor is false throughout, so each round
        // waits out its limit while the press is held.
        for (int quiet = 0; quiet < 15; quiet = form->TimeoutTrack->Position() == last ? quiet + 1 : 0) {
            last = form->TimeoutTrack->Position();
            testsupport::WaitFor([] { return false; }, 50);
        }
        QTest::mouseRelease(Window(), Qt::LeftButton, {}, slider->mapTo(form->Widget(), pointer));
        const int position = form->TimeoutTrack->Position();
        EXPECT_NE(position, start) << press.name;
        // From 103, pages lead to 93, 113, 273 and so on. Going down works as well: (93 - 103) %
        // 10 is 0.
        EXPECT_EQ((position - 103) % 10, 0) << press.name << ": " << position << " is off the page grid";
        // Measured again at the final position. The pointer may be anywhere across the thumb,
        // since paging stops as soon as the thumb covers it.
        const QRect thumb = ThumbAt(position);
        EXPECT_TRUE(thumb.left() <= pointer.x() && pointer.x() <= thumb.right())
            << press.name << ": the thumb stopped short of the pointer";
        EXPECT_EQ(slider->value(), position) << press.name;
        // On the page grid from 103, so always so many seconds and three tenths.
        EXPECT_EQ(Label(), "Timeout: " + std::to_string(position / 10) + ".3sec") << press.name;
    }
}

TEST_F(WatchdogTest, TheWheelTurnedUpMovesTowardsMin)
{
    QWidget* track = form->TimeoutTrack->Widget();
    const QPoint centre = track->rect().center();
    // An angle of 120 is one notch, and a positive y means turned away from the user. A QSlider
    // would by default go up to 103 on this; the track bar goes down to 97.
    QWheelEvent up(centre, track->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(track, &up);
    // One notch: Qt's three lines of one step each.
    EXPECT_EQ(form->TimeoutTrack->Position(), 97);
    EXPECT_EQ(Label(), "Timeout: 9.7sec");
}

struct RecordCase {
    const char* name;
    std::vector<std::string> clicks;  // A, B: Output buttons; a number: that bit's indicator
    int position;
    // The expected bytes in the form that Hex writes.
    std::string record;
};

// WatchdogTest is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class RecordTest : public WatchdogTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordTest, SetSendsTheRecordOnce)
{
    // The order of the clicks matters: "A", "0", "A" presses the Output button, switches bit 0 and
    // releases the button again.
    for (const std::string& c : GetParam().clicks) {
        if (c == "A")
            Click(form->OutButtonA->Widget());
        else if (c == "B")
            Click(form->OutButtonB->Widget());
        else
            ClickImage(std::stoi(c));
    }
    form->TimeoutTrack->SetPosition(GetParam().position);
    // Nothing before Set may write, so the single write counted below is the one Set sent.
    ASSERT_TRUE(fake::Lib().writes.empty());
    Click(Set());
    ASSERT_EQ(fake::Lib().writes.size(), 1u);
    const fake::Write& w = fake::Lib().writes.front();
    EXPECT_EQ(w.deviceIndex, -3);
    EXPECT_EQ(w.request, 0x2Eu);
    EXPECT_EQ(w.value, 0u);
    EXPECT_EQ(w.index, 0u);
    EXPECT_EQ(Hex(w.data), GetParam().record);
    EXPECT_EQ(form->BlurbMemo->Text(), "Watchdog config set!");
}

// Both Output buttons come first, then the sixteen indicators, for the case in which all bits are
// low.
std::vector<std::string> EveryBit()
{
    std::vector<std::string> clicks{"A", "B"};
    for (int bit = 0; bit < 16; ++bit) clicks.push_back(std::to_string(bit));
    return clicks;
}

// The bytes can be followed from the cases: the position comes first, low byte first, so 600 =
// 0x0258 gives 58 02. The third byte is 01 for A, 02 for B and 03 for both. The last two hold the
// bits, again low byte first: bit 3 low turns FF into F7, and bits 8 and 15 low turn the second FF
// into 7E.
INSTANTIATE_TEST_SUITE_P(Records, RecordTest,
                         ::testing::Values(RecordCase{"AtStart", {}, 100, "64 00 00 FF FF"},
                                           RecordCase{"PortABit3Low", {"A", "3"}, 125, "7D 00 01 F7 FF"},
                                           RecordCase{"PortBBits8And15Low", {"B", "8", "15"}, 600, "58 02 02 FF 7E"},
                                           RecordCase{"AllLow", EveryBit(), 1, "01 00 03 00 00"},
                                           RecordCase{"ZeroTimeout", {}, 0, "00 00 00 FF FF"},
                                           // Inputs send their bits high whatever was set before.
                                           RecordCase{"ReleasedPort", {"A", "0", "A"}, 100, "64 00 00 FF FF"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchdogTest, AFailedWriteShowsTheSignedResult)
{
    // The library's result is unsigned, but the message shows the same 32 bits as a signed number:
    // 0xFFFFFFFF reads -1 and 0x80000000 reads -2147483648.
    const struct {
        std::uint32_t result;
        const char* text;
    } cases[] = {{1, "Error 1 setting watchdog config."},
                 {0xFFFFFFFFu, "Error -1 setting watchdog config."},
                 {1460, "Error 1460 setting watchdog config."},
                 {0x80000000u, "Error -2147483648 setting watchdog config."}};
    for (const auto& c : cases) {
        fake::Lib().writeResult = c.result;
        Click(Set());
        EXPECT_EQ(form->BlurbMemo->Text(), c.text);
    }
    // The scripted result stays in force until it is changed, so success has to be set explicitly.
    fake::Lib().writeResult = 0;
    Click(Set());
    EXPECT_EQ(form->BlurbMemo->Text(), "Watchdog config set!") << "the memo is replaced whole";
    EXPECT_EQ(form->BlurbMemo->Lines().Count(), 1);
}

TEST_F(WatchdogTest, EachPressSendsAFreshRecordAndChangesNothingElse)
{
    Click(form->OutButtonA->Widget());
    ClickImage(5);
    Click(Set());
    Click(Set());
    ASSERT_EQ(fake::Lib().writes.size(), 2u);
    // The two records being equal shows that the first press did not alter the state from which
    // the second is made.
    EXPECT_EQ(fake::Lib().writes[0].data, fake::Lib().writes[1].data);
    // All sixteen bits start high; bit 5 low takes 0x20 from 0xFFFF and leaves 0xFFDF.
    EXPECT_EQ(form->DIOState(), 0xFFDF);
    EXPECT_TRUE(form->OutButtonA->Down());
    EXPECT_EQ(form->TimeoutTrack->Position(), 100);
    // Space on the focused Set button presses it, too.
    PressKeys(Set(), {Qt::Key_Space});
    EXPECT_EQ(fake::Lib().writes.size(), 3u);
}

TEST_F(WatchdogTest, EnterOnTheFocusedSetButtonSendsTheRecordOncePerPress)
{
    QWidget* set = Set();
    set->setFocus();
    // Without the focus the keys below would not test what Enter does on this button.
    ASSERT_TRUE(set->hasFocus());
    QTest::keyClick(set, Qt::Key_Return);
    EXPECT_EQ(fake::Lib().writes.size(), 1u) << "Enter";
    QTest::keyClick(set, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(fake::Lib().writes.size(), 2u) << "keypad Enter";
    // A key held down repeats its press; that is still the one press.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
    QCoreApplication::sendEvent(set, &repeat);
    QTest::keyRelease(set, Qt::Key_Return);
    EXPECT_EQ(fake::Lib().writes.size(), 2u) << "auto-repeat";
    // Escape must neither press the button nor close the window, hence the check of Showing as
    // well.
    QTest::keyClick(set, Qt::Key_Escape);
    EXPECT_EQ(fake::Lib().writes.size(), 2u) << "Escape";
    EXPECT_TRUE(form->Showing());
    ASSERT_EQ(fake::Lib().writes.size(), 2u);
    EXPECT_EQ(Hex(fake::Lib().writes[1].data), "64 00 00 FF FF");
}

TEST_F(WatchdogTest, AnExceptionInSetIsShownAndTheWindowCarriesOn)
{
    fake::Lib().onWrite = [] { throw vcl::Exception("Transfer aborted"); };
    // Set up before the click, because the box appears while Click is still running and its result
    // is read straight afterwards.
    const auto box = testsupport::AcceptNextMessageBox();
    Click(Set());
    EXPECT_TRUE(box->shown);
    // The message thrown has no full stop; the box shows it with one added.
    EXPECT_EQ(box->text, "Transfer aborted.");
    // The memo still has its five lines, so neither the success text nor an error text has
    // replaced them.
    EXPECT_EQ(form->BlurbMemo->Lines().Count(), 5) << "the instructions stay";
    // The hook would throw on the next write too, so it is removed before trying Set again.
    fake::Lib().onWrite = nullptr;
    Click(Set());
    EXPECT_EQ(form->BlurbMemo->Text(), "Watchdog config set!");
}

TEST_F(WatchdogTest, AThrownObjectWithoutAMessageIsShownWithAFixedText)
{
    // A library may throw anything, not only std::exception.
    fake::Lib().onWrite = [] { throw 42; };
    const auto box = testsupport::AcceptNextMessageBox();
    Click(Set());
    EXPECT_TRUE(box->shown);
    // The number 42 carries no text to show, so the expected wording is taken from the
    // application's own table instead of being repeated here.
    EXPECT_EQ(box->text.toStdString(), vcl::TApplication::ExceptionText(vcl::TApplication::UnknownExceptionText));
    fake::Lib().onWrite = nullptr;
    Click(Set());
    EXPECT_EQ(form->BlurbMemo->Text(), "Watchdog config set!") << "the window carries on";
}

}  // namespace
