// The build's XPM reader: what it makes of the subset it supports, and the
// message for each thing it refuses.

#include "xpm.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One image that uses the optional parts together: two characters per pixel, a hotspot, both kinds
// of comment between the strings, keys other than c, and a last string without a comma.
TEST(XpmTest, ReadsSeveralCharactersPerPixelShortColoursNoneAndAHotspot)
{
    // The values mean 3 by 2 pixels, 3 colours, 2 characters per pixel and a hotspot at 0, 1. The
    // row "  .ab." therefore splits into "  ", ".a" and "b.", where two blanks are a pixel like
    // any other. The m and s entries must not affect the colour.
    const xpm::Parsed parsed = xpm::Parse(
        "/* XPM */\n"
        "static const char *const t[] = {\n"
        "/* columns rows colours chars-per-pixel hotspot */\n"
        "\"3 2 3 2 0 1\",\n"
        "\"  c None\",\n"
        "\".a m white c #F80\",\n"
        "\"b. c #123456 s thing\",\n"
        "// a row of each\n"
        "\"  .ab.\",\n"
        "\"b.b.  \"\n"
        "};\n");
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.image.width, 3);
    EXPECT_EQ(parsed.image.height, 2);
    // Listed row by row from the top. None becomes 0, and #F80 has each digit doubled to FF8800; a
    // colour that is given is fully opaque, so its alpha is FF.
    const std::vector<std::uint32_t> premultiplied = {0x00000000, 0xFFFF8800, 0xFF123456,
                                                      0xFF123456, 0xFF123456, 0x00000000};
    EXPECT_EQ(parsed.image.pixels, premultiplied);
}

TEST(XpmTest, RefusesWhatItDoesNotSupportWithTheLineAndTheReason)
{
    // One colour 'a', one pixel: the parts that each case breaks.
    const auto image = [](const std::string& values, const std::string& colours, const std::string& rows) {
        return "/* XPM */\nstatic const char *const t[] = {\n" + values + colours + rows + "};\n";
    };
    const struct {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {"no XPM comment", "static const char *x[] = {\"1 1 1 1\", \"a c #000000\", \"a\"};",
         "line 1: not an XPM 3 file: it does not begin with /* XPM */"},
        {"another comment first", "/* XBM */\n", "line 1: not an XPM 3 file: it does not begin with /* XPM */"},
        {"no strings", "/* XPM */\n", "the file holds no strings"},
        {"too few values", image("\"1 1 1\",\n", "", ""),
         "line 3: the values '1 1 1' are not width, height (1 to 4096), colours (1 to 65536) and characters per "
         "pixel (1 to 8)"},
        {"no characters per pixel", image("\"1 1 1 0\",\n", "\"a c #000000\",\n", "\"a\"\n"),
         "line 3: the values '1 1 1 0' are not width, height (1 to 4096), colours (1 to 65536) and characters per "
         "pixel (1 to 8)"},
        {"a width beyond the limit", image("\"5000 1 1 1\",\n", "\"a c #000000\",\n", "\"a\"\n"),
         "line 3: the values '5000 1 1 1' are not width, height (1 to 4096), colours (1 to 65536) and characters "
         "per pixel (1 to 8)"},
        {"extensions", image("\"1 1 1 1 XPMEXT\",\n", "\"a c #000000\",\n", "\"a\"\n"),
         "line 3: XPM extensions are not supported"},
        {"half a hotspot", image("\"1 1 1 1 0\",\n", "\"a c #000000\",\n", "\"a\"\n"),
         "line 3: a hotspot needs both x and y"},
        {"too few colours", image("\"1 1 2 1\",\n", "\"a c #000000\"\n", ""),
         "line 4: 2 colours are announced, 1 strings follow"},
        {"a colour name", image("\"1 1 1 1\",\n", "\"a c red\",\n", "\"a\"\n"),
         "line 4: the colour 'red' of 'a' is not #RGB, #RRGGBB or None (colour names are not supported)"},
        {"a long hex colour", image("\"1 1 1 1\",\n", "\"a c #FFFF00000000\",\n", "\"a\"\n"),
         "line 4: the colour '#FFFF00000000' of 'a' is not #RGB, #RRGGBB or None (colour names are not "
         "supported)"},
        {"no c key", image("\"1 1 1 1\",\n", "\"a m black\",\n", "\"a\"\n"),
         "line 4: the pixel characters 'a' have no c (colour) value"},
        {"a key without a value", image("\"1 1 1 1\",\n", "\"a c\",\n", "\"a\"\n"), "line 4: the key c has no value"},
        {"not a key", image("\"1 1 1 1\",\n", "\"a x #000000\",\n", "\"a\"\n"),
         "line 4: expected a key (c, m, s, g4 or g), not 'x'"},
        {"the same characters twice", image("\"1 1 2 1\",\n", "\"a c #000000\",\n\"a c #FFFFFF\",\n", "\"a\"\n"),
         "line 5: the pixel characters 'a' have a colour already"},
        {"a short row", image("\"2 1 1 1\",\n", "\"a c #000000\",\n", "\"a\"\n"),
         "line 5: row 0 has 1 characters, not 2"},
        {"a pixel of no colour", image("\"2 1 1 1\",\n", "\"a c #000000\",\n", "\"a\x01\"\n"),
         "line 5: row 0, pixel 1: '\\x01' has no colour"},
        {"too few rows", image("\"1 2 1 1\",\n", "\"a c #000000\",\n", "\"a\"\n"),
         "line 5: 2 rows are announced, 1 strings follow the colours"},
        {"a string after the rows", image("\"1 1 1 1\",\n", "\"a c #000000\",\n", "\"a\",\n\"a\"\n"),
         "line 6: 1 rows are announced, 2 strings follow the colours"},
        {"an open string", image("\"1 1 1 1\",\n", "\"a c #000000\n", ""),
         "line 4: a string is not closed on its line"},
        {"an open comment", image("\"1 1 1 1\",\n", "/* the colours\n", ""), "line 4: a comment is not closed"},
        {"an escape C has but XPM needs not", image("\"1 1 1 1\",\n", "\"\\n c #000000\",\n", "\"a\"\n"),
         "line 4: only \\\" and \\\\ may be escaped in a string"},
    };
    // A failed case does not stop the loop, so one run shows each message that differs; the case's
    // description tells them apart.
    for (const auto& c : cases) {
        const xpm::Parsed parsed = xpm::Parse(c.text);
        EXPECT_EQ(parsed.error, c.error) << c.what;
        // Some cases fail only at a row, after the values and colours were accepted, and even then
        // no partly filled image may come back.
        EXPECT_TRUE(parsed.image.pixels.empty()) << c.what << ": no pixels with an error";
    }
}

}  // namespace
