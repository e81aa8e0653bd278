// QUARLIN_TRACE through the real library.

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <quarlin/quarlin.h>

#include "run_driver.h"

namespace {

using Lines = std::vector<std::string>;

// Every trace's first note, with the version the library was built as.
const std::string FirstNote =
    "libquarlin " QUARLIN_STRING(QUARLIN_VERSION_MAJOR) "." QUARLIN_STRING(QUARLIN_VERSION_MINOR) "." QUARLIN_STRING(
        QUARLIN_VERSION_PATCH) "." QUARLIN_STRING(QUARLIN_VERSION_TWEAK) ", process ";

// The call lines, without the "note: " lines.
Lines calls(const std::string& trace)
{
    Lines result;
    for (const std::string& line : splitLines(trace)) {
        // Whatever is not a note counts as a call line, so an error message beginning "libquarlin:
        // " would be returned here too. Tests that pass standard error to this function rely on
        // that: a stray message makes the comparison fail.
        if (!line.starts_with("note: ")) result.push_back(line);
    }
    return result;
}

Lines notes(const std::string& trace)
{
    Lines result;
    for (const std::string& line : splitLines(trace)) {
        // The 6 characters cut off are "note: " itself, so "note: DeviceIndex=-3: ..." comes back
        // as "DeviceIndex=-3: ...". A comparison with the raw trace text therefore has to put the
        // prefix back, as "note: " + FirstNote does.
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
    // The driver exits with 0 although several of the calls below fail: their statuses are part of
    // its output and of the trace, not of its exit status.
    ASSERT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");

    const std::string trace = readFile(path);
    // Calls refused for their arguments are traced as well, with status 87, and an index without a
    // device gives 2. The index appears as the caller passed it, so -3 stays -3 even where device
    // 0 answered. Data is printed only where it can be read: a null pointer is "(null)", and a
    // DataSize above 4096 gives "(not read)" in place of the bytes.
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

    // The version note has to come first. The other notes are looked for at any position, but each
    // must match as a whole line, so a changed wording fails here.
    const Lines n = notes(trace);
    ASSERT_FALSE(n.empty());
    EXPECT_TRUE(n.front().starts_with(FirstNote)) << n.front();
    for (const char* why :
         {"GenericVendorWrite: Request=0x100 is above 0xFF", "GenericVendorWrite: Data is null with DataSize=3",
          "GenericVendorWrite: DataSize=5000 is above 4096", "DeviceIndex=40 is neither 0 to 31 nor -3",
          "DeviceIndex=-1 is neither 0 to 31 nor -3"}) {
        EXPECT_NE(std::find(n.begin(), n.end(), why), n.end()) << why << "\nin\n" << trace;
    }
}

// The calls that name a device: their arguments, status and what they gave,
// quoted; the notes say why a name found none.
TEST(Trace, RecordsTheCallsThatNameADevice)
{
    const std::string path = freshPath("trace.log");
    const DriverRun run =
        runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "0=0x8040,path=1-1.4,serial=A\"1; 3=0x1234,open=5"}},
                  {"port-path -3", "port-path 0 4", "serial 0", "serial 3 null", "find path:1-1.4", "find serial:B",
                   "find null", "check-access 3 8", "check-access 0", "vendors 5", "unconfigured 0"});
    ASSERT_EQ(run.exitStatus, 0);
    const std::string trace = readFile(path);
    // The trace shows texts in full even when the caller's buffer is too small for them: the
    // reason for device 3 is far longer than Size=8. QuarlinDescribeVendors returns 36 for Size=5,
    // the length of the whole text without its terminating null. QuarlinGetPortPath instead
    // refuses a buffer that is too small, with 87.
    EXPECT_EQ(calls(trace), (Lines{
                                R"(QuarlinGetPortPath(DeviceIndex=-3, Size=32) = 0 PortPath="1-1.4")",
                                "QuarlinGetPortPath(DeviceIndex=0, Size=4) = 87",
                                R"(QuarlinGetSerialNumber(DeviceIndex=0, Size=384) = 0 SerialNumber="A\"1")",
                                "QuarlinGetSerialNumber(DeviceIndex=3, Size=0) = 87",
                                R"(QuarlinFindDevice(Name="path:1-1.4") = 0 DeviceIndex=0)",
                                R"(QuarlinFindDevice(Name="serial:B") = 2)",
                                "QuarlinFindDevice(Name=(null)) = 87",
                                R"-(QuarlinCheckAccess(DeviceIndex=3, Size=8) = 5 Reason="simulated: opening gives 5 )-"
                                R"-(QUARLIN_ERROR_ACCESS_DENIED (the device exists but this user may not open it)")-",
                                R"(QuarlinCheckAccess(DeviceIndex=0, Size=1024) = 0 Reason="")",
                                R"-(QuarlinDescribeVendors(Size=5) = 36 Text="simulated devices (QUARLIN_SIMULATE)")-",
                                "QuarlinGetUnconfiguredDevice(Position=0, Size=32) = 2",
                            }));
    const Lines n = notes(trace);
    // The path "1-1.4" has 5 characters, and its terminating null makes 6 bytes, so Size=4 is
    // refused and the note names the size needed.
    for (const char* why :
         {R"(QuarlinGetPortPath: the PortPath "1-1.4" needs 6 bytes, Size=4)",
          "QuarlinGetSerialNumber: SerialNumber is null", R"(no device with an index has the serial number "B")",
          "QuarlinFindDevice: Name is null"}) {
        EXPECT_NE(std::find(n.begin(), n.end(), why), n.end()) << why << "\nin\n" << trace;
    }
}

