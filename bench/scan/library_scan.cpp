// The scan of the Detect dialog as library calls alone: GetDevices, then
// QueryDeviceInfo for indices 0 to 7 with the same arguments. Prints the
// median over batches of the time per scan and per call, in nanoseconds.
// The devices come from the environment (QUARLIN_SIMULATE, or USB devices of
// QUARLIN_USB_VENDORS); all eight must be there and compatible.

#include <quarlin/compatibility.h>
#include <quarlin/quarlin.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "batches.h"

namespace {

constexpr int Indices = 8;
using benchscan::median;
using benchscan::timeBatches;

bool failed = false;

void query(std::int32_t index)
{
    std::uint32_t product = 0;
    const std::uint32_t status = QueryDeviceInfo(index, &product, nullptr, nullptr, nullptr, nullptr);
    if (status != QUARLIN_SUCCESS || !quarlin::IsCompatibleProduct(product)) failed = true;
}

void scan()
{
    if (GetDevices() != 0xFFu) failed = true;
    for (std::int32_t i = 0; i < Indices; ++i) query(i);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BATCHES BATCH_SIZE\n", argv[0]);
        return 2;
    }
    const int batches = std::atoi(argv[1]), batchSize = std::atoi(argv[2]);
    if (batches < 1 || batchSize < 1) {
        std::fprintf(stderr, "%s: BATCHES and BATCH_SIZE must be positive\n", argv[0]);
        return 2;
    }
    // The first call starts the backend; the next ones warm the caches.
    for (int i = 0; i < batchSize; ++i) scan();
    if (failed) {
        std::fprintf(stderr, "%s: expected compatible devices at indices 0 to 7 and no others (mask 0x%08X)\n", argv[0],
                     GetDevices());
        return 1;
    }
    const double scanNs = median(timeBatches(batches, batchSize, scan));
    const double getDevicesNs = median(timeBatches(batches, batchSize, [] { failed |= GetDevices() != 0xFFu; }));
    const double queryNs = median(timeBatches(batches, batchSize,
                                              [] {
                                                  for (std::int32_t i = 0; i < Indices; ++i) query(i);
                                              })) /
                           Indices;
    if (failed) {
        std::fprintf(stderr, "%s: the devices changed while measuring\n", argv[0]);
        return 1;
    }
    std::printf("scan_ns %.1f\nGetDevices_ns %.1f\nQueryDeviceInfo_ns %.1f\n", scanNs, getDevicesNs, queryNs);
    return 0;
}
