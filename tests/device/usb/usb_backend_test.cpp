// The libusb backend against devices emulated by umockdev. The library runs
// in quarlin_driver, a child process that sees the bed's devices; every
// control transfer it sends is recorded here.

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverSession.h"
#include "UsbTestbed.h"
#include "run_driver.h"

namespace {

using testing::AllOf;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;
using usbtest::Answer;
using usbtest::ControlTransfer;
using usbtest::Device;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

constexpr std::uint16_t Ours = 0x1234;
constexpr std::uint16_t Foreign = 0xABCD;
// Tests that want a trace copy this map and add QUARLIN_TRACE, or spell out a map of their own, so
// the shared one stays constant.
const Environment OurVendor{{"QUARLIN_USB_VENDORS", "0x1234"}};
// The tail of a write command: "write 0 " or "write -3 " goes in front of it. WriteSetup and
// WriteData below spell out the same request as it should arrive, so the three have to be changed
// together.
const std::string Write = "0x2E 0 0 5 7D0001F7FF";  // request, value, index, data
// The setup packet as USB lays it out: request type 0x40 (vendor request to the device, data going
// out), the request 0x2E, then value, index and length as 16-bit little-endian numbers. The length
// 5 becomes 0x05, 0x00 and must equal the size of WriteData.
const Bytes WriteSetup{0x40, 0x2E, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00};
const Bytes WriteData{0x7D, 0x00, 0x01, 0xF7, 0xFF};

// The driver prints a status in decimal, so the expectations are decimal strings: 536870914 is
// 0x20000002 and 536870913 below is 0x20000001.
constexpr const char* NoVendor = "536870914";  // QUARLIN_ERROR_NO_VENDOR_CONFIGURED
constexpr const char* Ambiguous = "536870913";

// Release, address and answer keep their defaults, so the device gets its bus's next free address
// and accepts transfers. Designated initializers have to follow the order in which Device declares
// its members.
Device device(std::uint16_t vendor, std::uint16_t product, std::vector<unsigned> ports, unsigned bus = 1)
{
    return {.vendorId = vendor, .productId = product, .bus = bus, .ports = std::move(ports)};
}

// The full line the driver prints for a successful query, status 0 first: id(0x8040) is "0
// ProductId=0x00008040". That takes 22 characters and the terminator, well inside the buffer.
std::string id(std::uint16_t product)
{
    char text[40];
    std::snprintf(text, sizeof text, "0 ProductId=0x%08X", product);
    return text;
}

// Turns the fixed array into a Bytes, so that it can be compared with vectors such as WriteSetup.
Bytes setupOf(const ControlTransfer& t)
{
    return {t.setup.begin(), t.setup.end()};
}

// A hot-plug event takes a moment to reach the driver: asks done() again, 4 ms
// apart, until it holds or 10 s have passed (as "await" waits).
template <typename Done>
void untilTheEventArrives(DriverSession& driver, Done done)
{
    // The condition is tested before the clock, so done() runs at least once, and again after each
    // sleep. Nothing is reported when the time runs out: the caller has to check the outcome
    // itself afterwards.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) driver.call("sleep 4");
}

class UsbBackend : public testing::Test {
protected:
    // A skip here keeps the test body from running, but GoogleTest still calls TearDown(), which
    // is why that asks available() again before it touches the bed.
    void SetUp() override
    {
        if (!bed.available()) {
            GTEST_SKIP() << usbtest::UsbTestbed::unavailableReason();
        }
    }

    void TearDown() override
    {
        if (bed.available()) {
            // An ioctl the emulation did not know would make a test's other results meaningless,
            // so each test fails on one, whatever else it checked.
            EXPECT_THAT(bed.unexpected(), IsEmpty());
        }
    }

    // Runs the commands in a driver of its own and expects a clean exit.
    Lines run(const Environment& environment, const Lines& commands)
    {
        // The driver starts after the caller has plugged its devices in, so they are there from
        // its first command on. By the time the results are returned the driver has finished, and
        // the bed's record of transfers is complete.
        DriverSession driver(environment);
        Lines results;
        for (const std::string& c : commands) results.push_back(driver.call(c));
        expectClean(driver);
        return results;
    }

    // Has to follow the last command, as finish() ends the session to obtain the exit status.
    // Standard error must be empty, so a test that expects a message there calls finish() itself.
    static void expectClean(DriverSession& driver)
    {
        const DriverSession::Outcome outcome = driver.finish();
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_EQ(outcome.err, "");
    }

    // A member of the fixture, so each test has a fresh bus with no transfers recorded. It also
    // outlives every DriverSession local to a test body, as the bed has to exist until the child
    // has exited.
    usbtest::UsbTestbed bed;
};

// Plugged in an order that is neither their port order nor that of their
// addresses, on two buses and below a hub.
TEST_F(UsbBackend, ListsOnlyTheConfiguredVendorInBusAndPortOrder)
{
    // The index order expected below comes from bus and port path: bus 1 port 2.1 (0x2222), 2.4
    // (0x1111), 3 (0x8040), then bus 2 port 1 (0x8041). The bus 2 device is plugged in first and
    // still comes last.
    bed.plug(device(Ours, 0x8041, {1}, 2));
    bed.plug(device(Ours, 0x8040, {3}));
    bed.plug(device(Foreign, 0x8042, {1}));  // compatible product, other vendor
    bed.plug(device(Ours, 0x1111, {2, 4}));
    bed.plug(device(Ours, 0x2222, {2, 1}));

    const std::string trace = freshPath("trace.log");
    Environment environment = OurVendor;
    environment["QUARLIN_TRACE"] = trace;
    // Four devices fill bits 0 to 3 of the mask, 0x0000000F. Index 4 is the first one without a
    // device, so its query gives status 2 and leaves the caller's structure untouched.
    const Lines expected{"0x0000000F", id(0x2222), id(0x1111), id(0x8040), id(0x8041), "2 ProductId=untouched"};
    const Lines commands{"devices", "query 0", "query 1", "query 2", "query 3", "query 4"};
    EXPECT_EQ(run(environment, commands), expected);
    // The same numbering in the next process.
    EXPECT_EQ(run(OurVendor, commands), expected);

    // Only the first of the two runs had QUARLIN_TRACE set, so the file holds the notes of a
    // single process.
    const Lines notes = splitLines(readFile(trace));
    EXPECT_THAT(notes,
                Contains(R"(note: USB backend: vendor IDs 0x1234 (QUARLIN_USB_VENDORS="0x1234"), timeout 1000 ms)"));
    EXPECT_THAT(notes, Contains(HasSubstr("index 1: 0x1234:0x1111 on bus 1 port 2.4 address ")));
    EXPECT_THAT(notes, Contains(HasSubstr("index 3: 0x1234:0x8041 on bus 2 port 1 address ")));
    EXPECT_THAT(notes, Contains("note: 4 devices of vendor IDs 0x1234 listed"));
    // The foreign device must not be mentioned even as something passed over. The colon restricts
    // the search to the vendor:product form in which devices are named.
    EXPECT_THAT(readFile(trace), testing::Not(HasSubstr("0xABCD:")));
}

TEST_F(UsbBackend, ReportsTheDescriptorAndPlaceWithoutOpeningTheDevice)
{
    const std::string path =
        bed.plug({.vendorId = Ours, .productId = 0x8150, .release = 0x0213, .bus = 3, .ports = {2}, .address = 17});
    // Opening would fail now; the query must not need it.
    bed.setAnswer(path, Answer::Gone);
    // Index 0 and -3 lead to the same device and so to the same line. Release 0x0213, bus 3 and
    // address 17 (0x11) all differ from the defaults of Device, so a field left unfilled or mixed
    // up with another would show.
    EXPECT_EQ(run(OurVendor, {"query-all 0", "query-all -3"}),
              Lines(2,
                    "0 ProductId=0x00008150 VendorId=0x00001234 DeviceRelease=0x00000213 "
                    "BusNumber=0x00000003 DeviceAddress=0x00000011"));
    EXPECT_THAT(bed.transfers(), IsEmpty());
}

TEST_F(UsbBackend, AnotherVendorsCompatibleDeviceIsNeverUsed)
{
    const std::string ours = bed.plug(device(Ours, 0x1111, {1}));
    bed.plug(device(Foreign, 0x8040, {2}));
    // The vendor filter comes before the product is looked at: -3 finds nothing although the
    // foreign product 0x8040 would qualify. The foreign device takes up no index either, so index
    // 1 is empty (status 2) and only bit 0 is set.
    EXPECT_EQ(run(OurVendor, {"query -3", "write -3 " + Write, "write 0 " + Write, "write 1 " + Write, "devices"}),
              (Lines{"1168 ProductId=untouched", "1168", "0", "2", "0x00000001"}));
    const auto transfers = bed.transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].devnode, bed.devnode(ours));

    // Configured for the other vendor only, it is the one listed.
    EXPECT_EQ(run({{"QUARLIN_USB_VENDORS", "abcd"}}, {"devices", "query 0"}), (Lines{"0x00000001", id(0x8040)}));
}

