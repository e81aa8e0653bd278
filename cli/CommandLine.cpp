/*
 * Turns argv into an Invocation, or into a UsageError that holds one line to print, without
 * touching a device. ParseArguments first lets ReadOptions run getopt_long and collect the raw
 * values in a Given, then picks one check for the combination of options, then has MakeInvocation
 * build the result. The Options table feeds getopt_long's tables, the lookups and the wording of
 * the messages, so that they agree. ReadOptions and Misused share getopt_long's globals (optind,
 * optopt, optarg), so a failure has to be put into words before the next call changes them. The
 * value parsers return nullopt for a bad value, and Take makes the message from it.
 */
#include "CommandLine.h"

#include <watchdog/devices.h>

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

namespace watchdogset {

// What the values of --timeout and the ports may be, for their messages and
// the settings files'.
constexpr std::string_view TimeoutValues = "seconds from 0 to 6553.5 with at most one decimal, e.g. 0, 12.5 or 60";
// A constexpr variable at namespace scope would have internal linkage. The extern declaration in
// CommandLine.h comes first and makes this one and TimeoutValues usable from other source files.
constexpr std::string_view PortValues =
    "input or output=LEVELS, LEVELS being hexadecimal 0x00 to 0xFF, binary 0b00000000 to 0b11111111, high or low";

// The words before an argument, and the argument quoted
// (quarlin::Text::appendQuoted). Of an argument longer than any value an
// option takes only the first QuotedBytes bytes, without a character cut
// there, and "..." after the quotes: even each escaped as \xNN, they leave
// room in the Line for the words that follow.
constexpr std::size_t QuotedBytes = 200;

quarlin::Line QuotedArgument(std::string_view before, std::string_view argument)
{
    // The "..." is decided by the length of the whole argument and stands outside the quotes, so
    // it cannot be taken for part of the argument. One of exactly 200 bytes is shown whole; one of
    // 201 bytes is cut and marked.
    quarlin::Line line(before);
    line.appendQuoted(quarlin::wholeCharacters(argument, QuotedBytes));
    if (argument.size() > QuotedBytes) line.append("...");
    return line;
}

namespace {

using quarlin::Line;

// A char array, as it is passed to appendf's %s, which needs the terminating '\0'.
constexpr char Program[] = "watchdog-set";

// What each option's value may be, for the messages.
constexpr std::string_view DeviceValues = "auto, a device index from 0 to " QUARLIN_STRING(QUARLIN_MAX_DEVICE_INDEX) ", "
                                          "path:PORT-PATH (e.g. path:1-1.4) or serial:SERIAL-NUMBER";
// ParseProduct must accept just what this promises. The two examples are the same number: 0x8040
// is 32768 + 64 = 32832.
constexpr std::string_view ProductValues = "a product ID, 0x0000 to 0xFFFF or decimal, e.g. 0x8040 or 32832";
constexpr std::string_view BusValues = "a bus number from 0 to 255, as --list shows it";
constexpr std::string_view AddressValues = "a device address from 0 to 255, as --list shows it";
constexpr std::string_view MetricsValues =
    "a file to write the metrics to, e.g. /var/lib/prometheus/node-exporter/watchdog-set.prom";

// Long only: beyond any character, so no short option's optopt is mistaken
// for them.
constexpr int ExpectProduct = 256, ExpectBus = 257, ExpectAddress = 258, FromSettings = 259, DiagnoseHost = 260,
              Metrics = 261;

// The options, each once: getopt_long's tables are made from these, and the
// messages name an option and its values from them.
struct Option {
    // Without the leading "--", which the messages add. getopt_long's table keeps this pointer,
    // hence a C string and not a string_view.
    const char* name;
    int id;                   // getopt_long's val: the short option's letter, or one of the long-only ones above
    std::string_view values;  // what its value may be; empty for an option that takes none

