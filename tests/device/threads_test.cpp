// The library in a process whose other threads call in while it forks: the
// child gets a library it can use, not a lock held by a thread it lacks.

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
