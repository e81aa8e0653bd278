// image_pixels INPUT.pam NAME ORIGIN OUTPUT.cpp: writes the pixels of an
// image that ImageMagick converted to 8-bit RGBA as a C++ source that
// compiles them into the program as the image resource NAME, premultiplied,
// so that the program never decodes the image. ORIGIN names the image's
// source file in the output's comment.

#include "pixels.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: image_pixels INPUT.pam NAME ORIGIN OUTPUT.cpp\n");
        return 2;
    }
    const std::string input = argv[1], name = argv[2], origin = argv[3], output = argv[4];
    if (!pixels::ValidName(name)) {
        std::fprintf(stderr, "image_pixels: the name '%s' must be printable ASCII without quotes or backslashes\n",
                     name.c_str());
        return 2;
    }

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "image_pixels: cannot open %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    std::ostringstream data;
    data << in.rdbuf();
    if (in.bad()) {
        std::fprintf(stderr, "image_pixels: cannot read %s\n", input.c_str());
        return 1;
    }
    const pixels::Parsed parsed = pixels::ParsePam(data.str());
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "image_pixels: %s: %s\n", input.c_str(), parsed.error.c_str());
        return 1;
    }

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << pixels::Source(parsed.image, name, origin);
    out.close();
    if (!out) {
        std::fprintf(stderr, "image_pixels: cannot write %s\n", output.c_str());
        std::remove(output.c_str());
        return 1;
    }
    return 0;
}