    // Relies on ExpectProduct being the smallest of the long-only ids: a new long-only option
    // needs an id of 256 or more, or it would get into ShortOptions as a letter.
    constexpr bool hasLetter() const { return id < ExpectProduct; }
};

// A new option needs its row here, a case in Apply, a field in Given and its place in CheckList,
// CheckDiagnose and MetricsAlone, which name the fields one by one. Ids and names must be unique,
// since Find returns the first match. The order of the rows is the order in which
// UnknownLongOption lists candidates.
constexpr Option Options[] = {
    {"list", 'l', {}},
    {"device", 'd', DeviceValues},
    {"timeout", 't', TimeoutValues},
    {"port-a", 'a', PortValues},
    {"port-b", 'b', PortValues},
    {"dry-run", 'n', {}},
    {"json", 'j', {}},
    {"help", 'h', {}},
    {"version", 'V', {}},
    {"expect-product", ExpectProduct, ProductValues},
    {"expect-bus", ExpectBus, BusValues},
    {"expect-address", ExpectAddress, AddressValues},
    {"from-settings", FromSettings, {}},
    {"diagnose", DiagnoseHost, {}},
    {"metrics", Metrics, MetricsValues},
};

constexpr auto LongOptions = [] {
    // getopt_long finds the end of the table by an entry of zeros, so there is one element more
    // than there are options, and the {} leaves it zeroed.
    std::array<option, std::size(Options) + 1> table{};  // ends with an entry of zeros
    // The null flag pointer makes getopt_long return the id itself, which Find then looks up.
    // Whether a value is required follows from `values`, so an option that takes one must describe
    // it.
    for (std::size_t i = 0; i < std::size(Options); ++i)
        table[i] = {Options[i].name, Options[i].values.empty() ? no_argument : required_argument, nullptr,
                    Options[i].id};
    return table;
}();

// "-": other arguments come back in order, whatever POSIXLY_CORRECT says;
// ":": getopt prints nothing and reports a missing value as ':'. Then
// "ld:t:a:b:njhV".
constexpr auto ShortOptions = [] {
    // Room for the two leading characters, a letter and a ':' for each option, and the final '\0'.
    // With 15 options that is 33 characters, of which "-:ld:t:a:b:njhV" uses 15; the rest stay
    // '\0' and end the string.
    std::array<char, 2 + 2 * std::size(Options) + 1> letters{'-', ':'};  // the rest '\0'
    std::size_t n = 2;
    for (const Option& o : Options) {
        if (!o.hasLetter()) continue;
        letters[n++] = static_cast<char>(o.id);
        // The colon after a letter says that the option requires a value, by the same test as in
        // LongOptions, so -t and --timeout behave alike.
        if (!o.values.empty()) letters[n++] = ':';
    }
    return letters;
}();

// The option of this id; nullptr for none (an unknown option's letter, or
// getopt_long's 1, ':' and '?').
const Option* Find(int id)
{
    // A linear search is enough for a table this short. The ids 1, ':' and '?' belong to no
    // option, and ReadOptions relies on that to tell a failure from an option.
    for (const Option& o : Options)
        if (o.id == id) return &o;
    return nullptr;
}

UsageError Usage(std::string_view problem)
{
    // Gives for instance "watchdog-set: --json takes no value (see watchdog-set --help)". Callers
    // pass the middle part alone, without the program's name or a final line end.
    UsageError error;
    error.message.appendf("%s: ", Program).append(problem).appendf(" (see %s --help)", Program);
    return error;
}

bool IsDigit(char c)
{
    // Unlike std::isdigit this depends on no locale and is defined for a negative char too, so it
    // can be given bytes of an argument as they come.
    return c >= '0' && c <= '9';
}

bool SameWord(std::string_view a, std::string_view b)
{
    // Words of different lengths are unequal, so a mere beginning such as "in" does not pass for
    // "input". The casts are needed because tolower is undefined for a negative char, which a byte
    // above 0x7F can be.
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::optional<unsigned> ParseIndex(std::string_view text)
{
    unsigned index = 0;
    // Digits alone, so signs, spaces and an empty text are refused before the conversion. Leading
    // zeros pass: "007" gives 7.
    if (text.empty() || !std::ranges::all_of(text, IsDigit)) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    // from_chars reports a number too large for unsigned as an error instead of wrapping round, so
    // a long run of digits cannot come out as a small valid index.
    if (error != std::errc() || end != text.data() + text.size() ||
        index > static_cast<unsigned>(quarlin::MaxDeviceIndex))
        return std::nullopt;
    return index;
}

// The kernel's port path: the bus, '-', the ports from the root hub with
// dots between them ("1-1.4"), in the room the library gives one.
bool IsPortPath(std::string_view text)
{
    // The length must stay below the library's buffer size, as that size includes the final '\0'.
    // This looks at characters and length; whether there is such a port is known only when the
    // device is looked up.
    return !text.empty() && text.size() < QUARLIN_PORT_PATH_SIZE &&
           std::ranges::all_of(text, [](char c) { return IsDigit(c) || c == '-' || c == '.'; });
}

// A name as the library takes it; "auto" in any case and an index with
// leading zeros as the earlier --device took them.
std::optional<DeviceName> ParseDevice(std::string_view text)
{
    // "AUTO" becomes "auto" and "007" becomes "7", so later code has one spelling of each to deal
    // with. The path: and serial: names are kept as typed.
    if (SameWord(text, "auto")) return DeviceName("auto");
    if (const std::optional<unsigned> index = ParseIndex(text)) return DeviceName().appendNumber(*index);
    if (quarlin::startsWith(text, "path:") && IsPortPath(quarlin::part(text, 5))) return DeviceName(text);
    // Taken before the prefix is known to be there, so quarlin::part has to accept a start beyond
    // the end of a short text. The result is used only once startsWith has confirmed the 7
    // characters of "serial:".
    const std::string_view serial = quarlin::part(text, 7);
    // A serial number needs at least one character and must leave room for the '\0' in the
    // library's buffer. With its prefix it takes at most QUARLIN_SERIAL_NUMBER_SIZE + 6
    // characters, which fits a DeviceName.
    if (quarlin::startsWith(text, "serial:") && !serial.empty() && serial.size() < QUARLIN_SERIAL_NUMBER_SIZE)
        return DeviceName(text);
    return std::nullopt;
}

// Decimal, or hexadecimal after 0x, up to max.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max)
{
    int base = 10;
    // More than two characters are asked for, so a bare "0x" is read as decimal and refused at its
    // 'x'. The prefix has to go because from_chars does not accept one: "0x8040" is converted as
    // "8040" in base 16, giving 32832.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    // Checks each character against the base found above, so "80G0" or "+5" is refused outright
    // and not read up to the bad character.
    if (text.empty() || !std::ranges::all_of(text, [&](char c) {
            return base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : IsDigit(c);
        }))
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Two limits apply: from_chars reports what does not fit 32 bits, and `max` refuses the rest.
    // With max 0xFFFF, 65535 passes and 65536 does not.
    if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> ParseProduct(std::string_view text)
{
    // A USB product ID has 16 bits.
    return ParseNumber(text, 0xFFFF);
}

std::optional<std::uint32_t> ParseByte(std::string_view text)
{
    // Serves both --expect-bus and --expect-address. Hexadecimal is taken too, so 0x05 and 5 mean
    // the same.
    return ParseNumber(text, 0xFF);
}

std::optional<const char*> ParseFileName(const char* text)
{
    // An empty name is refused here, as from --metrics "$UNSET" in a script. Whether the file can
    // be written shows only when it is written. The pointer returned is argv's own, so argv must
    // outlive the Invocation.
    if (*text == '\0') return std::nullopt;
    return text;
}

std::optional<std::uint8_t> ParseLevels(std::string_view text)
{
    // The words go first because they have no 0x or 0b prefix and would fail the tests below.
    if (SameWord(text, "high")) return 0xFF;
    if (SameWord(text, "low")) return 0x00;
    // At least one digit must follow the prefix, so "0x" and "0b" alone are refused.
    if (text.size() < 3 || text[0] != '0') return std::nullopt;
    const char base = static_cast<char>(std::tolower(static_cast<unsigned char>(text[1])));
    const std::string_view digits = quarlin::part(text, 2);
    // Any other letter after the 0 allows no digits, and as at least one is there the next test
    // refuses it: "0o7" has 1 digit against 0. Fewer digits than the maximum are fine, so 0x7
    // means 0x07.
    const std::size_t maxDigits = base == 'x' ? 2 : base == 'b' ? 8 : 0;
    if (digits.size() > maxDigits) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base == 'x' ? 16 : 2);
    // The end must be reached, so "0b102" fails at its 2. Two hexadecimal or eight binary digits
    // cannot exceed 255, so the cast below loses nothing.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// getopt_long's '?' for a long option: not known, or the start of several.
Line UnknownLongOption(std::string_view argument)
{
    // The name between "--" and '='. For "--expect-b=1" the '=' is at 10, which leaves 8
    // characters, "expect-b". Without '=' find gives npos, and npos - 2 is still beyond the end,
    // so the rest of the argument is taken.
    const std::string_view name = quarlin::part(argument, 2, argument.find('=') - 2);
    std::array<const char*, std::size(Options)> candidates{};
    std::size_t count = 0;
    for (const Option& o : Options)
        if (quarlin::part(o.name, 0, name.size()) == name) candidates[count++] = o.name;
    // getopt_long itself accepts a beginning that fits a single option, so an argument that gets
    // here fits none or several.
    if (count < 2) return QuotedArgument("unknown option ", argument);
    // "--expect" gives: ambiguous option "--expect": --expect-product, --expect-bus or
    // --expect-address?
    Line problem = QuotedArgument("ambiguous option ", argument).append(": ");
    for (std::size_t i = 0; i < count; ++i)
        problem.append(i == 0 ? "--" : i + 1 == count ? " or --" : ", --").append(candidates[i]);
    return problem.append('?');
}

// getopt_long's 1, ':' and '?', as a usage error: an argument that is no
// option, an option without its value, one that is not known or that is
// given a value it does not take.
UsageError Misused(int returned, const char* const argv[])
{
    // For a plain argument getopt_long returns 1 and points optarg at it, because the short
    // options begin with "-".
    if (returned == 1) return Usage(QuotedArgument("unexpected argument ", optarg));
    // glibc leaves the option's val in optopt when a value is missing or not wanted, and 0 for a
    // long name that is unknown or ambiguous. The tests below sort the cases by that.
    const Option* o = Find(optopt);
    if (returned == ':' && o != nullptr)
        return Usage(Line().appendf("--%s needs a value: ", o->name).append(o->values));
    // A known option's letter here is its long form given a value.
    if (o != nullptr) return Usage(Line().appendf("--%s takes no value", o->name));
    // optind has already moved past the offending argument, so the one before it is meant.
    if (optopt == 0) return Usage(UnknownLongOption(argv[optind - 1]));
    // Two characters without a final '\0', hence the explicit length. The letter may be any byte,
    // so it goes through QuotedArgument like other text from the user.
    const char option[] = {'-', static_cast<char>(optopt)};
    return Usage(QuotedArgument("unknown option ", std::string_view(option, sizeof option)));
}

// What the options say, before the checks across them.
struct Given {
    // An optional field tells "not given" from "given with the default's value", which the checks
    // across options need: --port-a input counts as given although it changes nothing.
    bool list = false, dryRun = false, json = false, fromSettings = false, diagnose = false;
    std::optional<Action> answer;  // --help or --version: answered where it stands
    std::optional<DeviceName> device;
    std::optional<std::uint16_t> timeout;
    std::array<std::optional<PortSetting>, 2> ports;  // A and B
    std::optional<std::uint32_t> expectProduct, expectBus, expectAddress;
    std::optional<const char*> metricsFile;
};

// An option's value, into its slot: at most once, and as `parse` reads it.
template <typename T, typename Parse>
std::optional<UsageError> Take(std::optional<T>& slot, Parse parse, const Option& o, const char* value)
{
    // A repeated option is refused even with the same value, so "-t 5 --timeout 5" is an error and
    // no order of precedence has to be remembered. A failed parse leaves the slot empty, and
    // ReadOptions stops at the error returned.
    if (slot) return Usage(Line().appendf("--%s given more than once", o.name));
    slot = parse(value);
    if (!slot)
        return Usage(QuotedArgument(Line().appendf("--%s ", o.name), value).append(": expected ").append(o.values));
    return std::nullopt;
}

std::optional<UsageError> Apply(const Option& o, const char* value, Given& given)
{
    // Flags may be repeated, since setting them twice changes nothing; options with a value go
    // through Take. `value` is null for a flag, so those cases must not look at it.
    switch (o.id) {
    case 'l':
        given.list = true;
        break;
    case 'n':
        given.dryRun = true;
        break;
    case 'j':
        given.json = true;
        break;
    case FromSettings:
        given.fromSettings = true;
        break;
    case 'h':
        // Setting `answer` ends the loop in ReadOptions. A mistake before --help is therefore
        // still reported, while whatever follows it is not read: "--bogus --help" fails and
        // "--help --bogus" shows the help.
        given.answer = Action::Help;
        break;
    case 'V':
        given.answer = Action::Version;
        break;
    case 'd':
        return Take(given.device, ParseDevice, o, value);
    case 't':
        return Take(given.timeout, ParseTimeout, o, value);
    case 'a':
        return Take(given.ports[0], ParsePort, o, value);
    case 'b':
        return Take(given.ports[1], ParsePort, o, value);
    case ExpectProduct:
        return Take(given.expectProduct, ParseProduct, o, value);
    case ExpectBus:
        return Take(given.expectBus, ParseByte, o, value);
    case ExpectAddress:
        return Take(given.expectAddress, ParseByte, o, value);
    case DiagnoseHost:
        given.diagnose = true;
        break;
    case Metrics:
        return Take(given.metricsFile, ParseFileName, o, value);
    }
    return std::nullopt;
}

// Each option in turn, up to --help or --version, then no other argument.
std::variant<Given, UsageError> ReadOptions(int argc, const char* const argv[])
{
    Given given;
    optind = 0;  // glibc: start afresh
    opterr = 0;
    while (!given.answer) {
        // With "-" in front of the options getopt_long permutes nothing.
        const int returned =
            getopt_long(argc, const_cast<char* const*>(argv), ShortOptions.data(), LongOptions.data(), nullptr);
        // -1 means the end of argv or a "--". What follows a "--" is left unread and is refused
        // below the loop, as the program takes no plain arguments.
        if (returned == -1) break;
        const Option* o = Find(returned);
        if (o == nullptr) return Misused(returned, argv);
        if (std::optional<UsageError> error = Apply(*o, optarg, given)) return *error;
    }
    // After --help or --version arguments may be left over on purpose, so they are no error then.
    if (!given.answer && optind < argc) return Usage(QuotedArgument("unexpected argument ", argv[optind]));
    return given;
}

// --list takes --json alone.
std::optional<UsageError> CheckList(const Given& given)
{
    // --metrics is not in the table, so it may go with --list. --diagnose is not there either:
    // ParseArguments hands that combination to CheckDiagnose, whose table has --list.
    const std::pair<bool, int> others[] = {
        {given.device.has_value(), 'd'},
        {given.timeout.has_value(), 't'},
        {given.ports[0].has_value(), 'a'},
        {given.ports[1].has_value(), 'b'},
        {given.dryRun, 'n'},
        {given.expectProduct.has_value(), ExpectProduct},
        {given.expectBus.has_value(), ExpectBus},
        {given.expectAddress.has_value(), ExpectAddress},
        {given.fromSettings, FromSettings},
    };
    // The message names the first match in the table's order, not in the command line's. Find's
    // result is used unchecked, so each id in the table must belong to an option.
    for (const auto& [present, id] : others)
        if (present) return Usage(Line().appendf("--list cannot be combined with --%s", Find(id)->name));
    return std::nullopt;
}

// --diagnose takes --device alone.
std::optional<UsageError> CheckDiagnose(const Given& given)
{
    // What is left out of the table is allowed, which is --device. --help and --version do not get
    // here, as ParseArguments skips the checks for them.
    const std::pair<bool, int> others[] = {
        {given.list, 'l'},
        {given.timeout.has_value(), 't'},
        {given.ports[0].has_value(), 'a'},
        {given.ports[1].has_value(), 'b'},
        {given.dryRun, 'n'},
        {given.json, 'j'},
        {given.expectProduct.has_value(), ExpectProduct},
        {given.expectBus.has_value(), ExpectBus},
        {given.expectAddress.has_value(), ExpectAddress},
        {given.fromSettings, FromSettings},
        {given.metricsFile.has_value(), Metrics},
    };
    for (const auto& [present, id] : others)
        if (present) return Usage(Line().appendf("--diagnose cannot be combined with --%s", Find(id)->name));
    return std::nullopt;
}

// The settings files give what the options would: not both.
std::optional<UsageError> CheckFromSettings(const Given& given)
{
    // Just the values the files hold are refused. --device, --dry-run, --json, --metrics and the
    // expectations still make sense with --from-settings.
    const std::pair<bool, int> options[] = {
        {given.timeout.has_value(), 't'},
        {given.ports[0].has_value(), 'a'},
        {given.ports[1].has_value(), 'b'},
    };
    for (const auto& [present, id] : options)
        if (present)
            return Usage(Line().appendf("--from-settings cannot be combined with --%s: the settings files give it",
                                        Find(id)->name));
    return std::nullopt;
}

// A set needs its timeout (or the files that give it), and the bus and
// address together: a bus alone names no device, and an address means
// something only on its bus.
std::optional<UsageError> CheckSet(const Given& given)
{
    if (given.fromSettings) {
        if (std::optional<UsageError> error = CheckFromSettings(given)) return error;
    } else if (!given.timeout) {
        // With none of these given the user probably does not know what the program wants, so the
        // message names both ways to go on. With one of them a set was plainly meant, and the
        // shorter message says what it lacks.
        if (!given.device && !given.ports[0] && !given.ports[1] && !given.dryRun && !given.json)
            return Usage("nothing to do: give --timeout SECONDS to set the watchdog, or --list to see the devices");
        return Usage(Line("--timeout is required: ").append(TimeoutValues));
    }
    // True when exactly one of the two is given; neither or both is fine.
    if (given.expectBus.has_value() != given.expectAddress.has_value())
        return Usage(given.expectBus ? "--expect-bus needs --expect-address too"
                                     : "--expect-address needs --expect-bus too");
    return std::nullopt;
}

// --metrics without anything to set: the metrics alone.
bool MetricsAlone(const Given& given)
{
    // An option left out of this list would be ignored silently next to --metrics, since
    // ParseArguments then runs no check. "--metrics FILE --dry-run" is not alone: it goes on to
    // CheckSet, which asks for --timeout.
    return given.metricsFile && !given.list && !given.diagnose && !given.fromSettings && !given.device &&
           !given.timeout && !given.ports[0] && !given.ports[1] && !given.dryRun && !given.json &&
           !given.expectProduct && !given.expectBus && !given.expectAddress;
}

Invocation MakeInvocation(const Given& given)
{
    Invocation invocation;
    // The same precedence as in ParseArguments' choice of a check, so the action is the one whose
    // rules were applied. Set is what remains when nothing else fits.
    invocation.action = given.answer          ? *given.answer
                        : given.diagnose      ? Action::Diagnose
                        : given.list          ? Action::List
                        : MetricsAlone(given) ? Action::Metrics
                                              : Action::Set;
    // "--metrics FILE --help" shows the help and leaves metricsFile null, so no file is written
    // then.
    if (!given.answer) invocation.metricsFile = given.metricsFile.value_or(nullptr);
    invocation.dryRun = given.dryRun;
    invocation.json = given.json;
    invocation.expectProduct = given.expectProduct;
    invocation.expectBus = given.expectBus;
    invocation.expectAddress = given.expectAddress;
    invocation.fromSettings = given.fromSettings;
    if (invocation.action == Action::Diagnose) {
        if (given.device) invocation.device = *given.device;
        // `device` alone would not do, as its default "auto" looks just like a --device auto: the
        // first means any device, the second asks about that one.
        invocation.deviceGiven = given.device.has_value();
    }
    if (invocation.action != Action::Set) return invocation;
    if (given.device) invocation.device = *given.device;
    // Without a timeout this is --from-settings, as CheckSet let nothing else through, and config
    // stays empty. A port not mentioned becomes PortSetting{}, an input with levels 0xFF.
    if (given.timeout)
        invocation.config =
            MakeConfig(*given.timeout, given.ports[0].value_or(PortSetting{}), given.ports[1].value_or(PortSetting{}));
    return invocation;
}

}  // namespace

// Exact in tenths: whole seconds, then at most one decimal.
std::optional<std::uint16_t> ParseTimeout(std::string_view text)
{
    constexpr std::uint32_t MaxTicks = 0xFFFF;
    std::size_t i = 0;
    std::uint32_t seconds = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        seconds = seconds * 10 + static_cast<std::uint32_t>(text[i] - '0');
        // 0xFFFF / 10 is 6553, so 6554 stops here. The test after each digit also keeps `seconds`
        // from overflowing, however many digits are typed.
        if (seconds > MaxTicks / 10) return std::nullopt;
    }
    // At least one digit must come before the point: ".5" and an empty text are refused.
    if (i == 0) return std::nullopt;
    std::uint32_t ticks = seconds * 10;
    if (i < text.size()) {
        // Exactly a point and one digit may follow, so "12.", "12.50" and "12,5" are refused
        // rather than rounded. "12.5" has i = 2 and a size of 4, and gives 120 + 5 = 125.
        if (text.size() != i + 2 || text[i] != '.' || !IsDigit(text[i + 1])) return std::nullopt;
        ticks += static_cast<std::uint32_t>(text[i + 1] - '0');
    }
    // Needed for the last tenths: 6553.5 gives 65535 and passes, while 6553.6 gives 65536.
    if (ticks > MaxTicks) return std::nullopt;
    return static_cast<std::uint16_t>(ticks);
}

std::optional<PortSetting> ParsePort(std::string_view text)
{
    // "input" takes no levels: "input=0xFF" is not this word, and fails below because the word
    // before its '=' is not "output".
    if (SameWord(text, "input")) return PortSetting{};
    const std::size_t equals = text.find('=');
    // "output" without '=' is refused, so there is no silent default for the levels of an output.
    if (equals == std::string_view::npos || !SameWord(quarlin::part(text, 0, equals), "output")) return std::nullopt;
    const auto levels = ParseLevels(quarlin::part(text, equals + 1));
    if (!levels) return std::nullopt;
    return PortSetting{true, *levels};
}

watchdog::WatchdogConfig MakeConfig(std::uint16_t timeoutTicks, PortSetting a, PortSetting b)
{
    // Port A's levels are the low byte and port B's the high one: A 0xF7 with B an input gives
    // 0xF7 | 0xFF00 = 0xFFF7. The all ones of an input come from PortSetting's default; nothing is
    // forced here.
    return watchdog::MakeWatchdogConfig(timeoutTicks, {a.output, b.output},
                                        static_cast<std::uint16_t>(a.levels | (b.levels << 8)));
}

std::variant<Invocation, UsageError> ParseArguments(int argc, const char* const argv[])
{
    const std::variant<Given, UsageError> read = ReadOptions(argc, argv);
    if (const auto* error = std::get_if<UsageError>(&read)) return *error;
    const Given& given = *std::get_if<Given>(&read);
    // The order matters. --help and --version skip the checks, as the arguments after them were
    // not read. Metrics alone has to be recognised before CheckSet, which would demand a timeout.
    // --diagnose goes before --list, so that its table reports the two together.
    const std::optional<UsageError> error = given.answer || MetricsAlone(given) ? std::nullopt
                                            : given.diagnose                    ? CheckDiagnose(given)
                                            : given.list                        ? CheckList(given)
                                                                                : CheckSet(given);
    if (error) return *error;
    return MakeInvocation(given);
}

// The raw literal is broken off wherever a macro goes in, and the compiler joins the pieces, so
// the highest index and the settings paths shown are those of the build. The extern declaration in
// the header gives the array external linkage despite its const.
const char HelpText[] = R"(Usage: watchdog-set [--device NAME] --timeout SECONDS [--port-a MODE] [--port-b MODE]
                    [--expect-product ID] [--expect-bus N --expect-address N]
                    [--dry-run] [--json] [--metrics FILE]
       watchdog-set [--device NAME] --from-settings [--expect-...] [--dry-run] [--json]
                    [--metrics FILE]
       watchdog-set --list [--json] [--metrics FILE]
       watchdog-set --metrics FILE
       watchdog-set --diagnose [--device NAME]
       watchdog-set --help | --version

Sets the watchdog of a digital-I/O device with two 8-bit ports: the timeout,
which ports are outputs and the outputs' levels, in one vendor request (0x2E)
through the device library, exactly as the window's Set button does.

