#pragma once

// A child's command line and environment in the form exec and posix_spawn
// take them, for the tests that start the programs: this process's
// environment without its QUARLIN_* settings (the child gets only the ones
// a test gives), plus the test's variables.

#include <map>
#include <string>
#include <vector>

namespace testsupport {

class ChildCommand {
public:
    ChildCommand(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment);
    ChildCommand(const ChildCommand&) = delete;
    ChildCommand& operator=(const ChildCommand&) = delete;

    char* const* argv() { return argv_.data(); }
    char* const* envp() { return envp_.data(); }

private:
    std::vector<std::string> arguments_;
    std::vector<std::string> environment_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

}  // namespace testsupport