TEST_F(UsbBackend, IndicesStayWhileDevicesComeAndGo)
{
    const std::string a = bed.plug(device(Ours, 0x0A, {1}));
    const std::string b = bed.plug(device(Ours, 0x0B, {2}));
    bed.plug(device(Ours, 0x0C, {3}));
    DriverSession driver(OurVendor);
    // Asked twice because the first scan hands out the indices and the second has to find the same
    // devices again without moving them.
    EXPECT_EQ(driver.call("devices"), "0x00000007");
    EXPECT_EQ(driver.call("devices"), "0x00000007");

    bed.unplug(b);
    // Bits 0 and 2 remain: the gap at index 1 is not closed, and 0x0C stays at index 2. The scan
    // has to be awaited because the remove event reaches the driver with a delay.
    EXPECT_EQ(driver.call("await 0x5 10000"), "0x00000005");
    EXPECT_EQ(driver.call("query 0"), id(0x0A));
    EXPECT_EQ(driver.call("query 1"), "2 ProductId=untouched");
    EXPECT_EQ(driver.call("query 2"), id(0x0C));

    // The lowest free index, whatever the port.
    bed.plug(device(Ours, 0x0D, {4}));
    EXPECT_EQ(driver.call("await 0x7 10000"), "0x00000007");
    EXPECT_EQ(driver.call("query 1"), id(0x0D));

    // A device at a lower port than all others does not push them along.
    bed.unplug(a);
    EXPECT_EQ(driver.call("await 0x6 10000"), "0x00000006");
    // Index 0 is the only gap below the devices in use, so 0x0E takes it and 0x0F goes on to index
    // 3. The outcome is the same whether one scan finds both devices or two scans find them one
    // after the other.
    bed.plug(device(Ours, 0x0E, {1}, 1));
    bed.plug(device(Ours, 0x0F, {5}));
    EXPECT_EQ(driver.call("await 0xF 10000"), "0x0000000F");
    EXPECT_EQ(driver.call("query 0"), id(0x0E));
    EXPECT_EQ(driver.call("query 1"), id(0x0D));
    EXPECT_EQ(driver.call("query 2"), id(0x0C));
    EXPECT_EQ(driver.call("query 3"), id(0x0F));
    expectClean(driver);
}

TEST_F(UsbBackend, ListsThirtyTwoDevicesAndTakesTheNextWhenAnIndexIsFreed)
{
    std::vector<std::string> paths;
    // Port p has product 0x100 + p and, in port order, index p - 1. So index 31 holds 0x120 from
    // port 32, and port 33 with 0x121 is the one left without an index.
    for (unsigned port = 1; port <= 33; ++port)
        paths.push_back(bed.plug(device(Ours, static_cast<std::uint16_t>(0x100 + port), {port})));
    const std::string trace = freshPath("trace.log");
    Environment environment = OurVendor;
    environment["QUARLIN_TRACE"] = trace;
    DriverSession driver(environment);
    EXPECT_EQ(driver.call("devices"), "0xFFFFFFFF");
    EXPECT_EQ(driver.call("query 31"), id(0x120));
    EXPECT_THAT(readFile(trace), HasSubstr("1 more devices of the configured vendors than the 32 indices; not "
                                           "listed: 0x1234:0x0121 on bus 1 port 33 address "));

    // The scan that frees index 5 gives it to the device left over.
    bed.unplug(paths[5]);
    std::string mask, fifth;
    // The mask is 0xFFFFFFFF before and after the change, so "await" could not tell when the event
    // has arrived; the product at index 5 can. Each round scans first and queries second, as it is
    // the scan that reassigns the index.
    untilTheEventArrives(driver, [&] {
        mask = driver.call("devices");
        fifth = driver.call("query 5");
        return fifth == id(0x121);
    });
    EXPECT_EQ(mask, "0xFFFFFFFF");
    EXPECT_EQ(fifth, id(0x121));
    // paths[5] was port 6 at index 5. Its neighbour, port 7 with 0x107, must still be at index 6:
    // only the freed index gets a new device.
    EXPECT_EQ(driver.call("query 6"), id(0x107));
    expectClean(driver);
}

