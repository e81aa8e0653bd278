// The exported C functions: argument checks, the one lock, the trace and the
// choice of backend. Nothing may throw past these functions.

#include <quarlin/quarlin.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include <pthread.h>
#include <unistd.h>

#include "backend.h"
#include "libusb/usb_backend.h"
#include "simulated/settings.h"
#include "simulated/simulated_backend.h"
#include "text.h"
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
constexpr std::uint32_t MaxDataSize = 4096;

struct Library {
    Trace trace;
    std::unique_ptr<Backend> backend;
};

std::unique_ptr<Backend> makeBackend(const Trace& trace)
{
    const char* simulate = std::getenv("QUARLIN_SIMULATE");
    if (simulate == nullptr) return usb::makeUsbBackend(trace);
    simulated::ParseOutcome outcome = simulated::parseSettings(simulate);
    if (!outcome.error.empty()) {
        reportProblem(trace, "QUARLIN_SIMULATE: " + outcome.error);
        return std::make_unique<simulated::SimulatedBackend>(simulated::Settings{}, "simulating no devices", trace);
    }
    return std::make_unique<simulated::SimulatedBackend>(std::move(outcome.settings),
                                                         "simulating QUARLIN_SIMULATE=" + quoted(simulate), trace);
}

// Calls are served in the order they come. With a plain mutex, a thread
// that called in while others called without pause was passed over for
// seconds, and so was fork() waiting in its prepare handler. Atomics only:
// the child of a fork takes it over as it is (see ForkHandlers).
class FairLock {
public:
    void lock()
    {
        const unsigned ticket = next_.fetch_add(1, std::memory_order_relaxed);
        for (unsigned now = serving_.load(std::memory_order_acquire); now != ticket;
             now = serving_.load(std::memory_order_acquire))
            serving_.wait(now, std::memory_order_acquire);
    }

    void unlock()
    {
        serving_.fetch_add(1, std::memory_order_release);
        serving_.notify_all();
    }

