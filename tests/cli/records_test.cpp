// What watchdog-set makes of the host's records, on simulated devices whose
// appearances the runs of a test share through one record directory: a
// set's "changed" and "recorded", --list's "given" lines and --metrics.

#include "RunProgram.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using clitest::Lines;
using clitest::ReadFile;
using clitest::RecordDir;
using clitest::RunProgram;
using nlohmann::json;
using Args = std::vector<std::string>;
using Environment = std::map<std::string, std::string>;

// Runs one watchdog-set process against the given simulated devices. Tests pass the same RecordDir
// to successive calls, and that is how a later run finds the records of an earlier one. The
// environment is taken by value, so the additions below stay out of the caller's map.
clitest::Run RunOn(const RecordDir& records, const std::string& simulation, const Args& args,
                   Environment environment = {})
{
    // insert leaves an entry of the same name that the caller passed, whereas the assignment below
    // replaces one.
    environment.insert(records.variable());
    environment["QUARLIN_SIMULATE"] = simulation;
    return RunProgram(WATCHDOG_SET, args, environment);
}

// Parses a run's standard output. The failure added here is not fatal: the caller goes on with an
// empty object, in which a missing member reads as null. Without that failure a case that expects
// null would pass on output that is not JSON at all.
json JsonOf(const clitest::Run& run)
{
    // accept checks without throwing, so bad output ends as a test failure that shows both streams
    // instead of an exception from parse.
    if (!json::accept(run.out)) {
        ADD_FAILURE() << "not one JSON object: " << run.out << run.err;
        return json::object();
    }
    return json::parse(run.out);
}

