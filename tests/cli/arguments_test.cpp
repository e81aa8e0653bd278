// watchdog-set's command line, read without a device: what each good one
// asks for (down to the record), and the one line each bad one gets.

#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using watchdogset::Action;
using watchdogset::Invocation;
using watchdogset::UsageError;
using Args = std::vector<std::string>;

// One accepted command line. The arguments leave out the program's name, which Parse puts in
// front. The name becomes the last part of the test's name, so it must be unique in the table and
// made of letters, digits or underscores, as GoogleTest requires.
struct Good {
    const char* name;
    Args args;
    // Compared as a whole string, so a flag that is set without being asked for fails the case
    // just as a missing one does.
    std::string invocation;  // as Describe() puts it
};

// "set DEVICE [dry-run] [json] [product=ID] [at=BUS:ADDRESS]: RECORD" (or
// ": from settings"), "list [json]", "help", "version", "diagnose [DEVICE]",
// "metrics"; " metrics=FILE" after any of them with --metrics.
std::string Describe(const Invocation& i)
{
    // Each part brings its own leading blank, so an absent one leaves no gap. The order is fixed
    // here, not by the command line: "-n -j" and "-j -n" both read " dry-run json".
    std::string flags = std::string(i.dryRun ? " dry-run" : "") + (i.json ? " json" : "");
    // Printed in decimal however it was typed: 0x8040 is 8 * 4096 + 64, so the text is
    // "product=32832".
    if (i.expectProduct) flags += " product=" + std::to_string(*i.expectProduct);
    // The address is read on the strength of the bus alone, which relies on the parser taking both
    // or neither. The cases BusWithoutAddress and AddressWithoutBus hold it to that.
    if (i.expectBus) flags += " at=" + std::to_string(*i.expectBus) + ":" + std::to_string(*i.expectAddress);
    // A null pointer means that no metrics file was asked for; building a string from it would be
    // undefined, hence the test first.
    if (i.metricsFile != nullptr) flags += " metrics=" + std::string(i.metricsFile);
    switch (i.action) {
    case Action::Set:
        // A set carries either a record or the wish to read the settings. The two sides differ
        // when both are present or both are missing; the text returned then matches no expected
        // one, so the case fails and says why.
        if (i.fromSettings != !i.config) return "a set with both or neither of a record and --from-settings";
        // The record is read only when there is one. For 12.5 s with port A as an output at 0xF7
        // it reads "7D 00 01 F7 FF": 125 ticks is 0x7D, the mask has bit 0 set, and port B's
        // levels stay at FF.
        return "set " + std::string(i.device.view()) + flags + ": " +
               (i.config ? std::string(watchdog::RecordText(*i.config).view()) : "from settings");
    case Action::List:
        // The flags are appended for a list too, so "--metrics w -lj" must come out as "list json
        // metrics=w", with json first although it was typed last.
        return "list" + flags;
    case Action::Help:
        // MetricsWithHelp gives a metrics file before --help and expects plain "help". Appending
        // the flags makes a file that the parser failed to drop show up in the comparison.
        return "help" + flags;
    case Action::Version:
        return "version" + flags;
    case Action::Metrics:
        // Here the first word is the action and the second the flag, which is why MetricsAlone
        // expects "metrics metrics=/m/w.prom".
        return "metrics" + flags;
    case Action::Diagnose:
        // The device is printed only when it was given, which tells a bare --diagnose from one for
        // a named device. The flags are not part of this text; that --json and --metrics are
        // refused with --diagnose is checked among the bad arguments.
        return "diagnose" + (i.deviceGiven ? " " + std::string(i.device.view()) : std::string());
    }
    // Reached only by a value that is none of the actions above. The switch has no default, so a
    // compiler that checks enumerations can point out an action added without a text.
    return "?";
}

// The arguments after the program's name, as main() gets them.
std::variant<Invocation, UsageError> Parse(const Args& args)
{
    // The first entry stands for the program's name, so the arguments proper begin at index 1, as
    // in a real argv.
    std::vector<const char*> argv{"watchdog-set"};
    // The loop variable must be a reference: c_str() of a copy would dangle after each round. The
    // pointers belong to the caller's strings, which outlive this call, so a result that points
    // into an argument can still be read by the test.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return watchdogset::ParseArguments(static_cast<int>(argv.size()), argv.data());
}

