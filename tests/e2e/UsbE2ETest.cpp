// The real program on an emulated USB bus: the library's libusb backend
// finds the device of the configured vendor at the automatic index, and the
// record of the typical run reaches the device as one control transfer.

#include "ProgramTest.h"

#include "UsbTestbed.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

constexpr std::uint16_t Vendor = 0x1234;

class UsbE2E : public ProgramTest {
protected:
    void SetUp() override
    {
        if (!bed.available()) GTEST_SKIP() << usbtest::UsbTestbed::unavailableReason();
        ProgramTest::SetUp();
    }
    // The program goes before the bed it talks to.
    void TearDown() override
    {
        program.reset();
        EXPECT_TRUE(bed.unexpected().empty());
    }

    void StartOnUsb() { Start({{"QUARLIN_USB_VENDORS", "0x1234"}, {"QUARLIN_SIMULATE", "\x01"}}); }

    usbtest::UsbTestbed bed;
};

TEST_F(UsbE2E, TheTypicalRunReachesTheDevice)
{
    bed.plug({.vendorId = Vendor, .productId = 0x8040, .ports = {1}});
    StartOnUsb();
    const Window w = WaitForMainWindow();
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(x.FindWindows("Detect").empty()) << "the one compatible device is the automatic index";
    ComposeAndSet(w);

    ASSERT_TRUE(bed.waitForTransfers(1, 10s)) << Trace();
    const usbtest::ControlTransfer t = bed.transfers().front();
    EXPECT_EQ(t.setup, (std::array<std::uint8_t, 8>{0x40, 0x2E, 0, 0, 0, 0, 5, 0}));
    EXPECT_EQ(t.data, (std::vector<std::uint8_t>{0x7D, 0x00, 0x01, 0xF7, 0xFF}));
    EXPECT_EQ(CopyMemo(w), "Watchdog config set!");
    EXPECT_NE(Trace().find(WriteLine("-3", "7D 00 01 F7 FF", "0")), std::string::npos) << Trace();
    EXPECT_EQ(bed.transfers().size(), 1u);
    CloseAndExpectCodeZero(w);
}

TEST_F(UsbE2E, ARejectedRequestShowsItsStatus)
{
    bed.plug({.vendorId = Vendor, .productId = 0x8141, .ports = {2}, .answer = usbtest::Answer::Stall});
    StartOnUsb();
    const Window w = WaitForMainWindow();
    ASSERT_NE(w, 0u);
    ClickAt(w, mainForm.Centre("SetWatchdogButton"));
    ASSERT_TRUE(bed.waitForTransfers(1, 10s)) << Trace();
    EXPECT_EQ(CopyMemo(w), "Error 31 setting watchdog config.");
    CloseAndExpectCodeZero(w);
}

// No vendor configured: the dialog's texts stay as they are, and the
// program says why once, on standard error, as it starts.
TEST_F(UsbE2E, WithoutAVendorTheReasonGoesToStandardErrorOnce)
{
    bed.plug({.vendorId = Vendor, .productId = 0x8040, .ports = {1}});
    const std::string missing = tracePath + ".usb-vendors";
    Start({{"QUARLIN_USB_VENDORS", ""}, {"QUARLIN_USB_VENDOR_FILE", missing}, {"QUARLIN_SIMULATE", "\x01"}});
    const Window detect = WaitForDetect();
    ASSERT_NE(detect, 0u);
    ClickAt(detect, detectForm.Centre("DetectButton"));
    ASSERT_TRUE(WaitForFileText(tracePath, "GetDevices() = 0x00000000\n", 10s));
    const std::string reason =
        "\nwatchdog-sample: no USB vendor ID is configured, so no device can be reached: put "
        "the device's vendor ID (lsusb shows it: 1234 in \"ID 1234:8040\") into " +
        missing + " or set QUARLIN_USB_VENDORS, then replug the device; see libquarlin(7)\n";
    // Qt may say things of its own before.
    const std::string output = "\n" + Output();
    const auto at = output.find(reason);
    EXPECT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find(reason, at + 1), std::string::npos) << output;
    CloseAndExpectCodeZero(detect);
    EXPECT_TRUE(bed.transfers().empty());
}

// A compatible device of a vendor that is not configured: nothing is sent
// to it, and standard error says which vendors are used and what to add.
TEST_F(UsbE2E, ADeviceOfAnotherVendorIsPointedAtOnStandardError)
{
    bed.plug({.vendorId = 0x4321, .productId = 0x8040, .ports = {3}});
    Start({{"QUARLIN_USB_VENDORS", "0x1234"}, {"QUARLIN_SIMULATE", "\x01"}});
    const Window detect = WaitForDetect();
    ASSERT_NE(detect, 0u);
    const std::string output = "\n" + Output();
    EXPECT_NE(output.find("\nwatchdog-sample: vendors: vendor IDs 0x1234 (QUARLIN_USB_VENDORS=\"0x1234\")\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\nwatchdog-sample: not configured: vendor ID 0x4321, product ID 0x8040 at path 1-3, a "
                          "compatible product of a vendor the library is not given: add 0x4321 to "
                          "QUARLIN_USB_VENDORS\n"),
              std::string::npos)
        << output;
    CloseAndExpectCodeZero(detect);
    EXPECT_TRUE(bed.transfers().empty());
}

}  // namespace
