// compile_form TEXT BINARY: writes the binary form of a text form
// definition, what a program's resources hold. A fault in the text fails
// the build with its file and line.

#include "vcl/FormDefinition.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: compile_form TEXT BINARY\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "compile_form: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string binary;
    try {
        binary = vcl::WriteBinaryFormDefinition(vcl::ParseFormDefinition(text.str(), argv[1]));
    } catch (const vcl::FormDefinitionError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(binary.data(), static_cast<std::streamsize>(binary.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "compile_form: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