// Empty, since the cases need no setup; a type of its own ties the table of good command lines to
// the test below and keeps it apart from the bad ones.
class GoodArguments : public ::testing::TestWithParam<Good> {};

// Runs once for each row of the table below. It parses the arguments, turns the result into text
// with Describe and compares that, so a failure shows both command lines' meanings in readable
// form.
TEST_P(GoodArguments, AskForThis)
{
    const Good& c = GetParam();
    const auto parsed = Parse(c.args);
    // The message after << is evaluated only when the assertion fails, and then the variant does
    // hold a UsageError. The assertion has to be the kind that leaves the test, because getting
    // the Invocation on the next line would throw otherwise.
    ASSERT_TRUE(std::holds_alternative<Invocation>(parsed)) << std::get<UsageError>(parsed).message.view();
    EXPECT_EQ(Describe(std::get<Invocation>(parsed)), c.invocation);
}

// The expected bytes are the timeout in tenths of a second, low byte first, then the output mask
// and the levels of ports A and B. For 60 s that is 600 ticks, 0x0258, written 58 02; 6553.5 s
// gives 65535, FF FF, the most 16 bits hold. In PortBBits8And15Low, 0x7E clears port B's bits 0
// and 7, which are bits 8 and 15 of the level word. A port left out or set to input keeps its mask
// bit at 0 and its levels at FF. The function at the end names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, GoodArguments,
    ::testing::Values(
        // The window's records (tests/forms/WatchdogTest.cpp) as command lines.
        Good{"TypicalRun", {"--timeout", "12.5", "--port-a", "output=0xF7"}, "set auto: 7D 00 01 F7 FF"},
        Good{"AtStart", {"--timeout", "10"}, "set auto: 64 00 00 FF FF"},
        Good{"PortBBits8And15Low", {"--timeout", "60", "--port-b", "output=0x7E"}, "set auto: 58 02 02 FF 7E"},
        Good{"AllLow", {"-t0.1", "-a", "output=low", "-b", "output=0b0"}, "set auto: 01 00 03 00 00"},
        Good{"ZeroTimeout", {"--timeout=0"}, "set auto: 00 00 00 FF FF"},
        // Tenths without rounding, up to the record's 16 bits.
        Good{"TwelvePointThree", {"-t", "12.3"}, "set auto: 7B 00 00 FF FF"},
        Good{"Largest", {"-t", "6553.5"}, "set auto: FF FF 00 FF FF"},
        Good{"LeadingZeros", {"-t", "0007.0"}, "set auto: 46 00 00 FF FF"},
        // The spellings of a port.
        Good{"Inputs", {"-t", "1", "--port-a", "input", "--port-b", "INPUT"}, "set auto: 0A 00 00 FF FF"},
        Good{"OneHexDigit", {"-t", "1", "-a", "output=0x5"}, "set auto: 0A 00 01 05 FF"},
        Good{"UpperCaseHex", {"-t", "1", "-b", "Output=0XaB"}, "set auto: 0A 00 02 FF AB"},
        Good{"Binary", {"-t", "1", "-a", "output=0b11110111", "-b", "output=0B00000001"}, "set auto: 0A 00 03 F7 01"},
        Good{"HighAndLow", {"-t", "1", "-a", "output=HIGH", "-b", "output=Low"}, "set auto: 0A 00 03 FF 00"},
        Good{"EqualsForm", {"-t", "1", "--port-a=output=0x00"}, "set auto: 0A 00 01 00 FF"},
        // Devices and flags.
        Good{"AutoSpelledOut", {"--device", "AUTO", "-t", "1"}, "set auto: 0A 00 00 FF FF"},
        Good{"FirstIndex", {"--device", "0", "-t", "1"}, "set 0: 0A 00 00 FF FF"},
        Good{"IndexWithLeadingZeros", {"--device", "007", "-t", "1"}, "set 7: 0A 00 00 FF FF"},
        Good{"PortPath", {"--device", "path:1-1.4", "-t", "1"}, "set path:1-1.4: 0A 00 00 FF FF"},
        Good{"LongestPortPath",
             {"-dpath:255-1.2.3.4.5.6.777", "-t", "1"},
             "set path:255-1.2.3.4.5.6.777: 0A 00 00 FF FF"},
        // A serial number is the device's: taken as it is.
        Good{"SerialNumber", {"--device=serial:A1 b/\u00E9", "-t", "1"}, "set serial:A1 b/\u00E9: 0A 00 00 FF FF"},
        Good{"LongestSerialNumber",
             {"-d", "serial:" + std::string(383, 's'), "-t", "1"},
             "set serial:" + std::string(383, 's') + ": 0A 00 00 FF FF"},
        Good{"FromSettings", {"--from-settings"}, "set auto: from settings"},
        Good{"FromSettingsForADevice",
             {"-d", "path:3-2", "--from-settings", "-n", "-j", "--expect-product", "0x8040"},
             "set path:3-2 dry-run json product=32832: from settings"},
        Good{"LastIndex", {"-d31", "-t", "1", "-n", "-j"}, "set 31 dry-run json: 0A 00 00 FF FF"},
        Good{
            "LongFlags", {"--dry-run", "--json", "--device=7", "--timeout", "1"}, "set 7 dry-run json: 0A 00 00 FF FF"},
        Good{"Abbreviated", {"--time", "1", "--dev", "2", "--js"}, "set 2 json: 0A 00 00 FF FF"},
        Good{"ExpectedDevice",
             {"-d1", "-t1", "--expect-product", "0x8040", "--expect-bus=255", "--expect-address", "0"},
             "set 1 product=32832 at=255:0: 0A 00 00 FF FF"},
        Good{"ExpectedProductInDecimal", {"-t1", "--expect-prod", "65535"}, "set auto product=65535: 0A 00 00 FF FF"},
        Good{"List", {"--list"}, "list"}, Good{"ListJson", {"-lj"}, "list json"},
        Good{"Diagnose", {"--diagnose"}, "diagnose"},
        Good{"DiagnoseOneDevice", {"--diagnose", "-d", "path:1-1.4"}, "diagnose path:1-1.4"},
        // --help and --version answer where they stand, as GNU programs do.
        Good{"HelpBeforeABadArgument", {"--help", "--timeout", "99999"}, "help"}, Good{"Version", {"-V"}, "version"},
        // The metrics after whatever else, or alone; an answer writes none.
        Good{"MetricsAlone", {"--metrics", "/m/w.prom"}, "metrics metrics=/m/w.prom"},
        Good{"MetricsAfterASet", {"-t", "1", "--metrics=w.prom"}, "set auto metrics=w.prom: 0A 00 00 FF FF"},
        Good{"MetricsAfterADryRun",
             {"-n", "--metrics", "w", "--from-settings"},
             "set auto dry-run metrics=w: from settings"},
        Good{"MetricsAfterAList", {"--metrics", "w", "-lj"}, "list json metrics=w"},
        Good{"MetricsWithHelp", {"--metrics", "w", "--help"}, "help"}),
    [](const auto& info) { return std::string(info.param.name); });

