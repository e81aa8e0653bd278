#pragma once

// Small helpers for reading settings and names. Header-only: status.cpp, in
// a library of its own, uses them too.

#include <algorithm>
#include <cctype>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <quarlin/text.h>

namespace quarlin {

// `s` without the blanks at either end.
inline std::string_view trim(std::string_view s)
{
    const auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// ASCII letters only, whatever the locale: the names compared are ASCII.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

// `s` as a number when it is nothing but digits of the base (10 or 16, any
// case) and fits T: no sign, no prefix, no blank.
template <std::unsigned_integral T>
constexpr std::optional<T> parseDigits(std::string_view s, unsigned base)
{
    if (s.empty()) return std::nullopt;
    T value = 0;
    for (const char c : s) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (value > (std::numeric_limits<T>::max() - digit) / base) return std::nullopt;
        value = static_cast<T>(value * base + digit);
    }
    return value;
}

}  // namespace quarlin
