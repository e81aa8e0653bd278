#pragma once

// An image as ImageMagick writes it for the build (`convert IMAGE.xpm -depth 8
// -alpha on PAM:IMAGE.pam`: a short text header, then 8-bit RGBA), made into
// the C++ source that compiles its pixels into the program, premultiplied as
// Qt premultiplies them. Anything else is refused with a message.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pixels {

struct Image {
    int width = 0;
    int height = 0;
    // Premultiplied ARGB32 (alpha in the high byte, then red, green and
    // blue), row by row from the top.
    std::vector<std::uint32_t> pixels;
};

struct Parsed {
    Image image;
    // Empty when the data is an image of the kind above; otherwise what is wrong.
    std::string error;
};

Parsed ParsePam(std::string_view data);

// A C++ source that compiles the image into a program as a
// vcl::TImageResource named `name` (printable ASCII without quotes or
// backslashes). `origin` names the image's source file in its comment.
std::string Source(const Image& image, std::string_view name, std::string_view origin);

// Whether Source() can name a resource so.
bool ValidName(std::string_view name);

}  // namespace pixels