// One refused command line. As with the good ones, the name ends up in the test's name and the
// program's name is left out of the arguments.
struct Bad {
    const char* name;
    Args args;
    // Holds only the part that differs between cases; the test adds the prefix and the pointer to
    // --help. Quotes and backslashes that the message itself escapes are therefore escaped twice
    // in the table.
    std::string problem;  // the message between "watchdog-set: " and the pointer to --help
};

// Separate from GoodArguments so that each test gets only the rows it can judge.
class BadArguments : public ::testing::TestWithParam<Bad> {};

// Compares the complete message, so changing the wording of one means changing its rows here or
// the shared texts below. It also pins which problem is reported when a command line has several:
// with "--bogus --help" the unknown option comes first and wins.
TEST_P(BadArguments, GetOneLineNamingTheArgument)
{
    const Bad& c = GetParam();
    const auto parsed = Parse(c.args);
    // Stops the test when the command line was accepted, since there would be no UsageError to get
    // the message from.
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
    EXPECT_EQ(std::get<UsageError>(parsed).message.view(), "watchdog-set: " + c.problem + " (see watchdog-set --help)");
}

// What the messages say each option takes.
const std::string Seconds = "seconds from 0 to 6553.5 with at most one decimal, e.g. 0, 12.5 or 60";
// The bounds are checked from both sides: LastIndex accepts 31 and IndexAbove refuses 32. The word
// auto may be typed in capitals, but the prefixes may not, as AutoSpelledOut and PrefixInUpperCase
// show.
const std::string Index = "auto, a device index from 0 to 31, path:PORT-PATH (e.g. path:1-1.4) or serial:SERIAL-NUMBER";
// The range is that of 16 bits: 65535 is accepted, while 0x10000 needs a 17th bit and is refused.
const std::string Product = "a product ID, 0x0000 to 0xFFFF or decimal, e.g. 0x8040 or 32832";
// Expected for an empty value and for a missing one alike. A bare name such as "w" is accepted, so
// the path in the text is an example and not a required form.
const std::string Metrics = "a file to write the metrics to, e.g. /var/lib/prometheus/node-exporter/watchdog-set.prom";
// Levels are 8 bits and their base has to be spelled out: 247 is refused although 0xF7 is the same
// number. Fewer digits are accepted, 0x5 giving 05, but a third hexadecimal or a ninth binary
// digit is not.
const std::string PortModes =
    "input or output=LEVELS, LEVELS being hexadecimal 0x00 to 0xFF, binary 0b00000000 to 0b11111111, high or low";

