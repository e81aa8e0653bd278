// The settings files of --from-settings, read without a device: what each
// line form gives or why it is refused, which file wins, which files are
// read for a serial number, and when WATCHDOG_SET_SETTINGS_ROOT counts.

#include "Settings.h"
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using watchdogset::DeviceSettings;
using watchdogset::Settings;

// "timeout=125@2 portA=output:F7@3 portB=-": each variable's value (tenths,
// or output:LEVELS / input) and the line that set it; "-" for not set.
std::string Describe(const DeviceSettings& s)
{
    const auto where = [&](std::size_t i) {
        return s.assigned[i] ? "@" + std::to_string(s.assigned[i]->line) : std::string();
    };
    // The timeout is printed as the stored count of tenths: 12.5 seconds appears as 125, 60
    // seconds as 600.
    std::string text = "timeout=" + (s.timeout ? std::to_string(*s.timeout) : "-") + where(0);
    for (std::size_t port = 0; port < 2; ++port) {
        text += port == 0 ? " portA=" : " portB=";
        if (!s.ports[port]) {
            text += "-";
        } else if (s.ports[port]->output) {
            // Room for two hexadecimal digits and the terminating null, enough for levels up to
            // 0xFF; "%02X" keeps the leading zero, so low reads "00" and not "0".
            char levels[3];
            std::snprintf(levels, sizeof levels, "%02X", s.ports[port]->levels);
            text += std::string("output:") + levels;
        } else {
            text += "input";
        }
        text += where(port + 1);
    }
    return text;
}

