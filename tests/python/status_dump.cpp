// Prints what the C++ status helpers say, for the Python binding's table
// to be compared with: "status NUMBER NAME TEXT DESCRIPTION" for each entry
// of statusTable(), "describe NUMBER DESCRIPTION" for each number given,
// then "advice TEXT" (noVendorAdvice()); fields separated by tabs.

#include <quarlin/status.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    for (const quarlin::StatusInfo& s : quarlin::statusTable())
        std::cout << "status\t" << s.number << '\t' << s.name << '\t' << s.text << '\t'
                  << quarlin::describeStatus(s.number) << '\n';
    for (int i = 1; i < argc; ++i) {
        std::uint32_t number = 0;
        const char* end = argv[i] + std::strlen(argv[i]);
        const auto [last, error] = std::from_chars(argv[i], end, number);
        if (error != std::errc() || last != end) {
            std::cerr << "status_dump: \"" << argv[i] << "\" is no 32-bit status number\n";
            return 2;
        }
        std::cout << "describe\t" << number << '\t' << quarlin::describeStatus(number) << '\n';
    }
    std::cout << "advice\t" << quarlin::noVendorAdvice() << '\n';
    return std::cout.flush() ? 0 : 1;
}
