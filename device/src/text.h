#pragma once

// Small text helpers shared by the settings parsers.

#include <cctype>
#include <string_view>

namespace quarlin {

// `s` without the blanks at either end.
inline std::string_view trim(std::string_view s)
{
    const auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace quarlin
