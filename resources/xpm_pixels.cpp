// xpm_pixels INPUT.xpm NAME OUTPUT.cpp: writes the pixels of an XPM image as
// a C++ source that compiles them into the program as the image resource
// NAME, so that the program never decodes the image.

#include "xpm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: xpm_pixels INPUT.xpm NAME OUTPUT.cpp\n");
        return 2;
    }
    const std::string input = argv[1], name = argv[2], output = argv[3];
    if (!xpm::ValidName(name)) {
        std::fprintf(stderr, "xpm_pixels: the name '%s' must be printable ASCII without quotes or backslashes\n",
                     name.c_str());
        return 2;
    }

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "xpm_pixels: cannot open %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        std::fprintf(stderr, "xpm_pixels: cannot read %s\n", input.c_str());
        return 1;
    }
    const xpm::Parsed parsed = xpm::Parse(text.str());
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "xpm_pixels: %s: %s\n", input.c_str(), parsed.error.c_str());
        return 1;
    }

    const std::size_t slash = input.find_last_of('/');
    const std::string origin = slash == std::string::npos ? input : input.substr(slash + 1);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << xpm::Source(parsed.image, name, origin);
    out.close();
    if (!out) {
        std::fprintf(stderr, "xpm_pixels: cannot write %s\n", output.c_str());
        std::remove(output.c_str());
        return 1;
    }
    return 0;
}
