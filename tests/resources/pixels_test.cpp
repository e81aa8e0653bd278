// The build's image step after ImageMagick: the pixels it premultiplies as
// Qt does, and the message for each thing it refuses.

#include "pixels.h"

#include <QColor>

#include <gtest/gtest.h>

#include <string>

namespace {

// Puts a PAM header before the given bytes. The sizes are written as passed and not checked
// against the length of the bytes, which lets the tests build images that contradict themselves.
// Depth and tuple type are text for the same purpose.
std::string Pam(int width, int height, const std::string& pixels, const std::string& depth = "4",
                const std::string& tuple = "RGB_ALPHA")
{
    return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " + depth +
           "\nMAXVAL 255\nTUPLTYPE " + tuple + "\nENDHDR\n" + pixels;
}

// Every alpha with every channel value, against qPremultiply.
TEST(ImagePixels, PremultipliesEveryAlphaAndChannelValueAsQtDoes)
{
    // The row is the alpha and the column the channel value. The three channels get different
    // values so that swapped ones show: alpha 128 with value 200 gives the bytes C8 37 64 80, in
    // the order red, green, blue, alpha.
    std::string data;
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) data += {char(c), char(255 - c), char(c / 2), char(a)};
    const pixels::Parsed parsed = pixels::ParsePam(Pam(256, 256, data));
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.image.width, 256);
    ASSERT_EQ(parsed.image.height, 256);
    // The loop below indexes the pixels directly, so their number has to be right first.
    ASSERT_EQ(parsed.image.pixels.size(), 256u * 256u);
    int wrong = 0;
    for (int a = 0; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            const QRgb want = qPremultiply(qRgba(c, 255 - c, c / 2, a));
            // Row a, column c of an image 256 wide, the same order in which the data was built.
            const std::uint32_t got = parsed.image.pixels[static_cast<std::size_t>(a * 256 + c)];
            if (got != want && ++wrong <= 10)
                ADD_FAILURE() << "alpha " << a << ", value " << c << ": expected " << std::hex << want << ", got "
                              << got;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ImagePixels, RefusesWhatIsNotEightBitRgbaWithTheReason)
{
    // One opaque white pixel, four bytes, used wherever the case is about something else.
    const std::string pixel(4, '\xFF');
    // Some cases break two things, which fixes the order of the checks: the width of 5000 and the
    // height '1x' come with too few bytes, yet the header is what the message must name. Bytes
    // after the pixels are refused too, even a single newline.
    const struct {
        const char* what;
        std::string data;
        std::string error;
    } cases[] = {
        {"another format", "P6\n1 1\n255\n\xFF\xFF\xFF", "not a PAM image: it does not begin with P7"},
        {"no end of the header", "P7\nWIDTH 1\n", "the header has no ENDHDR line"},
        {"no width", "P7\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + pixel,
         "the header's WIDTH is '', not a number from 1 to 4096"},
        {"a width beyond the limit", Pam(5000, 1, pixel), "the header's WIDTH is '5000', not a number from 1 to 4096"},
        {"a height that is no number", "P7\nWIDTH 1\nHEIGHT 1x\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
         "the header's HEIGHT is '1x', not a number from 1 to 4096"},
        {"no alpha", Pam(1, 1, "\xFF\xFF\xFF", "3", "RGB"),
         "the image is not 8-bit RGBA (DEPTH 4, MAXVAL 255, TUPLTYPE RGB_ALPHA): convert it with -depth 8 -alpha on"},
        {"too few bytes", Pam(2, 1, pixel), "2 x 1 pixels are 8 bytes, but 4 follow the header"},
        {"too many bytes", Pam(1, 1, pixel + "\n"), "1 x 1 pixels are 4 bytes, but 5 follow the header"},
    };
    for (const auto& c : cases) {
        const pixels::Parsed parsed = pixels::ParsePam(c.data);
        // The whole message is compared, so a change of its wording needs a change here.
        EXPECT_EQ(parsed.error, c.error) << c.what;
        EXPECT_TRUE(parsed.image.pixels.empty()) << c.what << ": no pixels with an error";
    }
}

}  // namespace
