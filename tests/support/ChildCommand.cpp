/*
 * Builds the null-terminated argument and environment arrays for starting a child, from strings
 * the object itself owns.
 */
#include "support/ChildCommand.h"

#include <cstring>

#include <unistd.h>

namespace testsupport {
namespace {

// The pointers borrow each string's buffer, so `strings` must neither grow nor change afterwards.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildCommand::ChildCommand(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment)
{
    arguments_.push_back(program);
    arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "QUARLIN_", 8) != 0) environment_.emplace_back(*e);
    for (const auto& [name, value] : environment) environment_.push_back(name + "=" + value);
    // Taken only once both lists are complete, because a later push_back could move the strings.
    argv_ = Pointers(arguments_);
    envp_ = Pointers(environment_);
}

}  // namespace testsupport
