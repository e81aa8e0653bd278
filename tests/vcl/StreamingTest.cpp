// Building forms from definitions: classes by name, properties by name,
// events and fields bound to the form, and every fault named precisely.

#include "vcl/ComCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Builds a form from definition text and checks the components, properties, field and event
// bindings, layout and fonts that result, or the message of the error thrown. Definitions go
// through TTestForm, which declares what may be bound and passes that list, the text and a file
// name to the reader. StreamingTest holds one form for a single test and frees it afterwards.
// StreamingErrorTest reuses that fixture with a table of faulty definitions. The form declares two
// fields that a definition has to fill, so the tests include an OkButton and a Notes even where
// they play no part.
class TTestForm : public vcl::TForm {
public:
    explicit TTestForm(vcl::TComponent* owner) : TForm(owner) {}

    // Fills a fresh list of bindable names, then hands it to the reader along with the text. The
    // name "test.dfm" opens no file here; it is the prefix the fault tests expect in their
    // messages.
    void Read(const std::string& text)
    {
        vcl::Published published;
        // Has to run before the read, which looks up the root's class, the fields and the event
        // methods in this list.
        DeclarePublished(published);
        vcl::ReadComponentText(*this, published, text, "test.dfm");
    }

    // Null until a read binds them by name. This class never deletes them, and a test asserts that
    // they are set before it follows them.
    vcl::TButton* OkButton = nullptr;
    vcl::TMemo* Notes = nullptr;
    int clicks = 0;
    vcl::TObject* lastSender = nullptr;

    // Keeps the sender as well as the count, so a test can tell that the event came from the bound
    // button.
    void OkButtonClick(vcl::TObject* sender)
    {
        ++clicks;
        lastSender = sender;
    }

protected:
    void DeclarePublished(vcl::Published& p) override
    {
        // The root object must be of this class: a definition that starts with another one, such
        // as TForm9, is refused.
        p.ClassName("TTestForm");
        // The pointer's type limits what the field can hold. An object named OkButton of class
        // TMemo is an error, and so is a definition with no object for a declared field.
        p.Field("OkButton", OkButton);
        p.Field("Notes", Notes);
        // The string is what a definition writes after OnClick. It has to match this name, as the
        // reader cannot see C++ method names.
        p.Method("OkButtonClick", this, &TTestForm::OkButtonClick);
    }
};

// Covers the notation's special forms: 'Test'#39's form' is two quoted parts joined by character
// 39, an apostrophe, and Lines.Strings is a list in brackets. The memo's bounds are deliberately
// not those it ends up with, as alBottom docks it.
const char* const GoodDefinition = R"(object TestForm: TTestForm
  Width = 300
  Height = 200
  Caption = 'Test'#39's form'
  Position = poScreenCenter
  object OkButton: TButton
    Left = 10
    Top = 20
    Width = 75
    Height = 25
    Caption = 'OK'
    Tag = 7
    TabOrder = 1
    OnClick = OkButtonClick
  end
  object Notes: TMemo
    Left = 0
    Top = 60
    Width = 300
    Height = 40
    Align = alBottom
    ReadOnly = True
    ScrollBars = ssVertical
    Lines.Strings = (
      'one'
      'two')
    TabOrder = 0
  end
end
)";

class StreamingTest : public ::testing::Test {
protected:
    // Runs after a failed read too, so a form left half built by an error is also freed.
    void TearDown() override { vcl::TObject::Free(form); }
    // GoogleTest makes a new fixture object for each test, so no test sees a form that another has
    // already read into.
    TTestForm* form = new TTestForm(nullptr);
};