// Unix time in seconds, to bound what the records say of a write's time.
std::int64_t Now()
{
    // Cut to whole seconds, as the times in the records are. A write in the same second as the
    // earlier call therefore still satisfies time >= from.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "2027-01-04T22:10:00Z" as Unix time; -1 for any other form.
std::int64_t FromRfc3339(const std::string& text)
{
    // strptime sets just the fields its format names, so the rest must start at zero.
    std::tm utc{};
    const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    // strptime stops after the Z and accepts what follows, hence the check for the end of the
    // text. The -1 lies below the lower bounds the tests take from Now(), so a malformed time
    // fails their comparisons.
    if (end == nullptr || *end != '\0') return -1;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    return ::timegm(&utc);
}

// Kept as text because it is spliced both into expected JSON and into expected --list lines. The
// program is started by this test and reports the same user.
const std::string Uid = std::to_string(::getuid());

// --- changed: one table of runs in a row, each with what it must report.

struct Step {
    // Can differ between the steps of a case, so that one write fails or another device answers
    // while the records stay the same.
    std::string simulation;
    Args args;
    json changed;  // true, false or null
};

struct ChangedCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // just letters, digits and underscores.
    const char* name;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the struct as raw bytes.
void PrintTo(const ChangedCase& c, std::ostream* os)
{
    *os << c.name;
}

class Changed : public ::testing::TestWithParam<ChangedCase> {};

// Runs the steps of one case in order on one record directory. Each expectation depends on the
// records the earlier steps left, so steps cannot be reordered or dropped on their own.
TEST_P(Changed, IsFalseOnlyWhenTheDeviceHoldsTheseBytesAlready)
{
    // Made anew for each case, so no case sees the writes of another.
    const RecordDir records;
    int step = 0;
    for (const Step& s : GetParam().steps) {
        const clitest::Run run = RunOn(records, s.simulation, s.args);
        // Not fatal, so the later steps still run; the step number in the message tells which run
        // differed.
        EXPECT_EQ(JsonOf(run)["changed"], s.changed) << "run " << step << ": " << run.out << run.err;
        ++step;
    }
}

// Device index 0 with product id 0x8040. With no path given it sits at port path 0-1, and index 1
// at 0-2, which is what "path:0-2" in the table relies on.
const std::string One = "0=0x8040";
// Ends up as the record 7D 00 01 F7 FF: 12.5 s is 125 tenths of a second, 0x7D, and 0xF7 shows up
// as the fourth byte.
const Args Set = {"-t", "12.5", "-a", "output=0xF7", "-j"};
const Args DryRun = {"-t", "12.5", "-a", "output=0xF7", "-j", "-n"};

// "changed" is judged from the record as it stood before the run. After a good write, a failing
// write of the same bytes still says false; the failure is then on record, so the next run says
// true and the one after it false. In ADryRunPredicts the second true shows that the dry run
// recorded nothing. In NothingWritten, no device or an unexpected product gives null, while a
// device that cannot be opened gives true and leaves no record, so the next write is a change as
// well.
INSTANTIATE_TEST_SUITE_P(
    WatchdogSet, Changed,
    ::testing::Values(
        ChangedCase{"TheSameBytesTwice", {{One, Set, true}, {One, Set, false}}},
        ChangedCase{"OtherBytes",
                    {{One, Set, true},
                     {One, {"-t", "12.5", "-a", "output=0xF6", "-j"}, true},
                     {One, {"-t", "12.5", "-a", "output=0xF6", "-j"}, false}}},
        // What a failed write left the device holding is not known.
        ChangedCase{"TheSameBytesAfterAFailedWrite",
                    {{One, Set, true}, {"0=0x8040,write=TIMEOUT", Set, false}, {One, Set, true}, {One, Set, false}}},
        ChangedCase{"ADryRunPredicts",
                    {{One, DryRun, true},
                     {One, Set, true},
                     {One, DryRun, false},
                     // A dry run that finds the write would fail still predicts.
                     {"0=0x8040,open=ACCESS_DENIED", DryRun, false},
                     {One, {"-t", "12", "-a", "output=0xF7", "-j", "-n"}, true}}},
        // Each device its own record, by the index the name found.
        ChangedCase{"EachDeviceItsOwn",
                    {{"0=0x8040; 1=0x8150", {"-d", "0", "-t", "1", "-j"}, true},
                     {"0=0x8040; 1=0x8150", {"-d", "1", "-t", "1", "-j"}, true},
                     {"0=0x8040; 1=0x8150", {"-d", "path:0-2", "-t", "1", "-j"}, false}}},
        ChangedCase{"NothingWritten",
                    {{"", Set, nullptr},
                     {One, {"-t", "1", "-j", "--expect-product", "0x8150"}, nullptr},
                     {"0=0x8040,open=ACCESS_DENIED", Set, true},
                     {One, Set, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the record before the write, as the object shows it.

// The object's time and pid, checked here and taken out, so that the rest
// compares whole.
json WithoutTimeAndPid(json recorded, std::int64_t from, std::int64_t to)
{
    // Anything but a known record passes through untouched, and the caller's comparison of the
    // whole object then shows what came instead.
    if (recorded.is_object() && recorded["state"] == "known") {
        const std::int64_t time = FromRfc3339(recorded["time"].get<std::string>());
        EXPECT_GE(time, from) << recorded.dump();
        EXPECT_LE(time, to) << recorded.dump();
        EXPECT_TRUE(recorded["pid"].is_number_unsigned()) << recorded.dump();
        // The write is made by the program's own process, so the pid on record must differ from
        // that of this test.
        EXPECT_NE(recorded["pid"], ::getpid());
        recorded.erase("time");
        recorded.erase("pid");
    }
    return recorded;
}

// Three writes to one device, where each object shows the record its run found, not the one it
// made. The first therefore shows none, the second the first write, and the third the failed
// second write.
TEST(WatchdogSet, ShowsWhatTheDeviceWasGivenBeforeTheWrite)
{
    const RecordDir records;
    // The two times enclose all three runs, so one pair of bounds serves both records checked
    // below.
    const std::int64_t from = Now();
    const json first = JsonOf(RunOn(records, One, Set));
    const json failed = JsonOf(RunOn(records, "0=0x8040,write=TIMEOUT", {"-t", "10", "-j"}));
    const json third = JsonOf(RunOn(records, One, Set));
    const std::int64_t to = Now();

    // With no record the members are still present, as null, so a reader can rely on the same set
    // of keys. "configured" and "failures" have real values even then.
    EXPECT_EQ(first["recorded"], json::parse(R"j({"state": "none", "record": null, "request": null, "value": null,
        "index": null, "status": null, "statusName": null, "time": null, "program": null, "uid": null, "pid": null,
        "configured": false, "failures": 0, "reason": null})j"));
    EXPECT_EQ(first["recordKept"], true);
    EXPECT_EQ(first["recordNotKept"], nullptr);
    // This is the first run's write, which succeeded: the failure of the run that prints it is not
    // counted yet, so failures is 0.
    EXPECT_EQ(WithoutTimeAndPid(failed["recorded"], from, to),
              json::parse(R"j({"state": "known", "record": "7D 00 01 F7 FF", "request": 46, "value": 0, "index": 0,
        "status": 0, "statusName": "QUARLIN_SUCCESS", "program": "watchdog-set", "uid": )j" +
                          Uid + R"j(, "configured": true, "failures": 0, "reason": null})j"));
    // A failed write is recorded too; "recordKept" speaks of the record, not of the write's
    // outcome.
    EXPECT_EQ(failed["recordKept"], true);
    // The record holds the bytes of the failed attempt: 10 s is 100 tenths, 0x64. "configured"
    // stays true because the first write succeeded, while failures has gone up to 1.
    EXPECT_EQ(WithoutTimeAndPid(third["recorded"], from, to),
              json::parse(R"j({"state": "known", "record": "64 00 00 FF FF", "request": 46, "value": 0, "index": 0,
        "status": 1460, "statusName": "QUARLIN_ERROR_TIMEOUT", "program": "watchdog-set", "uid": )j" +
                          Uid + R"j(, "configured": true, "failures": 1, "reason": null})j"));
}

// The write happens whatever becomes of its record; the text says so in one
// line on standard error, the object in its members.
TEST(WatchdogSet, SaysWhenTheWriteIsNotRecorded)
{
    // A path that is not created here, which makes keeping a record impossible. RunProgram is
    // called directly, since RunOn would need a RecordDir.
    const std::string missing = clitest::FreshPath("no-records");
    const Environment environment = {{"QUARLIN_SIMULATE", One}, {"QUARLIN_RECORD_DIR", missing}};
    const clitest::Run text = RunProgram(WATCHDOG_SET, {"-t", "1"}, environment);
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, "Watchdog config set!\n");
    // Fatal, because the first line is indexed below.
    ASSERT_EQ(Lines(text.err).size(), 1u) << text.err;
    const std::string prefix = "watchdog-set: the write is not recorded: ";
    // Fatal as well: substr on a shorter text would throw.
    ASSERT_THAT(text.err, ::testing::StartsWith(prefix));
    const std::string why = Lines(text.err)[0].substr(prefix.size());
    EXPECT_THAT(why, ::testing::HasSubstr(missing));

    const clitest::Run run = RunProgram(WATCHDOG_SET, {"-t", "1", "-j"}, environment);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const json object = JsonOf(run);
    EXPECT_EQ(object["ok"], true);
    EXPECT_EQ(object["recordKept"], false);
    // The reason taken from the text run is expected word for word in the JSON run, which ties the
    // two forms of the message together.
    EXPECT_EQ(object["recordNotKept"], why);
    // With -j the line still goes to standard error, so standard output remains one JSON object.
    EXPECT_EQ(run.err, prefix + why + "\n");
    // The program must not make the missing directory itself.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// --- --list: what each device was given in this appearance.

// The files a run added to the record directory.
std::set<std::string> FilesIn(const RecordDir& records)
{
    // A set, because directory_iterator gives entries in no particular order, and so that two
    // states of the directory can be compared.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(records.path())) files.insert(entry.path().filename());
    return files;
}

TEST(WatchdogSet, ListsWhatEachDeviceWasGiven)
{
    const RecordDir records;
    // Three devices of one product, told apart by index alone. The failing run below repeats the
    // same devices and changes just how index 2 answers a write.
    const std::string simulation = "0=0x8040; 1=0x8040; 2=0x8040";
    const std::int64_t from = Now();
    RunOn(records, simulation, {"-d", "0", "-t", "12.5", "-a", "output=0xF7"});
    RunOn(records, "0=0x8040; 1=0x8040; 2=0x8040,write=TIMEOUT", {"-d", "2", "-t", "10"});
    const clitest::Run list = RunOn(records, simulation, {"--list"});
    const std::int64_t to = Now();
    ASSERT_EQ(list.exitCode, 0) << list.err;

    std::vector<std::string> given;
    for (const std::string& line : Lines(list.out))
        if (line.starts_with("  given: ")) given.push_back(line);
    // One line for each device, including the one that was not written.
    ASSERT_EQ(given.size(), 3u) << list.out;
    const std::regex at(" at (\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)");
    // Checks each time against the bounds, then replaces it by a fixed word so that the lines
    // compare whole. The line of device 1 has no time and stays as it is.
    for (std::string& line : given)
        if (std::smatch m; std::regex_search(line, m, at)) {
            EXPECT_GE(FromRfc3339(m[1]), from) << line;
            EXPECT_LE(FromRfc3339(m[1]), to) << line;
            // This comes last because the match refers to the characters of the line, which the
            // assignment replaces.
            line = std::regex_replace(line, at, " at TIME");
        }
    // For the failed write the line shows the bytes that were sent, followed by the status, its
    // name and its meaning.
    EXPECT_THAT(
        given,
        ::testing::ElementsAre(
            "  given: 7D 00 01 F7 FF (timeout 12.5 s, ports A out, B in) by watchdog-set (uid " + Uid + ") at TIME",
            "  given: nothing recorded since it appeared",
            "  given: 64 00 00 FF FF (timeout 10 s, ports A in, B in) by watchdog-set (uid " + Uid +
                ") at TIME, which failed: 1460 QUARLIN_ERROR_TIMEOUT (the device did not answer in time)"));
    // Each under its device's lines.
    const std::vector<std::string> lines = Lines(list.out);
    for (const std::string index : {"0", "1", "2"}) {
        const auto row = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("index " + index + ": ");
        });
        // The given line is the fourth of a device's lines, row[3], so row + 4 may reach the end
        // but not pass it. Fatal, because row[3] is read next.
        ASSERT_LE(row + 4, lines.end()) << list.out;
        EXPECT_THAT(row[3], ::testing::StartsWith("  given: ")) << list.out;
    }

    const json object = JsonOf(RunOn(records, simulation, {"--list", "--json"}));
    const json& devices = object["devices"];
    // The list has eight entries although three devices are simulated. An entry without a device
    // has a null record, while device 1, present but not written, has a record object whose state
    // is "none".
    ASSERT_EQ(devices.size(), 8u) << object.dump();
    EXPECT_EQ(devices[0]["record"]["record"], "7D 00 01 F7 FF");
    EXPECT_EQ(devices[0]["record"]["configured"], true);
    EXPECT_EQ(devices[1]["record"]["state"], "none");
    EXPECT_EQ(devices[2]["record"]["status"], 1460);
    EXPECT_EQ(devices[2]["record"]["failures"], 1);
    // The one write to this device failed. Had an earlier one succeeded, this would be true, as in
    // the test of the object's "recorded" above.
    EXPECT_EQ(devices[2]["record"]["configured"], false);
    for (std::size_t i = 3; i < devices.size(); ++i) EXPECT_EQ(devices[i]["record"], nullptr) << i;
}

// A record that cannot be trusted makes what the device holds unknown, with
// the library's reason, and a write of the same bytes a change.
TEST(WatchdogSet, ListsASpoiledRecordAsUnknown)
{
    const RecordDir records;
    // Taken before the write, so that files already in the directory are not mistaken for the
    // record.
    const std::set<std::string> before = FilesIn(records);
    RunOn(records, One, {"-t", "1"});
    // Collects the files that are new and not empty. Exactly one must remain, or the test would
    // not know which file to spoil.
    std::vector<std::string> written;
    for (const std::string& file : FilesIn(records))
        if (!before.contains(file) && !ReadFile(records.path() + "/" + file).empty()) written.push_back(file);
    ASSERT_EQ(written.size(), 1u) << "the record files: " << ::testing::PrintToString(FilesIn(records));
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // text is on disk before the next run starts.
    std::ofstream(records.path() + "/" + written[0]) << "not a record\n";

    const clitest::Run list = RunOn(records, One, {"--list"});
    EXPECT_THAT(Lines(list.out), ::testing::Contains(::testing::AllOf(::testing::StartsWith("  given: unknown: "),
                                                                      ::testing::HasSubstr(written[0]))))
        << list.out;
    const json object = JsonOf(RunOn(records, One, {"--list", "--json"}));
    EXPECT_EQ(object["devices"][0]["record"]["state"], "unknown");
    EXPECT_THAT(object["devices"][0]["record"]["reason"].get<std::string>(), ::testing::HasSubstr(written[0]));
    // A dry run, which writes no new record over the spoiled one. The device was given these same
    // bytes above, yet the answer must be true.
    EXPECT_EQ(JsonOf(RunOn(records, One, {"-t", "1", "-j", "-n"}))["changed"], true);
}

// --- --metrics FILE.

// The samples of a metrics file, "name{labels}" to value.
std::map<std::string, std::string> Samples(const std::string& text)
{
    // Lines are split at the last space, since label values may hold spaces themselves. If a
    // sample appeared twice the later value would win, so this map cannot show duplicates.
    std::map<std::string, std::string> samples;
    for (const std::string& line : Lines(text))
        if (!line.starts_with("#")) samples[line.substr(0, line.rfind(' '))] = line.substr(line.rfind(' ') + 1);
    return samples;
}

// Sets one of two devices and compares the whole metrics file, so the order of the families, their
// help texts and the samples left out are all checked.
TEST(WatchdogSet, WritesTheHostsMetrics)
{
    const RecordDir records;
    const std::string file = clitest::FreshPath("watchdog-set.prom");
    // The serial is A"B\C once C++ has read the literal. It holds a quote and a backslash, both of
    // which the metrics format escapes in a label value.
    const std::string simulation = "0=0x8040,path=1-1,serial=A\"B\\C; 1=0x8150,path=1-2";
    const std::int64_t from = Now();
    const clitest::Run run =
        RunOn(records, simulation, {"-d", "0", "-t", "12.5", "-a", "output=0xF7", "--metrics", file});
    const std::int64_t to = Now();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Watchdog config set!\n");
    EXPECT_EQ(run.err, "");

    std::string text = ReadFile(file);
    // Captures the name with its labels, the whole seconds and exactly nine digits of fraction.
    // Matching the labels up to the first closing brace works because none of them contains one.
    const std::regex stamp(R"((timestamp_seconds\{[^}]*\} )(\d+)\.(\d{9})\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, stamp)) << text;
    EXPECT_GE(std::stoll(m[2]), from);
    EXPECT_LE(std::stoll(m[2]), to);
    // Done after the bounds are checked, because the match refers to characters of the text that
    // is replaced here. The first group puts the name and labels back before TIME.
    text = std::regex_replace(text, stamp, "$1TIME\n");
    // A raw string, so the backslashes are the ones in the file: A\"B\\C.
    const std::string first = R"({path="1-1",serial="A\"B\\C",product_id="0x8040"})";
    // A device without a serial still has the label, with an empty value.
    const std::string second = R"({path="1-2",serial="",product_id="0x8150"})";
    // The second device was not written, so it has no timeout, mask or timestamp sample: a 0 there
    // would read as a real setting. Its "configured" and failure count are known, and are 0. The
    // mask of the first is 1, port A alone.
    EXPECT_EQ(text,
              "# HELP watchdog_set_device_present 1 while the device is plugged in, 0 for one recorded in this boot "
              "that left.\n"
              "# TYPE watchdog_set_device_present gauge\n"
              "watchdog_set_device_present" +
                  first +
                  " 1\n"
                  "watchdog_set_device_present" +
                  second +
                  " 1\n"
                  "# HELP watchdog_set_device_configured 1 when a write recorded since the device appeared succeeded, "
                  "else 0 (also when the record is unknown).\n"
                  "# TYPE watchdog_set_device_configured gauge\n"
                  "watchdog_set_device_configured" +
                  first +
                  " 1\n"
                  "watchdog_set_device_configured" +
                  second +
                  " 0\n"
                  "# HELP watchdog_set_device_timeout_seconds The watchdog timeout of the last successful write.\n"
                  "# TYPE watchdog_set_device_timeout_seconds gauge\n"
                  "watchdog_set_device_timeout_seconds" +
                  first +
                  " 12.5\n"
                  "# HELP watchdog_set_device_output_mask The output mask of the last successful write: bit 0 port A, "
                  "bit 1 port B.\n"
                  "# TYPE watchdog_set_device_output_mask gauge\n"
                  "watchdog_set_device_output_mask" +
                  first +
                  " 1\n"
                  "# HELP watchdog_set_device_last_write_timestamp_seconds When the last recorded write was made, "
                  "whatever its outcome, in seconds since 1970.\n"
                  "# TYPE watchdog_set_device_last_write_timestamp_seconds gauge\n"
                  "watchdog_set_device_last_write_timestamp_seconds" +
                  first +
                  " TIME\n"
                  "# HELP watchdog_set_device_write_failures_total Failed writes recorded since the device appeared.\n"
                  "# TYPE watchdog_set_device_write_failures_total counter\n"
                  "watchdog_set_device_write_failures_total" +
                  first +
                  " 0\n"
                  "watchdog_set_device_write_failures_total" +
                  second + " 0\n");

    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so none of those may be set either.
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    std::filesystem::remove(file);
}

// The file is replaced, never rewritten in place: a reader holding the old
// one keeps it whole, and nothing else is left beside it, whatever the
// umask.
TEST(WatchdogSet, ReplacesTheMetricsFileWhole)
{
    const std::string directory = clitest::FreshPath("metrics");
    std::filesystem::create_directory(directory);
    const std::string file = directory + "/watchdog-set.prom";
    std::ofstream(file) << "old\n";
    // A second name for the same file. Rewriting in place would change what "held" reads, while
    // putting a new file at the old name leaves "held" with the old text.
    std::filesystem::create_hard_link(file, directory + "/held");

    // The program inherits this umask, which would cut 0644 down to 0600. It is put back right
    // after the run, since it belongs to the whole test process.
    const mode_t umask = ::umask(077);
    const clitest::Run run = RunProgram(WATCHDOG_SET, {"--metrics", file}, {{"QUARLIN_SIMULATE", One}});
    ::umask(umask);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // With --metrics alone there is nothing to set or list, and the run prints nothing.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(directory + "/held"), "old\n");
    EXPECT_EQ(Samples(ReadFile(file))[R"(watchdog_set_device_configured{path="0-1",serial="",product_id="0x8040"})"],
              "0");
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) files.insert(entry.path().filename());
    // A temporary file left behind would show up here as a third name.
    EXPECT_EQ(files, (std::set<std::string>{"held", "watchdog-set.prom"}));
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    std::filesystem::remove_all(directory);
}

