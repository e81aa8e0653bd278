/*
 * The same set on libusb alone: the first device of the vendor in the list,
 * opened, the record as one vendor control transfer out, closed. The
 * yardstick beneath the library: libusb_set VENDOR (hexadecimal).
 */

#include <libusb.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: libusb_set VENDOR\n");
        return 2;
    }
    const unsigned long vendor = strtoul(argv[1], NULL, 16);
    libusb_context* context = NULL;
    if (libusb_init(&context) != 0) {
        fprintf(stderr, "libusb_set: libusb_init failed\n");
        return 1;
    }
    libusb_device** list = NULL;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device_handle* handle = NULL;
    for (ssize_t i = 0; i < count && handle == NULL; ++i) {
        struct libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0 && descriptor.idVendor == vendor &&
            libusb_open(list[i], &handle) != 0)
            handle = NULL;
    }
    if (count >= 0) libusb_free_device_list(list, 1);
    if (handle == NULL) {
        fprintf(stderr, "libusb_set: no device of vendor %04lx could be opened\n", vendor);
        libusb_exit(context);
        return 1;
    }
    uint8_t record[] = {0x7D, 0x00, 0x01, 0xF7, 0xFF};
    const int sent =
        libusb_control_transfer(handle, LIBUSB_ENDPOINT_OUT | LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE,
                                0x2E, 0, 0, record, sizeof record, 5000);
    libusb_close(handle);
    libusb_exit(context);
    if (sent != (int)sizeof record) {
        fprintf(stderr, "libusb_set: the transfer failed (%d)\n", sent);
        return 1;
    }
    puts("Watchdog config set!");
    return 0;
}
