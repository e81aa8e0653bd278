// Names the statuses given as arguments with the installed C++ helpers.
#include <quarlin/status.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) std::puts(quarlin::describeStatus(std::stoul(argv[i])).c_str());
    return 0;
}
