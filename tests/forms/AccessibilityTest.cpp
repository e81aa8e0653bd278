// What a screen reader learns of the windows through Qt's accessibility
// interfaces: a name for every control, and the state or value that the
// window shows only as a picture or a position.

#include "Detect.h"
#include "MainWindowFixture.h"

#include <QAccessible>
#include <QLocale>

namespace {

// Throws instead of returning null, so callers can use the result directly. Qt owns the interface;
// callers must not delete it.
QAccessibleInterface* Accessible(vcl::TControl& control)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control.Widget());
    if (a == nullptr) throw std::runtime_error("no accessible interface for " + control.Name());
    return a;
}

std::string Text(vcl::TControl& control, QAccessible::Text t)
{
    return Accessible(control)->text(t).toStdString();
}

using AccessibilityTest = ShownMainWindowTest;

TEST_F(AccessibilityTest, EveryControlHasANameOfItsOwn)
{
    for (int i = 0; i < form->ComponentCount(); ++i) {
        auto* control = dynamic_cast<vcl::TControl*>(form->Components(i));
        // Components that are not controls have nothing on screen to name and are skipped.
        if (control == nullptr) continue;
        const std::string name = Text(*control, QAccessible::Name);
        EXPECT_NE(name, "") << control->Name();
        // Qt names a control it knows nothing of after the group around it.
        if (control->Parent() != form) {
            EXPECT_NE(name, control->Parent()->Caption()) << control->Name();
        }
    }
    EXPECT_EQ(Accessible(*form)->role(), QAccessible::Window);
    EXPECT_EQ(Text(*form, QAccessible::Name), "Vantrel Watchdog Sample");
}

// Each row gives the role and name a control must report. An empty value means that value and
// description are not checked for that row, not that they must be empty.
TEST_F(AccessibilityTest, ControlsAreNamedByWhatTheyShow)
{
    const struct {
        const char* control;
        QAccessible::Role role;
        std::string name, value;
    } expected[] = {
        {"Image1", QAccessible::Graphic, "Port A bit 0", "input"},
        {"Image4", QAccessible::Graphic, "Port A bit 3", "input"},
        {"Image16", QAccessible::Graphic, "Port B bit 7", "input"},
        {"OutButtonA", QAccessible::Button, "Port A output", ""},
        {"OutButtonB", QAccessible::Button, "Port B output", ""},
        {"TimeoutTrack", QAccessible::Slider, "Watchdog timeout", "10 seconds"},
        {"BlurbMemo", QAccessible::EditableText, "Messages", ""},
        {"SetWatchdogButton", QAccessible::Button, "Set", ""},
    };
    for (const auto& e : expected) {
        vcl::TControl& c = Control(e.control);
        EXPECT_EQ(Accessible(c)->role(), e.role) << e.control;
        EXPECT_EQ(Text(c, QAccessible::Name), e.name) << e.control;
        if (!e.value.empty()) {
            EXPECT_EQ(Text(c, QAccessible::Value), e.value) << e.control;
            EXPECT_EQ(Text(c, QAccessible::Description), e.value) << e.control << ": read after the name";
        }
    }
    // The indicators and Output buttons stay mouse-only; a screen reader still reads them.
    for (const char* name : {"Image4", "OutButtonA"})
        EXPECT_FALSE(Accessible(Control(name))->state().focusable) << name;
}

// Follows port A through one full cycle: switching it to output turns its indicators from "input"
// to "high", a click on Image4 turns that bit alone "low", and switching back makes it "input"
// again. The interface is fetched once and its state read anew after each click, so it has to
// report the current state.
TEST_F(AccessibilityTest, StatesFollowTheClicks)
{
    QAccessibleInterface* output = Accessible(*form->OutButtonA);
    EXPECT_TRUE(output->state().checkable);
    EXPECT_FALSE(output->state().checked);
    Click(form->OutButtonA->Widget());
    EXPECT_TRUE(output->state().checked);
    EXPECT_TRUE(output->state().pressed);
    EXPECT_EQ(Text(*form->Image4, QAccessible::Value), "high");
    Click(form->Image4->Widget());
    EXPECT_EQ(Text(*form->Image4, QAccessible::Value), "low");
    // Image3 is on the same port and was not clicked, so it shows that the click changed one bit
    // only.
    EXPECT_EQ(Text(*form->Image3, QAccessible::Value), "high");
    EXPECT_EQ(Text(*form->Image9, QAccessible::Value), "input") << "port B is still an input";
    Click(form->OutButtonA->Widget());
    EXPECT_FALSE(output->state().checked);
    EXPECT_EQ(Text(*form->Image4, QAccessible::Value), "input");
}

// The slider counts tenths of a second: position 125 reads "12.5 seconds" and 600 reads "60
// seconds". Position 10 checks the singular "1 second", and 0 checks that zero takes the plural.
// The numeric interface keeps the raw position.
TEST_F(AccessibilityTest, TheSlidersValueReadsAsItsLabelDoes)
{
    QAccessibleInterface* track = Accessible(*form->TimeoutTrack);
    QAccessibleValueInterface* value = track->valueInterface();
    // Stops the test here, since the pointer is used in all that follows.
    ASSERT_NE(value, nullptr);
    const struct {
        int position;
        std::string text;
    } cases[] = {{125, "12.5 seconds"}, {10, "1 second"}, {0, "0 seconds"}, {600, "60 seconds"}};
    for (const auto& c : cases) {
        form->TimeoutTrack->SetPosition(c.position);
        EXPECT_EQ(Text(*form->TimeoutTrack, QAccessible::Value), c.text);
        EXPECT_EQ(value->currentValue().toInt(), c.position);
    }
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 600);
    EXPECT_EQ(value->minimumStepSize().toInt(), 1);
    // Set from assistive technology, as the user's moving it: the label follows.
    value->setCurrentValue(250);
    // The three checks cover the control's position, the visible label and the spoken text. 250
    // tenths give "25sec" in the label but "25 seconds" to a screen reader, so the two wordings
    // differ on purpose of the expectations here.
    EXPECT_EQ(form->TimeoutTrack->Position(), 250);
    EXPECT_EQ(form->TimeoutLabel->Caption(), "Timeout: 25sec");
    EXPECT_EQ(Text(*form->TimeoutTrack, QAccessible::Value), "25 seconds");
}

// Has no fixture, so it resets the scripted library and frees the dialog itself. The reset comes
// first because the dialog scans for devices while it is constructed.
TEST(DetectAccessibilityTest, TheListAndTheMemoAreNamedByTheirRole)
{
    fake::Reset();
    TForm2* dialog = vcl::New<TForm2>(nullptr);
    EXPECT_EQ(Accessible(*dialog->DeviceList)->role(), QAccessible::List);
    EXPECT_EQ(Text(*dialog->DeviceList, QAccessible::Name), "Devices");
    EXPECT_EQ(Text(*dialog->StatusMemo, QAccessible::Name), "Status");
    // The buttons read as their captions, while the list and the memo must answer with a name even
    // though their contents are not one.
    EXPECT_EQ(Text(*dialog->GoButton, QAccessible::Name), "Go");
    EXPECT_EQ(Text(*dialog->DetectButton, QAccessible::Name), "Redetect");
    vcl::TObject::Free(dialog);
}

}  // namespace
