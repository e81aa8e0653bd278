#pragma once

// watchdog-set --diagnose: everything on this host that decides whether a
// write can reach a device, one line per finding, "ok: CHECK: ..." or
// "problem: CHECK: ... — fix: ...", the checks in a fixed order (vendors,
// udev, access, group, seat, container, unit). The first line is the
// verdict: the most important problem, or "ok: verdict: ..." when there is
// none, so that a script can read it alone.

#include <optional>
#include <string_view>

namespace watchdogset {

// The installed files the diagnosis looks at, as the build placed them.
struct InstalledFiles {
    std::string_view libraryRules;  // 70-quarlin.rules
    std::string_view programRules;  // 71-watchdog-set.rules
    std::string_view udevHelper;    // quarlin-udev, run as udev runs it
    std::string_view systemctl;
};
extern const InstalledFiles Installed;

// Where the diagnosis reads the host's state: the files above and those
// under /run, /proc and /dev are read below `root`, which is "" for
// watchdog-set itself. Only the test's own program sets another, so no
// setting of the environment can make the installed program read a host
// of someone's making. /sys is read as it is.
struct Places {
    std::string_view root;
};

// Prints the findings on standard output. `device` is the name --device
// gave ("auto", "3", ...), or none: then any compatible device counts.
// Returns 0 when a write would be possible (to that device, or to at least
// one), 1 otherwise.
int Diagnose(std::optional<std::string_view> device, const Places& places);

}  // namespace watchdogset
