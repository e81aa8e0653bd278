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
#include <filesystem>
#include <fstream>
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

// The macro comes from the build, and the Version case expects the same number twice, once for the
// program and once for the library it loaded, so a build that raises one without the other fails
// there.
const std::string Version = WATCHDOG_VERSION;

// A recorded write, on a device that nothing was recorded for: each run
// has a record directory of its own.
std::string WriteLine(const std::string& index, const std::string& data, const std::string& status)
{
    return "QuarlinRecordedVendorWrite(DeviceIndex=" + index +
           ", Request=0x2E, Value=0x0000, Index=0x0000, DataSize=5, Data=" + data +
           ", Program=\"watchdog-set\") = " + status + " Before: state=none configured=0 failures=0 NotKept=\"\"";
}

// What a list and a dry run read of a device's record: nothing there.
std::string RecordCall(const std::string& index)
{
    return "QuarlinGetDeviceRecord(DeviceIndex=" + index + ") = 0 state=none configured=0 failures=0";
}

// Runs the program on the simulated devices; the trace's call lines (its
// notes left out) come back in `calls`.
struct Outcome {
    clitest::Run run;
    // Kept in the order the trace has them. The comparisons are on the whole list, so an
    // additional call, a missing one or two swapped ones fail a test as much as a wrong argument
    // does.
    std::vector<std::string> calls;
};

