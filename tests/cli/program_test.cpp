// The built watchdog-set on the simulated device library: what it prints,
// its exit code and the calls its trace shows; and what it links.

#include "CommandLine.h"
#include "RunProgram.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <string.h>
#include <sys/resource.h>

namespace {

using clitest::Lines;
using clitest::ReadFile;
using clitest::RunProgram;
using nlohmann::json;
using Args = std::vector<std::string>;

const std::string Version = WATCHDOG_VERSION;

std::string WriteLine(const std::string& index, const std::string& data, const std::string& status)
{
    return "GenericVendorWrite(DeviceIndex=" + index +
           ", Request=0x2E, Value=0x0000, Index=0x0000, DataSize=5, Data=" + data + ") = " + status;
}

// Runs the program on the simulated devices; the trace's call lines (its
// notes left out) come back in `calls`.
struct Outcome {
    clitest::Run run;
    std::vector<std::string> calls;
};

Outcome RunSimulated(const Args& args, const std::string& simulation)
{
    const std::string trace = clitest::FreshPath("trace");
    Outcome o{RunProgram(WATCHDOG_SET, args, {{"QUARLIN_SIMULATE", simulation}, {"QUARLIN_TRACE", trace}}), {}};
    for (const std::string& line : Lines(ReadFile(trace)))
        if (!line.starts_with("note: ")) o.calls.push_back(line);
    return o;
}

// A query with all five out-pointers, on a simulated device (vendor 0,
// release 0, bus 0, address index + 1).
std::string QueryAll(const std::string& index, const std::string& status, const std::string& product,
                     const std::string& address)
{
    return "QueryDeviceInfo(DeviceIndex=" + index + ") = " + status + " ProductId=0x0000" + product +
           " VendorId=0x00000000 DeviceRelease=0x0000 BusNumber=0x00 DeviceAddress=0x" + address;
}

const std::string One = "0=0x8040";
const std::string AutoQuery = QueryAll("-3", "0", "8040", "01");
const std::string SeeList = "watchdog-set: see the devices with 'watchdog-set --list' and choose one with --device N\n";

struct RunCase {
    const char* name;
    Args args;
    std::string simulation;
    int exitCode;
    std::string out, err;
    std::vector<std::string> calls;
};

void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

class Runs : public ::testing::TestWithParam<RunCase> {};

TEST_P(Runs, PrintExitAndCall)
{
    const RunCase& c = GetParam();
    const Outcome o = RunSimulated(c.args, c.simulation);
    EXPECT_EQ(o.run.out, c.out);
    EXPECT_EQ(o.run.err, c.err);
    EXPECT_EQ(o.run.exitCode, c.exitCode);
    EXPECT_EQ(o.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    WatchdogSet, Runs,
    ::testing::Values(
        RunCase{"TypicalRun",
                {"--timeout", "12.5", "--port-a", "output=0xF7"},
                One,
                0,
                "Watchdog config set!\n",
                "",
                {AutoQuery, WriteLine("-3", "7D 00 01 F7 FF", "0")}},
        // As the dialog's Go: a chosen index is neither queried nor checked.
        RunCase{"ChosenIndexGoesUnchecked",
                {"--device", "3", "--timeout", "60", "--port-b", "output=0x7E"},
                "3=0x1234",
                0,
                "Watchdog config set!\n",
                "",
                {WriteLine("3", "58 02 02 FF 7E", "0")}},
        RunCase{"FailedWrite",
                {"-t", "10"},
                "0=0x8040,write=TIMEOUT",
                1,
                "",
                "Error 1460 setting watchdog config.\n"
                "watchdog-set: device index -3: 1460 QUARLIN_ERROR_TIMEOUT (the device did not answer in time)\n",
                {AutoQuery, WriteLine("-3", "64 00 00 FF FF", "1460")}},
        RunCase{"FailedWriteWithAStatusOfNoName",
                {"-d", "0", "-t", "10"},
                "0=0x8040,write=0xFFFFFFFF",
                1,
                "",
                "Error -1 setting watchdog config.\nwatchdog-set: device index 0: 4294967295 (unknown status)\n",
                {WriteLine("0", "64 00 00 FF FF", "4294967295")}},
        RunCase{"NoCompatibleDevice",
                {"-t", "10"},
                "0=0x1234",
                1,
                "",
                "watchdog-set: cannot use the automatic index (-3): 1168 QUARLIN_ERROR_NO_COMPATIBLE_DEVICE (index "
                "-3: no compatible device is connected)\n" +
                    SeeList,
                {"QueryDeviceInfo(DeviceIndex=-3) = 1168"}},
        RunCase{"TwoCompatibleDevices",
                {"-t", "10"},
                "0=0x8040; 1=0x8150",
                1,
                "",
                "watchdog-set: cannot use the automatic index (-3): 536870913 QUARLIN_ERROR_AMBIGUOUS_DEVICE (index "
                "-3: more than one compatible device is connected)\n" +
                    SeeList,
                {"QueryDeviceInfo(DeviceIndex=-3) = 536870913"}},
        // The simulation hands out a compatible ID with the failure: unused.
        RunCase{"FailedQuery",
                {"-t", "10"},
                "2=0x8040,query=ACCESS_DENIED",
                1,
                "",
                "watchdog-set: cannot use the automatic index (-3): 5 QUARLIN_ERROR_ACCESS_DENIED (the device exists "
                "but this user may not open it)\n" +
                    SeeList,
                {QueryAll("-3", "5", "8040", "03")}},
        RunCase{"AutomaticIndexOfAForeignDevice",
                {"-t", "10"},
                "0=0x1234; auto=0",
                1,
                "",
                "watchdog-set: cannot use the automatic index (-3): it stands for product ID 0x1234, which is not "
                "compatible\n" +
                    SeeList,
                {QueryAll("-3", "0", "1234", "01")}},
        RunCase{"DryRun",
                {"-t", "12.5", "-a", "output=0xF7", "--dry-run"},
                One,
                0,
                "device index: -3 (auto: product ID 0x8040)\nrequest: 0x2E\nrecord: 7D 00 01 F7 FF\n"
                "dry run: nothing written\n",
                "",
                {AutoQuery}},
        RunCase{"DryRunOnAChosenIndex",
                {"-d", "5", "-t", "0", "-n"},
                "",
                0,
                "device index: 5\nrequest: 0x2E\nrecord: 00 00 00 FF FF\ndry run: nothing written\n",
                "",
                {}},
        RunCase{"DryRunFindsNoDevice",
                {"-t", "1", "-n"},
                "",
                1,
                "",
                "watchdog-set: cannot use the automatic index (-3): 1168 QUARLIN_ERROR_NO_COMPATIBLE_DEVICE (index "
                "-3: no compatible device is connected)\n" +
                    SeeList,
                {"QueryDeviceInfo(DeviceIndex=-3) = 1168"}},
        // Bad usage reaches no device.
        RunCase{"BadTimeout",
                {"--timeout", "12.55"},
                One,
                2,
                "",
                "watchdog-set: --timeout \"12.55\": expected seconds from 0 to 6553.5 with at most one decimal, e.g. "
                "0, 12.5 or 60 (see watchdog-set --help)\n",
                {}},
        RunCase{"BadCombination",
                {"--list", "--timeout", "1"},
                One,
                2,
                "",
                "watchdog-set: --list cannot be combined with --timeout (see watchdog-set --help)\n",
                {}},
        RunCase{"NoArguments",
                {},
                One,
                2,
                "",
                "watchdog-set: nothing to do: give --timeout SECONDS to set the watchdog, or --list to see the "
                "devices (see watchdog-set --help)\n",
                {}},
        RunCase{"Version",
                {"--version"},
                One,
                0,
                "watchdog-set " + Version + "\nlibquarlin " + Version + " (loaded)\n",
                "",
                {}},
        RunCase{"Help", {"-h"}, One, 0, watchdogset::HelpText, "", {}},
        // The scan of the selection dialog, then the automatic index.
        RunCase{"List",
                {"--list"},
                "0=0x1234; 2=0x8040,query=ACCESS_DENIED; 3=0x8141; 9=0x8040; auto=3",
                0,
                "index 0: device, product ID 0x1234, vendor ID 0x0000, bus 0, address 1, not compatible\n"
                "index 1: no device\n"
                "index 2: device, query failed: 5 QUARLIN_ERROR_ACCESS_DENIED (the device exists but this user may "
                "not open it)\n"
                "index 3: device, product ID 0x8141, vendor ID 0x0000, bus 0, address 4, compatible\n"
                "index 4: no device\nindex 5: no device\nindex 6: no device\nindex 7: no device\n"
                "auto (-3): index 3, product ID 0x8141, vendor ID 0x0000, bus 0, address 4, compatible\n",
                "",
                {"GetDevices() = 0x0000020D", QueryAll("0", "0", "1234", "01"), QueryAll("2", "5", "8040", "03"),
                 QueryAll("3", "0", "8141", "04"), QueryAll("-3", "0", "8141", "04")}},
        RunCase{
            "ListBeyondTheScan",
            {"-l"},
            "9=0x8040",
            0,
            "index 0: no device\nindex 1: no device\nindex 2: no device\nindex 3: no device\n"
            "index 4: no device\nindex 5: no device\nindex 6: no device\nindex 7: no device\n"
            "auto (-3): a device beyond index 7, product ID 0x8040, vendor ID 0x0000, bus 0, address 10, compatible\n",
            "",
            {"GetDevices() = 0x00000200", QueryAll("-3", "0", "8040", "0A")}},
        RunCase{"ListWithoutAnAutomaticDevice",
                {"-l"},
                "0=0x8040; 1=0x8150",
                0,
                "index 0: device, product ID 0x8040, vendor ID 0x0000, bus 0, address 1, compatible\n"
                "index 1: device, product ID 0x8150, vendor ID 0x0000, bus 0, address 2, compatible\n"
                "index 2: no device\nindex 3: no device\nindex 4: no device\nindex 5: no device\n"
                "index 6: no device\nindex 7: no device\n"
                "auto (-3): none: 536870913 QUARLIN_ERROR_AMBIGUOUS_DEVICE (index -3: more than one compatible "
                "device is connected)\n",
                "",
                {"GetDevices() = 0x00000003", QueryAll("0", "0", "8040", "01"), QueryAll("1", "0", "8150", "02"),
                 "QueryDeviceInfo(DeviceIndex=-3) = 536870913"}},
        // Two devices alike but for their address: -3 is the second.
        RunCase{"ListTellsIdenticalDevicesApart",
                {"-l"},
                "0=0x8040; 1=0x8040; auto=1",
                0,
                "index 0: device, product ID 0x8040, vendor ID 0x0000, bus 0, address 1, compatible\n"
                "index 1: device, product ID 0x8040, vendor ID 0x0000, bus 0, address 2, compatible\n"
                "index 2: no device\nindex 3: no device\nindex 4: no device\nindex 5: no device\n"
                "index 6: no device\nindex 7: no device\n"
                "auto (-3): index 1, product ID 0x8040, vendor ID 0x0000, bus 0, address 2, compatible\n",
                "",
                {"GetDevices() = 0x00000003", QueryAll("0", "0", "8040", "01"), QueryAll("1", "0", "8040", "02"),
                 QueryAll("-3", "0", "8040", "02")}},
        // What a script listed, checked before the write.
        RunCase{"TheExpectedDeviceIsWritten",
                {"-d", "1", "--expect-product", "0x8150", "--expect-bus", "0", "--expect-address", "2", "-t", "10"},
                "0=0x8040; 1=0x8150",
                0,
                "Watchdog config set!\n",
                "",
                {QueryAll("1", "0", "8150", "02"), WriteLine("1", "64 00 00 FF FF", "0")}},
        RunCase{"AnotherProductIsNotWritten",
                {"-d", "0", "--expect-product", "33104", "-t", "10"},
                "0=0x8040; 1=0x8150",
                1,
                "",
                "watchdog-set: device index 0 is not the expected device: product ID 0x8040, expected 0x8150; "
                "nothing written\n",
                {QueryAll("0", "0", "8040", "01")}},
        RunCase{"AnotherAddressIsNotWritten",
                {"-d", "0", "--expect-bus", "0", "--expect-address", "2", "-t", "10"},
                "0=0x8040; 1=0x8150",
                1,
                "",
                "watchdog-set: device index 0 is not the expected device: bus 0, address 1, expected bus 0, "
                "address 2; nothing written\n",
                {QueryAll("0", "0", "8040", "01")}},
        RunCase{"TheAutomaticIndexIsCheckedInADryRunToo",
                {"-n", "-t", "1", "--expect-bus", "0", "--expect-address", "5"},
                One,
                1,
                "",
                "watchdog-set: device index -3 is not the expected device: bus 0, address 1, expected bus 0, "
                "address 5; nothing written\n",
                {AutoQuery}},
        RunCase{"NoDeviceToCheck",
                {"-d", "3", "--expect-product", "0x8040", "-t", "1"},
                One,
                1,
                "",
                "watchdog-set: cannot check device index 3: 2 QUARLIN_ERROR_NO_DEVICE (no device at that index, or "
                "an index that is neither 0 to 31 nor -3); nothing written\n",
                {"QueryDeviceInfo(DeviceIndex=3) = 2"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct JsonCase {
    const char* name;
    Args args;
    std::string simulation;
    int exitCode;
    const char* object;
};

void PrintTo(const JsonCase& c, std::ostream* os)
{
    *os << c.name;
}

class JsonRuns : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonRuns, PrintOneObject)
{
    const JsonCase& c = GetParam();
    const Outcome o = RunSimulated(c.args, c.simulation);
    EXPECT_EQ(o.run.exitCode, c.exitCode) << o.run.err;
    ASSERT_EQ(Lines(o.run.out).size(), 1u) << o.run.out;
    ASSERT_TRUE(json::accept(o.run.out)) << o.run.out;
    EXPECT_EQ(json::parse(o.run.out), json::parse(c.object));
}

// The objects the JSON runs print.
const char* const SetObject = R"j({
    "problem": null, "device": -3, "request": 46, "record": "7D 00 01 F7 FF", "dryRun": false,
    "query": {"status": 0, "statusName": "QUARLIN_SUCCESS", "productId": 32832, "vendorId": 0, "bus": 0,
              "address": 1, "compatible": true},
    "write": {"status": 0, "statusName": "QUARLIN_SUCCESS"},
    "ok": true, "message": "Watchdog config set!"})j";
const char* const FailedWriteObject = R"j({
    "problem": null, "device": 1, "request": 46, "record": "0A 00 00 FF FF", "dryRun": false, "query": null,
    "write": {"status": 31, "statusName": "QUARLIN_ERROR_REJECTED"},
    "ok": false, "message": "Error 31 setting watchdog config."})j";
const char* const DryRunObject = R"j({
    "problem": null, "device": -3, "request": 46, "record": "05 00 02 FF 00", "dryRun": true,
    "query": {"status": 0, "statusName": "QUARLIN_SUCCESS", "productId": 32832, "vendorId": 0, "bus": 0,
              "address": 1, "compatible": true},
    "write": null, "ok": true, "message": "dry run: nothing written"})j";
