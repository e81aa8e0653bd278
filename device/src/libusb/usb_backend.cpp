#include "libusb/usb_backend.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>

#include <libusb.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "group_file.h"
#include "libusb/access.h"
#include "libusb/sysfs.h"
#include "parsing.h"
#include "trace.h"
#include "vendor_file.h"
#include <quarlin/quarlin.h>

#ifndef QUARLIN_BUILT_IN_VENDORS
#error "QUARLIN_BUILT_IN_VENDORS must be defined (from WATCHDOG_USB_VENDOR_IDS)"
#endif

namespace quarlin::usb {
namespace {

// Vendor request, host to device, addressed to the device.
constexpr auto VendorOut = static_cast<std::uint8_t>(
    unsigned{LIBUSB_ENDPOINT_OUT} | unsigned{LIBUSB_REQUEST_TYPE_VENDOR} | unsigned{LIBUSB_RECIPIENT_DEVICE});
static_assert(VendorOut == 0x40);

// "LIBUSB_ERROR_ACCESS (Access denied (insufficient permissions))"
Line errorText(int error)
{
    return Line().appendf("%s (%s)", libusb_error_name(error), libusb_strerror(error));
}

std::uint32_t statusFor(int error)
{
    switch (error) {
    case LIBUSB_ERROR_NO_DEVICE:
        return QUARLIN_ERROR_DISCONNECTED;
    case LIBUSB_ERROR_ACCESS:
        return QUARLIN_ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_TIMEOUT:
        return QUARLIN_ERROR_TIMEOUT;
    case LIBUSB_ERROR_PIPE:
        return QUARLIN_ERROR_REJECTED;
    case LIBUSB_ERROR_NO_MEM:
        return QUARLIN_ERROR_NOT_READY;
    default:
        return QUARLIN_ERROR_IO;
    }
}

struct TransferGuard {
    libusb_transfer* transfer;
    ~TransferGuard() { libusb_free_transfer(transfer); }
};

// What libusb_control_transfer() makes of a finished transfer: the bytes
// sent, or a LIBUSB_ERROR_*.
int resultOf(const libusb_transfer& transfer)
{
    switch (transfer.status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return transfer.actual_length;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    default:
        return LIBUSB_ERROR_IO;
    }
}

// The devices of the configured vendors in libusb's list, into `listed` and
// their keys into `keys`, both emptied first; they have room for the list.
void listConfigured(libusb_device** list, ssize_t count, const VendorSet& vendors,
                    GrowingList<UsbBackend::Listed>& listed, GrowingList<DeviceKey>& keys)
{
    listed.clear();
    keys.clear();
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
        if (!vendors.contains(descriptor.idVendor)) continue;
        const std::uint8_t bus = libusb_get_bus_number(list[i]);
        const std::uint8_t address = libusb_get_device_address(list[i]);
        std::uint8_t ports[MaxPortDepth];
        const int depth = libusb_get_port_numbers(list[i], ports, MaxPortDepth);
        // libusb keeps one libusb_device per connection; the reference the
        // table holds keeps its address from being reused by another.
        listed.push({list[i], DeviceInfo{.productId = descriptor.idProduct,
                                         .vendorId = descriptor.idVendor,
                                         .deviceRelease = descriptor.bcdDevice,
                                         .busNumber = bus,
                                         .deviceAddress = address}});
        keys.push({.connection = reinterpret_cast<std::uintptr_t>(list[i]),
                   .bus = bus,
                   .ports = PortPath(std::span(ports, depth > 0 ? static_cast<std::size_t>(depth) : 0)),
                   .address = address});
    }
}

bool operator==(const GrowingList<DeviceKey>& a, const GrowingList<DeviceKey>& b)
{
    return std::ranges::equal(a.view(), b.view());
}

// libusb's list of the connected devices; the list's own references go
// when it does.
struct DeviceList {
    libusb_device** devices = nullptr;
    ssize_t count = 0;

