/*
 * Carries one run of the program from launch to exit. SetUp builds the trace and output paths,
 * Start hands them to the child process, and a wait yields the window that the input helpers need.
 * The order matters: both paths are empty until SetUp has run, and input needs a window that is
 * already up. A wait that finds nothing records a failure and still returns 0, so the caller has
 * to check the window before going on.
 */
#include "ProgramTest.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace e2e {

using namespace std::chrono_literals;

void ProgramTest::SetUp()
{
    // A parameterised test's name has a '/' in it: one file name, no folders.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    const std::string base = ::testing::TempDir() + "watchdog-e2e-" + std::to_string(getpid()) + "-" + name;
    tracePath = base + ".trace";
    outputPath = base + ".out";
    // A trace left under the same name would satisfy a search for a line this run never wrote.
    unlink(tracePath.c_str());
}

void ProgramTest::Start(const std::map<std::string, std::string>& settings)
{
    std::map<std::string, std::string> environment{
        {"DISPLAY", x.DisplayName()}, {"QT_QPA_PLATFORM", "xcb"}, {"QUARLIN_TRACE", tracePath}};
    // Assigned after the defaults, so a setting of the same name wins: a test can pass its own
    // DISPLAY to leave the fixture's server.
    for (const auto& [name, value] : settings) environment[name] = value;
    // WATCHDOG_E2E_PROGRAM runs another build of the program, e.g. the
    // installed one.
    const char* other = std::getenv("WATCHDOG_E2E_PROGRAM");
    // An empty variable counts as unset.
    const std::string binary = other && *other ? other : WATCHDOG_BINARY;
    program = std::make_unique<Child>(std::vector<std::string>{binary}, environment, outputPath);
}

Window ProgramTest::WaitForMainWindow()
{
    const Window w = x.WaitForExposedWindow(MainTitle, 20s);
    EXPECT_NE(w, 0u) << Output();
    return w;
}

Window ProgramTest::WaitForDetect()
{
    const Window w = x.WaitForExposedWindow("Detect", 20s);
    EXPECT_NE(w, 0u) << Output();
    return w;
}

void ProgramTest::ClickAt(Window window, Point point, int count)
{
    ASSERT_EQ(x.Run({"xdotool", "mousemove", "--sync", "--window", std::to_string(window), std::to_string(point.x),
                     std::to_string(point.y), "click", "--repeat", std::to_string(count), "--delay", "60", "1"}),
              0);
}

void ProgramTest::Keys(Window window, const std::vector<std::string>& keys)
{
    // xdotool sends keys to whichever window has the focus, so the focus must have arrived before
    // the first key.
    ASSERT_EQ(x.Run({"xdotool", "windowfocus", "--sync", std::to_string(window)}), 0);
    std::vector<std::string> command{"xdotool", "key", "--delay", "30"};
    command.insert(command.end(), keys.begin(), keys.end());
    ASSERT_EQ(x.Run(command), 0);
}

std::string ProgramTest::CopyMemo(Window window)
{
    ClickAt(window, mainForm.Centre("BlurbMemo"));
    Keys(window, {"ctrl+a", "ctrl+c"});
    std::string text;
    // The copy reaches the clipboard asynchronously, hence up to 50 tries, 50 ms apart. If the
    // clipboard stays empty, the result is an empty string after the last try.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (x.Run({"xclip", "-o", "-selection", "clipboard"}, &text) == 0 && !text.empty()) break;
        std::this_thread::sleep_for(50ms);
    }
    return text;
}

// Starting from 100, two pages of 10 and five single steps give 125, the 7D that opens the
// expected record 7D 00 01 F7 FF; bit 3 low turns FF into F7.
void ProgramTest::ComposeAndSet(Window window)
{
    ClickAt(window, mainForm.Centre("OutButtonA"));
    ClickAt(window, mainForm.Centre("Image4"));  // bit 3 (its Tag)
    ClickAt(window, mainForm.Centre("BlurbMemo"));
    // Tab from the memo to the slider, then two pages and five steps.
    Keys(window, {"Tab", "Next", "Next", "Right", "Right", "Right", "Right", "Right"});
    ClickAt(window, mainForm.Centre("SetWatchdogButton"));
}

void ProgramTest::CloseAndExpectCodeZero(Window window)
{
    x.CloseThroughFrame(window);
    EXPECT_EQ(program->Wait(10s), std::optional<int>(0)) << Output();
}

// The arguments go in verbatim and no line end is added, so callers can join several lines with
// "\n" to check that writes follow each other directly.
std::string WriteLine(const std::string& index, const std::string& data, const std::string& status)
{
    return "GenericVendorWrite(DeviceIndex=" + index +
           ", Request=0x2E, Value=0x0000, Index=0x0000, DataSize=5, Data=" + data + ") = " + status;
}

}  // namespace e2e