// The 32 indices limit what GetDevices can name, not what -3 looks at.
TEST_F(UsbBackend, TheAutomaticIndexConsidersDevicesBeyondTheThirtyTwoIndices)
{
    std::vector<std::string> paths;
    for (unsigned port = 1; port <= 40; ++port)
        paths.push_back(bed.plug(device(Ours, static_cast<std::uint16_t>(0x100 + port), {port})));
    const std::string compatible = bed.plug(device(Ours, 0x8040, {41}));
    const std::string trace = freshPath("trace.log");
    DriverSession driver({{"QUARLIN_USB_VENDORS", "0x1234"}, {"QUARLIN_TRACE", trace}});
    EXPECT_EQ(driver.call("query -3"), id(0x8040));
    EXPECT_EQ(driver.call("write -3 " + Write), "0");
    // Its place is known, but a name cannot give it an index it has not.
    EXPECT_EQ(driver.call("port-path -3"), R"(0 "1-41")");
    EXPECT_EQ(driver.call("find auto"), "2 DeviceIndex=untouched");
    EXPECT_EQ(driver.call("find path:1-41"), "2 DeviceIndex=untouched");
    EXPECT_EQ(driver.call("find path:1-32"), "0 DeviceIndex=31");
    EXPECT_EQ(driver.call("repeat 5 devices"), "5 times: 0xFFFFFFFF");
    EXPECT_EQ(driver.call("query -3"), id(0x8040));
    const auto unlistedNotes = [&] {
        std::vector<std::string> found;
        for (const std::string& line : splitLines(readFile(trace)))
            if (line.find("not listed: ") != std::string::npos) found.push_back(line);
        return found;
    };
    // Said once for the nine, not on every scan.
    ASSERT_EQ(unlistedNotes().size(), 1u) << readFile(trace);
    EXPECT_THAT(unlistedNotes()[0], HasSubstr("note: 9 more devices of the configured vendors than the 32 indices; "
                                              "not listed: 0x1234:0x0121 on bus 1 port 33 address "));
    EXPECT_THAT(unlistedNotes()[0], HasSubstr("; 0x1234:0x8040 on bus 1 port 41 address "));

    // One of them goes: the set has changed, and the note says so once more.
    bed.unplug(paths[35]);
    untilTheEventArrives(driver, [&] {
        driver.call("devices");
        return unlistedNotes().size() >= 2;
    });
    EXPECT_EQ(driver.call("repeat 3 devices"), "3 times: 0xFFFFFFFF");
    ASSERT_EQ(unlistedNotes().size(), 2u) << readFile(trace);
    EXPECT_THAT(unlistedNotes()[1], HasSubstr("note: 8 more devices"));
    EXPECT_EQ(driver.call("write -3 " + Write), "0");
    expectClean(driver);

    const auto transfers = bed.transfers();
    ASSERT_EQ(transfers.size(), 2u);
    for (const ControlTransfer& t : transfers) EXPECT_EQ(t.devnode, bed.devnode(compatible));
}

struct AutoCase {
    const char* name;
    std::vector<Device> devices;
    const char* query;  // QueryDeviceInfo(-3) as the driver prints it
    const char* write;  // GenericVendorWrite(-3)
    // Counts positions in devices, which is the order of plugging in, and not the indices the
    // library hands out.
    int written;        // which of the devices gets the transfer, -1: none
};

// GoogleTest finds this through the parameter's namespace and shows the name in its messages;
// without it the structure would appear as raw bytes.
void PrintTo(const AutoCase& c, std::ostream* out)
{
    *out << c.name;
}

class AutomaticIndex : public UsbBackend, public testing::WithParamInterface<AutoCase> {};

// The query is the very first command, with no "devices" before it, so -3 has to find the device
// list by itself. The write then has to come to the same choice as the query.
TEST_P(AutomaticIndex, ResolvesAtStartUpWithoutAScan)
{
    const AutoCase& c = GetParam();
    std::vector<std::string> paths;
    for (const Device& d : c.devices) paths.push_back(bed.plug(d));
    EXPECT_EQ(run(OurVendor, {"query -3", "write -3 " + Write}), (Lines{c.query, c.write}));
    const auto transfers = bed.transfers();
    if (c.written < 0) {
        EXPECT_THAT(transfers, IsEmpty());
    } else {
        ASSERT_EQ(transfers.size(), 1u);
        EXPECT_EQ(transfers[0].devnode, bed.devnode(paths[static_cast<std::size_t>(c.written)]));
    }
}

// In OneAmongOthers only 0x815F qualifies: 0x8060 and 0x8240 do not, and 0x8040 belongs to the
// other vendor. With two candidates neither is preferred, even on different buses; the call fails
// and nothing is sent. The case names become part of the test names, so they may hold letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Devices, AutomaticIndex,
                         testing::Values(AutoCase{"None", {}, "1168 ProductId=untouched", "1168", -1},
                                         AutoCase{"OneAmongOthers",
                                                  {device(Ours, 0x8060, {1}), device(Foreign, 0x8040, {2}),
                                                   device(Ours, 0x815F, {3}), device(Ours, 0x8240, {4})},
                                                  "0 ProductId=0x0000815F",
                                                  "0",
                                                  2},
                                         AutoCase{"NoneCompatible",
                                                  {device(Ours, 0x8060, {1}), device(Ours, 0x0040, {2})},
                                                  "1168 ProductId=untouched",
                                                  "1168",
                                                  -1},
                                         AutoCase{"TwoCompatible",
                                                  {device(Ours, 0x8040, {1}), device(Ours, 0x8141, {2}, 2)},
                                                  "536870913 ProductId=untouched",
                                                  Ambiguous,
                                                  -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbBackend, AutomaticIndexSeesDevicesPluggedSinceTheLastScan)
{
    DriverSession driver(OurVendor);
    // This scan finds an empty bus, so a library that answered -3 from its last scan would go on
    // reporting 1168 after the device is plugged in.
    EXPECT_EQ(driver.call("devices"), "0x00000000");
    EXPECT_EQ(driver.call("query -3"), "1168 ProductId=untouched");
    bed.plug(device(Ours, 0x8040, {1}));
    // No GetDevices in between: -3 has to look itself. The add event takes
    // a moment to arrive.
    std::string result;
    untilTheEventArrives(driver, [&] {
        result = driver.call("query -3");
        return result == id(0x8040);
    });
    EXPECT_EQ(result, id(0x8040));
    expectClean(driver);
}

struct TransferCase {
    const char* name;
    const char* command;
    Bytes setup;
    Bytes data;
};

void PrintTo(const TransferCase& c, std::ostream* out)
{
    *out << testing::PrintToString(c.command);
}

class Transfer : public UsbBackend, public testing::WithParamInterface<TransferCase> {};

// One command must give exactly one transfer, on the node of the plugged device, with setup packet
// and data matching byte for byte.
TEST_P(Transfer, ReachesTheDeviceAsOneVendorRequest)
{
    const std::string path = bed.plug(device(Ours, 0x8040, {1}));
    EXPECT_EQ(run(OurVendor, {GetParam().command}), (Lines{"0"}));
    const auto transfers = bed.transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].devnode, bed.devnode(path));
    EXPECT_EQ(setupOf(transfers[0]), GetParam().setup);
    EXPECT_EQ(transfers[0].data, GetParam().data);
}