// Both the simulated devices and the trace reach the program through its environment. The trace is
// read after RunProgram() has handed back the run's result, and cases such as BadTimeout expect an
// empty list, so a run that calls nothing on a device must leave nothing here but notes.
Outcome RunSimulated(const Args& args, const std::string& simulation)
{
    // A path of its own for the trace keeps the calls of one run out of the list of another.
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

using Calls = std::vector<std::string>;

// The names the program asks for of a device it has: its port path and
// serial number.
Calls NameCalls(const std::string& index, const std::string& path, const std::string& serial = "")
{
    return {"QuarlinGetPortPath(DeviceIndex=" + index + ", Size=32) = 0 PortPath=\"" + path + "\"",
            "QuarlinGetSerialNumber(DeviceIndex=" + index + ", Size=384) = 0 SerialNumber=\"" + serial + "\""};
}

// A device looked up by its name: the lookup, then the query and the names
// of the index found. `query` is QueryAll()'s line.
Calls Found(const std::string& name, const std::string& index, const std::string& query, const std::string& path,
            const std::string& serial = "")
{
    Calls calls{"QuarlinFindDevice(Name=\"" + name + "\") = 0 DeviceIndex=" + index, query};
    // The vector NameCalls() returns lives until the loop ends and its elements are not const, so
    // their text can be moved out instead of copied.
    for (std::string& call : NameCalls(index, path, serial)) calls.push_back(std::move(call));
    return calls;
}

// The defaults are the answer for a device that may be opened: status 0 and no reason. A refused
// one passes "5" and `Denied`, which is the very text the program then prints.
std::string AccessCall(const std::string& index, const std::string& status = "0", const std::string& reason = "")
{
    return "QuarlinCheckAccess(DeviceIndex=" + index + ", Size=1025) = " + status + " Reason=\"" + reason + "\"";
}

// A device of the --list: its query, names and access.
Calls Listed(const std::string& query, const std::string& index, const std::string& path,
             const std::string& serial = "")
{
    Calls calls{query};
    for (std::string& call : NameCalls(index, path, serial)) calls.push_back(std::move(call));
    calls.push_back(AccessCall(index));
    calls.push_back(RecordCall(index));
    return calls;
}

// What --list asks after the devices: the vendors, and the devices of
// others (none when simulated).
const Calls VendorCalls{"QuarlinDescribeVendors(Size=1025) = 36 Text=\"simulated devices (QUARLIN_SIMULATE)\"",
                        "QuarlinGetUnconfiguredDevice(Position=0, Size=32) = 2"};
// The same text that VendorCalls has the library return, with the program's label before it. The
// 36 in that call is the length of the text without its terminator, so a change to the wording has
// to change the number as well.
const std::string SimulatedVendors = "vendors: simulated devices (QUARLIN_SIMULATE)\n";
// Printed below the names of a listed device whose access check gave 0; the two spaces set it
// under its "index N" line.
const std::string MayOpen = "  access: this user may open it\n";
// This is what --list prints for a record in state "none", and thus the printed counterpart of
// RecordCall().
const std::string NothingGiven = "  given: nothing recorded since it appeared\n";
// The simulation's reason for open=ACCESS_DENIED. It appears in the trace as the Reason of the
// access check and again in the program's output, so both sides of a case use this one constant.
const std::string Denied =
    "simulated: opening gives 5 QUARLIN_ERROR_ACCESS_DENIED (the device exists but this user may not open it)";

// Joins expected calls in the order they must happen. The left side is taken by value, so
// appending does not alter a shared constant such as FoundOne. Calls is a plain vector of strings
// and lookup by argument type would search namespace std only, so the operator has to be declared
// before its uses, in a scope they can see.
Calls operator+(Calls a, const Calls& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One compatible device at index 0, the simulation for cases where the choice of device is not the
// point.
const std::string One = "0=0x8040";
// Without --device the program looks up "auto", gets index 0 and works with that number from then
// on. Strings and lists at namespace scope are built in the order they are defined, so a constant
// made from others must stay below them.
const Calls FoundOne = Found("auto", "0", QueryAll("0", "0", "8040", "01"), "0-1");
// Follows the messages of runs that could not settle on a device: none found, several found, or an
// automatic one that cannot be used. A failed write does not print it, and neither does an
// --expect option that does not match, because there the device was known.
const std::string SeeList =
    "watchdog-set: see the devices with 'watchdog-set --list' and choose one with --device N, path:PORT-PATH or "
    "serial:SERIAL-NUMBER\n";
// --list prints the indexes 0 to 7 only. A device at index 9 still sets its bit in the mask of
// GetDevices(), 0x200, but it gets no line here and shows up solely through the automatic index.
const std::string NoScannedDevices =
    "index 0: no device\nindex 1: no device\nindex 2: no device\nindex 3: no device\n"
    "index 4: no device\nindex 5: no device\nindex 6: no device\nindex 7: no device\n";

// One command line and everything it must lead to. Standard output, standard error, exit code and
// calls are compared in full, so a case also proves what does not happen: an empty `calls` means
// that no device was touched.
struct RunCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // letters and digits, which GoogleTest demands of such names.
    const char* name;
    Args args;
    // Entries are separated by "; " and read index=product ID, followed by comma-separated
    // settings such as path=, serial=, query=, open= or write=. "auto=N" says which index -3
    // stands for. An empty string simulates no device at all.
    std::string simulation;
    // 0 is success, 1 a failure with the device or with finding it, 2 bad usage.
    int exitCode;
    std::string out, err;
    Calls calls;
};

// GoogleTest finds this through the parameter's type, so it must stay in the same namespace as
// RunCase. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds no state; it is there to give TEST_P a suite that carries a RunCase.
class Runs : public ::testing::TestWithParam<RunCase> {};

// The four checks are EXPECTs, so that one failing case shows its output, errors, exit code and
// calls together: a wrong call usually explains the wrong message beside it.
TEST_P(Runs, PrintExitAndCall)
{
    const RunCase& c = GetParam();
    const Outcome o = RunSimulated(c.args, c.simulation);
    EXPECT_EQ(o.run.out, c.out);
    EXPECT_EQ(o.run.err, c.err);
    EXPECT_EQ(o.run.exitCode, c.exitCode);
    EXPECT_EQ(o.calls, c.calls);
}

// Some numbers to follow. --expect-product takes decimal too: 33104 is 0x8150, and the message
// shows it in hex. In List the mask 0x0000020D has bits 0, 2, 3 and 9 set, one for each simulated
// device. With two compatible devices and no "auto=", -3 is ambiguous and a set stops after the
// lookup, while --list still succeeds and reports it. A mismatch with an --expect option ends the
// run after the query and the names, so its expected calls hold neither a write nor, in a dry run,
// a record or access check.
INSTANTIATE_TEST_SUITE_P(
    WatchdogSet, Runs,
    ::testing::Values(
        // The record goes to the index the automatic one stood for when it
        // was looked up, not to -3 again.
        RunCase{"TypicalRun",
                {"--timeout", "12.5", "--port-a", "output=0xF7"},
                One,
                0,
                "Watchdog config set!\n",
                "",
                FoundOne + Calls{WriteLine("0", "7D 00 01 F7 FF", "0")}},
        // As the dialog's Go: a chosen index is used whatever its product.
        RunCase{
            "AChosenIndexOfAnyProduct",
            {"--device", "3", "--timeout", "60", "--port-b", "output=0x7E"},
            "3=0x1234",
            0,
            "Watchdog config set!\n",
            "",
            Found("3", "3", QueryAll("3", "0", "1234", "04"), "0-4") + Calls{WriteLine("3", "58 02 02 FF 7E", "0")}},
        RunCase{"ByPortPath",
                {"--device", "path:1-2", "-t", "10"},
                "0=0x8040,path=1-1.4; 1=0x8040,path=1-2,serial=B",
                0,
                "Watchdog config set!\n",
                "",
                Found("path:1-2", "1", QueryAll("1", "0", "8040", "02"), "1-2", "B") +
                    Calls{WriteLine("1", "64 00 00 FF FF", "0")}},
        RunCase{"BySerialNumber",
                {"--device", "serial:A1B2", "-t", "1", "-n"},
                "0=0x8040,path=1-1.4,serial=C3; 1=0x8150,path=1-1.5,serial=A1B2",
                0,
                "device index: 1 (serial:A1B2: product ID 0x8150, path 1-1.5, serial A1B2)\nrequest: 0x2E\n"
                "record: 0A 00 00 FF FF\ndry run: nothing written\n",
                "",
                Found("serial:A1B2", "1", QueryAll("1", "0", "8150", "02"), "1-1.5", "A1B2") +
                    Calls{RecordCall("1"), AccessCall("1")}},
        RunCase{"NoDeviceHasThePortPath",
                {"--device", "path:1-3", "-t", "10"},
                "0=0x8040,path=1-1.4",
                1,
                "",
                "watchdog-set: no device has the port path 1-3\n" + SeeList,
                {"QuarlinFindDevice(Name=\"path:1-3\") = 2"}},
        RunCase{"TwoDevicesWithOneSerialNumber",
                {"--device", "serial:X", "-t", "10"},
                "0=0x8040,serial=X; 1=0x8040,serial=X",
                1,
                "",
                "watchdog-set: several devices have the serial number X: name one by its port path\n" + SeeList,
                {"QuarlinFindDevice(Name=\"serial:X\") = 536870913"}},
        RunCase{"FailedWrite",
                {"-t", "10"},
                "0=0x8040,write=TIMEOUT",
                1,
                "",
                "Error 1460 setting watchdog config.\n"
                "watchdog-set: device index 0: 1460 QUARLIN_ERROR_TIMEOUT (the device did not answer in time)\n",
                FoundOne + Calls{WriteLine("0", "64 00 00 FF FF", "1460")}},
        RunCase{"FailedWriteWithAStatusOfNoName",
                {"-d", "0", "-t", "10"},
                "0=0x8040,write=0xFFFFFFFF",
                1,
                "",
                "Error -1 setting watchdog config.\nwatchdog-set: device index 0: 4294967295 (unknown status)\n",
                Found("0", "0", QueryAll("0", "0", "8040", "01"), "0-1") +
                    Calls{WriteLine("0", "64 00 00 FF FF", "4294967295")}},
        RunCase{"NoCompatibleDevice",
                {"-t", "10"},
                "0=0x1234",
                1,
                "",
                "watchdog-set: cannot use the automatic index (-3): 1168 QUARLIN_ERROR_NO_COMPATIBLE_DEVICE (index "
                "-3: no compatible device is connected)\n" +
                    SeeList,
                {"QuarlinFindDevice(Name=\"auto\") = 1168"}},
        RunCase{"TwoCompatibleDevices",
                {"-t", "10"},
                "0=0x8040; 1=0x8150",
                1,
                "",
                "watchdog-set: cannot use the automatic index (-3): 536870913 QUARLIN_ERROR_AMBIGUOUS_DEVICE (index "
                "-3: more than one compatible device is connected)\n" +
                    SeeList,
                {"QuarlinFindDevice(Name=\"auto\") = 536870913"}},
        // The simulation hands out a compatible ID with the failure: unused.
        RunCase{"FailedQuery",
                {"-t", "10"},
                "2=0x8040,query=ACCESS_DENIED",
                1,
                "",
                "watchdog-set: cannot use the automatic index (-3): 5 QUARLIN_ERROR_ACCESS_DENIED (the device exists "
                "but this user may not open it)\n" +
                    SeeList,
                Found("auto", "2", QueryAll("2", "5", "8040", "03"), "0-3")},
        RunCase{"AutomaticIndexOfAForeignDevice",
                {"-t", "10"},
                "0=0x1234; auto=0",
                1,
                "",
                "watchdog-set: cannot use the automatic index (-3): it stands for product ID 0x1234, which is not "
                "compatible\n" +
                    SeeList,
                Found("auto", "0", QueryAll("0", "0", "1234", "01"), "0-1")},
        RunCase{"DryRun",
                {"-t", "12.5", "-a", "output=0xF7", "--dry-run"},
                One,
                0,
                "device index: 0 (auto: product ID 0x8040, path 0-1)\nrequest: 0x2E\nrecord: 7D 00 01 F7 FF\n"
                "dry run: nothing written\n",
                "",
                FoundOne + Calls{RecordCall("0"), AccessCall("0")}},
        // What a write would meet first, the dry run meets too.
        RunCase{"DryRunWithoutAccess",
                {"-t", "12.5", "-n"},
                "0=0x8040,open=ACCESS_DENIED",
                1,
                "",
                "watchdog-set: cannot open device index 0: " + Denied + "\n",
                FoundOne + Calls{RecordCall("0"), AccessCall("0", "5", Denied)}},
        // A write refused for it says what the dry run would.
        RunCase{"WriteWithoutAccess",
                {"-t", "1"},
                "0=0x8040,open=ACCESS_DENIED",
                1,
                "",
                "Error 5 setting watchdog config.\nwatchdog-set: device index 0: 5 QUARLIN_ERROR_ACCESS_DENIED (the "
                "device exists but this user may not open it)\nwatchdog-set: cannot open device index 0: " +
                    Denied + "\n",
                FoundOne + Calls{WriteLine("0", "0A 00 00 FF FF", "5"), AccessCall("0", "5", Denied)}},
        RunCase{"DryRunOnAChosenIndex",
                {"-d", "5", "-t", "0", "-n"},
                "5=0x1234,query=ACCESS_DENIED,noid",
                0,
                "device index: 5 (query failed: 5 QUARLIN_ERROR_ACCESS_DENIED (the device exists but this user may "
                "not open it), path 0-6)\nrequest: 0x2E\nrecord: 00 00 00 FF FF\ndry run: nothing written\n",
                "",
                Found("5", "5", "QueryDeviceInfo(DeviceIndex=5) = 5", "0-6") + Calls{RecordCall("5"), AccessCall("5")}},
        // A dry run says what a real run would find: here nothing.
        RunCase{"DryRunOnAnIndexWithoutADevice",
                {"-d", "5", "-t", "0", "-n"},
                "",
                1,
                "",
                "watchdog-set: no device at index 5\n" + SeeList,
                {"QuarlinFindDevice(Name=\"5\") = 2"}},
        RunCase{"DryRunFindsNoDevice",
                {"-t", "1", "-n"},
                "",
                1,
                "",
                "watchdog-set: cannot use the automatic index (-3): 1168 QUARLIN_ERROR_NO_COMPATIBLE_DEVICE (index "
                "-3: no compatible device is connected)\n" +
                    SeeList,
                {"QuarlinFindDevice(Name=\"auto\") = 1168"}},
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
                "0=0x1234; 2=0x8040,query=ACCESS_DENIED,open=ACCESS_DENIED,path=3-1.2,serial=A1B2; 3=0x8141,serial=x "
                "y; 9=0x8040; auto=3",
                0,
                "index 0: device, product ID 0x1234, vendor ID 0x0000, bus 0, address 1, not compatible\n"
                "  names: path:0-1 (no serial number)\n" +
                    MayOpen + NothingGiven +
                    "index 1: no device\n"
                    "index 2: device, query failed: 5 QUARLIN_ERROR_ACCESS_DENIED (the device exists but this user may "
                    "not open it)\n"
                    "  names: path:3-1.2, serial:A1B2\n"
                    "  access: denied: " +
                    Denied + "\n" + NothingGiven +
                    "index 3: device, product ID 0x8141, vendor ID 0x0000, bus 0, address 4, compatible\n"
                    "  names: path:0-4, serial:\"x y\"\n" +
                    MayOpen + NothingGiven +
                    "index 4: no device\nindex 5: no device\nindex 6: no device\nindex 7: no device\n"
                    "auto (-3): index 3, product ID 0x8141, vendor ID 0x0000, bus 0, address 4, compatible\n" +
                    SimulatedVendors,
                "",
                Calls{"GetDevices() = 0x0000020D"} + Listed(QueryAll("0", "0", "1234", "01"), "0", "0-1") +
                    Calls{QueryAll("2", "5", "8040", "03")} + NameCalls("2", "3-1.2", "A1B2") +
                    Calls{AccessCall("2", "5", Denied), RecordCall("2")} +
                    Listed(QueryAll("3", "0", "8141", "04"), "3", "0-4", "x y") +
                    Calls{QueryAll("-3", "0", "8141", "04")} + VendorCalls},
        RunCase{"ListBeyondTheScan",
                {"-l"},
                "9=0x8040",
                0,
                NoScannedDevices +
                    "auto (-3): a device beyond index 7, product ID 0x8040, vendor ID 0x0000, bus 0, address 10, "
                    "compatible\n" +
                    SimulatedVendors,
                "",
                Calls{"GetDevices() = 0x00000200", QueryAll("-3", "0", "8040", "0A")} + VendorCalls},
        RunCase{"ListWithoutAnAutomaticDevice",
                {"-l"},
                "0=0x8040; 1=0x8150",
                0,
                "index 0: device, product ID 0x8040, vendor ID 0x0000, bus 0, address 1, compatible\n"
                "  names: path:0-1 (no serial number)\n" +
                    MayOpen + NothingGiven +
                    "index 1: device, product ID 0x8150, vendor ID 0x0000, bus 0, address 2, compatible\n"
                    "  names: path:0-2 (no serial number)\n" +
                    MayOpen + NothingGiven +
                    "index 2: no device\nindex 3: no device\nindex 4: no device\nindex 5: no device\n"
                    "index 6: no device\nindex 7: no device\n"
                    "auto (-3): none: 536870913 QUARLIN_ERROR_AMBIGUOUS_DEVICE (index -3: more than one compatible "
                    "device is connected)\n" +
                    SimulatedVendors,
                "",
                Calls{"GetDevices() = 0x00000003"} + Listed(QueryAll("0", "0", "8040", "01"), "0", "0-1") +
                    Listed(QueryAll("1", "0", "8150", "02"), "1", "0-2") +
                    Calls{"QueryDeviceInfo(DeviceIndex=-3) = 536870913"} + VendorCalls},
        // Two devices alike but for their address: -3 is the second.
        RunCase{"ListTellsIdenticalDevicesApart",
                {"-l"},
                "0=0x8040; 1=0x8040; auto=1",
                0,
                "index 0: device, product ID 0x8040, vendor ID 0x0000, bus 0, address 1, compatible\n"
                "  names: path:0-1 (no serial number)\n" +
                    MayOpen + NothingGiven +
                    "index 1: device, product ID 0x8040, vendor ID 0x0000, bus 0, address 2, compatible\n"
                    "  names: path:0-2 (no serial number)\n" +
                    MayOpen + NothingGiven +
                    "index 2: no device\nindex 3: no device\nindex 4: no device\nindex 5: no device\n"
                    "index 6: no device\nindex 7: no device\n"
                    "auto (-3): index 1, product ID 0x8040, vendor ID 0x0000, bus 0, address 2, compatible\n" +
                    SimulatedVendors,
                "",
                Calls{"GetDevices() = 0x00000003"} + Listed(QueryAll("0", "0", "8040", "01"), "0", "0-1") +
                    Listed(QueryAll("1", "0", "8040", "02"), "1", "0-2") + Calls{QueryAll("-3", "0", "8040", "02")} +
                    VendorCalls},
        // What a script listed, checked before the write.
        RunCase{
            "TheExpectedDeviceIsWritten",
            {"-d", "1", "--expect-product", "0x8150", "--expect-bus", "0", "--expect-address", "2", "-t", "10"},
            "0=0x8040; 1=0x8150",
            0,
            "Watchdog config set!\n",
            "",
            Found("1", "1", QueryAll("1", "0", "8150", "02"), "0-2") + Calls{WriteLine("1", "64 00 00 FF FF", "0")}},
        RunCase{"AnotherProductIsNotWritten",
                {"-d", "0", "--expect-product", "33104", "-t", "10"},
                "0=0x8040; 1=0x8150",
                1,
                "",
                "watchdog-set: device index 0 is not the expected device: product ID 0x8040, expected 0x8150; "
                "nothing written\n",
                Found("0", "0", QueryAll("0", "0", "8040", "01"), "0-1")},
        RunCase{"AnotherAddressIsNotWritten",
                {"-d", "0", "--expect-bus", "0", "--expect-address", "2", "-t", "10"},
                "0=0x8040; 1=0x8150",
                1,
                "",
                "watchdog-set: device index 0 is not the expected device: bus 0, address 1, expected bus 0, "
                "address 2; nothing written\n",
                Found("0", "0", QueryAll("0", "0", "8040", "01"), "0-1")},
        RunCase{"TheAutomaticIndexIsCheckedInADryRunToo",
                {"-n", "-t", "1", "--expect-bus", "0", "--expect-address", "5"},
                One,
                1,
                "",
                "watchdog-set: device index 0 is not the expected device: bus 0, address 1, expected bus 0, "
                "address 5; nothing written\n",
                FoundOne},
        RunCase{"ADeviceThatCannotBeChecked",
                {"-d", "3", "--expect-product", "0x8040", "-t", "1"},
                "3=0x8040,query=IO",
                1,
                "",
                "watchdog-set: cannot check device index 3: 1117 QUARLIN_ERROR_IO (any other input/output failure); "
                "nothing written\n",
                Found("3", "3", QueryAll("3", "1117", "8040", "04"), "0-4")}),
    [](const auto& info) { return std::string(info.param.name); });

