// Start-up of the real program in a real X window, on the simulated device
// library.

#include "ProgramTest.h"

namespace {

using namespace std::chrono_literals;
using e2e::MainTitle;

using StartupE2E = e2e::ProgramTest;

// One compatible device is enough for the query at index -3 to return 0, which lets the program
// skip the dialog and its scan.
TEST_F(StartupE2E, ACompatibleDeviceOpensTheMainWindowDirectly)
{
    StartSimulated("0=0x8040");
    const e2e::Window main = x.WaitForWindow(MainTitle, 20s);
    ASSERT_NE(main, 0u) << Output();
    EXPECT_TRUE(x.FindWindows("Detect").empty());
    const e2e::Geometry g = x.GetGeometry(main);
    EXPECT_EQ(g.width, 408);
    EXPECT_EQ(g.height, 304);

    CloseAndExpectCodeZero(main);
    // Read after the program has exited, so the checks for absent calls cover the whole run, its
    // shutdown included.
    const std::string trace = Trace();
    EXPECT_NE(trace.find("QueryDeviceInfo(DeviceIndex=-3) = 0"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("GetDevices"), std::string::npos) << "no scan without the dialog\n" << trace;
    EXPECT_EQ(trace.find("GenericVendorWrite"), std::string::npos) << trace;
}

// The X server ending under the program, as at the end of a session, ends
// it with code 0 too, whichever window it shows.
TEST_F(StartupE2E, TheDisplayGoingAwayEndsWithCodeZero)
{
    // Both pairs need the same type to form one list, which is why "Detect" is made a std::string
    // like MainTitle.
    for (const auto& [simulation, title] :
         {std::pair{"0=0x8040", MainTitle}, std::pair{"0=0x8000", std::string("Detect")}}) {
        // A server for each round, because the round ends it; the fixture's own x stays up.
        e2e::X11Session session;
        Start({{"QUARLIN_SIMULATE", simulation}, {"DISPLAY", session.DisplayName()}});
        // The server may end only once the window is exposed; earlier, the program would be tested
        // while starting, not while showing that window.
        ASSERT_NE(session.WaitForExposedWindow(title, 20s), 0u) << Output();
        session.EndServer();
        EXPECT_EQ(program->Wait(10s), std::optional<int>(0)) << title << ", signal " << program->Signal() << "\n"
                                                             << Output();
    }
}

// The counterpart of the direct start: with 0x8000 at index 0 the dialog opens instead, and
// closing it must end the program without a write.
TEST_F(StartupE2E, AnIncompatibleDeviceOpensDetectAndClosingItEndsWithCodeZero)
{
    StartSimulated("0=0x8000");
    const e2e::Window detect = x.WaitForWindow("Detect", 20s);
    ASSERT_NE(detect, 0u) << Output();
    EXPECT_TRUE(x.FindWindows(MainTitle).empty());
    const e2e::Geometry g = x.GetGeometry(detect);
    EXPECT_EQ(g.width, 296 - 8);
    EXPECT_EQ(g.height, 343 - 27);

    CloseAndExpectCodeZero(detect);
    EXPECT_EQ(x.MappedTitles(), std::vector<std::string>{}) << "the main window never showed";
    const std::string trace = Trace();
    // The result is a bit mask of device indexes: a device at index 0 alone gives 0x00000001,
    // while devices at 0 and 3 would give 0x00000009.
    EXPECT_NE(trace.find("GetDevices() = 0x00000001"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("GenericVendorWrite"), std::string::npos) << trace;
}

}  // namespace
