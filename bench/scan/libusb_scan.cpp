// What the library's scan does, written on libusb alone: the yardstick for
// the library's cost per call on the same emulated devices.
//   enumerate: libusb_get_device_list, each device's descriptor, and for
//     those of the vendor the bus, port path and address (what the library
//     numbers devices by); then libusb_free_device_list.
//   query: is device n still in libusb_get_device_list, and its descriptor.
// Prints the medians over batches in nanoseconds, like library_scan.

#include <libusb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "batches.h"

namespace {

// How many devices of the vendor must be present, no more and no fewer, and how many queries a
// scan makes.
constexpr int Indices = 8;
// The longest port path USB's limit on hub nesting allows.
constexpr int MaxPortDepth = 7;
using benchscan::median;
using benchscan::timeBatches;

// What enumerate() notes of one device. The device pointer carries no reference of its own; main()
// takes those in held.
struct Found {
    libusb_device* device;
    std::uint16_t product;
    std::uint8_t bus, address, depth;
    std::uint8_t ports[MaxPortDepth];
};

libusb_context* context = nullptr;
std::uint16_t vendor = 0;
// Device n of the queries. Each entry holds a reference until the end of main(), so its address
// can't be reused for another device while query() compares pointers.
libusb_device* held[Indices] = {};
// Set on any mismatch and never cleared, so the timed loops run on and main() checks it once
// afterwards.
bool failed = false;

// The number of the vendor's devices listed.
int enumerate(Found (&found)[32])
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) {
        failed = true;
        return 0;
    }
    int n = 0;
    // The bound of 32 is the size of found; further devices are left out.
    for (ssize_t i = 0; i < count && n < 32; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS || descriptor.idVendor != vendor)
            continue;
        Found& f = found[n++];
        f.device = list[i];
        f.product = descriptor.idProduct;
        f.bus = libusb_get_bus_number(list[i]);
        f.address = libusb_get_device_address(list[i]);
        const int depth = libusb_get_port_numbers(list[i], f.ports, MaxPortDepth);
        // An error or an empty path both count as depth 0, so a negative result is never narrowed
        // to a byte.
        f.depth = static_cast<std::uint8_t>(depth > 0 ? depth : 0);
    }
    // The 1 also drops the reference the list holds on each device.
    libusb_free_device_list(list, 1);
    return n;
}

// Fetches a new list on each call and looks for the held device in it by pointer. A device that
// has gone, an unreadable descriptor or another vendor sets failed.
void query(int index)
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) {
        failed = true;
        return;
    }
    libusb_device_descriptor descriptor;
    if (std::find(list, list + count, held[index]) == list + count ||
        libusb_get_device_descriptor(held[index], &descriptor) != LIBUSB_SUCCESS || descriptor.idVendor != vendor)
        failed = true;
    libusb_free_device_list(list, 1);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s VENDOR_ID BATCHES BATCH_SIZE\n", argv[0]);
        return 2;
    }
    vendor = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 16));
    const int batches = std::atoi(argv[2]), batchSize = std::atoi(argv[3]);
    if (batches < 1 || batchSize < 1) {
        std::fprintf(stderr, "%s: BATCHES and BATCH_SIZE must be positive\n", argv[0]);
        return 2;
    }
    if (const int r = libusb_init(&context); r != LIBUSB_SUCCESS) {
        std::fprintf(stderr, "%s: libusb_init: %s\n", argv[0], libusb_error_name(r));
        return 1;
    }
    Found found[32];
    if (enumerate(found) != Indices) {
        std::fprintf(stderr, "%s: expected %d devices of vendor 0x%04X\n", argv[0], Indices, vendor);
        return 1;
    }
    // Takes the index order from the first listing.
    for (int i = 0; i < Indices; ++i) held[i] = libusb_ref_device(found[i].device);

    // One enumeration and eight queries, so nine device lists are fetched per scan.
    const auto scan = [&] {
        failed |= enumerate(found) != Indices;
        for (int i = 0; i < Indices; ++i) query(i);
    };
    // Untimed, to warm up before the first batch.
    for (int i = 0; i < batchSize; ++i) scan();
    const double scanNs = median(timeBatches(batches, batchSize, scan));
    const double enumerateNs = median(timeBatches(batches, batchSize, [&] { failed |= enumerate(found) != Indices; }));
    // A repetition here is eight queries, hence the division by Indices for the time of one.
    const double queryNs = median(timeBatches(batches, batchSize,
                                              [] {
                                                  for (int i = 0; i < Indices; ++i) query(i);
                                              })) /
                           Indices;
    // The references go back before the context ends, and before the check of failed, so both ways
    // out clean up.
    for (libusb_device* device : held) libusb_unref_device(device);
    libusb_exit(context);
    if (failed) {
        std::fprintf(stderr, "%s: the devices changed while measuring\n", argv[0]);
        return 1;
    }
    std::printf("scan_ns %.1f\nenumerate_ns %.1f\nquery_ns %.1f\n", scanNs, enumerateNs, queryNs);
    return 0;
}
