/*
 * Checks the fixed-capacity Text buffer and the helpers that take parts of a string view.
 * Appending calls chain, so most cases build a Text in one expression and compare its view. What
 * exceeds the capacity is dropped and remembered in a flag, which stays set until clear().
 */
#include <quarlin/text.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace {

using quarlin::Text;

TEST(Text, FormatsNumbersAndBytes)
{
    struct Case {
        Text<32> text;
        std::string_view expected;
    };
    const std::uint8_t record[] = {0x7D, 0x00, 0x01, 0xF7, 0xFF};
    // The second argument of the hexadecimal calls is a least width, not a limit: 0x100 at width 2
    // keeps its three digits. Quoting escapes control bytes but passes the bytes of UTF-8
    // characters through.
    const Case cases[] = {
        {Text<32>().appendNumber(0), "0"},
        {Text<32>().appendNumber(-3), "-3"},
        {Text<32>().appendNumber(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Text<32>().appendNumber(std::numeric_limits<std::uint32_t>::max()), "4294967295"},
        {Text<32>().appendHex(0x2E, 4), "0x002E"},
        {Text<32>().appendHex(0x100, 2), "0x100"},
        {Text<32>().appendHex(0, 1), "0x0"},
        {Text<32>().appendHexDigits(0xFFFFFFFF, 2), "FFFFFFFF"},
        {Text<32>().appendHexBytes(record), "7D 00 01 F7 FF"},
        {Text<32>().appendHexBytes({}), ""},
        {Text<32>().appendQuoted("a\"b\\c"), R"("a\"b\\c")"},
        {Text<32>().appendQuoted("\t\n\x7F\xC3\xA9"), "\"\\x09\\x0A\\x7F\xC3\xA9\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text.view(), c.expected);
        EXPECT_FALSE(c.text.truncated()) << c.expected;
    }
}

TEST(Text, CutsOffWhatDoesNotFitAndSaysSo)
{
    Text<4> text("abc");
    EXPECT_FALSE(text.truncated());
    text.append("de").append("f");
    EXPECT_EQ(text.view(), "abcd");
    EXPECT_EQ(std::string_view(text.c_str()), "abcd") << "terminated after the last byte that fits";
    EXPECT_TRUE(text.truncated());

    // Five of eight bytes are used here, so the flag can only have come from the appended text.
    Text<8> longer("x");
    longer.append(text);
    EXPECT_EQ(longer.view(), "xabcd");
    EXPECT_TRUE(longer.truncated()) << "a cut-off part keeps the whole cut off";

    text.clear();
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(text.truncated());
    EXPECT_EQ(Text<2>().appendNumber(12345).view(), "12");
}

}  // namespace

namespace {

TEST(Text, PartsStayWithinTheView)
{
    struct Case {
        std::string_view got, expected;
    };
    // A start beyond the end gives an empty view, where substr would throw, and a count near npos
    // must not overflow when added to the start.
    const Case cases[] = {
        {quarlin::part("--timeout=5", 2, 7), "timeout"},
        {quarlin::part("--timeout=5", 2), "timeout=5"},
        {quarlin::part("abc", 3), ""},
        {quarlin::part("abc", 4, 1), ""},
        {quarlin::part("abc", 1, std::string_view::npos - 1), "bc"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    EXPECT_TRUE(quarlin::startsWith("QUARLIN_ERROR_TIMEOUT", "QUARLIN_"));
    EXPECT_FALSE(quarlin::startsWith("QUARLIN", "QUARLIN_"));
}

}  // namespace