// Like RunCase, but for runs with --json, where the object on standard output and the exit code
// are what counts. Standard error is shown when the exit code is wrong but is not compared.
struct JsonCase {
    const char* name;
    Args args;
    std::string simulation;
    int exitCode;
    // Compared as parsed JSON, so spacing and the order of members are free, while a member too
    // many or too few fails. Numbers are decimal in JSON: the request 0x2E is 46 and the product
    // ID 0x8040 is 32832.
    std::string object;
};

// An overload for this case type, needed for the same reason as the one for RunCase: a readable
// name in a failure.
void PrintTo(const JsonCase& c, std::ostream* os)
{
    *os << c.name;
}

class JsonRuns : public ::testing::TestWithParam<JsonCase> {};

// The trace's calls are collected but not looked at here. The object has to stand on one line, so
// that a script can read the output line by line.
TEST_P(JsonRuns, PrintOneObject)
{
    const JsonCase& c = GetParam();
    const Outcome o = RunSimulated(c.args, c.simulation);
    EXPECT_EQ(o.run.exitCode, c.exitCode) << o.run.err;
    ASSERT_EQ(Lines(o.run.out).size(), 1u) << o.run.out;
    // Checked before parsing, because json::parse() throws on invalid text, which would end the
    // test without showing the output that caused it.
    ASSERT_TRUE(json::accept(o.run.out)) << o.run.out;
    EXPECT_EQ(json::parse(o.run.out), json::parse(c.object));
}

// The objects the JSON runs print. Each run has a record directory of its
// own: nothing is recorded before it.
const std::string NoneRecorded = R"j({"state": "none", "record": null, "request": null, "value": null,
    "index": null, "status": null, "statusName": null, "time": null, "program": null, "uid": null, "pid": null,
    "configured": false, "failures": 0, "reason": null})j";
// These fragments are spliced between other members: they start without a comma and end with one.
// This one also belongs to a write that failed, since "recordKept" tells that the attempt was
// recorded and not that the device took it. NoneRecorded must be defined above, as its text is
// copied when this string is built.
const std::string WrittenOverNothing =
    R"j("changed": true, "recorded": )j" + NoneRecorded + R"j(, "recordKept": true, "recordNotKept": null,)j";
// A dry run that got as far as comparing: "changed" is then what a write would do, and nothing is
// kept because nothing was written.
const std::string PredictedOverNothing =
    R"j("changed": true, "recorded": )j" + NoneRecorded + R"j(, "recordKept": false, "recordNotKept": null,)j";
// For runs that stop before the write and are not dry runs. "changed" and "recorded" are null
// rather than false or "none": the record was not read, so there is no answer to give.
const std::string NothingWritten =
    R"j("changed": null, "recorded": null, "recordKept": false, "recordNotKept": null,)j";
