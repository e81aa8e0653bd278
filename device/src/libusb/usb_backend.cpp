#include "libusb/usb_backend.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include <libusb.h>

#include "text.h"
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

std::string errorText(int error)
{
    return std::string(libusb_error_name(error)) + " (" + libusb_strerror(error) + ")";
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

std::string portPath(const PortPath& ports)
{
    if (ports.empty()) return "root";
    std::string path;
    for (const std::uint8_t p : ports.ports()) path.append(path.empty() ? "" : ".").append(std::to_string(p));
    return path;
}

// The devices of the configured vendors in libusb's list, into `listed` and
// their keys into `keys`, both emptied first.
void listConfigured(libusb_device** list, ssize_t count, const std::vector<std::uint16_t>& vendors,
                    std::vector<UsbBackend::Listed>& listed, std::vector<DeviceKey>& keys)
{
    listed.clear();
    keys.clear();
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
        if (!std::binary_search(vendors.begin(), vendors.end(), descriptor.idVendor)) continue;
        const std::uint8_t bus = libusb_get_bus_number(list[i]);
        const std::uint8_t address = libusb_get_device_address(list[i]);
        std::uint8_t ports[MaxPortDepth];
        const int depth = libusb_get_port_numbers(list[i], ports, MaxPortDepth);
        // libusb keeps one libusb_device per connection; the reference the
        // table holds keeps its address from being reused by another.
        listed.push_back({list[i], DeviceInfo{.productId = descriptor.idProduct,
                                              .vendorId = descriptor.idVendor,
                                              .deviceRelease = descriptor.bcdDevice,
                                              .busNumber = bus,
                                              .deviceAddress = address}});
        keys.push_back({.connection = reinterpret_cast<std::uintptr_t>(list[i]),
                        .bus = bus,
                        .ports = PortPath(std::span(ports, depth > 0 ? static_cast<std::size_t>(depth) : 0)),
                        .address = address});
    }
}

// For the trace: IDs, bus, port path, address.
std::string deviceName(const DeviceInfo& info, const DeviceKey& key)
{
    return hex(info.vendorId, 4) + ":" + hex(info.productId, 4) + " on bus " + std::to_string(key.bus) + " port " +
           portPath(key.ports) + " address " + std::to_string(key.address);
}

// The list's own references go when it does.
struct ListGuard {
    libusb_device** list;
    ~ListGuard()
    {
        if (list != nullptr) libusb_free_device_list(list, 1);
    }
};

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
    if (text.starts_with("libusb: ")) text.remove_prefix(8);
    logTrace->note("libusb: " + std::string(text));
}

}  // namespace

DeviceRef::DeviceRef(libusb_device* device) : device_(libusb_ref_device(device)) {}

DeviceRef::DeviceRef(DeviceRef&& other) noexcept : device_(std::exchange(other.device_, nullptr)) {}

DeviceRef& DeviceRef::operator=(DeviceRef&& other) noexcept
{
    if (this != &other) {
        if (device_ != nullptr) libusb_unref_device(device_);
        device_ = std::exchange(other.device_, nullptr);
    }
    return *this;
}

DeviceRef::~DeviceRef()
{
    if (device_ != nullptr) libusb_unref_device(device_);
}

UsbBackend::UsbBackend(Settings settings, const Trace& trace) : settings_(std::move(settings)), trace_(trace) {}

UsbBackend::~UsbBackend()
{
    // Before the context they belong to.
    for (auto& slot : table_) slot.reset();
    unlisted_.clear();
    if (context_ != nullptr) libusb_exit(context_);
}

std::string UsbBackend::description() const
{
    const Vendors& vendors = settings_.vendors;
    if (vendors.ids.empty()) {
        std::string why = vendors.from;
        if (vendors.malformed())
            why += " is malformed";
        else if (vendors.fromEnvironment)
            why += " lists none";
        std::string text = "USB backend: no vendor ID configured (" + why + "); reporting no devices";
        if (!vendors.malformed())
            text += ". Put the device's vendor ID (lsusb shows it) into " + quoted(vendorFilePath()) +
                    ", or set QUARLIN_USB_VENDORS; see libquarlin(7)";
        return text;
    }
    return "USB backend: vendor IDs " + vendorNames(vendors.ids) + " (" + vendors.from + "), timeout " +
           std::to_string(settings_.timeoutMs) + " ms";
}