TEST_F(StreamingTest, BuildsComponentsSetsPropertiesAndBindsFieldsAndEvents)
{
    form->Read(GoodDefinition);
    EXPECT_EQ(form->Name(), "TestForm");
    EXPECT_EQ(form->Caption(), "Test's form");
    // Width in a definition includes the window frame, and the client area is what remains: 300
    // becomes 292 here.
    EXPECT_EQ(form->ClientWidth(), 300 - vcl::TForm::DesignFrameWidth);
    ASSERT_NE(form->OkButton, nullptr);
    ASSERT_NE(form->Notes, nullptr);
    EXPECT_EQ(form->FindComponent("OkButton"), form->OkButton);
    EXPECT_EQ(form->OkButton->Parent(), form);
    // The four numbers are left, top, width and height, not two corners.
    EXPECT_EQ(form->OkButton->BoundsRect(), (vcl::TRect{10, 20, 75, 25}));
    EXPECT_EQ(form->OkButton->Tag(), 7);
    EXPECT_EQ(static_cast<QPushButton*>(form->OkButton->Widget())->text(), "OK");

    // Docked at the bottom of the 292 x 173 client area once loaded.
    EXPECT_EQ(form->Notes->BoundsRect(), (vcl::TRect{0, 173 - 40, 292, 40}));
    // The strings are joined by CR LF with no line break after the last one.
    EXPECT_EQ(form->Notes->Text(), "one\r\ntwo");
    EXPECT_TRUE(form->Notes->ReadOnly());

    // Two routes to the same handler: a mouse click sent through the Qt widget and a direct call
    // of the control's own method. The count of 2 shows that both raise OnClick once.
    QTest::mouseClick(form->OkButton->Widget(), Qt::LeftButton);
    form->OkButton->Click();
    EXPECT_EQ(form->clicks, 2);
    EXPECT_EQ(form->lastSender, form->OkButton);
}

// Laid out for a text height of 13: a font that measures otherwise scales
// every position and size by the ratio.
TEST_F(StreamingTest, ScalesTheLayoutWhenTheFontsTextHeightDiffersFromTheDesign)
{
    // The outer size is the frame plus a round client area: 308 - 8 = 300 wide and 227 - 27 = 200
    // high. The negative Font.Height gives the size in pixels, 26, which makes the text much
    // taller than the design's 13.
    form->Read(R"(object TestForm: TTestForm
  Width = 308
  Height = 227
  Font.Height = -26
  Font.Name = 'DejaVu Sans'
  TextHeight = 13
  object OkButton: TButton
    Left = 13
    Top = 26
    Width = 65
    Height = 39
  end
  object Notes: TMemo
    Left = 0
    Top = 0
    Width = 10
    Height = 10
  end
  object Track: TTrackBar
    Width = 100
    Height = 32
    ThumbLength = 15
  end
end
)");
    // Taken from the form's real font after the read, because the height depends on the fonts
    // installed and cannot be written down as a constant.
    const int measured = QFontMetrics(form->Widget()->font()).height();
    ASSERT_NE(measured, 13) << "the test needs a font that measures otherwise";
    // Rounds to the nearest integer for the positive values used here: adding 6, half of 13
    // rounded down, before the division is enough as an odd divisor leaves no exact halves. With a
    // measured height of 31, 15 becomes (465 + 6) / 13 = 36.
    const auto scaled = [&](int v) { return (v * measured + 6) / 13; };
    EXPECT_EQ(form->OkButton->BoundsRect(), (vcl::TRect{scaled(13), scaled(26), scaled(65), scaled(39)}));
    // The control's own bounds and the widget's geometry are checked separately, since scaling one
    // without the other would leave the screen out of step with the control.
    EXPECT_EQ(form->OkButton->Widget()->geometry(), QRect(scaled(13), scaled(26), scaled(65), scaled(39)));
    EXPECT_EQ(form->ClientWidth(), scaled(300));
    EXPECT_EQ(form->ClientHeight(), scaled(200));
    // Track has no declared field, so it is looked up by its name.
    const auto* track = dynamic_cast<const vcl::TTrackBar*>(form->FindComponent("Track"));
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->ThumbLength(), scaled(15)) << "the thumb grows with the layout";
}

