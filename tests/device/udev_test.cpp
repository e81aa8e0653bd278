// The udev rule and its helper: which devices the user at the seat may
// open. The helper decides as the library does, from the same settings.

#include <fnmatch.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quarlin/compatibility.h>

#include "run_driver.h"

namespace {

using Lines = std::vector<std::string>;

const std::string Device = "QUARLIN_DEVICE=1";

// One row of the table: the arguments and the vendor file's content go in, the three results must
// come out exactly. Exit status 0 covers accepted and declined devices alike, so only `out` tells
// them apart; 1 goes with a malformed file, 2 with malformed arguments.
struct HelperCase {
    const char* name;
    Lines arguments;
    const char* file;  // the vendor file's content
    int exitStatus;
    Lines out;
    const char* err;  // "@" stands for the file's name
};

// googletest finds this by argument-dependent lookup, so it has to stay in HelperCase's namespace.
// Without it a failure would print the row's raw bytes.
void PrintTo(const HelperCase& c, std::ostream* out)
{
    *out << c.name;
}

class UdevHelper : public testing::TestWithParam<HelperCase> {};

TEST_P(UdevHelper, NamesOnlyCompatibleDevicesOfListedVendors)
{
    const HelperCase& c = GetParam();
    const std::string file = freshPath("usb-vendors");
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the helper starts.
    std::ofstream(file) << c.file;
    const DriverRun run = runProgram(QUARLIN_UDEV_HELPER, {{"QUARLIN_USB_VENDOR_FILE", file}}, c.arguments);
    std::string err = c.err;
    // The path is known only at run time. One "@" is replaced, so a row can name the file once.
    if (const auto at = err.find('@'); at != std::string::npos) err.replace(at, 1, file);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, err);
}

constexpr const char* Usage = "usage: quarlin-udev VENDOR PRODUCT (four hexadecimal digits each, e.g. 1234 8040)\n";

