// man_source ROOT INPUT OUTPUT DEPFILE: writes INPUT, a man page's Markdown
// source, as go-md2man should read it to OUTPUT, with the sections it
// includes from files under ROOT; DEPFILE names the files read, for the
// build to run it again when one of them changes.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>

#include "man_source.h"

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw manpage::Error("cannot read " + path + ": " + std::strerror(errno));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !(out << text) || !out.flush()) throw manpage::Error("cannot write " + path);
}

std::string depfilePath(const std::string& path)
{
    std::string escaped;
    for (char c : path) {
        if (c == ' ' || c == '#') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: man_source ROOT INPUT OUTPUT DEPFILE\n";
        return 2;
    }
    const std::string root = argv[1], input = argv[2], output = argv[3], depfile = argv[4];
    try {
        std::set<std::string> read{input};
        const std::string source = readFile(input);
        std::string text;
        try {
            text = manpage::forGoMd2man(manpage::expandIncludes(source, [&](const std::string& file) {
                const std::string path = root + "/" + file;
                read.insert(path);
                return readFile(path);
            }));
        } catch (const manpage::Error& e) {
            throw manpage::Error(input + ": " + e.what());
        }
        writeFile(output, text);
        std::string dependencies = depfilePath(output) + ":";
        for (const std::string& path : read) dependencies += " " + depfilePath(path);
        writeFile(depfile, dependencies + "\n");
    } catch (const manpage::Error& e) {
        std::cerr << "man_source: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