// "device" is the number behind the name as given, -3 for auto, and "index" the one it was found
// at. "serial" is an empty string for a device without one, whereas null means that no device was
// found. "access" stays null because a write that succeeds needs no separate check.
const std::string SetObject = R"j({
    "problem": null, "device": -3, "name": "auto", "index": 0, "portPath": "0-1", "serial": "",
    "lookup": {"status": 0, "statusName": "QUARLIN_SUCCESS"},
    "request": 46, "record": "7D 00 01 F7 FF", "dryRun": false, "settings": null,
    "query": {"status": 0, "statusName": "QUARLIN_SUCCESS", "productId": 32832, "vendorId": 0, "bus": 0,
              "address": 1, "compatible": true},
    "access": null, "write": {"status": 0, "statusName": "QUARLIN_SUCCESS"}, )j" +
                              WrittenOverNothing + R"j(
    "ok": true, "message": "Watchdog config set!"})j";
// One second is ten tenths, so the record starts with 0A. "access" is null here too, because the
// write failed with 31; the program asks about access after a write that failed with 5. "message"
// has the first line of what a run without --json prints, and the status stands in "write".
const std::string FailedWriteObject = R"j({
    "problem": null, "device": 1, "name": "1", "index": 1, "portPath": "0-2", "serial": "",
    "lookup": {"status": 0, "statusName": "QUARLIN_SUCCESS"},
    "request": 46, "record": "0A 00 00 FF FF", "dryRun": false, "settings": null,
    "query": {"status": 0, "statusName": "QUARLIN_SUCCESS", "productId": 32832, "vendorId": 0, "bus": 0,
              "address": 2, "compatible": true},
    "access": null, "write": {"status": 31, "statusName": "QUARLIN_ERROR_REJECTED"}, )j" +
                                      WrittenOverNothing + R"j(
    "ok": false, "message": "Error 31 setting watchdog config."})j";
// 0.5 s is 5 tenths, "05 00"; port B as output gives 02, port A keeps FF and "low" gives 00.
// "device" is null because a serial number is a name without an index of its own. "access" is
// filled in, unlike in a real write, since a dry run has no other way to learn whether the device
// could be opened.
const std::string DryRunObject = R"j({
    "problem": null, "device": null, "name": "serial:A1B2", "index": 0, "portPath": "1-1.4", "serial": "A1B2",
    "lookup": {"status": 0, "statusName": "QUARLIN_SUCCESS"},
    "request": 46, "record": "05 00 02 FF 00", "dryRun": true, "settings": null,
    "query": {"status": 0, "statusName": "QUARLIN_SUCCESS", "productId": 32832, "vendorId": 0, "bus": 0,
              "address": 1, "compatible": true},
    "access": {"status": 0, "statusName": "QUARLIN_SUCCESS", "reason": null},
    "write": null, )j" + PredictedOverNothing +
                                 R"j( "ok": true, "message": "dry run: nothing written"})j";
// The record is complete although no device was found: it depends on the options alone. "lookup"
// has the status that ended the run, and everything learned from a device is null.
const std::string NoDeviceObject = R"j({
    "problem": null, "device": -3, "name": "auto", "index": null, "portPath": null, "serial": null,
    "lookup": {"status": 1168, "statusName": "QUARLIN_ERROR_NO_COMPATIBLE_DEVICE"},
    "request": 46, "record": "0A 00 00 FF FF", "dryRun": false, "query": null, "settings": null,
    "access": null, "write": null, )j" +
                                   NothingWritten + R"j( "ok": false,
    "message": "cannot use the automatic index (-3): 1168 QUARLIN_ERROR_NO_COMPATIBLE_DEVICE (index -3: no compatible device is connected)"})j";
const std::string ListObject = R"j({
    "problem": null, "devices": [
      {"index": 0, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false, "portPath": null, "serial": null, "access": null, "record": null},
      {"index": 1, "present": true, "status": 0, "statusName": "QUARLIN_SUCCESS", "productId": 4660, "vendorId": 0, "bus": 0, "address": 2, "compatible": false,
       "portPath": "4-2.1", "serial": "S\u0001", "access": {"status": 0, "statusName": "QUARLIN_SUCCESS", "reason": null}, "record": )j" +
                               NoneRecorded + R"j(},
      {"index": 2, "present": true, "status": 5, "statusName": "QUARLIN_ERROR_ACCESS_DENIED", "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false,
       "portPath": "0-3", "serial": "",
       "access": {"status": 5, "statusName": "QUARLIN_ERROR_ACCESS_DENIED",
                  "reason": "simulated: opening gives 5 QUARLIN_ERROR_ACCESS_DENIED (the device exists but this user may not open it)"}, "record": )j" +
                               NoneRecorded + R"j(},
      {"index": 3, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false, "portPath": null, "serial": null, "access": null, "record": null},
      {"index": 4, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false, "portPath": null, "serial": null, "access": null, "record": null},
      {"index": 5, "present": true, "status": 0, "statusName": "QUARLIN_SUCCESS", "productId": 32833, "vendorId": 0, "bus": 0, "address": 6, "compatible": true,
       "portPath": "0-6", "serial": "", "access": {"status": 0, "statusName": "QUARLIN_SUCCESS", "reason": null}, "record": )j" +
                               NoneRecorded + R"j(},
      {"index": 6, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false, "portPath": null, "serial": null, "access": null, "record": null},
      {"index": 7, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false, "portPath": null, "serial": null, "access": null, "record": null}],
    "auto": {"index": -3, "status": 536870913, "statusName": "QUARLIN_ERROR_AMBIGUOUS_DEVICE",
             "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false, "standsFor": null},
    "vendors": "simulated devices (QUARLIN_SIMULATE)", "unconfigured": []})j";
// With a single compatible device the automatic index has an answer, and "standsFor" names the
// index in the list that it means. The address 5, index 4 plus one, agrees in both places.
const std::string ListNamesTheAutomaticDeviceObject = R"j({
    "problem": null, "devices": [
      {"index": 0, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false, "portPath": null, "serial": null, "access": null, "record": null},
      {"index": 1, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false, "portPath": null, "serial": null, "access": null, "record": null},
      {"index": 2, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false, "portPath": null, "serial": null, "access": null, "record": null},
      {"index": 3, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false, "portPath": null, "serial": null, "access": null, "record": null},
      {"index": 4, "present": true, "status": 0, "statusName": "QUARLIN_SUCCESS", "productId": 32832, "vendorId": 0, "bus": 0, "address": 5, "compatible": true,
       "portPath": "0-5", "serial": "", "access": {"status": 0, "statusName": "QUARLIN_SUCCESS", "reason": null}, "record": )j" +
                                                      NoneRecorded + R"j(},
      {"index": 5, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false, "portPath": null, "serial": null, "access": null, "record": null},
      {"index": 6, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false, "portPath": null, "serial": null, "access": null, "record": null},
      {"index": 7, "present": false, "status": null, "statusName": null, "productId": null, "vendorId": null, "bus": null, "address": null, "compatible": false, "portPath": null, "serial": null, "access": null, "record": null}],
    "auto": {"index": -3, "status": 0, "statusName": "QUARLIN_SUCCESS", "productId": 32832,
             "vendorId": 0, "bus": 0, "address": 5, "compatible": true, "standsFor": 4},
    "vendors": "simulated devices (QUARLIN_SIMULATE)", "unconfigured": []})j";

// Lookup and query went well, so their members are filled in, and the run stopped at the
// comparison of product IDs. "write" is null and not a failed status, which tells a device left
// alone from one that refused.
const std::string UnexpectedDeviceObject = R"j({
    "problem": null, "device": 0, "name": "0", "index": 0, "portPath": "0-1", "serial": "",
    "lookup": {"status": 0, "statusName": "QUARLIN_SUCCESS"},
    "request": 46, "record": "0A 00 00 FF FF", "dryRun": false, "settings": null,
    "query": {"status": 0, "statusName": "QUARLIN_SUCCESS", "productId": 32832, "vendorId": 0, "bus": 0,
              "address": 1, "compatible": true},
    "access": null, "write": null, )j" + NothingWritten +
                                           R"j( "ok": false,
    "message": "device index 0 is not the expected device: product ID 0x8040, expected 0x8150"})j";

