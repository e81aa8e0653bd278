// The udev rule and its helper: which devices the user at the seat may
// open, and which group besides. The helper decides as the library does,
// from the same settings.

#include <fnmatch.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <optional>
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
const std::string BuiltInGroup = QUARLIN_TEST_UDEV_GROUP;

// `out` as the helper prints it when the group file names none: with the
// build's group after QUARLIN_DEVICE=1, if it has one.
Lines withBuiltInGroup(Lines out)
{
    if (!out.empty() && !BuiltInGroup.empty()) out.push_back("QUARLIN_GROUP=" + BuiltInGroup);
    return out;
}

std::string withFile(std::string text, const std::string& file)
{
    if (const auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, file);
    return text;
}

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
    std::ofstream(file) << c.file;
    const DriverRun run = runProgram(
        QUARLIN_UDEV_HELPER,
        {{"QUARLIN_USB_VENDOR_FILE", file}, {"QUARLIN_USB_GROUP_FILE", freshPath("missing-usb-group")}}, c.arguments);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.out, withBuiltInGroup(c.out));
    EXPECT_EQ(run.err, withFile(c.err, file));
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
    const std::string vendor = builtIn.empty() ? "1234" : builtIn.substr(2, 4);
    const DriverRun run = runProgram(
        QUARLIN_UDEV_HELPER,
        {{"QUARLIN_USB_VENDOR_FILE", freshPath("missing")}, {"QUARLIN_USB_GROUP_FILE", freshPath("missing")}},
        {vendor, "8040"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, builtIn.empty() ? Lines{} : withBuiltInGroup({Device}));
    EXPECT_EQ(run.err, "");
}

// The group of a device the helper takes: the group file's, or the build's
// when the file names none. A group file it cannot use costs the group
// alone: the device is still ours, for the user at the seat, and udev logs
// the line on stderr. "@" stands for the group file's name.
enum class GroupFileIs { Written, AsShipped, ADirectory };

struct GroupCase {
    const char* name;
    GroupFileIs is;
    std::string content;               // when Written
    const char* product;               // 8040 is ours, 8060 not
    std::optional<std::string> group;  // nullopt: the build's; empty: none
    std::string err;
};

void PrintTo(const GroupCase& c, std::ostream* out)
{
    *out << c.name;
}

class UdevHelperGroup : public testing::TestWithParam<GroupCase> {};

TEST_P(UdevHelperGroup, NamesTheGroupOfADeviceItTakes)
{
    const GroupCase& c = GetParam();
    const std::string vendors = freshPath("usb-vendors");
    std::ofstream(vendors) << "0x1234\n";
    std::string groupFile = freshPath("usb-group");
    if (c.is == GroupFileIs::Written) std::ofstream(groupFile) << c.content;
    if (c.is == GroupFileIs::AsShipped) groupFile = QUARLIN_TEST_SHIPPED_GROUP_FILE;
    if (c.is == GroupFileIs::ADirectory) {
        ASSERT_EQ(::mkdir(groupFile.c_str(), 0700), 0);
    }
    const DriverRun run =
        runProgram(QUARLIN_UDEV_HELPER, {{"QUARLIN_USB_VENDOR_FILE", vendors}, {"QUARLIN_USB_GROUP_FILE", groupFile}},
                   {"1234", c.product});
    if (c.is == GroupFileIs::ADirectory) ::rmdir(groupFile.c_str());
    Lines out;
    if (std::string(c.product) == "8040") {
        out.push_back(Device);
        if (!c.group)
            out = withBuiltInGroup(out);
        else if (!c.group->empty())
            out.push_back("QUARLIN_GROUP=" + *c.group);
    }
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, withFile(c.err, groupFile));
}

const std::string NoGroupForTheDevice = "; no group may open the device, only the user at the seat\n";

INSTANTIATE_TEST_SUITE_P(
    Table, UdevHelperGroup,
    testing::Values(
        GroupCase{"NamedInTheFile", GroupFileIs::Written, "# the operators\noperators\n", "8040", "operators", ""},
        GroupCase{"TheFileAsShipped", GroupFileIs::AsShipped, "", "8040", std::nullopt, ""},
        GroupCase{"OnlyComments", GroupFileIs::Written, "#plugdev\n", "8040", std::nullopt, ""},
        GroupCase{"TwoNames", GroupFileIs::Written, "plugdev\nwheel\n", "8040", "",
                  "quarlin-udev: \"@\": line 2: a second group name \"wheel\", after \"plugdev\" on line 1 (the file "
                  "names one group: up to 32 lower-case letters, digits, \"_\" and \"-\", starting with a letter or "
                  "\"_\", e.g. plugdev)" +
                      NoGroupForTheDevice},
        GroupCase{"NotAFile", GroupFileIs::ADirectory, "", "8040", "",
                  "quarlin-udev: \"@\": it is not a regular file" + NoGroupForTheDevice},
        GroupCase{"NotOurDevice", GroupFileIs::Written, "plugdev\nwheel\n", "8060", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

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
    ASSERT_GE(lines.size(), 3u);
    // The helper names the group, whatever the build's default; the node is
    // made 0660 only for a group, never writable by everyone.
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"ENV{QUARLIN_DEVICE}==\"1\", TAG+=\"uaccess\"",
                     "ENV{QUARLIN_DEVICE}==\"1\", ENV{QUARLIN_GROUP}==\"?*\", GROUP=\"$env{QUARLIN_GROUP}\", "
                     "MODE=\"0660\"",
                     "LABEL=\"quarlin_end\""}));
}

}  // namespace
