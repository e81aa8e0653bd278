// The device selection dialog against a scripted device library.

#include "Detect.h"

#include "support/FakeQuarlin.h"
#include "support/QtTestSupport.h"

#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Texts the dialog must show exactly; rows and status lines are compared with them in full.
const std::string NoDevice = "<no device at this Index>";
const std::string NotForThisSample = "<not for this sample>";
const std::string FoundLine = "Select the device you want to work with and click Go.";
const std::string NotFoundLine =
    "No compatible devices found; your device may not be installed, or may not be installed properly. "
    "Click Redetect to check again.";

std::vector<std::string> Rows(TForm2& dialog)
{
    std::vector<std::string> rows;
    for (int i = 0; i < dialog.DeviceList->Items().Count(); ++i) rows.push_back(dialog.DeviceList->Items().Strings(i));
    return rows;
}

std::vector<std::string> StatusLines(TForm2& dialog)
{
    std::vector<std::string> lines;
    for (int i = 0; i < dialog.StatusMemo->Lines().Count(); ++i) lines.push_back(dialog.StatusMemo->Lines().Strings(i));
    return lines;
}

// Sends a real mouse click, so the selection changes the way a user changes it and not through
// SetItemIndex. The click goes to the viewport because visualItemRect gives viewport coordinates.
// The row must exist, as its item is used unchecked.
void ClickRow(TForm2& dialog, int row)
{
    auto* list = static_cast<QListWidget*>(dialog.DeviceList->Widget());
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

// Resets the scripted library before each test and frees the dialog after it. A test creates its
// dialog itself, because the constructor already scans: whatever the first scan should find has to
// be scripted before Create().
class DetectTest : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override { vcl::TObject::Free(dialog); }

    // Call once per test; TearDown frees only the dialog created last.
    TForm2& Create()
    {
        dialog = vcl::New<TForm2>(nullptr);
        return *dialog;
    }

    TForm2* dialog = nullptr;
};

TEST_F(DetectTest, LaysOutTheDefinition)
{
    TForm2& d = Create();
    EXPECT_EQ(d.Caption(), "Detect");
    EXPECT_EQ(d.Position(), vcl::TPosition::poScreenCenter);
    // The expected sizes, 296 by 343, include the window frame, so the design frame is taken off
    // to get the client area.
    EXPECT_EQ(d.ClientWidth(), 296 - vcl::TForm::DesignFrameWidth);
    EXPECT_EQ(d.ClientHeight(), 343 - vcl::TForm::DesignFrameHeight);
    const struct {
        vcl::TWinControl* control;
        vcl::TRect bounds;
        int tabOrder;
    } expected[] = {
        {d.DeviceList, {8, 8, 161, 153}, 0},
        {d.GoButton, {184, 8, 89, 25}, 1},
        {d.DetectButton, {184, 40, 89, 25}, 2},
        {d.StatusMemo, {16, 176, 257, 121}, 3},
    };
    // Checks each position twice, in the control's own bounds and in the Qt widget's geometry, so
    // a control whose widget was not moved along would fail.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.control->Name());
        EXPECT_EQ(e.control->BoundsRect(), e.bounds);
        const QRect geometry = e.control->Widget()->geometry();
        EXPECT_EQ(geometry, QRect(e.bounds.Left, e.bounds.Top, e.bounds.Width, e.bounds.Height));
        EXPECT_EQ(e.control->TabOrder(), e.tabOrder);
    }
    EXPECT_EQ(d.GoButton->Caption(), "Go");
    EXPECT_EQ(d.DetectButton->Caption(), "Redetect");
    EXPECT_FALSE(d.GoButton->Default());
    EXPECT_FALSE(d.DetectButton->Cancel());
    EXPECT_FALSE(d.StatusMemo->ReadOnly());
    EXPECT_TRUE(d.StatusMemo->WordWrap());
    EXPECT_EQ(d.StatusMemo->ScrollBars(), vcl::TScrollStyle::ssNone);
    EXPECT_EQ(d.DeviceList->ItemHeight(), 13);
}

