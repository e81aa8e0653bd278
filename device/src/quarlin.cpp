// The exported C functions: argument checks, the one lock, the trace and the
// choice of backend. The library needs nothing of the C++ runtime (see
// watchdog_without_cxx_runtime() in CMake): no exceptions, no allocation
// but the USB backend's lists of devices.

#include <quarlin/quarlin.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include <pthread.h>
#include <unistd.h>

#include "backend.h"
#include "libusb/group_setting.h"
#include "libusb/usb_backend.h"
#include "lists.h"
#include "parsing.h"
#include "records.h"
#include "simulated/settings.h"
#include "simulated/simulated_backend.h"
#include "trace.h"
#include <quarlin/compatibility.h>
#include <quarlin/status.h>

namespace {

using namespace quarlin;

struct ProjectVersion {
    int major, minor, patch, tweak;
};
constexpr ProjectVersion Built{QUARLIN_PROJECT_VERSION};
static_assert(Built.major == QUARLIN_VERSION_MAJOR && Built.minor == QUARLIN_VERSION_MINOR &&
                  Built.patch == QUARLIN_VERSION_PATCH && Built.tweak == QUARLIN_VERSION_TWEAK,
              "the project version and the QUARLIN_VERSION_* macros differ");

// Constant-initialised: valid before any call and while the process exits.
constexpr quarlin_version Version{
    QUARLIN_VERSION_MAJOR, QUARLIN_VERSION_MINOR, QUARLIN_VERSION_PATCH, QUARLIN_VERSION_TWEAK,
    QUARLIN_STRING(QUARLIN_VERSION_MAJOR) "." QUARLIN_STRING(QUARLIN_VERSION_MINOR) "." QUARLIN_STRING(
        QUARLIN_VERSION_PATCH) "." QUARLIN_STRING(QUARLIN_VERSION_TWEAK)};

constexpr std::uint32_t MaxRequest = 0xFF;
constexpr std::uint32_t MaxWord = 0xFFFF;

struct Library {
    Trace trace;
    Backend* backend = nullptr;
    // Whichever the settings chose.
    std::optional<simulated::SimulatedBackend> simulated;
    std::optional<usb::UsbBackend> usb;
    // The call being traced: one line at a time, under the lock.
    TraceLine line;
};

// Apart from makeBackend(), so that the USB backend's first call carries
// none of the simulation's settings in its frame.
[[gnu::noinline]] Backend& makeSimulatedBackend(Library& lib, const char* simulate)
{
    const Trace& trace = lib.trace;
    // The settings view `simulate`; the backend copies what it keeps.
    const simulated::ParseOutcome outcome = simulated::parseSettings(simulate);
    if (!outcome.error.empty()) {
        reportProblem(trace, Line("QUARLIN_SIMULATE: ").append(outcome.error));
        trace.note("simulating no devices");
        return lib.simulated.emplace(outcome.settings, trace);  // none, after an error
    }
    if (trace.enabled()) {
        TraceLine& note = lib.line;
        note.clear();
        trace.note(note.append("simulating QUARLIN_SIMULATE=").appendQuoted(simulate));
    }
    return lib.simulated.emplace(outcome.settings, trace);
}

Backend& makeBackend(Library& lib)
{
    const char* simulate = std::getenv("QUARLIN_SIMULATE");
    if (simulate == nullptr) return usb::makeUsbBackend(lib.trace, lib.usb);
    return makeSimulatedBackend(lib, simulate);
}

// Calls are served in the order they come: each takes a ticket and waits
// for its turn. With a plain mutex, a thread that called in while others
// called without pause was passed over for seconds, and so was fork()
// waiting in its prepare handler. The child of a fork takes it over from
// the thread that forked (see ForkHandlers).
class FairLock {
public:
    void lock()
    {
        pthread_mutex_lock(&mutex_);
        const unsigned ticket = next_++;
        while (serving_ != ticket) pthread_cond_wait(&turn_, &mutex_);
        pthread_mutex_unlock(&mutex_);
    }

    void unlock()
    {
        pthread_mutex_lock(&mutex_);
        ++serving_;
        pthread_cond_broadcast(&turn_);
        pthread_mutex_unlock(&mutex_);
    }