TEST(Trace, RecordsTheCallsOfTheRecordStore)
{
    const std::string path = freshPath("trace.log");
    const std::string records = freshPath("records");
    ASSERT_EQ(::mkdir(records.c_str(), 0755), 0);
    const DriverRun run =
        runDriver({{"QUARLIN_TRACE", path},
                   {"QUARLIN_RECORD_DIR", records},
                   {"QUARLIN_SIMULATE", "0=0x8040,path=1-1.4; 1=0x8040,write=TIMEOUT"}},
                  {"recorded-write 0 0x2E 0 0 5 7D0001F7FF watchdog-set", "recorded-write 1 0x2E 0 0 1 7D ansible",
                   "recorded-write 0 0x2E 0 0 0 - a/b", "record 0", "record 5", "record-at 1", "record-at 2"});
    ASSERT_EQ(run.exitStatus, 0);
    // The record stores who wrote it. The driver runs as the same effective user as this test, so
    // the uid can be expected exactly.
    const std::string uid = std::to_string(::geteuid());
    Lines lines = calls(readFile(path));
    // The process ID in a record is that of the driver and differs from run to run, so it is
    // replaced by a fixed text before the lines are compared.
    for (std::string& line : lines) line = std::regex_replace(line, std::regex("pid [0-9]+"), "pid N");
    // "Before:" is the state the record had ahead of the write: the first write to device 0
    // reports state=none and configured=0, and the later read of the same device reports
    // state=known and configured=1. The timeout on device 1 and the refused write leave the record
    // of device 0 at failures=0.
    EXPECT_EQ(lines, (Lines{
                         "QuarlinRecordedVendorWrite(DeviceIndex=0, Request=0x2E, Value=0x0000, Index=0x0000, "
                         "DataSize=5, Data=7D 00 01 F7 FF, Program=\"watchdog-set\") = 0 Before: state=none "
                         "configured=0 failures=0 NotKept=\"\"",
                         "QuarlinRecordedVendorWrite(DeviceIndex=1, Request=0x2E, Value=0x0000, Index=0x0000, "
                         "DataSize=1, Data=7D, Program=\"ansible\") = 1460 Before: state=none configured=0 "
                         "failures=0 NotKept=\"\"",
                         "QuarlinRecordedVendorWrite(DeviceIndex=0, Request=0x2E, Value=0x0000, Index=0x0000, "
                         "DataSize=0, Data=, Program=\"a/b\") = 87 NotKept=\"\"",
                         "QuarlinGetDeviceRecord(DeviceIndex=0) = 0 state=known last=0x2E/0x0000/0x0000 7D 00 01 F7 "
                         "FF status 0 by watchdog-set (uid " +
                             uid + ", pid N) configured=1 failures=0",
                         "QuarlinGetDeviceRecord(DeviceIndex=5) = 2",
                         "QuarlinGetRecord(Position=1) = 0 PortPath=\"1-1.4\" present=1 state=known "
                         "last=0x2E/0x0000/0x0000 7D 00 01 F7 FF status 0 by watchdog-set (uid " +
                             uid + ", pid N) configured=1 failures=0",
                         "QuarlinGetRecord(Position=2) = 2",
                     }));
}

