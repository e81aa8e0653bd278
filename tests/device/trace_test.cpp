// QUARLIN_TRACE through the real library.

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_driver.h"

namespace {

using Lines = std::vector<std::string>;

// The call lines, without the "note: " lines.
Lines calls(const std::string& trace)
{
    Lines result;
    for (const std::string& line : splitLines(trace)) {
        if (!line.starts_with("note: ")) result.push_back(line);
    }
    return result;
}

Lines notes(const std::string& trace)
{
    Lines result;
    for (const std::string& line : splitLines(trace)) {
        if (line.starts_with("note: ")) result.push_back(line.substr(6));
    }
    return result;
}

TEST(Trace, RecordsEachCallWithArgumentsStatusAndData)
{
    const std::string path = freshPath("trace.log");
    const DriverRun run =
        runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "0=0x8040; 4=0x1234,noid,write=31"}},
                  {"devices", "query -3", "query-all 0", "query 4", "query-null 0", "write -3 0x2E 0 0 5 7D0001F7FF",
                   "write 4 0x01 0x1234 0xABCD 0 -", "write 0 256 0 0 2 0102", "write 0 0 0 0 3 null",
                   "write 0 0 0 0 5000 fill", "write 40 0 0 0 0 -", "query -1"});
    ASSERT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");

    const std::string trace = readFile(path);
    EXPECT_EQ(calls(trace), (Lines{
                                "GetDevices() = 0x00000011",
                                "QueryDeviceInfo(DeviceIndex=-3) = 0 ProductId=0x00008040",
                                "QueryDeviceInfo(DeviceIndex=0) = 0 ProductId=0x00008040 VendorId=0x00000000 "
                                "DeviceRelease=0x0000 BusNumber=0x00 DeviceAddress=0x01",
                                "QueryDeviceInfo(DeviceIndex=4) = 0",
                                "QueryDeviceInfo(DeviceIndex=0) = 0",
                                "GenericVendorWrite(DeviceIndex=-3, Request=0x2E, Value=0x0000, Index=0x0000, "
                                "DataSize=5, Data=7D 00 01 F7 FF) = 0",
                                "GenericVendorWrite(DeviceIndex=4, Request=0x01, Value=0x1234, Index=0xABCD, "
                                "DataSize=0, Data=) = 31",
                                "GenericVendorWrite(DeviceIndex=0, Request=0x100, Value=0x0000, Index=0x0000, "
                                "DataSize=2, Data=01 02) = 87",
                                "GenericVendorWrite(DeviceIndex=0, Request=0x00, Value=0x0000, Index=0x0000, "
                                "DataSize=3, Data=(null)) = 87",
                                "GenericVendorWrite(DeviceIndex=0, Request=0x00, Value=0x0000, Index=0x0000, "
                                "DataSize=5000, Data=(not read)) = 87",
                                "GenericVendorWrite(DeviceIndex=40, Request=0x00, Value=0x0000, Index=0x0000, "
                                "DataSize=0, Data=) = 2",
                                "QueryDeviceInfo(DeviceIndex=-1) = 2",
                            }));

    const Lines n = notes(trace);
    ASSERT_FALSE(n.empty());
    EXPECT_TRUE(n.front().starts_with("libquarlin 2.0.0.1, process ")) << n.front();
    for (const char* why :
         {"GenericVendorWrite: Request=0x100 is above 0xFF", "GenericVendorWrite: Data is null with DataSize=3",
          "GenericVendorWrite: DataSize=5000 is above 4096", "DeviceIndex=40 is neither 0 to 31 nor -3",
          "DeviceIndex=-1 is neither 0 to 31 nor -3"}) {
        EXPECT_NE(std::find(n.begin(), n.end(), why), n.end()) << why << "\nin\n" << trace;
    }
}

TEST(Trace, WritesAllBytesOfTheLargestData)
{
    const std::string path = freshPath("trace.log");
    const DriverRun run = runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "0=0x8040"}},
                                    {"write 0 0xFF 0xFFFF 0xFFFF 4096 fill"});
    ASSERT_EQ(run.out, (Lines{"0"}));
    std::string bytes;
    for (int i = 0; i < 4096; ++i) {
        static constexpr char Hex[] = "0123456789ABCDEF";
        if (i > 0) bytes += ' ';
        bytes += Hex[(i >> 4) & 0xF];
        bytes += Hex[i & 0xF];
    }
    EXPECT_EQ(calls(readFile(path)), (Lines{"GenericVendorWrite(DeviceIndex=0, Request=0xFF, Value=0xFFFF, "
                                            "Index=0xFFFF, DataSize=4096, Data=" +
                                            bytes + ") = 0"}));
}