    // Around fork(), by the thread that holds the lock: no other thread is
    // then inside the mutex or the condition when the process is copied.
    void holdForFork() { pthread_mutex_lock(&mutex_); }
    void releaseAfterFork() { pthread_mutex_unlock(&mutex_); }

    // In the child of a fork, instead of releaseAfterFork(): the threads
    // that waited did not come along, so their tickets are void, and the
    // condition's record of them goes (a broadcast would wait for them).
    void startAfreshInChild()
    {
        next_ = serving_ + 1;
        pthread_cond_init(&turn_, nullptr);
        pthread_mutex_unlock(&mutex_);
    }

private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t turn_ = PTHREAD_COND_INITIALIZER;
    unsigned next_ = 0;     // the next caller's ticket
    unsigned serving_ = 0;  // the ticket that holds the lock
};

// Constant-initialised: usable before any constructor runs, never destroyed.
FairLock fairLock;

// The lock held for the scope, with the thread's cancellation held off: a
// thread cancelled while it waits for its turn (pthread_cond_wait) or
// inside a call (a write, a poll, a sleep) would end with the lock held or
// its ticket never served, and no later call would return. A cancellation
// asked for meanwhile takes effect after the call, at the caller's next
// cancellation point.
class Locked {
public:
    Locked()
    {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState_);
        fairLock.lock();
    }
    ~Locked()
    {
        fairLock.unlock();
        pthread_setcancelstate(cancelState_, nullptr);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    int cancelState_ = PTHREAD_CANCEL_ENABLE;
};

// Set in the child of a fork, read with the lock held: the child's next call
// gives the backend a fresh start.
bool forked = false;

// The forking thread's cancellation state, held off while it holds the
// lock for the fork (as Locked does); written with the lock held.
int forkCancelState = PTHREAD_CANCEL_ENABLE;

// No fork may happen while another thread holds the lock: the child would
// inherit it held by a thread it does not have. Registered when the library
// is loaded, before any call.
struct ForkHandlers {
    ForkHandlers()
    {
        pthread_atfork(
            [] {
                int state = PTHREAD_CANCEL_ENABLE;
                pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
                fairLock.lock();
                fairLock.holdForFork();
                forkCancelState = state;
            },
            [] {
                const int state = forkCancelState;
                fairLock.releaseAfterFork();
                fairLock.unlock();
                pthread_setcancelstate(state, nullptr);
            },
            [] {
                const int state = forkCancelState;
                forked = true;
                fairLock.startAfreshInChild();
                fairLock.unlock();
                pthread_setcancelstate(state, nullptr);
            });
    }
} forkHandlers;

// Made on the first call, in storage of its own. Never destroyed: a thread
// may still call in while the process exits.
alignas(Library) unsigned char libraryStorage[sizeof(Library)];
Library* instance = nullptr;

// Called with the lock held.
Library& library()
{
    if (instance == nullptr) {
        Library* created = new (libraryStorage) Library;
        created->trace = Trace::fromEnvironment(Version.text);
        created->backend = &makeBackend(*created);
        instance = created;
        forked = false;
    } else if (forked) {
        forked = false;
        const std::string_view afresh = instance->backend->startAfresh();
        instance->trace.note(Line().appendf("process %d, forked from %d: ", ::getpid(), ::getppid()).append(afresh));
    }
    return *instance;
}

struct Resolved {
    std::uint32_t status;
    std::int32_t index;
};

// The index `requested` stands for. Why it stands for none is noted in the
// trace, and given in `why` when that is not null.
Resolved resolveIndex(Library& lib, std::int32_t requested, Line* why = nullptr)
{
    const auto failed = [&](std::uint32_t status, const Line& reason) {
        lib.trace.note(reason);
        if (why != nullptr) *why = reason;
        return Resolved{status, -1};
    };
    if (requested == AutoDeviceIndex) {
        const AutoChoice choice = lib.backend->resolveAuto();
        if (choice.status != QUARLIN_SUCCESS) return failed(choice.status, Line("DeviceIndex=-3: ").append(choice.why));
        return {choice.status, choice.index};
    }
    if (requested < 0 || requested >= MaxDevices)
        return failed(QUARLIN_ERROR_NO_DEVICE,
                      Line().appendf("DeviceIndex=%d is neither 0 to %d nor -3", requested, MaxDeviceIndex));
    return {QUARLIN_SUCCESS, requested};
}

// Nothing when the arguments are acceptable, otherwise what is wrong.
std::optional<Line> checkWrite(std::uint32_t request, std::uint32_t value, std::uint32_t index, std::uint32_t dataSize,
                               const void* data)
{
    if (request > MaxRequest) return Line().appendf("Request=0x%02X is above 0xFF", request);
    if (value > MaxWord) return Line().appendf("Value=0x%04X is above 0xFFFF", value);
    if (index > MaxWord) return Line().appendf("Index=0x%04X is above 0xFFFF", index);
    if (dataSize > MaxDataSize) return Line().appendf("DataSize=%u is above %u", dataSize, MaxDataSize);
    if (data == nullptr && dataSize > 0) return Line().appendf("Data is null with DataSize=%u", dataSize);
    return std::nullopt;
}

}  // namespace