TEST(Trace, WritesAllBytesOfTheLargestData)
{
    const std::string path = freshPath("trace.log");
    const DriverRun run = runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "0=0x8040"}},
                                    {"write 0 0xFF 0xFFFF 0xFFFF 4096 fill"});
    ASSERT_EQ(run.out, (Lines{"0"}));
    // The expected bytes are built here in the form the trace uses, two upper-case digits each
    // with a space between them. The driver's fill data counts up and wraps after 0xFF: for i =
    // 300 = 0x12C, the high digit is 0x12 & 0xF = 2 and the low one is C, so "2C" is expected.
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
    // In the first case 0x8040 and 0x8140 are both compatible, so -3 cannot choose between them,
    // while 0x1 is left out of the list. The second case also fixes the singular, "1 device".
    for (const Case& c : {Case{"0=0x8040; 7=0x8140; 9=0x1", "DeviceIndex=-3: several compatible devices: 0, 7"},
                          Case{"0=0x1", "DeviceIndex=-3: no compatible device among 1 device"},
                          Case{"", "DeviceIndex=-3: no compatible device among 0 devices"},
                          Case{"0=0x8040;auto=none", "DeviceIndex=-3: auto=none in QUARLIN_SIMULATE"}}) {
        // A trace is appended to, so each case takes its own path. In a shared file, a note from
        // an earlier case could satisfy a later one.
        const std::string path = freshPath("trace.log");
        runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", c.setting}}, {"query -3"});
        const Lines n = notes(readFile(path));
        EXPECT_NE(std::find(n.begin(), n.end(), c.note), n.end()) << c.setting;
    }
}

TEST(Trace, GoesToStandardErrorForStderrOrDash)
{
    for (const char* target : {"stderr", "-"}) {
        // The driver's answers go to standard output and the trace to standard error, so the two
        // can be checked apart. Device 1 alone gives bit 1, which is 0x00000002.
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
    // The second run simulates no devices, so its line differs from the first. That way the
    // comparison shows both that the old line was kept and that the new one follows it.
    runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", ""}}, {"devices"});
    EXPECT_EQ(calls(readFile(path)), (Lines{"GetDevices() = 0x00000001", "GetDevices() = 0x00000000"}));
}

TEST(Trace, EachLineIsInTheFileWhenTheCallReturns)
{
    const std::string path = freshPath("trace.log");
    // The driver's trace-last command prints the last line of the trace while the process that
    // made the call is still running. Lines held in a buffer until exit would fail here, although
    // they would pass a test that reads the file afterwards.
    const DriverRun run = runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "0=0x8040"}},
                                    {"devices", "trace-last", "write 0 0x2E 0 0 1 AA", "trace-last"});
    EXPECT_EQ(run.out, (Lines{"0x00000001", "GetDevices() = 0x00000001", "0",
                              "GenericVendorWrite(DeviceIndex=0, Request=0x2E, Value=0x0000, Index=0x0000, "
                              "DataSize=1, Data=AA) = 0"}));
}

// What a trace path may name, as a user running the program with sudo
// might find it prepared by someone else.
struct Refused {
    const char* name;
    // Makes the object at path before the driver starts. A case that needs a second file calls it
    // path + ".target", or path + ".missing" for a link to nothing: the test body checks those two
    // names afterwards to see that nothing was written through the link.
    std::function<void(const std::string& path)> prepare;
    const char* why;  // after the quoted path
};