bool UsbBackend::startContext()
{
    libusb_context* context = nullptr;
    const int r = libusb_init(&context);
    if (r != LIBUSB_SUCCESS) {
        trace_.note("libusb_init: " + errorText(r) + "; no USB device can be reached");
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
    return true;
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

bool UsbBackend::refresh()
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0) {
        trace_.note("libusb_get_device_list: " + errorText(static_cast<int>(count)) +
                    "; the device table stays as it was");
        return false;
    }
    const ListGuard guard{list};
    scanned_ = true;

    // Into storage kept from the last scan: with the same devices connected
    // a scan allocates nothing of its own, and builds no text but for a trace.
    std::swap(keys_, lastKeys_);
    listConfigured(list, count, settings_.vendors.ids, listed_, keys_);
    // The same connections in the same order as at the last scan: the table
    // and the devices without an index stand as they are (renumbering them
    // would find every device of the table, and no index free for the rest).
    if (keys_ == lastKeys_) return true;
    // Room for the next scan's keys too, while this one allocates anyway.
    lastKeys_.reserve(keys_.capacity());
    std::array<const DeviceKey*, MaxDevices> current{};
    for (std::uint32_t bits = occupied_; bits != 0; bits &= bits - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(bits));
        current[i] = &table_[i]->key;
    }
    renumber(current, keys_, renumbering_);
    const Renumbering& renumbering = renumbering_;

    const auto entry = [&](std::size_t f) {
        const Listed& l = listed_[f];
        return Entry{DeviceRef(l.device), l.info, keys_[f], trace_.enabled() ? deviceName(l.info, keys_[f]) : ""};
    };
    for (const std::size_t i : renumbering.gone) {
        if (trace_.enabled()) trace_.note("index " + std::to_string(i) + " is free: " + table_[i]->name + " is gone");
        table_[i].reset();
        occupied_ &= ~(1u << i);
    }
    for (const auto& [index, f] : renumbering.placed) {
        table_[index] = entry(f);
        occupied_ |= 1u << index;
        if (trace_.enabled()) trace_.note("index " + std::to_string(index) + ": " + table_[index]->name);
    }
    std::vector<Entry> unlisted;
    for (const std::size_t f : renumbering.unlisted) unlisted.push_back(entry(f));
    const bool unlistedChanged = !std::equal(unlisted.begin(), unlisted.end(), unlisted_.begin(), unlisted_.end(),
                                             [](const Entry& a, const Entry& b) { return a.key == b.key; });
    if (unlistedChanged && trace_.enabled()) {
        if (unlisted.empty()) {
            trace_.note("every device of the configured vendors has an index again");
        } else {
            std::string names;
            for (const Entry& e : unlisted) names.append(names.empty() ? "" : "; ").append(e.name);
            trace_.note(std::to_string(unlisted.size()) + " more devices of the configured vendors than the " +
                        std::to_string(MaxDevices) + " indices; not listed: " + names);
        }
    }
    unlisted_ = std::move(unlisted);
    if (renumbering.changed() && trace_.enabled()) {
        const auto inTable = std::count_if(table_.begin(), table_.end(), [](const auto& s) { return s.has_value(); });
        trace_.note(std::to_string(inTable) + (inTable == 1 ? " device" : " devices") + " of vendor IDs " +
                    vendorNames(settings_.vendors.ids) + " listed");
    }
    return true;
}

std::uint32_t UsbBackend::scan()
{
    if (settings_.vendors.ids.empty() || reachability() != QUARLIN_SUCCESS) return 0;
    return refresh() ? occupied_ : 0;
}

std::uint32_t UsbBackend::lookUp(std::int32_t index, const Entry*& entry)
{
    entry = nullptr;
    if (const std::uint32_t status = reachability(); status != QUARLIN_SUCCESS) return status;
    if (!scanned_ && !refresh()) return QUARLIN_ERROR_IO;
    const Entry* slot = nullptr;
    if (index < MaxDevices) {
        if (const std::optional<Entry>& e = table_[static_cast<std::size_t>(index)]) slot = &*e;
    } else if (static_cast<std::size_t>(index - MaxDevices) < unlisted_.size()) {
        slot = &unlisted_[static_cast<std::size_t>(index - MaxDevices)];
    }
    if (slot == nullptr) {
        trace_.note("no device at index " + std::to_string(index) + " since the last scan");
        return QUARLIN_ERROR_NO_DEVICE;
    }

    // Still connected? Cheap: libusb keeps the list up to date from hot-plug
    // events and only copies it here.
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0) {
        trace_.note("libusb_get_device_list: " + errorText(static_cast<int>(count)));
        return QUARLIN_ERROR_IO;
    }
    const ListGuard guard{list};
    if (std::find(list, list + count, slot->device.get()) == list + count) {
        trace_.note(place(index) + ": " + slot->name + " was unplugged since the last scan");
        return QUARLIN_ERROR_DISCONNECTED;
    }
    entry = slot;
    return QUARLIN_SUCCESS;
}

