// The main window under other desktops' palettes and styles: its labels
// must not stand out from the groups they sit on.

#include "MainWindowFixture.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <functional>

namespace {

// Changes the application's style or palette while the main window is open and judges the result
// by rendered pixels. A case carries a function that makes the change; the test then grabs a
// label's box twice, once with the caption blanked and once with the label hidden, and expects
// equal images. Style and palette belong to the whole application, so the fixture saves them
// before the window is created and restores them after it is freed. The last test bypasses the
// cases and switches to the dark palette itself.
QPalette DarkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(34, 32, 32));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Button, QColor(66, 66, 69));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Base, QColor(20, 20, 20));
    p.setColor(QPalette::Text, Qt::white);
    return p;
}

struct PaletteCase {
    const char* name;
    // Stored here and run in the test body, so building the table of cases does not touch the
    // application.
    std::function<void()> apply;
    bool dark;
};

class PaletteTest : public ShownMainWindowTest, public ::testing::WithParamInterface<PaletteCase> {
protected:
    void SetUp() override
    {
        // The name is kept, not the pointer, because QApplication deletes the old style when
        // setStyle replaces it.
        style_ = QApplication::style()->name();
        palette_ = QApplication::palette();
        ShownMainWindowTest::SetUp();
    }
    void TearDown() override
    {
        ShownMainWindowTest::TearDown();
        QApplication::setStyle(QStyleFactory::create(style_));
        // Set after the style, so the saved palette is what remains whatever the style change did
        // to it.
        QApplication::setPalette(palette_);
    }

    // The pixels of a control's box as the window shows them.
    QImage Pixels(QWidget* w)
    {
        // Lets pending style, palette and layout events take effect before the grab.
        QApplication::processEvents();
        return form->Widget()->grab(QRect(w->mapTo(form->Widget(), QPoint(0, 0)), w->size())).toImage();
    }

private:
    QString style_;
    QPalette palette_;
};

TEST_P(PaletteTest, ALabelsBoxShowsExactlyWhatItsGroupShowsThere)
{
    // Applied to the open window, as a desktop's change of theme is.
    GetParam().apply();
    for (const char* name : {"Label2", "BitLabelA3", "BitLabelB0", "TimeoutLabel"}) {
        auto& label = Control(name);
        QWidget* w = label.Widget();
        const std::string caption = label.Caption();
        label.SetCaption("");
        const QImage withLabel = Pixels(w);
        // A hidden widget keeps its geometry, so the second grab covers the same box and shows
        // what lies beneath.
        w->hide();
        const QImage withoutLabel = Pixels(w);
        w->show();
        label.SetCaption(caption);
        // Two null images would compare equal and prove nothing.
        ASSERT_FALSE(withLabel.isNull()) << name;
        EXPECT_EQ(withLabel, withoutLabel) << name << ": the label's box stands out";
        const QColor centre = withLabel.pixelColor(withLabel.rect().center());
        if (GetParam().dark) {
            // The dark window colour (34, 32, 32) has a grey value of 32. Without this limit the
            // case would also pass if label and group both ignored the palette.
            EXPECT_LT(qGray(centre.rgb()), 80) << name << " is not on the dark palette";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, PaletteTest,
                         ::testing::Values(PaletteCase{"Default", [] {}, false},
                                           PaletteCase{"Fusion",
                                                       [] {
                                                           QApplication::setStyle(QStyleFactory::create("Fusion"));
                                                           // Read after setStyle, so this is Fusion's own
                                                           // palette.
                                                           QApplication::setPalette(
                                                               QApplication::style()->standardPalette());
                                                       },
                                                       false},
                                           PaletteCase{"Dark", [] { QApplication::setPalette(DarkPalette()); }, true}),
                         [](const auto& info) { return std::string(info.param.name); });

using OwnColourTest = PaletteTest;

// No parameter exists in a TEST_F, so this body must not call GetParam.
TEST_F(OwnColourTest, ALabelOfAnotherSystemColourFillsItsBoxAndFollowsThePalette)
{
    auto* label = vcl::New<vcl::TLabel>(form);
    label->SetAutoSize(false);
    label->SetBounds(300, 16, 40, 13);
    label->SetParent(form->GroupBox1);
    label->SetColor(vcl::clWindow);
    EXPECT_EQ(Pixels(label->Widget()).pixelColor(5, 5), QApplication::palette().color(QPalette::Base));
    QApplication::setPalette(DarkPalette());
    // 20, 20, 20 is the dark palette's Base: the label keeps the system colour's name and looks
    // the value up again.
    EXPECT_EQ(Pixels(label->Widget()).pixelColor(5, 5), QColor(20, 20, 20));
}

}  // namespace
