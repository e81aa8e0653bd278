#pragma once

// Small text helpers for the settings parsers, the status names and the
// trace. Header-only: status.cpp, in a library of its own, uses them too.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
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

// ASCII letters only, whatever the locale: the names compared are ASCII.
inline bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

inline constexpr char HexDigits[] = "0123456789ABCDEF";

// Two upper-case hexadecimal digits.
inline void appendHexByte(std::string& text, std::uint8_t byte)
{
    text.push_back(HexDigits[byte >> 4]);
    text.push_back(HexDigits[byte & 0xF]);
}

// "0x" and upper-case hexadecimal digits, at least minDigits of them:
// hex(0x2E, 4) is "0x002E", hex(0x100, 2) is "0x100".
inline std::string hex(std::uint32_t value, std::size_t minDigits)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), HexDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (digits.size() < minDigits) digits.insert(0, minDigits - digits.size(), '0');
    return "0x" + digits;
}

// `s` as a number when it is nothing but digits of the base (10 or 16, any
// case) and fits T. std::from_chars alone would stop at the first other
// character, and take a '-' for a signed T.
template <std::unsigned_integral T>
std::optional<T> parseDigits(std::string_view s, int base)
{
    const auto isDigit = [base](char c) {
        return (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    if (s.empty() || !std::all_of(s.begin(), s.end(), isDigit)) return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace quarlin
