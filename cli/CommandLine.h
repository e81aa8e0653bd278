#pragma once

// watchdog-set's command line: what it asks for, read and checked without
// touching a device.

#include <quarlin/compatibility.h>
#include <quarlin/text.h>
#include <watchdog/record.h>

#include <cstdint>
#include <optional>
#include <variant>

namespace watchdogset {

enum class Action { Set, List, Help, Version, Diagnose };

struct Invocation {
    Action action = Action::Set;
    std::int32_t device = quarlin::AutoDeviceIndex;
    bool deviceGiven = false;  // --diagnose: about that device alone
    bool dryRun = false;
    bool json = false;
    // What the device at the index must be, checked before the write (and
    // by a dry run): --expect-product, --expect-bus with --expect-address.
    std::optional<std::uint32_t> expectProduct;
    std::optional<std::uint32_t> expectBus, expectAddress;
    watchdog::WatchdogConfig config;  // what Set sends

    bool operator==(const Invocation&) const = default;
};

// A command line that cannot be run: one line, ready for standard error,
// that names the bad argument and points to --help.
struct UsageError {
    quarlin::Line message;
};

// argc and argv as main() has them, argv[0] the program's name. Uses
// getopt_long, whose state is global: one call at a time.
std::variant<Invocation, UsageError> ParseArguments(int argc, const char* const argv[]);

// --help's text.
extern const char HelpText[];

}  // namespace watchdogset