extern "C" {

QUARLIN_EXPORT uint32_t GetDevices(void)
{
    const Locked locked;
    Library& lib = library();
    const std::uint32_t mask = lib.backend->scan();
    if (lib.trace.enabled()) {
        lib.line.clear();
        lib.trace.line(lib.line.appendf("GetDevices() = 0x%08X", mask));
    }
    return mask;
}

QUARLIN_EXPORT uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t* ProductId, uint32_t* VendorId,
                                        uint32_t* DeviceRelease, uint32_t* BusNumber, uint32_t* DeviceAddress)
{
    const Locked locked;
    Library& lib = library();

    QueryResult result;
    const Resolved resolved = resolveIndex(lib, DeviceIndex);
    if (resolved.status != QUARLIN_SUCCESS)
        result.status = resolved.status;
    else
        result = lib.backend->query(resolved.index);

    // The line is made only for a trace: most calls have none.
    TraceLine& line = lib.line;
    line.clear();
    if (lib.trace.enabled()) line.appendf("QueryDeviceInfo(DeviceIndex=%d) = %u", DeviceIndex, result.status);
    if (result.info) {
        const auto give = [&](uint32_t* out, const char* name, uint32_t value, int digits) {
            if (out == nullptr) return;
            *out = value;
            if (lib.trace.enabled()) line.appendf(" %s=0x%0*X", name, digits, value);
        };
        give(ProductId, "ProductId", result.info->productId, 8);
        give(VendorId, "VendorId", result.info->vendorId, 8);
        give(DeviceRelease, "DeviceRelease", result.info->deviceRelease, 4);
        give(BusNumber, "BusNumber", result.info->busNumber, 2);
        give(DeviceAddress, "DeviceAddress", result.info->deviceAddress, 2);
    }
    lib.trace.line(line);
    return result.status;
}

QUARLIN_EXPORT uint32_t GenericVendorWrite(int32_t DeviceIndex, uint32_t Request, uint32_t Value, uint32_t Index,
                                           uint32_t DataSize, const void* Data)
{
    const Locked locked;
    Library& lib = library();

    std::uint32_t status;
    if (const std::optional<Line> problem = checkWrite(Request, Value, Index, DataSize, Data)) {
        lib.trace.note(Line("GenericVendorWrite: ").append(*problem));
        status = QUARLIN_ERROR_INVALID_PARAMETER;
    } else if (const Resolved resolved = resolveIndex(lib, DeviceIndex); resolved.status != QUARLIN_SUCCESS) {
        status = resolved.status;
    } else {
        status = lib.backend->vendorWrite(resolved.index, static_cast<std::uint8_t>(Request),
                                          static_cast<std::uint16_t>(Value), static_cast<std::uint16_t>(Index),
                                          {static_cast<const std::uint8_t*>(Data), DataSize});
    }

    if (lib.trace.enabled()) {
        TraceLine& line = lib.line;
        line.clear();
        line.appendf(
            "GenericVendorWrite(DeviceIndex=%d, Request=0x%02X, Value=0x%04X, Index=0x%04X, DataSize=%u, Data=",
            DeviceIndex, Request, Value, Index, DataSize);
        if (DataSize > MaxDataSize)
            line.append("(not read)");
        else if (Data == nullptr)
            line.append(DataSize > 0 ? "(null)" : "");
        else
            line.appendHexBytes({static_cast<const std::uint8_t*>(Data), DataSize});
        lib.trace.line(line.appendf(") = %u", status));
    }
    return status;
}

}  // extern "C"

