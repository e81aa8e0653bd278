#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/TextFiles.h"

// Runs quarlin_driver with the given QUARLIN_* variables (the test's own
// QUARLIN_* variables are not passed on) and the given commands.
struct DriverRun {
    int exitStatus = -1;  // 128 + signal if killed; 128 + SIGKILL after the time limit
    bool timedOut = false;
    std::vector<std::string> out;  // one line per command
    std::string err;
};

struct DriverOptions {
    // When not -1, the driver's standard error (err then stays empty).
    int stderrFd = -1;
    // A driver still running then is killed.
    std::chrono::seconds timeLimit{60};
};

using Environment = std::map<std::string, std::string>;

DriverRun runDriver(const Environment& environment, const std::vector<std::string>& commands,
                    const DriverOptions& options = {});

// The same for another program, with `arguments`: its output, line by line.
DriverRun runProgram(const std::string& program, const Environment& environment,
                     const std::vector<std::string>& arguments, const DriverOptions& options = {});

// The shared readers, by the names the device tests use.
inline constexpr auto& splitLines = testsupport::SplitLines;
inline constexpr auto& readFile = testsupport::ReadFile;

// A path that does not exist yet, in a temporary directory of this process's own.
std::string freshPath(const std::string& stem);