    // In the child of a fork, by the thread that holds the lock: the tickets
    // of the threads that did not come along are void.
    void forgetOtherThreads() { next_.store(serving_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

private:
    std::atomic<unsigned> next_{0};     // the next caller's ticket
    std::atomic<unsigned> serving_{0};  // the ticket that holds the lock
};

FairLock& lock()
{
    static FairLock fair;
    return fair;
}

// Set in the child of a fork, read with the lock held: the child's next call
// gives the backend a fresh start.
bool forked = false;

// No fork may happen while another thread holds the lock: the child would
// inherit it held by a thread it does not have. Registered when the library
// is loaded, before any call.
struct ForkHandlers {
    ForkHandlers()
    {
        pthread_atfork([] { lock().lock(); }, [] { lock().unlock(); },
                       [] {
                           forked = true;
                           lock().forgetOtherThreads();
                           lock().unlock();
                       });
    }
} forkHandlers;

// Called with the lock held. Never destroyed: a thread may still call in
// while the process exits.
Library& library()
{
    static Library* instance = nullptr;
    if (instance == nullptr) {
        auto created = std::make_unique<Library>();
        created->trace = Trace::fromEnvironment(Version.text);
        const Trace& trace = created->trace;
        created->backend = makeBackend(trace);
        if (trace.enabled()) trace.note(created->backend->description());
        instance = created.release();
        forked = false;
    } else if (forked) {
        forked = false;
        const std::string afresh = instance->backend->startAfresh();
        if (instance->trace.enabled())
            instance->trace.note("process " + std::to_string(::getpid()) + ", forked from " +
                                 std::to_string(::getppid()) + ": " + afresh);
    }
    return *instance;
}

struct Resolved {
    std::uint32_t status;
    std::int32_t index;
};

Resolved resolveIndex(Library& lib, std::int32_t requested)
{
    if (requested == AutoDeviceIndex) {
        AutoChoice choice = lib.backend->resolveAuto();
        if (choice.status != QUARLIN_SUCCESS && lib.trace.enabled()) lib.trace.note("DeviceIndex=-3: " + choice.why);
        return {choice.status, choice.index};
    }
    if (requested < 0 || requested >= MaxDevices) {
        if (lib.trace.enabled())
            lib.trace.note("DeviceIndex=" + std::to_string(requested) + " is neither 0 to " +
                           std::to_string(MaxDeviceIndex) + " nor -3");
        return {QUARLIN_ERROR_NO_DEVICE, requested};
    }
    return {QUARLIN_SUCCESS, requested};
}

// Empty when the arguments are acceptable, otherwise what is wrong.
std::string checkWrite(std::uint32_t request, std::uint32_t value, std::uint32_t index, std::uint32_t dataSize,
                       const void* data)
{
    if (request > MaxRequest) return "Request=" + hex(request, 2) + " is above 0xFF";
    if (value > MaxWord) return "Value=" + hex(value, 4) + " is above 0xFFFF";
    if (index > MaxWord) return "Index=" + hex(index, 4) + " is above 0xFFFF";
    if (dataSize > MaxDataSize) return "DataSize=" + std::to_string(dataSize) + " is above 4096";
    if (data == nullptr && dataSize > 0) return "Data is null with DataSize=" + std::to_string(dataSize);
    return {};
}

std::string bytesForTrace(std::uint32_t dataSize, const void* data)
{
    if (dataSize > MaxDataSize) return "(not read)";
    if (data == nullptr) return dataSize > 0 ? "(null)" : "";
    return std::string(
        Text<3 * MaxDataSize>().appendHexBytes({static_cast<const std::uint8_t*>(data), dataSize}).view());
}

}  // namespace

extern "C" {

QUARLIN_EXPORT uint32_t GetDevices(void)
{
    try {
        std::lock_guard guard(lock());
        Library& lib = library();
        const std::uint32_t mask = lib.backend->scan();
        if (lib.trace.enabled()) lib.trace.line("GetDevices() = " + hex(mask, 8));
        return mask;
    } catch (...) {
        return 0;
    }
}

QUARLIN_EXPORT uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t* ProductId, uint32_t* VendorId,
                                        uint32_t* DeviceRelease, uint32_t* BusNumber, uint32_t* DeviceAddress)
{
    try {
        std::lock_guard guard(lock());
        Library& lib = library();

        QueryResult result;
        const Resolved resolved = resolveIndex(lib, DeviceIndex);
        if (resolved.status != QUARLIN_SUCCESS)
            result.status = resolved.status;
        else
            result = lib.backend->query(resolved.index);

        // The line is made only for a trace: most calls have none.
        std::string line;
        if (lib.trace.enabled())
            line =
                "QueryDeviceInfo(DeviceIndex=" + std::to_string(DeviceIndex) + ") = " + std::to_string(result.status);
        if (result.info) {
            const auto give = [&](uint32_t* out, const char* name, uint32_t value, std::size_t digits) {
                if (out == nullptr) return;
                *out = value;
                if (lib.trace.enabled()) line.append(" ").append(name).append("=").append(hex(value, digits));
            };
            give(ProductId, "ProductId", result.info->productId, 8);
            give(VendorId, "VendorId", result.info->vendorId, 8);
            give(DeviceRelease, "DeviceRelease", result.info->deviceRelease, 4);
            give(BusNumber, "BusNumber", result.info->busNumber, 2);
            give(DeviceAddress, "DeviceAddress", result.info->deviceAddress, 2);
        }
        if (lib.trace.enabled()) lib.trace.line(line);
        return result.status;
    } catch (const std::bad_alloc&) {
        return QUARLIN_ERROR_NOT_READY;
    } catch (...) {
        return QUARLIN_ERROR_IO;
    }
}

QUARLIN_EXPORT uint32_t GenericVendorWrite(int32_t DeviceIndex, uint32_t Request, uint32_t Value, uint32_t Index,
                                           uint32_t DataSize, const void* Data)
{
    try {
        std::lock_guard guard(lock());
        Library& lib = library();

        std::uint32_t status;
        if (const std::string problem = checkWrite(Request, Value, Index, DataSize, Data); !problem.empty()) {
            if (lib.trace.enabled()) lib.trace.note("GenericVendorWrite: " + problem);
            status = QUARLIN_ERROR_INVALID_PARAMETER;
        } else if (const Resolved resolved = resolveIndex(lib, DeviceIndex); resolved.status != QUARLIN_SUCCESS) {
            status = resolved.status;
        } else {
            status = lib.backend->vendorWrite(resolved.index, static_cast<std::uint8_t>(Request),
                                              static_cast<std::uint16_t>(Value), static_cast<std::uint16_t>(Index),
                                              {static_cast<const std::uint8_t*>(Data), DataSize});
        }

        if (lib.trace.enabled()) {
            lib.trace.line("GenericVendorWrite(DeviceIndex=" + std::to_string(DeviceIndex) +
                           ", Request=" + hex(Request, 2) + ", Value=" + hex(Value, 4) + ", Index=" + hex(Index, 4) +
                           ", DataSize=" + std::to_string(DataSize) + ", Data=" + bytesForTrace(DataSize, Data) +
                           ") = " + std::to_string(status));
        }
        return status;
    } catch (const std::bad_alloc&) {
        return QUARLIN_ERROR_NOT_READY;
    } catch (...) {
        return QUARLIN_ERROR_IO;
    }
}

QUARLIN_EXPORT const struct quarlin_version* QuarlinVersion(void)
{
    return &Version;
}

}  // extern "C"
