// watchdog-set on an emulated USB bus: the library's libusb backend finds
// the device of the configured vendor, and the record reaches it as one
// control transfer; a stall and a timeout give exit code 1 and their names.

#include "RunProgram.h"
#include "UsbTestbed.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using clitest::RunProgram;
using usbtest::Answer;

constexpr std::uint16_t Vendor = 0x1234;
// The eight setup bytes of a USB control transfer: 0x40 is a vendor request to the device, 0x2E
// the request number, then value, index and length, low byte first. The length 05 00 must equal
// the size of TypicalRecord.
const std::array<std::uint8_t, 8> WriteSetup{0x40, 0x2E, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00};
// What TypicalRun must become on the wire: 0x7D is 125, ten times its 12.5, and 0xF7 is its port A
// output.
const std::vector<std::uint8_t> TypicalRecord{0x7D, 0x00, 0x01, 0xF7, 0xFF};
const std::vector<std::string> TypicalRun{"--timeout", "12.5", "--port-a", "output=0xF7"};

class UsbRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves out the test body, but gtest still calls TearDown().
        if (!bed.available()) GTEST_SKIP() << usbtest::UsbTestbed::unavailableReason();
    }
    void TearDown() override
    {
        // Asked again because TearDown() also follows a skipped SetUp().
        if (bed.available()) {
            EXPECT_TRUE(bed.unexpected().empty());
        }
    }

    // One program at a time, ended before the bed goes.
    clitest::Run Run(const std::vector<std::string>& args, std::map<std::string, std::string> environment = {})
    {
        // try_emplace() leaves a key that is already there alone, so a value passed by the test
        // wins over these defaults.
        environment.try_emplace("QUARLIN_USB_VENDORS", "0x1234");
        environment.try_emplace("QUARLIN_USB_VENDOR_FILE", vendorFile);
        environment.try_emplace("QUARLIN_TRACE", trace);
        return RunProgram(WATCHDOG_SET, args, environment);
    }

    usbtest::UsbTestbed bed;
    const std::string trace = clitest::FreshPath("trace");
    const std::string vendorFile = clitest::FreshPath("usb-vendors");
};

// What a new machine meets first: the reason, and where to put the ID.
std::string NoVendorAdvice(const std::string& vendorFile)
{
    // Must match the program's wording to the letter: the same text is compared in the error
    // output, the plain list and the JSON list.
    return "no USB vendor ID is configured, so no device can be reached: put the device's vendor ID (lsusb shows "
           "it: 1234 in \"ID 1234:8040\") into " +
           vendorFile + " or set QUARLIN_USB_VENDORS, then replug the device; see libquarlin(7)";
}

TEST_F(UsbRun, TheTypicalRunReachesTheDevice)
{
    bed.plug({.vendorId = Vendor, .productId = 0x8040, .ports = {1}});
    const clitest::Run run = Run(TypicalRun);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Watchdog config set!\n");
    ASSERT_EQ(bed.transfers().size(), 1u) << clitest::ReadFile(trace);
    EXPECT_EQ(bed.transfers()[0].setup, WriteSetup);
    EXPECT_EQ(bed.transfers()[0].data, TypicalRecord);
    // Recorded for the device as it is plugged in: nothing was before.
    EXPECT_NE(clitest::ReadFile(trace).find("QuarlinRecordedVendorWrite(DeviceIndex=0, Request=0x2E, Value=0x0000, "
                                            "Index=0x0000, DataSize=5, Data=7D 00 01 F7 FF, Program=\"watchdog-set\") "
                                            "= 0 Before: state=none "),
              std::string::npos)
        << clitest::ReadFile(trace);
}

// One way a transfer can fail. The environment goes through Run(), which adds its defaults to it;
// transfers is the number the bed must have seen, and err is the complete error output, not a part
// of it.
struct Failure {
    const char* name;
    Answer answer;
    std::map<std::string, std::string> environment;
    std::size_t transfers;
    std::string err;
};

// gtest finds this by argument-dependent lookup and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const Failure& f, std::ostream* os)
{
    *os << f.name;
}

// WithParamInterface adds just the parameter: TestWithParam would bring in a second
// ::testing::Test base beside the one of UsbRun.
class UsbFailure : public UsbRun, public ::testing::WithParamInterface<Failure> {};