// GoogleTest finds this function by argument-dependent lookup and uses it to show a parameter.
// Without it, the struct would be printed as raw bytes.
void PrintTo(const Refused& c, std::ostream* out)
{
    *out << c.name;
}

class TraceFile : public testing::TestWithParam<Refused> {};

// A refused trace file must not disturb the program: the driver still exits with 0 and gives the
// same answers as with tracing on, and the refusal is the only thing on standard error. That one
// line is expected for two calls, so the file is not tried and reported again for the second.
TEST_P(TraceFile, OnlyARegularFileOfItsOwnIsUsed)
{
    const std::string path = freshPath("trace.log");
    GetParam().prepare(path);
    // Where a case makes no ".target" file, the same read is made before and after the run, so the
    // comparison below holds for those cases as well.
    const std::string before = readFile(path + ".target");
    // A FIFO's first write, or the open of one with no reader, would block.
    const DriverRun run = runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "0=0x8040"}},
                                    {"devices", "query -3"}, {.timeLimit = std::chrono::seconds(20)});
    // This tells a program blocked on a FIFO from one that ended with the wrong answer.
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "libquarlin: QUARLIN_TRACE: \"" + path + "\" " + GetParam().why + "; not tracing\n");
    EXPECT_EQ(run.out, (Lines{"0x00000001", "0 ProductId=0x00008040"}));
    // Neither the file a link points at nor the name of a dangling one is written.
    EXPECT_EQ(readFile(path + ".target"), before);
    // Opening a dangling link with O_CREAT would create the file it names, so its absence shows
    // that the link was not followed.
    EXPECT_NE(::access((path + ".missing").c_str(), F_OK), 0);
}

// Makes or replaces a file with exactly this content, readable and writable by its owner only. It
// returns void because the ASSERT_ macros leave the function with a plain return. The caller is
// not left with it.
void fileWith(const std::string& path, const std::string& content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

// The last argument turns each case's name into the end of the test's name. GoogleTest accepts
// only letters, digits and underscores there, and the names must differ from one another.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TraceFile,
    testing::Values(Refused{"FifoWithoutReader", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                            "is a FIFO, not a regular file"},
                    Refused{"FifoWithReader",
                            [](const std::string& p) {
                                ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
                                // Open for the rest of the test; a reader that went away
                                // would end the program with SIGPIPE.
                                ASSERT_GE(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), 0);
                            },
                            "is a FIFO, not a regular file"},
                    Refused{"SymbolicLinkToAFile",
                            [](const std::string& p) {
                                fileWith(p + ".target", "someone else's\n");
                                ASSERT_EQ(::symlink((p + ".target").c_str(), p.c_str()), 0);
                            },
                            "is a symbolic link, not a regular file"},
                    Refused{"DanglingSymbolicLink",
                            [](const std::string& p) { ASSERT_EQ(::symlink((p + ".missing").c_str(), p.c_str()), 0); },
                            "is a symbolic link, not a regular file"},
                    Refused{"Directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
                            "is a directory, not a regular file"},
                    Refused{"SecondHardLink",
                            [](const std::string& p) {
                                fileWith(p + ".target", "someone else's\n");
                                // Both names now lead to the same file, so its link count is 2 and
                                // anything appended through path would show up in ".target".
                                ASSERT_EQ(::link((p + ".target").c_str(), p.c_str()), 0);
                            },
                            "has 2 hard links"},
                    Refused{"Socket",
                            [](const std::string& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFSOCK | 0600, 0), 0); },
                            "is a socket, not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TraceFile, AFileOfAnotherUserIsNotAppendedTo)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const std::string path = freshPath("trace.log");
    fileWith(path, "someone else's\n");
    // Root could open this file in spite of its mode 0600, so the refusal has to come from a check
    // of the owner. The content does not begin like a trace either. The message below names the
    // owner, so that check comes before the one on the content.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    const DriverRun run = runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "0=0x8040"}}, {"devices"});
    EXPECT_EQ(run.err, "libquarlin: QUARLIN_TRACE: \"" + path +
                           "\" belongs to user 65534, not to the effective user 0; not tracing\n");
    EXPECT_EQ(run.out, (Lines{"0x00000001"}));
    EXPECT_EQ(readFile(path), "someone else's\n");
}

