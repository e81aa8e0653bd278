#pragma once

// The settings files of --from-settings: the host's default, then the file
// of the device's port path, then that of its serial number, each later one
// replacing the variables it sets. Read strictly, line by line: VARIABLE=VALUE
// (the value optionally in double quotes), comments and blank lines;
// anything else makes the file unusable. Without the C++ runtime library.

#include "CommandLine.h"

#include <quarlin/text.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace watchdogset {

// The variables, each the value of the option it is named after.
enum class Variable { Timeout, PortA, PortB };
inline constexpr std::size_t VariableCount = 3;
inline constexpr std::string_view VariableNames[VariableCount] = {
    "WATCHDOG_SET_TIMEOUT",
    "WATCHDOG_SET_PORT_A",
    "WATCHDOG_SET_PORT_B",
};

// A file's path: room for any the system takes (PATH_MAX).
using SettingsPath = quarlin::Text<4096>;

// Which line of which file set a variable, and what to.
struct Assignment {
    quarlin::Text<64> value;  // as written, without its quotes; empty: not set after all
    std::size_t file = 0;     // of Settings::files
    std::size_t line = 0;
};

// What the files read so far say.
struct DeviceSettings {
    std::optional<std::uint16_t> timeout;                           // in tenths
    std::array<std::optional<PortSetting>, 2> ports;                // A and B; input when not set
    std::array<std::optional<Assignment>, VariableCount> assigned;  // the last assignment of each
};

// One file's text, read into `settings`: the variables it sets replace what
// earlier files set. `path` names it in the messages and `file` in the
// assignments. Returns why the file cannot be used ("PATH:LINE: what"); a
// line that is taken but not used, WATCHDOG_SET_DEVICE (the command line
// names the device), goes to `ignored`.
std::optional<quarlin::Line> ReadSettingsText(std::string_view path, std::string_view text, std::size_t file,
                                              DeviceSettings& settings, std::optional<quarlin::Line>& ignored);

// A serial number (or port path) that may name a file of its own: letters,
// digits, '.', '_' and '-', not starting with '.', 1 to 126 bytes.
bool IsPlainFileName(std::string_view name);

// Where the files are: the build's places, or for tests the same places
// under the directory WATCHDOG_SET_SETTINGS_ROOT names.
struct SettingsPlaces {
    SettingsPath defaultsFile, directory;
};

// The places, or why WATCHDOG_SET_SETTINGS_ROOT cannot be used: it is read
// only when the process runs with its own privileges (secure_getenv), and
// only a directory that nobody but its owner, this user or root, may write
// counts, so that a run as root never takes settings another user wrote.
std::variant<SettingsPlaces, quarlin::Line> FindSettingsPlaces();

struct SettingsFile {
    SettingsPath path;
    bool present = false;
};

struct Settings {
    std::array<SettingsFile, 3> files;  // in the order read
    std::size_t fileCount = 0;
    // Why there is no file of the serial number, when there is none.
    std::optional<quarlin::Line> noSerialFile;
    // The lines taken but not used, one per file at most.
    std::array<std::optional<quarlin::Line>, 3> ignored;
    DeviceSettings values;
};

// The files of the device with this port path and serial number ("" for
// none), read in their order; or why one of them cannot be used.
std::variant<Settings, quarlin::Line> ReadDeviceSettings(const SettingsPlaces& places, std::string_view portPath,
                                                         std::string_view serial);

// "settings: FILE, FILE (not there), ...", and why there is no file of the
// serial number when there is none.
quarlin::Line FilesReadText(const Settings& settings);

// "configuration: WATCHDOG_SET_TIMEOUT=12.5 (FILE:LINE), ..., WATCHDOG_SET_PORT_B not set (input)".
quarlin::Line ConfigurationText(const Settings& settings);

}  // namespace watchdogset
