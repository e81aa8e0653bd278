// The main job end to end: the real program driven only by X input events,
// on the simulated device library, whose trace shows what reached the device.

#include "ProgramTest.h"

#include <thread>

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
    std::this_thread::sleep_for(300ms);
    const std::string trace = Trace();
    EXPECT_EQ(trace.find(write + "\n" + write + "\n" + write), std::string::npos) << "one write per press\n" << trace;
    EXPECT_EQ(CopyMemo(w), "Watchdog config set!");
    CloseAndExpectCodeZero(w);
}

TEST_F(WatchdogE2E, AFailedWriteShowsTheLibrarysNumber)
{
    StartSimulated("0=0x8040,write=5");
    const Window w = WaitForMainWindow();
    ASSERT_NE(w, 0u);
    ClickAt(w, SetX, SetY);
    EXPECT_TRUE(WaitForFileText(tracePath, WriteLine("-3", "64 00 00 FF FF", "5"), 10s)) << Trace();
    EXPECT_EQ(CopyMemo(w), "Error 5 setting watchdog config.");
    CloseAndExpectCodeZero(w);
}

TEST_F(WatchdogE2E, TheDevicePickedInDetectIsTheOneWrittenTo)
{
    // Two compatible devices: the automatic index is ambiguous.
    StartSimulated("0=0x8040; 3=0x8041");
    const Window detect = x.WaitForWindow("Detect", 20s);
    ASSERT_NE(detect, 0u) << Output();
    std::this_thread::sleep_for(300ms);
    ClickAt(detect, 80, 8 + 2 + 3 * 13 + 6);  // row 3 of the list
    ClickAt(detect, 184 + 44, 8 + 12);        // Go
    const Window w = WaitForMainWindow();
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(x.FindWindows("Detect").empty());
    ClickAt(w, SetX, SetY);
    EXPECT_TRUE(WaitForFileText(tracePath, WriteLine("3", "64 00 00 FF FF", "0"), 10s)) << Trace();
    CloseAndExpectCodeZero(w);
}

}  // namespace