// A file that cannot be written: one line, and a run that succeeded fails;
// one that failed keeps its status.
TEST(WatchdogSet, SaysWhenTheMetricsCannotBeWritten)
{
    // The directory "gone" is not created, so not even the temporary file beside the target can be
    // made.
    const std::string file = clitest::FreshPath("gone") + "/watchdog-set.prom";
    // An empty root for the settings, so that --from-settings finds nothing configured and ends
    // with 3.
    const std::string empty = clitest::FreshPath("settings");
    std::filesystem::create_directory(empty);
    // The first three runs would succeed but for the metrics and must end with 1. The last keeps
    // its 3, so the metrics failure does not hide the earlier status.
    const struct {
        const char* what;
        Args args;
        int exitCode;
        std::optional<std::string> out;  // none: the list, not looked at here
    } cases[] = {
        {"alone", {"--metrics", file}, 1, ""},
        {"after a set", {"-t", "1", "--metrics", file}, 1, "Watchdog config set!\n"},
        {"after a list", {"-l", "--metrics", file}, 1, std::nullopt},
        {"after nothing configured", {"--from-settings", "--metrics", file}, 3, ""},
    };
    for (const auto& c : cases) {
        const clitest::Run run =
            RunProgram(WATCHDOG_SET, c.args, {{"QUARLIN_SIMULATE", One}, {"WATCHDOG_SET_SETTINGS_ROOT", empty}});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.err;
        if (c.out) {
            EXPECT_EQ(run.out, *c.out) << c.what;
        }
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(Lines(run.err).empty()) << c.what;
        // Compares the last line, which leaves room for other messages of the run before it.
        EXPECT_EQ(Lines(run.err).back(), "watchdog-set: cannot write the metrics to \"" + file +
                                             "\": a temporary file beside it: No such file or directory")
            << c.what;
    }
    std::filesystem::remove_all(empty);
}

