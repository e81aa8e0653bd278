#pragma once

// What every fuzz target asserts: a broken promise ends the run at once, so
// that libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void broken(const char* promise, std::string_view detail = {})
{
    std::fprintf(stderr, "broken promise: %s: %.*s\n", promise, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool holds, const char* promise, std::string_view detail = {})
{
    if (!holds) broken(promise, detail);
}

// One line: no line break, nor any other control character.
inline bool oneLine(std::string_view message)
{
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

// How many lines a text has, the way an editor counts them: a final line
// break starts no further line.
inline int lineCount(std::string_view text)
{
    int lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && i + 1 < text.size()) ++lines;
    return lines;
}

}  // namespace fuzz