// Each control's binding is made inside its parent's, in the parent's font,
// and the control is its parent's as if SetParent had placed it.
TEST_F(StreamingTest, ControlsAreMadeOnTheirParentsInTheParentsFont)
{
    // Saved before the read, to show at the end that making the controls left the application's
    // default font alone.
    const QFont platform = QGuiApplication::font();
    form->Read(R"(object TestForm: TTestForm
  Font.Height = -26
  Font.Name = 'DejaVu Sans'
  object Box: TGroupBox
    Font.Height = -13
    object OkButton: TButton
      TabOrder = 0
    end
  end
  object Notes: TMemo
    TabOrder = 1
  end
end
)");
    auto* box = dynamic_cast<vcl::TWinControl*>(form->FindComponent("Box"));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(form->OkButton, nullptr);
    ASSERT_NE(form->Notes, nullptr);
    EXPECT_EQ(form->OkButton->Parent(), box);
    // A child's widget sits in the client widget of its parent control, which is what has to be
    // compared here rather than the parent's own Widget().
    EXPECT_EQ(form->OkButton->Widget()->parentWidget(), box->ClientWidget());
    EXPECT_EQ(form->Notes->Parent(), form);
    EXPECT_EQ(form->Notes->Widget()->parentWidget(), form->ClientWidget());
    ASSERT_EQ(box->ControlCount(), 1);
    EXPECT_EQ(box->Controls(0), form->OkButton);

    // (Loading scales the box's own font with the layout, as it measures otherwise than the design.)
    const QFont formFont = form->Widget()->font();
    EXPECT_EQ(formFont.family(), "DejaVu Sans");
    EXPECT_EQ(formFont.pixelSize(), 26);
    EXPECT_EQ(form->Notes->Widget()->font(), formFont);
    // A QPlainTextEdit draws its text in the document's default font, which is separate from the
    // widget's font, so both are checked.
    EXPECT_EQ(static_cast<QPlainTextEdit*>(form->Notes->Widget())->document()->defaultFont(), formFont)
        << "the memo's text in the form's font";
    EXPECT_EQ(form->OkButton->Widget()->font(), box->Widget()->font()) << "the box's own font";
    // Guards the line above: two equal fonts would also result if the box had ignored its own
    // setting and taken the form's 26 pixels.
    EXPECT_NE(box->Widget()->font().pixelSize(), 26);
    EXPECT_EQ(QGuiApplication::font(), platform) << "the memo was made in the form's font, the default is as it was";
}

// A control moved to another parent afterwards takes its binding along:
// inside the new parent's client widget, shown, placed and in that parent's
// font; taken off every parent, it leaves the old one's controls.
TEST_F(StreamingTest, AControlMovedToAnotherParentTakesItsBindingAlong)
{
    form->Read(R"(object TestForm: TTestForm
  object Box: TGroupBox
    Font.Height = -20
    object OkButton: TButton
    end
  end
  object Notes: TMemo
    Left = 4
    Top = 6
    Width = 50
    Height = 30
  end
end
)");
    auto* box = dynamic_cast<vcl::TWinControl*>(form->FindComponent("Box"));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(form->Notes, nullptr);
    // Needed for the visibility check below: Qt reports a widget as visible only while its
    // ancestors are shown too.
    form->Show();
    form->Notes->SetParent(box);
    // The same pointer is used again after the control has left its parent, so the test also
    // relies on the widget being kept and not made anew.
    QWidget* binding = form->Notes->Widget();
    EXPECT_EQ(binding->parentWidget(), box->ClientWidget());
    EXPECT_EQ(box->ControlCount(), 2);
    EXPECT_EQ(binding->geometry(), QRect(4, 6, 50, 30)) << "the bounds it had on the form";
    EXPECT_TRUE(binding->isVisible()) << "Qt hides a widget it moves; the control is still visible";
    EXPECT_EQ(binding->font(), box->Widget()->font()) << "the new parent's font";

    form->Notes->SetParent(nullptr);
    EXPECT_EQ(binding->parentWidget(), nullptr);
    EXPECT_EQ(box->ControlCount(), 1);
    EXPECT_EQ(form->Notes->Parent(), nullptr);
}

