/* Lists the devices the library reports, as a program built against an
 * installed libquarlin would. PACKAGE_VERSION is the version pkg-config or
 * the CMake package gave for it. */
#include <quarlin/quarlin.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    const struct quarlin_version* version = QuarlinVersion();
    if (strcmp(version->text, PACKAGE_VERSION) != 0 || version->major != QUARLIN_VERSION_MAJOR) {
        fprintf(stderr, "list: library %s, header %d.x, package %s\n", version->text, QUARLIN_VERSION_MAJOR,
                PACKAGE_VERSION);
        return 1;
    }
    const uint32_t mask = GetDevices();
    for (int32_t i = 0; i < 32; ++i) {
        if ((mask & (UINT32_C(1) << i)) == 0) continue;
        uint32_t product = 0;
        const uint32_t status = QueryDeviceInfo(i, &product, NULL, NULL, NULL, NULL);
        if (status == QUARLIN_SUCCESS)
            printf("%d: product ID 0x%04X\n", (int)i, (unsigned)product);
        else
            printf("%d: status %u\n", (int)i, (unsigned)status);
    }
    return 0;
}