    DeviceList() = default;
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    ~DeviceList()
    {
        if (devices != nullptr) libusb_free_device_list(devices, 1);
    }
};

// libusb's list into `list`, or QUARLIN_ERROR_IO when it gives none: noted
// in the trace, with what follows from it (`then`) after libusb's error.
std::uint32_t takeDeviceList(libusb_context* context, const Trace& trace, DeviceList& list, std::string_view then = {})
{
    list.count = libusb_get_device_list(context, &list.devices);
    if (list.count >= 0) return QUARLIN_SUCCESS;
    list.devices = nullptr;
    trace.note(Line("libusb_get_device_list: ").append(errorText(static_cast<int>(list.count))).append(then));
    return QUARLIN_ERROR_IO;
}

struct HandleGuard {
    libusb_device_handle* handle;
    ~HandleGuard() { libusb_close(handle); }
};

// libusb's own warnings, into the trace. libusb calls this from its event
// thread too; Trace::note writes each line in one call.
const Trace* logTrace = nullptr;

void logToTrace(libusb_context*, enum libusb_log_level, const char* message)
{
    if (logTrace == nullptr || message == nullptr) return;
    std::string_view text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (startsWith(text, "libusb: ")) text.remove_prefix(8);
    logTrace->note(Line("libusb: ").append(text));
}

// Registered for LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT; libusb calls it while
// handling events, in a call of the library's, under its lock.
int LIBUSB_CALL onDeviceLeft(libusb_context*, libusb_device*, libusb_hotplug_event, void* left)
{
    *static_cast<bool*>(left) = true;
    return 0;  // stays registered
}

// "2.4": the ports from the root hub, as the kernel writes them.
template <std::size_t N>
void appendPorts(Text<N>& text, const PortPath& ports)
{
    for (std::size_t i = 0; i < ports.ports().size(); ++i)
        text.appendf(i == 0 ? "%u" : ".%u", unsigned{ports.ports()[i]});
}

// The kernel's name of the device: "1-2.4", or "usb1" for a root hub.
PortPathText kernelName(std::uint32_t bus, const PortPath& ports)
{
    PortPathText name;
    if (ports.empty()) return name.appendf("usb%u", bus);
    name.appendf("%u-", bus);
    appendPorts(name, ports);
    return name;
}

}  // namespace

DeviceName UsbBackend::Entry::name() const
{
    DeviceName name;
    name.appendf("0x%04X:0x%04X on bus %u port ", info.vendorId, info.productId, key.bus);
    if (key.ports.empty()) name.append("root");
    appendPorts(name, key.ports);
    return name.appendf(" address %u", key.address);
}

PortPathText UsbBackend::Entry::portPath() const
{
    return kernelName(key.bus, key.ports);
}

UsbBackend::UsbBackend(std::string_view builtInVendors, const Trace& trace)
    : settings_(settingsFromEnvironment(builtInVendors)), trace_(trace)
{}

UsbBackend::~UsbBackend()
{
    // Before the context they belong to.
    for (auto& slot : table_) {
        if (slot) libusb_unref_device(slot->device);
        slot.reset();
    }
    for (const Entry& e : unlisted_) libusb_unref_device(e.device);
    unlisted_.clear();
    if (context_ != nullptr) libusb_exit(context_);
}

namespace {

// "vendor IDs 0x1234 (the file ...)", or "no vendor ID configured (why)",
// then `consequence`, and what to do about it.
template <std::size_t N>
void appendVendors(Text<N>& text, const Vendors& vendors, std::string_view consequence)
{
    if (vendors.ids.empty()) {
        text.append("no vendor ID configured (").append(vendors.from);
        if (vendors.malformed())
            text.append(" is malformed");
        else if (vendors.fromEnvironment)
            text.append(" lists none");
        text.append(")").append(consequence);
        if (!vendors.malformed())
            text.append(". Put the device's vendor ID (lsusb shows it) into ")
                .appendQuoted(vendorFilePath())
                .append(", or set QUARLIN_USB_VENDORS; see libquarlin(7)");
        return;
    }
    text.append("vendor IDs ");
    appendVendorNames(text, vendors.ids);
    text.append(" (").append(vendors.from).append(")");
}

}  // namespace

