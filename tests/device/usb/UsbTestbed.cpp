/*
 * Emulates USB devices and the hubs above them on a umockdev testbed and answers the usbfs ioctls
 * of the processes that open them. plug() enters nodes in a map under the mutex and, once it is
 * released, publishes them to umockdev. From then on ioctls reach State::handle(), which records
 * each control transfer and completes, fails or holds its URB as the node's Answer says. A held
 * URB sits in the node's waiting list, a finished one in done until its client reaps it. Test
 * thread and callbacks share this state under State::mutex, and the condition variable wakes a
 * test that waits for transfers.
 */
#include "UsbTestbed.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/xattr.h>

// <linux/ioctl.h> first, or <linux/usbdevice_fs.h> does not compile.
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <umockdev.h>

namespace usbtest {
namespace {

// Hubs are nobody's product here; any ID the tests do not configure.
constexpr std::uint16_t HubVendorId = 0x0001;
constexpr std::uint16_t HubProductId = 0x0002;

std::string hexBytes(const std::vector<std::uint8_t>& bytes)
{
    // Two lower-case digits per byte, high half first: 0x1A becomes "1a".
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text.push_back(Hex[b >> 4]);
        text.push_back(Hex[b & 0xF]);
    }
    return text;
}

// Device, configuration and one interface descriptor, as sysfs shows them.
std::vector<std::uint8_t> descriptors(std::uint16_t vendor, std::uint16_t product, std::uint16_t release, bool hub)
{
    // 0x09 is the USB hub class. 0x00 leaves the class to the interface, which then says 0xFF,
    // vendor-specific.
    const std::uint8_t deviceClass = hub ? 0x09 : 0x00;
    const std::uint8_t interfaceClass = hub ? 0x09 : 0xFF;
    // Descriptors hold 16-bit values low byte first, so 0x1234 is stored as 34 12.
    const auto lo = [](unsigned v) { return static_cast<std::uint8_t>(v & 0xFF); };
    const auto hi = [](unsigned v) { return static_cast<std::uint8_t>(v >> 8); };
    return {
        // device: USB 2.0, 64-byte endpoint 0, one configuration
        0x12,
        0x01,
        0x00,
        0x02,
        deviceClass,
        0x00,
        0x00,
        0x40,
        lo(vendor),
        hi(vendor),
        lo(product),
        hi(product),
        lo(release),
        hi(release),
        0x00,
        0x00,
        0x00,
        0x01,
        // configuration 1: 18 bytes in all, one interface, bus-powered, 100 mA
        0x09,
        0x02,
        0x12,
        0x00,
        0x01,
        0x01,
        0x00,
        0x80,
        0x32,
        // interface 0, no endpoints besides endpoint 0
        0x09,
        0x04,
        0x00,
        0x00,
        0x00,
        interfaceClass,
        0x00,
        0x00,
        0x00,
    };
}

// Pads to the three digits of usbfs paths: 5 gives "005". The buffer is reused by the next call on
// the same thread, so copy the result before calling again.
char* text3(unsigned n)
{
    static thread_local char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%03u", n);
    return buffer;
}

// A submitted URB that its client has not reaped yet. Copies of this struct share the one
// reference, so it must be released through just one of them.
struct Urb {
    UMockdevIoctlClient* client;  // compared only
    UMockdevIoctlData* data;      // one reference: the client's usbdevfs_urb
};

// The status is 0 or a negative errno, as the kernel reports it in a URB. actualLength counts the
// data stage alone, without the 8 setup bytes in front of it.
void completeUrb(Urb& urb, int status, int actualLength)
{
    auto* u = reinterpret_cast<usbdevfs_urb*>(urb.data->data);
    u->status = status;
    u->actual_length = actualLength;
}

// One emulated device or hub. The implicit destructor releases no GObject references, so whoever
// erases a node has to release its handler and its URBs first.
struct Node {
    std::string syspath;
    std::string devnode;
    unsigned bus = 0;
    unsigned address = 0;
    Answer answer = Answer::Accept;
    UMockdevIoctlBase* handler = nullptr;  // none for hubs
    std::vector<Urb> waiting;              // submitted, not yet answered
    std::deque<Urb> done;                  // answered, to be reaped
};

// Releases the URBs of one client, or those of all clients if `client` is null. Call with the
// mutex held. The lambda is generic because waiting is a vector and done a deque.
void dropUrbs(Node& node, UMockdevIoctlClient* client)
{
    const auto drop = [&](auto& urbs) {
        for (auto it = urbs.begin(); it != urbs.end();) {
            if (client == nullptr || it->client == client) {
                g_object_unref(it->data);
                it = urbs.erase(it);
            } else {
                ++it;
            }
        }
    };
    drop(node.waiting);
    drop(node.done);
}

}  // namespace