// One scripted scan and what the dialog must show for it. Bit i of `mask` marks device i as
// present. A device entry holds the query's result (0 for success), the product ID, and whether
// the query writes that ID at all. `name` becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct ScanCase {
    const char* name;
    std::uint32_t mask;
    std::map<std::int32_t, fake::Device> devices;
    std::vector<std::string> rows;
    std::string statusLine;
};

class DetectScanTest : public DetectTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(DetectScanTest, ListsEightRowsAndOneStatusLine)
{
    // Must come before Create(), whose scan reads both.
    fake::Lib().mask = GetParam().mask;
    fake::Lib().devices = GetParam().devices;
    TForm2& d = Create();
    EXPECT_EQ(Rows(d), GetParam().rows);
    EXPECT_EQ(StatusLines(d), std::vector<std::string>{GetParam().statusLine});
    EXPECT_EQ(d.DeviceList->ItemIndex(), 0) << "the constructor selects row 0, whatever it shows";
    // One GetDevices, then one query per present device among 0..7, in order.
    std::vector<std::string> calls{"GetDevices"};
    // For mask 0x85, bits 0, 2 and 7 are set, so three queries are expected, for 0, 2 and 7. For
    // 0xFFFFFF00 none is expected, as no bit below 8 is set.
    for (int i = 0; i < 8; ++i)
        if (GetParam().mask & (1u << i)) calls.push_back("QueryDeviceInfo(" + std::to_string(i) + ")");
    EXPECT_EQ(fake::Lib().calls, calls);
}

const std::string P8040 = "Product ID 0x8040";

// Among these cases 0x8040 and 0x815F count as compatible, 0x8000 and 0x1234 do not. One
// compatible device is enough for the line that asks for a selection. Error codes are shown as
// signed numbers, so 0xFFFFFFFF reads as -1.
INSTANTIATE_TEST_SUITE_P(
    Masks, DetectScanTest,
    ::testing::Values(ScanCase{"Empty", 0, {}, std::vector<std::string>(8, NoDevice), NotFoundLine},
                      ScanCase{"OnlyAboveIndex7",
                               0xFFFFFF00u,
                               {{8, {0, 0x8040, true}}, {31, {0, 0x8040, true}}},
                               std::vector<std::string>(8, NoDevice),
                               NotFoundLine},
                      ScanCase{"Incompatible",
                               0x1,
                               {{0, {0, 0x8000, true}}},
                               {NotForThisSample, NoDevice, NoDevice, NoDevice, NoDevice, NoDevice, NoDevice, NoDevice},
                               NotFoundLine},
                      ScanCase{"CompatibleAmongOthers",
                               0x85,
                               {{0, {0, 0x1234, true}}, {2, {0, 0x8040, true}}, {7, {0, 0x815F, true}}},
                               {NotForThisSample, NoDevice, P8040, NoDevice, NoDevice, NoDevice, NoDevice,
                                "Product ID 0x815F"},
                               FoundLine},
                      // A failed query says so in its row and never counts as compatible,
                      // whatever product ID it left behind.
                      ScanCase{"QueryFails",
                               0x3,
                               {{0, {31, 0x8040, true}}, {1, {0xFFFFFFFFu, 0x8040, false}}},
                               {"<query failed: error 31>", "<query failed: error -1>", NoDevice, NoDevice, NoDevice,
                                NoDevice, NoDevice, NoDevice},
                               NotFoundLine},
                      // Present in the mask but the product ID is never written: the
                      // variable keeps 0, which is not compatible.
                      ScanCase{"IdNotWritten",
                               0x1,
                               {{0, {0, 0x8040, false}}},
                               {NotForThisSample, NoDevice, NoDevice, NoDevice, NoDevice, NoDevice, NoDevice, NoDevice},
                               NotFoundLine}),
    [](const auto& info) { return std::string(info.param.name); });