void UsbBackend::describe(TraceLine& text) const
{
    text.append("USB backend: ");
    appendVendors(text, settings_.vendors, "; reporting no devices");
    if (!settings_.vendors.ids.empty()) text.appendf(", timeout %u ms", settings_.timeoutMs);
}

void UsbBackend::describeVendors(VendorsText& text) const
{
    appendVendors(text, settings_.vendors, "");
}

bool UsbBackend::startContext()
{
    libusb_context* context = nullptr;
    const int r = libusb_init(&context);
    if (r != LIBUSB_SUCCESS) {
        trace_.note(Line("libusb_init: ").append(errorText(r)).append("; no USB device can be reached"));
        return false;
    }
    context_ = context;
    if (trace_.enabled()) {
        // The global handler: with only a context's, libusb 1.0.26 still
        // prints to stderr as well.
        logTrace = &trace_;
        libusb_set_log_cb(nullptr, logToTrace, LIBUSB_LOG_CB_GLOBAL);
        libusb_set_option(context_, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING);
    }
    // The descriptors of the context itself (its event and timer), which
    // stay; those of devices come and go with each transfer's handle.
    hotplug_ = false;
    eventFdCount_ = 0;
    const libusb_pollfd** fds = libusb_get_pollfds(context_);
    if (fds != nullptr && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
        bool complete = true;
        for (const libusb_pollfd** fd = fds; *fd != nullptr; ++fd) {
            if (eventFdCount_ == eventFds_.size())
                complete = false;
            else
                eventFds_[eventFdCount_++] = {(*fd)->fd, (*fd)->events, 0};
        }
        hotplug_ = complete && libusb_hotplug_register_callback(
                                   context_, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS,
                                   LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                   onDeviceLeft, &leftSinceList_, nullptr) == LIBUSB_SUCCESS;
    }
    libusb_free_pollfds(fds);
    if (!hotplug_) trace_.note("libusb gives no hot-plug messages: every call lists the devices");
    return true;
}

bool UsbBackend::mayHaveLeft()
{
    if (!hotplug_) return true;
    // Only when libusb has something queued: handling events costs more
    // than looking.
    if (::poll(eventFds_.data(), eventFdCount_, 0) > 0) {
        timeval none{0, 0};
        libusb_handle_events_timeout_completed(context_, &none, nullptr);
    }
    return leftSinceList_;
}

std::uint32_t UsbBackend::reachability()
{
    if (settings_.vendors.ids.empty()) {
        trace_.note("no vendor ID configured for the USB backend");
        return QUARLIN_ERROR_NO_VENDOR_CONFIGURED;
    }
    // A failed start is tried again on every call: the cause may be gone.
    if (context_ == nullptr && !startContext()) return QUARLIN_ERROR_NOT_READY;
    return QUARLIN_SUCCESS;
}

