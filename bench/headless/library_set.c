/*
 * A whole set through the device library alone, as the least a program
 * needs for it: the record watchdog-set writes for --timeout 12.5
 * --port-a output=0xF7, sent to the automatic device. The yardstick for
 * what watchdog-set adds to the library.
 */

#include <quarlin/quarlin.h>

#include <stdint.h>
#include <stdio.h>

int main(void)
{
    static const uint8_t record[] = {0x7D, 0x00, 0x01, 0xF7, 0xFF};
    const uint32_t status = GenericVendorWrite(-3, 0x2E, 0, 0, sizeof record, record);
    if (status != QUARLIN_SUCCESS) {
        fprintf(stderr, "Error %u setting watchdog config.\n", (unsigned)status);
        return 1;
    }
    puts("Watchdog config set!");
    return 0;
}
