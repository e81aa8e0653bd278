#pragma once

// Runs a program as a child process and collects what it printed.

#include <map>
#include <string>
#include <vector>

namespace clitest {

struct Run {
    int exitCode = -1;  // 128 + the signal if it was killed
    std::string out, err;
};

// The child gets this process's environment without its QUARLIN_* variables,
// plus `environment`. Standard output goes to `stdoutPath` when given.
Run RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& environment = {}, const std::string& stdoutPath = {});

// A path in the test's temporary directory that does not exist yet.
std::string FreshPath(const std::string& stem);
std::string ReadFile(const std::string& path);
std::vector<std::string> Lines(const std::string& text);

}  // namespace clitest
