// Creating the main window settles the device: the automatic index when it
// names a compatible device, else the user's choice in the dialog.

#include "Detect.h"
#include "Unit1.h"

#include "Program.h"
#include "support/FakeQuarlin.h"
#include "support/QtTestSupport.h"
#include <quarlin/compatibility.h>

#include <QAbstractButton>
#include <QCursor>
#include <QGuiApplication>
#include <QListWidget>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

// Made by the resource compiler for the forms' definitions.
int qCleanupResources_definitions();

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What the scripted user does in the dialog. NotShown means that creation must finish without one.
enum class InDialog { NotShown, GoOnRow0, GoOnRow5, RedetectThenGo };

struct StartupCase {
    const char* name;
    // What the library answers for the automatic index. In the cases a nonzero first value stands
    // for a failed query, and false at the end for an answer without an id.
    fake::Device automatic;
    InDialog dialog;
    std::int32_t deviceIndex;
};

class StartupTest : public ::testing::TestWithParam<StartupCase> {
protected:
    void SetUp() override
    {
        fake::Reset();
        // 0x21 has bits 0 and 5 set, matching the two devices below. The one at 0 is compatible,
        // the one at 5 is not.
        fake::Lib().mask = 0x21;
        fake::Lib().devices[0] = {0, 0x8040, true};
        fake::Lib().devices[5] = {0, 0x1111, true};
    }
    void TearDown() override { vcl::TObject::Free(form); }
    TForm1* form = nullptr;
};

TEST_P(StartupTest, SettlesTheDevice)
{
    const StartupCase& c = GetParam();
    fake::Lib().devices[quarlin::AutoDeviceIndex] = c.automatic;
    bool dialogShown = false;
    // Registered before the form is created, because creation does not return while the dialog is
    // open; the clicks have to come from this callback.
    testsupport::WhenShown("Detect", [&](QWidget* window) {
        dialogShown = true;
        auto* list = window->findChild<QListWidget*>();
        const auto buttons = window->findChildren<QAbstractButton*>();
        QAbstractButton* goButton = nullptr;
        QAbstractButton* redetectButton = nullptr;
        for (QAbstractButton* b : buttons) {
            if (b->text() == "Go") goButton = b;
            if (b->text() == "Redetect") redetectButton = b;
        }
        ASSERT_TRUE(list && goButton && redetectButton);
        // Row 5 has to be clicked, in viewport coordinates as visualItemRect gives them. GoOnRow0
        // clicks no row: row 0 is expected to be selected already when the dialog appears.
        if (c.dialog == InDialog::GoOnRow5)
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(5)).center());
        // After Redetect no row is selected, and Go then yields index -1.
        if (c.dialog == InDialog::RedetectThenGo) QTest::mouseClick(redetectButton, Qt::LeftButton);
        QTest::mouseClick(goButton, Qt::LeftButton);
    });
    form = vcl::New<TForm1>(vcl::Application);

    EXPECT_EQ(dialogShown, c.dialog != InDialog::NotShown);
    EXPECT_EQ(form->DeviceIndex(), c.deviceIndex);
    EXPECT_EQ(fake::Lib().calls.front(), "QueryDeviceInfo(-3)") << "the automatic index is asked first";
    // Neither the dialog's scan nor Redetect may ask the automatic index again.
    EXPECT_EQ(std::count(fake::Lib().calls.begin(), fake::Lib().calls.end(), "QueryDeviceInfo(-3)"), 1);
    EXPECT_TRUE(fake::Lib().writes.empty());
    EXPECT_EQ(testsupport::FindWindow("Detect"), nullptr) << "the dialog is gone once creation is done";
}