struct UsbTestbed::State {
    UMockdevTestbed* bed = nullptr;
    bool available = false;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, Node> nodes;  // by sysfs path
    // Highest address given out so far, by bus. Unplugging does not lower it, so an automatically
    // chosen address is not used twice.
    std::map<unsigned, unsigned> lastAddress;
    // In order of submission, including transfers that are then stalled or held.
    std::vector<ControlTransfer> transfers;
    // One line of text for each ioctl that handle() refused as unknown or malformed.
    std::vector<std::string> unexpected;

    // An ioctl names its device by device node, while the map is keyed by sysfs path, hence the
    // search. The pointer may be used only while the mutex is held.
    Node* byDevnode(const std::string& devnode)
    {
        for (auto& [path, node] : nodes) {
            if (node.devnode == devnode) return &node;
        }
        return nullptr;
    }

    // Throws for an unknown path, which makes it the check for the public methods too. Use the
    // reference only under the mutex.
    Node& node(const std::string& syspath)
    {
        const auto it = nodes.find(syspath);
        if (it == nodes.end()) throw std::logic_error("no emulated device at " + syspath);
        return it->second;
    }

    // Enters the node (call with the mutex held) and returns its sysfs
    // description.
    std::string enter(const std::string& parent, const std::string& sysname, unsigned bus, unsigned address,
                      const std::string& devpath, std::uint16_t vendor, std::uint16_t product, std::uint16_t release,
                      Answer answer, bool hub);
    // Makes an entered node appear; without the mutex, since umockdev may
    // wait for its worker thread, which may be waiting for the mutex.
    void publish(const std::string& syspath, const std::string& description);

    gboolean handle(UMockdevIoctlClient* client);
    void vanished(UMockdevIoctlClient* client);
};

namespace {

// `state` is the State pointer given to g_signal_connect, so the State has to outlive the attached
// handler.
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer state)
{
    return static_cast<UsbTestbed::State*>(state)->handle(client);
}

void onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer state)
{
    static_cast<UsbTestbed::State*>(state)->vanished(client);
}

}  // namespace

