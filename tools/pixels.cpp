/*
 * Turns an image with a small text header into C++ source text that holds its pixels as an array.
 * ParsePam reads the header into a map, checks it, then packs the bytes that follow into
 * premultiplied words; Source prints those words as hexadecimal literals. The functions share no
 * state: what passes between them is the Image. A failed parse is reported through the error
 * string, so a caller looks at that before using the image.
 */
#include "pixels.h"

#include <charconv>
#include <cstdio>
#include <map>

namespace pixels {
namespace {

// c * a / 255, rounded, the way Qt's qPremultiply computes it, so that the
// compiled-in pixels are those Qt would make of the same image.
std::uint32_t Premultiplied(std::uint32_t c, std::uint32_t a)
{
    // For c = 200 and a = 128, t is 25600 and the result (25600 + 100 + 128) >> 8 = 100; for 255
    // and 255 it is 255, so a result always fits in one byte.
    const std::uint32_t t = c * a;
    return (t + (t >> 8) + 0x80) >> 8;
}

}  // namespace

Parsed ParsePam(std::string_view data)
{
    Parsed parsed;
    std::string& error = parsed.error;
    if (!data.starts_with("P7\n")) {
        error = "not a PAM image: it does not begin with P7";
        return parsed;
    }
    std::map<std::string, std::string, std::less<>> header;
    std::size_t at = 3;
    for (;;) {
        const std::size_t end = data.find('\n', at);
        if (end == std::string_view::npos) {
            error = "the header has no ENDHDR line";
            return parsed;
        }
        const std::string_view line = data.substr(at, end - at);
        at = end + 1;
        if (line == "ENDHDR") break;
        if (line.empty() || line.front() == '#') continue;
        const std::size_t space = line.find(' ');
        // Without a space, substr(0, npos) takes the whole line as the key and the value is empty.
        // A repeated key overwrites the earlier value.
        header[std::string(line.substr(0, space))] =
            space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
    }
    const auto number = [&](const char* key, int& value) {
        const auto it = header.find(key);
        const std::string text = it == header.end() ? std::string() : it->second;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The end check refuses trailing characters, such as "12x", which from_chars would accept
        // as 12.
        if (it == header.end() || ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 4096) {
            error = std::string("the header's ") + key + " is '" + text + "', not a number from 1 to 4096";
            return false;
        }
        return true;
    };
    int width = 0, height = 0, depth = 0, maxval = 0;
    // Stops at the first bad field, so the error names that one.
    if (!number("WIDTH", width) || !number("HEIGHT", height) || !number("DEPTH", depth) || !number("MAXVAL", maxval))
        return parsed;
    const auto tuple = header.find("TUPLTYPE");
    if (depth != 4 || maxval != 255 || tuple == header.end() || tuple->second != "RGB_ALPHA") {
        error =
            "the image is not 8-bit RGBA (DEPTH 4, MAXVAL 255, TUPLTYPE RGB_ALPHA): convert it with -depth 8 "
            "-alpha on";
        return parsed;
    }
    // With both sides at most 4096 this is at most 67108864, which fits even a 32-bit size_t.
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // The size must match exactly, so the loop below can read four bytes at each step without
    // passing the end.
    if (data.size() - at != size) {
        error = std::to_string(width) + " x " + std::to_string(height) + " pixels are " + std::to_string(size) +
                " bytes, but " + std::to_string(data.size() - at) + " follow the header";
        return parsed;
    }
    Image& image = parsed.image;
    image.width = width;
    image.height = height;
    image.pixels.reserve(size / 4);
    for (std::size_t i = at; i < data.size(); i += 4) {
        // The cast to an unsigned byte keeps values from 0x80 up from being sign-extended where
        // char is signed.
        const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(data[i + k]); };
        const std::uint32_t a = byte(3);
        // Red 200 with alpha 128 and no green or blue gives 0x80640000.
        image.pixels.push_back(a << 24 | Premultiplied(byte(0), a) << 16 | Premultiplied(byte(1), a) << 8 |
                               Premultiplied(byte(2), a));
    }
    return parsed;
}

// Source() puts the name between quotes unescaped, hence the ban on quotes, backslashes and
// control characters.
bool ValidName(std::string_view name)
{
    if (name.empty()) return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

std::string Source(const Image& image, std::string_view name, std::string_view origin)
{
    std::string source;
    source += "// Made at build time by ImageMagick and image_pixels from " + std::string(origin) +
              ": its pixels, premultiplied ARGB32.\n"
              "// Edit that file, not this.\n\n"
              "#include \"vcl/ImageResource.h\"\n\n"
              "#include <cstdint>\n\n"
              "namespace {\n\n"
              "constexpr std::uint32_t Pixels[] = {";
    // Each word takes 11 characters and the terminating null.
    char word[16];
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        std::snprintf(word, sizeof word, "0x%08X,", static_cast<unsigned>(image.pixels[i]));
        source += i % 8 == 0 ? "\n    " : " ";
        source += word;
    }
    source +=
        "\n};\n\n"
        "const vcl::TImageResource Image(\"" +
        std::string(name) + "\", " + std::to_string(image.width) + ", " + std::to_string(image.height) +
        ", Pixels);\n\n"
        "}  // namespace\n";
    return source;
}

}  // namespace pixels