const char* const NoDeviceObject = R"j({
    "problem": null, "device": -3, "request": 46, "record": "0A 00 00 FF FF", "dryRun": false,
    "query": {"status": 1168, "statusName": "QUARLIN_ERROR_NO_COMPATIBLE_DEVICE", "productId": null, "vendorId": null, "bus": null,
              "address": null, "compatible": false},
    "write": null, "ok": false,
    "message": "cannot use the automatic index (-3): 1168 QUARLIN_ERROR_NO_COMPATIBLE_DEVICE (index -3: no compatible device is connected)"})j";
const char* const ListObject = R"j({
    "problem": null, "devices": [
      {"index": 0, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false},
      {"index": 1, "present": true, "status": 0, "statusName": "QUARLIN_SUCCESS", "productId": 4660, "vendorId": 0, "bus": 0, "address": 2, "compatible": false},
      {"index": 2, "present": true, "status": 5, "statusName": "QUARLIN_ERROR_ACCESS_DENIED", "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false},
      {"index": 3, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false},
      {"index": 4, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false},
      {"index": 5, "present": true, "status": 0, "statusName": "QUARLIN_SUCCESS", "productId": 32833, "vendorId": 0, "bus": 0, "address": 6, "compatible": true},
      {"index": 6, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false},
      {"index": 7, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false}],
    "auto": {"index": -3, "status": 536870913, "statusName": "QUARLIN_ERROR_AMBIGUOUS_DEVICE",
             "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false, "standsFor": null}})j";
const char* const ListNamesTheAutomaticDeviceObject = R"j({
    "problem": null, "devices": [
      {"index": 0, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false},
      {"index": 1, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false},
      {"index": 2, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false},
      {"index": 3, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false},
      {"index": 4, "present": true, "status": 0, "statusName": "QUARLIN_SUCCESS", "productId": 32832, "vendorId": 0, "bus": 0, "address": 5, "compatible": true},
      {"index": 5, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false},
      {"index": 6, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false},
      {"index": 7, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false}],
    "auto": {"index": -3, "status": 0, "statusName": "QUARLIN_SUCCESS", "productId": 32832,
             "vendorId": 0, "bus": 0, "address": 5, "compatible": true, "standsFor": 4}})j";