  -t, --timeout SECONDS  the watchdog timeout, 0 to 6553.5 s, at most one
                         decimal; required to set
  -a, --port-a MODE      port A: input (the default) or output=LEVELS
  -b, --port-b MODE      port B: the same
                         LEVELS: hexadecimal 0xF7, binary 0b11110111, high or
                         low; bit 0 is the port's bit 0. An input port's
                         levels are sent as all ones.
  -d, --device NAME      auto (the default): the one compatible device, found
                         as the window finds it; N: the index 0 to )" QUARLIN_STRING(QUARLIN_MAX_DEVICE_INDEX) R"(;
                         path:PORT-PATH: the device in that port (1-1.4, as
                         --list shows it); serial:SERIAL-NUMBER: the device
                         with that serial number. Looked up once: the record
                         goes to the device found, or to none
      --from-settings    take the timeout and the ports from the settings
                         files of the device: )" WATCHDOG_SET_DEFAULTS_FILE R"(,
                         then )" WATCHDOG_SET_SETTINGS_DIR R"(/by-path/PORT-PATH,
                         then )" WATCHDOG_SET_SETTINGS_DIR R"(/by-serial/SERIAL-NUMBER
      --expect-product ID
                         write (or dry-run) only if the device found has this
                         product ID, 0x8040 or 32832
      --expect-bus N     together: write (or dry-run) only if the device
      --expect-address N is on this bus at this address, as --list shows
  -n, --dry-run          show the device found, the request and the record,
                         and write nothing; fail with the reason when this
                         user may not open the device
  -j, --json             print one JSON object instead of text (for --list, a
                         set and a dry run)
  -l, --list             list the devices at indices 0 to )" QUARLIN_STRING(WATCHDOG_LAST_SCANNED_INDEX) R"( with their
                         names and access, what auto stands for and the
                         vendor IDs in use
      --metrics FILE     after the rest, write what the host's records say
                         of each device (plugged in, or recorded in this
                         boot and gone) to FILE in the Prometheus text
                         format, whole or not at all, for node_exporter's
                         textfile collector
      --diagnose         check everything that decides whether a write can
                         happen here (to the --device given, or to any), a
                         line each, the most important first; exit 0 when it
                         can
  -h, --help             show this text
  -V, --version          show this program's version and the device library's

Examples:
  watchdog-set --timeout 12.5 --port-a output=0xF7
  watchdog-set --device 2 --timeout 60 --port-a input --port-b output=low
  watchdog-set --device path:1-1.4 --timeout 10 --dry-run
  watchdog-set --device serial:A1B2 --from-settings
  watchdog-set --timeout 10 --port-b output=0b11110111 --dry-run --json
  watchdog-set --list
  watchdog-set --list --json
  watchdog-set --metrics /var/lib/prometheus/node-exporter/watchdog-set.prom
  watchdog-set --device 1 --expect-bus 1 --expect-address 5 --timeout 10

Exit status: 0 done, 1 no device, not the expected device, no access, the
write failed or the metrics could not be written (--diagnose: 0 a write is possible, 1 none is), 2 bad usage or
settings, 3 --from-settings found no timeout for the device; killed by SIGINT,
SIGTERM, SIGHUP or SIGQUIT (130, 143, 129, 131 in a shell) after saying what
was written, unless started ignoring it.
The device library's settings (QUARLIN_SIMULATE, QUARLIN_TRACE,
QUARLIN_USB_VENDORS, QUARLIN_USB_TIMEOUT_MS) apply; see watchdog-set(1).
)";

}  // namespace watchdogset
