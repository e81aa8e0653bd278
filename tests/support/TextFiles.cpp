/*
 * Reads whole files into strings and cuts text into lines.
 */
#include "support/TextFiles.h"

#include <fstream>
#include <sstream>

namespace testsupport {

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Empty lines are kept: "a\n\nb" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace testsupport