const char* const UnexpectedDeviceObject = R"j({
    "problem": null, "device": 0, "request": 46, "record": "0A 00 00 FF FF", "dryRun": false,
    "query": {"status": 0, "statusName": "QUARLIN_SUCCESS", "productId": 32832, "vendorId": 0, "bus": 0,
              "address": 1, "compatible": true},
    "write": null, "ok": false,
    "message": "device index 0 is not the expected device: product ID 0x8040, expected 0x8150"})j";

INSTANTIATE_TEST_SUITE_P(
    WatchdogSet, JsonRuns,
    ::testing::Values(
        JsonCase{"Set", {"-t", "12.5", "-a", "output=0xF7", "--json"}, One, 0, SetObject},
        JsonCase{"FailedWrite", {"-d", "1", "-t", "1", "-j"}, "1=0x8040,write=REJECTED", 1, FailedWriteObject},
        JsonCase{"DryRun", {"-t", "0.5", "-b", "output=low", "-n", "-j"}, One, 0, DryRunObject},
        JsonCase{"NoDevice", {"-t", "1", "-j"}, "", 1, NoDeviceObject},
        JsonCase{"List", {"--list", "--json"}, "1=0x1234; 2=0x8040,query=ACCESS_DENIED; 5=0x8041", 0, ListObject},
        JsonCase{"ListNamesTheAutomaticDevice", {"-lj"}, "4=0x8040", 0, ListNamesTheAutomaticDeviceObject},
        JsonCase{"UnexpectedDevice",
                 {"-d", "0", "-t", "1", "-j", "--expect-product", "0x8150"},
                 One,
                 1,
                 UnexpectedDeviceObject}),
    [](const auto& info) { return std::string(info.param.name); });

