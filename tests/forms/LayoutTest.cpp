// The main window's layout, read from the real widgets: at the design size,
// larger, narrower and shorter than the docked groups.

#include "MainWindowFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>

#include <map>

namespace {

using Layout = std::map<std::string, QRect>;

// Left of the indicator (and bit label) of bit `tag`: most significant bit
// of each port at the left.
int BitLeft(int tag)
{
    // Bits are 24 pixels apart, the width of an indicator, so the columns touch: bit 0 is at 176
    // and bit 7 at 176 - 168 = 8, bit 8 at 376 and bit 15 at 208. The leftmost columns line up
    // with the port captions and Output buttons at 8 and 208.
    return tag < 8 ? 176 - 24 * tag : 376 - 24 * (tag - 8);
}

// Where every control belongs for a docking area of width w and memo height m.
Layout Expected(int w, int m)
{
    // The memo and the groups are placed in the docking area, the other controls relative to their
    // group. The groups take 113 + 65 = 178 pixels below the memo, so m is normally the client
    // height less 178. The slider and Set share a strip: at w = 408 the slider ends at 2 + 372 =
    // 374, where Set begins, and Set ends at 406.
    Layout layout{
        {"BlurbMemo", {0, 0, w, m}},           {"GroupBox1", {0, m, w, 113}},
        {"GroupBox2", {0, m + 113, w, 65}},    {"Label2", {8, 16, 65, 17}},
        {"Label3", {208, 16, 65, 17}},         {"OutButtonA", {8, 80, 193, 25}},
        {"OutButtonB", {208, 80, 193, 25}},    {"TimeoutLabel", {2, 15, w - 4, 16}},
        {"TimeoutTrack", {2, 31, w - 36, 32}}, {"SetWatchdogButton", {w - 34, 31, 32, 32}},
    };
    for (int tag = 0; tag < 16; ++tag) {
        // Tag 11 gives Image12 and BitLabelB3, at the same left and of the same width.
        layout["Image" + std::to_string(tag + 1)] = {BitLeft(tag), 48, 24, 24};
        layout[std::string("BitLabel") + (tag < 8 ? "A" : "B") + std::to_string(tag % 8)] = {BitLeft(tag), 32, 24, 13};
    }
    return layout;
}

// The base fixture leaves the window hidden, so tests that depend on real sizes, focus or
// visibility call ShowAndActivate first; those that read just captions, settings or fonts do
// without.
class LayoutTest : public MainWindowTest {
protected:
    void ExpectLayout(const Layout& expected)
    {
        for (const auto& [name, rect] : expected) {
            vcl::TControl& c = Control(name);
            EXPECT_EQ(c.Widget()->geometry(), rect) << name;
            // The control's own idea of its bounds must agree with the Qt widget's geometry, here
            // given as left, top, width and height.
            EXPECT_EQ(c.BoundsRect(), (vcl::TRect{rect.x(), rect.y(), rect.width(), rect.height()})) << name;
        }
    }

    QScrollBar* FormScrollBar()
    {
        // The search stops at direct children, so that the memo's own scroll bars are not taken
        // for the window's. The tests expect the bar to exist even when it is not needed; it is
        // then hidden.
        return form->Widget()->findChild<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly);
    }
};

TEST_F(LayoutTest, AtTheDesignSize)
{
    ShowAndActivate();
    EXPECT_EQ(form->Widget()->size(), QSize(408, 304));
    // These are outer sizes: 8 more than the client width and 27 more than the client height.
    EXPECT_EQ(form->Width(), 416);
    EXPECT_EQ(form->Height(), 331);
    ExpectLayout(Expected(408, 126));
    EXPECT_FALSE(FormScrollBar()->isVisible());
}

TEST_F(LayoutTest, LargerGivesTheMemoAllHeightAndEveryStripTheWidth)
{
    ShowAndActivate();
    ResizeClient(1600, 1000);
    // The groups keep their heights, so the memo gets 1000 - 178 = 822.
    ExpectLayout(Expected(1600, 1000 - 178));
    EXPECT_FALSE(FormScrollBar()->isVisible());
}

TEST_F(LayoutTest, NarrowerClipsPortBInsteadOfMovingIt)
{
    ShowAndActivate();
    ResizeClient(300, 304);
    ExpectLayout(Expected(300, 126));
    // The group ends at 300; port B's column at 376 lies beyond it, hidden.
    QWidget* image9 = Control("Image9").Widget();
    EXPECT_TRUE(image9->visibleRegion().isEmpty());
    // Image16 is bit 15, the leftmost of port B: its span from 208 to 232 still lies inside 300.
    EXPECT_FALSE(Control("Image16").Widget()->visibleRegion().isEmpty());
}