// As on the original platform, a label read with AutoSize is fitted to its
// caption in its final font once it has been read, whatever the order of
// its properties; one read without keeps the definition's bounds.
TEST_F(StreamingTest, AnAutoSizeLabelIsFittedOnceItHasBeenRead)
{
    // Fitted gives its caption before its size, so a fit made as soon as the caption was read
    // would be overwritten by 200 x 3. Fixed differs only in AutoSize.
    form->Read(R"(object TestForm: TTestForm
  Font.Height = -20
  object Fitted: TLabel
    Caption = 'Port A'
    Width = 200
    Height = 3
  end
  object Fixed: TLabel
    AutoSize = False
    Caption = 'Port A'
    Width = 200
    Height = 3
  end
  object OkButton: TButton
  end
  object Notes: TMemo
  end
end
)");
    auto* fitted = dynamic_cast<vcl::TLabel*>(form->FindComponent("Fitted"));
    auto* fixed = dynamic_cast<vcl::TLabel*>(form->FindComponent("Fixed"));
    ASSERT_NE(fitted, nullptr);
    ASSERT_NE(fixed, nullptr);
    // The expected size is measured in the label's own font as it stands after the read, so it
    // holds whichever font the platform supplies.
    const QSize text = QFontMetrics(fitted->Widget()->font()).size(0, QStringLiteral("Port A"));
    EXPECT_EQ(fitted->Widget()->font().pixelSize(), 20);
    EXPECT_EQ(fitted->Width(), text.width());
    EXPECT_EQ(fitted->Height(), text.height());
    EXPECT_EQ(fixed->Width(), 200);
    EXPECT_EQ(fixed->Height(), 3);
}
struct BadDefinition {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::string text;
    // The whole message, compared exactly: file, line, then usually the object and property, and
    // what is wrong.
    std::string message;
};

// Takes the form and its clean-up from StreamingTest; the second base only adds GetParam().
class StreamingErrorTest : public StreamingTest, public ::testing::WithParamInterface<BadDefinition> {};

TEST_P(StreamingErrorTest, NamesFileLineAndProperty)
{
    // A try block is used instead of EXPECT_THROW because the message has to be read from the
    // caught error. An exception of another type is not caught here and GoogleTest reports it as a
    // failure.
    try {
        form->Read(GetParam().text);
        ADD_FAILURE() << "no error for " << GetParam().name;
    } catch (const vcl::FormDefinitionError& e) {
        EXPECT_EQ(e.Message(), GetParam().message);
    }
}