// In the List simulation the escape \x01 is followed directly by the semicolon; a hexadecimal
// digit there would be read as part of the escape. "-lj" also checks that short options can be
// joined.
INSTANTIATE_TEST_SUITE_P(
    WatchdogSet, JsonRuns,
    ::testing::Values(
        JsonCase{"Set", {"-t", "12.5", "-a", "output=0xF7", "--json"}, One, 0, SetObject},
        JsonCase{"FailedWrite", {"-d", "1", "-t", "1", "-j"}, "1=0x8040,write=REJECTED", 1, FailedWriteObject},
        JsonCase{"DryRun",
                 {"-t", "0.5", "-b", "output=low", "-n", "-j", "-d", "serial:A1B2"},
                 "0=0x8040,path=1-1.4,serial=A1B2",
                 0,
                 DryRunObject},
        JsonCase{"NoDevice", {"-t", "1", "-j"}, "", 1, NoDeviceObject},
        JsonCase{"List",
                 {"--list", "--json"},
                 "1=0x1234,path=4-2.1,serial=S\x01; 2=0x8040,query=ACCESS_DENIED,open=ACCESS_DENIED; 5=0x8041",
                 0,
                 ListObject},
        JsonCase{"ListNamesTheAutomaticDevice", {"-lj"}, "4=0x8040", 0, ListNamesTheAutomaticDeviceObject},
        JsonCase{"UnexpectedDevice",
                 {"-d", "0", "-t", "1", "-j", "--expect-product", "0x8150"},
                 One,
                 1,
                 UnexpectedDeviceObject}),
    [](const auto& info) { return std::string(info.param.name); });

// --from-settings on a tree of settings files of its own
// (WATCHDOG_SET_SETTINGS_ROOT): which files a device's record comes from,
// what the run says of them on standard error, and what it writes.
struct SettingsCase {
    // Names the test, as in the other case structs.
    const char* name;
    std::map<std::string, std::string> files;  // "default", "by-path/1-1", "by-serial/A": their text
    // The device is chosen here. The fixture's simulation has index 0 with path 1-1 and serial A,
    // which is the automatic one, and index 1 with path 1-2 and serial B/C.
    Args args;
    // Besides 0, 1 and 2 as elsewhere, 3 means that the device was found but no settings file
    // gives it a timeout.
    int exitCode;
    std::string out, err;  // ROOT for the tree
    // Lookups and queries are left out, unlike in RunCase, since these cases are about the record
    // that results. An empty list means that nothing was written.
    Calls writes;          // the trace's QuarlinRecordedVendorWrite lines
};

