/*
 * Turns the text of an XPM 3 file into pixels, and pixels into C++ source. Parse() has Literals()
 * pull out the strings with their line numbers, then reads them by position: the values, the
 * colours, the rows. The colour strings fill a table from pixel characters to pixel value, which
 * the rows are then looked up in. The first problem found ends the parse with a message and an
 * empty image. Source() expects an image that Parse() accepted and a name that ValidName()
 * accepted; it checks neither itself.
 */
#include "xpm.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <unordered_map>

namespace xpm {

namespace {

// Generous for an icon or a strip of tiles, small enough that nothing
// below can overflow.
constexpr int MaxSide = 4096;
// With sides of at most 4096, a row is at most 4096 * 8 = 32768 characters, so the offset x * cpp
// in Parse() fits an int.
constexpr int MaxCharsPerPixel = 8;
constexpr int MaxColours = 1 << 16;

// One string with its escapes already resolved, and the line of its opening quote, counted from 1.
// A string cannot run over a line end, so that line holds the whole of it.
struct Literal {
    std::string text;
    int line;
};

// Quotes a piece of the file for a message. Bytes outside printable ASCII become escapes, a tab
// for instance \x09, so that the message stays on one line.
std::string Shown(std::string_view text)
{
    std::string shown = "'";
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 would be negative and print as FFFFFFE9
        // instead of E9.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown + "'";
}

// Gives a message the "line N: " form that Parsed::error describes.
std::string At(int line, const std::string& what)
{
    return "line " + std::to_string(line) + ": " + what;
}

// The string literals of the C array, in order; comments and the
// declaration around them are skipped.
bool Literals(std::string_view text, std::vector<Literal>& literals, std::string& error)
{
    // Blank space may precede the header; its newlines count, so that later messages name the
    // right line.
    std::size_t i = 0;
    int line = 1;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        if (text[i] == '\n') ++line;
        ++i;
    }
    const std::size_t headerEnd = text.find("*/", i);
    if (!text.substr(i).starts_with("/*") || headerEnd == std::string_view::npos) {
        error = At(line, "not an XPM 3 file: it does not begin with /* XPM */");
        return false;
    }
    std::string_view header = text.substr(i + 2, headerEnd - i - 2);
    while (!header.empty() && std::isspace(static_cast<unsigned char>(header.front()))) header.remove_prefix(1);
    while (!header.empty() && std::isspace(static_cast<unsigned char>(header.back()))) header.remove_suffix(1);
    if (header != "XPM") {
        error = At(line, "not an XPM 3 file: it does not begin with /* XPM */");
        return false;
    }
    for (; i < headerEnd; ++i) line += text[i] == '\n';
    i = headerEnd + 2;

    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (text.substr(i).starts_with("/*")) {
            const std::size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos) {
                error = At(line, "a comment is not closed");
                return false;
            }
            for (; i < end; ++i) line += text[i] == '\n';
            i = end + 2;
        } else if (text.substr(i).starts_with("//")) {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '"') {
            Literal literal{{}, line};
            // Left by the break at the closing quote or by an error. The end of the text is tested
            // first, before text[i] is read.
            for (++i;; ++i) {
                if (i == text.size() || text[i] == '\n') {
                    error = At(line, "a string is not closed on its line");
                    return false;
                }
                if (text[i] == '"') break;
                if (text[i] == '\\') {
                    if (i + 1 == text.size() || (text[i + 1] != '"' && text[i + 1] != '\\')) {
                        error = At(line, "only \\\" and \\\\ may be escaped in a string");
                        return false;
                    }
                    // Steps over the backslash, so the character behind it is appended as it is
                    // and an escaped quote does not close the string: a\"b in the file gives the
                    // three characters a"b.
                    ++i;
                }
                literal.text += text[i];
            }
            ++i;
            literals.push_back(std::move(literal));
        } else {
            // Whatever stands between two strings, they remain two entries; nothing is joined as a
            // C compiler would join adjacent literals.
            ++i;
        }
    }
    return true;
}

// Splits at white space. The words are views into the text given, so the string behind it must
// outlive them; in Parse() the literals do.
std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        // Trailing blanks leave start at the end of the text, which would otherwise add an empty
        // last word.
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// Takes a whole word as a decimal number from low to high. 16x fails because characters are left
// over, and a number too large for int fails in from_chars. The value may be written even when the
// result is false: 5000 against a limit of 4096 does so.
bool Number(std::string_view word, int low, int high, int& value)
{
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size() && value >= low && value <= high;
}