std::uint32_t UsbBackend::refresh()
{
    // What leaves from now on is looked for in the next list. (A message
    // still queued about a device not in this one only costs lists.)
    leftSinceList_ = false;
    DeviceList devices;
    if (const std::uint32_t status = takeDeviceList(context_, trace_, devices, "; the device table stays as it was");
        status != QUARLIN_SUCCESS)
        return status;
    libusb_device** const list = devices.devices;
    const ssize_t count = devices.count;

    // Room for every device of the list in whatever this scan fills, made
    // before anything changes: with the same devices connected a scan
    // allocates nothing of its own, and builds no text but for a trace.
    const auto n = static_cast<std::size_t>(count);
    if (!listed_.reserve(n) || !keys_.reserve(n) || !lastKeys_.reserve(n) || !renumbering_.reserve(n) ||
        !unlisted_.reserve(n) || !nextUnlisted_.reserve(n)) {
        trace_.note("out of memory for the device list; the device table stays as it was");
        return QUARLIN_ERROR_NOT_READY;
    }
    scanned_ = true;

    std::swap(keys_, lastKeys_);
    listConfigured(list, count, settings_.vendors.ids, listed_, keys_);
    // The same connections in the same order as at the last scan: the table
    // and the devices without an index stand as they are (renumbering them
    // would find every device of the table, and no index free for the rest).
    if (keys_ == lastKeys_) return QUARLIN_SUCCESS;
    std::array<const DeviceKey*, MaxDevices> current{};
    for (std::uint32_t bits = occupied_; bits != 0; bits &= bits - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(bits));
        current[i] = &table_[i]->key;
    }
    if (!renumber(current, keys_.view(), renumbering_)) return QUARLIN_ERROR_NOT_READY;  // reserved above
    const Renumbering& renumbering = renumbering_;

    const auto entry = [&](std::size_t f) {
        const Listed& l = listed_[f];
        return Entry{libusb_ref_device(l.device), l.info, keys_[f]};
    };
    for (const std::size_t i : renumbering.gone) {
        if (trace_.enabled())
            trace_.note(Line().appendf("index %zu is free: %s is gone", i, table_[i]->name().c_str()));
        libusb_unref_device(table_[i]->device);
        table_[i].reset();
        occupied_ &= ~(1u << i);
    }
    for (const auto& [index, f] : renumbering.placed) {
        table_[index] = entry(f);
        occupied_ |= 1u << index;
        if (trace_.enabled()) trace_.note(Line().appendf("index %zu: %s", index, table_[index]->name().c_str()));
    }
    GrowingList<Entry>& unlisted = nextUnlisted_;
    unlisted.clear();
    for (const std::size_t f : renumbering.unlisted) unlisted.push(entry(f));
    const bool unlistedChanged = !std::equal(unlisted.begin(), unlisted.end(), unlisted_.begin(), unlisted_.end(),
                                             [](const Entry& a, const Entry& b) { return a.key == b.key; });
    if (unlistedChanged && trace_.enabled()) {
        if (unlisted.empty()) {
            trace_.note("every device of the configured vendors has an index again");
        } else {
            // Under the library's lock, as every call: room for a long list
            // without a frame of that size.
            static TraceLine note;
            note.clear();
            note.appendf("%zu more devices of the configured vendors than the %d indices; not listed: ",
                         unlisted.size(), MaxDevices);
            for (std::size_t i = 0; i < unlisted.size(); ++i)
                note.append(i == 0 ? "" : "; ").append(unlisted[i].name());
            trace_.note(note);
        }
    }
    for (const Entry& e : unlisted_) libusb_unref_device(e.device);
    std::swap(unlisted_, nextUnlisted_);
    nextUnlisted_.clear();
    if (renumbering.changed() && trace_.enabled()) {
        const int inTable = std::popcount(occupied_);
        static TraceLine note;
        note.clear();
        note.appendf("%d %s of vendor IDs ", inTable, inTable == 1 ? "device" : "devices");
        appendVendorNames(note, settings_.vendors.ids);
        trace_.note(note.append(" listed"));
    }
    return QUARLIN_SUCCESS;
}

std::uint32_t UsbBackend::list(std::uint32_t& mask)
{
    mask = 0;
    // Quietly: GetDevices() with no vendor is no call to note.
    if (settings_.vendors.ids.empty()) return QUARLIN_ERROR_NO_VENDOR_CONFIGURED;
    if (const std::uint32_t status = reachability(); status != QUARLIN_SUCCESS) return status;
    if (const std::uint32_t status = refresh(); status != QUARLIN_SUCCESS) return status;
    mask = occupied_;
    return QUARLIN_SUCCESS;
}