// The values wrap after 255, so byte 256 is 0 again. This is what the driver's "fill" is expected
// to send.
Bytes counting(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// The second case uses a different value for each byte, so swapped bytes or fields would show:
// value 0x1234 arrives as 34 12 and index 0xABCD as CD AB. In the third, the length 4096 is 0x1000
// and arrives as 00 10.
INSTANTIATE_TEST_SUITE_P(Requests, Transfer,
                         testing::Values(TransferCase{"FiveBytesThroughAuto", "write -3 0x2E 0 0 5 7D0001F7FF",
                                                      WriteSetup, WriteData},
                                         TransferCase{"NoDataValueAndIndexLittleEndian",
                                                      "write 0 0x01 0x1234 0xABCD 0 -",
                                                      {0x40, 0x01, 0x34, 0x12, 0xCD, 0xAB, 0x00, 0x00},
                                                      {}},
                                         TransferCase{"Largest",
                                                      "write 0 0xFF 0xFFFF 0xFFFF 4096 fill",
                                                      {0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x10},
                                                      counting(4096)}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    Answer answer;
    const char* status;
    const char* why;      // in the trace
    // Two where the emulation records the failed transfer and then the good one. With Gone the
    // ioctl itself fails, so the first attempt is not recorded and only the retry counts.
    std::size_t reached;  // transfers that reach the device, the retry included
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailedTransfer : public UsbBackend, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailedTransfer, GivesItsStatusAndTheNextTransferWorks)
{
    const FailureCase& c = GetParam();
    const std::string path = bed.plug(device(Ours, 0x8040, {1}));
    bed.setAnswer(path, c.answer);
    const std::string trace = freshPath("trace.log");
    // The timeout is set to 150 ms for all the cases, though only Timeout comes to wait for it.
    // The trace repeats the figure in its message.
    DriverSession driver(
        {{"QUARLIN_USB_VENDORS", "0x1234"}, {"QUARLIN_USB_TIMEOUT_MS", "150"}, {"QUARLIN_TRACE", trace}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.call("write 0 " + Write), c.status);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the transfer was given its full time, the upper one that the
    // configured timeout was used. The gap up to 900 ms leaves room for a slow machine.
    if (c.answer == Answer::Timeout) {
        EXPECT_GE(took, std::chrono::milliseconds(150));
        EXPECT_LT(took, std::chrono::milliseconds(900));  // not the default 1000 ms
    }
    // The same driver carries on at the same index without a scan in between, so a failure may
    // neither free the index nor leave the device unusable.
    bed.setAnswer(path, Answer::Accept);
    EXPECT_EQ(driver.call("write 0 " + Write), "0");
    expectClean(driver);

    EXPECT_THAT(readFile(trace), HasSubstr("index 0 (0x1234:0x8040 on bus 1 port 1 address 2): " + std::string(c.why)));
    const auto transfers = bed.transfers();
    ASSERT_EQ(transfers.size(), c.reached);
    // The first record is the failed transfer, except with Gone, where it is the retry. Both sent
    // the same request. Under Short too the data is recorded in full, though the device reports 4
    // of the 5 bytes taken.
    EXPECT_EQ(setupOf(transfers[0]), WriteSetup);
    EXPECT_EQ(transfers[0].data, WriteData);
}

// Each cause has a status of its own, so a caller can tell a refusal, a timeout, a short transfer
// and a vanished device apart.
INSTANTIATE_TEST_SUITE_P(
    Answers, FailedTransfer,
    testing::Values(FailureCase{"Stall", Answer::Stall, "31", "libusb_control_transfer: LIBUSB_ERROR_PIPE (Pipe error)",
                                2},
                    FailureCase{"Timeout", Answer::Timeout, "1460",
                                "libusb_control_transfer: LIBUSB_ERROR_TIMEOUT (Operation timed out) after "
                                "150 ms",
                                2},
                    FailureCase{"Short", Answer::Short, "1117", "short transfer: the device took 4 of 5 bytes", 2},
                    // The node is still there, the device answers nothing.
                    FailureCase{"Gone", Answer::Gone, "1167", "libusb_control_transfer: LIBUSB_ERROR_NO_DEVICE", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbBackend, UnpluggedSinceTheScanIsDisconnectedUntilTheNextScan)
{
    const std::string path = bed.plug(device(Ours, 0x8040, {1}));
    const std::string trace = freshPath("trace.log");
    DriverSession driver({{"QUARLIN_USB_VENDORS", "0x1234"}, {"QUARLIN_TRACE", trace}});
    EXPECT_EQ(driver.call("devices"), "0x00000001");
    bed.unplug(path);
    EXPECT_EQ(driver.call("await-query 1167 0 10000"), "1167 ProductId=untouched");
    EXPECT_EQ(driver.call("write 0 " + Write), "1167");
    EXPECT_EQ(driver.call("await 0 10000"), "0x00000000");
    EXPECT_EQ(driver.call("write 0 " + Write), "2");
    EXPECT_EQ(driver.call("write -3 " + Write), "1168");
    expectClean(driver);
    EXPECT_THAT(bed.transfers(), IsEmpty());
    const Lines notes = splitLines(readFile(trace));
    const std::string device = "0x1234:0x8040 on bus 1 port 1 address 2";
    EXPECT_THAT(notes, Contains("note: index 0: " + device + " was unplugged since the last scan"));
    EXPECT_THAT(notes, Contains("note: index 0 is free: " + device + " is gone"));
    EXPECT_THAT(notes, Contains("note: 0 devices of vendor IDs 0x1234 listed"));
    EXPECT_THAT(notes, Contains("note: no device at index 0 since the last scan"));
}

// A scan takes libusb's list once; the calls after it look again only when
// a device has left, and then see which one, whichever they ask about,
// until the next scan.
TEST_F(UsbBackend, AnUnplugIsSeenByTheCallsAfterItWhicheverDeviceTheyAskAbout)
{
    bed.plug(device(Ours, 0x8040, {1}));
    const std::string second = bed.plug(device(Ours, 0x8140, {2}));
    bed.plug(device(Ours, 0x8041, {3}));
    DriverSession driver(OurVendor);
    EXPECT_EQ(driver.call("devices"), "0x00000007");
    EXPECT_EQ(driver.call("query 1"), "0 ProductId=0x00008140");
    bed.unplug(second);
    EXPECT_EQ(driver.call("await-query 1167 1 10000"), "1167 ProductId=untouched");
    EXPECT_EQ(driver.call("query 0"), "0 ProductId=0x00008040");
    EXPECT_EQ(driver.call("query 2"), "0 ProductId=0x00008041");
    EXPECT_EQ(driver.call("query 1"), "1167 ProductId=untouched");
    EXPECT_EQ(driver.call("write 0 " + Write), "0");
    EXPECT_EQ(driver.call("devices"), "0x00000005");
    EXPECT_EQ(driver.call("query 1"), "2 ProductId=untouched");
    expectClean(driver);
}

TEST_F(UsbBackend, ADeviceThisUserMayNotOpenIsAccessDenied)
{
    // A process with CAP_DAC_OVERRIDE, as root usually has, opens a node of mode 000 all the same,
    // and the test would then see the write succeed.
    if (!DriverSession::canDropFileAccessOverride()) {
        GTEST_SKIP() << "running as root and cannot drop CAP_DAC_OVERRIDE here, so file modes "
                        "cannot deny access";
    }
    const std::string path = bed.plug(device(Ours, 0x8040, {1}));
    bed.denyAccess(path);
    const std::string trace = freshPath("trace.log");
    // The capability is dropped in the driver only; the test process keeps whatever rights it has.
    DriverSession driver({{"QUARLIN_USB_VENDORS", "0x1234"}, {"QUARLIN_TRACE", trace}},
                         {.withoutFileAccessOverride = true});
    EXPECT_EQ(driver.call("query -3"), id(0x8040));  // needs no access
    EXPECT_EQ(driver.call("write -3 " + Write), "5");
    // The refusal must be the same through -3 and through the index, and it must not cost the
    // device its index.
    EXPECT_EQ(driver.call("write 0 " + Write), "5");
    expectClean(driver);
    EXPECT_THAT(readFile(trace), HasSubstr("): libusb_open: LIBUSB_ERROR_ACCESS (Access denied "
                                           "(insufficient permissions))\n"));
    // libusb's own explanation, which names the node.
    EXPECT_THAT(readFile(trace), HasSubstr("note: libusb: error [get_usbfs_fd] libusb couldn't "
                                           "open USB device " +
                                           bed.devnode(path)));
    EXPECT_THAT(bed.transfers(), IsEmpty());
}

// Names that stay with a device: the port path from where libusb finds it,
// the serial number from sysfs, without opening the device (so with no
// access at all, and no transfer).
TEST_F(UsbBackend, NamesADeviceByItsPortPathAndSerialNumberWithoutOpeningIt)
{
    if (!DriverSession::canDropFileAccessOverride()) GTEST_SKIP() << "cannot drop CAP_DAC_OVERRIDE here";
    const std::string belowHub = bed.plug(device(Ours, 0x8040, {2, 4}));
    const std::string otherBus = bed.plug(device(Ours, 0x8140, {1}, 2));
    const std::string twin = bed.plug(device(Ours, 0x1111, {3}));
    const std::string unique = bed.plug(device(Ours, 0x2222, {1}));
    bed.setAttribute(belowHub, "serial", "A1B2");
    bed.setAttribute(twin, "serial", "A1B2");
    bed.setAttribute(unique, "serial", "\xC3\xA9t\xC3\xA9-7");  // UTF-8, as the kernel gives it
    for (const std::string& path : {belowHub, otherBus, twin, unique}) bed.denyAccess(path);

    DriverSession driver(OurVendor, {.withoutFileAccessOverride = true});
    // In bus and port order: 1-1, 1-2.4, 1-3, 2-1.
    EXPECT_EQ(driver.call("port-path 0"), R"(0 "1-1")");
    EXPECT_EQ(driver.call("port-path 1"), R"(0 "1-2.4")");
    EXPECT_EQ(driver.call("port-path 3"), R"(0 "2-1")");
    EXPECT_EQ(driver.call("port-path 4"), R"(2 "")");
    EXPECT_EQ(driver.call("serial 0"), R"(0 "\xC3\xA9t\xC3\xA9-7")");
    EXPECT_EQ(driver.call("serial 1"), R"(0 "A1B2")");
    EXPECT_EQ(driver.call("serial 3"), R"(0 "")");
    EXPECT_EQ(driver.call("serial -3"), R"(536870913 "")");  // two compatible devices
    EXPECT_EQ(driver.call("find path:1-2.4"), "0 DeviceIndex=1");
    EXPECT_EQ(driver.call("find path:2-1"), "0 DeviceIndex=3");
    EXPECT_EQ(driver.call("find path:1-2"), "2 DeviceIndex=untouched");  // the hub: not ours
    EXPECT_EQ(driver.call("find serial:\xC3\xA9t\xC3\xA9-7"), "0 DeviceIndex=0");
    EXPECT_EQ(driver.call("find serial:A1B2"), std::string(Ambiguous) + " DeviceIndex=untouched");
    EXPECT_EQ(driver.call("find serial:a1b2"), "2 DeviceIndex=untouched");
    EXPECT_EQ(driver.call("write 1 " + Write), "5");
    expectClean(driver);
    EXPECT_THAT(bed.transfers(), IsEmpty());
}

// A name is looked up afresh, and the index it gives stays with that
// connection: a device plugged in at the same port afterwards is another.
TEST_F(UsbBackend, AnIndexFoundByNameNeverReachesTheDeviceThatTookItsPlace)
{
    const std::string trace = freshPath("trace.log");
    DriverSession driver({{"QUARLIN_USB_VENDORS", "0x1234"}, {"QUARLIN_TRACE", trace}});
    EXPECT_EQ(driver.call("devices"), "0x00000000");
    const std::string path = bed.plug(device(Ours, 0x8040, {1}));
    bed.setAttribute(path, "serial", "FIRST");
    std::string found;
    untilTheEventArrives(driver, [&] {
        found = driver.call("find path:1-1");
        return found == "0 DeviceIndex=0";
    });
    EXPECT_EQ(found, "0 DeviceIndex=0");
    EXPECT_EQ(driver.call("find serial:FIRST"), "0 DeviceIndex=0");

    bed.unplug(path);
    const std::string replacement = bed.plug(device(Ours, 0x8040, {1}));
    bed.setAttribute(replacement, "serial", "SECOND");
    EXPECT_EQ(driver.call("write 0 " + Write), "1167");
    EXPECT_EQ(driver.call("serial 0"), R"(1167 "")");
    EXPECT_EQ(driver.call("write 0 " + Write), "1167");
    EXPECT_THAT(bed.transfers(), IsEmpty());

    // Found again, the same place is the new device.
    EXPECT_EQ(driver.call("find path:1-1"), "0 DeviceIndex=0");
    EXPECT_EQ(driver.call("serial 0"), R"(0 "SECOND")");
    EXPECT_EQ(driver.call("find serial:FIRST"), "2 DeviceIndex=untouched");
    EXPECT_EQ(driver.call("write 0 " + Write), "0");
    expectClean(driver);
    const auto transfers = bed.transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].devnode, bed.devnode(replacement));
    const Lines lines = splitLines(readFile(trace));
    EXPECT_THAT(lines, Contains(R"(QuarlinFindDevice(Name="path:1-1") = 0 DeviceIndex=0)"));
    EXPECT_THAT(lines, Contains(R"(note: no device with an index has the serial number "FIRST")"));
}

// The event of the removal may still be on its way when the write comes:
// libusb lists the device, but its node and its address are gone.
TEST_F(UsbBackend, AWriteToADeviceUnpluggedBeforeLibusbHeardOfItSaysItWasUnplugged)
{
    DriverSession driver(OurVendor);
    EXPECT_EQ(driver.call("devices"), "0x00000000");
    const std::string path = bed.plug(device(Ours, 0x8040, {1}));
    untilTheEventArrives(driver, [&] { return driver.call("find path:1-1") == "0 DeviceIndex=0"; });

    bed.unplug(path, usbtest::UsbTestbed::Announce::No);
    bed.plug(device(Ours, 0x8040, {1}));
    EXPECT_EQ(driver.call("write 0 " + Write), "1167");
    EXPECT_EQ(driver.call("check-access 0"), R"(1167 "the device was unplugged")");
    EXPECT_THAT(bed.transfers(), IsEmpty());
    expectClean(driver);
}

// Read from sysfs by port path, a serial number is taken only while the
// device there has the address of the one at the index (libusb may not
// have told of a replug yet).
TEST_F(UsbBackend, ASerialNumberIsOnlyEverTheDevicesOwn)
{
    const std::string path = bed.plug(device(Ours, 0x8040, {1}));
    bed.setAttribute(path, "serial", "OURS");
    DriverSession driver(OurVendor);
    EXPECT_EQ(driver.call("serial 0"), R"(0 "OURS")");
    bed.setAttribute(path, "serial", "ANOTHER");
    bed.setAttribute(path, "devnum", "99");
    EXPECT_EQ(driver.call("serial 0"), R"(1167 "")");
    expectClean(driver);
}

#ifdef __SANITIZE_ADDRESS__
constexpr int SmallStackKiB = 128;  // unoptimised frames with their redzones
#else
constexpr int SmallStackKiB = 32;
#endif

// The bytes of system.posix_acl_access: version 2, then tag, permissions
// and id of each entry, little-endian.
Bytes accessList(std::initializer_list<std::array<std::uint32_t, 3>> entries)
{
    Bytes bytes{2, 0, 0, 0};
    for (const auto& [tag, permissions, id] : entries) {
        for (const std::uint32_t v : {tag, tag >> 8, permissions, permissions >> 8})
            bytes.push_back(static_cast<std::uint8_t>(v));
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(id >> shift));
    }
    return bytes;
}

// Asked before a write, the library opens the device and closes it again,
// sending nothing, and says why this process may not open it: what the node
// allows, who the process is, and what would give it access.
TEST_F(UsbBackend, CheckingAccessOpensNothingItMayNotAndSaysWhy)
{
    if (!DriverSession::canDropFileAccessOverride()) GTEST_SKIP() << "cannot drop CAP_DAC_OVERRIDE here";
    const std::string open = bed.plug(device(Ours, 0x8040, {1}));
    const std::string plain = bed.plug(device(Ours, 0x8140, {2}));
    const std::string listed = bed.plug(device(Ours, 0x1111, {3}));
    bed.denyAccess(plain);
    bed.denyAccess(listed);
    // The nodes are this process's, and so the driver's. The owner may not
    // open it, a named entry for the same user and group may: the owner's
    // entry is the one that counts.
    const std::uint32_t uid = ::geteuid(), gid = ::getegid();
    if (!bed.setAccessList(
            listed,
            accessList({{0x01, 0, 0}, {0x02, 6, uid}, {0x04, 0, 0}, {0x08, 4, gid}, {0x10, 6, 0}, {0x20, 0, 0}})))
        GTEST_SKIP() << "the test bed's file system has no access lists";
    const passwd* user = ::getpwuid(uid);
    const group* primary = ::getgrgid(gid);
    ASSERT_TRUE(user != nullptr && primary != nullptr) << "this user and group have no names";
    const std::string me = user->pw_name, mine = primary->gr_name;
    const std::string groupFile = freshPath("usb-group");
    DriverSession driver({{"QUARLIN_USB_VENDORS", "0x1234"}, {"QUARLIN_USB_GROUP_FILE", groupFile}},
                         {.withoutFileAccessOverride = true});
    EXPECT_EQ(driver.call("check-access 0"), R"(0 "")");
    const std::string plainReason = driver.call("check-access 1");
    const std::string listedReason = driver.call("check-access 2");
    // The explanation's lookups (user and group names) fit a small stack,
    // as the first call does (threads_test.cpp's SmallStack).
    EXPECT_EQ(driver.call("on-stack " + std::to_string(SmallStackKiB) + " check-access 2"), listedReason);
    EXPECT_EQ(driver.call("check-access 7"), R"-(2 "2 QUARLIN_ERROR_NO_DEVICE (no device at that index, or an )-"
                                             R"-(index that is neither 0 to 31 nor -3)")-");
    EXPECT_EQ(driver.call("write 0 " + Write), "0");
    expectClean(driver);

    // (The driver shows the quotes around the file's name as \x22.)
    const std::string advice = "); to give it access: a group that may open it: put its name in \\x22" + groupFile +
                               "\\x22 (see libquarlin(7)) and add this user to it; or log in at the seat; or run as "
                               "root\"";
    EXPECT_THAT(
        plainReason,
        AllOf(testing::StartsWith("5 \"" + bed.devnode(plain) + " (owner " + me + ", group " + mine +
                                  ", mode 0000, no access list) may not be opened by user " + me + " (groups " + mine),
              testing::EndsWith(advice)));
    EXPECT_THAT(
        listedReason,
        AllOf(testing::StartsWith("5 \"" + bed.devnode(listed) + " (owner " + me + ", group " + mine +
                                  ", mode 0060, access list user::---, user:" + me + ":rw-, group::---, group:" + mine +
                                  ":r--, mask::rw-, other::---) may not be opened by user " + me + " (groups " + mine),
              testing::EndsWith(advice)));
    // Only the write reached a device.
    ASSERT_EQ(bed.transfers().size(), 1u);
    EXPECT_EQ(bed.transfers()[0].devnode, bed.devnode(open));
}

// A compatible device of a vendor the library does not use is only pointed
// at: in bus and port order, also with no vendor configured at all, and
// nothing is sent to it.
TEST_F(UsbBackend, UnconfiguredCompatibleDevicesArePointedAtInBusAndPortOrder)
{
    bed.plug(device(Foreign, 0x8040, {3}));
    bed.plug(device(Foreign, 0x1111, {1}));  // not compatible
    bed.plug(device(Ours, 0x8041, {2}));
    bed.plug(device(0x5678, 0x815F, {1}, 2));
    bed.plug(device(Foreign, 0x8150, {4, 2}));
    const std::string trace = freshPath("trace.log");
    EXPECT_EQ(
        run({{"QUARLIN_USB_VENDORS", "0x1234"}, {"QUARLIN_TRACE", trace}},
            {"unconfigured 0", "unconfigured 1", "unconfigured 2", "unconfigured 3", "unconfigured 0 3",
             "unconfigured 0 null", "devices"}),
        (Lines{R"(0 VendorId=0x0000ABCD ProductId=0x00008040 "1-3")",
               R"(0 VendorId=0x0000ABCD ProductId=0x00008150 "1-4.2")",
               R"(0 VendorId=0x00005678 ProductId=0x0000815F "2-1")", R"(2 VendorId=untouched ProductId=untouched "")",
               R"(87 VendorId=untouched ProductId=untouched "")", "87 VendorId=untouched ProductId=untouched untouched",
               "0x00000001"}));
    EXPECT_THAT(splitLines(readFile(trace)),
                Contains(R"(QuarlinGetUnconfiguredDevice(Position=0, Size=32) = 0 VendorId=0xABCD ProductId=0x8040 )"
                         R"(PortPath="1-3")"));
    EXPECT_EQ(
        run({{"QUARLIN_USB_VENDORS", ""}},
            {"devices", "unconfigured 0", "unconfigured 1", "unconfigured 4", "query -3"}),
        (Lines{"0x00000000", R"(0 VendorId=0x00001234 ProductId=0x00008041 "1-2")",
               R"(0 VendorId=0x0000ABCD ProductId=0x00008040 "1-3")", R"(2 VendorId=untouched ProductId=untouched "")",
               std::string(NoVendor) + " ProductId=untouched"}));
    EXPECT_THAT(bed.transfers(), IsEmpty());
}

struct NoVendorCase {
    const char* name;
    const char* vendors;
    // Compared with the whole of standard error, so an empty string demands silence.
    const char* err;  // on standard error
    const char* why;  // in the trace's description of the backend
};

void PrintTo(const NoVendorCase& c, std::ostream* out)
{
    *out << c.name;
}

class NoVendorConfigured : public UsbBackend, public testing::WithParamInterface<NoVendorCase> {};

TEST_P(NoVendorConfigured, ListsAndTouchesNothing)
{
    const NoVendorCase& c = GetParam();
    bed.plug(device(Ours, 0x8040, {1}));
    const std::string trace = freshPath("trace.log");
    DriverSession driver({{"QUARLIN_USB_VENDORS", c.vendors}, {"QUARLIN_TRACE", trace}});
    // Without a vendor, valid calls report that error, but bad arguments are still told apart:
    // request 256 does not fit into a byte and gives 87, and index 32 lies beyond the last index,
    // 31, and gives 2.
    const Lines results{driver.call("devices"),           driver.call("query 0"),
                        driver.call("query -3"),          driver.call("write 0 " + Write),
                        driver.call("write -3 " + Write), driver.call("write 0 256 0 0 0 -"),
                        driver.call("query 32")};
    EXPECT_EQ(results, (Lines{"0x00000000", NoVendor + std::string(" ProductId=untouched"),
                              NoVendor + std::string(" ProductId=untouched"), NoVendor, NoVendor, "87",
                              "2 ProductId=untouched"}));
    const DriverSession::Outcome outcome = driver.finish();
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_THAT(readFile(trace), HasSubstr("note: USB backend: no vendor ID configured (" + std::string(c.why) +
                                           "); reporting no devices"));
    EXPECT_THAT(bed.transfers(), IsEmpty());
}

// An empty setting counts as a choice and is silent. A malformed one is rejected as a whole,
// though it begins with a valid ID, and its message appears once for all seven calls.
INSTANTIATE_TEST_SUITE_P(Settings, NoVendorConfigured,
                         testing::Values(NoVendorCase{"Empty", "", "", "QUARLIN_USB_VENDORS=\"\" lists none"},
                                         NoVendorCase{"Malformed", "0x1234;0x5678",
                                                      "libquarlin: QUARLIN_USB_VENDORS: bad vendor ID "
                                                      "\"0x1234;0x5678\" (expected hexadecimal IDs 0x0001 to 0xFFFF "
                                                      "separated by commas, e.g. 0x1234,0xabcd)\n",
                                                      "QUARLIN_USB_VENDORS=\"0x1234;0x5678\" is malformed"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbBackend, CallsFromManyThreadsEachReachTheDeviceOnce)
{
    bed.plug(device(Ours, 0x8040, {1}));
    // 8 threads with 25 writes each make the 200 transfers expected below. The total alone could
    // hide one write lost and another sent twice, so they are also counted for each thread.
    EXPECT_EQ(run(OurVendor, {"hammer 8 25"}), (Lines{"0x200"}));
    const auto transfers = bed.transfers();
    ASSERT_EQ(transfers.size(), 200u);
    std::vector<int> perThread(8);
    for (const ControlTransfer& t : transfers) {
        ASSERT_EQ(setupOf(t), WriteSetup);
        ASSERT_EQ(t.data.size(), 5u);
        // The size check above makes this access valid, and at() throws for a thread number above
        // 7 instead of writing outside the vector.
        ++perThread.at(t.data[2]);  // the thread's number
    }
    EXPECT_THAT(perThread, testing::Each(25));
}

// The parent's libusb context is of no use in a child: it starts its own.
// umockdev cannot serve two processes with transfers in flight at once (they
// take each other's answers), so the parent's threads hold their writes
// while a child lives; they go on calling in all the same, the fork among
// them.
TEST_F(UsbBackend, AChildForkedWhileThreadsCallInStartsAFreshContext)
{
    bed.plug(device(Ours, 0x8040, {1}));
    const std::string trace = freshPath("trace.log");
    DriverSession driver({{"QUARLIN_USB_VENDORS", "0x1234"}, {"QUARLIN_TRACE", trace}});
    // Ten forks while eight threads call in. Each child has to see the device, query it and write
    // once; its answers and the status of the parent's writes are summed up in one line.
    EXPECT_EQ(driver.call("fork-while-calling 10 8 writes-apart"),
              "10 times: devices=0x00000001 query=0 ProductId=0x00008040 write=0; parent's writes=0");
    EXPECT_EQ(driver.call("write 0 " + Write), "0");
    expectClean(driver);

    std::vector<int> fromChildren(10), fromThreads(8);
    for (const ControlTransfer& t : bed.transfers()) {
        ASSERT_EQ(t.data.size(), 5u);
        // The third data byte names the sender: 0xC0 plus its number for a child, 0 to 7 for a
        // thread. The single write after the forks carries 0x01 there and is counted with thread
        // 1, which the lower bound used for the threads allows for.
        if (t.data[2] >= 0xC0)
            ++fromChildren.at(t.data[2] - 0xC0);
        else if (t.data[2] < 8)
            ++fromThreads.at(t.data[2]);
    }
    EXPECT_THAT(fromChildren, testing::Each(1));
    // Each thread wrote again after every child.
    EXPECT_THAT(fromThreads, testing::Each(testing::Ge(10)));
    EXPECT_THAT(splitLines(readFile(trace)),
                Contains(testing::MatchesRegex(R"(note: process [0-9]+, forked from [0-9]+: the parent's USB )"
                                               R"(context is left alone; a new one starts)")));
}

// A scan of the same devices again and the queries after them allocate
// nothing of the library's own while nothing is traced: no device's entry,
// key or name is made anew (libusb's list is its own).
TEST_F(UsbBackend, ScanningTheSameDevicesAgainAllocatesNothing)
{
    for (unsigned port = 1; port <= 8; ++port) bed.plug(device(Ours, 0x8040, {port}));
    DriverSession driver(OurVendor);
    // The first scan creates the entries for the eight devices. It has to come before the
    // counting, which is about a repeated scan alone.
    EXPECT_EQ(driver.call("devices"), "0x000000FF");
    // The answer carries the mask as well, so a scan that allocated nothing because it found
    // nothing would not pass.
    const std::string allocations = driver.call("allocations");
    if (allocations == "0x000000FF: not counted") GTEST_SKIP() << "the sanitizer owns the allocator";
    EXPECT_EQ(allocations, "0x000000FF: 0 allocations");
}

// Every call path, failures and hot-plugging included, thousands of times:
// no file descriptor may stay open, and (under LeakSanitizer) no memory or
// device reference may be lost.
TEST_F(UsbBackend, ThousandsOfCallsLeaveNothingBehind)
{
    bed.plug(device(Ours, 0x8040, {1}));
    const std::string stalling = bed.plug(device(Ours, 0x1111, {2}));
    bed.setAnswer(stalling, Answer::Stall);
    DriverSession driver(OurVendor);
    EXPECT_EQ(driver.call("devices"), "0x00000003");
    EXPECT_EQ(driver.call("write 0 " + Write), "0");
    const std::string open = driver.call("fds");

    EXPECT_EQ(driver.call("repeat 2000 devices"), "2000 times: 0x00000003");
    EXPECT_EQ(driver.call("repeat 2000 query -3"), "2000 times: " + id(0x8040));
    EXPECT_EQ(driver.call("repeat 1000 write -3 " + Write), "1000 times: 0");
    EXPECT_EQ(driver.call("repeat 300 write 1 " + Write), "300 times: 31");
    for (int i = 0; i < 20; ++i) {
        const std::string extra = bed.plug(device(Ours, 0x2222, {3}));
        ASSERT_EQ(driver.call("await 0x7 10000"), "0x00000007") << "round " << i;
        ASSERT_EQ(driver.call("write 2 " + Write), "0");
        bed.unplug(extra);
        ASSERT_EQ(driver.call("await-query 1167 2 10000"), "1167 ProductId=untouched") << "round " << i;
        ASSERT_EQ(driver.call("write 2 " + Write), "1167");
        ASSERT_EQ(driver.call("await 0x3 10000"), "0x00000003");
    }
    EXPECT_EQ(driver.call("fds"), open);
    expectClean(driver);
    EXPECT_EQ(bed.transfers().size(), 1u + 1000u + 300u + 20u);
}

// What each device was given, recorded per appearance: its port path, bus
// and address, as the node is now.
class UsbRecords : public UsbBackend {
protected:
    UsbRecords()
    {
        std::filesystem::create_directory(directory);
        ::chmod(directory.c_str(), 01777);
    }

    Environment recording() const { return {{"QUARLIN_USB_VENDORS", "0x1234"}, {"QUARLIN_RECORD_DIR", directory}}; }

    // A record file of `owner` and `group` for the device at 1-1, bus 1,
    // address 7, saying it was given 7D.
    void putRecord(unsigned owner, unsigned group)
    {
        const std::string boot = readFile("/proc/sys/kernel/random/boot_id").substr(0, 36);
        const std::string path = directory + "/1-1:1:7:" + std::to_string(owner);
        std::ofstream(path) << "quarlin-record 1\nboot " << boot
                            << "\nappearance 1-1 1 7\ndevice 0x1234 0x8040\nserial \"\"\nfailures 0\n"
                               "last 1 1799100000000000000 77 ansible ordered 0x2E 0x0000 0x0000 7D 0\n"
                               "success 1 1799100000000000000 77 ansible ordered 0x2E 0x0000 0x0000 7D 0\n";
        ASSERT_EQ(::chown(path.c_str(), owner, group), 0) << std::strerror(errno);
    }

    const std::string directory = freshPath("records");
};

// A replug gives the device a new address: a new appearance, which starts
// with nothing recorded, whatever the one before was given.
TEST_F(UsbRecords, AReplugStartsAfresh)
{
    const std::string first = bed.plug(device(Ours, 0x8040, {1}));
    EXPECT_THAT(run(recording(), {"recorded-write 0 " + Write + " watchdog-set", "record 0"}),
                ElementsAre(StartsWith("0 NotKept=\"\" Before: path=1-1 serial=\"\" ids=0x1234:0x8040 bus=1 address="),
                            AllOf(HasSubstr(" present=1 state=known last=[0x2E 0x0000 0x0000 7D0001F7FF status=0 "
                                            "program=watchdog-set uid=" +
                                            std::to_string(::geteuid()) + "]"),
                                  HasSubstr(" configured=1 "))));
    ASSERT_EQ(bed.transfers().size(), 1u);
    bed.unplug(first);
    bed.plug(device(Ours, 0x8040, {1}));
    const Lines after = run(recording(), {"record 0", "record-at 0"});
    EXPECT_THAT(after[0], AllOf(HasSubstr(" present=1 state=none configured=0 failures=0"), Not(HasSubstr("last="))));
    // The appearance before, recorded and gone.
    EXPECT_THAT(after[1], AllOf(StartsWith("0 path=1-1 "), HasSubstr(" present=0 state=known ")));
}

// Whose record file counts: a user who may write the node, by its owner's
// bits, its group's (the file's group shows membership) or its access list.
struct Trust {
    const char* name;
    unsigned nodeOwner, nodeGroup, nodeMode;
    Bytes accessList;  // none when empty
    unsigned fileOwner, fileGroup;
    bool counts;
};

void PrintTo(const Trust& c, std::ostream* out)
{
    *out << c.name;
}

class RecordTrust : public UsbRecords, public testing::WithParamInterface<Trust> {};

constexpr unsigned Nobody = 65534, Users = 100, NoGroup = 65534;

TEST_P(RecordTrust, AFileCountsWhenItsOwnerMayWriteTheNode)
{
    const Trust& c = GetParam();
    Device d = device(Ours, 0x8040, {1});
    d.address = 7;
    const std::string path = bed.plug(d);
    bed.setNodeOwner(path, c.nodeOwner, c.nodeGroup, c.nodeMode);
    if (!c.accessList.empty() && !bed.setAccessList(path, c.accessList))
        GTEST_SKIP() << "the test bed's file system has no access lists";
    putRecord(c.fileOwner, c.fileGroup);
    const std::string record = run(recording(), {"record 0"})[0];
    if (c.counts) {
        EXPECT_THAT(record, HasSubstr(" state=known last=[0x2E 0x0000 0x0000 7D status=0 program=ansible uid=65534]"));
    } else {
        EXPECT_THAT(record, HasSubstr(" state=unknown "));
        EXPECT_THAT(record,
                    HasSubstr("reason=\"\"1-1:1:7:65534\" belongs to uid 65534, who may not write the device\""));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordTrust,
    testing::Values(Trust{"TheNodesOwner", Nobody, 0, 0600, {}, Nobody, NoGroup, true},
                    Trust{"TheOwnerOfANodeOnlyItsOwnerMayRead", Nobody, 0, 0400, {}, Nobody, NoGroup, false},
                    Trust{"AMemberOfAWritingGroup", 0, Users, 0660, {}, Nobody, Users, true},
                    Trust{"AFileOfAnotherGroup", 0, Users, 0660, {}, Nobody, NoGroup, false},
                    Trust{"AMemberOfAGroupThatMayOnlyRead", 0, Users, 0640, {}, Nobody, Users, false},
                    Trust{"AListedUser", 0, 0, 0600,
                          accessList({{0x01, 6, 0}, {0x02, 6, Nobody}, {0x04, 0, 0}, {0x10, 6, 0}, {0x20, 0, 0}}),
                          Nobody, NoGroup, true},
                    Trust{"AListedUserTheMaskHoldsBack", 0, 0, 0600,
                          accessList({{0x01, 6, 0}, {0x02, 6, Nobody}, {0x04, 0, 0}, {0x10, 4, 0}, {0x20, 0, 0}}),
                          Nobody, NoGroup, false},
                    Trust{"AMemberOfAListedGroup", 0, 0, 0600,
                          accessList({{0x01, 6, 0}, {0x04, 0, 0}, {0x08, 6, Users}, {0x10, 6, 0}, {0x20, 0, 0}}),
                          Nobody, Users, true},
                    Trust{"AMemberOfTheOwningGroupByTheList", 0, Users, 0600,
                          accessList({{0x01, 6, 0}, {0x02, 4, Nobody}, {0x04, 6, 0}, {0x10, 6, 0}, {0x20, 0, 0}}),
                          Nobody, Users, true}),
    [](const testing::TestParamInfo<Trust>& info) { return info.param.name; });

// The writer gives its file the node's group when it belongs to it, so that
// readers count it; otherwise the file keeps the group it was made with
// (here the directory's, which it passes on).
TEST_F(UsbRecords, TheWritersFileGetsTheNodesGroupWhenItIsAMember)
{
    ASSERT_EQ(::chown(directory.c_str(), 0, NoGroup), 0);
    ::chmod(directory.c_str(), 03777);
    const std::string writable = bed.plug(device(Ours, 0x8040, {1}));
    const std::string readable = bed.plug(device(Ours, 0x8040, {2}));
    bed.setNodeOwner(writable, 0, ::getegid(), 0660);
    bed.setNodeOwner(readable, 0, ::getegid(), 0640);
    const Lines written = run(
        recording(), {"recorded-write 0 " + Write + " watchdog-set", "recorded-write 1 " + Write + " watchdog-set"});
    EXPECT_THAT(written, Each(StartsWith("0 NotKept=\"\"")));
    const auto groupOf = [&](const std::string& port) {
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            const std::string name = entry.path().filename();
            struct stat st {};
            if (name.starts_with(port + ":") && !name.ends_with(".lock") && ::stat(entry.path().c_str(), &st) == 0)
                return st.st_gid;
        }
        return static_cast<gid_t>(-1);
    };
    EXPECT_EQ(groupOf("1-1"), ::getegid());
    EXPECT_EQ(groupOf("1-2"), NoGroup);
}

}  // namespace