std::string UsbTestbed::State::enter(const std::string& parent, const std::string& sysname, unsigned bus,
                                     unsigned address, const std::string& devpath, std::uint16_t vendor,
                                     std::uint16_t product, std::uint16_t release, Answer answer, bool hub)
{
    Node n;
    n.syspath = parent + "/" + sysname;
    n.bus = bus;
    n.address = address;
    n.answer = answer;
    const std::string busText = text3(bus);
    const std::string addressText = text3(address);
    n.devnode = "/dev/bus/usb/" + busText + "/" + addressText;
    // Both uniqueness checks come before the handler is created, so a throw leaves neither a map
    // entry nor a reference behind.
    if (nodes.count(n.syspath) != 0) throw std::logic_error("a device is plugged in at " + n.syspath + " already");
    for (const auto& [path, other] : nodes) {
        if (other.devnode == n.devnode)
            throw std::logic_error("address " + std::to_string(address) + " on bus " + std::to_string(bus) +
                                   " is taken");
    }

    char ids[32];
    // Each ID has exactly four digits, which the offsets 0, 5 and 10 below rely on: "1234 8040
    // 0100". The PRODUCT property has no padding and reads "1234/8040/100" for the same device.
    std::snprintf(ids, sizeof ids, "%04x %04x %04x", vendor, product, release);
    const std::string vendorText(ids, 4), productText(ids + 5, 4), releaseText(ids + 10, 4);
    char productProperty[32];
    std::snprintf(productProperty, sizeof productProperty, "%x/%x/%x", vendor, product, release);

    // umockdev's device description: P is the sysfs path, N the node below /dev, E a udev
    // property, A a text attribute and H a binary attribute in hexadecimal. The blank in
    // "bNumInterfaces= 1" is the kernel's own padding to two characters.
    const std::string description = "P: " + n.syspath.substr(4) +
                                    "\n"  // without "/sys"
                                    "N: bus/usb/" +
                                    busText + "/" + addressText +
                                    "\n"
                                    "E: DEVNAME=" +
                                    n.devnode +
                                    "\n"
                                    "E: DEVTYPE=usb_device\n"
                                    "E: DRIVER=usb\n"
                                    "E: SUBSYSTEM=usb\n"
                                    "E: BUSNUM=" +
                                    busText +
                                    "\n"
                                    "E: DEVNUM=" +
                                    addressText +
                                    "\n"
                                    "E: PRODUCT=" +
                                    productProperty +
                                    "\n"
                                    "A: busnum=" +
                                    std::to_string(bus) +
                                    "\n"
                                    "A: devnum=" +
                                    std::to_string(address) +
                                    "\n"
                                    "A: devpath=" +
                                    devpath +
                                    "\n"
                                    "A: idVendor=" +
                                    vendorText +
                                    "\n"
                                    "A: idProduct=" +
                                    productText +
                                    "\n"
                                    "A: bcdDevice=" +
                                    releaseText +
                                    "\n"
                                    "A: bDeviceClass=" +
                                    (hub ? "09" : "00") +
                                    "\n"
                                    "A: bConfigurationValue=1\n"
                                    "A: bNumConfigurations=1\n"
                                    "A: bNumInterfaces= 1\n"
                                    "A: speed=480\n"
                                    "A: maxchild=" +
                                    (hub ? "4" : "0") +
                                    "\n"
                                    "H: descriptors=" +
                                    hexBytes(descriptors(vendor, product, release, hub)) + "\n";

    // Hubs get no handler, so code that attaches, detaches or releases one has to test for null
    // first.
    if (!hub) {
        n.handler = umockdev_ioctl_base_new();
        g_signal_connect(n.handler, "handle-ioctl", G_CALLBACK(onIoctl), this);
        g_signal_connect(n.handler, "client-vanished", G_CALLBACK(onVanished), this);
    }
    // The key is copied from n.syspath before the node itself is moved, because a pair initialises
    // its first member first.
    nodes.emplace(n.syspath, std::move(n));
    return description;
}

void UsbTestbed::State::publish(const std::string& syspath, const std::string& description)
{
    UMockdevIoctlBase* handler = nullptr;
    std::string devnode;
    {
        // Copies what the umockdev calls below need, so that the lock can go before they start.
        std::lock_guard lock(mutex);
        handler = node(syspath).handler;
        devnode = node(syspath).devnode;
    }
    // Undoes enter() and throws. It takes the mutex itself, so it must not be called with the
    // mutex held. The message is built before the error is cleared, since it reads the error's
    // text.
    const auto fail = [&](const std::string& what, GError* error) {
        const std::string message = what + ": " + (error ? error->message : "unknown error");
        g_clear_error(&error);
        std::lock_guard lock(mutex);
        if (handler) g_object_unref(handler);
        nodes.erase(syspath);
        throw std::runtime_error(message);
    };
    GError* error = nullptr;
    // Before the device appears, so that no process can open it unanswered.
    if (handler && !umockdev_testbed_attach_ioctl(bed, devnode.c_str(), handler, &error))
        fail("umockdev_testbed_attach_ioctl(" + devnode + ")", error);
    // If this fails, the handler is detached again before fail() gives up our reference to it.
    if (!umockdev_testbed_add_from_string(bed, description.c_str(), &error)) {
        if (handler) umockdev_testbed_detach_ioctl(bed, devnode.c_str(), nullptr);
        fail("umockdev_testbed_add_from_string(" + description + ")", error);
    }
}