// std::string's own fill constructor repeats a single char, whereas the long-argument cases need a
// whole sequence repeated: an escape such as \x01 spelled in four characters, or a character of
// several UTF-8 bytes. A count of zero gives an empty string.
std::string Repeated(const std::string& text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// The cut at 200 counts the argument's own bytes, before escaping: 200 control characters print as
// 800. A character that would cross the limit is dropped whole. With "a" and two-byte characters,
// 1 + 99 * 2 is 199 and the next would end at 201; three-byte ones stop at 66 * 3 = 198, and "a"
// with four-byte ones at 1 + 49 * 4 = 197. In SerialNumberTooLong the prefix takes 7 bytes,
// leaving 193. For the timeout, 6553.6 would be 65536 ticks, one more than the record holds.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, BadArguments,
    ::testing::Values(
        Bad{"Nothing", {}, "nothing to do: give --timeout SECONDS to set the watchdog, or --list to see the devices"},
        Bad{"NoTimeout", {"--port-a", "input", "--dry-run"}, "--timeout is required: " + Seconds},
        Bad{"TwoDecimals", {"-t", "12.55"}, "--timeout \"12.55\": expected " + Seconds},
        Bad{"Negative", {"-t", "-1"}, "--timeout \"-1\": expected " + Seconds},
        Bad{"Exponent", {"-t", "1e3"}, "--timeout \"1e3\": expected " + Seconds},
        Bad{"JustAbove", {"-t", "6553.6"}, "--timeout \"6553.6\": expected " + Seconds},
        Bad{"WholeSecondsAbove", {"-t", "6554"}, "--timeout \"6554\": expected " + Seconds},
        Bad{"Huge", {"-t", "99999999999999999999"}, "--timeout \"99999999999999999999\": expected " + Seconds},
        Bad{"Empty", {"--timeout="}, "--timeout \"\": expected " + Seconds},
        Bad{"NoDecimal", {"-t", "12."}, "--timeout \"12.\": expected " + Seconds},
        Bad{"NoWholePart", {"-t", ".5"}, "--timeout \".5\": expected " + Seconds},
        Bad{"Comma", {"-t", "12,5"}, "--timeout \"12,5\": expected " + Seconds},
        Bad{"Plus", {"-t", "+1"}, "--timeout \"+1\": expected " + Seconds},
        Bad{"Blank", {"-t", " 1"}, "--timeout \" 1\": expected " + Seconds},
        Bad{"ControlCharacter", {"-t", "1\n2"}, "--timeout \"1\\x0A2\": expected " + Seconds},
        Bad{"QuoteAndBackslash", {"-t", "1\"\\"}, "--timeout \"1\\\"\\\\\": expected " + Seconds},
        // An argument longer than any value: its first 200 bytes, escaped,
        // then "..." and the rest of the message.
        Bad{"LongArgumentCutOff",
            {"-t", "1", "-a", std::string(5000, '\x01')},
            "--port-a \"" + Repeated("\\x01", 200) + "\"...: expected " + PortModes},
        // 300 bytes whose 200th byte ends inside a character: the cut comes
        // before that character, so that the message stays valid UTF-8.
        Bad{"LongArgumentCutBeforeATwoByteCharacter",
            {"-t", "1", "-a", "a" + Repeated("\u00E9", 149) + "b"},
            "--port-a \"a" + Repeated("\u00E9", 99) + "\"...: expected " + PortModes},
        Bad{"LongArgumentCutBeforeAThreeByteCharacter",
            {"-t", "1", "-a", Repeated("\u20AC", 100)},
            "--port-a \"" + Repeated("\u20AC", 66) + "\"...: expected " + PortModes},
        Bad{"LongArgumentCutBeforeAFourByteCharacter",
            {"-t", "1", "-a", "a" + Repeated("\U0001F600", 74) + "bbb"},
            "--port-a \"a" + Repeated("\U0001F600", 49) + "\"...: expected " + PortModes},
        // Cut where a character ends, it keeps all 200 bytes.
        Bad{"LongArgumentCutAtACharacterBoundary",
            {"-t", "1", "-a", Repeated("\u00E9", 150)},
            "--port-a \"" + Repeated("\u00E9", 100) + "\"...: expected " + PortModes},
        Bad{"IndexAbove", {"-d", "32", "-t", "1"}, "--device \"32\": expected " + Index},
        Bad{"AutoAsANumber", {"-d", "-3", "-t", "1"}, "--device \"-3\": expected " + Index},
        Bad{"IndexWithText", {"-d", "auto2", "-t", "1"}, "--device \"auto2\": expected " + Index},
        Bad{"NoPortPath", {"-d", "path:", "-t", "1"}, "--device \"path:\": expected " + Index},
        Bad{"PortPathWithABlank", {"-d", "path:1-1 4", "-t", "1"}, "--device \"path:1-1 4\": expected " + Index},
        // 32 bytes, more than the library's buffer for one holds.
        Bad{"PortPathTooLong",
            {"-d", "path:1-" + std::string(30, '1'), "-t", "1"},
            "--device \"path:1-" + std::string(30, '1') + "\": expected " + Index},
        Bad{"PrefixInUpperCase", {"-d", "PATH:1-1", "-t", "1"}, "--device \"PATH:1-1\": expected " + Index},
        Bad{"NoSerialNumber", {"-d", "serial:", "-t", "1"}, "--device \"serial:\": expected " + Index},
        Bad{"SerialNumberTooLong",
            {"-d", "serial:" + std::string(384, 's'), "-t", "1"},
            "--device \"serial:" + std::string(193, 's') + "\"...: expected " + Index},
        Bad{"ANameWithoutItsPrefix", {"-d", "1-1.4", "-t", "1"}, "--device \"1-1.4\": expected " + Index},
        Bad{"FromSettingsAndTimeout",
            {"--from-settings", "-t", "1"},
            "--from-settings cannot be combined with --timeout: the settings files give it"},
        Bad{"FromSettingsAndPortB",
            {"-b", "input", "--from-settings"},
            "--from-settings cannot be combined with --port-b: the settings files give it"},
        Bad{"ListFromSettings", {"--list", "--from-settings"}, "--list cannot be combined with --from-settings"},
        Bad{"OutputWithoutLevels", {"-t", "1", "-a", "output"}, "--port-a \"output\": expected " + PortModes},
        Bad{"EmptyLevels", {"-t", "1", "-a", "output="}, "--port-a \"output=\": expected " + PortModes},
        Bad{"HexTooWide", {"-t", "1", "-b", "output=0x1FF"}, "--port-b \"output=0x1FF\": expected " + PortModes},
        Bad{"BinaryTooWide",
            {"-t", "1", "-b", "output=0b111111111"},
            "--port-b \"output=0b111111111\": expected " + PortModes},
        Bad{"BareHexPrefix", {"-t", "1", "-a", "output=0x"}, "--port-a \"output=0x\": expected " + PortModes},
        Bad{"NotHex", {"-t", "1", "-a", "output=0xG1"}, "--port-a \"output=0xG1\": expected " + PortModes},
        Bad{"Decimal", {"-t", "1", "-a", "output=247"}, "--port-a \"output=247\": expected " + PortModes},
        Bad{"NotADirection", {"-t", "1", "-a", "in"}, "--port-a \"in\": expected " + PortModes},
        Bad{"TimeoutTwice", {"-t", "1", "--timeout", "1"}, "--timeout given more than once"},
        Bad{"PortTwice", {"-t", "1", "-b", "input", "-b", "input"}, "--port-b given more than once"},
        Bad{"ListAndDevice", {"--list", "--device", "0"}, "--list cannot be combined with --device"},
        Bad{"ListAndDryRun", {"-n", "-l"}, "--list cannot be combined with --dry-run"},
        // The diagnosis writes nothing and prints its own lines.
        Bad{"DiagnoseAndTimeout", {"--diagnose", "-t", "1"}, "--diagnose cannot be combined with --timeout"},
        Bad{"DiagnoseAndList", {"-l", "--diagnose"}, "--diagnose cannot be combined with --list"},
        Bad{"DiagnoseAsJson", {"--diagnose", "--json"}, "--diagnose cannot be combined with --json"},
        Bad{"DiagnoseAndMetrics", {"--metrics", "w", "--diagnose"}, "--diagnose cannot be combined with --metrics"},
        // Alone the metrics are all there is to do; with a set's options a
        // set is asked for.
        Bad{"MetricsAsJson", {"--metrics", "w", "-j"}, "--timeout is required: " + Seconds},
        Bad{"MetricsOfNoFile", {"--metrics="}, "--metrics \"\": expected " + Metrics},
        Bad{"MetricsTwice", {"--metrics", "a", "--metrics", "b"}, "--metrics given more than once"},
        Bad{"MetricsMissingValue", {"-l", "--metrics"}, "--metrics needs a value: " + Metrics},
        Bad{"MissingValue", {"--timeout"}, "--timeout needs a value: " + Seconds},
        Bad{"MissingShortValue", {"-t", "1", "-a"}, "--port-a needs a value: " + PortModes},
        Bad{"UnknownLong", {"--timeout", "1", "--force"}, "unknown option \"--force\""},
        Bad{"UnknownShort", {"-t", "1", "-x"}, "unknown option \"-x\""},
        Bad{"Ambiguous", {"--d", "1"}, "ambiguous option \"--d\": --device, --dry-run or --diagnose?"},
        Bad{"FlagWithValue", {"--list=yes"}, "--list takes no value"},
        Bad{"Positional", {"-t", "1", "now"}, "unexpected argument \"now\""},
        Bad{"AfterTheEnd", {"-t", "1", "--", "-n"}, "unexpected argument \"-n\""},
        Bad{"BadArgumentBeforeHelp", {"--bogus", "--help"}, "unknown option \"--bogus\""},
        Bad{"ProductTooWide",
            {"-t", "1", "--expect-product", "0x10000"},
            "--expect-product \"0x10000\": expected " + Product},
        Bad{"ProductNotANumber",
            {"-t", "1", "--expect-product", "0x80zz"},
            "--expect-product \"0x80zz\": expected " + Product},
        Bad{"BusTooHigh",
            {"-t", "1", "--expect-bus", "256", "--expect-address", "1"},
            "--expect-bus \"256\": expected a bus number from 0 to 255, as --list shows it"},
        Bad{"AddressNegative",
            {"-t", "1", "--expect-bus", "1", "--expect-address", "-1"},
            "--expect-address \"-1\": expected a device address from 0 to 255, as --list shows it"},
        Bad{"BusWithoutAddress", {"-t", "1", "--expect-bus", "1"}, "--expect-bus needs --expect-address too"},
        Bad{"AddressWithoutBus", {"-t", "1", "--expect-address", "1"}, "--expect-address needs --expect-bus too"},
        Bad{"ExpectedProductTwice",
            {"-t", "1", "--expect-product", "1", "--expect-product", "1"},
            "--expect-product given more than once"},
        Bad{"ExpectationMissingValue", {"-t", "1", "--expect-product"}, "--expect-product needs a value: " + Product},
        Bad{"ListAndExpectation", {"-l", "--expect-product", "1"}, "--list cannot be combined with --expect-product"},
        Bad{"AmbiguousExpectation",
            {"-t", "1", "--expect", "1"},
            "ambiguous option \"--expect\": --expect-product, --expect-bus or --expect-address?"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
