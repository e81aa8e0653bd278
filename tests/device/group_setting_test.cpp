// The group file: its syntax (one group name, which must be one udev may
// put in a rule and groupadd would make), and what the library tells of it
// (QuarlinDescribeDeviceGroup, through the real library).

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libusb/group_setting.h"
#include "run_driver.h"

namespace {

using quarlin::usb::parseGroupFile;

struct GroupFileCase {
    const char* name;
    std::string text;
    std::string group;  // the name read; empty: none
    std::string error;  // empty: valid
};

void PrintTo(const GroupFileCase& c, std::ostream* out)
{
    *out << c.name;
}

class GroupFile : public testing::TestWithParam<GroupFileCase> {};

TEST_P(GroupFile, NamesOneValidGroupOrSaysWhyNot)
{
    const GroupFileCase& c = GetParam();
    const quarlin::usb::GroupFile parsed = parseGroupFile(c.text);
    EXPECT_EQ(parsed.name.view(), c.group);
    EXPECT_EQ(parsed.error.view(), c.error);
}

constexpr const char* Expected =
    " (the file names one group: up to 32 lower-case letters, digits, \"_\" and \"-\", starting with a letter or "
    "\"_\", e.g. plugdev)";

std::string refused(const std::string& what)
{
    return what + Expected;
}

const std::string Longest = "abcdefghijklmnopqrstuvwxyz_01-34";  // 32 bytes

INSTANTIATE_TEST_SUITE_P(
    Table, GroupFile,
    testing::Values(GroupFileCase{"Empty", "", "", ""},
                    GroupFileCase{"OnlyCommentsAndBlankLines", "# the group\n\n   \n#plugdev\n", "", ""},
                    GroupFileCase{"OneName", "plugdev\n", "plugdev", ""},
                    GroupFileCase{"WithoutTheLastNewline", "plugdev", "plugdev", ""},
                    GroupFileCase{"BlanksCommentsAndCarriageReturn", "# ours\n\n \tline3_ops-2  # the operators\r\n",
                                  "line3_ops-2", ""},
                    GroupFileCase{"UnderscoreFirst", "_watchdog\n", "_watchdog", ""},
                    GroupFileCase{"TheLongestName", Longest + "\n", Longest, ""},
                    GroupFileCase{"OneByteTooLong", Longest + "5\n", "",
                                  refused("line 1: \"" + Longest + "5\" is not a group name")},
                    GroupFileCase{"TwoNamesOnALine", "plugdev wheel\n", "",
                                  refused("line 1: \"plugdev wheel\" holds more than one group name")},
                    GroupFileCase{"ASecondLine", "# ours\nplugdev\n\nwheel\n", "",
                                  refused("line 4: a second group name \"wheel\", after \"plugdev\" on line 2")},
                    GroupFileCase{"TheSameNameTwice", "plugdev\nplugdev\n", "",
                                  refused("line 2: a second group name \"plugdev\", after \"plugdev\" on line 1")},
                    GroupFileCase{"UpperCase", "Plugdev\n", "", refused("line 1: \"Plugdev\" is not a group name")},
                    GroupFileCase{"DigitFirst", "1plugdev\n", "", refused("line 1: \"1plugdev\" is not a group name")},
                    GroupFileCase{"DashFirst", "-plugdev\n", "", refused("line 1: \"-plugdev\" is not a group name")},
                    // What would change the rule's meaning, were it copied into it.
                    GroupFileCase{"AQuote", "plugdev\",MODE=\"0666\n", "",
                                  refused("line 1: \"plugdev\\\",MODE=\\\"0666\" is not a group name")},
                    GroupFileCase{"ASubstitution", "$env{HOME}\n", "",
                                  refused("line 1: \"$env{HOME}\" is not a group name")},
                    GroupFileCase{"AControlCharacter",
                                  "plug\x1b"
                                  "dev\n",
                                  "", refused("line 1: \"plug\\x1Bdev\" is not a group name")},
                    GroupFileCase{"ANumericId", "46\n", "", refused("line 1: \"46\" is not a group name")}),
    [](const auto& info) { return std::string(info.param.name); });

// QuarlinDescribeDeviceGroup: the group file's group, or the build's when
// the file names none, and where it came from. "@" stands for the file's
// name, "*" for the build's group.
enum class FileIs { Written, Missing, ADirectory };

struct DescribeCase {
    const char* name;
    FileIs is;
    std::string content;
    std::string group;  // Group, as the call gives it
    std::string text;   // without "*": the same whatever the build
};

void PrintTo(const DescribeCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::string BuiltIn = QUARLIN_TEST_UDEV_GROUP;

// The line for a file that names no group: the build's, or none.
std::string noneIn(const std::string& why)
{
    return BuiltIn.empty()
               ? "no group: the user at the seat alone (the file @ " + why + " and this library was built with none)"
               : "group " + BuiltIn + " (built in; the file @ " + why + ")";
}

std::string replaced(std::string text, const std::string& file)
{
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + file.size()))
        text.replace(at, 1, file);
    return text;
}