// Root may write any file, so what names the file decides nothing: only a
// file the library made, beginning as every trace does, is appended to,
// and for anyone only one its owner may write.
TEST(TraceFile, IsOnlyAFileTheLibraryMadeForRootAndWritableForAnyone)
{
    struct Case {
        const char* name;
        std::string content;
        mode_t mode;
        // Set where the file is refused only because the user is root. A run as any other user
        // skips the case, since the rule does not apply there.
        bool rootOnly;
        std::string why;  // after the quoted path; empty: appended to
    };
    const std::string notMade =
        "was not made by libquarlin (it does not begin with \"note: libquarlin VERSION, process N\"), and root "
        "appends only to a trace file the library made";
    const std::string trace = "note: libquarlin 2.0.0.1, process 42\nGetDevices() = 0x00000000\n";
    // The two read-only files lack the owner's write bit, 0200, and are refused for every user.
    // The sudoers file also has foreign content, yet the mode is what gets reported. Of the files
    // only root refuses, two come close to a real first line: one has no version after
    // "libquarlin", the other has text after the process number. The last case is a complete trace
    // and is the only one to be appended to.
    const Case cases[] = {
        {"AReadOnlySudoersFile", "op ALL=(ALL) NOPASSWD: ALL\n", 0440, false,
         "is not writable by its owner (mode 0440)"},
        {"AReadOnlyTrace", trace, 0400, false, "is not writable by its owner (mode 0400)"},
        {"AnotherFile", "root:x:0:0:root:/root:/bin/bash\n", 0600, true, notMade},
        {"AnEmptyFile", "", 0600, true, notMade},
        {"AFirstLineAlmostATraces", "note: libquarlin, process 42\n", 0600, true, notMade},
        {"MoreAfterTheProcessNumber", "note: libquarlin 2.0.0.1, process 42 x\n", 0600, true, notMade},
        {"ATraceOfAnEarlierRun", trace, 0600, false, ""},
    };
    for (const Case& c : cases) {
        if (c.rootOnly && ::geteuid() != 0) continue;
        const std::string path = freshPath("trace.log");
        fileWith(path, c.content);
        // The mode is set after the content is written, because fileWith needs a file its owner
        // can write. Unlike the mode given to open, the one given to chmod is not reduced by the
        // umask.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const DriverRun run = runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "0=0x8040"}}, {"devices"});
        EXPECT_EQ(run.out, (Lines{"0x00000001"})) << c.name;
        const std::string now = readFile(path);
        if (c.why.empty()) {
            EXPECT_EQ(run.err, "") << c.name;
            // The old content must still be at the start and the new call at the end. The notes of
            // the new run stand between them, so the whole text is not compared.
            EXPECT_TRUE(now.starts_with(c.content) && now.ends_with("GetDevices() = 0x00000001\n")) << now;
        } else {
            EXPECT_EQ(run.err, "libquarlin: QUARLIN_TRACE: \"" + path + "\" " + c.why + "; not tracing\n") << c.name;
            EXPECT_EQ(now, c.content) << c.name;
        }
    }
}