// Names that stay with a device: its port path and serial number, and the
// index a name stands for.
namespace {

// Into the caller's buffer as snprintf() writes, cut on a character
// boundary; the length of the whole text. Nothing for a null buffer.
std::uint32_t giveCut(std::string_view text, char* buffer, std::uint32_t size)
{
    if (buffer != nullptr && size > 0) {
        const std::string_view fits = wholeCharacters(text, size - 1);
        // (An empty view may have no data at all.)
        if (!fits.empty()) std::memcpy(buffer, fits.data(), fits.size());
        buffer[fits.size()] = '\0';
    }
    return static_cast<std::uint32_t>(text.size());
}

// Into the caller's buffer when the text fits whole, with its null byte;
// otherwise (false) only a null byte, when there is room for one.
bool giveWhole(std::string_view text, char* buffer, std::uint32_t size)
{
    if (size == 0) return false;
    const bool fits = text.size() < size;
    if (fits && !text.empty()) std::memcpy(buffer, text.data(), text.size());
    buffer[fits ? text.size() : 0] = '\0';
    return fits;
}

// QuarlinGetPortPath() and QuarlinGetSerialNumber(): `get` gives the text.
template <std::size_t N>
std::uint32_t giveName(const char* call, const char* what, std::int32_t requested, char* out, std::uint32_t size,
                       std::uint32_t (Backend::*get)(std::int32_t, Text<N>&))
{
    const Locked locked;
    Library& lib = library();
    Text<N> text;
    std::uint32_t status = QUARLIN_ERROR_INVALID_PARAMETER;
    if (out == nullptr) {
        lib.trace.note(Line().appendf("%s: %s is null", call, what));
    } else if (const Resolved resolved = resolveIndex(lib, requested); resolved.status != QUARLIN_SUCCESS) {
        status = resolved.status;
    } else if ((status = (lib.backend->*get)(resolved.index, text)) == QUARLIN_SUCCESS && text.size() >= size) {
        lib.trace.note(Line()
                           .appendf("%s: the %s ", call, what)
                           .append(echoed(text))
                           .appendf(" needs %zu bytes, Size=%u", text.size() + 1, size));
        status = QUARLIN_ERROR_INVALID_PARAMETER;
    }
    if (out != nullptr) giveWhole(status == QUARLIN_SUCCESS ? text.view() : std::string_view(), out, size);

    if (lib.trace.enabled()) {
        TraceLine& line = lib.line;
        line.clear();
        line.appendf("%s(DeviceIndex=%d, Size=%u) = %u", call, requested, size, status);
        if (status == QUARLIN_SUCCESS) line.appendf(" %s=", what).appendQuoted(text);
        lib.trace.line(line);
    }
    return status;
}

// The index of the device a name names (see QuarlinFindDevice()).
Resolved findDevice(Library& lib, std::string_view name)
{
    constexpr std::string_view PathPrefix = "path:", SerialPrefix = "serial:";
    if (name == "auto") {
        const Resolved chosen = resolveIndex(lib, AutoDeviceIndex);
        if (chosen.status != QUARLIN_SUCCESS) return chosen;
        if (chosen.index >= MaxDevices) {
            lib.trace.note(Line().appendf(
                "Name=\"auto\": the one compatible device has no index (more than %d devices)", MaxDevices));
            return {QUARLIN_ERROR_NO_DEVICE, -1};
        }
        // What the automatic index stands for need not be a device (auto=INDEX of the simulation).
        std::uint32_t mask = 0;
        if (const std::uint32_t status = lib.backend->list(mask); status != QUARLIN_SUCCESS) return {status, -1};
        if ((mask >> chosen.index & 1) != 0) return chosen;
        lib.trace.note(Line().appendf("Name=\"auto\": no device at index %d", chosen.index));
        return {QUARLIN_ERROR_NO_DEVICE, -1};
    }
    const std::optional<std::uint32_t> index = parseDigits<std::uint32_t>(name, 10);
    const bool byPath = startsWith(name, PathPrefix) && name.size() > PathPrefix.size();
    const bool bySerial = startsWith(name, SerialPrefix) && name.size() > SerialPrefix.size();
    if (!(index && *index <= static_cast<std::uint32_t>(MaxDeviceIndex)) && !byPath && !bySerial) {
        lib.trace.note(Line("Name=")
                           .append(echoed(name))
                           .appendf(" is none of auto, 0 to %d, path:PORTPATH and serial:SERIAL", MaxDeviceIndex));
        return {QUARLIN_ERROR_INVALID_PARAMETER, -1};
    }

    // Afresh: devices plugged in since the last scan count, those gone do not.
    std::uint32_t mask = 0;
    if (const std::uint32_t status = lib.backend->list(mask); status != QUARLIN_SUCCESS) return {status, -1};
    if (index) {
        if ((mask >> *index & 1) != 0) return {QUARLIN_SUCCESS, static_cast<std::int32_t>(*index)};
        lib.trace.note(Line().appendf("no device at index %u", *index));
        return {QUARLIN_ERROR_NO_DEVICE, -1};
    }
    const std::string_view wanted = part(name, byPath ? PathPrefix.size() : SerialPrefix.size());
    FixedList<std::int32_t, MaxDevices> found;
    for (std::uint32_t bits = mask; bits != 0; bits &= bits - 1) {
        const auto i = static_cast<std::int32_t>(std::countr_zero(bits));
        PortPathText path;
        SerialText serial;
        const bool named = byPath ? lib.backend->portPath(i, path) == QUARLIN_SUCCESS && path.view() == wanted
                                  : lib.backend->serialNumber(i, serial) == QUARLIN_SUCCESS && serial.view() == wanted;
        if (named) found.push(i);
    }
    const char* what = byPath ? "port path" : "serial number";
    if (found.size() == 1) return {QUARLIN_SUCCESS, found[0]};
    if (found.empty()) {
        lib.trace.note(Line().appendf("no device with an index has the %s ", what).append(echoed(wanted)));
        return {QUARLIN_ERROR_NO_DEVICE, -1};
    }
    Line several = Line().appendf("several devices have the %s ", what).append(echoed(wanted)).append(": ");
    for (std::size_t i = 0; i < found.size(); ++i) several.append(i == 0 ? "" : ", ").appendNumber(found[i]);
    lib.trace.note(several);
    return {QUARLIN_ERROR_AMBIGUOUS_DEVICE, -1};
}

}  // namespace