// Three scans in a row: the one at creation finds nothing, the second finds device 4 through mask
// 0x10, and the third finds nothing again. The memo keeps a line for each, while the list is
// rebuilt and still has eight rows. After a repeated scan the index is -1, unlike the 0 that the
// constructor leaves.
TEST_F(DetectTest, RedetectRebuildsRowsAppendsALineAndSelectsNothing)
{
    TForm2& d = Create();
    fake::Lib().mask = 0x10;
    fake::Lib().devices[4] = {0, 0x8041, true};
    QTest::mouseClick(d.DetectButton->Widget(), Qt::LeftButton);
    fake::Lib().mask = 0;
    QTest::mouseClick(d.DetectButton->Widget(), Qt::LeftButton);

    EXPECT_EQ(StatusLines(d), (std::vector<std::string>{NotFoundLine, FoundLine, NotFoundLine}));
    EXPECT_EQ(Rows(d), std::vector<std::string>(8, NoDevice));
    EXPECT_EQ(d.DeviceList->ItemIndex(), -1);
}

TEST_F(DetectTest, GoWithoutASelectedRowGivesMinusOne)
{
    TForm2& d = Create();
    d.Show();
    // Scanning again clears the row 0 that the constructor selected.
    QTest::mouseClick(d.DetectButton->Widget(), Qt::LeftButton);
    // Focus alone selects no row, though Qt gives the list a current row.
    d.DeviceList->SetFocus();
    // Lets the pending focus events arrive before Go reads the selection.
    QApplication::processEvents();
    QTest::mouseClick(d.GoButton->Widget(), Qt::LeftButton);
    EXPECT_EQ(d.SelectedIndex(), -1);
    // Go closes with OK even when no row is selected; a caller has to check the index for -1.
    EXPECT_EQ(d.ModalResult(), vcl::mrOk);
}

// Tries the inputs by which a Qt list can lose its selection and expects row 2 to survive each.
// Then it checks that the arrow keys still move the selection, and that the program can still
// clear it.
TEST_F(DetectTest, TheUsersInputMovesTheSelectionButNeverClearsIt)
{
    TForm2& d = Create();
    d.Show();
    auto* list = static_cast<QListWidget*>(d.DeviceList->Widget());
    ClickRow(d, 2);
    ASSERT_EQ(d.DeviceList->ItemIndex(), 2);
    const QPoint belowTheRows(20, list->visualItemRect(list->item(7)).bottom() + 20);
    // If the list were too short, the point would lie outside the viewport and the click would
    // prove nothing.
    ASSERT_LT(belowTheRows.y(), list->viewport()->height());

    const struct {
        const char* what;
        std::function<void()> input;
    } inputs[] = {
        {"a click below the rows", [&] { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, belowTheRows); }},
        {"a Ctrl+click on the selected row",
         [&] {
             QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                               list->visualItemRect(list->item(2)).center());
         }},
        {"Ctrl+Space", [&] { QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier); }},
    };
    for (const auto& i : inputs) {
        // Selects row 2 afresh, so an input that fails does not spoil the check of the next.
        d.DeviceList->SetItemIndex(2);
        i.input();
        EXPECT_EQ(d.DeviceList->ItemIndex(), 2) << i.what;
    }
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(d.DeviceList->ItemIndex(), 3) << "the keys still move it";
    QTest::mouseClick(d.GoButton->Widget(), Qt::LeftButton);
    // Go takes over the row reached with the key, 3, not the one clicked before, 2.
    EXPECT_EQ(d.SelectedIndex(), 3);

    // Only the scan leaves no row selected, and then a click below the rows selects none.
    QTest::mouseClick(d.DetectButton->Widget(), Qt::LeftButton);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, belowTheRows);
    EXPECT_EQ(d.DeviceList->ItemIndex(), -1);
    // Selects a row first, so that the following -1 really has something to clear.
    d.DeviceList->SetItemIndex(5);
    d.DeviceList->SetItemIndex(-1);
    EXPECT_EQ(d.DeviceList->ItemIndex(), -1) << "the program can clear it";
}