// A vendor file's name from the environment can hold any bytes; the
// object names it in "problem", escaped where JSON must, and with U+FFFD for
// each piece that is not UTF-8: valid, and the exit status the run's.
TEST(WatchdogSet, PutsAVendorFileNameOfAnyBytesIntoValidJson)
{
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        std::string name, json;
    } cases[] = {
        {"quote and backslash", "a\"b\\c", R"(a\"b\\c)"},
        {"short escapes", "\b\t\n\f\r", R"(\b\t\n\f\r)"},
        {"other control characters, not DEL", "\x01\x1F\x7F", "\\u0001\\u001F\x7F"},
        {"UTF-8 of two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"stray bytes", "\xFF\x80", R + R},
        {"a sequence cut short", "\xE2\x82", R},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF", R + R + R + R + R},
        {"a surrogate", "\xED\xA0\x80", R + R + R},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
    };
    const std::string noVendor = "0=0x8040,query=NO_VENDOR_CONFIGURED";
    for (const auto& c : cases) {
        const clitest::Run run =
            RunProgram(WATCHDOG_SET, {"--list", "--json"},
                       {{"QUARLIN_SIMULATE", noVendor}, {"QUARLIN_USB_VENDOR_FILE", "/v/" + c.name}});
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
        EXPECT_TRUE(json::accept(run.out)) << c.what << ": " << run.out;
        EXPECT_THAT(run.out, ::testing::HasSubstr(") into /v/" + c.json + " or set QUARLIN_USB_VENDORS")) << c.what;
    }

    // A set says so on standard error too, with the name as it is.
    const clitest::Run set = RunProgram(WATCHDOG_SET, {"-t", "1", "-j"},
                                        {{"QUARLIN_SIMULATE", noVendor}, {"QUARLIN_USB_VENDOR_FILE", "/v/\xFF"}});
    EXPECT_EQ(set.exitCode, 1);
    ASSERT_TRUE(json::accept(set.out)) << set.out;
    const json object = json::parse(set.out);
    EXPECT_EQ(object["ok"], false);
    EXPECT_THAT(object["problem"].dump(), ::testing::HasSubstr("/v/" + R + " or set"));
    EXPECT_THAT(Lines(set.err),
                ::testing::ElementsAre(::testing::HasSubstr(") into /v/\xFF or set"),
                                       ::testing::StartsWith("watchdog-set: cannot use the automatic index")));
}