extern "C" {

QUARLIN_EXPORT uint32_t QuarlinGetPortPath(int32_t DeviceIndex, char* PortPath, uint32_t Size)
{
    return giveName("QuarlinGetPortPath", "PortPath", DeviceIndex, PortPath, Size, &Backend::portPath);
}

QUARLIN_EXPORT uint32_t QuarlinGetSerialNumber(int32_t DeviceIndex, char* SerialNumber, uint32_t Size)
{
    return giveName("QuarlinGetSerialNumber", "SerialNumber", DeviceIndex, SerialNumber, Size, &Backend::serialNumber);
}

QUARLIN_EXPORT uint32_t QuarlinFindDevice(const char* Name, int32_t* DeviceIndex)
{
    const Locked locked;
    Library& lib = library();
    Resolved found{QUARLIN_ERROR_INVALID_PARAMETER, -1};
    if (Name == nullptr || DeviceIndex == nullptr)
        lib.trace.note(Name == nullptr ? "QuarlinFindDevice: Name is null" : "QuarlinFindDevice: DeviceIndex is null");
    else
        found = findDevice(lib, Name);
    if (found.status == QUARLIN_SUCCESS) *DeviceIndex = found.index;

    if (lib.trace.enabled()) {
        TraceLine& line = lib.line;
        line.clear();
        line.append("QuarlinFindDevice(Name=");
        if (Name == nullptr)
            line.append("(null)");
        else
            line.append(echoed(Name));
        line.appendf(") = %u", found.status);
        if (found.status == QUARLIN_SUCCESS) line.appendf(" DeviceIndex=%d", found.index);
        lib.trace.line(line);
    }
    return found.status;
}

QUARLIN_EXPORT uint32_t QuarlinCheckAccess(int32_t DeviceIndex, char* Reason, uint32_t Size)
{
    const Locked locked;
    Library& lib = library();
    Line reason;
    std::uint32_t status;
    if (const Resolved resolved = resolveIndex(lib, DeviceIndex, &reason); resolved.status != QUARLIN_SUCCESS) {
        status = resolved.status;
    } else {
        status = lib.backend->checkAccess(resolved.index, reason);
    }
    // What the status means, where the backend has nothing to add.
    if (status != QUARLIN_SUCCESS && reason.empty()) {
        char meaning[256];
        describeStatus(status, meaning, sizeof meaning);
        reason.append(meaning);
    }
    giveCut(reason, Reason, Size);

    if (lib.trace.enabled()) {
        TraceLine& line = lib.line;
        line.clear();
        line.appendf("QuarlinCheckAccess(DeviceIndex=%d, Size=%u) = %u Reason=", DeviceIndex, Size, status);
        lib.trace.line(line.appendQuoted(reason));
    }
    return status;
}

QUARLIN_EXPORT uint32_t QuarlinDescribeVendors(char* Text, uint32_t Size)
{
    const Locked locked;
    Library& lib = library();
    // Under the lock, as every call: room for every vendor ID there may be
    // without a frame of that size.
    static VendorsText text;
    text.clear();
    lib.backend->describeVendors(text);
    const std::uint32_t length = giveCut(text, Text, Size);

    if (lib.trace.enabled()) {
        TraceLine& line = lib.line;
        line.clear();
        line.appendf("QuarlinDescribeVendors(Size=%u) = %u Text=", Size, length);
        lib.trace.line(line.appendQuoted(text));
    }
    return length;
}

QUARLIN_EXPORT uint32_t QuarlinGetUnconfiguredDevice(uint32_t Position, uint32_t* VendorId, uint32_t* ProductId,
                                                     char* PortPath, uint32_t Size)
{
    const Locked locked;
    Library& lib = library();
    Unconfigured device;
    std::uint32_t status = QUARLIN_ERROR_INVALID_PARAMETER;
    if (PortPath == nullptr) {
        lib.trace.note("QuarlinGetUnconfiguredDevice: PortPath is null");
    } else if ((status = lib.backend->unconfigured(Position, device)) == QUARLIN_SUCCESS &&
               device.portPath.size() >= Size) {
        lib.trace.note(Line("QuarlinGetUnconfiguredDevice: the PortPath ")
                           .append(echoed(device.portPath))
                           .appendf(" needs %zu bytes, Size=%u", device.portPath.size() + 1, Size));
        status = QUARLIN_ERROR_INVALID_PARAMETER;
    }
    if (PortPath != nullptr)
        giveWhole(status == QUARLIN_SUCCESS ? device.portPath.view() : std::string_view(), PortPath, Size);
    if (status == QUARLIN_SUCCESS) {
        if (VendorId != nullptr) *VendorId = device.vendorId;
        if (ProductId != nullptr) *ProductId = device.productId;
    }

    if (lib.trace.enabled()) {
        TraceLine& line = lib.line;
        line.clear();
        line.appendf("QuarlinGetUnconfiguredDevice(Position=%u, Size=%u) = %u", Position, Size, status);
        if (status == QUARLIN_SUCCESS)
            line.appendf(" VendorId=0x%04X ProductId=0x%04X PortPath=", device.vendorId, device.productId)
                .appendQuoted(device.portPath);
        lib.trace.line(line);
    }
    return status;
}

QUARLIN_EXPORT const struct quarlin_version* QuarlinVersion(void)
{
    return &Version;
}

// The group the udev rule gives the devices to, read afresh: the rule reads
// it as each device appears. Whatever the backend, since it is udev's.
QUARLIN_EXPORT uint32_t QuarlinDescribeDeviceGroup(char* Group, uint32_t GroupSize, char* Text, uint32_t Size)
{
    const Locked locked;
    Library& lib = library();
    const usb::DeviceGroup group = usb::deviceGroupFromEnvironment(QUARLIN_BUILT_IN_GROUP);
    const Line text = usb::describeDeviceGroup(group);
    // A name that does not fit is left out, never cut into another name.
    if (Group != nullptr && GroupSize > 0) {
        const std::size_t n = group.name.size() < GroupSize ? group.name.size() : 0;
        std::memcpy(Group, group.name.c_str(), n);
        Group[n] = '\0';
    }
    if (Text != nullptr && Size > 0) {
        const std::string_view shown = wholeCharacters(text, Size - 1);
        std::memcpy(Text, shown.data(), shown.size());
        Text[shown.size()] = '\0';
    }
    if (lib.trace.enabled()) {
        lib.line.clear();
        lib.trace.line(
            lib.line
                .appendf("QuarlinDescribeDeviceGroup(GroupSize=%u, Size=%u) = %zu Group=", GroupSize, Size, text.size())
                .appendQuoted(group.name)
                .append(" Text=")
                .appendQuoted(text));
    }
    return static_cast<uint32_t>(text.size());
}

}  // extern "C"