// The words that start a new entry in a colour string, and so also end the value before them.
bool IsKey(std::string_view word)
{
    return word == "c" || word == "m" || word == "s" || word == "g4" || word == "g";
}

// The callers pass three or six digits, which fit 32 bits. A character that is no hex digit stops
// from_chars early, and the end test then refuses the value.
bool Hex(std::string_view digits, std::uint32_t& value)
{
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return ec == std::errc() && end == digits.data() + digits.size();
}

// The premultiplied pixel of a "c" value; false for what is not supported.
bool Colour(std::string_view value, std::uint32_t& pixel)
{
    // None and none are accepted; NONE falls through to the refusal at the end.
    if (value.size() == 4 && (value[0] == 'N' || value[0] == 'n') && value.substr(1) == "one") {
        pixel = 0;
        return true;
    }
    std::uint32_t rgb = 0;
    if (value.size() == 7 && value[0] == '#' && Hex(value.substr(1), rgb)) {
        // With full alpha, premultiplied and plain colour are the same, so the digits go in
        // unchanged: #FF8800 gives 0xFFFF8800.
        pixel = 0xFF000000u | rgb;
        return true;
    }
    if (value.size() == 4 && value[0] == '#' && Hex(value.substr(1), rgb)) {
        // Each digit twice: #F80 is #FF8800.
        const std::uint32_t r = (rgb >> 8) & 0xF, g = (rgb >> 4) & 0xF, b = rgb & 0xF;
        // Multiplying by 0x11 doubles a hex digit: 0xF becomes 0xFF and 0x8 becomes 0x88.
        pixel = 0xFF000000u | (r * 0x11) << 16 | (g * 0x11) << 8 | b * 0x11;
        return true;
    }
    return false;
}

}  // namespace