// Whoever may write a directory on the trace's path could put a link in
// it: root follows none anywhere on the path, so that a root-only directory
// reached through one stays as it is.
TEST(TraceFile, RootFollowsNoSymbolicLinkOnThePath)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root's trace refuses links before the last part of the path";
    const std::string shared = freshPath("shared"), guarded = freshPath("guarded");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    // The mode given to mkdir is reduced by the umask, so the write permission for everyone has to
    // be set separately.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(guarded.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((guarded + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(guarded.c_str(), (shared + "/link").c_str()), 0);
    // This is a first line the library accepts, in a file of root's own with mode 0600. Without
    // the link on its path the file would be appended to, as the end of this test shows, so the
    // refusal can only come from the link.
    const std::string earlier = "note: libquarlin 2.0.0.1, process 42\n";
    fileWith(guarded + "/earlier.log", earlier);
    const std::string why = "is reached through a symbolic link, and root follows none on a trace file's path";
    // The link is never the last part of the path. The three names cover a new file directly
    // behind the link, a new file one directory further down, and an existing trace that would
    // otherwise be accepted.
    for (const std::string name : {"trace.log", "sub/trace.log", "earlier.log"}) {
        const std::string path = shared + "/link/" + name;
        const DriverRun run = runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "0=0x8040"}}, {"devices"});
        EXPECT_EQ(run.err, "libquarlin: QUARLIN_TRACE: \"" + path + "\" " + why + "; not tracing\n");
        EXPECT_EQ(run.out, (Lines{"0x00000001"}));
    }
    EXPECT_NE(::access((guarded + "/trace.log").c_str(), F_OK), 0);
    EXPECT_NE(::access((guarded + "/sub/trace.log").c_str(), F_OK), 0);
    EXPECT_EQ(readFile(guarded + "/earlier.log"), earlier);

    // Named without the link, the same directory takes the trace.
    const DriverRun direct =
        runDriver({{"QUARLIN_TRACE", guarded + "/earlier.log"}, {"QUARLIN_SIMULATE", "0=0x8040"}}, {"devices"});
    EXPECT_EQ(direct.err, "");
    // Just one call line: the three refused runs before it left nothing in the file.
    EXPECT_EQ(calls(readFile(guarded + "/earlier.log")), (Lines{"GetDevices() = 0x00000001"}));
}

TEST(TraceFile, IsCreatedForItsOwnerOnly)
{
    const std::string path = freshPath("trace.log");
    // The driver inherits this umask. It would let a file created with 0666 become 0644, readable
    // by everyone, so the 0600 expected below must come from the mode the library asks for and not
    // from a strict umask in the test's surroundings.
    const mode_t mask = ::umask(022);
    const DriverRun run = runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "0=0x8040"}}, {"devices"});
    ::umask(mask);
    EXPECT_EQ(run.err, "");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the bits for the file type and keeps the permissions together with the
    // set-user-ID, set-group-ID and sticky bits, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(calls(readFile(path)), (Lines{"GetDevices() = 0x00000001"}));
    EXPECT_TRUE(readFile(path).starts_with("note: " + FirstNote)) << readFile(path);
}

// Standard error is a pipe whose reader has gone: the trace and the
// settings' messages go nowhere, and the program goes on.
TEST(Trace, ToAStandardErrorNobodyReadsDoesNotEndTheProcess)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    // The malformed second entry makes the library write a settings message to the broken pipe as
    // well as the trace. It also discards the valid first entry: the output below shows no
    // devices, status 1168 for the calls on -3, and a ProductId the failed query left untouched.
    const DriverRun run = runDriver({{"QUARLIN_TRACE", "stderr"}, {"QUARLIN_SIMULATE", "0=0x8040;1=bad"}},
                                    {"devices", "query -3", "write -3 0x2E 0 0 5 7D0001F7FF"}, {.stderrFd = fds[1]});
    ::close(fds[1]);
    EXPECT_EQ(run.exitStatus, 0) << "128 + 13 is SIGPIPE";
    EXPECT_EQ(run.out, (Lines{"0x00000000", "1168 ProductId=untouched", "1168"}));
}

// The longest line, from 8 processes at once into one file.
TEST(Trace, LinesFromSeveralProcessesNeverMixInTheFile)
{
    const std::string path = freshPath("trace.log");
    std::vector<std::thread> drivers;
    for (int i = 0; i < 8; ++i) {
        // Each thread only starts one driver and waits for it, so the writers that compete for the
        // file are separate processes. The threads refer to path, which outlives them because they
        // are joined below.
        drivers.emplace_back([&] {
            runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "0=0x8040"}},
                      {"repeat 100 write 0 0xFF 0xFFFF 0xFFFF 4096 fill"});
        });
    }
    for (std::thread& d : drivers) d.join();
    // Each traced, also as root: none found the new file without its first line.
    const std::string text = readFile(path);
    EXPECT_TRUE(text.starts_with("note: " + FirstNote)) << text.substr(0, 100);
    // One first note for each of the 8 processes: a process that appends to an existing trace
    // still announces itself.
    EXPECT_EQ(std::ranges::count_if(notes(text), [](const std::string& n) { return n.starts_with("libquarlin "); }), 8);
    const Lines written = calls(text);
    ASSERT_EQ(written.size(), 800u);
    const std::string expected = written.front();
    // 4096 bytes take 2 digits each and 4095 spaces between them, 12287 characters, and the rest
    // of the line takes 101. Checking the length of the first line matters because every other
    // line is compared with that one.
    EXPECT_EQ(expected.size(), 12388u);
    for (const std::string& l : written) ASSERT_EQ(l, expected);
}