std::uint32_t UsbBackend::lookUp(std::int32_t index, const Entry*& entry)
{
    entry = nullptr;
    if (const std::uint32_t status = reachability(); status != QUARLIN_SUCCESS) return status;
    if (!scanned_) {
        if (const std::uint32_t status = refresh(); status != QUARLIN_SUCCESS) return status;
    }
    const Entry* slot = nullptr;
    if (index < MaxDevices) {
        if (const std::optional<Entry>& e = table_[static_cast<std::size_t>(index)]) slot = &*e;
    } else if (static_cast<std::size_t>(index - MaxDevices) < unlisted_.size()) {
        slot = &unlisted_[static_cast<std::size_t>(index - MaxDevices)];
    }
    if (slot == nullptr) {
        trace_.note(Line().appendf("no device at index %d since the last scan", index));
        return QUARLIN_ERROR_NO_DEVICE;
    }

    // Still connected? Only a device that left since the last list is not:
    // the list is copied only when one did, to see which.
    if (!mayHaveLeft()) {
        entry = slot;
        return QUARLIN_SUCCESS;
    }
    DeviceList devices;
    if (const std::uint32_t status = takeDeviceList(context_, trace_, devices); status != QUARLIN_SUCCESS)
        return status;
    libusb_device** const list = devices.devices;
    const ssize_t count = devices.count;
    if (std::find(list, list + count, slot->device) == list + count) {
        trace_.note(Line(place(index)).appendf(": %s was unplugged since the last scan", slot->name().c_str()));
        return QUARLIN_ERROR_DISCONNECTED;
    }
    entry = slot;
    return QUARLIN_SUCCESS;
}

Text<16> UsbBackend::place(std::int32_t index)
{
    return index < MaxDevices ? Text<16>().appendf("index %d", index) : Text<16>("no index");
}

QueryResult UsbBackend::query(std::int32_t index)
{
    const Entry* entry = nullptr;
    if (const std::uint32_t status = lookUp(index, entry); status != QUARLIN_SUCCESS) return {status, std::nullopt};
    // From the descriptor libusb read when the device appeared: the device
    // is not opened.
    return {QUARLIN_SUCCESS, entry->info};
}

std::uint32_t UsbBackend::vendorWrite(std::int32_t index, std::uint8_t request, std::uint16_t value,
                                      std::uint16_t wIndex, std::span<const std::uint8_t> data)
{
    const Entry* entry = nullptr;
    if (const std::uint32_t status = lookUp(index, entry); status != QUARLIN_SUCCESS) return status;
    // "index 0 (0x1234:0x8040 on bus 1 port 2 address 5): ", and what happened.
    const auto note = [&] { return Line(place(index)).appendf(" (%s): ", entry->name().c_str()); };

    // Opened for this transfer only: an idle open handle costs a poll loop in
    // libusb, and a device that is replugged needs a new one anyway.
    libusb_device_handle* handle = nullptr;
    if (const std::uint32_t status = open(index, *entry, handle, nullptr); status != QUARLIN_SUCCESS) return status;
    const HandleGuard guard{handle};

    // As libusb_control_transfer(), whose wait no signal can end, but
    // waiting in slices: a stop signal that the caller holds back cancels
    // the transfer (see pendingStopSignal()).
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) {
        trace_.note(note().append("libusb_alloc_transfer failed"));
        return QUARLIN_ERROR_NOT_READY;
    }
    const TransferGuard transferGuard{transfer};
    static_assert(LIBUSB_CONTROL_SETUP_SIZE + MaxDataSize == std::tuple_size_v<decltype(transferBuffer_)>);
    if (data.size() > MaxDataSize) return QUARLIN_ERROR_INVALID_PARAMETER;  // checked by the caller
    unsigned char* buffer = transferBuffer_.data();
    libusb_fill_control_setup(buffer, VendorOut, request, value, wIndex, static_cast<std::uint16_t>(data.size()));
    if (!data.empty()) std::memcpy(buffer + LIBUSB_CONTROL_SETUP_SIZE, data.data(), data.size());
    int completed = 0;
    libusb_fill_control_transfer(
        transfer, handle, buffer, [](libusb_transfer* t) { *static_cast<int*>(t->user_data) = 1; }, &completed,
        settings_.timeoutMs);
    if (const int r = libusb_submit_transfer(transfer); r != LIBUSB_SUCCESS) {
        trace_.note(note().append("libusb_control_transfer: ").append(errorText(r)));
        return statusFor(r);
    }
    int stoppedBy = 0;
    while (completed == 0) {
        timeval slice{0, 10000};
        const int r = libusb_handle_events_timeout_completed(context_, &slice, &completed);
        if (completed != 0) break;
        if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED && stoppedBy == 0) {
            // As libusb's own wait: give up on the transfer, then wait for
            // it to end.
            trace_.note(note().appendf("libusb_handle_events: %s; cancelling the transfer", errorText(r).c_str()));
            libusb_cancel_transfer(transfer);
            stoppedBy = -1;
        } else if (stoppedBy == 0) {
            if (const int signal = pendingStopSignal()) {
                libusb_cancel_transfer(transfer);
                stoppedBy = signal;
            }
        }
    }
    if (stoppedBy > 0 && transfer->status == LIBUSB_TRANSFER_CANCELLED) {
        trace_.note(
            note().append("the transfer was cancelled: ").append(stopSignalName(stoppedBy)).append(" is pending"));
        return QUARLIN_ERROR_IO;
    }
    const int r = resultOf(*transfer);
    if (r < 0) {
        Line text = note().append("libusb_control_transfer: ").append(errorText(r));
        if (r == LIBUSB_ERROR_TIMEOUT) text.appendf(" after %u ms", settings_.timeoutMs);
        trace_.note(text);
        return statusFor(r);
    }
    if (static_cast<std::size_t>(r) != data.size()) {
        trace_.note(note().appendf("short transfer: the device took %d of %zu bytes", r, data.size()));
        return QUARLIN_ERROR_IO;
    }
    return QUARLIN_SUCCESS;
}

