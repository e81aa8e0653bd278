// The group file's syntax: one group name, which must be one udev may put in
// a rule and groupadd would make.

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "libusb/group_setting.h"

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
    testing::Values(
        GroupFileCase{"Empty", "", "", ""},
        GroupFileCase{"OnlyCommentsAndBlankLines", "# the group\n\n   \n#plugdev\n", "", ""},
        GroupFileCase{"OneName", "plugdev\n", "plugdev", ""},
        GroupFileCase{"WithoutTheLastNewline", "plugdev", "plugdev", ""},
        GroupFileCase{"BlanksCommentsAndCarriageReturn", "# ours\n\n \tline3_ops-2  # the operators\r\n", "line3_ops-2",
                      ""},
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
        GroupFileCase{"AControlCharacter", "plug\x1b" "dev\n", "",
                      refused("line 1: \"plug\\x1Bdev\" is not a group name")},
        GroupFileCase{"ANumericId", "46\n", "", refused("line 1: \"46\" is not a group name")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
