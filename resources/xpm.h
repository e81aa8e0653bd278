#pragma once

// XPM images as the build reads them, to compile their pixels into the
// program: XPM 3 (a C array of strings), any number of characters per pixel,
// colours given by the "c" key as #RGB, #RRGGBB or None. What else XPM
// allows (colour names, other keys alone, extensions) is refused with a
// message, never guessed at.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xpm {

struct Image {
    int width = 0;
    int height = 0;
    // Premultiplied ARGB32 (alpha in the high byte, then red, green and
    // blue), row by row from the top. None is 0: transparent black.
    std::vector<std::uint32_t> pixels;
};

struct Parsed {
    Image image;
    // Empty when the text is a valid image; otherwise "line N: what is wrong".
    std::string error;
};

Parsed Parse(std::string_view text);

// A C++ source that compiles the image into a program as a
// vcl::TImageResource named `name` (printable ASCII without quotes or
// backslashes). `origin` names the XPM file in its comment.
std::string Source(const Image& image, std::string_view name, std::string_view origin);

// Whether Source() can name a resource so.
bool ValidName(std::string_view name);

}  // namespace xpm