TEST_F(LayoutTest, ShorterThanTheGroupsScrollsThemVertically)
{
    ShowAndActivate();
    ResizeClient(408, 120);
    QScrollBar* bar = FormScrollBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->orientation(), Qt::Vertical);
    EXPECT_EQ(form->Widget()->findChildren<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly).size(), 1)
        << "never a horizontal bar";
    // The range is the height of the two groups alone, because the memo has given up all of its
    // height; hence m = 0 in the layout below.
    EXPECT_EQ(form->VertScrollRange(), 178);
    const int barWidth = bar->width();
    // The bar takes its width from the docking area, so the strips end where it begins.
    EXPECT_EQ(bar->geometry(), QRect(408 - barWidth, 0, barWidth, 120));
    ExpectLayout(Expected(408 - barWidth, 0));

    // Both groups can be brought into view.
    QWidget* window = form->Widget();
    const auto visibleInWindow = [&](const char* name) {
        QWidget* w = Control(name).Widget();
        const QRect inWindow(w->mapTo(window, QPoint(0, 0)), w->size());
        return window->rect().contains(inWindow);
    };
    bar->setValue(bar->minimum());
    EXPECT_TRUE(visibleInWindow("GroupBox1"));
    bar->setValue(bar->maximum());
    // The range of 178 less the visible 120 leaves 58. Scrolled that far, GroupBox2 moves from 113
    // to 55 and ends at 55 + 65 = 120, flush with the bottom edge.
    EXPECT_EQ(bar->maximum(), 178 - 120);
    EXPECT_TRUE(visibleInWindow("GroupBox2"));

    // The bar is still at its end here, so growing back must also undo the offset, or the groups
    // would sit 58 pixels too high.
    ResizeClient(408, 304);
    EXPECT_FALSE(bar->isVisible());
    ExpectLayout(Expected(408, 126));
}

TEST_F(LayoutTest, TabIntoAControlOutOfViewScrollsItIntoView)
{
    ShowAndActivate();
    ResizeClient(408, 120);
    QScrollBar* bar = FormScrollBar();
    ASSERT_TRUE(bar->isVisible());
    QWidget* window = form->Widget();
    const auto wholeInView = [&](QWidget* w) {
        return window->rect().contains(QRect(w->mapTo(window, QPoint(0, 0)), w->size()));
    };
    QWidget* track = form->TimeoutTrack->Widget();
    QWidget* set = form->SetWatchdogButton->Widget();
    // The slider spans 113 + 31 = 144 to 176, below the visible 120, so showing it whole takes at
    // least 56 pixels of scrolling. Without this check the later ones could pass with no
    // scrolling.
    ASSERT_FALSE(wholeInView(track));
    ASSERT_EQ(QApplication::focusWidget(), form->BlurbMemo->Widget());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), track);
    EXPECT_TRUE(wholeInView(track));
    QTest::keyClick(track, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), set);
    EXPECT_TRUE(wholeInView(set));
    // Back to the memo at the top, which scrolls back up.
    QTest::keyClick(set, Qt::Key_Tab);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(wholeInView(form->GroupBox1->Widget()));
}

