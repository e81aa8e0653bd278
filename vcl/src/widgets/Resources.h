#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vcl {

// The bytes of a resource compiled into the program, e.g. "forms/Unit1.dfm".
// Throws Exception when there is none of that name.
std::string LoadResource(std::string_view name);
// The same, or nothing when there is none of that name.
std::optional<std::string> FindResource(std::string_view name);

}  // namespace vcl