TEST(Trace, ExplainsWhyTheAutomaticIndexFailed)
{
    struct Case {
        const char* setting;
        const char* note;
    };
    for (const Case& c : {Case{"0=0x8040; 7=0x8140; 9=0x1", "DeviceIndex=-3: several compatible devices: 0, 7"},
                          Case{"0=0x1", "DeviceIndex=-3: no compatible device among 1 device"},
                          Case{"", "DeviceIndex=-3: no compatible device among 0 devices"},
                          Case{"0=0x8040;auto=none", "DeviceIndex=-3: auto=none in QUARLIN_SIMULATE"}}) {
        const std::string path = freshPath("trace.log");
        runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", c.setting}}, {"query -3"});
        const Lines n = notes(readFile(path));
        EXPECT_NE(std::find(n.begin(), n.end(), c.note), n.end()) << c.setting;
    }
}

TEST(Trace, GoesToStandardErrorForStderrOrDash)
{
    for (const char* target : {"stderr", "-"}) {
        const DriverRun run =
            runDriver({{"QUARLIN_TRACE", target}, {"QUARLIN_SIMULATE", "1=0x8041"}}, {"devices", "query -3"});
        EXPECT_EQ(run.out, (Lines{"0x00000002", "0 ProductId=0x00008041"})) << target;
        EXPECT_EQ(calls(run.err),
                  (Lines{"GetDevices() = 0x00000002", "QueryDeviceInfo(DeviceIndex=-3) = 0 ProductId=0x00008041"}))
            << target;
    }
}

TEST(Trace, AppendsToAnExistingFile)
{
    const std::string path = freshPath("trace.log");
    runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "0=0x8040"}}, {"devices"});
    runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", ""}}, {"devices"});
    EXPECT_EQ(calls(readFile(path)), (Lines{"GetDevices() = 0x00000001", "GetDevices() = 0x00000000"}));
}

TEST(Trace, EachLineIsInTheFileWhenTheCallReturns)
{
    const std::string path = freshPath("trace.log");
    const DriverRun run = runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "0=0x8040"}},
                                    {"devices", "trace-last", "write 0 0x2E 0 0 1 AA", "trace-last"});
    EXPECT_EQ(run.out, (Lines{"0x00000001", "GetDevices() = 0x00000001", "0",
                              "GenericVendorWrite(DeviceIndex=0, Request=0x2E, Value=0x0000, Index=0x0000, "
                              "DataSize=1, Data=AA) = 0"}));
}

TEST(Trace, UnopenableFileGivesOneLineAndTheCallsStillWork)
{
    const DriverRun run =
        runDriver({{"QUARLIN_TRACE", "/nonexistent-quarlin-dir/trace.log"}, {"QUARLIN_SIMULATE", "0=0x8040"}},
                  {"devices", "query -3"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err,
              "libquarlin: QUARLIN_TRACE: cannot open \"/nonexistent-quarlin-dir/trace.log\": "
              "No such file or directory; not tracing\n");
    EXPECT_EQ(run.out, (Lines{"0x00000001", "0 ProductId=0x00008040"}));
}

TEST(Trace, NotesAMalformedSetting)
{
    const std::string path = freshPath("trace.log");
    const DriverRun run = runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "0=0x8040,fast"}}, {"devices"});
    EXPECT_EQ(splitLines(run.err).size(), 1u) << run.err;
    const Lines n = notes(readFile(path));
    ASSERT_EQ(n.size(), 3u) << readFile(path);
    EXPECT_EQ(n[1],
              "QUARLIN_SIMULATE: entry 1 \"0=0x8040,fast\": unknown option \"fast\" "
              "(expected query=STATUS, write=STATUS or noid)");
    EXPECT_EQ(n[2], "simulating no devices");
}

TEST(Trace, LinesFromManyThreadsStayWhole)
{
    const std::string path = freshPath("trace.log");
    const DriverRun run = runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "3=0x8140"}}, {"hammer 8 200"});
    ASSERT_EQ(run.out, (Lines{"0x1600"}));
    const std::regex line(R"(GenericVendorWrite\(DeviceIndex=-3, Request=0x2E, Value=0x0000, )"
                          R"(Index=0x0000, DataSize=5, Data=7D 00 0[0-7] F7 FF\) = 0)");
    const Lines written = calls(readFile(path));
    EXPECT_EQ(written.size(), 1600u);
    for (const std::string& l : written) ASSERT_TRUE(std::regex_match(l, line)) << l;
}

}  // namespace
