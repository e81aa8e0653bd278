// The library and its callers' threads: forks while threads call in (the
// child gets a library it can use, not a lock held by a thread it lacks),
// and a first call on a thread with a small stack.

#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_driver.h"

namespace {

TEST(Fork, WhileEightThreadsCallInEachChildUsesTheLibraryAndExits)
{
    const std::string trace = freshPath("trace.log");
    const DriverRun run = runDriver({{"QUARLIN_SIMULATE", "3=0x8140"}, {"QUARLIN_TRACE", trace}},
                                    {"fork-while-calling 20 8", "devices"}, {.timeLimit = std::chrono::seconds(200)});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, (std::vector<std::string>{
                           "20 times: devices=0x00000008 query=0 ProductId=0x00008140 write=0; parent's writes=0",
                           "0x00000008"}));
    // Each child says so in the trace, and its write is there.
    const std::string text = readFile(trace);
    const std::regex forked(R"(note: process \d+, forked from \d+: nothing to renew\n)");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), forked), std::sregex_iterator()), 20);
    for (int child = 0; child < 20; ++child) {
        char data[16];
        std::snprintf(data, sizeof data, "7D 00 %02X F7 FF", 0xC0 + child);
        EXPECT_NE(text.find(std::string("DataSize=5, Data=") + data + ") = 0\n"), std::string::npos) << data;
    }
}

}  // namespace

// The first call sets the library up (its settings, the vendor file, the
// trace file) on whichever thread makes it: a thread with a small stack
// must do, and get what a thread with the usual 8 MiB gets.
struct SmallStackCase {
    const char* name;
    Environment environment;  // besides QUARLIN_TRACE and QUARLIN_USB_VENDOR_FILE
    std::string command;
};

void PrintTo(const SmallStackCase& c, std::ostream* out)
{
    *out << c.name;
}

class SmallStack : public testing::TestWithParam<SmallStackCase> {};

// 32 KiB as built for use. AddressSanitizer's unoptimised frames, with
// their redzones, take several times the stack.
#ifdef __SANITIZE_ADDRESS__
constexpr int SmallStackKiB = 128;
#else
constexpr int SmallStackKiB = 32;
#endif

TEST_P(SmallStack, TheFirstCallNeedsLittleStack)
{
    const SmallStackCase& c = GetParam();
    const auto runWith = [&](const std::string& command) {
        Environment environment = c.environment;
        environment["QUARLIN_TRACE"] = freshPath("trace.log");
        environment["QUARLIN_USB_VENDOR_FILE"] = freshPath("usb-vendors");
        environment["QUARLIN_RECORD_DIR"] = freshPath("records");
        std::filesystem::create_directory(environment["QUARLIN_RECORD_DIR"]);
        std::ofstream(environment["QUARLIN_USB_VENDOR_FILE"]) << "# ours\n0x1209\n0x16C0, 0x1234\n";
        DriverRun run = runDriver(environment, {command});
        run.err += "trace lines: " + std::to_string(splitLines(readFile(environment["QUARLIN_TRACE"])).size());
        return run;
    };
    const DriverRun usual = runWith(c.command);
    const DriverRun small = runWith("on-stack " + std::to_string(SmallStackKiB) + " " + c.command);
    EXPECT_EQ(small.exitStatus, 0) << "128 + 11: the stack overflowed";
    EXPECT_EQ(small.out, usual.out);
    EXPECT_EQ(small.err, usual.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SmallStack,
    testing::Values(
        SmallStackCase{"UsbVendorFile", {}, "devices"},
        SmallStackCase{"UsbMalformedSettings",
                       {{"QUARLIN_USB_VENDORS", "0x1234, " + std::string(5000, 'z')}, {"QUARLIN_USB_TIMEOUT_MS", "x"}},
                       "query -3"},
        SmallStackCase{"Simulated", {{"QUARLIN_SIMULATE", "0=0x8040"}}, "write -3 0x2E 0 0 5 7D0001F7FF"},
        SmallStackCase{"SimulatedRecorded",
                       {{"QUARLIN_SIMULATE", "0=0x8040"}},
                       "recorded-write -3 0x2E 0 0 5 7D0001F7FF watchdog-set"},
        SmallStackCase{
            "SimulatedFind", {{"QUARLIN_SIMULATE", "0=0x8040,serial=A1; 1=0x8140,path=1-2"}}, "find serial:A1"},
        SmallStackCase{"UsbVendors", {{"QUARLIN_USB_VENDORS", "0x1234"}}, "vendors"},
        SmallStackCase{"UsbUnconfigured", {}, "unconfigured 0"},
        SmallStackCase{
            "SimulatedMalformed", {{"QUARLIN_SIMULATE", "0=0x8040;" + std::string(5000, '\xE2')}}, "query-all 0"}),
    [](const testing::TestParamInfo<SmallStackCase>& info) { return info.param.name; });

// Calls are no cancellation points: a thread cancelled inside a call, or
// while it waits for the library's lock, finishes the call first, and
// leaves the library to the next caller.
TEST(Cancel, AThreadCancelledInACallOrWaitingForOneLeavesTheLibraryUsable)
{
    const DriverRun run =
        runDriver({{"QUARLIN_SIMULATE", "0=0x8040,hang=300"}, {"QUARLIN_TRACE", freshPath("trace.log")}},
                  {"cancel-calls"}, {.timeLimit = std::chrono::seconds(20)});
    EXPECT_FALSE(run.timedOut) << "a later call waited for a lock a cancelled thread held";
    EXPECT_EQ(run.out,
              (std::vector<std::string>{"writer: 0, cancelled; waiter: cancelled; then GetDevices() = 0x00000001"}));
    EXPECT_EQ(run.err, "");
}