struct TextCase {
    // Also becomes the last part of the test's name, so it has to be unique within the suite and
    // made of letters, digits or underscores.
    const char* name;
    std::string text;
    std::string result;   // Describe()'s, or the problem in the file "f"
    std::string ignored;  // the note on a line that is not used
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// TextCase. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsText : public ::testing::TestWithParam<TextCase> {};

// Each case parses one text into fresh settings, so nothing carries over from another case. The
// file name "f" is what the expected messages start with, as in "f:3: ...".
TEST_P(SettingsText, GivesTheseValuesOrNamesTheLine)
{
    const TextCase& c = GetParam();
    DeviceSettings settings;
    std::optional<quarlin::Line> ignored;
    // A returned line is the reason for refusal; an empty optional means the text was accepted and
    // settings holds its values. The note on an unused line comes back separately through ignored,
    // since such a line does not make the text fail.
    const std::optional<quarlin::Line> problem = watchdogset::ReadSettingsText("f", c.text, 0, settings, ignored);
    // One comparison serves both outcomes: once there is a problem, its message is compared and
    // whatever settings holds by then is left unexamined.
    EXPECT_EQ(problem ? std::string(problem->view()) : Describe(settings), c.result);
    EXPECT_EQ(ignored ? std::string(ignored->view()) : "", c.ignored);
}

// The tail of the timeout messages, shared by the text cases here and the file cases further down;
// a change of wording in the parser needs only this one change.
const std::string Seconds = "seconds from 0 to 6553.5 with at most one decimal, e.g. 0, 12.5 or 60";
const std::string PortModes =
    "input or output=LEVELS, LEVELS being hexadecimal 0x00 to 0xFF, binary 0b00000000 to 0b11111111, high or low";
const std::string NotALine = "expected VARIABLE=VALUE (no blanks around \"=\"), a comment (#) or a blank line";
// Starts with a colon because it directly follows the variable's name: these messages do not quote
// the value, unlike those for a bad timeout or port mode.
const std::string Quotes = ": a value in double quotes has them at its start and end, and none between";

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsText,
    ::testing::Values(
        TextCase{"Nothing", "", "timeout=- portA=- portB=-", ""},
        TextCase{"AsTheDefaultFileShipsIt", "# comment\n\n#WATCHDOG_SET_TIMEOUT=10\n   \t\n  # indented comment\n",
                 "timeout=- portA=- portB=-", ""},
        TextCase{"EveryVariable",
                 "WATCHDOG_SET_TIMEOUT=12.5\nWATCHDOG_SET_PORT_A=output=0xF7\nWATCHDOG_SET_PORT_B=input",
                 "timeout=125@1 portA=output:F7@2 portB=input@3", ""},
        TextCase{"QuotedAndIndentedWithTrailingBlanks",
                 "  WATCHDOG_SET_TIMEOUT=\"60\"  \n\tWATCHDOG_SET_PORT_B=\"output=low\"\t\n",
                 "timeout=600@1 portA=- portB=output:00@2", ""},
        // An empty value takes back what an earlier file set.
        TextCase{"EmptyValues", "WATCHDOG_SET_TIMEOUT=\nWATCHDOG_SET_PORT_A=\"\"\n", "timeout=-@1 portA=-@2 portB=-",
                 ""},
        TextCase{"DeviceIsIgnoredAndSaidSo",
                 "WATCHDOG_SET_DEVICE=auto\nWATCHDOG_SET_TIMEOUT=1\nWATCHDOG_SET_DEVICE=2\n",
                 "timeout=10@2 portA=- portB=-",
                 "f:1: WATCHDOG_SET_DEVICE is not used with --from-settings, whose device the command line names; "
                 "ignored"},
        // Refused, with the file and the line.
        TextCase{"NoEquals", "WATCHDOG_SET_TIMEOUT=1\nWATCHDOG_SET_TIMEOUT 10\n", "f:2: " + NotALine, ""},
        TextCase{"BlanksAroundEquals", "WATCHDOG_SET_TIMEOUT = 10\n", "f:1: " + NotALine, ""},
        TextCase{"ShellExport", "export WATCHDOG_SET_TIMEOUT=10\n", "f:1: " + NotALine, ""},
        // Nothing of a line that is no assignment is quoted.
        TextCase{"SomeOtherFile", "root:x:0:0:root:/root:/bin/bash\n", "f:1: " + NotALine, ""},
        TextCase{"Misspelt", "\n\nWATCHDOG_SET_TIMOUT=10\n",
                 "f:3: unknown variable WATCHDOG_SET_TIMOUT (expected WATCHDOG_SET_TIMEOUT, WATCHDOG_SET_PORT_A or "
                 "WATCHDOG_SET_PORT_B)",
                 ""},
        TextCase{"LowerCase", "watchdog_set_timeout=10\n",
                 "f:1: unknown variable watchdog_set_timeout (expected WATCHDOG_SET_TIMEOUT, WATCHDOG_SET_PORT_A or "
                 "WATCHDOG_SET_PORT_B)",
                 ""},
        TextCase{"SetTwice", "WATCHDOG_SET_PORT_A=input\n#\nWATCHDOG_SET_PORT_A=input\n",
                 "f:3: WATCHDOG_SET_PORT_A is set again (first on line 1)", ""},
        TextCase{"BadTimeout", "WATCHDOG_SET_TIMEOUT=12.55\n",
                 "f:1: WATCHDOG_SET_TIMEOUT \"12.55\": expected " + Seconds, ""},
        TextCase{"InlineComment", "WATCHDOG_SET_TIMEOUT=10 # ten seconds\n",
                 "f:1: WATCHDOG_SET_TIMEOUT \"10 # ten seconds\": expected " + Seconds, ""},
        TextCase{"WrittenOnWindows", "WATCHDOG_SET_TIMEOUT=10\r\n",
                 "f:1: WATCHDOG_SET_TIMEOUT \"10\\x0D\": expected " + Seconds, ""},
        TextCase{"BadPort", "WATCHDOG_SET_PORT_B=\"output=0x1FF\"\n",
                 "f:1: WATCHDOG_SET_PORT_B \"output=0x1FF\": expected " + PortModes, ""},
        TextCase{"SingleQuotesAreNoQuotes", "WATCHDOG_SET_PORT_A='input'\n",
                 "f:1: WATCHDOG_SET_PORT_A \"'input'\": expected " + PortModes, ""},
        TextCase{"UnclosedQuote", "WATCHDOG_SET_TIMEOUT=\"10\n", "f:1: WATCHDOG_SET_TIMEOUT" + Quotes, ""},
        TextCase{"QuoteInside", "WATCHDOG_SET_TIMEOUT=\"1\"0\"\n", "f:1: WATCHDOG_SET_TIMEOUT" + Quotes, ""},
        TextCase{"OneQuote", "WATCHDOG_SET_TIMEOUT=\"\n", "f:1: WATCHDOG_SET_TIMEOUT" + Quotes, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A fresh directory tree for the files of one case.
class SettingsTree : public ::testing::Test {
protected:
    // Creating the two subdirectories also creates root and dir above them. Write() relies on
    // this, because opening an output stream does not create missing directories.
    void SetUp() override
    {
        std::filesystem::create_directories(root + "/dir/by-path");
        std::filesystem::create_directories(root + "/dir/by-serial");
    }
    // Removes whatever a test left in the tree, the FIFO included.
    void TearDown() override { std::filesystem::remove_all(root); }

    // A path ending in "/" is made a directory.
    void Write(const std::string& relative, const std::string& text)
    {
        // The temporary stream is closed at the end of its statement, so the text is in the file
        // before a following Read() opens it.
        if (relative.ends_with('/'))
            std::filesystem::create_directories(root + "/" + relative);
        else
            std::ofstream(root + "/" + relative) << text;
    }

    // Fills in the places directly instead of calling FindSettingsPlaces(), so these tests depend
    // neither on the environment nor on the paths compiled in.
    std::variant<Settings, quarlin::Line> Read(const std::string& portPath, const std::string& serial)
    {
        watchdogset::SettingsPlaces places;
        places.defaultsFile.append(root + "/default");
        places.directory.append(root + "/dir");
        return watchdogset::ReadDeviceSettings(places, portPath, serial);
    }

    // The paths in a text, from the tree's top.
    std::string Relative(std::string_view text) const
    {
        std::string relative(text);
        // Removes every occurrence, as one text may name three files: root + "/dir/by-path/1-1.4"
        // becomes "dir/by-path/1-1.4". The extra 1 is the slash after root. Each pass shortens the
        // text, so the loop ends.
        for (std::size_t at; (at = relative.find(root + "/")) != std::string::npos;)
            relative.erase(at, root.size() + 1);
        return relative;
    }

    // Set once for each fixture object, before SetUp() runs. GoogleTest builds a new object for
    // every test, so each test asks for its own path.
    const std::string root = clitest::FreshPath("settings");
};

// A case expecting a problem leaves filesRead empty, because the test returns before comparing it.
struct TreeCase {
    const char* name;
    // Being a map, it writes the files in order of path, not in the order listed; which file wins
    // must therefore come from the reader, not from the order of creation.
    std::map<std::string, std::string> files;  // from the tree's top
    std::string portPath, serial;
    std::string filesRead;      // FilesReadText()
    std::string configuration;  // ConfigurationText(), or the problem
};

void PrintTo(const TreeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Takes the parameter through WithParamInterface because SettingsTree already derives from
// ::testing::Test; TestWithParam would bring in a second Test base. SettingsTree itself stays free
// of parameters for the TEST_F below.
class SettingsFiles : public SettingsTree, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(SettingsFiles, LaterFilesReplaceWhatTheySet)
{
    const TreeCase& c = GetParam();
    for (const auto& [path, text] : c.files) Write(path, text);
    const auto read = Read(c.portPath, c.serial);
    // get_if gives null when the variant holds Settings, so the std::get after this block cannot
    // throw.
    if (const auto* problem = std::get_if<quarlin::Line>(&read)) {
        EXPECT_EQ(Relative(problem->view()), c.configuration);
        return;
    }
    const Settings& settings = std::get<Settings>(read);
    // Checked apart from the configuration: a file that was read but changed nothing in the end,
    // or one that was not there, shows up only in this text.
    EXPECT_EQ(Relative(watchdogset::FilesReadText(settings).view()), c.filesRead);
    EXPECT_EQ(Relative(watchdogset::ConfigurationText(settings).view()), c.configuration);
}

// The order is that of reading, and a later file overrides an earlier one: the host's default,
// then the port path, then the serial number.
const std::string AllThree = "settings: default, dir/by-path/1-1.4, dir/by-serial/A1B2";

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsFiles,
    ::testing::Values(
        TreeCase{"NoFiles",
                 {},
                 "1-1.4",
                 "A1B2",
                 "settings: default (not there), dir/by-path/1-1.4 (not there), dir/by-serial/A1B2 (not there)",
                 "configuration: WATCHDOG_SET_TIMEOUT not set, WATCHDOG_SET_PORT_A not set (input), "
                 "WATCHDOG_SET_PORT_B not set (input)"},
        TreeCase{"TheHostDefaultAlone",
                 {{"default", "WATCHDOG_SET_TIMEOUT=10\nWATCHDOG_SET_PORT_A=output=0xFF\n"}},
                 "1-1.4",
                 "A1B2",
                 "settings: default, dir/by-path/1-1.4 (not there), dir/by-serial/A1B2 (not there)",
                 "configuration: WATCHDOG_SET_TIMEOUT=10 (default:1), WATCHDOG_SET_PORT_A=output=0xFF (default:2), "
                 "WATCHDOG_SET_PORT_B not set (input)"},
        TreeCase{"EachLaterFileWins",
                 {{"default", "WATCHDOG_SET_TIMEOUT=10\nWATCHDOG_SET_PORT_A=output=0xFF\nWATCHDOG_SET_PORT_B=input\n"},
                  {"dir/by-path/1-1.4", "WATCHDOG_SET_TIMEOUT=20\nWATCHDOG_SET_PORT_B=output=low\n"},
                  {"dir/by-serial/A1B2", "# the spare\nWATCHDOG_SET_TIMEOUT=30\n"},
                  {"dir/by-path/1-1.5", "WATCHDOG_SET_TIMEOUT=99\n"}},
                 "1-1.4",
                 "A1B2",
                 AllThree,
                 "configuration: WATCHDOG_SET_TIMEOUT=30 (dir/by-serial/A1B2:2), WATCHDOG_SET_PORT_A=output=0xFF "
                 "(default:2), WATCHDOG_SET_PORT_B=output=low (dir/by-path/1-1.4:2)"},
        TreeCase{"AnEmptyValueTakesBackATimeout",
                 {{"default", "WATCHDOG_SET_TIMEOUT=10\n"}, {"dir/by-serial/A1B2", "WATCHDOG_SET_TIMEOUT=\n"}},
                 "1-1.4",
                 "A1B2",
                 "settings: default, dir/by-path/1-1.4 (not there), dir/by-serial/A1B2",
                 "configuration: WATCHDOG_SET_TIMEOUT not set, WATCHDOG_SET_PORT_A not set (input), "
                 "WATCHDOG_SET_PORT_B not set (input)"},
        TreeCase{"NoSerialNumber",
                 {{"dir/by-path/2-3", "WATCHDOG_SET_TIMEOUT=1\n"}, {"dir/by-serial/A1B2", "WATCHDOG_SET_TIMEOUT=2\n"}},
                 "2-3",
                 "",
                 "settings: default (not there), dir/by-path/2-3; no by-serial file: the device has no serial number",
                 "configuration: WATCHDOG_SET_TIMEOUT=1 (dir/by-path/2-3:1), WATCHDOG_SET_PORT_A not set (input), "
                 "WATCHDOG_SET_PORT_B not set (input)"},
        // A serial number that is no plain file name could name another
        // file, or one hidden from ls: none is read.
        TreeCase{"ASerialNumberWithASlash",
                 {{"dir/by-path/A1B2", "WATCHDOG_SET_TIMEOUT=1\n"}},
                 "1-1",
                 "../by-path/A1B2",
                 "settings: default (not there), dir/by-path/1-1 (not there); no by-serial file: the serial number "
                 "\"../by-path/A1B2\" is not a plain file name (letters, digits, \".\", \"_\" and \"-\", not starting "
                 "with \".\", at most 126 bytes)",
                 "configuration: WATCHDOG_SET_TIMEOUT not set, WATCHDOG_SET_PORT_A not set (input), "
                 "WATCHDOG_SET_PORT_B not set (input)"},
        TreeCase{"AHiddenSerialNumberFile",
                 {{"dir/by-serial/.x", "WATCHDOG_SET_TIMEOUT=1\n"}},
                 "1-1",
                 ".x",
                 "settings: default (not there), dir/by-path/1-1 (not there); no by-serial file: the serial number "
                 "\".x\" is not a plain file name (letters, digits, \".\", \"_\" and \"-\", not starting with \".\", "
                 "at most 126 bytes)",
                 "configuration: WATCHDOG_SET_TIMEOUT not set, WATCHDOG_SET_PORT_A not set (input), "
                 "WATCHDOG_SET_PORT_B not set (input)"},
        TreeCase{"TheLongestSerialNumberHasAFile",
                 {{"dir/by-serial/" + std::string(126, 's'), "WATCHDOG_SET_TIMEOUT=7\n"}},
                 "1-1",
                 std::string(126, 's'),
                 "settings: default (not there), dir/by-path/1-1 (not there), dir/by-serial/" + std::string(126, 's'),
                 "configuration: WATCHDOG_SET_TIMEOUT=7 (dir/by-serial/" + std::string(126, 's') +
                     ":1), WATCHDOG_SET_PORT_A not set (input), WATCHDOG_SET_PORT_B not set (input)"},
        // A mistake in any file stops the run, whatever the later ones say.
        TreeCase{"AMistakeInTheFirstFile",
                 {{"default", "WATCHDOG_SET_TIMEOUT=10s\n"}, {"dir/by-serial/A1B2", "WATCHDOG_SET_TIMEOUT=10\n"}},
                 "1-1.4",
                 "A1B2",
                 "",
                 "default:1: WATCHDOG_SET_TIMEOUT \"10s\": expected " + Seconds},
        TreeCase{"ADirectoryInPlaceOfAFile",
                 {{"default", "WATCHDOG_SET_TIMEOUT=10\n"}, {"dir/by-serial/A1B2/", ""}},
                 "",
                 "A1B2",
                 "",
                 "dir/by-serial/A1B2: it is not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTree, AFileTooLargeOrUnreadableIsNamed)
{
    // 65,536 newlines and one "#" make 65,537 bytes, one more than the limit. The content is only
    // blank lines and a comment, which the parser accepts, so size is the only ground for refusal.
    Write("default", std::string(64 * 1024, '\n') + "#");
    auto read = Read("1-1", "");
    // An ASSERT, because std::get on the next line would throw if the read had succeeded.
    ASSERT_TRUE(std::holds_alternative<quarlin::Line>(read));
    EXPECT_EQ(Relative(std::get<quarlin::Line>(read).view()), "default: it is larger than 64 KiB");

    // The large file has to go first: mkfifo fails when the path already exists.
    std::filesystem::remove(root + "/default");
    // Opening a FIFO for reading normally waits until something opens it for writing. Nothing does
    // here, so a reader that waited would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((root + "/default").c_str(), 0600), 0);
    read = Read("1-1", "");
    ASSERT_TRUE(std::holds_alternative<quarlin::Line>(read));
    EXPECT_EQ(Relative(std::get<quarlin::Line>(read).view()), "default: it is not a regular file");
}

// WATCHDOG_SET_SETTINGS_ROOT moves the places under a directory, for tests;
// one that someone else could have written is refused, also for root.
TEST(SettingsPlaces, TheRootCountsOnlyWhenNobodyElseMayWriteIt)
{
    const std::string root = clitest::FreshPath("root");
    // The umask can only take permissions away, so the directory starts out with no write
    // permission for group or others, whatever the umask is.
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    // The link leads to a directory that is itself accepted, so a refusal of this path can only
    // come from examining the link without following it.
    ASSERT_EQ(::symlink(root.c_str(), (root + "-link").c_str()), 0);
    // Gives either outcome as one string: the two places separated by a space, or "refused: " and
    // the reason. Both returns must have the type std::string, as the lambda's return type is
    // deduced from them.
    const auto places = [](const std::string& value) {
        ::setenv("WATCHDOG_SET_SETTINGS_ROOT", value.c_str(), 1);
        // The variable is removed straight after this call, before the result is looked at, so it
        // does not remain set for later tests in the same process.
        auto found = watchdogset::FindSettingsPlaces();
        ::unsetenv("WATCHDOG_SET_SETTINGS_ROOT");
        if (const auto* why = std::get_if<quarlin::Line>(&found)) return "refused: " + std::string(why->view());
        const auto& p = std::get<watchdogset::SettingsPlaces>(found);
        return std::string(p.defaultsFile.view()) + " " + std::string(p.directory.view());
    };
    // An empty value counts as no value: the compiled-in places are used unchanged. The macros
    // must be string literals, since they are joined to the " " between them by the compiler.
    EXPECT_EQ(places(""), WATCHDOG_SET_DEFAULTS_FILE " " WATCHDOG_SET_SETTINGS_DIR);
    EXPECT_EQ(places(root), root + WATCHDOG_SET_DEFAULTS_FILE " " + root + WATCHDOG_SET_SETTINGS_DIR);
    const std::string refused = "refused: WATCHDOG_SET_SETTINGS_ROOT \"";
    EXPECT_EQ(places("relative"), refused + "relative\" is not used: it is not an absolute path");
    EXPECT_EQ(places(root + "-link"), refused + root + "-link\" is not used: it is not a directory");
    // The ending is the system's error text for ENOENT, so this expectation depends on messages
    // being in English.
    EXPECT_EQ(places(root + "-missing"),
              refused + root + "-missing\" is not used: cannot examine it: No such file or directory");
    // One mode at a time, so that each bit is tested alone: 0775 lets the group write, 0757 lets
    // others. A failure prints the mode in decimal, 509 or 495.
    for (const mode_t mode : {0775, 0757}) {
        ASSERT_EQ(::chmod(root.c_str(), mode), 0);
        EXPECT_EQ(places(root), refused + root + "\" is not used: others than its owner may write it") << mode;
    }
    // Takes back the write permission from the loop, leaving the owner as the only possible reason
    // for the refusal below.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    // Giving a directory to another user normally takes root's rights, so the check of the owner
    // runs only then; for other users the test ends with the checks above.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
        EXPECT_EQ(places(root), refused + root + "\" is not used: it belongs to another user");
    }
    ::unlink((root + "-link").c_str());
    ::rmdir(root.c_str());
}

}  // namespace