TEST_F(LayoutTest, CaptionsTagsAndSettings)
{
    EXPECT_EQ(form->Caption(), "Vantrel Watchdog Sample");
    EXPECT_EQ(form->Position(), vcl::TPosition::poDefaultPosOnly);
    EXPECT_EQ(form->GroupBox1->Caption(), "Digital I/O");
    EXPECT_EQ(form->GroupBox2->Caption(), "Watchdog");
    EXPECT_EQ(form->Label2->Caption(), "Port A");
    EXPECT_EQ(form->Label3->Caption(), "Port B");
    EXPECT_EQ(form->SetWatchdogButton->Caption(), "Set");
    EXPECT_FALSE(form->SetWatchdogButton->Default());
    EXPECT_FALSE(form->SetWatchdogButton->Cancel());
    EXPECT_EQ(form->SetWatchdogButton->Align(), vcl::TAlign::alRight);
    // Each button is alone in its group, so pressing one leaves the other as it is, and AllowAllUp
    // lets a second click release it. Without a focus policy they also stay out of the Tab order.
    for (vcl::TSpeedButton* b : {form->OutButtonA, form->OutButtonB}) {
        EXPECT_EQ(b->Caption(), "Output");
        EXPECT_TRUE(b->AllowAllUp());
        EXPECT_FALSE(b->Down());
        EXPECT_EQ(b->Widget()->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_EQ(form->OutButtonA->GroupIndex(), 1);
    EXPECT_EQ(form->OutButtonB->GroupIndex(), 2);
    EXPECT_EQ(form->OutButtonA->Tag(), 0);
    EXPECT_EQ(form->OutButtonB->Tag(), 1);
    for (int tag = 0; tag < 16; ++tag) {
        // The cast to a reference throws std::bad_cast if the control is not a label.
        auto& label = dynamic_cast<vcl::TLabel&>(
            Control(std::string("BitLabel") + (tag < 8 ? "A" : "B") + std::to_string(tag % 8)));
        EXPECT_EQ(label.Caption(), std::to_string(tag % 8));
        EXPECT_EQ(label.Alignment(), vcl::TAlignment::taCenter);
        EXPECT_EQ(label.Layout(), vcl::TTextLayout::tlCenter);
        EXPECT_FALSE(label.AutoSize());
        EXPECT_EQ(Control("Image" + std::to_string(tag + 1)).Tag(), tag);
    }
    const vcl::TTrackBar& track = *form->TimeoutTrack;
    EXPECT_EQ(track.Min(), 0);
    EXPECT_EQ(track.Max(), 600);
    EXPECT_EQ(track.LineSize(), 1);
    EXPECT_EQ(track.PageSize(), 10);
    EXPECT_EQ(track.Frequency(), 10);
    EXPECT_EQ(track.TickMarks(), vcl::TTickMark::tmBottomRight);
    EXPECT_EQ(track.TickStyle(), vcl::TTickStyle::tsAuto);
    EXPECT_EQ(track.ThumbLength(), 15);
    EXPECT_EQ(form->LevelImages->Width(), 24);
    EXPECT_EQ(form->LevelImages->Height(), 24);
    EXPECT_EQ(form->LevelImages->Count(), 3);
    // Ten controls listed by name in Expected, 16 indicators, 16 bit labels and LevelImages make
    // 43. Adding a component to the form changes this number.
    EXPECT_EQ(form->ComponentCount(), 43);
}

TEST_F(LayoutTest, TheWindowUsesTheDialogFontWhenItIsInstalled)
{
    // QFontInfo tells which font is really used, so a substitute shows up as another family and
    // the test is skipped instead of failing.
    if (QFontInfo(QFont("MS Sans Serif")).family() != "MS Sans Serif") GTEST_SKIP() << "fonts-wine is not installed";
    EXPECT_EQ(QFontInfo(form->BlurbMemo->Widget()->font()).family(), "MS Sans Serif");
    EXPECT_EQ(QFontMetrics(form->Widget()->font()).height(), 13) << "the design's text height: no scaling";
}

TEST_F(LayoutTest, TheMemoHoldsTheInstructionsReadOnlyYetCopyable)
{
    const std::string p1 =
        "First, use the Digital I/O section to configure a DIO state. Note that this state is not immediately "
        "written to the device, instead it's saved for use by the watchdog.";
    const std::string p2 =
        "Then, use the slider to configure the timeout. The maximum timeout is 6553.6sec, but that would be "
        "unwieldy in a sample.";
    const std::string p3 = "Finally, click the Set button to write all of this to the device.";
    // The 8 are the two paragraph breaks of CR LF CR LF, 4 characters each.
    ASSERT_EQ(p1.size() + p2.size() + p3.size() + 8, 360u);
    // The memo reads any line break back as CR LF; the text given it has them already.
    EXPECT_EQ(TForm1::InstructionText, p1 + "\r\n\r\n" + p2 + "\r\n\r\n" + p3);
    EXPECT_EQ(form->BlurbMemo->Text(), TForm1::InstructionText);
    // Three paragraphs with an empty line between each two; counted from zero, the empty ones are
    // 1 and 3.
    EXPECT_EQ(form->BlurbMemo->Lines().Count(), 5);
    EXPECT_EQ(form->BlurbMemo->Lines().Strings(1), "");
    EXPECT_EQ(form->BlurbMemo->Lines().Strings(3), "");
    EXPECT_TRUE(form->BlurbMemo->ReadOnly());
    EXPECT_EQ(form->BlurbMemo->ScrollBars(), vcl::TScrollStyle::ssVertical);

    ShowAndActivate();
    QWidget* memo = form->BlurbMemo->Widget();
    EXPECT_TRUE(memo->hasFocus()) << "the first control in Tab order has the focus";
    QTest::keyClicks(memo, "typed");
    QTest::keyClick(memo, Qt::Key_Delete);
    QTest::keyClick(memo, Qt::Key_Backspace);
    EXPECT_EQ(form->BlurbMemo->Text().size(), 360u) << "no typing";
    // Cleared first, so that text found afterwards comes from this copy.
    QApplication::clipboard()->clear();
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    // The clipboard gets a bare LF where Text() gives CR LF, so it holds 356 characters against
    // 360.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), p1 + "\n\n" + p2 + "\n\n" + p3);
    auto* edit = static_cast<QPlainTextEdit*>(memo);
    EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(edit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

TEST_F(LayoutTest, TabVisitsTheMemoTheSliderAndSetOnly)
{
    ShowAndActivate();
    QWidget* memo = form->BlurbMemo->Widget();
    QWidget* track = form->TimeoutTrack->Widget();
    QWidget* set = form->SetWatchdogButton->Widget();
    ASSERT_EQ(QApplication::focusWidget(), memo);
    // Two rounds show that Tab wraps from Set to the memo and keeps the same order, with the
    // Output buttons left out.
    const QWidget* expected[] = {track, set, memo, track, set, memo};
    for (const QWidget* next : expected) {
        // The key goes to whichever widget has the focus at that moment, since each press moves
        // it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), set);
}

}  // namespace
