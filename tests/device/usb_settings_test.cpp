// The USB backend's settings, through the real library. Only calls that
// touch no USB device are made: index 40 is refused before the backend is
// asked, yet the library starts and notes how it is configured.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "run_driver.h"

namespace {

using Lines = std::vector<std::string>;

// Kept as decimal text because it is compared with whole lines of the driver's output, where a
// status is printed in decimal.
const std::string NoVendor = "536870914";  // QUARLIN_ERROR_NO_VENDOR_CONFIGURED

// The trace's note on the backend.
std::string backendNote(const std::string& trace)
{
    // The first matching line wins, and substr(6) drops just "note: ", so callers compare a text
    // that begins with "USB backend: ". With no match the whole trace is returned, which makes the
    // failed comparison show what was logged.
    for (const std::string& line : splitLines(trace)) {
        if (line.starts_with("note: USB backend: ")) return line.substr(6);
    }
    return "(no backend note in:\n" + trace + ")";
}

// Without QUARLIN_USB_VENDORS and without a vendor file, the build's list.
TEST(UsbSettings, WithoutQuarlinUsbVendorsTheBuiltInListApplies)
{
    const std::string trace = freshPath("trace.log");
    // Only the path is made here. Nothing creates the file, and the note below has to say that it
    // does not exist.
    const std::string missing = freshPath("usb-vendors");
    // Fixed at compile time, so a given build runs only one of the two branches below. The text is
    // pasted unchanged into the expected note and must therefore be in the trace's format, such as
    // "0x1234, 0xABCD".
    const std::string builtIn = QUARLIN_TEST_BUILT_IN_VENDORS;
    const Environment environment{{"QUARLIN_TRACE", trace}, {"QUARLIN_USB_VENDOR_FILE", missing}};
    if (builtIn.empty()) {
        // Indexes other than 40 can be used here because no vendor ID is configured: the calls end
        // with that error instead of reaching a device.
        const DriverRun run = runDriver(environment, {"devices", "query 0", "query -3", "write 0 0 0 0 0 -"});
        EXPECT_EQ(run.err, "");
        // One line per command, in the order given. Both queries leave ProductId as it was, and
        // index -3 gets the same error as index 0.
        EXPECT_EQ(run.out, (Lines{"0x00000000", NoVendor + " ProductId=untouched", NoVendor + " ProductId=untouched",
                                  NoVendor}));
        EXPECT_EQ(backendNote(readFile(trace)),
                  "USB backend: no vendor ID configured (QUARLIN_USB_VENDORS is not set, \"" + missing +
                      "\" does not exist and this library was built with none); reporting no devices. Put the "
                      "device's vendor ID (lsusb shows it) into \"" +
                      missing + "\", or set QUARLIN_USB_VENDORS; see libquarlin(7)");
    } else {
        const DriverRun run = runDriver(environment, {"query 40"});
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(backendNote(readFile(trace)), "USB backend: vendor IDs " + builtIn + " (built in), timeout 1000 ms");
    }
}

// The vendor file, between QUARLIN_USB_VENDORS and the build's list. "@"
// stands for the file's name in the expected texts.
struct VendorFileCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    const char* content;  // nullptr: a directory of that name
    const char* setting;  // QUARLIN_USB_VENDORS, nullptr: not set
    // Together with vendors this selects the expected outcome: both filled means a list in effect,
    // a source with empty vendors means a rejected file, and nullptr means that the file had
    // nothing to say.
    const char* source;   // what the note names after the IDs; nullptr: the build's list applies
    const char* vendors;  // as the trace lists them
    const char* err;      // on stderr, after "libquarlin: "; empty: nothing
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failure would show the struct's raw bytes.
void PrintTo(const VendorFileCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string withFile(std::string text, const std::string& file)
{
    // The search resumes behind the inserted name, so an "@" within the path itself is not
    // replaced again. With the file "/a@b" and a match at 1, it goes on at 5.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + file.size()))
        text.replace(at, 1, file);
    return text;
}

void writeFile(const std::string& path, const std::string& content)
{
    // Binary mode keeps "\r\n" and other bytes as the table gives them. The temporary stream is
    // closed at the end of the statement, so the content is on disk before the driver starts.
    std::ofstream(path, std::ios::binary) << content;
}

// "LENGTH TEXT" as the driver prints the result of QuarlinDescribeVendors():
// the length of the whole text and what the buffer got, quoted, with
// quotes and bytes beyond ASCII as \xNN.
std::string asTheDriverShows(const std::string& got, std::size_t length = std::string::npos)
{
    // Length is given only for a truncated text: "ab" alone yields 2 "ab", while "ab" with length
    // 9 yields 9 "ab".
    std::string text;
    for (const char c : got) {
        // Where char is signed, 0xC3 would be negative: it would count as below 0x20 and print as
        // FFFFFFC3 instead of C3.
        const auto byte = static_cast<unsigned char>(c);
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        // The backslash is escaped too, as \x5C, so an escape in the output can't be confused with
        // the same characters in the text.
        text += byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\' ? std::string(escaped) : std::string(1, c);
    }
    return std::to_string(length == std::string::npos ? got.size() : length) + " \"" + text + "\"";
}

class VendorFile : public testing::TestWithParam<VendorFileCase> {};

TEST_P(VendorFile, GivesTheListAfterTheEnvironment)
{
    const VendorFileCase& c = GetParam();
    const std::string trace = freshPath("trace.log");
    const std::string file = freshPath("usb-vendors");
    // A null content puts a directory in the file's place. ASSERT_EQ leaves the test if that
    // fails, as the rest would then examine a missing file instead.
    if (c.content != nullptr)
        writeFile(file, c.content);
    else
        ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    Environment environment{{"QUARLIN_TRACE", trace}, {"QUARLIN_USB_VENDOR_FILE", file}};
    // The key is added only when the case has a setting, since its absence is what stands for "not
    // set".
    if (c.setting != nullptr) environment["QUARLIN_USB_VENDORS"] = c.setting;
    // The run has to come before the rmdir, which would otherwise take away the directory under
    // test. For the other cases rmdir does nothing, as it does not remove regular files.
    const DriverRun run = runDriver(environment, {"devices", "query 40", "vendors"});
    ::rmdir(file.c_str());

    const std::string err = *c.err == '\0' ? "" : "libquarlin: " + withFile(c.err, file) + "\n";
    EXPECT_EQ(run.err, err);
    const std::string builtIn = QUARLIN_TEST_BUILT_IN_VENDORS;
    // The trace's note, and what QuarlinDescribeVendors() says: the same
    // vendors from the same source, or the same reason for none.
    std::string note, description;
    if (c.source != nullptr && *c.vendors != '\0') {
        description = "vendor IDs " + std::string(c.vendors) + " (" + withFile(c.source, file) + ")";
        note = "USB backend: " + description + ", timeout 1000 ms";
    } else if (c.source != nullptr) {
        // A malformed file ends the search: the build's list is not used in its place, even when
        // there is one.
        description = "no vendor ID configured (" + withFile(c.source, file) + ")";
        note = "USB backend: " + description + "; reporting no devices";
    } else if (!builtIn.empty()) {
        description = "vendor IDs " + builtIn + " (built in)";
        note = "USB backend: " + description + ", timeout 1000 ms";
    } else {
        // Reason and advice are kept apart because the trace puts "; reporting no devices" between
        // them, while the description joins them directly.
        const std::string why = withFile(
            "no vendor ID configured (QUARLIN_USB_VENDORS is not set, \"@\" lists none and this library was built "
            "with none)",
            file);
        const std::string advice = withFile(
            ". Put the device's vendor ID (lsusb shows it) into \"@\", or set QUARLIN_USB_VENDORS; see libquarlin(7)",
            file);
        description = why + advice;
        note = "USB backend: " + why + "; reporting no devices" + advice;
    }
    // The first two lines are the same for every case: index 40 gives 2 whether or not a vendor is
    // configured.
    EXPECT_EQ(run.out, (Lines{"0x00000000", "2 ProductId=untouched", asTheDriverShows(description)}));
    EXPECT_EQ(backendNote(readFile(trace)), note);
}

// What does not fit is cut before a character it would split, and the
// length is the whole text's.
TEST(UsbVendors, AreDescribedCutOnACharacterBoundary)
{
    // The bytes C3 A9 are one two-byte UTF-8 character. A hexadecimal escape takes in all
    // hexadecimal digits that follow, so the letter after \xA9 must not be one of 0-9 or a-f; "n"
    // ends it.
    const std::string file = freshPath("usb-v\xC3\xA9ndors");
    writeFile(file, "0x1209\n");
    const std::string whole = "vendor IDs 0x1209 (the file \"" + file + "\")";
    const std::size_t accent = whole.find('\xC3');
    const Environment environment{{"QUARLIN_USB_VENDOR_FILE", file}};
    // The sizes include the terminating null. With accent + 2 there is room for accent + 1 bytes,
    // which would keep C3 without A9, so the text must stop at accent bytes. With accent + 3 both
    // bytes fit. Size 0 and a null buffer still give the full length, with nothing written.
    const Lines out = runDriver(environment, {"vendors", "vendors " + std::to_string(accent + 2),
                                              "vendors " + std::to_string(accent + 3), "vendors 0", "vendors null"})
                          .out;
    EXPECT_EQ(out, (Lines{asTheDriverShows(whole), asTheDriverShows(whole.substr(0, accent), whole.size()),
                          asTheDriverShows(whole.substr(0, accent + 2), whole.size()),
                          std::to_string(whole.size()) + " untouched", std::to_string(whole.size()) + " untouched"}));
}

// One byte more than a vendor file may hold.
const std::string TooLarge(64 * 1024 + 1, '#');

// A macro, not a constant, so that the compiler can join it to the neighbouring literals in the
// table, whose fields are plain pointers.
#define EXPECTED_IDS " (expected hexadecimal IDs 0x0001 to 0xFFFF separated by commas, e.g. 0x1234,0xabcd)"

// Vendors are expected sorted and without duplicates: "1234, 0X5678" followed by "5678" gives two
// IDs. One bad entry discards the good ones as well, as with 0x1234 before "xyz". TooLarge is a
// single long comment, so its size is the only reason to refuse it; it must outlive the tests,
// because the table stores only its pointer.
INSTANTIATE_TEST_SUITE_P(
    Table, VendorFile,
    testing::Values(VendorFileCase{"OneIdPerLine", "# ours\n0x1234\n\n  abcd  # and theirs\n", nullptr,
                                   "the file \"@\"", "0x1234, 0xABCD", ""},
                    VendorFileCase{"CommasAndCrLf", "1234, 0X5678\r\n5678\r\n", nullptr, "the file \"@\"",
                                   "0x1234, 0x5678", ""},
                    // As shipped: comments only.
                    VendorFileCase{"OnlyComments", "# 0x1234\n#abcd\n\n", nullptr, nullptr, "", ""},
                    VendorFileCase{"TheEnvironmentComesFirst", "0x1234\n", "0xabcd", "QUARLIN_USB_VENDORS=\"0xabcd\"",
                                   "0xABCD", ""},
                    VendorFileCase{"MalformedGivesNone", "0x1234\nxyz # typo\n", nullptr, "the file \"@\" is malformed",
                                   "", "\"@\": line 2: bad vendor ID \"xyz\"" EXPECTED_IDS},
                    VendorFileCase{"TooLongAnIdGivesNone", "0x12345\n", nullptr, "the file \"@\" is malformed", "",
                                   "\"@\": line 1: bad vendor ID \"0x12345\"" EXPECTED_IDS},
                    VendorFileCase{"TooLargeGivesNone", TooLarge.c_str(), nullptr, "the file \"@\" is malformed", "",
                                   "\"@\": it is larger than 64 KiB"},
                    VendorFileCase{"NotAFileGivesNone", nullptr, nullptr, "the file \"@\" is malformed", "",
                                   "\"@\": it is not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

#undef EXPECTED_IDS

struct Accepted {
    const char* setting;
    const char* vendors;  // as the trace lists them
};

// PrintToString puts the setting in quotes, which makes leading and trailing blanks visible.
void PrintTo(const Accepted& c, std::ostream* out)
{
    *out << testing::PrintToString(c.setting);
}

class AcceptedVendors : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedVendors, AreListedInTheTrace)
{
    const std::string trace = freshPath("trace.log");
    const DriverRun run =
        runDriver({{"QUARLIN_USB_VENDORS", GetParam().setting}, {"QUARLIN_TRACE", trace}}, {"query 40"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, (Lines{"2 ProductId=untouched"}));
    // The IDs appear normalised, but the setting is quoted exactly as given, blanks and letter
    // case included.
    EXPECT_EQ(backendNote(readFile(trace)), "USB backend: vendor IDs " + std::string(GetParam().vendors) +
                                                " (QUARLIN_USB_VENDORS=\"" + GetParam().setting +
                                                "\"), timeout 1000 ms");
}

// For "ffff,1,0x0001" the last two entries are the same ID, so one is dropped, and sorting puts
// 0x0001 before 0xFFFF.
INSTANTIATE_TEST_SUITE_P(Forms, AcceptedVendors,
                         testing::Values(Accepted{"0x1234", "0x1234"}, Accepted{"1234", "0x1234"},
                                         Accepted{" 0XaBcD , 1234 ", "0x1234, 0xABCD"},
                                         Accepted{"ffff,1,0x0001", "0x0001, 0xFFFF"}, Accepted{"0x00FF", "0x00FF"}));

struct Malformed {
    const char* setting;
    const char* problem;  // after "QUARLIN_USB_VENDORS: "
};

void PrintTo(const Malformed& c, std::ostream* out)
{
    *out << testing::PrintToString(c.setting);
}

class MalformedVendors : public testing::TestWithParam<Malformed> {};

// The same wording as EXPECTED_IDS, but as a constant, since here it is appended at run time.
constexpr const char* Expected = " (expected hexadecimal IDs 0x0001 to 0xFFFF separated by commas, e.g. 0x1234,0xabcd)";

TEST_P(MalformedVendors, GiveOneLineAndNoVendor)
{
    const std::string trace = freshPath("trace.log");
    const DriverRun run = runDriver({{"QUARLIN_USB_VENDORS", GetParam().setting}, {"QUARLIN_TRACE", trace}},
                                    {"devices", "query 0", "query -3", "write 0 0x2E 0 0 5 7D0001F7FF"});
    const std::string problem = "QUARLIN_USB_VENDORS: " + std::string(GetParam().problem) + Expected;
    EXPECT_EQ(run.exitStatus, 0);
    // Comparing all of stderr also shows that the problem is reported once, although four commands
    // run.
    EXPECT_EQ(run.err, "libquarlin: " + problem + "\n");
    EXPECT_EQ(run.out,
              (Lines{"0x00000000", NoVendor + " ProductId=untouched", NoVendor + " ProductId=untouched", NoVendor}));
    const Lines lines = splitLines(readFile(trace));
    // The same problem must also be in the trace, as a note of its own apart from the backend's;
    // its position is left open.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "note: " + problem), lines.end());
    EXPECT_EQ(backendNote(readFile(trace)), "USB backend: no vendor ID configured (QUARLIN_USB_VENDORS=\"" +
                                                std::string(GetParam().setting) +
                                                "\" is malformed); reporting no devices");
}

// Blanks may surround an entry but do not separate two, so "0x1234 0x5678" is one bad ID. Empty
// entries are counted from 1: the trailing comma in "0x1234," makes entry 2 empty, the leading one
// in ",0x1234" entry 1.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedVendors,
    testing::Values(Malformed{"0x12345", R"(bad vendor ID "0x12345")"}, Malformed{"12345", R"(bad vendor ID "12345")"},
                    Malformed{"0x", R"(bad vendor ID "0x")"}, Malformed{"12g4", R"(bad vendor ID "12g4")"},
                    Malformed{"+123", R"(bad vendor ID "+123")"}, Malformed{"0x0000", R"(bad vendor ID "0x0000")"},
                    Malformed{"0x1234 0x5678", R"(bad vendor ID "0x1234 0x5678")"},
                    Malformed{"0x1234;0x5678", R"(bad vendor ID "0x1234;0x5678")"},
                    Malformed{"0x1234,", "empty entry 2"}, Malformed{",0x1234", "empty entry 1"},
                    Malformed{"1,,2", "empty entry 2"}));

struct TimeoutCase {
    const char* setting;
    const char* err;  // on stderr, empty when accepted
    // For a rejected setting this is the default of 1000, which the trace must then show.
    unsigned ms;      // in effect
};

void PrintTo(const TimeoutCase& c, std::ostream* out)
{
    *out << testing::PrintToString(c.setting);
}

class UsbTimeout : public testing::TestWithParam<TimeoutCase> {};

TEST_P(UsbTimeout, IsTakenOrReportedWithTheDefault)
{
    const TimeoutCase& c = GetParam();
    const std::string trace = freshPath("trace.log");
    // A valid vendor list is set because the backend's note names the timeout only when there are
    // vendors.
    const DriverRun run =
        runDriver({{"QUARLIN_USB_VENDORS", "0x1234"}, {"QUARLIN_USB_TIMEOUT_MS", c.setting}, {"QUARLIN_TRACE", trace}},
                  {"query 40"});
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(
        backendNote(readFile(trace)),
        "USB backend: vendor IDs 0x1234 (QUARLIN_USB_VENDORS=\"0x1234\"), timeout " + std::to_string(c.ms) + " ms");
}

// The argument must be a string literal, as it is joined to the text around it at compile time.
#define BAD(text) \
    "libquarlin: QUARLIN_USB_TIMEOUT_MS: bad timeout \"" text "\" (expected milliseconds, 1 to 60000); using 1000\n"

// 4294967396 is 2^32 + 100: cut to 32 bits it would pass as 100, so it checks that the range test
// comes before any narrowing. "0250" must be read as decimal 250, not as octal 168. Blanks around
// the number are accepted, but an empty setting is an error and not the same as none.
INSTANTIATE_TEST_SUITE_P(Table, UsbTimeout,
                         testing::Values(TimeoutCase{"1", "", 1}, TimeoutCase{"60000", "", 60000},
                                         TimeoutCase{" 250 ", "", 250}, TimeoutCase{"0250", "", 250},
                                         TimeoutCase{"0", BAD("0"), 1000}, TimeoutCase{"60001", BAD("60001"), 1000},
                                         TimeoutCase{"4294967396", BAD("4294967396"), 1000},
                                         TimeoutCase{"", BAD(""), 1000}, TimeoutCase{"-5", BAD("-5"), 1000},
                                         TimeoutCase{"0x10", BAD("0x10"), 1000}, TimeoutCase{"1e3", BAD("1e3"), 1000},
                                         TimeoutCase{"5 s", BAD("5 s"), 1000}));

#undef BAD

}  // namespace