// Answers one ioctl. Every path completes the client exactly once and returns TRUE, which tells
// umockdev that the request has been dealt with; a new case must do the same, or the calling
// process stays blocked in its ioctl.
gboolean UsbTestbed::State::handle(UMockdevIoctlClient* client)
{
    const gulong request = umockdev_ioctl_client_get_request(client);
    const std::string devnode = umockdev_ioctl_client_get_devnode(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    std::unique_lock lock(mutex);
    Node* node = byDevnode(devnode);
    // Fails the ioctl with `error` and keeps a line about it for unexpected(). Needs the mutex
    // held, as it appends to shared state.
    const auto refuse = [&](const char* what, int error) {
        char text[160];
        std::snprintf(text, sizeof text, "%s: ioctl 0x%lX: %s", devnode.c_str(), request, what);
        unexpected.emplace_back(text);
        changed.notify_all();
        umockdev_ioctl_client_complete(client, -1, error);
        return TRUE;
    };
    if (node == nullptr) return refuse("no such emulated device", ENODEV);
    // Tested ahead of the switch, so that reaping and discarding fail with ENODEV too, as they
    // would after a real unplug. This is a configured answer and therefore not listed as
    // unexpected.
    if (node->answer == Answer::Gone) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }

    GError* error = nullptr;
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        // Follows the pointer at offset 0 of the argument to the caller's 32-bit word. The result
        // is a reference of our own, to be released on each way out.
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(__u32), &error);
        if (caps == nullptr) {
            g_clear_error(&error);
            return refuse("cannot read the argument", EFAULT);
        }
        const __u32 value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION;
        std::memcpy(caps->data, &value, sizeof value);
        g_object_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_SUBMITURB: {
        // This reference passes to the Urb stored below and lives until the reap or dropUrbs().
        // The error paths before that have to release it themselves.
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        if (data == nullptr) {
            g_clear_error(&error);
            return refuse("cannot read the URB", EFAULT);
        }
        auto* urb = reinterpret_cast<usbdevfs_urb*>(data->data);
        // A control URB's buffer begins with the 8-byte setup packet; with fewer bytes the copy
        // below would read past its end.
        if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8) {
            g_object_unref(data);
            return refuse("not a control URB", EINVAL);
        }
        UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer),
                                                                static_cast<gsize>(urb->buffer_length), &error);
        if (buffer == nullptr) {
            g_clear_error(&error);
            g_object_unref(data);
            return refuse("cannot read the URB's buffer", EFAULT);
        }
        ControlTransfer transfer;
        transfer.devnode = devnode;
        std::copy_n(buffer->data, 8, transfer.setup.begin());
        // wLength, low byte first: bytes 02 01 give 0x0102 = 258.
        const int length = transfer.setup[6] | (transfer.setup[7] << 8);
        // Bit 7 of the request type is the direction: 0x40 sends data to the device, 0xC0 reads
        // from it.
        const bool out = (transfer.setup[0] & 0x80) == 0;
        // Limited to what the buffer holds after the setup packet: a wLength of 64 with a 24-byte
        // buffer records 16 bytes.
        if (out) transfer.data.assign(buffer->data + 8, buffer->data + 8 + std::min(length, buffer->data_len - 8));
        g_object_unref(buffer);
        transfers.push_back(std::move(transfer));

        Urb pending{client, data};
        // The submission itself succeeds in each case; the client learns the outcome when it
        // reaps. Timeout leaves the URB waiting until the client discards it or acceptHeld()
        // completes it. Gone has returned above and is listed to keep the switch complete.
        switch (node->answer) {
        case Answer::Accept:
            completeUrb(pending, 0, length);
            node->done.push_back(pending);
            break;
        case Answer::Short:
            // One byte less than asked for: 8 becomes 7, while 0 stays 0.
            completeUrb(pending, 0, std::max(length - 1, 0));
            node->done.push_back(pending);
            break;
        case Answer::Stall:
            completeUrb(pending, -EPIPE, 0);
            node->done.push_back(pending);
            break;
        case Answer::Timeout:
        case Answer::Gone:
            node->waiting.push_back(pending);
            break;
        }
        changed.notify_all();
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
        // Looks for this client's URBs only, since several processes may have the node open, and
        // takes the one that finished first. With none ready, both requests get EAGAIN.
        const auto ready =
            std::find_if(node->done.begin(), node->done.end(), [&](const Urb& u) { return u.client == client; });
        if (ready == node->done.end()) {
            // The pause must not hold up the test thread or other callbacks. `node` may not be
            // used from here on, as it could be erased.
            lock.unlock();
            // The node polls as always readable; a short pause keeps libusb's
            // event loop from spinning on this.
            g_usleep(1000);
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return TRUE;
        }
        UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
        if (slot == nullptr) {
            g_clear_error(&error);
            return refuse("cannot read the argument", EFAULT);
        }
        // Copied out first, because erasing invalidates the iterator.
        const Urb urb = *ready;
        node->done.erase(ready);
        // Hands back the URB's address in the client, by which the client recognises which of its
        // URBs has finished.
        umockdev_ioctl_data_set_ptr(slot, 0, urb.data);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(slot);
        g_object_unref(urb.data);
        return TRUE;
    }
    case USBDEVFS_DISCARDURB: {
        // The argument is the URB's address in the client.
        gulong address = 0;
        // Copies no more than the argument holds; `address` starts at 0, so bytes not supplied
        // stay zero.
        std::memcpy(&address, arg->data, std::min<std::size_t>(sizeof address, arg->data_len));
        // The address alone would not do: two processes can have URBs at the same address.
        const auto it = std::find_if(node->waiting.begin(), node->waiting.end(), [&](const Urb& u) {
            return u.client == client && u.data->client_addr == address;
        });
        // The URB was never submitted or has finished already. A cancellation may well lose that
        // race, so it is not recorded as unexpected.
        if (it == node->waiting.end()) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        Urb urb = *it;
        node->waiting.erase(it);
        // -ENOENT is the kernel's status for a discarded URB. It moves to done because the client
        // still has to reap it.
        completeUrb(urb, -ENOENT, 0);
        node->done.push_back(urb);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    default:
        return refuse("not emulated", ENOTTY);
    }
}

