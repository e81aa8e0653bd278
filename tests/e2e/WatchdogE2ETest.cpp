// The main job end to end: the real program in a real X window, driven only
// by X input events (xdotool), on the simulated device library, whose trace
// shows what reached the device.

#include "X11Session.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string MainTitle = "Vantrel Watchdog Sample";

// Client coordinates of the controls' centres at the design size.
constexpr int OutputAX = 8 + 193 / 2, OutputAY = 126 + 80 + 12;
constexpr int Bit3X = 104 + 12, Bit3Y = 126 + 48 + 12;
constexpr int SetX = 374 + 16, SetY = 239 + 31 + 16;
constexpr int MemoX = 200, MemoY = 60;

std::string WriteLine(const std::string& index, const std::string& data, const std::string& status)
{
    return "GenericVendorWrite(DeviceIndex=" + index + ", Request=0x2E, Value=0x0000, Index=0x0000, DataSize=5, Data=" +
           data + ") = " + status;
}

class WatchdogE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string base = ::testing::TempDir() + "watchdog-e2e-" + std::to_string(getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        tracePath = base + ".trace";
        outputPath = base + ".out";
        unlink(tracePath.c_str());
    }

    void Start(const std::string& simulation)
    {
        program = std::make_unique<e2e::Child>(
            std::vector<std::string>{WATCHDOG_BINARY},
            std::map<std::string, std::string>{{"DISPLAY", x.DisplayName()},
                                               {"QT_QPA_PLATFORM", "xcb"},
                                               {"QUARLIN_SIMULATE", simulation},
                                               {"QUARLIN_TRACE", tracePath}},
            outputPath);
    }

    e2e::Window WaitForMainWindow()
    {
        const e2e::Window w = x.WaitForWindow(MainTitle, 20s);
        EXPECT_NE(w, 0u) << e2e::ReadFile(outputPath);
        // Let the window take its first expose and focus before input arrives.
        std::this_thread::sleep_for(300ms);
        return w;
    }

    void ClickAt(e2e::Window w, int x_, int y_, int count = 1)
    {
        ASSERT_EQ(x.Run({"xdotool", "mousemove", "--sync", "--window", std::to_string(w), std::to_string(x_),
                         std::to_string(y_), "click", "--repeat", std::to_string(count), "--delay", "60", "1"}),
                  0);
    }

    void Keys(e2e::Window w, const std::vector<std::string>& keys)
    {
        ASSERT_EQ(x.Run({"xdotool", "windowfocus", "--sync", std::to_string(w)}), 0);
        std::vector<std::string> command{"xdotool", "key", "--delay", "30"};
        command.insert(command.end(), keys.begin(), keys.end());
        ASSERT_EQ(x.Run(command), 0);
    }

    // The memo's text, as the user would copy it: select all, copy, read
    // the clipboard (Qt hands plain text over with LF line ends).
    std::string CopyMemo(e2e::Window w)
    {
        ClickAt(w, MemoX, MemoY);
        Keys(w, {"ctrl+a", "ctrl+c"});
        std::string text;
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (x.Run({"xclip", "-o", "-selection", "clipboard"}, &text) == 0 && !text.empty()) break;
            std::this_thread::sleep_for(50ms);
        }
        return text;
    }

    // The typical run: port A an output, bit 3 low, the slider moved from
    // 100 to 125 with the keyboard, then Set.
    void ComposeAndSet(e2e::Window w)
    {
        ClickAt(w, OutputAX, OutputAY);
        ClickAt(w, Bit3X, Bit3Y);
        ClickAt(w, MemoX, MemoY);
        // Tab from the memo to the slider, then 2 pages and 5 steps.
        Keys(w, {"Tab", "Next", "Next", "Right", "Right", "Right", "Right", "Right"});
        ClickAt(w, SetX, SetY);
    }

    void CloseAndExpectCodeZero(e2e::Window w)
    {
        x.CloseThroughFrame(w);
        EXPECT_EQ(program->Wait(10s), std::optional<int>(0)) << e2e::ReadFile(outputPath);
    }

    e2e::X11Session x;
    std::string tracePath, outputPath;
    std::unique_ptr<e2e::Child> program;
};

TEST_F(WatchdogE2E, TheTypicalRunSendsItsRecordAndReportsSuccess)
{
    Start("0=0x8040");
    const e2e::Window w = WaitForMainWindow();
    ASSERT_NE(w, 0u);
    ComposeAndSet(w);
    EXPECT_TRUE(e2e::WaitForFileText(tracePath, WriteLine("-3", "7D 00 01 F7 FF", "0"), 10s))
        << e2e::ReadFile(tracePath);
    EXPECT_EQ(CopyMemo(w), "Watchdog config set!");
    const std::string trace = e2e::ReadFile(tracePath);
    EXPECT_EQ(trace.find("GenericVendorWrite"), trace.rfind("GenericVendorWrite")) << "one write\n" << trace;
    CloseAndExpectCodeZero(w);
}

TEST_F(WatchdogE2E, AFailedWriteShowsTheLibrarysNumber)
{
    Start("0=0x8040,write=5");
    const e2e::Window w = WaitForMainWindow();
    ASSERT_NE(w, 0u);
    ClickAt(w, SetX, SetY);
    EXPECT_TRUE(e2e::WaitForFileText(tracePath, WriteLine("-3", "64 00 00 FF FF", "5"), 10s))
        << e2e::ReadFile(tracePath);
    EXPECT_EQ(CopyMemo(w), "Error 5 setting watchdog config.");
    CloseAndExpectCodeZero(w);
}

TEST_F(WatchdogE2E, TheDevicePickedInDetectIsTheOneWrittenTo)
{
    // Two compatible devices: the automatic index is ambiguous.
    Start("0=0x8040; 3=0x8041");
    const e2e::Window detect = x.WaitForWindow("Detect", 20s);
    ASSERT_NE(detect, 0u) << e2e::ReadFile(outputPath);
    std::this_thread::sleep_for(300ms);
    ClickAt(detect, 80, 8 + 2 + 3 * 13 + 6);  // row 3 of the list
    ClickAt(detect, 184 + 44, 8 + 12);        // Go
    const e2e::Window w = WaitForMainWindow();
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(x.FindWindows("Detect").empty());
    ClickAt(w, SetX, SetY);
    EXPECT_TRUE(e2e::WaitForFileText(tracePath, WriteLine("3", "64 00 00 FF FF", "0"), 10s))
        << e2e::ReadFile(tracePath);
    CloseAndExpectCodeZero(w);
}

}  // namespace