// The automatic device is taken only if the query succeeds, an id is present and the id is
// compatible; the third to fifth cases each break one of these and end in the dialog. 0xABCD815F
// is accepted although its upper half is not zero, while 0x8000 is refused. In the dialog the
// user's choice stands even for an incompatible device, as row 5 shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupTest,
    ::testing::Values(StartupCase{"CompatibleAtAuto", {0, 0x8040, true}, InDialog::NotShown, -3},
                      StartupCase{"HighBitsIgnored", {0, 0xABCD815F, true}, InDialog::NotShown, -3},
                      StartupCase{"IncompatibleAtAuto", {0, 0x8000, true}, InDialog::GoOnRow0, 0},
                      StartupCase{"FailureWithCompatibleId", {1168, 0x8040, true}, InDialog::GoOnRow0, 0},
                      StartupCase{"SuccessWithoutId", {0, 0x8040, false}, InDialog::GoOnRow0, 0},
                      StartupCase{"GoOnAnIncompatibleRow", {2, 0, false}, InDialog::GoOnRow5, 5},
                      StartupCase{"GoWithNoRowSelected", {2, 0, false}, InDialog::RedetectThenGo, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartupExceptionTest, AnExceptionInCreationIsShownAndTheWindowStillOpens)
{
    fake::Reset();
    // The hook runs inside the device query, so the exception starts in the middle of the form's
    // creation.
    fake::Lib().onQuery = [] { throw vcl::Exception("Library fault"); };
    // Armed before creation, since the message box appears while New is still running.
    const auto box = testsupport::AcceptNextMessageBox();
    TForm1* form = vcl::New<TForm1>(vcl::Application);
    EXPECT_TRUE(box->shown);
    // The text shown gains a full stop that the thrown message lacks.
    EXPECT_EQ(box->text, "Library fault.");
    EXPECT_EQ(form->DeviceIndex(), -3) << "the index was set before the query failed";
    EXPECT_EQ(testsupport::FindWindow("Detect"), nullptr) << "the rest of creation is skipped";
    vcl::TObject::Free(form);
}

// Cut short at the device step, creation leaves the level word and the slider
// at zero with both ports inputs; Set sends them as they stand.
TEST(StartupExceptionTest, SetAfterCreationWasCutShortSendsTheStateAsItStands)
{
    fake::Reset();
    // Just the query throws; the write hook is left alone, so Set can go through later.
    fake::Lib().onQuery = [] { throw vcl::Exception("Library fault"); };
    const auto box = testsupport::AcceptNextMessageBox();
    TForm1* form = vcl::New<TForm1>(vcl::Application);
    ASSERT_TRUE(box->shown);
    // Complete creation ends with 0xFFFF, so 0 shows that the levels are set after the device
    // step. It is also the precondition for the zero bytes expected below.
    ASSERT_EQ(form->DIOState(), 0);
    form->SetWatchdogButton->Click();
    ASSERT_EQ(fake::Lib().writes.size(), 1u);
    // The write goes to the automatic index, which was stored before the query threw.
    EXPECT_EQ(fake::Lib().writes[0].deviceIndex, -3);
    EXPECT_EQ(fake::Lib().writes[0].data, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00}));
    vcl::TObject::Free(form);
}

TEST(StartupExceptionTest, AThrownObjectWithoutAMessageInCreationIsShownWithAFixedText)
{
    fake::Reset();
    // An int is no exception class and carries no message, so the handler has to supply a text of
    // its own.
    fake::Lib().onQuery = [] { throw 42; };
    const auto box = testsupport::AcceptNextMessageBox();
    TForm1* form = vcl::New<TForm1>(vcl::Application);
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(box->text.toStdString(), "Unknown exception.");
    EXPECT_EQ(form->DeviceIndex(), -3);
    vcl::TObject::Free(form);
}

// A device call blocks the window until it returns; the busy cursor shows it
// for the start-up query, the dialog's scan and Set's write, and goes when
// the call is done, by an exception too.
TEST(BusyCursorTest, EveryDeviceCallRunsUnderTheBusyCursor)
{
    fake::Reset();
    fake::Lib().mask = 0x01;
    fake::Lib().devices[0] = {0, 0x8040, true};
    std::vector<std::string> seen;
    // Called from inside the fake library's hooks, so it records the cursor at the very moment of
    // the call. No override cursor, or one of another shape, counts as idle.
    const auto note = [&seen](const char* call) {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        seen.push_back(std::string(call) +
                       (cursor != nullptr && cursor->shape() == Qt::WaitCursor ? " busy" : " idle"));
    };
    fake::Lib().onQuery = [&] { note("query"); };
    fake::Lib().onGetDevices = [&] { note("scan"); };
    fake::Lib().onWrite = [&] { note("write"); };
    testsupport::WhenShown("Detect", [&](QWidget* window) {
        // Noted when the dialog appears: the scan is over by then, and the user must not face a
        // busy cursor while choosing.
        seen.push_back(QGuiApplication::overrideCursor() == nullptr ? "dialog idle" : "dialog busy");
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
            if (b->text() == "Go") QTest::mouseClick(b, Qt::LeftButton);
    });
    TForm1* form = vcl::New<TForm1>(vcl::Application);
    auto* set = static_cast<QAbstractButton*>(form->SetWatchdogButton->Widget());
    set->click();
    // The script has no device at the automatic index, so its query is followed by the dialog's
    // scan and one query for the single device in mask 0x01. The dialog then opens idle, and the
    // click on Set adds the write.
    EXPECT_EQ(seen, (std::vector<std::string>{"query busy", "scan busy", "query busy", "dialog idle", "write busy"}));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // Replaces the recording hook, so the second click on Set fails inside the write, with the
    // busy cursor already on.
    fake::Lib().onWrite = [] { throw vcl::Exception("Transfer aborted"); };
    const auto box = testsupport::AcceptNextMessageBox();
    set->click();
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "restored when the call throws";
    vcl::TObject::Free(form);
}

