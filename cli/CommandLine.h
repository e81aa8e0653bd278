#pragma once

// watchdog-set's command line: what it asks for, read and checked without
// touching a device.

#include <quarlin/compatibility.h>
#include <quarlin/quarlin.h>
#include <quarlin/text.h>
#include <watchdog/record.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace watchdogset {

enum class Action { Set, List, Help, Version, Diagnose, Metrics };

// A device as QuarlinFindDevice() takes its name: "auto", an index "0" ...
// "31", "path:" and a port path, "serial:" and a serial number. Room for the
// longest serial number and its prefix.
using DeviceName = quarlin::Text<QUARLIN_SERIAL_NUMBER_SIZE + 8>;

struct Invocation {
    Action action = Action::Set;
    DeviceName device{"auto"};  // as --device gave it, "auto" and the index in their plain spelling
    bool deviceGiven = false;   // --diagnose: about that device alone
    bool dryRun = false;
    bool json = false;
    // What the device found must be, checked before the write (and by a dry
    // run): --expect-product, --expect-bus with --expect-address.
    std::optional<std::uint32_t> expectProduct;
    std::optional<std::uint32_t> expectBus, expectAddress;
    // What Set sends; none with --from-settings, whose files give it once the
    // device is known.
    std::optional<watchdog::WatchdogConfig> config;
    bool fromSettings = false;
    // --metrics: the file the host's metrics go to after the rest (with a
    // set or --list; alone, Action::Metrics); argv's, or null.
    const char* metricsFile = nullptr;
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

// The values --timeout, --port-a and --port-b take, read as those options
// read them, for the settings files too; with what each may be, in the
// words of the options' messages.
struct PortSetting {
    bool output = false;
    std::uint8_t levels = 0xFF;  // an input's go out as all ones, as the window's inputs do

    bool operator==(const PortSetting&) const = default;
};

extern const std::string_view TimeoutValues, PortValues;
std::optional<std::uint16_t> ParseTimeout(std::string_view text);  // in tenths of a second
std::optional<PortSetting> ParsePort(std::string_view text);

// The words before an argument, and the argument in double quotes, escaped
// and cut as the usage messages show it.
quarlin::Line QuotedArgument(std::string_view before, std::string_view argument);

watchdog::WatchdogConfig MakeConfig(std::uint16_t timeoutTicks, PortSetting a, PortSetting b);

}  // namespace watchdogset