AutoChoice UsbBackend::resolveAuto()
{
    if (const std::uint32_t status = reachability(); status != QUARLIN_SUCCESS)
        return {status, -1,
                Line(status == QUARLIN_ERROR_NO_VENDOR_CONFIGURED ? "no vendor ID configured"
                                                                  : "the USB context could not be started")};
    // Sees devices plugged in since the last GetDevices.
    if (const std::uint32_t status = refresh(); status != QUARLIN_SUCCESS)
        return {status, -1,
                Line(status == QUARLIN_ERROR_IO ? "the USB devices could not be listed"
                                                : "there was no memory for the device list")};
    CompatibleChoice choice;
    for (std::size_t i = 0; i < table_.size(); ++i) {
        if (table_[i]) choice.consider(static_cast<std::int32_t>(i), table_[i]->info.productId);
    }
    for (std::size_t i = 0; i < unlisted_.size(); ++i) {
        choice.consider(MaxDevices + static_cast<std::int32_t>(i), unlisted_[i].info.productId,
                        Text<112>(unlisted_[i].name()).append(" (no index)"));
    }
    return choice.result();
}

std::uint32_t UsbBackend::open(std::int32_t index, const Entry& entry, libusb_device_handle*& handle, Line* reason)
{
    // Unplugged a moment ago, before libusb heard of it: sysfs no longer
    // shows the device's address at its port path.
    handle = nullptr;
    if (addressAtPortPath(entry) == Presence::Gone) {
        trace_.note(Line(place(index)).appendf(": %s was unplugged since the last scan", entry.name().c_str()));
        if (reason != nullptr) reason->append("the device was unplugged");
        return QUARLIN_ERROR_DISCONNECTED;
    }
    const int r = libusb_open(entry.device, &handle);
    if (r == LIBUSB_SUCCESS) return QUARLIN_SUCCESS;
    handle = nullptr;
    trace_.note(Line(place(index)).appendf(" (%s): libusb_open: ", entry.name().c_str()).append(errorText(r)));
    if (reason != nullptr) {
        const Text<24> node = Text<24>().appendf("/dev/bus/usb/%03u/%03u", entry.key.bus, entry.key.address);
        if (r == LIBUSB_ERROR_ACCESS)
            explainDenied(node.c_str(), groupFilePath(), *reason);
        else
            reason->append(node).append(": libusb_open: ").append(errorText(r));
    }
    return statusFor(r);
}