// A client that is gone will not reap, so its references are released here, on whichever nodes
// they are. The transfers it made stay recorded.
void UsbTestbed::State::vanished(UMockdevIoctlClient* client)
{
    std::lock_guard lock(mutex);
    for (auto& [path, node] : nodes) dropUrbs(node, client);
}

UsbTestbed::UsbTestbed() : state_(std::make_unique<State>())
{
    state_->bed = umockdev_testbed_new();
    // Only now: asked before a bed exists, umockdev answers no and keeps that.
    state_->available = umockdev_in_mock_environment();
}

UsbTestbed::~UsbTestbed()
{
    // The handlers are gathered under the mutex but detached without it, for the reason given at
    // publish(): umockdev may wait for a worker that wants the mutex. Our own references go last,
    // after the bed's.
    std::vector<std::pair<std::string, UMockdevIoctlBase*>> handlers;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& [path, node] : state_->nodes) {
            dropUrbs(node, nullptr);
            if (node.handler) handlers.emplace_back(node.devnode, node.handler);
        }
    }
    for (const auto& [devnode, handler] : handlers)
        umockdev_testbed_detach_ioctl(state_->bed, devnode.c_str(), nullptr);
    g_object_unref(state_->bed);
    std::lock_guard lock(state_->mutex);
    for (const auto& [devnode, handler] : handlers) g_object_unref(handler);
    state_->nodes.clear();
}

bool UsbTestbed::available() const
{
    return state_->available;
}

const char* UsbTestbed::unavailableReason()
{
    return "umockdev's preload is not loaded: run this test under umockdev-wrapper "
           "(ctest does)";
}

