#include "JsonWriter.h"

#include <cstdio>

namespace watchdogset {

namespace {

// A failed write shows in ferror(), which main() checks once at the end.
void Put(std::string_view text)
{
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
}

// The UTF-8 sequence that text starts with, and its length; of one that is
// not valid, the length of what one U+FFFD replaces (the lead byte and the
// continuation bytes that fit it, as Unicode recommends).
struct Utf8Sequence {
    std::size_t size;
    bool valid;
};

Utf8Sequence NextSequence(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    if (lead < 0x80) return {1, true};
    std::size_t size = 0;
    unsigned low = 0x80, high = 0xBF;  // of the second byte: no overlong form, surrogate or code beyond U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < size; ++i) {
        if (i >= text.size() || byte(i) < low || byte(i) > high) return {i, false};
        low = 0x80;
        high = 0xBF;
    }
    return {size, true};
}

}  // namespace

JsonWriter& JsonWriter::begin(char bracket)
{
    separate();
    std::fputc(bracket, stdout);
    comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::end(char bracket)
{
    std::fputc(bracket, stdout);
    comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name)
{
    value(name);
    std::fputc(':', stdout);
    comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text)
{
    separate();
    std::fputc('"', stdout);
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        std::size_t size = 1;
        if (byte == '"' || byte == '\\') {
            std::fputc('\\', stdout);
            std::fputc(byte, stdout);
        } else if (byte < 0x20) {
            constexpr std::string_view Short = "\b\t\n\f\r", Letters = "btnfr";
            const std::size_t which = Short.find(static_cast<char>(byte));
            quarlin::Text<6> escape("\\");
            if (which != std::string_view::npos)
                escape.append(Letters[which]);
            else
                escape.append('u').appendHexDigits(byte, 4);
            Put(escape);
        } else {
            const Utf8Sequence sequence = NextSequence(text);
            size = sequence.size;
            Put(sequence.valid ? std::string_view(text.data(), size) : "\xEF\xBF\xBD");
        }
        text.remove_prefix(size);
    }
    std::fputc('"', stdout);
    comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::literal(std::string_view text)
{
    separate();
    Put(text);
    comma_ = true;
    return *this;
}

void JsonWriter::separate()
{
    if (comma_) std::fputc(',', stdout);
}

}  // namespace watchdogset
