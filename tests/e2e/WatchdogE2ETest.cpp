// The main job end to end: the real program driven only by X input events,
// on the simulated device library, whose trace shows what reached the device.

#include "ProgramTest.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

using WatchdogE2E = ProgramTest;

TEST_F(WatchdogE2E, TheTypicalRunSendsItsRecordAndReportsSuccess)
{
    StartSimulated("0=0x8040");
    const Window w = WaitForMainWindow();
    ASSERT_NE(w, 0u);
    ComposeAndSet(w);
    EXPECT_TRUE(WaitForFileText(tracePath, WriteLine("-3", "7D 00 01 F7 FF", "0"), 10s)) << Trace();
    EXPECT_EQ(CopyMemo(w), "Watchdog config set!");
    const std::string trace = Trace();
    EXPECT_EQ(trace.find("GenericVendorWrite"), trace.rfind("GenericVendorWrite")) << "one write\n" << trace;
    CloseAndExpectCodeZero(w);
}

TEST_F(WatchdogE2E, EnterOnTheFocusedSetButtonSendsTheRecordOnce)
{
    StartSimulated("0=0x8040");
    const Window w = WaitForMainWindow();
    ASSERT_NE(w, 0u);
    // The memo has the focus when the window opens; Tab, Tab reaches Set.
    Keys(w, {"Tab", "Tab", "Return"});
    const std::string write = WriteLine("-3", "64 00 00 FF FF", "0");
    ASSERT_TRUE(WaitForFileText(tracePath, write, 10s)) << Trace();
    Keys(w, {"Escape", "KP_Enter"});
    ASSERT_TRUE(WaitForFileText(tracePath, write + "\n" + write, 10s)) << Trace();
    // A write of another record, from the mouse, comes after whatever the
    // keys caused: once it is there, any extra write of theirs is too.
    ClickAt(w, mainForm.Centre("OutButtonA"));
    ClickAt(w, mainForm.Centre("SetWatchdogButton"));
    const std::string marker = WriteLine("-3", "64 00 01 FF FF", "0");
    ASSERT_TRUE(WaitForFileText(tracePath, marker, 10s)) << Trace();
    const std::string trace = Trace();
    EXPECT_NE(trace.find(write + "\n" + write + "\n" + marker), std::string::npos) << "one write per press\n" << trace;
    EXPECT_EQ(CopyMemo(w), "Watchdog config set!");
    CloseAndExpectCodeZero(w);
}

TEST_F(WatchdogE2E, AFailedWriteShowsTheLibrarysNumber)
{
    StartSimulated("0=0x8040,write=5");
    const Window w = WaitForMainWindow();
    ASSERT_NE(w, 0u);
    ClickAt(w, mainForm.Centre("SetWatchdogButton"));
    EXPECT_TRUE(WaitForFileText(tracePath, WriteLine("-3", "64 00 00 FF FF", "5"), 10s)) << Trace();
    EXPECT_EQ(CopyMemo(w), "Error 5 setting watchdog config.");
    CloseAndExpectCodeZero(w);
}

// The memo shows the number; what would give access goes to standard error,
// as watchdog-set says it.
TEST_F(WatchdogE2E, AWriteRefusedForAccessSaysWhyOnStandardError)
{
    StartSimulated("0=0x8040,open=ACCESS_DENIED");
    const Window w = WaitForMainWindow();
    ASSERT_NE(w, 0u);
    ClickAt(w, mainForm.Centre("SetWatchdogButton"));
    EXPECT_TRUE(WaitForFileText(tracePath, WriteLine("-3", "64 00 00 FF FF", "5"), 10s)) << Trace();
    EXPECT_EQ(CopyMemo(w), "Error 5 setting watchdog config.");
    CloseAndExpectCodeZero(w);
    EXPECT_NE(Output().find("\nwatchdog-sample: cannot open device index -3: simulated: opening gives 5 "
                            "QUARLIN_ERROR_ACCESS_DENIED"),
              std::string::npos)
        << Output();
}

TEST_F(WatchdogE2E, TheDevicePickedInDetectIsTheOneWrittenTo)
{
    // Two compatible devices: the automatic index is ambiguous.
    StartSimulated("0=0x8040; 3=0x8041");
    const Window detect = WaitForDetect();
    ASSERT_NE(detect, 0u);
    // The dialog scanned before it was shown.
    EXPECT_TRUE(WaitForFileText(tracePath, "GetDevices() = 0x00000009", 10s)) << Trace();
    ClickAt(detect, detectForm.ListRow("DeviceList", 3));
    ClickAt(detect, detectForm.Centre("GoButton"));
    const Window w = WaitForMainWindow();
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(x.FindWindows("Detect").empty());
    ClickAt(w, mainForm.Centre("SetWatchdogButton"));
    EXPECT_TRUE(WaitForFileText(tracePath, WriteLine("3", "64 00 00 FF FF", "0"), 10s)) << Trace();
    CloseAndExpectCodeZero(w);
}

// The whole run by keys alone, then the close box: the window must still
// take it.
TEST_F(WatchdogE2E, AfterAKeyboardOnlyRunTheWindowCloses)
{
    StartSimulated("0=0x8040; 7=0x8041");
    const Window detect = WaitForDetect();
    ASSERT_NE(detect, 0u);
    // The list has the focus: Tab, Tab to Redetect, Space; Tab, Tab round to
    // the list, End for its last row, Tab to Go, Space.
    Keys(detect, {"Tab", "Tab", "space", "Tab", "Tab", "End", "Tab", "space"});
    const Window w = WaitForMainWindow();
    ASSERT_NE(w, 0u);
    // From the memo to the slider: two pages and two steps; on to Set, Space.
    Keys(w, {"Tab", "Next", "Next", "Right", "Right", "Tab", "space"});
    ASSERT_TRUE(WaitForFileText(tracePath, WriteLine("7", "7A 00 00 FF FF", "0"), 10s)) << Trace();
    const std::string trace = Trace();
    EXPECT_NE(trace.find("GetDevices() = 0x00000081"), trace.rfind("GetDevices() = 0x00000081"))
        << "Redetect scanned again\n"
        << trace;
    CloseAndExpectCodeZero(w);
}

}  // namespace