// A line longer than watchdog-set's room for one (here the advice naming a
// vendor file of 3000 bytes) is cut, and says so where it is shown.
TEST(WatchdogSet, MarksALineItHadToCut)
{
    const std::map<std::string, std::string> environment = {
        {"QUARLIN_SIMULATE", "0=0x8040,query=NO_VENDOR_CONFIGURED"},
        {"QUARLIN_USB_VENDOR_FILE", "/v/" + std::string(3000, 'x')}};
    const std::string cut = "xxx... (cut off)";

    const clitest::Run set = RunProgram(WATCHDOG_SET, {"-t", "1", "-j"}, environment);
    EXPECT_EQ(set.exitCode, 1);
    ASSERT_TRUE(json::accept(set.out)) << set.out;
    EXPECT_THAT(json::parse(set.out)["problem"].get<std::string>(), ::testing::EndsWith(cut));
    ASSERT_FALSE(Lines(set.err).empty());
    EXPECT_THAT(Lines(set.err)[0], ::testing::EndsWith(cut));

    const clitest::Run list = RunProgram(WATCHDOG_SET, {"--list"}, environment);
    EXPECT_EQ(list.exitCode, 0);
    ASSERT_FALSE(Lines(list.out).empty());
    EXPECT_THAT(Lines(list.out)[0], ::testing::EndsWith(cut));
}

