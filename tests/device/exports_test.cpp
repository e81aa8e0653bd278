// The shared library's interface as the dynamic linker sees it.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quarlin/quarlin.h>

#include "run_driver.h"

namespace {

std::string output(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, n);
    return text;
}

TEST(Exports, AreExactlyTheFourFunctions)
{
    std::istringstream symbols(output("nm -D --defined-only --format=posix '" QUARLIN_LIBRARY "'"));
    std::set<std::string> names;
    for (std::string line; std::getline(symbols, line);) names.insert(line.substr(0, line.find(' ')));
    EXPECT_EQ(names, (std::set<std::string>{"GenericVendorWrite", "GetDevices", "QueryDeviceInfo", "QuarlinVersion"}));
}

TEST(Exports, SonameIsMajorVersionOne)
{
    const std::string dynamic = output("readelf -d '" QUARLIN_LIBRARY "'");
    EXPECT_NE(dynamic.find("Library soname: [libquarlin.so.1]"), std::string::npos) << dynamic;
    const std::filesystem::path link = QUARLIN_SONAME_FILE;
    EXPECT_EQ(link.filename(), "libquarlin.so.1");
    EXPECT_TRUE(std::filesystem::exists(link)) << link;
    EXPECT_EQ(std::filesystem::path(QUARLIN_LIBRARY).filename(), "libquarlin.so.1.0.0");
}

TEST(Version, IsTheHeadersAndStartsNothing)
{
    const std::string numbers = std::to_string(QUARLIN_VERSION_MAJOR) + "." + std::to_string(QUARLIN_VERSION_MINOR) +
                                "." + std::to_string(QUARLIN_VERSION_PATCH) + "." +
                                std::to_string(QUARLIN_VERSION_TWEAK);
    // Settings that the library would complain about, and a trace it would write.
    const std::string trace = freshPath("trace.log");
    const DriverRun run = runDriver({{"QUARLIN_SIMULATE", "bad"}, {"QUARLIN_TRACE", trace}}, {"version"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, std::vector<std::string>{numbers + " " + numbers});
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(std::filesystem::exists(trace));
}

}  // namespace