TEST_F(DetectTest, ShownModallyGoReturnsOkWithTheClickedRow)
{
    TForm2& d = Create();
    bool redetectKeptItOpen = false;
    // The steps are registered before ShowModal, which returns only once the dialog has closed.
    // They run while it is open.
    testsupport::WhenShown("Detect", [&](QWidget*) {
        QTest::mouseClick(d.DetectButton->Widget(), Qt::LeftButton);
        // Redetect must leave the dialog open and without a result; this is recorded now because
        // Go changes both a moment later.
        redetectKeptItOpen = d.Showing() && d.ModalResult() == vcl::mrNone;
        ClickRow(d, 6);  // a row that shows no device: accepted all the same
        QTest::mouseClick(d.GoButton->Widget(), Qt::LeftButton);
    });
    EXPECT_EQ(d.ShowModal(), vcl::mrOk);
    EXPECT_TRUE(redetectKeptItOpen);
    EXPECT_EQ(d.SelectedIndex(), 6);
    // One line from the scan at creation and one from Redetect.
    EXPECT_EQ(StatusLines(d).size(), 2u);
    EXPECT_FALSE(d.Showing());
}

TEST_F(DetectTest, EnterPressesTheFocusedButtonAndEscapeDoesNothing)
{
    TForm2& d = Create();
    testsupport::WhenShown("Detect", [&](QWidget*) {
        QWidget* redetect = d.DetectButton->Widget();
        redetect->setFocus();
        // Escape is tried on each button in turn, since the focused widget receives the key first.
        QTest::keyClick(redetect, Qt::Key_Escape);
        // Qt has separate key codes for the keypad's Enter and the main Return, so each is used on
        // one button.
        QTest::keyClick(redetect, Qt::Key_Enter, Qt::KeypadModifier);
        QWidget* go = d.GoButton->Widget();
        go->setFocus();
        QTest::keyClick(go, Qt::Key_Escape);
        EXPECT_EQ(d.ModalResult(), vcl::mrNone) << "Escape closes nothing";
        // Redetect left no row selected; choosing row 3 gives Go an index that differs from both
        // -1 and the initial 0.
        d.DeviceList->SetItemIndex(3);
        QTest::keyClick(go, Qt::Key_Return);
        // Should Enter not have pressed Go, close the dialog so the test ends.
        if (d.ModalResult() == vcl::mrNone) d.Widget()->close();
    });
    EXPECT_EQ(d.ShowModal(), vcl::mrOk);
    EXPECT_EQ(d.SelectedIndex(), 3);
    EXPECT_EQ(StatusLines(d).size(), 2u) << "one scan at creation, one for the keypad Enter on Redetect";
}

// Closing the window yields mrCancel, yet the index still reads 0, so a caller has to look at the
// modal result before using the index.
TEST_F(DetectTest, ClosingThroughTheFrameCancelsAndKeepsTheIndex)
{
    TForm2& d = Create();
    testsupport::WhenShown("Detect", [](QWidget* window) { window->close(); });
    EXPECT_EQ(d.ShowModal(), vcl::mrCancel);
    EXPECT_EQ(d.SelectedIndex(), 0);
}

TEST_F(DetectTest, AnExceptionInAClickIsShownAndTheDialogCarriesOn)
{
    TForm2& d = Create();
    // Set only after Create(), so that the scan in the constructor succeeds and the exception
    // comes from the click.
    fake::Lib().onGetDevices = [] { throw vcl::Exception("Scan failed"); };
    std::shared_ptr<const testsupport::MessageBoxSeen> box;
    bool stillOpen = false;
    testsupport::WhenShown("Detect", [&](QWidget*) {
        // Has to be armed before the click, because the click does not return until the message
        // box has been dismissed.
        box = testsupport::AcceptNextMessageBox();
        QTest::mouseClick(d.DetectButton->Widget(), Qt::LeftButton);  // the box's loop runs inside
        stillOpen = d.Showing();
        // Shows that the dialog still works after the error, and ends the modal loop.
        QTest::mouseClick(d.GoButton->Widget(), Qt::LeftButton);
    });
    EXPECT_EQ(d.ShowModal(), vcl::mrOk);
    // `box` stays null if the steps above never ran, so this guards the accesses that follow.
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->shown);
    // The message was thrown without a full stop; the box adds one.
    EXPECT_EQ(box->text, "Scan failed.");
    EXPECT_EQ(box->caption.toStdString(), vcl::Application->Title());
    EXPECT_EQ(box->icon, QMessageBox::Critical);
    EXPECT_TRUE(stillOpen);
}

}  // namespace