// The rows probe the edges of the product ranges: 805F and 815f are accepted, 8060 and 813f are
// not. ShortId lists 0x0123 on purpose: "123" would match by value, so the refusal must come from
// its length. Row names become test names and have to be unique, letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Table, UdevHelper,
    testing::Values(
        HelperCase{"ListedAndCompatible", {"1234", "8040"}, "0x1234\n", 0, {Device}, ""},
        HelperCase{"TheLastOfTheUpperRange", {"abcd", "815f"}, "1234\nABCD\n", 0, {Device}, ""},
        HelperCase{"UpperCaseDigits", {"ABCD", "805F"}, "abcd\n", 0, {Device}, ""},
        HelperCase{"JustBelowARange", {"1234", "813f"}, "0x1234\n", 0, {}, ""},
        HelperCase{"JustAboveARange", {"1234", "8060"}, "0x1234\n", 0, {}, ""},
        HelperCase{"AVendorNotListed", {"1235", "8040"}, "0x1234\n", 0, {}, ""},
        HelperCase{"MalformedFile",
                   {"1234", "8040"},
                   "0x1234\n12g4\n",
                   1,
                   {},
                   "quarlin-udev: \"@\": line 2: bad vendor ID \"12g4\" (expected hexadecimal IDs 0x0001 to 0xFFFF "
                   "separated by commas, e.g. 0x1234,0xabcd)\n"},
        HelperCase{"ShortId", {"123", "8040"}, "0x0123\n", 2, {}, Usage},
        HelperCase{"NotHexadecimal", {"12x4", "8040"}, "0x1234\n", 2, {}, Usage},
        HelperCase{"OneArgument", {"1234"}, "0x1234\n", 2, {}, Usage}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the file, the build's list decides, as in the library.
TEST(UdevHelper, WithoutTheFileTheBuiltInListDecides)
{
    const std::string builtIn = QUARLIN_TEST_BUILT_IN_VENDORS;
    // Skips the "0x" of the first ID: a list starting with 0x1234 gives "1234". With an empty list
    // no vendor may be accepted, so the one asked for does not matter.
    const std::string vendor = builtIn.empty() ? "1234" : builtIn.substr(2, 4);
    const DriverRun run =
        runProgram(QUARLIN_UDEV_HELPER, {{"QUARLIN_USB_VENDOR_FILE", freshPath("missing")}}, {vendor, "8040"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, builtIn.empty() ? Lines{} : Lines{Device});
    EXPECT_EQ(run.err, "");
}

// Keeps the order of the rules, since the last test finds lines by position. A file that cannot be
// opened gives no lines, and valueOf then returns its "(no ...)" text, which fails the
// comparisons.
Lines ruleLines()
{
    std::ifstream in(QUARLIN_TEST_UDEV_RULES);
    Lines lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

// The value of `key` in the rule line that has it, e.g. ATTR{idProduct}!=.
std::string valueOf(const Lines& lines, const std::string& key)
{
    for (const std::string& line : lines) {
        // The key includes its operator, so `ACTION==` finds `ACTION=="remove"` but not
        // `ACTION!="remove"`. The first line that has it wins.
        const auto at = line.find(key + "\"");
        if (at == std::string::npos) continue;
        const auto start = at + key.size() + 1;
        return line.substr(start, line.find('"', start) - start);
    }
    return "(no " + key + ")";
}

// udev's patterns: shell globs, alternatives separated by "|".
bool udevMatches(const std::string& pattern, const std::string& value)
{
    std::istringstream alternatives(pattern);
    // An empty pattern yields no alternative and so matches nothing.
    for (std::string glob; std::getline(alternatives, glob, '|');)
        if (::fnmatch(glob.c_str(), value.c_str(), 0) == 0) return true;
    return false;
}

TEST(UdevRule, LooksAtExactlyTheCompatibleProducts)
{
    const std::string products = valueOf(ruleLines(), "ATTR{idProduct}!=");
    int looked = 0;
    // The counter is wider than 16 bits: a std::uint16_t could not exceed 0xFFFF and the loop
    // would not end.
    for (std::uint32_t id = 0; id <= 0xFFFF; ++id) {
        char sysfs[8];  // as sysfs gives idProduct
        std::snprintf(sysfs, sizeof sysfs, "%04x", id);
        EXPECT_EQ(udevMatches(products, sysfs), quarlin::IsCompatibleProduct(id)) << sysfs;
        looked += udevMatches(products, sysfs) ? 1 : 0;
    }
    // Guards against the rule and the library agreeing on the wrong set, for example on no product
    // at all.
    EXPECT_EQ(looked, 64);
}

TEST(UdevRule, GivesAccessToUsbDevicesTheInstalledHelperNames)
{
    const Lines lines = ruleLines();
    // Interfaces and endpoints are no device nodes to open; removal needs nothing.
    EXPECT_EQ(valueOf(lines, "SUBSYSTEM!="), "usb");
    EXPECT_EQ(valueOf(lines, "ENV{DEVTYPE}!="), "usb_device");
    EXPECT_EQ(valueOf(lines, "ACTION=="), "remove");
    EXPECT_EQ(valueOf(lines, "IMPORT{program}="),
              std::string(QUARLIN_TEST_UDEV_HELPER_INSTALLED) + " $attr{idVendor} $attr{idProduct}");
    // Must stop the test here: with fewer than two lines, size() - 2 below would wrap around.
    ASSERT_GE(lines.size(), 3u);
    const std::string& access = lines[lines.size() - 2];
    EXPECT_TRUE(access.starts_with("ENV{QUARLIN_DEVICE}==\"1\", TAG+=\"uaccess\"")) << access;
    const std::string group = QUARLIN_TEST_UDEV_GROUP;
    // Without a configured group the line may not set a mode at all; with one, group and mode must
    // stand together.
    EXPECT_EQ(access.find("MODE=") == std::string::npos, group.empty()) << access;
    if (!group.empty()) {
        EXPECT_NE(access.find("GROUP=\"" + group + "\", MODE=\"0660\""), std::string::npos) << access;
    }
    EXPECT_EQ(lines.back(), "LABEL=\"quarlin_end\"");
}

}  // namespace