// What the trace promises for a pipe: a line of PIPE_BUF bytes, its newline
// included, arrives whole however many processes share the pipe.
TEST(Trace, LinesOfUpToPipeBufBytesStayWholeOnASharedPipe)
{
    // Refused (Request above 0xFF), but traced with its 1331 data bytes:
    // 3992 bytes, and 104 for the rest of the line.
    const std::string write = "write 0 0x100 0xFFFF 0xFFFF 1331 fill";
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::string received;
    // The reader has to run beside the drivers. 2400 lines of 4096 bytes are almost 10 MB, far
    // more than a pipe holds, so without a reader the drivers would block in their writes and the
    // joins below would not return.
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
    });
    std::vector<std::thread> drivers;
    for (int i = 0; i < 8; ++i) {
        drivers.emplace_back([&] {
            runDriver({{"QUARLIN_TRACE", "stderr"}, {"QUARLIN_SIMULATE", "0=0x8040"}}, {"repeat 300 " + write},
                      {.stderrFd = fds[1]});
        });
    }
    for (std::thread& d : drivers) d.join();
    ::close(fds[1]);
    // The loop in the reader ends when read returns 0, which needs every write end closed. The
    // drivers have to be joined and fds[1] closed before this join, or it would wait for ever.
    reader.join();
    ::close(fds[0]);
    const Lines written = calls(received);
    ASSERT_EQ(written.size(), 2400u);
    // splitLines drops the newline, so 1 is added to get the length as written: exactly 4096,
    // which is PIPE_BUF on Linux. One data byte more would exceed the size up to which a write to
    // a pipe is atomic.
    EXPECT_EQ(written.front().size() + 1, 4096u);
    for (const std::string& l : written) ASSERT_EQ(l, written.front());
}