std::string UsbBackend::place(std::int32_t index)
{
    return index < MaxDevices ? "index " + std::to_string(index) : "no index";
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
    const auto where = [&] { return place(index) + " (" + entry->name + ")"; };

    // Opened for this transfer only: an idle open handle costs a poll loop in
    // libusb, and a device that is replugged needs a new one anyway.
    libusb_device_handle* handle = nullptr;
    if (const int r = libusb_open(entry->device.get(), &handle); r != LIBUSB_SUCCESS) {
        trace_.note(where() + ": libusb_open: " + errorText(r));
        return statusFor(r);
    }
    const HandleGuard guard{handle};

    // As libusb_control_transfer(), whose wait no signal can end, but
    // waiting in slices: a stop signal that the caller holds back cancels
    // the transfer (see pendingStopSignal()).
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) {
        trace_.note(where() + ": libusb_alloc_transfer failed");
        return QUARLIN_ERROR_NOT_READY;
    }
    const TransferGuard transferGuard{transfer};
    std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + data.size());
    libusb_fill_control_setup(buffer.data(), VendorOut, request, value, wIndex,
                              static_cast<std::uint16_t>(data.size()));
    if (!data.empty()) std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data.data(), data.size());
    int completed = 0;
    libusb_fill_control_transfer(
        transfer, handle, buffer.data(), [](libusb_transfer* t) { *static_cast<int*>(t->user_data) = 1; }, &completed,
        settings_.timeoutMs);
    if (const int r = libusb_submit_transfer(transfer); r != LIBUSB_SUCCESS) {
        trace_.note(where() + ": libusb_control_transfer: " + errorText(r));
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
            trace_.note(where() + ": libusb_handle_events: " + errorText(r) + "; cancelling the transfer");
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
        trace_.note(where() + ": the transfer was cancelled: " + signalName(stoppedBy) + " is pending");
        return QUARLIN_ERROR_IO;
    }
    const int r = resultOf(*transfer);
    if (r < 0) {
        std::string text = where() + ": libusb_control_transfer: " + errorText(r);
        if (r == LIBUSB_ERROR_TIMEOUT) text += " after " + std::to_string(settings_.timeoutMs) + " ms";
        trace_.note(text);
        return statusFor(r);
    }
    if (static_cast<std::size_t>(r) != data.size()) {
        trace_.note(where() + ": short transfer: the device took " + std::to_string(r) + " of " +
                    std::to_string(data.size()) + " bytes");
        return QUARLIN_ERROR_IO;
    }
    return QUARLIN_SUCCESS;
}

AutoChoice UsbBackend::resolveAuto()
{
    if (const std::uint32_t status = reachability(); status != QUARLIN_SUCCESS)
        return {status, -1,
                status == QUARLIN_ERROR_NO_VENDOR_CONFIGURED ? "no vendor ID configured"
                                                             : "the USB context could not be started"};
    // Sees devices plugged in since the last GetDevices.
    if (!refresh()) return {QUARLIN_ERROR_IO, -1, "the USB devices could not be listed"};
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < table_.size(); ++i) {
        if (table_[i]) candidates.push_back({static_cast<std::int32_t>(i), table_[i]->info.productId});
    }
    for (std::size_t i = 0; i < unlisted_.size(); ++i) {
        candidates.push_back({MaxDevices + static_cast<std::int32_t>(i), unlisted_[i].info.productId,
                              unlisted_[i].name + " (no index)"});
    }
    return chooseSingleCompatible(candidates);
}

std::string UsbBackend::startAfresh()
{
    if (context_ == nullptr) return "no USB context yet";
    // The parent's context is not this process's to use or to end: its
    // event and timer descriptors are shared with the parent (a timeout set
    // here would move the parent's), libusb's threads did not come along,
    // and a lock of theirs may be held. Its devices are forgotten with it;
    // the next call starts a new context and numbers the devices anew.
    for (auto& slot : table_) {
        if (slot) slot->device.abandon();
        slot.reset();
    }
    occupied_ = 0;
    for (Entry& e : unlisted_) e.device.abandon();
    unlisted_.clear();
    inherited_.push_back(std::exchange(context_, nullptr));
    lastKeys_.clear();
    keys_.clear();
    scanned_ = false;
    return "the parent's USB context is left alone; a new one starts";
}

std::unique_ptr<Backend> makeUsbBackend(const Trace& trace)
{
    Settings settings = settingsFromEnvironment(QUARLIN_BUILT_IN_VENDORS);
    for (const std::string& problem : settings.problems) reportProblem(trace, problem);
    return std::make_unique<UsbBackend>(std::move(settings), trace);
}

}  // namespace quarlin::usb