// What each device was given, as the record store keeps it.
namespace {

// "state=known last=0x2E/0x0000/0x0000 7D 00 01 F7 FF status 0 by watchdog-set
// (uid 0, pid 4242) configured=1 failures=0", and the reason when unknown.
void appendRecord(TraceLine& line, const quarlin_device_record& record)
{
    constexpr const char* States[] = {"none", "known", "unknown"};
    line.appendf("state=%s", record.state < 3 ? States[record.state] : "?");
    if (record.state != QUARLIN_RECORD_NONE && record.last.pid != 0) {
        const quarlin_recorded_write& w = record.last;
        line.appendf(" last=0x%02X/0x%04X/0x%04X ", w.request, w.value, w.index)
            .appendHexBytes({w.data, w.data_size})
            .appendf(" status %u by %s (uid %u, pid %u)", w.status, w.program, w.uid, w.pid);
    }
    line.appendf(" configured=%u failures=%u", record.configured, record.failures);
    if (record.state == QUARLIN_RECORD_UNKNOWN) line.append(" reason=").appendQuoted(record.reason);
}

// The device's write through the backend, for the store to make between
// its entries.
class BackendWrite final : public records::Writer {
public:
    BackendWrite(Backend& backend, std::int32_t index, const records::Write& write)
        : backend_(backend), index_(index), write_(write)
    {}
    std::uint32_t write() override
    {
        return backend_.vendorWrite(index_, write_.request, write_.value, write_.index, write_.data);
    }

private:
    Backend& backend_;
    std::int32_t index_;
    const records::Write& write_;
};

bool sameAppearance(const records::Appearance& a, const records::Appearance& b)
{
    return a.portPath.view() == b.portPath.view() && a.bus == b.bus && a.address == b.address;
}

}  // namespace

