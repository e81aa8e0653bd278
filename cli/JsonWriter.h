#pragma once

// watchdog-set's JSON: written to standard output as it goes, members in
// the order written, without blanks, and without the C++ runtime library.

#include "Shown.h"

#include <quarlin/text.h>

#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>

namespace watchdogset {

// In strings '"', '\\' and the control characters are escaped (\n and the
// like, else \u00XX); what is not UTF-8 (a vendor file's name can hold any
// byte) comes out as U+FFFD, so that the output is always valid JSON.
class JsonWriter {
public:
    // '{' or '[', and its closing bracket.
    JsonWriter& begin(char bracket);
    JsonWriter& end(char bracket);

    JsonWriter& key(std::string_view name);

    template <typename T>
    JsonWriter& member(std::string_view name, const T& value)
    {
        return key(name).value(value);
    }

    JsonWriter& value(std::nullptr_t) { return literal("null"); }
    JsonWriter& value(bool b) { return literal(b ? "true" : "false"); }
    template <std::integral T>
    JsonWriter& value(T number)
    {
        return literal(quarlin::Text<24>().appendNumber(number));
    }
    template <typename T>
    JsonWriter& value(const std::optional<T>& v)
    {
        return v ? value(*v) : value(nullptr);
    }
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(std::string_view text);
    template <std::size_t N>
    JsonWriter& value(const quarlin::Text<N>& text)
    {
        return value(Shown(text).view());
    }

private:
    JsonWriter& literal(std::string_view text);
    void separate();

    bool comma_ = false;  // a value came last: the next one takes a comma
};

}  // namespace watchdogset
