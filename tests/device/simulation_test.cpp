// The simulated backend through the real library, one process per case.

#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_driver.h"

namespace {

using Lines = std::vector<std::string>;

// The tail of a "write INDEX ..." command. The size 5 must match the ten hex digits, or the driver
// rejects the command with exit status 2.
const std::string Write = "0x2E 0 0 5 7D0001F7FF";  // request, value, index, data

// Runs the commands with QUARLIN_SIMULATE (unset when nullopt); expects a
// clean run and returns the result lines.
Lines simulate(std::optional<std::string> setting, const Lines& commands)
{
    // driverEnvironment() drops inherited QUARLIN_* variables, so without a setting the variable
    // is really absent in the child, whatever the test process was started with.
    Environment environment;
    if (setting) environment["QUARLIN_SIMULATE"] = *setting;
    const DriverRun run = runDriver(environment, commands);
    EXPECT_EQ(run.exitStatus, 0);
    // Anything the library or the driver prints to standard error fails the test here, so tests
    // that expect a message call runDriver() themselves.
    EXPECT_EQ(run.err, "");
    return run.out;
}

TEST(SimulatedDevices, ReportTheirIndicesAndProductIds)
{
    // The mask has one bit per configured index: bits 0, 3, 7, 12 and 31 make 0x80001089. Index 12
    // shows that a product ID of 0 is still a device, and 32832 is 0x8040 in decimal. Indices 1
    // and 30 are empty, so they give status 2 and leave the ID alone.
    EXPECT_EQ(
        simulate("0=0x8040; 3=0x8140; 7=32832; 12=0; 31=0xFFFFFFFF",
                 {"devices", "query 0", "query 3", "query 7", "query 12", "query 31", "query 1", "query 30"}),
        (Lines{"0x80001089", "0 ProductId=0x00008040", "0 ProductId=0x00008140", "0 ProductId=0x00008040",
               "0 ProductId=0x00000000", "0 ProductId=0xFFFFFFFF", "2 ProductId=untouched", "2 ProductId=untouched"}));
}

// Without a trace, no call after the first (which sets the library up)
// makes text or anything else on the heap.
TEST(SimulatedDevices, ScansAndQueriesAllocateNothingWhenNotTraced)
{
    // The "devices" command goes first to take the one-time setup out of the count; both commands
    // must run in the same process for that. Indices 0, 1 and 5 give the mask 0x23.
    const Lines lines = simulate("0=0x8040; 1=0x8140; 5=0x8040", {"devices", "allocations"});
    if (lines == Lines{"0x00000023", "0x00000023: not counted"}) GTEST_SKIP() << "the sanitizer owns the allocator";
    EXPECT_EQ(lines, (Lines{"0x00000023", "0x00000023: 0 allocations"}));
}

TEST(SimulatedDevices, QueryAndWriteWithoutGetDevicesFirst)
{
    // The query is the first library call in the process, so it has to trigger the setup by
    // itself. Bit 5 gives the mask 0x20.
    EXPECT_EQ(simulate("5=0x8140", {"query 5", "write 5 " + Write, "devices"}),
              (Lines{"0 ProductId=0x00008140", "0", "0x00000020"}));
}

// The names that stay with a simulated device, and the index each name
// gives.
struct NameCase {
    const char* command;
    const char* result;
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << testing::PrintToString(c.command) << " -> " << c.result;
}

class SimulatedNames : public testing::TestWithParam<NameCase> {};

TEST(SimulatedNames, AutoForcedToAnIndexWithoutADeviceFindsNone)
{
    EXPECT_EQ(simulate("0=0x8040; auto=4", {"find auto", "find 4", "query -3"}),
              (Lines{"2 DeviceIndex=untouched", "2 DeviceIndex=untouched", "2 ProductId=untouched"}));
}

TEST_P(SimulatedNames, AreTheSettingsOrTheDefaults)
{
    EXPECT_EQ(simulate("0=0x8040,serial=A1; 2=0x1234,path=3-1.2,serial=B2; 5=0x1234,serial=B2; 7=0x1234; auto=0",
                       {GetParam().command}),
              (Lines{GetParam().result}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimulatedNames,
    testing::Values(
        // the default is bus 0 and the address, index + 1
        NameCase{"port-path 7", R"(0 "0-8")"}, NameCase{"port-path 2", R"(0 "3-1.2")"},
        NameCase{"port-path -3", R"(0 "0-1")"}, NameCase{"serial 7", R"(0 "")"}, NameCase{"serial 2", R"(0 "B2")"},
        NameCase{"port-path 3", R"(2 "")"}, NameCase{"serial 32", R"(2 "")"}, NameCase{"serial -1", R"(2 "")"},
        // the text and its null byte, or nothing but the null byte
        NameCase{"port-path 2 6", R"(0 "3-1.2")"}, NameCase{"port-path 2 5", R"(87 "")"},
        NameCase{"serial 0 2", R"(87 "")"}, NameCase{"port-path 2 0", "87 untouched"},
        NameCase{"port-path 2 null", "87 untouched"}, NameCase{"serial 9 null", "87 untouched"},
        NameCase{"find auto", "0 DeviceIndex=0"}, NameCase{"find 0", "0 DeviceIndex=0"},
        NameCase{"find 07", "0 DeviceIndex=7"}, NameCase{"find 31", "2 DeviceIndex=untouched"},
        NameCase{"find path:3-1.2", "0 DeviceIndex=2"}, NameCase{"find path:0-8", "0 DeviceIndex=7"},
        NameCase{"find path:0-3", "2 DeviceIndex=untouched"}, NameCase{"find path:3-1", "2 DeviceIndex=untouched"},
        NameCase{"find serial:A1", "0 DeviceIndex=0"}, NameCase{"find serial:B2", "536870913 DeviceIndex=untouched"},
        NameCase{"find serial:a1", "2 DeviceIndex=untouched"}, NameCase{"find serial:A", "2 DeviceIndex=untouched"},
        // none of the forms
        NameCase{"find 32", "87 DeviceIndex=untouched"}, NameCase{"find -3", "87 DeviceIndex=untouched"},
        NameCase{"find 0x1", "87 DeviceIndex=untouched"}, NameCase{"find AUTO", "87 DeviceIndex=untouched"},
        NameCase{"find Path:0-1", "87 DeviceIndex=untouched"}, NameCase{"find path:", "87 DeviceIndex=untouched"},
        NameCase{"find serial:", "87 DeviceIndex=untouched"}, NameCase{"find 0-1", "87 DeviceIndex=untouched"},
        NameCase{"find null", "87 DeviceIndex=untouched"}, NameCase{"find 0 null", "87 DeviceIndex=untouched"}));

// Simulated devices come from the setting, not from vendors: each is
// configured, and no unconfigured one is there to point at.
TEST(SimulatedVendors, AreDescribedAndNoDeviceIsUnconfigured)
{
    EXPECT_EQ(simulate("0=0x8040", {"vendors", "vendors 10", "vendors null", "unconfigured 0", "unconfigured 0 null"}),
              (Lines{R"-(36 "simulated devices (QUARLIN_SIMULATE)")-", R"(36 "simulated")", "36 untouched",
                     R"(2 VendorId=untouched ProductId=untouched "")",
                     "87 VendorId=untouched ProductId=untouched "
                     "untouched"}));
}

// open=STATUS is what opening the device gives; the reason says what a
// status means where there is nothing more to say.
TEST(SimulatedAccess, IsTheOpeningStatusWithItsReason)
{
    EXPECT_EQ(simulate("0=0x8040; 1=0x8140,open=ACCESS_DENIED,query=31; 2=0x1234,open=0xFFFFFFFF",
                       {"check-access 0", "check-access 1", "check-access 2", "check-access 3", "check-access -3",
                        "check-access 1 10", "check-access 1 1", "check-access 1 0", "check-access 1 null",
                        "write 1 " + Write}),
              (Lines{R"-(0 "")-",
                     R"-(5 "simulated: opening gives 5 QUARLIN_ERROR_ACCESS_DENIED (the device exists but this user )-"
                     R"-(may not open it)")-",
                     R"-(4294967295 "simulated: opening gives 4294967295 (unknown status)")-",
                     R"-(2 "2 QUARLIN_ERROR_NO_DEVICE (no device at that index, or an index that is neither 0 to 31 )-"
                     R"-(nor -3)")-",
                     R"-(536870913 "DeviceIndex=-3: several compatible devices: 0, 1")-", R"-(5 "simulated")-",
                     R"-(5 "")-", "5 untouched", "5 untouched", "5"}));
}

// A setting that names no device and yet is no error; simulate() also checks that nothing is
// printed about it.
struct Empty {
    const char* name;
    std::optional<std::string> setting;
};

// GoogleTest finds PrintTo() through the type's namespace, so it has to stand beside the struct.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const Empty& c, std::ostream* out)
{
    *out << c.name;
}

class NoDevices : public testing::TestWithParam<Empty> {};

TEST_P(NoDevices, AreReportedEverywhere)
{
    // The two statuses tell the cases apart: an explicit index without a device gives 2, while the
    // automatic index -3 gives 1168 when it finds nothing to choose.
    EXPECT_EQ(simulate(GetParam().setting, {"devices", "query 0", "query -3", "write 0 " + Write, "write -3 " + Write}),
              (Lines{"0x00000000", "2 ProductId=untouched", "1168 ProductId=untouched", "2", "1168"}));
}

INSTANTIATE_TEST_SUITE_P(Settings, NoDevices,
                         testing::Values(Empty{"EmptyString", ""}, Empty{"Blank", " \t "},
                                         Empty{"OnlySeparators", ";; ;"}),
                         [](const auto& info) { return std::string(info.param.name); });

// All 32 indices hold a device, so that an index folded into 0 ... 31 would
// find one; only index 5 is compatible, so that one taken for -3 would too.
std::string allIndices()
{
    std::string setting;
    // Index 5 gets 0x8040 and the others 0x1234, which the automatic choice passes over.
    for (int i = 0; i < 32; ++i) setting += std::to_string(i) + (i == 5 ? "=0x8040;" : "=0x1234;");
    return setting;
}

// -3 is left out of the values on purpose, since it asks for the automatic choice and would find
// index 5.
class IndexOutsideTheRange : public testing::TestWithParam<long long> {};

TEST_P(IndexOutsideTheRange, IsNoDevice)
{
    const std::string index = std::to_string(GetParam());
    // Status 2 from the calls proves that the index was neither folded nor taken as automatic:
    // either mistake would reach a configured device and give 0.
    EXPECT_EQ(
        simulate(allIndices(), {"devices", "query " + index, "query-null " + index, "write " + index + " " + Write}),
        (Lines{"0xFFFFFFFF", "2 ProductId=untouched", "2", "2"}));
}

// Taken modulo 32, 37 would become 5, the compatible device, 33 would become 1 and -29 would
// become 3. -2 and -4 are the neighbours of the automatic index, and the INT limits catch
// arithmetic that overflows.
INSTANTIATE_TEST_SUITE_P(Indices, IndexOutsideTheRange,
                         testing::Values(32, 33, 37, 64, INT_MAX, -1, -2, -4, -29, INT_MIN));

TEST(SimulatedQuery, GivesTheConfiguredStatusAndWritesTheIdUnlessNoid)
{
    // Status and ID are independent. Index 0 fails with 31 and still delivers its ID, index 1
    // succeeds without one, and index 2 fails with 5 and gives none. A null ID pointer does not
    // change the status: "query-null 0" is still 31. The writes to 1 and 2 return 0, because
    // query= and noid do not affect writing.
    EXPECT_EQ(simulate("0=0x8040,query=31; 1=0x8041,noid; 2=0x8042,query=access_denied,noid;"
                       "3=0x1234,query=0xFFFFFFFF; 4=0x8043,query=QUARLIN_ERROR_TIMEOUT",
                       {"query 0", "query 1", "query 2", "query 3", "query 4", "query-null 0", "query-null 2",
                        "write 1 " + Write, "write 2 " + Write}),
              (Lines{"31 ProductId=0x00008040", "0 ProductId=untouched", "5 ProductId=untouched",
                     "4294967295 ProductId=0x00001234", "1460 ProductId=0x00008043", "31", "5", "0", "0"}));
}

TEST(SimulatedQuery, FillsEveryOutPointerGivenAndNoneForNoid)
{
    // The zeros for index 6 are values really written, as an out-pointer left alone would print
    // "untouched". That holds although the status is the failure 1117, whereas index 9 succeeds
    // and fills none.
    EXPECT_EQ(simulate("6=0x8150,query=1117; 9=0x8040,noid", {"query-all 6", "query-all 9"}),
              (Lines{"1117 ProductId=0x00008150 VendorId=0x00000000 DeviceRelease=0x00000000 "
                     "BusNumber=0x00000000 DeviceAddress=0x00000007",
                     "0 ProductId=untouched VendorId=untouched DeviceRelease=untouched "
                     "BusNumber=untouched DeviceAddress=untouched"}));
}

// The option is appended directly to "6=0x8040", so it is either empty or begins with a comma.
struct WriteCase {
    const char* option;
    const char* status;
};

// PrintToString() adds quotes, which keeps the case with the empty option visible in a failure
// message.
void PrintTo(const WriteCase& c, std::ostream* out)
{
    *out << "option " << testing::PrintToString(c.option) << " -> " << c.status;
}

class SimulatedWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(SimulatedWrite, ReturnsTheConfiguredResultAtItsIndexAndThroughAuto)
{
    const std::string s = GetParam().status;
    // Index 6 holds the only device and it is compatible, so -3 must resolve to it and give the
    // same status. Index 5 gives 2, which shows that the result belongs to one index. The last
    // write has other arguments and no data, and still gets the configured status.
    EXPECT_EQ(simulate("6=0x8040" + std::string(GetParam().option),
                       {"write 6 " + Write, "write -3 " + Write, "write 5 " + Write, "write 6 0x00 0xFFFF 0xFFFF 0 -"}),
              (Lines{s, s, "2", s}));
}

// A status may be decimal, hexadecimal or a name, with or without the QUARLIN_ERROR_ prefix:
// "rejected" is 31 and QUARLIN_ERROR_DISCONNECTED is 1167. 0xFFFFFFFF must come back as
// 4294967295, so the full 32 bits are kept. With query=31 alone, writing still succeeds.
INSTANTIATE_TEST_SUITE_P(Results, SimulatedWrite,
                         testing::Values(WriteCase{"", "0"}, WriteCase{",query=31", "0"}, WriteCase{",write=0", "0"},
                                         WriteCase{",write=31", "31"}, WriteCase{",write=0xFFFFFFFF", "4294967295"},
                                         WriteCase{",write=4294967295", "4294967295"},
                                         WriteCase{",write=rejected", "31"},
                                         WriteCase{",noid,write=QUARLIN_ERROR_DISCONNECTED", "1167"},
                                         WriteCase{",write=0x20000001", "536870913"}));

// Query and write are kept as separate expectations because both must choose the same device,
// while each then returns that device's own status.
struct AutoCase {
    const char* name;
    const char* setting;
    const char* query;  // QueryDeviceInfo(-3) as the driver prints it
    const char* write;  // GenericVendorWrite(-3)
};

void PrintTo(const AutoCase& c, std::ostream* out)
{
    *out << testing::PrintToString(c.setting);
}

class AutomaticIndex : public testing::TestWithParam<AutoCase> {};

TEST_P(AutomaticIndex, Resolves)
{
    // The ID in the query result tells which device was chosen; the write result has to come from
    // the same one.
    const AutoCase& c = GetParam();
    EXPECT_EQ(simulate(c.setting, {"query -3", "write -3 " + Write}), (Lines{c.query, c.write}));
}

// The decimal form of 0x20000001, as the driver prints write statuses in decimal.
constexpr const char* Ambiguous = "536870913";  // QUARLIN_ERROR_AMBIGUOUS_DEVICE

// In these cases 0x8040, 0x8041, 0x8140 and 0x815F count as compatible, 0x1234, 0x8060 and 0x8240
// do not, and bits above the low 16 are ignored, so 0x12348041 qualifies. A failing query or noid
// does not take a device out of the choice: two compatible ones remain ambiguous even if one
// fails. auto=INDEX overrides the choice, even for the incompatible 0x1234 and before that
// device's entry. Forcing an empty index gives 2, as naming it would, and auto=none gives 1168
// although a compatible device exists.
INSTANTIATE_TEST_SUITE_P(
    Settings, AutomaticIndex,
    testing::Values(AutoCase{"OneCompatibleAmongOthers", "0=0x1234; 5=0x8140,write=1117; 9=0x8060",
                             "0 ProductId=0x00008140", "1117"},
                    AutoCase{"CompatibleWithHighBits", "2=0x12348041", "0 ProductId=0x12348041", "0"},
                    AutoCase{"NoDevice", "", "1168 ProductId=untouched", "1168"},
                    AutoCase{"NoneCompatible", "0=0x1234; 1=0x8060; 2=0x8240", "1168 ProductId=untouched", "1168"},
                    AutoCase{"TwoCompatible", "0=0x8040; 31=0x815F", "536870913 ProductId=untouched", Ambiguous},
                    AutoCase{"TwoCompatibleOneFailing", "0=0x8040,query=5; 1=0x8140,noid",
                             "536870913 ProductId=untouched", Ambiguous},
                    AutoCase{"FailingQueryStillChosen", "2=0x8040,query=5,write=31", "5 ProductId=0x00008040", "31"},
                    AutoCase{"NoidStillChosen", "2=0x8040,noid,write=1460", "0 ProductId=untouched", "1460"},
                    AutoCase{"ForcedAmongTwo", "0=0x8040; 1=0x8140,write=timeout; auto=1", "0 ProductId=0x00008140",
                             "1460"},
                    AutoCase{"ForcedBeforeItsDevice", "auto=0; 0=0x1234,query=31", "31 ProductId=0x00001234", "0"},
                    AutoCase{"ForcedNoid", "0=0x8040,noid,query=1117,write=5; auto=0", "1117 ProductId=untouched", "5"},
                    AutoCase{"ForcedToAnEmptyIndex", "0=0x8040; auto=4", "2 ProductId=untouched", "2"},
                    AutoCase{"None", "0=0x8040; auto=none", "1168 ProductId=untouched", "1168"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ArgumentCase {
    const char* command;
    const char* status;
};

void PrintTo(const ArgumentCase& c, std::ostream* out)
{
    *out << testing::PrintToString(c.command) << " -> " << c.status;
}

class Arguments : public testing::TestWithParam<ArgumentCase> {};

// The device answers each write with 31, so a result shows how far the call got: 31 came from the
// device, 87 from the argument check and 2 from the index lookup.
TEST_P(Arguments, AreCheckedBeforeTheDevice)
{
    EXPECT_EQ(simulate("0=0x8040,write=31", {GetParam().command}), (Lines{GetParam().status}));
}

// The limits are 255 for the request, 0xFFFF for value and index, and 4096 for the size. A null
// pointer is accepted only with size 0. The case with size 0xFFFFFFFF passes null so that the
// driver need not build a buffer of that size. Index 40 does not exist, yet with request 256 the
// result is 87, which fixes the order of the checks.
INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    testing::Values(
        // the largest values still accepted reach the device
        ArgumentCase{"write 0 255 0xFFFF 0xFFFF 4096 fill", "31"}, ArgumentCase{"write 0 0 0 0 0 null", "31"},
        ArgumentCase{"write -3 0 0 0 0 -", "31"}, ArgumentCase{"query-null 0", "0"}, ArgumentCase{"query-null -3", "0"},
        // one past them does not
        ArgumentCase{"write 0 256 0 0 0 -", "87"}, ArgumentCase{"write 0 0xFFFFFFFF 0 0 0 -", "87"},
        ArgumentCase{"write 0 0 0x10000 0 0 -", "87"}, ArgumentCase{"write 0 0 0 0x10000 0 -", "87"},
        ArgumentCase{"write 0 0 0 0 4097 fill", "87"}, ArgumentCase{"write 0 0 0 0 0xFFFFFFFF null", "87"},
        ArgumentCase{"write 0 0 0 0 1 null", "87"}, ArgumentCase{"write -3 0 0 0 4096 null", "87"},
        // bad arguments win over a bad index
        ArgumentCase{"write 40 256 0 0 0 -", "87"}, ArgumentCase{"write 40 0 0 0 0 -", "2"}));

struct SyntaxCase {
    std::string setting;
    const char* command;
    std::string result;
};

// Quoting also escapes the newlines that some settings contain.
void PrintTo(const SyntaxCase& c, std::ostream* out)
{
    *out << testing::PrintToString(c.setting) << ", " << c.command << " -> " << c.result;
}

class AcceptedSyntax : public testing::TestWithParam<SyntaxCase> {};

// One query or write per setting is enough, since simulate() also fails if the library prints a
// complaint.
TEST_P(AcceptedSyntax, Reads)
{
    EXPECT_EQ(simulate(GetParam().setting, {GetParam().command}), (Lines{GetParam().result}));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AcceptedSyntax,
    testing::Values(SyntaxCase{" 0 = 0x8040 , query = 31 ", "query 0", "31 ProductId=0x00008040"},
                    SyntaxCase{"0=0X805f", "query 0", "0 ProductId=0x0000805F"},
                    SyntaxCase{"0=032832", "query 0", "0 ProductId=0x00008040"},  // decimal, not octal
                    SyntaxCase{"0x1F=1", "query 31", "0 ProductId=0x00000001"},
                    SyntaxCase{"07=1", "query 7", "0 ProductId=0x00000001"},
                    SyntaxCase{"0=0x8040;", "query 0", "0 ProductId=0x00008040"},
                    SyntaxCase{"0=0x8040\n;\n1=0x8140\n", "query 1", "0 ProductId=0x00008140"},
                    SyntaxCase{"0=0x8040,QUERY=Timeout,NoId", "query 0", "1460 ProductId=untouched"},
                    SyntaxCase{"AUTO=NONE;0=0x8040", "query -3", "1168 ProductId=untouched"},
                    SyntaxCase{"0=0x8040;1=0x8140;auto=0x1", "query -3", "0 ProductId=0x00008140"},
                    // A write that hangs a moment, then gives its status.
                    SyntaxCase{"0=0x8040, Hang = 1, write=31", "write 0 0x2E 0 0 0 -", "31"},
                    SyntaxCase{"0=0x8040, Path = 255-1.2.3.4.5.6.255 ", "port-path 0", R"(0 "255-1.2.3.4.5.6.255")"},
                    SyntaxCase{"0=0x8040,path=0-10", "port-path 0", R"(0 "0-10")"},
                    SyntaxCase{"0=0x8040, SERIAL = A1 B2 ", "serial 0", R"(0 "A1 B2")"},
                    SyntaxCase{"0=0x8040,serial=\xC3\xA9=1", "serial 0", R"(0 "\xC3\xA9=1")"},
                    SyntaxCase{"0=0x8040,serial=", "serial 0", R"(0 "")"},
                    SyntaxCase{"0=0x8040,serial=" + std::string(383, 'S'), "serial 0",
                               "0 \"" + std::string(383, 'S') + "\""},
                    // opening fails before the write's own status or wait
                    SyntaxCase{"0=0x8040,Open=access_denied,write=31,hang=600000", "write 0 0x2E 0 0 0 -", "5"},
                    // a path like another's default, which that device does not have
                    SyntaxCase{"0=0x8040,path=1-1; 1=0x8140,path=0-1", "port-path 1", R"(0 "0-1")"}));

struct BadCase {
    std::string setting;
    std::string message;  // after "libquarlin: QUARLIN_SIMULATE: "
};

void PrintTo(const BadCase& c, std::ostream* out)
{
    *out << testing::PrintToString(c.setting);
}

class MalformedSetting : public testing::TestWithParam<BadCase> {};

TEST_P(MalformedSetting, GivesOneLineAndNoDevices)
{
    // Uses runDriver() directly because simulate() expects an empty standard error.
    const DriverRun run =
        runDriver({{"QUARLIN_SIMULATE", GetParam().setting}}, {"devices", "query 0", "query -3", "write 0 " + Write});
    EXPECT_EQ(run.exitStatus, 0);
    // Four commands call the library, yet the text must equal a single line, so the error is
    // reported once per process and not once per call.
    EXPECT_EQ(run.err, "libquarlin: QUARLIN_SIMULATE: " + std::string(GetParam().message) + "\n");
    // One bad entry voids the whole setting: "0=0x8040;9=0x80zz" has a good first entry, and still
    // the mask is 0 and index 0 is empty.
    EXPECT_EQ(run.out, (Lines{"0x00000000", "2 ProductId=untouched", "1168 ProductId=untouched", "2"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedSetting,
    testing::Values(
        BadCase{"0=0x8040;9=0x80zz", R"(entry 2 "9=0x80zz": bad product ID "0x80zz")"},
        BadCase{"0=0x8040;;;7=oops", R"(entry 4 "7=oops": bad product ID "oops")"},
        BadCase{"0=0x8040 x", R"(entry 1 "0=0x8040 x": bad product ID "0x8040 x")"},
        BadCase{"0=4294967296", R"(entry 1 "0=4294967296": bad product ID "4294967296")"},
        BadCase{"0=0x100000000", R"(entry 1 "0=0x100000000": bad product ID "0x100000000")"},
        BadCase{"0=-1", R"(entry 1 "0=-1": bad product ID "-1")"},
        BadCase{"0=0x", R"(entry 1 "0=0x": bad product ID "0x")"},
        BadCase{"0==0x8040", R"(entry 1 "0==0x8040": bad product ID "=0x8040")"},
        BadCase{"0=\"1\"", R"(entry 1 "0=\"1\"": bad product ID "\"1\"")"},
        BadCase{"0=", R"(entry 1 "0=": missing product ID)"},
        BadCase{"0", R"(entry 1 "0": expected INDEX=PRODUCTID or auto=INDEX)"},
        BadCase{"32=0x8040", R"(entry 1 "32=0x8040": index "32" is not 0 to 31)"},
        BadCase{"-3=0x8040", R"(entry 1 "-3=0x8040": index "-3" is not 0 to 31)"},
        BadCase{"dev=0x8040", R"(entry 1 "dev=0x8040": unknown key "dev" (expected an index 0 to 31 or auto))"},
        BadCase{"=0x8040", R"(entry 1 "=0x8040": unknown key "" (expected an index 0 to 31 or auto))"},
        BadCase{"0=0x8040; 0=0x8140", R"(entry 2 "0=0x8140": index 0 given twice (also in entry 1))"},
        BadCase{
            "0=0x8040,speed=2",
            R"(entry 1 "0=0x8040,speed=2": unknown option "speed=2" (expected query=STATUS, open=STATUS, write=STATUS, hang=MS, path=PORTPATH, serial=TEXT or noid))"},
        BadCase{"0=0x8040,,noid", R"(entry 1 "0=0x8040,,noid": empty option)"},
        BadCase{"0=0x8040,open", R"(entry 1 "0=0x8040,open": option "open" needs =STATUS)"},
        BadCase{
            "0=0x8040,open=never",
            R"(entry 1 "0=0x8040,open=never": bad open status "never" (expected a number or a status name such as TIMEOUT))"},
        BadCase{"0=0x8040,serial", R"(entry 1 "0=0x8040,serial": option "serial" needs =TEXT)"},
        BadCase{"0=0x8040,serial=" + std::string(384, 'S'),
                "entry 1 \"0=0x8040,serial=" + std::string(84, 'S') +
                    "\"... (400 bytes): option serial=... is 384 bytes long, more than a serial number's 383"},
        BadCase{"0=0x8040,serial=A,serial=B", R"(entry 1 "0=0x8040,serial=A,serial=B": option "serial" given twice)"},
        BadCase{"0=0x8040,path=1-1,path=1-2", R"(entry 1 "0=0x8040,path=1-1,path=1-2": option "path" given twice)"},
        BadCase{"0=1; 1=2,path=0-1", R"(entry 2 "1=2,path=0-1": port path "0-1" is index 0's too)"},
        BadCase{"3=1,path=2-1; 0=2,path=2-1", R"(entry 2 "0=2,path=2-1": port path "2-1" is index 3's too)"},
        BadCase{"0=0x8040,hang", R"(entry 1 "0=0x8040,hang": option "hang" needs =MS, 1 to 600000)"},
        BadCase{"0=0x8040,hang=0", R"(entry 1 "0=0x8040,hang=0": option "hang=0" needs =MS, 1 to 600000)"},
        BadCase{"0=0x8040,hang=600001",
                R"(entry 1 "0=0x8040,hang=600001": option "hang=600001" needs =MS, 1 to 600000)"},
        BadCase{"0=0x8040,query", R"(entry 1 "0=0x8040,query": option "query" needs =STATUS)"},
        BadCase{
            "0=0x8040,query=",
            R"(entry 1 "0=0x8040,query=": bad query status "" (expected a number or a status name such as TIMEOUT))"},
        BadCase{
            "0=0x8040,write=soon",
            R"(entry 1 "0=0x8040,write=soon": bad write status "soon" (expected a number or a status name such as TIMEOUT))"},
        BadCase{
            "0=0x8040,write=0x100000000",
            R"(entry 1 "0=0x8040,write=0x100000000": bad write status "0x100000000" (expected a number or a status name such as TIMEOUT))"},
        BadCase{"0=0x8040,query=1,query=2", R"(entry 1 "0=0x8040,query=1,query=2": option "query" given twice)"},
        BadCase{"0=0x8040,noid,NOID", R"(entry 1 "0=0x8040,noid,NOID": option "NOID" given twice)"},
        BadCase{"0=0x8040,noid=1", R"(entry 1 "0=0x8040,noid=1": option "noid=1": noid takes no value)"},
        BadCase{"auto=32", R"(entry 1 "auto=32": bad auto "32" (expected 0 to 31 or none))"},
        BadCase{"auto=", R"(entry 1 "auto=": bad auto "" (expected 0 to 31 or none))"},
        BadCase{"auto=1;auto=2", R"(entry 2 "auto=2": auto given twice (also in entry 1))"},
        BadCase{"auto=1,noid", R"(entry 1 "auto=1,noid": auto takes no options)"},
        // control characters are shown, never printed, so the message stays one line
        BadCase{"0=0x8040\n1=0x8140", R"(entry 1 "0=0x8040\x0A1=0x8140": bad product ID "0x8040\x0A1=0x8140")"}));

// Not the kernel's form of a place: the bus, a dash and 1 to 7 ports of 1 to
// 255 separated by dots, without leading zeros.
class MalformedPortPath : public testing::TestWithParam<const char*> {};

TEST_P(MalformedPortPath, IsRefused)
{
    const std::string entry = "0=0x8040,path=" + std::string(GetParam());
    const DriverRun run = runDriver({{"QUARLIN_SIMULATE", entry}}, {"port-path 0"});
    EXPECT_EQ(run.err, "libquarlin: QUARLIN_SIMULATE: entry 1 \"" + entry + "\": option \"path=" + GetParam() +
                           "\" needs =BUS-PORT[.PORT]..., as the kernel names the place (e.g. 1-1.4)\n");
    EXPECT_EQ(run.out, (Lines{"2 \"\""}));
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedPortPath,
                         testing::Values("", "1", "1-", "-1", "1-1.", "1-.1", "1-0", "1-256", "256-1", "01-1", "1-01",
                                         "1-1.2.3.4.5.6.7.8", "1-1-2", "a-1", "1 -1", "usb1"));

TEST(MalformedSetting, IsReportedOnceWhenTheFirstCallsComeTogether)
{
    // The driver's latch releases 8 threads at once, so their first calls compete to read the
    // setting; the message must still appear exactly once.
    const DriverRun run = runDriver({{"QUARLIN_SIMULATE", "0=0x8040;1=bad"}}, {"hammer 8 50"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "libquarlin: QUARLIN_SIMULATE: entry 2 \"1=bad\": bad product ID \"bad\"\n");
    // 8 threads times 50 writes make 400, and a single status in the tally means that no thread
    // saw a half-read setting with device 0 in it.
    EXPECT_EQ(run.out, (Lines{"1168x400"}));
}

}  // namespace