TEST(WatchdogSet, AFullStandardOutputIsAFailure)
{
    const clitest::Run run = RunProgram(WATCHDOG_SET, {"--list"}, {{"QUARLIN_SIMULATE", One}}, "/dev/full");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "watchdog-set: cannot write to standard output\n");
}

// Outputs nobody can read: no SIGPIPE, no output in the trace file in the
// place of a closed descriptor; a standard output that cannot be written is
// exit code 1, and the JSON object comes before the lines on standard error.
struct StreamCase {
    const char* name;
    Args args;
    std::string simulation;
    clitest::Stream out, err;
    int exitCode;
    std::string stdoutText, stderrText;  // of the streams that are files
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnwritableStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(UnwritableStreams, AreWriteErrorsAndNothingEndsUpInTheTrace)
{
    const StreamCase& c = GetParam();
    const std::string trace = clitest::FreshPath("trace");
    const clitest::Run run =
        RunProgram(WATCHDOG_SET, c.args, {{"QUARLIN_SIMULATE", c.simulation}, {"QUARLIN_TRACE", trace}},
                   clitest::Streams{.stdoutPath = {}, .out = c.out, .err = c.err});
    EXPECT_EQ(run.exitCode, c.exitCode) << "141 is SIGPIPE";
    EXPECT_EQ(run.out, c.stdoutText);
    EXPECT_EQ(run.err, c.stderrText);
    for (const std::string& line : Lines(ReadFile(trace)))
        EXPECT_TRUE(line.starts_with("note: ") || line.starts_with("GetDevices(") || line.starts_with("Query") ||
                    line.starts_with("GenericVendorWrite("))
            << "the program's output in the trace: " << line;
}

const std::string CannotWrite = "watchdog-set: cannot write to standard output\n";
const std::string FailedSetObject =
    R"j({"problem":null,"device":0,"request":46,"record":"0A 00 00 FF FF","dryRun":false,"query":null,)j"
    R"j("write":{"status":1460,"statusName":"QUARLIN_ERROR_TIMEOUT"},"ok":false,)j"
    R"j("message":"Error 1460 setting watchdog config."})j"
    "\n";
const std::string FailedSetLines =
    "Error 1460 setting watchdog config.\n"
    "watchdog-set: device index 0: 1460 QUARLIN_ERROR_TIMEOUT (the device did not answer in time)\n";
const std::string TimingOut = "0=0x8040,write=TIMEOUT";

using clitest::Stream;
INSTANTIATE_TEST_SUITE_P(
    WatchdogSet, UnwritableStreams,
    ::testing::Values(
        StreamCase{"ListToAClosedPipe", {"--list"}, One, Stream::ClosedPipe, Stream::File, 1, "", CannotWrite},
        StreamCase{"JsonToAClosedPipe",
                   {"-d", "0", "-t", "1", "-j"},
                   One,
                   Stream::ClosedPipe,
                   Stream::File,
                   1,
                   "",
                   CannotWrite},
        StreamCase{"FailedSetWithStandardErrorOnAClosedPipe",
                   {"-d", "0", "-t", "1", "-j"},
                   TimingOut,
                   Stream::File,
                   Stream::ClosedPipe,
                   1,
                   FailedSetObject,
                   ""},
        StreamCase{"JsonWithStandardOutputClosed",
                   {"-d", "0", "-t", "1", "-j"},
                   One,
                   Stream::Closed,
                   Stream::File,
                   1,
                   "",
                   CannotWrite},
        StreamCase{"ListWithStandardOutputClosed", {"-l"}, One, Stream::Closed, Stream::File, 1, "", CannotWrite},
        StreamCase{"FailedSetWithStandardErrorClosed",
                   {"-d", "0", "-t", "1"},
                   TimingOut,
                   Stream::File,
                   Stream::Closed,
                   1,
                   "",
                   ""},
        StreamCase{"FailedSetWithBothClosed",
                   {"-d", "0", "-t", "1", "-j"},
                   TimingOut,
                   Stream::Closed,
                   Stream::Closed,
                   1,
                   "",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A write the simulated device holds for `hang` ms, started and waited for
// until the library's trace says it hangs; `ignored` is a shell's trap of the
// signals the child starts with ignored ("INT": as a background job).
struct HeldWrite {
    std::string trace = clitest::FreshPath("trace");
    clitest::Started started;
};

HeldWrite StartHeldWrite(int hang, const std::string& ignored = "")
{
    HeldWrite held;
    const Args args = {"-d", "0", "-t", "1", "-j"};
    const std::map<std::string, std::string> environment = {
        {"QUARLIN_SIMULATE", "0=0x8040,hang=" + std::to_string(hang)}, {"QUARLIN_TRACE", held.trace}};
    if (ignored.empty()) {
        held.started = clitest::Start(WATCHDOG_SET, args, environment);
    } else {
        Args shell = {"-c", "trap '' " + ignored + "; exec \"$0\" \"$@\"", WATCHDOG_SET};
        shell.insert(shell.end(), args.begin(), args.end());
        held.started = clitest::Start("/bin/sh", shell, environment);
    }
    const std::string hangs =
        "note: index 0: the write hangs for " + std::to_string(hang) + " ms (hang=" + std::to_string(hang) + ")\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFile(held.trace).find(hangs) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(ReadFile(held.trace).find(hangs), std::string::npos) << ReadFile(held.trace);
    return held;
}

class StopSignals : public ::testing::TestWithParam<int> {};

// A stop signal while the write hangs: the call comes back, the trace has
// its line, the object and standard error say so, and the signal ends the
// program (a shell's 128 + N).
TEST_P(StopSignals, DuringAHungWriteAreReportedBeforeTheyEndTheProgram)
{
    const int signal = GetParam();
    const std::string name = ::sigabbrev_np(signal) != nullptr ? std::string("SIG") + ::sigabbrev_np(signal) : "?";
    // SIGQUIT's default action dumps core: not here.
    const rlimit noCore{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
    const HeldWrite held = StartHeldWrite(600000);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(::kill(held.started.pid, signal), 0);
    const clitest::Run run = clitest::Finish(held.started);

    EXPECT_EQ(run.exitCode, 128 + signal) << run.err;
    const std::string message =
        "interrupted by " + name + " during the write: 1117 QUARLIN_ERROR_IO (any other input/output failure)";
    ASSERT_TRUE(json::accept(run.out)) << run.out;
    const json object = json::parse(run.out);
    EXPECT_EQ(object["ok"], false);
    EXPECT_EQ(object["message"], message);
    EXPECT_EQ(object["write"]["status"], 1117);
    EXPECT_EQ(run.err, "watchdog-set: " + message + "\n");
    EXPECT_THAT(Lines(ReadFile(held.trace)),
                ::testing::IsSupersetOf({"note: index 0: the write was cancelled: " + name + " is pending",
                                         WriteLine("0", "0A 00 00 FF FF", "1117")}));
}

INSTANTIATE_TEST_SUITE_P(WatchdogSet, StopSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(::sigabbrev_np(info.param)); });

// A signal the caller ignores (a shell's background job starts with SIGINT
// ignored; nohup ignores SIGHUP) stays ignored: it neither cancels the
// write nor ends the program. The hang outlasts the signal's way to the
// child by far, so the write is still held when it arrives.
TEST(WatchdogSet, IgnoresTheStopSignalsItWasStartedIgnoring)
{
    const HeldWrite held = StartHeldWrite(3000, "INT HUP");
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(::kill(held.started.pid, SIGINT), 0);
    ASSERT_EQ(::kill(held.started.pid, SIGHUP), 0);
    const clitest::Run run = clitest::Finish(held.started);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(json::accept(run.out)) << run.out;
    EXPECT_EQ(json::parse(run.out)["message"], "Watchdog config set!");
    EXPECT_THAT(Lines(ReadFile(held.trace)), ::testing::Contains(WriteLine("0", "0A 00 00 FF FF", "0")));
}

// No Qt and no X: the program runs where neither is installed, and finds
// the device library beside its bin/ without an empty (current directory)
// RUNPATH entry.
TEST(WatchdogSet, LinksTheDeviceLibraryAndTheCLibrariesOnly)
{
    const clitest::Run ldd = RunProgram("/usr/bin/ldd", {WATCHDOG_SET});
    ASSERT_EQ(ldd.exitCode, 0) << ldd.err;
    const std::regex foreign(R"(qt|libx|xcb|libgl|libicu|dbus|fontconfig|freetype)", std::regex::icase);
    for (const std::string& line : Lines(ldd.out)) {
        EXPECT_FALSE(std::regex_search(line, foreign)) << line;
        EXPECT_EQ(line.find("not found"), std::string::npos) << line;
    }
    EXPECT_THAT(Lines(ldd.out),
                ::testing::Contains(::testing::HasSubstr("libquarlin.so.1 => " + std::string(WATCHDOG_BIN_DIR) +
                                                         "/../lib/libquarlin.so.1")));

    for (const std::string program : {WATCHDOG_SET, WATCHDOG_SAMPLE}) {
        const clitest::Run readelf = RunProgram("/usr/bin/readelf", {"-d", program});
        EXPECT_THAT(Lines(readelf.out), ::testing::Contains(::testing::HasSubstr("Library runpath: [$ORIGIN/../lib]")))
            << program << "\n"
            << readelf.out;
    }
}

// Nor the C++ runtime library (libstdc++ and the libgcc_s and libm it
// brings), which would cost each start more than the rest of its work: the
// program's own entries, whatever the device library needs, are that library
// and the C library (and a sanitizer's runtime in such a build).
TEST(WatchdogSet, NeedsTheDeviceLibraryAndTheCLibraryAlone)
{
    const clitest::Run readelf = RunProgram("/usr/bin/readelf", {"-d", WATCHDOG_SET});
    ASSERT_EQ(readelf.exitCode, 0) << readelf.err;
    const std::regex needed(R"(\(NEEDED\).*\[([^\]]+)\])"), sanitizer(R"(^lib(a|ub|t)san\.so)");
    std::vector<std::string> libraries;
    for (const std::string& line : Lines(readelf.out))
        if (std::smatch m; std::regex_search(line, m, needed) && !std::regex_search(m.str(1), sanitizer))
            libraries.push_back(m[1]);
    EXPECT_THAT(libraries, ::testing::UnorderedElementsAre("libquarlin.so.1", "libc.so.6")) << readelf.out;
}

// The loader looks for each symbol that any library asks for in the
// program's libraries in the order they are listed; Qt and the runtime,
// which hold nearly all of them, must not come behind the libraries only
// the program itself calls.
TEST(WatchdogSample, ListsQtAndTheRuntimeBeforeTheLibrariesOnlyItCalls)
{
    const clitest::Run readelf = RunProgram("/usr/bin/readelf", {"-d", WATCHDOG_SAMPLE});
    ASSERT_EQ(readelf.exitCode, 0) << readelf.err;
    const std::regex needed(R"(\(NEEDED\).*\[(lib[^.\]]+))");
    std::vector<std::string> order;
    for (const std::string& line : Lines(readelf.out))
        if (std::smatch m; std::regex_search(line, m, needed)) order.push_back(m[1]);
    const auto position = [&](const std::string& name) {
        const auto it = std::find(order.begin(), order.end(), name);
        return it == order.end() ? -1 : static_cast<int>(it - order.begin());
    };
    for (const std::string early : {"libQt6Widgets", "libQt6Gui", "libQt6Core", "libstdc++", "libgcc_s", "libc"}) {
        ASSERT_GE(position(early), 0) << early << " is not listed:\n" << readelf.out;
        for (const std::string late : {"libfontconfig", "libfreetype", "libxcb", "libquarlin"})
            EXPECT_LT(position(early), position(late)) << early << " after " << late << ":\n" << readelf.out;
    }
}

}  // namespace