extern "C" {

QUARLIN_EXPORT uint32_t QuarlinGetDeviceRecord(int32_t DeviceIndex, struct quarlin_device_record* Record)
{
    const Locked locked;
    Library& lib = library();
    std::uint32_t status = QUARLIN_ERROR_INVALID_PARAMETER;
    records::Appearance appearance;
    records::WriteRights rights;
    if (Record == nullptr) {
        lib.trace.note("QuarlinGetDeviceRecord: Record is null");
    } else if (const Resolved resolved = resolveIndex(lib, DeviceIndex); resolved.status != QUARLIN_SUCCESS) {
        status = resolved.status;
    } else if ((status = lib.backend->appearance(resolved.index, appearance, rights)) == QUARLIN_SUCCESS) {
        records::read(appearance, rights, *Record);
    }

    if (lib.trace.enabled()) {
        TraceLine& line = lib.line;
        line.clear();
        line.appendf("QuarlinGetDeviceRecord(DeviceIndex=%d) = %u", DeviceIndex, status);
        if (status == QUARLIN_SUCCESS) appendRecord(line.append(' '), *Record);
        lib.trace.line(line);
    }
    return status;
}

QUARLIN_EXPORT uint32_t QuarlinGetRecord(uint32_t Position, struct quarlin_device_record* Record)
{
    const Locked locked;
    Library& lib = library();
    std::uint32_t status = QUARLIN_ERROR_INVALID_PARAMETER;
    records::Appearance appearance;
    if (Record == nullptr) {
        lib.trace.note("QuarlinGetRecord: Record is null");
    } else if (!records::recordedAppearance(Position, appearance)) {
        status = QUARLIN_ERROR_NO_DEVICE;
    } else {
        // Present when a device has that appearance now; who may write a
        // device that left is not known, so root's and this user's records
        // count for it.
        records::WriteRights rights;
        bool present = false;
        std::uint32_t mask = 0;
        lib.backend->list(mask);
        for (std::uint32_t bits = mask; bits != 0 && !present; bits &= bits - 1) {
            records::Appearance now;
            records::WriteRights nowRights;
            const auto i = static_cast<std::int32_t>(std::countr_zero(bits));
            if (lib.backend->appearance(i, now, nowRights) == QUARLIN_SUCCESS && sameAppearance(now, appearance)) {
                present = true;
                appearance = now;
                rights = nowRights;
            }
        }
        records::read(appearance, rights, *Record);
        Record->present = present ? 1 : 0;
        status = QUARLIN_SUCCESS;
    }

    if (lib.trace.enabled()) {
        TraceLine& line = lib.line;
        line.clear();
        line.appendf("QuarlinGetRecord(Position=%u) = %u", Position, status);
        if (status == QUARLIN_SUCCESS)
            appendRecord(line.appendf(" PortPath=\"%s\" present=%u ", Record->port_path, Record->present), *Record);
        lib.trace.line(line);
    }
    return status;
}

QUARLIN_EXPORT uint32_t QuarlinRecordedVendorWrite(int32_t DeviceIndex, uint32_t Request, uint32_t Value,
                                                   uint32_t Index, uint32_t DataSize, const void* Data,
                                                   const char* Program, struct quarlin_device_record* Before,
                                                   char* NotKept, uint32_t NotKeptSize)
{
    const Locked locked;
    Library& lib = library();

    std::uint32_t status;
    Line notKept;
    bool recorded = false;
    // Under the lock, as every call: kept out of the frame.
    static quarlin_device_record before;
    if (!records::isProgramName(Program)) {
        lib.trace.note(
            "QuarlinRecordedVendorWrite: Program is null, empty, too long or holds other characters than "
            "letters, digits, '-', '_' and '.'");
        status = QUARLIN_ERROR_INVALID_PARAMETER;
    } else if (DataSize > QUARLIN_RECORD_DATA_SIZE) {
        lib.trace.note(
            Line().appendf("QuarlinRecordedVendorWrite: DataSize=%u is above %u", DataSize, QUARLIN_RECORD_DATA_SIZE));
        status = QUARLIN_ERROR_INVALID_PARAMETER;
    } else if (const std::optional<Line> problem = checkWrite(Request, Value, Index, DataSize, Data)) {
        lib.trace.note(Line("QuarlinRecordedVendorWrite: ").append(*problem));
        status = QUARLIN_ERROR_INVALID_PARAMETER;
    } else if (const Resolved resolved = resolveIndex(lib, DeviceIndex); resolved.status != QUARLIN_SUCCESS) {
        status = resolved.status;
    } else {
        const records::Write write{static_cast<std::uint8_t>(Request),
                                   static_cast<std::uint16_t>(Value),
                                   static_cast<std::uint16_t>(Index),
                                   {static_cast<const std::uint8_t*>(Data), DataSize},
                                   Program};
        BackendWrite writer(*lib.backend, resolved.index, write);
        records::Appearance appearance;
        records::WriteRights rights;
        if (const std::uint32_t told = lib.backend->appearance(resolved.index, appearance, rights);
            told != QUARLIN_SUCCESS) {
            // The write goes as it would without records; refused the same
            // way, it reached no device and there is nothing to record.
            status = writer.write();
            if (status != told) notKept.appendf("the device's appearance cannot be told (status %u)", told);
        } else {
            status = records::recordedWrite(appearance, rights, write, writer, before, notKept);
            recorded = true;
            if (Before != nullptr) *Before = before;
        }
    }
    giveCut(notKept, NotKept, NotKeptSize);

    if (lib.trace.enabled()) {
        TraceLine& line = lib.line;
        line.clear();
        line.appendf(
            "QuarlinRecordedVendorWrite(DeviceIndex=%d, Request=0x%02X, Value=0x%04X, Index=0x%04X, "
            "DataSize=%u, Data=",
            DeviceIndex, Request, Value, Index, DataSize);
        if (DataSize > QUARLIN_RECORD_DATA_SIZE)
            line.append("(not read)");
        else if (Data == nullptr)
            line.append(DataSize > 0 ? "(null)" : "");
        else
            line.appendHexBytes({static_cast<const std::uint8_t*>(Data), DataSize});
        line.append(", Program=");
        if (Program == nullptr)
            line.append("(null)");
        else
            line.append(echoed(Program));
        line.appendf(") = %u", status);
        if (recorded) appendRecord(line.append(" Before: "), before);
        lib.trace.line(line.append(" NotKept=").appendQuoted(notKept));
    }
    return status;
}

}  // extern "C"
