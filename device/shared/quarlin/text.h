#pragma once

// Text composed in a buffer of its own, for the product's code that runs
// without the C++ runtime library (libquarlin, its udev helper, the rules
// and watchdog-set: loading that runtime costs a start more than the rest of
// their work). Nothing is allocated and nothing throws; what does not fit is
// cut off, and the text says so (truncated()). Not installed: the library's
// interface is C.

#include <concepts>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace quarlin {

// std::string_view's substr() and starts_with() check their range by
// calling into the C++ runtime library; these stay within the view instead.
// The characters of `s` from `from` on, at most `count` of them; empty when
// `from` is beyond the end.
constexpr std::string_view part(std::string_view s, std::size_t from, std::size_t count = std::string_view::npos)
{
    if (from > s.size()) return {};
    return {s.data() + from, std::min(count, s.size() - from)};
}

constexpr bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && std::string_view(s.data(), prefix.size()) == prefix;
}

// The first `size` bytes of `s`, less a UTF-8 character they would cut (its
// lead byte and the continuation bytes before the cut, at most 3), so that
// a text cut for room stays valid UTF-8.
constexpr std::string_view wholeCharacters(std::string_view s, std::size_t size)
{
    if (size >= s.size()) return s;
    const auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80; };
    std::size_t cut = size;
    for (int back = 0; back < 3 && cut > 0 && continuation(cut); ++back) --cut;
    return part(s, 0, cut);
}

template <std::size_t Capacity>
class Text {
public:
    static_assert(Capacity > 0);
    static constexpr std::size_t capacity = Capacity;

    constexpr Text() = default;
    constexpr Text(std::string_view s) { append(s); }  // NOLINT: text converts as the string it holds

    constexpr Text& append(std::string_view s)
    {
        const std::size_t room = Capacity - size_;
        const std::size_t n = s.size() < room ? s.size() : room;
        for (std::size_t i = 0; i < n; ++i) data_[size_ + i] = s[i];
        size_ += n;
        data_[size_] = '\0';
        if (n < s.size()) truncated_ = true;
        return *this;
    }

    constexpr Text& append(char c) { return append(std::string_view(&c, 1)); }

    // As printf formats, checked by the compiler as printf's arguments are;
    // "%.*s" with an int length takes a string_view's characters.
    __attribute__((format(printf, 2, 3))) Text& appendf(const char* format, ...)
    {
        std::va_list arguments;
        va_start(arguments, format);
        const int n = std::vsnprintf(data_ + size_, Capacity + 1 - size_, format, arguments);
        va_end(arguments);
        if (n < 0) {
            data_[size_] = '\0';
            truncated_ = true;
        } else if (static_cast<std::size_t>(n) > Capacity - size_) {
            size_ = Capacity;
            truncated_ = true;
        } else {
            size_ += static_cast<std::size_t>(n);
        }
        return *this;
    }

    // Decimal, with a '-' for a negative number.
    template <std::integral T>
    constexpr Text& appendNumber(T value)
    {
        if constexpr (std::signed_integral<T>) {
            if (value < 0) {
                append('-');
                // The magnitude, also of the most negative value.
                return appendNumber(static_cast<std::uint64_t>(-(static_cast<std::int64_t>(value) + 1)) + 1);
            }
        }
        char digits[20];
        std::size_t n = 0;
        auto rest = static_cast<std::uint64_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        while (n > 0) append(digits[--n]);
        return *this;
    }

    // "0x" and upper-case hexadecimal digits, at least minDigits of them:
    // appendHex(0x2E, 4) gives "0x002E", appendHex(0x100, 2) "0x100".
    constexpr Text& appendHex(std::uint32_t value, std::size_t minDigits)
    {
        append("0x");
        return appendHexDigits(value, minDigits);
    }

    // The same without "0x": appendHexDigits(0xF7, 2) gives "F7".
    constexpr Text& appendHexDigits(std::uint32_t value, std::size_t minDigits)
    {
        constexpr char Digits[] = "0123456789ABCDEF";
        char digits[8];
        std::size_t n = 0;
        do {
            digits[n++] = Digits[value & 0xF];
            value >>= 4;
        } while (value != 0);
        for (; n < minDigits; --minDigits) append('0');
        while (n > 0) append(digits[--n]);
        return *this;
    }

    // Bytes as the trace shows a request's data: "7D 00 01 F7 FF".
    constexpr Text& appendHexBytes(std::span<const std::uint8_t> bytes)
    {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i > 0) append(' ');
            appendHexDigits(bytes[i], 2);
        }
        return *this;
    }

    // The text in double quotes, with quotes, backslashes and control
    // characters escaped (\", \\, \xNN), so that a message naming a value
    // stays on one line whatever the value holds.
    constexpr Text& appendQuoted(std::string_view text)
    {
        append('"');
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                append('\\').append(c);
            } else if (byte < 0x20 || byte == 0x7F) {
                append("\\x").appendHexDigits(byte, 2);
            } else {
                append(c);
            }
        }
        return append('"');
    }

    // Appends another text, and with it whether that one was cut off.
    template <std::size_t N>
    constexpr Text& append(const Text<N>& other)
    {
        append(other.view());
        if (other.truncated()) truncated_ = true;
        return *this;
    }

    constexpr void clear()
    {
        size_ = 0;
        data_[0] = '\0';
        truncated_ = false;
    }

    constexpr std::string_view view() const { return {data_, size_}; }
    constexpr operator std::string_view() const { return view(); }  // NOLINT: used where text is expected
    constexpr const char* c_str() const { return data_; }
    constexpr std::size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }
    constexpr bool truncated() const { return truncated_; }

    friend constexpr bool operator==(const Text& a, std::string_view b) { return a.view() == b; }

private:
    char data_[Capacity + 1] = {};
    std::size_t size_ = 0;
    bool truncated_ = false;
};

// A message line: room for every text the library and its programs compose,
// with a long setting quoted in it.
using Line = Text<1024>;

}  // namespace quarlin
