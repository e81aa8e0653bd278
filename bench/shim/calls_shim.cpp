// Preloaded into a program under measurement: stamps the entry into and the
// return from each call of the device library with CLOCK_MONOTONIC, the
// clock the bench driver stamps its X input with. The stamps stay in memory
// while the program runs (no system call between two calls) and go to the
// file named by BENCH_CALLS_OUT when the process exits, one line per call:
// "<function> <argument> <entry ns> <return ns>".

#include <quarlin/quarlin.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <dlfcn.h>

namespace {

struct Call {
    char function;  // G, Q or W
    std::int32_t index;
    std::uint64_t entered, returned;
};

constexpr std::size_t Capacity = 16384;
Call calls[Capacity];
std::size_t count = 0;
bool overflowed = false;

std::uint64_t now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

void record(char function, std::int32_t index, std::uint64_t entered, std::uint64_t returned)
{
    if (count == Capacity) {
        overflowed = true;
        return;
    }
    calls[count++] = {function, index, entered, returned};
}

template <typename F>
F next(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "calls_shim: %s not found after the shim: %s\n", name, dlerror());
        std::abort();
    }
    return reinterpret_cast<F>(symbol);
}

using GetDevicesFn = uint32_t (*)();
using QueryFn = uint32_t (*)(int32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*);
using WriteFn = uint32_t (*)(int32_t, uint32_t, uint32_t, uint32_t, uint32_t, const void*);

GetDevicesFn realGetDevices;
QueryFn realQuery;
WriteFn realWrite;

__attribute__((constructor)) void resolve()
{
    realGetDevices = next<GetDevicesFn>("GetDevices");
    realQuery = next<QueryFn>("QueryDeviceInfo");
    realWrite = next<WriteFn>("GenericVendorWrite");
}

__attribute__((destructor)) void save()
{
    const char* path = std::getenv("BENCH_CALLS_OUT");
    if (path == nullptr) return;
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) {
        std::perror(path);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        std::fprintf(out, "%c %d %llu %llu\n", calls[i].function, calls[i].index,
                     static_cast<unsigned long long>(calls[i].entered),
                     static_cast<unsigned long long>(calls[i].returned));
    if (overflowed) std::fprintf(out, "overflow %zu\n", Capacity);
    std::fclose(out);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t GetDevices(void)
{
    const std::uint64_t entered = now();
    const std::uint32_t mask = realGetDevices();
    record('G', -1, entered, now());
    return mask;
}

__attribute__((visibility("default"))) uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t* ProductId,
                                                                uint32_t* VendorId, uint32_t* DeviceRelease,
                                                                uint32_t* BusNumber, uint32_t* DeviceAddress)
{
    const std::uint64_t entered = now();
    const std::uint32_t status = realQuery(DeviceIndex, ProductId, VendorId, DeviceRelease, BusNumber, DeviceAddress);
    record('Q', DeviceIndex, entered, now());
    return status;
}

__attribute__((visibility("default"))) uint32_t GenericVendorWrite(int32_t DeviceIndex, uint32_t Request,
                                                                   uint32_t Value, uint32_t Index, uint32_t DataSize,
                                                                   const void* Data)
{
    const std::uint64_t entered = now();
    const std::uint32_t status = realWrite(DeviceIndex, Request, Value, Index, DataSize, Data);
    record('W', DeviceIndex, entered, now());
    return status;
}

}  // extern "C"