std::uint32_t UsbBackend::checkAccess(std::int32_t index, Line& reason)
{
    const Entry* entry = nullptr;
    if (const std::uint32_t status = lookUp(index, entry); status != QUARLIN_SUCCESS) return status;
    libusb_device_handle* handle = nullptr;
    const std::uint32_t status = open(index, *entry, handle, &reason);
    if (handle != nullptr) libusb_close(handle);
    return status;
}

std::uint32_t UsbBackend::portPath(std::int32_t index, PortPathText& path)
{
    const Entry* entry = nullptr;
    if (const std::uint32_t status = lookUp(index, entry); status != QUARLIN_SUCCESS) return status;
    path = entry->portPath();
    return QUARLIN_SUCCESS;
}

std::uint32_t UsbBackend::appearance(std::int32_t index, records::Appearance& appearance, records::WriteRights& rights)
{
    const Entry* entry = nullptr;
    if (const std::uint32_t status = lookUp(index, entry); status != QUARLIN_SUCCESS) return status;
    SerialText serial;
    // Also tells a device that took its place since the last scan.
    if (const std::uint32_t status = serialNumber(index, serial); status != QUARLIN_SUCCESS) return status;
    appearance = records::Appearance{};
    appearance.portPath.append(entry->portPath());
    appearance.bus = entry->key.bus;
    appearance.address = entry->key.address;
    appearance.vendorId = entry->info.vendorId;
    appearance.productId = entry->info.productId;
    appearance.serial.append(serial);
    rights = records::WriteRights{};
    rights.processUserOnly = false;
    const Text<24> node = Text<24>().appendf("/dev/bus/usb/%03u/%03u", entry->key.bus, entry->key.address);
    // A node that cannot be looked at lets root's records count alone.
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0) return QUARLIN_SUCCESS;
    rights.nodeOwner = st.st_uid;
    rights.nodeGroup = st.st_gid;
    rights.ownerMayWrite = (st.st_mode & S_IWUSR) != 0;
    rights.groupMayWrite = (st.st_mode & S_IWGRP) != 0;
    std::array<std::uint8_t, 512> list{};
    const ssize_t size = ::getxattr(node.c_str(), "system.posix_acl_access", list.data(), list.size());
    if (size <= 0) return QUARLIN_SUCCESS;
    if (const std::optional<AccessListWriters> writers =
            writersInAccessList(std::span(list.data(), static_cast<std::size_t>(size)))) {
        // The mode's group bits are the list's mask.
        rights.groupMayWrite = writers->owningGroup;
        rights.listedUsers = writers->users;
        rights.listedGroups = writers->groups;
    } else {
        // A list in a form not known here: who it lets write is not known.
        rights.groupMayWrite = false;
    }
    return QUARLIN_SUCCESS;
}

std::uint32_t UsbBackend::serialNumber(std::int32_t index, SerialText& serial)
{
    const Entry* entry = nullptr;
    if (const std::uint32_t status = lookUp(index, entry); status != QUARLIN_SUCCESS) return status;
    const PortPathText at = entry->portPath();
    const auto note = [&](std::string_view what) {
        trace_.note(Line(place(index)).appendf(" (%s): ", entry->name().c_str()).append(what));
    };
    // A device without a serial number has no such attribute.
    if (const int error = readAttribute(at, "serial", serial); error != 0 && error != ENOENT) {
        note(Line("its serial number cannot be read from sysfs: ").append(std::strerror(error)));
        return QUARLIN_ERROR_IO;
    }
    // Read after the serial number: if the address is still this device's,
    // so was the serial number.
    int error = 0;
    switch (addressAtPortPath(*entry, &error)) {
    case Presence::Here:
        return QUARLIN_SUCCESS;
    case Presence::Gone:
        serial.clear();
        note(Line("the device at port path ").append(at).append(" is another now"));
        return QUARLIN_ERROR_DISCONNECTED;
    case Presence::Unknown:
        break;
    }
    serial.clear();
    note(Line("its address cannot be read from sysfs: ").append(std::strerror(error)));
    return QUARLIN_ERROR_IO;
}