// A setting is echoed in a message up to a length, then cut with a marker.
TEST(Trace, AHugeSettingIsEchoedCut)
{
    // Linux limits a single environment string to 128 KiB, so this length is near the largest a
    // setting can have.
    const std::string zs(120000, 'z');
    // The echo keeps the first 100 bytes, closes the quotation and adds the full length, which
    // each case completes for itself.
    const std::string head = "\"" + zs.substr(0, 100) + "\"... (";
    const std::string expectedIds =
        " (expected hexadecimal IDs 0x0001 to 0xFFFF separated by commas, e.g. 0x1234,0xabcd)";
    std::string euros, faces;  // U+20AC, 3 bytes each; U+1F600, 4 bytes each
    for (int i = 0; i < 4; ++i) {
        euros += "\xE2\x82\xAC";
        faces += "\xF0\x9F\x98\x80";
    }
    struct Case {
        Environment environment;
        std::string message;
    };
    // The limit applies to each echoed text by itself. In the first case the entry keeps "9=" and
    // 98 letters of its 120002 bytes, while the bad ID inside it keeps 100 letters of 120000. In
    // the last case the directory takes 25 bytes, which leaves 75 for the letters.
    const Case cases[] = {
        {{{"QUARLIN_SIMULATE", "9=" + zs}},
         "QUARLIN_SIMULATE: entry 1 \"9=" + zs.substr(0, 98) + "\"... (120002 bytes): bad product ID " + head +
             "120000 bytes)"},
        {{{"QUARLIN_USB_VENDORS", zs}},
         "QUARLIN_USB_VENDORS: bad vendor ID " + head +
             "120000 bytes) (expected hexadecimal IDs 0x0001 to 0xFFFF separated by commas, e.g. 0x1234,0xabcd)"},
        {{{"QUARLIN_USB_VENDORS", "0x1234"}, {"QUARLIN_USB_TIMEOUT_MS", zs}},
         "QUARLIN_USB_TIMEOUT_MS: bad timeout " + head +
             "120000 bytes) (expected milliseconds, 1 to 60000); using 1000"},
        // The cut falls inside a character of 3 or 4 bytes: it comes before it.
        {{{"QUARLIN_USB_VENDORS", zs.substr(0, 98) + euros}},
         "QUARLIN_USB_VENDORS: bad vendor ID \"" + zs.substr(0, 98) + "\"... (" + std::to_string(98 + euros.size()) +
             " bytes)" + expectedIds},
        {{{"QUARLIN_USB_VENDORS", zs.substr(0, 99) + euros}},
         "QUARLIN_USB_VENDORS: bad vendor ID \"" + zs.substr(0, 99) + "\"... (" + std::to_string(99 + euros.size()) +
             " bytes)" + expectedIds},
        {{{"QUARLIN_USB_VENDORS", zs.substr(0, 97) + faces}},
         "QUARLIN_USB_VENDORS: bad vendor ID \"" + zs.substr(0, 97) + "\"... (" + std::to_string(97 + faces.size()) +
             " bytes)" + expectedIds},
        {{{"QUARLIN_USB_VENDORS", zs.substr(0, 99) + faces}},
         "QUARLIN_USB_VENDORS: bad vendor ID \"" + zs.substr(0, 99) + "\"... (" + std::to_string(99 + faces.size()) +
             " bytes)" + expectedIds},
        {{{"QUARLIN_SIMULATE", ""}, {"QUARLIN_TRACE", "/nonexistent-quarlin-dir/" + zs}},
         "QUARLIN_TRACE: cannot open \"/nonexistent-quarlin-dir/" + zs.substr(0, 75) +
             "\"... (120025 bytes): File name too long; not tracing"},
    };
    for (const Case& c : cases) {
        // An index no backend looks up: no USB device is touched.
        const DriverRun run = runDriver(c.environment, {"query 40"});
        // All of standard error is compared, so a setting has to give exactly one message.
        EXPECT_EQ(run.err, "libquarlin: " + c.message + "\n") << c.environment.begin()->first;
    }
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
    // The three notes come in a fixed order: the version, the message that also went to standard
    // error, and what follows from it. One unknown option is enough to drop the whole device list.
    ASSERT_EQ(n.size(), 3u) << readFile(path);
    EXPECT_EQ(n[1],
              "QUARLIN_SIMULATE: entry 1 \"0=0x8040,fast\": unknown option \"fast\" "
              "(expected query=STATUS, open=STATUS, write=STATUS, hang=MS, path=PORTPATH, serial=TEXT or noid)");
    EXPECT_EQ(n[2], "simulating no devices");
}

TEST(Trace, LinesFromManyThreadsStayWhole)
{
    const std::string path = freshPath("trace.log");
    const DriverRun run = runDriver({{"QUARLIN_TRACE", path}, {"QUARLIN_SIMULATE", "3=0x8140"}}, {"hammer 8 200"});
    // 8 threads make 200 calls each, 1600 in all, the same number as the lines counted below. The
    // text is not a hexadecimal number: as one, 0x1600 would be 5632.
    ASSERT_EQ(run.out, (Lines{"0x1600"}));
    // The digit from 0 to 7 allows the data of any of the 8 threads, so the lines may come in any
    // order. regex_match has to cover the whole line, so a line with a piece of another one in it
    // fails.
    const std::regex line(R"(GenericVendorWrite\(DeviceIndex=-3, Request=0x2E, Value=0x0000, )"
                          R"(Index=0x0000, DataSize=5, Data=7D 00 0[0-7] F7 FF\) = 0)");
    const Lines written = calls(readFile(path));
    EXPECT_EQ(written.size(), 1600u);
    for (const std::string& l : written) ASSERT_TRUE(std::regex_match(l, line)) << l;
}

}  // namespace
