#pragma once

// The layer's one way of naming a value in a message: in double quotes,
// with quotes, backslashes and control characters escaped, so that the
// message stays on one line whatever the value holds.

#include <cstdio>
#include <string>
#include <string_view>

namespace vcl {

inline std::string Quoted(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

}  // namespace vcl
