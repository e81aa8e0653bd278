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

TEST(Exports, AreExactlyTheDeclaredFunctions)
{
    std::istringstream symbols(output("nm -D --defined-only --format=posix '" QUARLIN_LIBRARY "'"));
    std::set<std::string> names;
    for (std::string line; std::getline(symbols, line);) names.insert(line.substr(0, line.find(' ')));
    EXPECT_EQ(names, (std::set<std::string>{
                         "GenericVendorWrite", "GetDevices", "QueryDeviceInfo", "QuarlinVersion", "QuarlinGetPortPath",
                         "QuarlinGetSerialNumber", "QuarlinFindDevice", "QuarlinCheckAccess", "QuarlinDescribeVendors",
                         "QuarlinGetUnconfiguredDevice", "QuarlinDescribeDeviceGroup", "QuarlinGetDeviceRecord",
                         "QuarlinGetRecord", "QuarlinRecordedVendorWrite"}));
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

// The shared libraries the dynamic linker loads for a binary: its NEEDED
// entries, as readelf lists them.
std::set<std::string> needed(const std::string& binary)
{
    std::istringstream dynamic(output("readelf -d '" + binary + "'"));
    std::set<std::string> names;
    const std::string marker = "(NEEDED)";
    for (std::string line; std::getline(dynamic, line);) {
        if (line.find(marker) == std::string::npos) continue;
        const auto open = line.find('['), close = line.rfind(']');
        if (open != std::string::npos && close > open) names.insert(line.substr(open + 1, close - open - 1));
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtimes, which the compiler links into everything.
    std::erase_if(names, [](const std::string& name) {
        return name.starts_with("libasan.so.") || name.starts_with("libubsan.so.") || name.starts_with("libtsan.so.");
    });
#endif
    return names;
}

// Loading the C++ runtime (libstdc++, with libm and libgcc_s) would cost a
// start of the program more than the rest of its work.
TEST(Exports, TheLibraryAndItsUdevHelperLoadNoCxxRuntime)
{
    EXPECT_EQ(needed(QUARLIN_LIBRARY), (std::set<std::string>{"libusb-1.0.so.0", "libc.so.6"}));
    EXPECT_EQ(needed(QUARLIN_UDEV_HELPER), std::set<std::string>{"libc.so.6"});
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
