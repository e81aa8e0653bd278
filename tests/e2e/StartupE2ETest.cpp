// The real program in a real X window, on the simulated device library.

#include "X11Session.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string MainTitle = "Vantrel Watchdog Sample";

class StartupE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string base = ::testing::TempDir() + "watchdog-e2e-" + std::to_string(getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        tracePath = base + ".trace";
        outputPath = base + ".out";
        unlink(tracePath.c_str());
    }

    std::unique_ptr<e2e::Child> Start(const std::string& simulation)
    {
        return std::make_unique<e2e::Child>(std::vector<std::string>{WATCHDOG_BINARY},
                                            std::map<std::string, std::string>{{"DISPLAY", x.DisplayName()},
                                                                               {"QT_QPA_PLATFORM", "xcb"},
                                                                               {"QUARLIN_SIMULATE", simulation},
                                                                               {"QUARLIN_TRACE", tracePath}},
                                            outputPath);
    }

    e2e::X11Session x;
    std::string tracePath, outputPath;
};

TEST_F(StartupE2E, ACompatibleDeviceOpensTheMainWindowDirectly)
{
    auto program = Start("0=0x8040");
    const e2e::Window main = x.WaitForWindow(MainTitle, 20s);
    ASSERT_NE(main, 0u) << e2e::ReadFile(outputPath);
    EXPECT_TRUE(x.FindWindows("Detect").empty());
    const e2e::Geometry g = x.GetGeometry(main);
    EXPECT_EQ(g.width, 408);
    EXPECT_EQ(g.height, 304);

    x.CloseThroughFrame(main);
    EXPECT_EQ(program->Wait(10s), std::optional<int>(0)) << e2e::ReadFile(outputPath);
    const std::string trace = e2e::ReadFile(tracePath);
    EXPECT_NE(trace.find("QueryDeviceInfo(DeviceIndex=-3) = 0"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("GetDevices"), std::string::npos) << "no scan without the dialog\n" << trace;
    EXPECT_EQ(trace.find("GenericVendorWrite"), std::string::npos) << trace;
}

TEST_F(StartupE2E, AnIncompatibleDeviceOpensDetectAndClosingItEndsWithCodeZero)
{
    auto program = Start("0=0x8000");
    const e2e::Window detect = x.WaitForWindow("Detect", 20s);
    ASSERT_NE(detect, 0u) << e2e::ReadFile(outputPath);
    EXPECT_TRUE(x.FindWindows(MainTitle).empty());
    const e2e::Geometry g = x.GetGeometry(detect);
    EXPECT_EQ(g.width, 296 - 8);
    EXPECT_EQ(g.height, 343 - 27);

    x.CloseThroughFrame(detect);
    EXPECT_EQ(program->Wait(10s), std::optional<int>(0)) << e2e::ReadFile(outputPath);
    EXPECT_EQ(x.MappedTitles(), std::vector<std::string>{}) << "the main window never showed";
    const std::string trace = e2e::ReadFile(tracePath);
    EXPECT_NE(trace.find("GetDevices() = 0x00000001"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("GenericVendorWrite"), std::string::npos) << trace;
}

}  // namespace