// An overload for this case type, so that a failure names the case instead of dumping the maps and
// strings as bytes.
void PrintTo(const SettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

// Gives each case a directory tree of its own. GoogleTest makes a new fixture object for each
// test, so `root` is chosen anew and SetUp() and TearDown() work on the same path.
class FromSettings : public ::testing::TestWithParam<SettingsCase> {
protected:
    void SetUp() override
    {
        // Removing first makes the case start without files even if something was left at this
        // path; a stray settings file would change the record it expects.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    // GoogleTest calls this after a failed check as well, so the tree does not outlive its test.
    void TearDown() override { std::filesystem::remove_all(root); }

    // "default" is the host's file, the others are in the settings directory.
    std::string PathOf(const std::string& file) const
    {
        // Plain joining without a separator: the built-in paths are appended to the root, just as
        // the program is expected to place them below WATCHDOG_SET_SETTINGS_ROOT. A key such as
        // "by-path/1-1" keeps its own slash, and so names a file one directory further down.
        return root + (file == "default" ? std::string(WATCHDOG_SET_DEFAULTS_FILE)
                                         : std::string(WATCHDOG_SET_SETTINGS_DIR) + "/" + file);
    }

    // The expected text is written before the tree's path exists, so it holds ROOT as a
    // placeholder. The case's `err` goes through here but its `out` does not, so ROOT in an
    // expected standard output would stay as it is.
    std::string WithRoot(std::string text) const
    {
        // The inner parentheses matter: without them `at` would receive the result of the
        // comparison instead of the position. The search starts from the beginning after each
        // replacement, so it ends only if the path put in does not itself contain ROOT.
        for (std::size_t at; (at = text.find("ROOT")) != std::string::npos;) text.replace(at, 4, root);
        return text;
    }

    // Const and set with the object: SetUp(), the test and TearDown() cannot come to disagree
    // about the tree they use.
    const std::string root = clitest::FreshPath("settings");
};

// Lays out the case's files, runs the program with that tree as its settings root and compares
// output, messages and the writes in the trace. The message comparison shows which files were
// looked at and in what order; the write shows which of them won.
TEST_P(FromSettings, WritesWhatTheDevicesFilesSay)
{
    const SettingsCase& c = GetParam();
    for (const auto& [file, text] : c.files) {
        // An output stream creates a file but not the directories above it, and by-path and
        // by-serial do not exist yet in the fresh tree.
        std::filesystem::create_directories(std::filesystem::path(PathOf(file)).parent_path());
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before the program starts.
        std::ofstream(PathOf(file)) << text;
    }
    const std::string trace = clitest::FreshPath("trace");
    const clitest::Run run =
        RunProgram(WATCHDOG_SET, c.args,
                   {{"QUARLIN_SIMULATE", "0=0x8040,path=1-1,serial=A; 1=0x1234,path=1-2,serial=B/C"},
                    {"QUARLIN_TRACE", trace},
                    {"WATCHDOG_SET_SETTINGS_ROOT", root}});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, WithRoot(c.err));
    // Only lines of the recorded write are picked out, so notes and other calls may change without
    // touching these cases.
    Calls writes;
    for (const std::string& line : Lines(ReadFile(trace)))
        if (line.starts_with("QuarlinRecordedVendorWrite(")) writes.push_back(line);
    EXPECT_EQ(writes, c.writes);
}

// Joined by the compiler from two string literals, so the macro has to be a literal. ROOT is
// replaced when the test runs, by WithRoot().
const std::string DefaultFile = "ROOT" WATCHDOG_SET_DEFAULTS_FILE;
const std::string SettingsDir = "ROOT" WATCHDOG_SET_SETTINGS_DIR;
// The files in the order they are read: the host's default, the port path's, the serial number's.
// Missing ones are listed as well, which is how a user sees where a file could go. This is the
// text for index 0 when the default is its only file.
const std::string FilesOfTheFirst = "watchdog-set: settings: " + DefaultFile + ", " + SettingsDir +
                                    "/by-path/1-1 (not there), " + SettingsDir + "/by-serial/A (not there)\n";
// The end of the configuration line when no file sets either port: a port left out is an input,
// which gives 00 FF FF at the end of the record.
const std::string Inputs = "WATCHDOG_SET_PORT_A not set (input), WATCHDOG_SET_PORT_B not set (input)\n";

INSTANTIATE_TEST_SUITE_P(
    WatchdogSet, FromSettings,
    ::testing::Values(
        SettingsCase{
            "TheHostDefault",
            {{"default", "WATCHDOG_SET_TIMEOUT=10\n"}},
            {"--device", "path:1-1", "--from-settings"},
            0,
            "Watchdog config set!\n",
            FilesOfTheFirst + "watchdog-set: configuration: WATCHDOG_SET_TIMEOUT=10 (" + DefaultFile + ":1), " + Inputs,
            {WriteLine("0", "64 00 00 FF FF", "0")}},
        // The default, the port path's file and the serial number's, each
        // later one winning for what it sets.
        SettingsCase{"EachDeviceItsOwn",
                     {{"default", "WATCHDOG_SET_TIMEOUT=10\nWATCHDOG_SET_PORT_B=output=high\n"},
                      {"by-path/1-1", "WATCHDOG_SET_TIMEOUT=20\nWATCHDOG_SET_PORT_A=output=0xF7\n"},
                      {"by-serial/A", "WATCHDOG_SET_TIMEOUT=\"30\"\n"},
                      {"by-path/1-2", "WATCHDOG_SET_TIMEOUT=40\n"}},
                     {"-d", "serial:A", "--from-settings"},
                     0,
                     "Watchdog config set!\n",
                     "watchdog-set: settings: " + DefaultFile + ", " + SettingsDir + "/by-path/1-1, " + SettingsDir +
                         "/by-serial/A\nwatchdog-set: configuration: WATCHDOG_SET_TIMEOUT=30 (" + SettingsDir +
                         "/by-serial/A:1), WATCHDOG_SET_PORT_A=output=0xF7 (" + SettingsDir +
                         "/by-path/1-1:2), WATCHDOG_SET_PORT_B=output=high (" + DefaultFile + ":2)\n",
                     {WriteLine("0", "2C 01 03 F7 FF", "0")}},
        // "B/C" could name a file elsewhere: not read, and said so.
        SettingsCase{"ASerialNumberThatIsNoFileName",
                     {{"by-path/1-2", "WATCHDOG_SET_TIMEOUT=40\n"}, {"by-serial/B", "WATCHDOG_SET_TIMEOUT=1\n"}},
                     {"-d", "path:1-2", "--from-settings", "--dry-run"},
                     0,
                     "device index: 1 (path:1-2: product ID 0x1234, path 1-2, serial \"B/C\")\nrequest: 0x2E\n"
                     "record: 90 01 00 FF FF\ndry run: nothing written\n",
                     "watchdog-set: settings: " + DefaultFile + " (not there), " + SettingsDir +
                         "/by-path/1-2; no by-serial file: the serial number \"B/C\" is not a plain file name "
                         "(letters, digits, \".\", \"_\" and \"-\", not starting with \".\", at most 126 bytes)\n"
                         "watchdog-set: configuration: WATCHDOG_SET_TIMEOUT=40 (" +
                         SettingsDir + "/by-path/1-2:1), " + Inputs,
                     {}},
        SettingsCase{"NothingConfigured",
                     {{"default", "# WATCHDOG_SET_TIMEOUT=10\nWATCHDOG_SET_PORT_A=input\n"}},
                     {"--from-settings"},
                     3,
                     "",
                     FilesOfTheFirst + "watchdog-set: nothing configured for this device: no settings file sets "
                                       "WATCHDOG_SET_TIMEOUT (see watchdog-set(1))\n",
                     {}},
        // The device's file takes back the host's timeout.
        SettingsCase{"NotForThisDevice",
                     {{"default", "WATCHDOG_SET_TIMEOUT=10\n"}, {"by-serial/A", "WATCHDOG_SET_TIMEOUT=\n"}},
                     {"-d", "0", "--from-settings"},
                     3,
                     "",
                     "watchdog-set: settings: " + DefaultFile + ", " + SettingsDir + "/by-path/1-1 (not there), " +
                         SettingsDir +
                         "/by-serial/A\nwatchdog-set: nothing configured for this device: no settings file sets "
                         "WATCHDOG_SET_TIMEOUT (see watchdog-set(1))\n",
                     {}},
        SettingsCase{
            "AMistakeIsBadUsage",
            {{"default", "WATCHDOG_SET_TIMEOUT=10\n"}, {"by-path/1-1", "\nWATCHDOG_SET_PORT_A=output=0xF77\n"}},
            {"--from-settings"},
            2,
            "",
            "watchdog-set: " + SettingsDir +
                "/by-path/1-1:2: WATCHDOG_SET_PORT_A \"output=0xF77\": expected "
                "input or output=LEVELS, LEVELS being hexadecimal 0x00 to 0xFF, binary 0b00000000 to "
                "0b11111111, high or low\n",
            {}},
        SettingsCase{"TheDeviceVariableIsIgnored",
                     {{"default", "WATCHDOG_SET_DEVICE=1\nWATCHDOG_SET_TIMEOUT=10\n"}},
                     {"--from-settings", "-d", "auto"},
                     0,
                     "Watchdog config set!\n",
                     "watchdog-set: " + DefaultFile +
                         ":1: WATCHDOG_SET_DEVICE is not used with --from-settings, whose device the command line "
                         "names; ignored\n" +
                         FilesOfTheFirst + "watchdog-set: configuration: WATCHDOG_SET_TIMEOUT=10 (" + DefaultFile +
                         ":2), " + Inputs,
                     {WriteLine("0", "64 00 00 FF FF", "0")}},
        // No device, no files: what would they be for.
        SettingsCase{"NoDevice",
                     {{"default", "WATCHDOG_SET_TIMEOUT=10\n"}},
                     {"--from-settings", "-d", "path:1-3"},
                     1,
                     "",
                     "watchdog-set: no device has the port path 1-3\n" + SeeList,
                     {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With --json the object says which files gave what, and a run that found
// nothing to set says so in it too.
TEST(WatchdogSet, SaysInTheObjectWhereTheSettingsCameFrom)
{
    const std::string root = clitest::FreshPath("settings");
    // An ASSERT that fails returns before the removal at the end, so the test clears its path
    // first rather than count on an earlier run having done so.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + WATCHDOG_SET_SETTINGS_DIR "/by-path");
    // The stream is closed at the end of the statement, so the whole line is in the file before
    // the first run reads it.
    std::ofstream(root + WATCHDOG_SET_SETTINGS_DIR "/by-path/1-1") << "WATCHDOG_SET_TIMEOUT=12.5\n";
    const std::map<std::string, std::string> environment{{"QUARLIN_SIMULATE", "0=0x8040,path=1-1"},
                                                         {"WATCHDOG_SET_SETTINGS_ROOT", root}};
    const clitest::Run run = RunProgram(WATCHDOG_SET, {"--from-settings", "-n", "-j"}, environment);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_TRUE(json::accept(run.out)) << run.out;
    const json object = json::parse(run.out);
    // 12.5 s is 125 tenths, 0x7D, and both ports are inputs because no file mentions them.
    EXPECT_EQ(object["record"], "7D 00 00 FF FF");
    // The expected text is assembled around `root` and parsed, so the layout does not matter. The
    // files appear in the order they were consulted, the absent default included, and the variable
    // that was set names its file and line; the ones that no file sets are null.
    EXPECT_EQ(object["settings"], json::parse(R"j({
        "files": [{"path": ")j" + root + WATCHDOG_SET_DEFAULTS_FILE +
                                              R"j(", "present": false},
                  {"path": ")j" + root + WATCHDOG_SET_SETTINGS_DIR +
                                              R"j(/by-path/1-1", "present": true}],
        "noPathFile": null, "noSerialFile": "no by-serial file: the device has no serial number",
        "variables": {"WATCHDOG_SET_TIMEOUT": {"value": "12.5", "path": ")j" +
                                              root + WATCHDOG_SET_SETTINGS_DIR +
                                              R"j(/by-path/1-1", "line": 1},
                      "WATCHDOG_SET_PORT_A": null, "WATCHDOG_SET_PORT_B": null}})j"));

    // With this file gone the default is missing too, so no file is left to set a timeout and the
    // next run has to end with 3.
    std::filesystem::remove(root + WATCHDOG_SET_SETTINGS_DIR "/by-path/1-1");
    const clitest::Run nothing = RunProgram(WATCHDOG_SET, {"--from-settings", "-j"}, environment);
    EXPECT_EQ(nothing.exitCode, 3) << nothing.err;
    // The object must be there for exit code 3 as well; stopping here keeps the parsing below from
    // throwing on empty or broken output.
    ASSERT_TRUE(json::accept(nothing.out)) << nothing.out;
    EXPECT_EQ(json::parse(nothing.out)["ok"], false);
    // There is no timeout to encode, so "record" is null, unlike in a run without a device, where
    // the options alone were enough to build it.
    EXPECT_EQ(json::parse(nothing.out)["record"], nullptr);
    EXPECT_EQ(json::parse(nothing.out)["message"],
              "nothing configured for this device: no settings file sets WATCHDOG_SET_TIMEOUT (see watchdog-set(1))");
    std::filesystem::remove_all(root);
}

// A vendor file's name from the environment can hold any bytes; the
// object names it in "problem", escaped where JSON must, and with U+FFFD for
// each piece that is not UTF-8: valid, and the exit status the run's.
TEST(WatchdogSet, PutsAVendorFileNameOfAnyBytesIntoValidJson)
{
    // U+FFFD as UTF-8. A piece is either the longest start of a valid sequence or one byte that
    // cannot begin or continue one. E2 82 is a good start cut short and gives one R. In C0 AF E0
    // 80 AF no byte can follow the one before it, so it gives five, and the surrogate ED A0 80
    // gives three.
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        // `name` holds the raw bytes given to the program, `json` the characters expected between
        // the quotes of its output, escapes included. The member hides the type `json` inside this
        // struct only.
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
    // The device is there but its query fails for want of a vendor, which brings the advice with
    // the file's name into the output.
    const std::string noVendor = "0=0x8040,query=NO_VENDOR_CONFIGURED";
    for (const auto& c : cases) {
        const clitest::Run run =
            RunProgram(WATCHDOG_SET, {"--list", "--json"},
                       {{"QUARLIN_SIMULATE", noVendor}, {"QUARLIN_USB_VENDOR_FILE", "/v/" + c.name}});
        // --list reports the missing vendor and still succeeds. EXPECT rather than ASSERT lets the
        // remaining names be tried after one has failed, and `what` says which it was.
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
        EXPECT_TRUE(json::accept(run.out)) << c.what << ": " << run.out;
        EXPECT_THAT(run.out, ::testing::HasSubstr(") into /v/" + c.json + " or set QUARLIN_USB_VENDORS")) << c.what;
    }

    // A set says so on standard error too, with the name as it is.
    const clitest::Run set = RunProgram(WATCHDOG_SET, {"-t", "1", "-j"},
                                        {{"QUARLIN_SIMULATE", noVendor}, {"QUARLIN_USB_VENDOR_FILE", "/v/\xFF"}});
    // The same missing vendor that --list only reports is fatal for a set, since the automatic
    // device cannot be used.
    EXPECT_EQ(set.exitCode, 1);
    ASSERT_TRUE(json::accept(set.out)) << set.out;
    const json object = json::parse(set.out);
    EXPECT_EQ(object["ok"], false);
    // dump() gives the value back as JSON text, in which U+FFFD stays as its three bytes, so it
    // can be compared with R directly.
    EXPECT_THAT(object["problem"].dump(), ::testing::HasSubstr("/v/" + R + " or set"));
    // Exactly two lines, the advice first and the failure after it. The byte FF is expected
    // unchanged here, because standard error is not JSON.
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
    // The x's before the mark show that the cut fell inside the file name, as the room had run out
    // there, and that the mark replaced the rest of the line instead of being added after a
    // complete one.
    const std::string cut = "xxx... (cut off)";

    const clitest::Run set = RunProgram(WATCHDOG_SET, {"-t", "1", "-j"}, environment);
    EXPECT_EQ(set.exitCode, 1);
    ASSERT_TRUE(json::accept(set.out)) << set.out;
    // Taken out as a string, so that the end of the text is compared and not a closing quote.
    EXPECT_THAT(json::parse(set.out)["problem"].get<std::string>(), ::testing::EndsWith(cut));
    // Indexing an empty vector is undefined, so the test stops here if the program printed
    // nothing.
    ASSERT_FALSE(Lines(set.err).empty());
    EXPECT_THAT(Lines(set.err)[0], ::testing::EndsWith(cut));

    // Without --json the list has its advice on standard output, where a set puts it on standard
    // error.
    const clitest::Run list = RunProgram(WATCHDOG_SET, {"--list"}, environment);
    EXPECT_EQ(list.exitCode, 0);
    ASSERT_FALSE(Lines(list.out).empty());
    EXPECT_THAT(Lines(list.out)[0], ::testing::EndsWith(cut));
}

// /dev/full can be opened, but writing to it fails as on a full disk. With buffered output that
// may come to light only when the buffer is flushed, so the program has to check the flush as well
// before it reports success.
TEST(WatchdogSet, AFullStandardOutputIsAFailure)
{
    const clitest::Run run = RunProgram(WATCHDOG_SET, {"--list"}, {{"QUARLIN_SIMULATE", One}}, "/dev/full");
    EXPECT_EQ(run.exitCode, 1);
    // Compared whole: the failure is reported once, with nothing else beside it.
    EXPECT_EQ(run.err, "watchdog-set: cannot write to standard output\n");
}

// Outputs nobody can read: no SIGPIPE, no output in the trace file in the
// place of a closed descriptor; a standard output that cannot be written is
// exit code 1, and the JSON object comes before the lines on standard error.
struct StreamCase {
    const char* name;
    Args args;
    std::string simulation;
    // File collects the text for comparison, ClosedPipe gives the program a pipe without a reader,
    // and Closed starts it with no such descriptor at all.
    clitest::Stream out, err;
    // 1 throughout, be it for a failed write to the device or for output that could not be
    // delivered.
    int exitCode;
    // Must be empty for a stream that is not a file, since there is nowhere to read its text back
    // from.
    std::string stdoutText, stderrText;  // of the streams that are files
};

// An overload for this case type, so that a failure shows the case's name and not its bytes.
void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnwritableStreams : public ::testing::TestWithParam<StreamCase> {};

// Opening a file takes the lowest free descriptor. If the program starts with standard output
// closed, the trace file could get number 1, and whatever the program prints would then land in
// the trace. The loop at the end looks for exactly that.
TEST_P(UnwritableStreams, AreWriteErrorsAndNothingEndsUpInTheTrace)
{
    const StreamCase& c = GetParam();
    const std::string trace = clitest::FreshPath("trace");
    // The path is left empty because `out` already says what standard output is to be.
    const clitest::Run run =
        RunProgram(WATCHDOG_SET, c.args, {{"QUARLIN_SIMULATE", c.simulation}, {"QUARLIN_TRACE", trace}},
                   clitest::Streams{.stdoutPath = {}, .out = c.out, .err = c.err});
    // A shell reports a death by signal as 128 plus its number, and SIGPIPE is 13, hence 141. The
    // program has to outlive the write to the broken pipe to say what went wrong.
    EXPECT_EQ(run.exitCode, c.exitCode) << "141 is SIGPIPE";
    EXPECT_EQ(run.out, c.stdoutText);
    EXPECT_EQ(run.err, c.stderrText);
    // A list of what may begin a line of the trace. The program's own lines begin with "{",
    // "index", "Error", "watchdog-set:" and the like, so they are not taken for calls.
    for (const std::string& line : Lines(ReadFile(trace)))
        EXPECT_TRUE(line.starts_with("note: ") || line.starts_with("GetDevices(") || line.starts_with("Query") ||
                    line.starts_with("Quarlin") || line.starts_with("GenericVendorWrite("))
            << "the program's output in the trace: " << line;
}

// What a run says when its standard output fails, whatever it was asked to do. For a set it
// appears although the device was written.
const std::string CannotWrite = "watchdog-set: cannot write to standard output\n";
// Compared as text, byte for byte, unlike the objects of JsonCase: the order of the members, the
// missing spaces and the newline at the end all count. It thereby fixes the layout that the
// program prints.
const std::string FailedSetObject =
    R"j({"problem":null,"device":0,"name":"0","index":0,"portPath":"0-1","serial":"",)j"
    R"j("lookup":{"status":0,"statusName":"QUARLIN_SUCCESS"},"request":46,"record":"0A 00 00 FF FF","dryRun":false,)j"
    R"j("query":{"status":0,"statusName":"QUARLIN_SUCCESS","productId":32832,"vendorId":0,"bus":0,"address":1,)j"
    R"j("compatible":true},"settings":null,"access":null,"write":{"status":1460,"statusName":"QUARLIN_ERROR_TIMEOUT"},)j"
    R"j("changed":true,"recorded":{"state":"none","record":null,"request":null,"value":null,"index":null,"status":null,)j"
    R"j("statusName":null,"time":null,"program":null,"uid":null,"pid":null,"configured":false,"failures":0,"reason":null},)j"
    R"j("recordKept":true,"recordNotKept":null,"ok":false,)j"
    R"j("message":"Error 1460 setting watchdog config."})j"
    "\n";
const std::string FailedSetLines =
    "Error 1460 setting watchdog config.\n"
    "watchdog-set: device index 0: 1460 QUARLIN_ERROR_TIMEOUT (the device did not answer in time)\n";
// The write itself fails, so the program has lines for standard error, which is the stream two of
// the three cases using this take away while standard output remains.
const std::string TimingOut = "0=0x8040,write=TIMEOUT";

using clitest::Stream;
// A successful set with --json exits with 1 when its object cannot be written, because the caller
// would otherwise take silence for success. When standard error is the unusable stream, the object
// on standard output must still be complete. Without -j the failure goes to standard error alone,
// so with that closed nothing is left but the exit code.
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
    // Chosen when the object is made, so StartHeldWrite() can put it into the child's environment
    // and the test can read the same file later.
    std::string trace = clitest::FreshPath("trace");
    clitest::Started started;
};

// Returns once the write is known to hang, so that a signal sent next arrives during the write and
// not before it. The test must check HasFailure() before using the result and end the process with
// clitest::Finish().
HeldWrite StartHeldWrite(int hang, const std::string& ignored = "")
{
    HeldWrite held;
    const Args args = {"-d", "0", "-t", "1", "-j"};
    const std::map<std::string, std::string> environment = {
        {"QUARLIN_SIMULATE", "0=0x8040,hang=" + std::to_string(hang)}, {"QUARLIN_TRACE", held.trace}};
    if (ignored.empty()) {
        held.started = clitest::Start(WATCHDOG_SET, args, environment);
    } else {
        // The shell ignores the signals and then replaces itself with the program: $0 is
        // WATCHDOG_SET and $@ its arguments. Ignored signals stay ignored across exec, and exec
        // keeps the process ID, so kill() on the started process reaches the program and not a
        // shell waiting for it.
        Args shell = {"-c", "trap '' " + ignored + "; exec \"$0\" \"$@\"", WATCHDOG_SET};
        shell.insert(shell.end(), args.begin(), args.end());
        held.started = clitest::Start("/bin/sh", shell, environment);
    }
    // The newline is part of the text, so the wait ends when the whole note is in the file and not
    // halfway through it.
    const std::string hangs =
        "note: index 0: the write hangs for " + std::to_string(hang) + " ms (hang=" + std::to_string(hang) + ")\n";
    // The steady clock is not moved by changes to the system's time. The limit keeps a program
    // that never reaches the write from blocking the tests.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFile(held.trace).find(hangs) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // An ASSERT would need a function returning void, so this one records the failure and the
    // callers stop at their HasFailure() check. The file is read again because the loop also ends
    // at the deadline.
    EXPECT_NE(ReadFile(held.trace).find(hangs), std::string::npos) << ReadFile(held.trace);
    return held;
}

// The parameter is the number of the signal to send.
class StopSignals : public ::testing::TestWithParam<int> {};

// A stop signal while the write hangs: the call comes back, the trace has
// its line, the object and standard error say so, and the signal ends the
// program (a shell's 128 + N).
TEST_P(StopSignals, DuringAHungWriteAreReportedBeforeTheyEndTheProgram)
{
    const int signal = GetParam();
    // sigabbrev_np() gives the name without "SIG", as in "INT", and null for a number it does not
    // know. The program's messages use the full name, "SIGINT".
    const std::string name = ::sigabbrev_np(signal) != nullptr ? std::string("SIG") + ::sigabbrev_np(signal) : "?";
    // SIGQUIT's default action dumps core: not here.
    const rlimit noCore{0, 0};
    // Limits are inherited, so this has to come before the program is started. It stays in force
    // for this test process afterwards, as the hard limit is lowered too.
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
    // Ten minutes: if the program comes back soon after the signal, the signal must have cancelled
    // the write, for the hang cannot have run out.
    const HeldWrite held = StartHeldWrite(600000);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(::kill(held.started.pid, signal), 0);
    const clitest::Run run = clitest::Finish(held.started);

    // 130 for SIGINT and 143 for SIGTERM. A program that handled the signal and then simply
    // returned 1 would fail here: callers such as a shell look at how it ended to know that it was
    // interrupted.
    EXPECT_EQ(run.exitCode, 128 + signal) << run.err;
    const std::string message =
        "interrupted by " + name + " during the write: 1117 QUARLIN_ERROR_IO (any other input/output failure)";
    ASSERT_TRUE(json::accept(run.out)) << run.out;
    const json object = json::parse(run.out);
    EXPECT_EQ(object["ok"], false);
    EXPECT_EQ(object["message"], message);
    // The cancelled write counts as an input/output error, 1117, in the object, in the message and
    // in the trace.
    EXPECT_EQ(object["write"]["status"], 1117);
    // This one line replaces the "Error N setting watchdog config." pair that other failed writes
    // print.
    EXPECT_EQ(run.err, "watchdog-set: " + message + "\n");
    // A superset, since the trace also has the lookup, the query and the note about the hang. The
    // write's own line must be there, which shows that the library's call returned before the
    // signal ended the program.
    EXPECT_THAT(Lines(ReadFile(held.trace)),
                ::testing::IsSupersetOf({"note: index 0: the write was cancelled: " + name + " is pending",
                                         WriteLine("0", "0A 00 00 FF FF", "1117")}));
}

// The test names end in INT, TERM, HUP and QUIT.
INSTANTIATE_TEST_SUITE_P(WatchdogSet, StopSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(::sigabbrev_np(info.param)); });

// A signal the caller ignores (a shell's background job starts with SIGINT
// ignored; nohup ignores SIGHUP) stays ignored: it neither cancels the
// write nor ends the program. The hang outlasts the signal's way to the
// child by far, so the write is still held when it arrives.
TEST(WatchdogSet, IgnoresTheStopSignalsItWasStartedIgnoring)
{
    // Long enough for both signals to arrive during the hang and short enough to wait for, because
    // here the write has to run to its end.
    const HeldWrite held = StartHeldWrite(3000, "INT HUP");
    ASSERT_FALSE(HasFailure());
    // The process is past its exec by now, as StartHeldWrite() has seen the program's own note, so
    // the signals meet the program and not the shell before it.
    ASSERT_EQ(::kill(held.started.pid, SIGINT), 0);
    ASSERT_EQ(::kill(held.started.pid, SIGHUP), 0);
    const clitest::Run run = clitest::Finish(held.started);

    // Success, an empty standard error and a write with status 0 show together that neither signal
    // left a trace in the result.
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
    // ldd follows the libraries' own needs too, so this catches a graphics library that the
    // program would get only through the device library.
    const clitest::Run ldd = RunProgram("/usr/bin/ldd", {WATCHDOG_SET});
    ASSERT_EQ(ldd.exitCode, 0) << ldd.err;
    // Matched anywhere in a line and without regard to case, so "libQt6Core" and "libX11" are both
    // caught.
    const std::regex foreign(R"(qt|libx|xcb|libgl|libicu|dbus|fontconfig|freetype)", std::regex::icase);
    for (const std::string& line : Lines(ldd.out)) {
        EXPECT_FALSE(std::regex_search(line, foreign)) << line;
        EXPECT_EQ(line.find("not found"), std::string::npos) << line;
    }
    // The loader puts the program's directory in place of $ORIGIN and does not tidy the path, so
    // "/../lib" is still in it. This shows that the library beside the program was taken and not
    // one installed elsewhere.
    EXPECT_THAT(Lines(ldd.out),
                ::testing::Contains(::testing::HasSubstr("libquarlin.so.1 => " + std::string(WATCHDOG_BIN_DIR) +
                                                         "/../lib/libquarlin.so.1")));

    // The sample program is held to the same search path. Both brackets belong to the text looked
    // for, so a further directory or an empty entry beside $ORIGIN/../lib would not match.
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
    // readelf -d lists the entries of this one file, whereas ldd would add what the device library
    // brings with it.
    const clitest::Run readelf = RunProgram("/usr/bin/readelf", {"-d", WATCHDOG_SET});
    ASSERT_EQ(readelf.exitCode, 0) << readelf.err;
    // The first expression takes the name between the brackets of a NEEDED line. The second one
    // matches libasan, libubsan and libtsan, which a sanitizer build adds and which are left out
    // of the comparison.
    const std::regex needed(R"(\(NEEDED\).*\[([^\]]+)\])"), sanitizer(R"(^lib(a|ub|t)san\.so)");
    std::vector<std::string> libraries;
    for (const std::string& line : Lines(readelf.out))
        if (std::smatch m; std::regex_search(line, m, needed) && !std::regex_search(m.str(1), sanitizer))
            libraries.push_back(m[1]);
    // Exactly these two in either order, so a new dependency fails the test even if it is
    // installed on each system.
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
    // The name is taken up to its first dot, which drops the version: "libQt6Widgets.so.6" becomes
    // "libQt6Widgets" and "libc.so.6" becomes "libc", which the exact comparison below keeps apart
    // from "libstdc++" or "libgcc_s".
    const std::regex needed(R"(\(NEEDED\).*\[(lib[^.\]]+))");
    // In the order of the file's NEEDED entries, which is the order the loader searches them in.
    std::vector<std::string> order;
    for (const std::string& line : Lines(readelf.out))
        if (std::smatch m; std::regex_search(line, m, needed)) order.push_back(m[1]);
    // The place in the list, or -1 for a library that is not in it.
    const auto position = [&](const std::string& name) {
        const auto it = std::find(order.begin(), order.end(), name);
        return it == order.end() ? -1 : static_cast<int>(it - order.begin());
    };
    for (const std::string early : {"libQt6Widgets", "libQt6Gui", "libQt6Core", "libstdc++", "libgcc_s", "libc"}) {
        // Without this a missing library, at -1, would count as coming before the others and the
        // comparison below would pass for the wrong reason.
        ASSERT_GE(position(early), 0) << early << " is not listed:\n" << readelf.out;
        // These have to be listed as well: a missing one is at -1, and no position that passed the
        // check above is less than that, so the comparison fails.
        for (const std::string late : {"libfontconfig", "libfreetype", "libxcb", "libquarlin"})
            EXPECT_LT(position(early), position(late)) << early << " after " << late << ":\n" << readelf.out;
    }
}

}  // namespace