std::string Wrap(const std::string& body)
{
    return "object TestForm: TTestForm\n" + body +
           "  object OkButton: TButton\n  end\n  object Notes: TMemo\n  end\nend\n";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StreamingErrorTest,
    ::testing::Values(
        BadDefinition{"UnknownProperty", Wrap("  Colour = clRed\n"), "test.dfm:2: TestForm.Colour: unknown property"},
        BadDefinition{"WrongValueKind", Wrap("  Width = '300'\n"),
                      "test.dfm:2: TestForm.Width: an integer is expected"},
        BadDefinition{"OutOfRange", Wrap("  Width = 4294967296\n"), "test.dfm:2: TestForm.Width: integer out of range"},
        BadDefinition{"UnknownEnumValue", Wrap("  Position = poNowhere\n"),
                      "test.dfm:2: TestForm.Position: unknown value 'poNowhere'"},
        BadDefinition{"UnknownColour", Wrap("  Color = clMauve\n"), "test.dfm:2: TestForm.Color: unknown colour"},
        BadDefinition{"UnknownMethod", Wrap("  OnCreate = FormCreate\n"),
                      "test.dfm:2: TestForm.OnCreate: no method FormCreate in TTestForm"},
        BadDefinition{"NotABoolean", Wrap("  AutoScroll = Yes\n"),
                      "test.dfm:2: TestForm.AutoScroll: True or False is expected"},
        BadDefinition{"UnknownClass", "object TestForm: TTestForm\n  object OkButton: TButtn\n  end\nend\n",
                      "test.dfm:2: OkButton: unknown class TButtn"},
        BadDefinition{"DuplicateName",
                      "object TestForm: TTestForm\n  object OkButton: TButton\n  end\n  object OkButton: TButton\n"
                      "  end\nend\n",
                      "test.dfm:4: OkButton: duplicate name"},
        BadDefinition{"FieldOfAnotherClass", "object TestForm: TTestForm\n  object OkButton: TMemo\n  end\nend\n",
                      "test.dfm:2: OkButton: the field OkButton cannot hold a TMemo"},
        BadDefinition{"MissingObjectForAField", "object TestForm: TTestForm\n  object OkButton: TButton\n  end\nend\n",
                      "test.dfm:1: no object for the field Notes of TTestForm"},
        BadDefinition{"WrongRootClass", "object TestForm: TForm9\nend\n",
                      "test.dfm:1: the root object is a TForm9, not a TTestForm"},
        BadDefinition{"ChildPropertyError",
                      "object TestForm: TTestForm\n  object OkButton: TButton\n    OnClick = Missing\n  end\n"
                      "  object Notes: TMemo\n  end\nend\n",
                      "test.dfm:3: OkButton.OnClick: no method Missing in TTestForm"},
        BadDefinition{"SyntaxError", "object TestForm: TTestForm\n  Width = \nend\n",
                      "test.dfm:2: Width: expected a value"},
        // The layout is scaled by the ratio of two text heights.
        BadDefinition{"ZeroTextHeight", Wrap("  TextHeight = 0\n"),
                      "test.dfm:2: TestForm.TextHeight: must be 1 or more, not 0"},
        BadDefinition{"NegativeTextHeight", Wrap("  TextHeight = -13\n"),
                      "test.dfm:2: TestForm.TextHeight: must be 1 or more, not -13"},
        BadDefinition{"UnknownImageStrip",
                      "object TestForm: TTestForm\n  object Tiles: TImageList\n    Height = 24\n    Width = 24\n"
                      "    ImageStrip = 'images/none.xpm'\n  end\n  object OkButton: TButton\n  end\n"
                      "  object Notes: TMemo\n  end\nend\n",
                      "test.dfm:5: Tiles.ImageStrip: no resource \"images/none.xpm\""},
        // What the definition gave is shown in its own notation, on one line.
        BadDefinition{"UnknownImageStripWithALineBreak",
                      "object TestForm: TTestForm\n  object Tiles: TImageList\n    Height = 24\n    Width = 24\n"
                      "    ImageStrip = 'images/'#10'it''s.xpm'\n  end\n  object OkButton: TButton\n  end\n"
                      "  object Notes: TMemo\n  end\nend\n",
                      "test.dfm:5: Tiles.ImageStrip: no resource \"images/\\x0Ait's.xpm\""},
        // The program's strip is 96 x 24: four images of 24 x 24.
        BadDefinition{"ImageStripOfAnotherSize",
                      "object TestForm: TTestForm\n  object Tiles: TImageList\n    Height = 16\n    Width = 24\n"
                      "    ImageStrip = 'images/level-tiles.xpm'\n  end\n  object OkButton: TButton\n  end\n"
                      "  object Notes: TMemo\n  end\nend\n",
                      "test.dfm:5: Tiles.ImageStrip: \"images/level-tiles.xpm\" is not a strip of 24 x 16 images"},
        BadDefinition{"ControlOnAComponentThatHoldsNone",
                      "object TestForm: TTestForm\n  object Tiles: TImageList\n    object Inner: TButton\n    end\n"
                      "  end\n  object OkButton: TButton\n  end\n  object Notes: TMemo\n  end\nend\n",
                      "test.dfm:3: Inner: a TButton cannot be placed on Tiles"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