// The strings are taken by position: number 0 holds the values, 1 to colours the colour entries,
// and the rest are the rows.
Parsed Parse(std::string_view text)
{
    Parsed parsed;
    std::string& error = parsed.error;
    std::vector<Literal> literals;
    if (!Literals(text, literals, error)) return parsed;
    if (literals.empty()) {
        error = "the file holds no strings";
        return parsed;
    }

    const Literal& values = literals.front();
    const std::vector<std::string_view> header = Words(values.text);
    int width = 0, height = 0, colours = 0, cpp = 0;
    // The size is tested first, since the calls behind it index the first four words.
    if (header.size() < 4 || !Number(header[0], 1, MaxSide, width) || !Number(header[1], 1, MaxSide, height) ||
        !Number(header[2], 1, MaxColours, colours) || !Number(header[3], 1, MaxCharsPerPixel, cpp)) {
        error = At(values.line, "the values " + Shown(values.text) +
                                    " are not width, height (1 to 4096), colours (1 to 65536) and characters per "
                                    "pixel (1 to 8)");
        return parsed;
    }
    // Words five and six are a hotspot, checked for range and then dropped: "16 16 4 1 8 8" reads
    // like "16 16 4 1". XPMEXT is tested before the number so that it gets its own message.
    for (std::size_t i = 4; i < header.size(); ++i) {
        int hotspot = 0;
        if (header[i] == "XPMEXT") {
            error = At(values.line, "XPM extensions are not supported");
            return parsed;
        }
        if (i > 5 || !Number(header[i], 0, MaxSide - 1, hotspot)) {
            error = At(values.line, "unexpected " + Shown(header[i]) + " after the characters per pixel");
            return parsed;
        }
    }
    if (header.size() == 5) {
        error = At(values.line, "a hotspot needs both x and y");
        return parsed;
    }
    // Makes sure the colour loop stays inside the vector and that the row count below cannot wrap
    // below zero.
    if (literals.size() < static_cast<std::size_t>(1 + colours)) {
        error = At(literals.back().line, std::to_string(colours) + " colours are announced, " +
                                             std::to_string(literals.size() - 1) + " strings follow");
        return parsed;
    }

    std::unordered_map<std::string, std::uint32_t> table;
    for (int i = 0; i < colours; ++i) {
        const Literal& entry = literals[static_cast<std::size_t>(1 + i)];
        if (entry.text.size() < static_cast<std::size_t>(cpp)) {
            error = At(entry.line, "a colour needs its " + std::to_string(cpp) + " pixel characters first");
            return parsed;
        }
        // The pixel characters are cut off by position and not as a word, because a blank may be
        // one of them: with one character per pixel, "  c None" describes the blank.
        const std::string chars = entry.text.substr(0, static_cast<std::size_t>(cpp));
        const std::vector<std::string_view> words = Words(std::string_view(entry.text).substr(chars.size()));
        std::string colour;
        bool hasColour = false;
        // A turn takes one key and the words up to the next key. "m white c #F80" gives m the
        // value white, then c the value #F80.
        for (std::size_t w = 0; w < words.size();) {
            if (!IsKey(words[w])) {
                error = At(entry.line, "expected a key (c, m, s, g4 or g), not " + Shown(words[w]));
                return parsed;
            }
            const std::string_view key = words[w++];
            std::string value;
            // Several words are joined by single blanks, so that a value such as "light blue" is
            // shown whole when it is refused.
            for (; w < words.size() && !IsKey(words[w]); ++w) value.append(value.empty() ? "" : " ").append(words[w]);
            if (value.empty()) {
                error = At(entry.line, "the key " + std::string(key) + " has no value");
                return parsed;
            }
            // The other keys must be well formed, but their values are dropped. If c is repeated,
            // the last one counts.
            if (key == "c") {
                colour = value;
                hasColour = true;
            }
        }
        if (!hasColour) {
            error = At(entry.line, "the pixel characters " + Shown(chars) + " have no c (colour) value");
            return parsed;
        }
        std::uint32_t pixel = 0;
        if (!Colour(colour, pixel)) {
            error = At(entry.line, "the colour " + Shown(colour) + " of " + Shown(chars) +
                                       " is not #RGB, #RRGGBB or None (colour names are not supported)");
            return parsed;
        }
        // emplace() keeps the entry already there and reports false, which exposes a duplicate.
        if (!table.emplace(chars, pixel).second) {
            error = At(entry.line, "the pixel characters " + Shown(chars) + " have a colour already");
            return parsed;
        }
    }

    const std::size_t firstRow = static_cast<std::size_t>(1 + colours);
    const std::size_t rows = literals.size() - firstRow;
    if (rows != static_cast<std::size_t>(height)) {
        // With too many rows the message points at the first surplus string, with too few at the
        // last string there is.
        const int line =
            rows > static_cast<std::size_t>(height) ? literals[firstRow + height].line : literals.back().line;
        error = At(line, std::to_string(height) + " rows are announced, " + std::to_string(rows) +
                             " strings follow the colours");
        return parsed;
    }
    Image& image = parsed.image;
    image.width = width;
    image.height = height;
    image.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const std::size_t rowLength = static_cast<std::size_t>(width) * static_cast<std::size_t>(cpp);
    for (int y = 0; y < height; ++y) {
        const Literal& row = literals[firstRow + static_cast<std::size_t>(y)];
        // An exact length keeps the substr() below within the row and leaves no characters over.
        if (row.text.size() != rowLength) {
            error = At(row.line, "row " + std::to_string(y) + " has " + std::to_string(row.text.size()) +
                                     " characters, not " + std::to_string(rowLength));
            // Rows read so far are already in the image; the reset keeps a failed result from
            // carrying part of one.
            parsed.image = {};
            return parsed;
        }
        for (int x = 0; x < width; ++x) {
            // With two characters per pixel, pixel 3 is characters 6 and 7.
            const std::string chars = row.text.substr(static_cast<std::size_t>(x * cpp), static_cast<std::size_t>(cpp));
            const auto it = table.find(chars);
            if (it == table.end()) {
                error = At(row.line, "row " + std::to_string(y) + ", pixel " + std::to_string(x) + ": " + Shown(chars) +
                                         " has no colour");
                parsed.image = {};
                return parsed;
            }
            image.pixels.push_back(it->second);
        }
    }
    return parsed;
}

// Source() puts the name between quotes as it stands, where a quote would end the literal and a
// backslash would start an escape.
bool ValidName(std::string_view name)
{
    if (name.empty()) return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

// The image needs at least one pixel, as C++ allows no array without elements; Parse() accepts no
// side below 1.
std::string Source(const Image& image, std::string_view name, std::string_view origin)
{
    std::string source;
    source += "// Made at build time by xpm_pixels from " + std::string(origin) +
              ": its pixels, premultiplied ARGB32.\n"
              "// Edit the XPM file, not this.\n\n"
              "#include \"vcl/ImageResource.h\"\n\n"
              "#include <cstdint>\n\n"
              "namespace {\n\n"
              "constexpr std::uint32_t Pixels[] = {";
    // The longest text is 0x, eight digits and a comma: 11 characters and the terminator.
    char word[16];
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        std::snprintf(word, sizeof word, "0x%08X,", static_cast<unsigned>(image.pixels[i]));
        // Eight pixels to a line. The comma after the last one is legal in an initializer.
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

}  // namespace xpm