// Runs in a child process: reports what the fake library saw when the
// process ends, so the parent can check it.
void ReportCallsAtExit()
{
    // atexit takes a plain function pointer, so the lambda captures nothing and reads the
    // library's global state. It runs however std::exit is reached, and it writes to stderr
    // because that is the stream EXPECT_EXIT matches.
    std::atexit([] {
        for (const std::string& call : fake::Lib().calls) std::fprintf(stderr, "call %s\n", call.c_str());
        std::fprintf(stderr, "main window shown: %s\n",
                     testsupport::FindWindow("Vantrel Watchdog Sample") != nullptr ? "yes" : "no");
    });
}

TEST(StartupExitTest, ClosingTheDialogEndsTheProcessWithCodeZero)
{
    // Closing the dialog must end the process from within New. If New returned, the child would
    // print "creation returned" and exit with 1, failing both the matcher and the exit code. The
    // expected text also requires the scan to follow the automatic query directly, with no write
    // anywhere.
    EXPECT_EXIT(
        {
            fake::Reset();
            ReportCallsAtExit();
            testsupport::WhenShown("Detect", [](QWidget* window) { window->close(); });
            vcl::New<TForm1>(vcl::Application);
            std::fprintf(stderr, "creation returned\n");
            std::exit(1);
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(HasSubstr("call QueryDeviceInfo(-3)\ncall GetDevices\n"), HasSubstr("main window shown: no"),
                         Not(HasSubstr("GenericVendorWrite")), Not(HasSubstr("creation returned"))));
}

// Every window is built from its compiled-in definition; without them the
// program cannot build its main window, and the entry point reports that.
TEST(StartupExitTest, AnExceptionOutsideTheHandlersIsShownByTheEntryPointThenCodeZero)
{
    // The definitions are removed in the child process, so the other tests keep theirs. RunProgram
    // still returns after the message box, and its result becomes the exit code.
    EXPECT_EXIT(
        {
            qCleanupResources_definitions();
            const auto box = testsupport::AcceptNextMessageBox();
            const int code = RunProgram();
            std::fprintf(stderr, "box: %s\n", box->text.toStdString().c_str());
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), HasSubstr("box: Resource forms/Unit1.dfm not found."));
}

// An object that is no std::exception, thrown by the machinery of the event
// loop itself (here a timer outside every handler), reaches the entry point.
TEST(StartupExitTest, AThrownObjectWithoutAMessageInTheLoopIsShownByTheEntryPointThenCodeZero)
{
    // Built outside EXPECT_EXIT because the commas between the braces would split the macro's
    // arguments.
    const fake::Device compatible{0, 0x8040, true};
    // The message box can be armed only once the main window is up, inside the callback. The outer
    // shared pointer is the holder through which the callback hands the result to the code after
    // RunProgram; if the window never appeared it stays empty and "(none)" is printed.
    EXPECT_EXIT(
        {
            fake::Reset();
            fake::Lib().devices[quarlin::AutoDeviceIndex] = compatible;
            auto box = std::make_shared<std::shared_ptr<const testsupport::MessageBoxSeen>>();
            testsupport::WhenShown("Vantrel Watchdog Sample", [box](QWidget*) {
                *box = testsupport::AcceptNextMessageBox();
                // A zero timer puts the throw off until control is back in the event loop, so it
                // leaves from there and not from the callback that armed the box.
                QTimer::singleShot(0, [] { throw 42; });
            });
            const int code = RunProgram();
            std::fprintf(stderr, "box: %s\n", *box ? (*box)->text.toStdString().c_str() : "(none)");
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), HasSubstr("box: Unknown exception.\n"));
}

}  // namespace