class DescribeDeviceGroup : public testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeDeviceGroup, NamesTheGroupAndWhereItCameFrom)
{
    const DescribeCase& c = GetParam();
    const std::string file = freshPath("usb-group");
    if (c.is == FileIs::Written) std::ofstream(file) << c.content;
    if (c.is == FileIs::ADirectory) {
        ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    }
    const std::string text = replaced(c.text, file);
    const std::string group = c.group == "*" ? BuiltIn : c.group;
    // Whatever the backend: the group is udev's.
    for (const Environment& environment :
         {Environment{{"QUARLIN_USB_GROUP_FILE", file}},
          Environment{{"QUARLIN_USB_GROUP_FILE", file}, {"QUARLIN_SIMULATE", "0=0x8040"}}}) {
        const DriverRun run = runDriver(environment, {"device-group 33 1024"});
        EXPECT_EQ(run.out, std::vector<std::string>{std::to_string(text.size()) + " Group=\"" + group + "\" Text=\"" +
                                                    text + "\""});
        EXPECT_EQ(run.err, "");
    }
    ::rmdir(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DescribeDeviceGroup,
    testing::Values(DescribeCase{"NamedInTheFile", FileIs::Written, "# ours\nplugdev\n", "plugdev",
                                 "group plugdev (the file @)"},
                    DescribeCase{"OnlyComments", FileIs::Written, "#plugdev\n", "*", noneIn("names none")},
                    DescribeCase{"Missing", FileIs::Missing, "", "*", noneIn("does not exist")},
                    DescribeCase{"Malformed", FileIs::Written, "plugdev\nwheel\n", "",
                                 "no group: the user at the seat alone (the file @: line 2: a second group name "
                                 "\"wheel\", after \"plugdev\" on line 1" +
                                     std::string(Expected) + ")"},
                    DescribeCase{"NotAFile", FileIs::ADirectory, "", "",
                                 "no group: the user at the seat alone (the file @: it is not a regular file)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The buffers: a text cut on a character boundary, never a name cut into
// another; the length is always the whole line's. The path holds "é" (two
// bytes) where the cut falls, and a blank, which has it quoted.
TEST(DescribeDeviceGroup, CutsTheTextOnACharacterAndNeverTheName)
{
    const std::string directory = freshPath("d");
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    const std::string file = directory + "/\xC3\xA9 group";
    std::ofstream(file) << "plugdev\n";
    const std::string text = "group plugdev (the file \"" + file + "\")";
    const std::string length = std::to_string(text.size());
    // Room for the text up to the "é" and its first byte.
    const std::string before = text.substr(0, text.find("\xC3"));
    const std::string room = std::to_string(before.size() + 2);
    const DriverRun run = runDriver({{"QUARLIN_USB_GROUP_FILE", file}}, {"device-group 33 " + room, "device-group 8 1",
                                                                         "device-group 7 0", "device-group 0 0"});
    EXPECT_EQ(run.out,
              (std::vector<std::string>{length + " Group=\"plugdev\" Text=\"" + before + "\"",
                                        length + " Group=\"plugdev\" Text=\"\"", length + " Group=\"\" Text=(null)",
                                        length + " Group=(null) Text=(null)"}));
    ::unlink(file.c_str());
    ::rmdir(directory.c_str());
}

// The trace has the call, with both texts.
TEST(DescribeDeviceGroup, IsTraced)
{
    const std::string file = freshPath("usb-group");
    std::ofstream(file) << "plugdev\n";
    const std::string trace = freshPath("trace.log");
    const DriverRun run =
        runDriver({{"QUARLIN_USB_GROUP_FILE", file}, {"QUARLIN_TRACE", trace}, {"QUARLIN_SIMULATE", ""}},
                  {"device-group 33 100", "trace-last"});
    const std::string text = "group plugdev (the file " + file + ")";
    ASSERT_EQ(run.out.size(), 2u);
    EXPECT_EQ(run.out[1], "QuarlinDescribeDeviceGroup(GroupSize=33, Size=100) = " + std::to_string(text.size()) +
                              " Group=\"plugdev\" Text=\"" + text + "\"");
}

}  // namespace
