#pragma once

// An emulated USB bus for tests: devices in a umockdev test bed whose
// control transfers are recorded and answered as the test says.
//
// It works only under umockdev's preload (run the test under
// umockdev-wrapper); available() says so. Child processes started while the
// bed exists see its devices through the environment it sets (UMOCKDEV_DIR;
// LD_PRELOAD is inherited), and their ioctls are answered here, on a worker
// thread of umockdev's. Keep the bed alive until such a child has exited,
// and run one child at a time: umockdev names a process's uevent socket
// $UMOCKDEV_DIR/event<descriptor>, and two started at once with the same
// descriptor count collide (libusb_init fails, or one hears no hot-plug
// events). A child forked without exec opens no such socket, but should not
// have a transfer in flight while another process does (seen: a thread
// waiting for ever in the preload's recv()). Each test process has a bed,
// and a directory, of its own.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace usbtest {

// How the emulated device answers a control transfer.
enum class Answer {
    Accept,   // takes all the data
    Stall,    // the request is refused (the URB ends with -EPIPE)
    Timeout,  // never completes; a cancelled transfer ends with -ENOENT
    Short,    // takes one byte less than it was sent
    Gone,     // every ioctl fails with ENODEV, as for a device pulled out mid-way
};

struct Device {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t release = 0x0100;  // bcdDevice
    unsigned bus = 1;                // 1 ... 127
    // Ports from the root hub down: {3} is port 3 of the root hub, {2, 4}
    // port 4 of a hub on root port 2. Hubs are added as needed.
    std::vector<unsigned> ports{1};
    unsigned address = 0;  // 0: the bus's next free address
    Answer answer = Answer::Accept;
};

struct ControlTransfer {
    std::string devnode;  // /dev/bus/usb/BBB/DDD
    std::array<std::uint8_t, 8> setup{};
    std::vector<std::uint8_t> data;  // the data stage, host to device
};

// "40 2E 00 00 00 00 05 00|7D 00 01 F7 FF": the setup, then the data, as
// the programs around a test bed record a transfer for a script.
std::string transferLine(const ControlTransfer& transfer);

class UsbTestbed {
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // False when umockdev's preload is missing; then nothing else works.
    bool available() const;
    static const char* unavailableReason();

    // Plugs the device in (connected processes get an "add" event) and
    // returns its sysfs path, the handle for the functions below.
    std::string plug(const Device& device);
    // Sends the "remove" event, then removes the device. Not announced, the
    // device is gone before connected processes hear of it, as when the
    // event is still on its way.
    enum class Announce { Yes, No };
    void unplug(const std::string& syspath, Announce announce = Announce::Yes);
    void setAnswer(const std::string& syspath, Answer answer);
    // A sysfs attribute of the device, such as "serial", which the kernel
    // has for a device with a serial number.
    void setAttribute(const std::string& syspath, const std::string& name, const std::string& value);
    // Completes the transfers that Answer::Timeout holds as Accept would
    // have, and accepts the following ones: a test can keep a caller inside
    // a transfer for as long as it needs.
    void acceptHeld(const std::string& syspath);
    // The device node becomes mode 000: open() fails with EACCES for a
    // process without CAP_DAC_OVERRIDE.
    void denyAccess(const std::string& syspath);
    // The node gets this owner, group and mode (chown and chmod).
    void setNodeOwner(const std::string& syspath, unsigned owner, unsigned group, unsigned mode);
    // The node gets this POSIX access list (system.posix_acl_access, as
    // the kernel takes it), which also sets its mode's group bits to the
    // mask; false when the file system has no access lists.
    bool setAccessList(const std::string& syspath, const std::vector<std::uint8_t>& list);
    std::string devnode(const std::string& syspath) const;

    std::vector<ControlTransfer> transfers() const;
    // True once at least count transfers arrived.
    bool waitForTransfers(std::size_t count, std::chrono::milliseconds timeout) const;
    // ioctls the emulation does not know, one description each; a test
    // should expect none.
    std::vector<std::string> unexpected() const;

    struct State;  // opaque; public only for umockdev's callbacks

private:
    std::unique_ptr<State> state_;
};

}  // namespace usbtest
