// watchdog-set's diagnosis on a host a test makes up: the files it reads
// under /run, /proc and /dev and the installed ones are read below ROOT
// (watchdog-set itself reads the host's own and has no way to be told
// otherwise). Prints what watchdog-set --diagnose prints and exits as it.
// Usage: diagnose_test_driver ROOT [DEVICE]

#include "Diagnose.h"

#include <cstdio>
#include <optional>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fputs("usage: diagnose_test_driver ROOT [DEVICE]\n", stderr);
        return 2;
    }
    const std::optional<std::string_view> device = argc == 3 ? std::optional<std::string_view>(argv[2]) : std::nullopt;
    return watchdogset::Diagnose(device, {argv[1]});
}