// A device recorded in this boot that left is there with present 0, until
// another device appears at its port path.
TEST(WatchdogSet, ReportsTheDevicesThatLeft)
{
    const RecordDir records;
    const std::string file = clitest::FreshPath("watchdog-set.prom");
    RunOn(records, "0=0x8040,path=1-1,serial=S", {"-t", "10", "-a", "output=high"});
    // This run sees a different device at another port path and writes to neither, so what it
    // reports of 1-1 comes from the records alone.
    RunOn(records, "0=0x8150,path=1-2", {"--metrics", file});
    const std::string gone = R"({path="1-1",serial="S",product_id="0x8040"})";
    const std::string here = R"({path="1-2",serial="",product_id="0x8150"})";
    std::map<std::string, std::string> samples = Samples(ReadFile(file));
    // A sample missing from the file reads as an empty string here, which equals none of the
    // expected values, so its absence fails the test too.
    EXPECT_EQ(samples["watchdog_set_device_present" + gone], "0");
    EXPECT_EQ(samples["watchdog_set_device_present" + here], "1");
    // The samples of a device that left keep describing its last appearance: still configured,
    // with its timeout of 10 s.
    EXPECT_EQ(samples["watchdog_set_device_configured" + gone], "1");
    EXPECT_EQ(samples["watchdog_set_device_timeout_seconds" + gone], "10");
    EXPECT_EQ(samples["watchdog_set_device_output_mask" + gone], "1");
    EXPECT_EQ(samples["watchdog_set_device_write_failures_total" + gone], "0");

    // Plugged in again (another address): a new appearance, nothing given yet.
    RunOn(records, "1=0x8040,path=1-1,serial=S", {"--list", "--metrics", file});
    samples = Samples(ReadFile(file));
    // Gathers all the "present" samples, to show that 1-1 is reported once, not as both gone and
    // here. The device at 1-2 was not written, so it is no longer mentioned after leaving.
    std::map<std::string, std::string> present;
    for (const auto& [sample, value] : samples)
        if (sample.starts_with("watchdog_set_device_present")) present[sample] = value;
    EXPECT_EQ(present, (std::map<std::string, std::string>{{"watchdog_set_device_present" + gone, "1"}}));
    EXPECT_EQ(samples["watchdog_set_device_configured" + gone], "0");
    // Asked with contains, because operator[] would add the key. The 10 s belonged to the earlier
    // appearance and must not carry over to the new one.
    EXPECT_FALSE(samples.contains("watchdog_set_device_timeout_seconds" + gone));
    std::filesystem::remove(file);
}

}  // namespace