TEST_P(UsbFailure, ExitsWithOneAndNamesTheStatus)
{
    const Failure& f = GetParam();
    bed.plug({.vendorId = Vendor, .productId = 0x8141, .ports = {2}, .answer = f.answer});
    const clitest::Run run = Run(TypicalRun, f.environment);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, f.err);
    ASSERT_EQ(bed.transfers().size(), f.transfers) << clitest::ReadFile(trace);
    // Keeps element 0 from being read for a row that expects no transfer; both present rows expect
    // one, as a failed transfer has still reached the device.
    if (f.transfers > 0) {
        EXPECT_EQ(bed.transfers()[0].data, TypicalRecord);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WatchdogSet, UsbFailure,
    ::testing::Values(
        Failure{
            "Stall",
            Answer::Stall,
            {},
            1,
            "Error 31 setting watchdog config.\n"
            "watchdog-set: device index 0: 31 QUARLIN_ERROR_REJECTED (the device rejected the request (a stall))\n"},
        Failure{"Timeout",
                Answer::Timeout,
                {{"QUARLIN_USB_TIMEOUT_MS", "200"}},
                1,
                "Error 1460 setting watchdog config.\n"
                "watchdog-set: device index 0: 1460 QUARLIN_ERROR_TIMEOUT (the device did not answer in time)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// After an unplug, index 0 names the device that was index 1: the bus and
// address a script listed keep the write from reaching it.
TEST_F(UsbRun, TheExpectedAddressKeepsAWriteFromAnotherDevice)
{
    const std::string first = bed.plug({.vendorId = Vendor, .productId = 0x8040, .ports = {1}});
    const std::string second = bed.plug({.vendorId = Vendor, .productId = 0x8040, .ports = {2}});
    const clitest::Run list = Run({"--list"});
    ASSERT_TRUE(
        list.out.starts_with("index 0: device, product ID 0x8040, vendor ID 0x1234, bus 1, address 2, "
                             "compatible\n  names: path:1-1 (no serial number)\n  access: this user may open it\n"
                             "  given: nothing recorded since it appeared\n"
                             "index 1: device, product ID 0x8040, vendor ID 0x1234, bus 1, address 3, compatible\n"
                             "  names: path:1-2 (no serial number)\n  access: this user may open it\n"
                             "  given: nothing recorded since it appeared\n"))
        << list.out;
    bed.unplug(first);

    const std::vector<std::string> toFirst{"-d", "0", "--expect-bus", "1", "--expect-address", "2", "-t", "10"};
    const clitest::Run refused = Run(toFirst);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err,
              "watchdog-set: device index 0 is not the expected device: bus 1, address 3, expected bus 1, address 2; "
              "nothing written\n");
    EXPECT_TRUE(bed.transfers().empty());

    const clitest::Run written = Run({"-d", "0", "--expect-bus", "1", "--expect-address", "3", "-t", "10"});
    EXPECT_EQ(written.exitCode, 0) << written.err;
    ASSERT_EQ(bed.transfers().size(), 1u);
    EXPECT_EQ(bed.transfers()[0].devnode, bed.devnode(second));
}

// A transfer the device never answers, with the longest timeout: SIGTERM
// cancels it, the trace and the object say so, and the signal ends the
// program.
TEST_F(UsbRun, SigtermCancelsAHungTransfer)
{
    bed.plug({.vendorId = Vendor, .productId = 0x8040, .ports = {1}, .answer = Answer::Timeout});
    const clitest::Started started =
        clitest::Start(WATCHDOG_SET, {"--json", "--timeout", "12.5", "--port-a", "output=0xF7"},
                       {{"QUARLIN_USB_VENDORS", "0x1234"},
                        {"QUARLIN_USB_VENDOR_FILE", vendorFile},
                        {"QUARLIN_TRACE", trace},
                        {"QUARLIN_USB_TIMEOUT_MS", "60000"}});
    const bool reached = bed.waitForTransfers(1, 20s);
    const auto sent = std::chrono::steady_clock::now();
    ::kill(started.pid, SIGTERM);
    const clitest::Run run = clitest::Finish(started);
    ASSERT_TRUE(reached) << clitest::ReadFile(trace);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.err;
    ASSERT_TRUE(nlohmann::json::accept(run.out)) << run.out;
    const nlohmann::json object = nlohmann::json::parse(run.out);
    EXPECT_EQ(object["ok"], false);
    EXPECT_EQ(object["write"]["status"], 1117);
    const std::string log = clitest::ReadFile(trace);
    EXPECT_NE(log.find("note: index 0 (0x1234:0x8040 on bus 1 port 1 address 2): the transfer was cancelled: SIGTERM "
                       "is pending\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("QuarlinRecordedVendorWrite(DeviceIndex=0, Request=0x2E, Value=0x0000, Index=0x0000, "
                       "DataSize=5, Data=7D 00 01 F7 FF, Program=\"watchdog-set\") = 1117 "),
              std::string::npos)
        << log;
}

// The usual slip on a new machine: no vendor ID for the library, neither
// set nor in the vendor file. Every output starts with the reason.
TEST_F(UsbRun, WithoutAVendorEachOutputStartsWithTheReason)
{
    bed.plug({.vendorId = Vendor, .productId = 0x8040, .ports = {1}});
    const std::string advice = NoVendorAdvice(vendorFile);
    const std::map<std::string, std::string> unset{{"QUARLIN_USB_VENDORS", ""}};
    const std::string noVendor =
        "536870914 QUARLIN_ERROR_NO_VENDOR_CONFIGURED (the USB backend has no vendor ID to "
        "look for)";

    const clitest::Run set = Run(TypicalRun, unset);
    EXPECT_EQ(set.exitCode, 1);
    EXPECT_EQ(set.err,
              "watchdog-set: " + advice + "\nwatchdog-set: cannot use the automatic index (-3): " + noVendor + "\n");

    // So does a set to a device named otherwise, with what the lookup met.
    for (const std::string name : {"path:1-1", "0"}) {
        const clitest::Run named = Run({"--device", name, "-t", "1"}, unset);
        EXPECT_EQ(named.exitCode, 1);
        EXPECT_EQ(named.err, "watchdog-set: " + advice + "\nwatchdog-set: cannot find the device " + name + ": " +
                                 noVendor + "\n");
    }

    const clitest::Run list = Run({"--list"}, unset);
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_TRUE(list.out.starts_with(advice + "\nindex 0: no device\n")) << list.out;
    // Every compatible device is then one of an unconfigured vendor.
    EXPECT_NE(list.out.find("auto (-3): none: " + noVendor + "\nvendors: no vendor ID configured"), std::string::npos)
        << list.out;
    EXPECT_TRUE(
        list.out.ends_with("\nnot configured: vendor ID 0x1234, product ID 0x8040 at path 1-1, a compatible "
                           "product of a vendor the library is not given: add 0x1234 to QUARLIN_USB_VENDORS\n"))
        << list.out;

    const clitest::Run json = Run({"--list", "--json"}, unset);
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_TRUE(json.out.starts_with("{\"problem\":" + nlohmann::json(advice).dump() + ",")) << json.out;
    EXPECT_TRUE(bed.transfers().empty());
}

// The automatic index is matched to its row by bus and address; each row
// has the names that stay with the device and whether it may be opened.
// After them the vendors in use, and a compatible device of another vendor
// with the line that would make it one of them.
TEST_F(UsbRun, TheListNamesTheDevices)
{
    bed.plug({.vendorId = Vendor, .productId = 0x1111, .ports = {1}});
    const std::string second = bed.plug({.vendorId = Vendor, .productId = 0x8150, .ports = {3, 2}});
    bed.setAttribute(second, "serial", "A1B2");
    bed.plug({.vendorId = 0xABCD, .productId = 0x8040, .ports = {2}});
    const std::string devices =
        "index 0: device, product ID 0x1111, vendor ID 0x1234, bus 1, address 2, not compatible\n"
        "  names: path:1-1 (no serial number)\n  access: this user may open it\n"
        "  given: nothing recorded since it appeared\n"
        "index 1: device, product ID 0x8150, vendor ID 0x1234, bus 1, address 4, compatible\n"
        "  names: path:1-3.2, serial:A1B2\n  access: this user may open it\n"
        "  given: nothing recorded since it appeared\n"
        "index 2: no device\nindex 3: no device\nindex 4: no device\nindex 5: no device\n"
        "index 6: no device\nindex 7: no device\n"
        "auto (-3): index 1, product ID 0x8150, vendor ID 0x1234, bus 1, address 4, compatible\n";
    const std::string unconfigured =
        "not configured: vendor ID 0xABCD, product ID 0x8040 at path 1-2, a compatible product of a vendor the "
        "library is not given: ";

    const clitest::Run run = Run({"--list"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, devices + "vendors: vendor IDs 0x1234 (QUARLIN_USB_VENDORS=\"0x1234\")\n" + unconfigured +
                           "add 0xABCD to QUARLIN_USB_VENDORS\n");

    // From the vendor file, the line for it.
    std::ofstream(vendorFile) << "0x1234\n";
    const clitest::Run fromFile = RunProgram(WATCHDOG_SET, {"--list"}, {{"QUARLIN_USB_VENDOR_FILE", vendorFile}});
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, devices + "vendors: vendor IDs 0x1234 (the file \"" + vendorFile + "\")\n" + unconfigured +
                                "add the line 0xABCD to " + vendorFile + ", then replug the device\n");
    EXPECT_TRUE(bed.transfers().empty());
}

// Between the lookup and the write the device goes, and another takes its
// socket (and so its port path and, here, its index): the record goes to
// no device, and the run says why. hold_write.c holds the write until the
// test has swapped them.
class Replaced : public UsbRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(Replaced, TheDeviceLookedUpIsWrittenOrNone)
{
    const std::string name = GetParam();
    const std::string looked = bed.plug({.vendorId = Vendor, .productId = 0x8040, .ports = {1}});
    bed.setAttribute(looked, "serial", "FIRST");
    // A directory left by a test process of the same ID goes first.
    const std::string hold = clitest::FreshPath("hold");
    std::filesystem::remove_all(hold);
    ASSERT_EQ(::mkdir(hold.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((hold + "/reached").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((hold + "/go").c_str(), 0600), 0);
    const int reached = ::open((hold + "/reached").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reached, 0);

    // The children inherit the preload of this process's environment.
    const std::string preload = ::getenv("LD_PRELOAD");
    ::setenv("LD_PRELOAD", (std::string(HOLD_WRITE) + ":" + preload).c_str(), 1);
    const clitest::Started started = clitest::Start(WATCHDOG_SET, {"--device", name, "--timeout", "10"},
                                                    {{"QUARLIN_USB_VENDORS", "0x1234"},
                                                     {"QUARLIN_USB_VENDOR_FILE", vendorFile},
                                                     {"QUARLIN_TRACE", trace},
                                                     {"WATCHDOG_TEST_HOLD_WRITE", hold}});
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    pollfd wait{reached, POLLIN, 0};
    const bool held = ::poll(&wait, 1, 20000) == 1;
    if (held) {
        bed.unplug(looked);
        const std::string other = bed.plug({.vendorId = Vendor, .productId = 0x8040, .ports = {1}});
        bed.setAttribute(other, "serial", "FIRST");
        const int go = ::open((hold + "/go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_EQ(::write(go, "g", 1), 1);
        ::close(go);
    } else {
        ::kill(started.pid, SIGKILL);
    }
    const clitest::Run run = clitest::Finish(started);
    ::close(reached);
    std::filesystem::remove_all(hold);
    ASSERT_TRUE(held) << "the program never came to its write: " << run.err << clitest::ReadFile(trace);

    const std::string log = clitest::ReadFile(trace);
    EXPECT_EQ(run.exitCode, 1) << log;
    EXPECT_EQ(run.out, "");
    // Whether or not libusb has heard of the removal by then, the library
    // sees the device gone from its port path before opening anything.
    EXPECT_EQ(run.err,
              "Error 1167 setting watchdog config.\n"
              "watchdog-set: device index 0: 1167 QUARLIN_ERROR_DISCONNECTED (the device was unplugged "
              "since the last scan)\n"
              "watchdog-set: the device found as " +
                  name + " went away before the write, and no other device got the record\n")
        << log;
    EXPECT_TRUE(bed.transfers().empty()) << log;
}

INSTANTIATE_TEST_SUITE_P(WatchdogSet, Replaced, ::testing::Values("auto", "0", "path:1-1", "serial:FIRST"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
