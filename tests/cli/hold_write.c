/* Preloaded into watchdog-set by a test: its first QuarlinRecordedVendorWrite waits
 * until the test has changed the bus, then goes on to the library's. The
 * directory WATCHDOG_TEST_HOLD_WRITE holds two FIFOs: the program says on
 * "reached" that it has come to the write, and waits for a byte on "go". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

struct quarlin_device_record;
typedef uint32_t (*VendorWrite)(int32_t, uint32_t, uint32_t, uint32_t, uint32_t, const void*, const char*,
                                struct quarlin_device_record*, char*, uint32_t);

static void waitForTheTest(const char* dir)
{
    char reached[4096], go[4096];
    snprintf(reached, sizeof reached, "%s/reached", dir);
    snprintf(go, sizeof go, "%s/go", dir);
    /* Open before saying so, so that the test's write end finds a reader. */
    const int in = open(go, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int out = open(reached, O_WRONLY | O_CLOEXEC);
    if (in < 0 || out < 0) {
        fprintf(stderr, "hold_write: cannot open the FIFOs in %s\n", dir);
        abort();
    }
    if (write(out, "r", 1) != 1) abort();
    close(out);
    struct pollfd wait = {in, POLLIN, 0};
    char byte = 0;
    while (poll(&wait, 1, -1) < 0) {
    }
    if (read(in, &byte, 1) != 1) abort();
    close(in);
}

uint32_t QuarlinRecordedVendorWrite(int32_t DeviceIndex, uint32_t Request, uint32_t Value, uint32_t Index,
                                    uint32_t DataSize, const void* Data, const char* Program,
                                    struct quarlin_device_record* Before, char* NotKept, uint32_t NotKeptSize)
{
    static int held = 0;
    const char* dir = getenv("WATCHDOG_TEST_HOLD_WRITE");
    if (dir != NULL && !held) {
        held = 1;
        waitForTheTest(dir);
    }
    VendorWrite library = NULL;
    /* POSIX's way from dlsym()'s object pointer to a function's. */
    *(void**)&library = dlsym(RTLD_NEXT, "QuarlinRecordedVendorWrite");
    if (library == NULL) abort();
    return library(DeviceIndex, Request, Value, Index, DataSize, Data, Program, Before, NotKept, NotKeptSize);
}