// Enters the root hub and the hubs on the way where they are missing, then the device, and returns
// the device's sysfs path. Bus 1 with ports 2 and 3 gives
// /sys/devices/platform/usbtest-hcd.1/usb1/1-2/1-2.3, where 1-2 is a hub.
std::string UsbTestbed::plug(const Device& device)
{
    if (!state_->available) throw std::logic_error(unavailableReason());
    if (device.bus < 1 || device.bus > 127 || device.ports.empty() || device.ports.size() > 7)
        throw std::invalid_argument("bus 1 to 127 and 1 to 7 ports, please");

    // Parents come before their children, and the publishing loop keeps that order.
    std::vector<std::pair<std::string, std::string>> added;  // path, description
    std::unique_lock lock(state_->mutex);
    const auto enter = [&](const std::string& at, const std::string& sysname, auto... rest) {
        added.emplace_back(at + "/" + sysname, state_->enter(at, sysname, rest...));
    };
    // A bus not seen before starts at 0, so its root hub gets address 1. USB addresses have 7
    // bits, hence the limit of 127.
    const auto nextAddress = [&](unsigned bus) {
        unsigned& last = state_->lastAddress[bus];
        if (last >= 127) throw std::logic_error("no address left on bus " + std::to_string(bus));
        return ++last;
    };

    const std::string bus = std::to_string(device.bus);
    std::string parent = "/sys/devices/platform/usbtest-hcd." + bus + "/usb" + bus;
    if (state_->nodes.count(parent) == 0) {
        const auto slash = parent.rfind('/');
        enter(parent.substr(0, slash), parent.substr(slash + 1), device.bus, nextAddress(device.bus), "0", HubVendorId,
              HubProductId, 0x0100, Answer::Accept, true);
    }
    std::string devpath;
    for (std::size_t i = 0; i < device.ports.size(); ++i) {
        devpath += (i == 0 ? "" : ".") + std::to_string(device.ports[i]);
        const std::string sysname = bus + "-" + devpath;
        const bool last = i + 1 == device.ports.size();
        if (!last) {
            // A hub entered for an earlier device is used again, so that devices can share it.
            if (state_->nodes.count(parent + "/" + sysname) == 0)
                enter(parent, sysname, device.bus, nextAddress(device.bus), devpath, HubVendorId, HubProductId, 0x0100,
                      Answer::Accept, true);
        } else {
            unsigned address = device.address;
            // An address the test chose also raises the mark: with 3 as the last one, asking for
            // 10 makes the next automatic address 11. enter() rejects one that is in use.
            if (address == 0)
                address = nextAddress(device.bus);
            else
                state_->lastAddress[device.bus] = std::max(state_->lastAddress[device.bus], address);
            enter(parent, sysname, device.bus, address, devpath, device.vendorId, device.productId, device.release,
                  device.answer, false);
        }
        parent += "/" + sysname;
    }
    // publish() locks the mutex itself, and std::mutex must not be locked twice by one thread.
    lock.unlock();
    for (const auto& [path, description] : added) state_->publish(path, description);
    return parent;
}

void UsbTestbed::unplug(const std::string& syspath, Announce announce)
{
    UMockdevIoctlBase* handler = nullptr;
    std::string devnode;
    {
        // An unknown path throws here, before anything has been changed.
        std::lock_guard lock(state_->mutex);
        Node& node = state_->node(syspath);
        handler = node.handler;
        devnode = node.devnode;
    }
    // remove_device alone sends no event, and running processes would keep
    // listing the device.
    if (announce == Announce::Yes) umockdev_testbed_uevent(state_->bed, syspath.c_str(), "remove");
    umockdev_testbed_remove_device(state_->bed, syspath.c_str());
    if (handler) umockdev_testbed_detach_ioctl(state_->bed, devnode.c_str(), nullptr);
    std::lock_guard lock(state_->mutex);
    // Only after the handler is detached: until then a client could still submit, and the node has
    // to be there for handle() to find.
    dropUrbs(state_->node(syspath), nullptr);
    if (handler) g_object_unref(handler);
    state_->nodes.erase(syspath);
}

// Takes effect from the next ioctl. URBs already held stay held, even if the new answer is Accept;
// acceptHeld() is what completes those.
void UsbTestbed::setAnswer(const std::string& syspath, Answer answer)
{
    std::lock_guard lock(state_->mutex);
    state_->node(syspath).answer = answer;
}

void UsbTestbed::setAttribute(const std::string& syspath, const std::string& name, const std::string& value)
{
    {
        // Held for the check alone and released before umockdev is called.
        std::lock_guard lock(state_->mutex);
        state_->node(syspath);  // that it is one
    }
    umockdev_testbed_set_attribute(state_->bed, syspath.c_str(), name.c_str(), value.c_str());
}