UsbBackend::Presence UsbBackend::addressAtPortPath(const Entry& entry, int* error)
{
    Text<8> address;
    const int read = readAttribute(entry.portPath(), "devnum", address);
    if (error != nullptr) *error = read;
    // Gone, there is no address; replaced, another one.
    if (read == ENOENT) return Presence::Gone;
    if (read != 0) return Presence::Unknown;
    return parseDigits<std::uint32_t>(address, 10) == std::optional<std::uint32_t>(entry.key.address) ? Presence::Here
                                                                                                      : Presence::Gone;
}

std::uint32_t UsbBackend::unconfigured(std::uint32_t position, Unconfigured& device)
{
    // A failed start is tried again on every call, as for the other calls.
    if (context_ == nullptr && !startContext()) return QUARLIN_ERROR_NOT_READY;
    DeviceList devices;
    if (const std::uint32_t status = takeDeviceList(context_, trace_, devices); status != QUARLIN_SUCCESS)
        return status;
    libusb_device** const list = devices.devices;
    const ssize_t count = devices.count;
    if (!foreign_.reserve(static_cast<std::size_t>(count))) {
        trace_.note("out of memory for the device list");
        return QUARLIN_ERROR_NOT_READY;
    }
    foreign_.clear();
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
        if (!IsCompatibleProduct(descriptor.idProduct) || settings_.vendors.ids.contains(descriptor.idVendor)) continue;
        std::uint8_t ports[MaxPortDepth];
        const int depth = libusb_get_port_numbers(list[i], ports, MaxPortDepth);
        foreign_.push({libusb_get_bus_number(list[i]),
                       PortPath(std::span(ports, depth > 0 ? static_cast<std::size_t>(depth) : 0)), descriptor.idVendor,
                       descriptor.idProduct});
    }
    std::sort(foreign_.begin(), foreign_.end(),
              [](const Foreign& a, const Foreign& b) { return std::tie(a.bus, a.ports) < std::tie(b.bus, b.ports); });
    if (position >= foreign_.size()) {
        trace_.note(Line().appendf("no compatible device of an unconfigured vendor at position %u (there %s %zu)",
                                   position, foreign_.size() == 1 ? "is" : "are", foreign_.size()));
        return QUARLIN_ERROR_NO_DEVICE;
    }
    const Foreign& found = foreign_[position];
    device = {found.vendorId, found.productId, kernelName(found.bus, found.ports)};
    return QUARLIN_SUCCESS;
}

std::string_view UsbBackend::startAfresh()
{
    if (context_ == nullptr) return "no USB context yet";
    // The parent's context is not this process's to use or to end: its
    // event and timer descriptors are shared with the parent (a timeout set
    // here would move the parent's), libusb's threads did not come along,
    // and a lock of theirs may be held. Its devices are forgotten with it,
    // their references not given back; the next call starts a new context
    // and numbers the devices anew.
    for (auto& slot : table_) slot.reset();
    occupied_ = 0;
    unlisted_.clear();
    // Kept where a leak checker sees it; without room for it, let go.
    if (inherited_.reserve(inherited_.size() + 1)) inherited_.push(context_);
    context_ = nullptr;
    lastKeys_.clear();
    keys_.clear();
    scanned_ = false;
    return "the parent's USB context is left alone; a new one starts";
}

UsbBackend& makeUsbBackend(const Trace& trace, std::optional<UsbBackend>& storage)
{
    UsbBackend& backend = storage.emplace(QUARLIN_BUILT_IN_VENDORS, trace);
    const Settings& settings = backend.settings();
    if (settings.vendors.malformed()) reportProblem(trace, settings.vendors.problem);
    if (!settings.timeoutProblem.empty()) reportProblem(trace, settings.timeoutProblem);
    if (trace.enabled()) {
        // Once, before any call's line: room for a long list of vendors
        // without a frame of that size.
        static TraceLine description;
        description.clear();
        backend.describe(description);
        trace.note(description);
    }
    return backend;
}

}  // namespace quarlin::usb