// Completes the held URBs successfully, in the order they were submitted, and accepts later ones
// at once.
void UsbTestbed::acceptHeld(const std::string& syspath)
{
    std::lock_guard lock(state_->mutex);
    Node& node = state_->node(syspath);
    node.answer = Answer::Accept;
    for (Urb& urb : node.waiting) {
        const auto* u = reinterpret_cast<const usbdevfs_urb*>(urb.data->data);
        // The full data stage, taken from the buffer size: 72 bytes less 8 for the setup packet
        // are 64.
        completeUrb(urb, 0, std::max(u->buffer_length - 8, 0));
        node.done.push_back(urb);
    }
    // The references went to done with the copies, so they must not be released here.
    node.waiting.clear();
    state_->changed.notify_all();
}

void UsbTestbed::denyAccess(const std::string& syspath)
{
    std::lock_guard lock(state_->mutex);
    const Node& node = state_->node(syspath);
    // The emulated node is a file below the testbed's own root directory. The returned string
    // belongs to the caller, hence g_free.
    gchar* root = umockdev_testbed_get_root_dir(state_->bed);
    const std::string path = std::string(root) + node.devnode;
    g_free(root);
    // Mode 0 does not stop a process with CAP_DAC_OVERRIDE, so a test running as root also needs
    // DriverSession's withoutFileAccessOverride.
    if (::chmod(path.c_str(), 0) != 0) throw std::runtime_error("chmod " + path + ": " + std::strerror(errno));
}

void UsbTestbed::setNodeOwner(const std::string& syspath, unsigned owner, unsigned group, unsigned mode)
{
    std::lock_guard lock(state_->mutex);
    const Node& node = state_->node(syspath);
    gchar* root = umockdev_testbed_get_root_dir(state_->bed);
    const std::string path = std::string(root) + node.devnode;
    g_free(root);
    // If chown fails, the mode is left as it was. Giving a file to another user takes privilege.
    if (::chown(path.c_str(), owner, group) != 0 || ::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("chown or chmod " + path + ": " + std::strerror(errno));
}

// `list` is the attribute's raw binary value and is passed on unchanged. Returns false if the file
// system has no access lists, so that the caller can tell this from a failure, which throws.
bool UsbTestbed::setAccessList(const std::string& syspath, const std::vector<std::uint8_t>& list)
{
    std::lock_guard lock(state_->mutex);
    const Node& node = state_->node(syspath);
    gchar* root = umockdev_testbed_get_root_dir(state_->bed);
    const std::string path = std::string(root) + node.devnode;
    g_free(root);
    if (::setxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) == 0) return true;
    if (errno == ENOTSUP || errno == EOPNOTSUPP) return false;
    throw std::runtime_error("setxattr " + path + ": " + std::strerror(errno));
}

std::string UsbTestbed::devnode(const std::string& syspath) const
{
    std::lock_guard lock(state_->mutex);
    return state_->node(syspath).devnode;
}

// Returns a copy, which the caller can walk through while further transfers are being added.
std::vector<ControlTransfer> UsbTestbed::transfers() const
{
    std::lock_guard lock(state_->mutex);
    return state_->transfers;
}

// `count` is the total since the testbed was made, not since this call, so it returns at once if
// that many are there. False means that the timeout passed first.
bool UsbTestbed::waitForTransfers(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->transfers.size() >= count; });
}

std::vector<std::string> UsbTestbed::unexpected() const
{
    std::lock_guard lock(state_->mutex);
    return state_->unexpected;
}

// The setup packet, a bar, then the data sent: "40 01 00 00 00 00 02 00|AB CD". A transfer that
// reads from the device ends with the bar, since handle() records data for the other direction
// only.
std::string transferLine(const ControlTransfer& transfer)
{
    std::string line;
    const auto append = [&](const std::uint8_t* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            // Room for a blank, two digits and the terminating null.
            char pair[4];
            std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
            line += pair;
        }
    };
    append(transfer.setup.data(), transfer.setup.size());
    line += '|';
    append(transfer.data.data(), transfer.data.size());
    return line;
}

}  // namespace usbtest
