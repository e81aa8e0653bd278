// What each simulated device was given, recorded on the host: the record
// directory, its files and lock, as other processes and users leave them.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run_driver.h"

namespace {

using Lines = std::vector<std::string>;
using testing::HasSubstr;
using testing::StartsWith;

// The constants in this namespace are initialised from top to bottom, so Uid has to stay above
// OwnFile and Given, which are built from it.
const std::string Uid = std::to_string(::geteuid());
// Index 0 gives bus 0 and address 1, which is why Appearance ends in ":0:1" and Described says
// "address=1".
const std::string Device = "0=0x8040,path=1-1.4,serial=A1";
// The device's appearance: its port path, bus 0 and address INDEX + 1.
const std::string Appearance = "1-1.4:0:1";
// The appearance and the user together name a record file, as in "1-1.4:0:1:1000" for uid 1000, so
// two users never share one.
const std::string OwnFile = Appearance + ":" + Uid;
// The 5 is the length of the data in bytes, two hex digits each: 7D 00 01 F7 FF. Given shows the
// same write as a record prints it, with the two zeros widened to 0x0000.
const std::string Write = "recorded-write 0 0x2E 0 0 5 7D0001F7FF watchdog-set";
// It ends in a space so that the expectations can append "state=..." directly.
const std::string Described = "path=1-1.4 serial=\"A1\" ids=0x0000:0x8040 bus=0 address=1 present=1 ";
const std::string Given = "[0x2E 0x0000 0x0000 7D0001F7FF status=0 program=watchdog-set uid=" + Uid + "]";

// A boot id is 36 characters long; the cut drops the newline that the kernel puts after it.
std::string bootId()
{
    return readFile("/proc/sys/kernel/random/boot_id").substr(0, 36);
}

// A record file as the library writes it, of this boot and the device
// above, with `entries` after the failures line.
std::string recordFile(const std::string& entries, const std::string& failures = "0",
                       const std::string& boot = bootId())
{
    return "quarlin-record 1\nboot " + boot + "\nappearance 1-1.4 0 1\ndevice 0x0000 0x8040\nserial \"A1\"\nfailures " +
           failures + "\n" + entries;
}

// The time is in nanoseconds since 1970: 1799100000 s is the 2027-01-04T22:00:00Z that the reasons
// print. The 77 is the pid and the closing 0 the write's status. Both lines describe the same
// write, number 4, which is what a record with no failures since its last success looks like.
const std::string LastGiven =
    "last 4 1799100000000000000 77 watchdog-set ordered 0x2E 0x0000 0x0000 7D0001F7FF 0\n"
    "success 4 1799100000000000000 77 watchdog-set ordered 0x2E 0x0000 0x0000 7D0001F7FF 0\n";

class Records : public testing::Test {
protected:
    // directory_ is declared last but has its own initialiser, so it already holds the path when
    // this body runs.
    Records()
    {
        // The mode is set in a second step because creation is subject to the umask, which would
        // normally remove the write bits for others. The sticky bit matters: without it a
        // directory that others may write is rejected, as the NotKept table shows.
        std::filesystem::create_directory(directory_);
        ::chmod(directory_.c_str(), 01777);
    }

    // The commands in one process with the device (or `devices`); a clean run.
    Lines run(const Lines& commands, const std::string& devices = Device)
    {
        // Each call is a process of its own, so nothing but the record directory carries over from
        // one run to the next. The checks are EXPECT because ASSERT cannot be used in a function
        // that returns a value.
        const DriverRun r = runDriver({{"QUARLIN_SIMULATE", devices}, {"QUARLIN_RECORD_DIR", directory_}}, commands);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.err, "");
        return r.out;
    }

    std::string path(const std::string& name) const { return directory_ + "/" + name; }

    // Giving a file to another uid takes the right to chown, in practice root, so the cases with
    // owner 65534 fail here for an ordinary user. The gid of -1 leaves the group as it is.
    void put(const std::string& name, const std::string& text, uid_t owner = ::geteuid())
    {
        // The stream is a temporary and closes at the end of this statement, so the text is
        // written out before the owner changes.
        std::ofstream(path(name)) << text;
        ASSERT_EQ(::chown(path(name).c_str(), owner, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
    }

    std::string directory_ = freshPath("records");
};

TEST_F(Records, ASecondWriteInAnotherProcessSeesTheFirstAsKnown)
{
    // Before describes the record as it stood ahead of the write, so the very first write reports
    // state=none although it succeeds.
    EXPECT_EQ(run({Write}),
              (Lines{"0 NotKept=\"\" Before: " + Described + "state=none configured=0 failures=0 reason=\"\""}));
    const std::string known =
        Described + "state=known last=" + Given + " configured=1 success=" + Given + " failures=0 reason=\"\"";
    // Before and the later record agree because the second write sends the same bytes with the
    // same result as the first.
    EXPECT_EQ(run({Write, "record 0"}), (Lines{"0 NotKept=\"\" Before: " + known, "0 " + known}));

    struct stat st {};
    ASSERT_EQ(::stat(path(OwnFile).c_str(), &st), 0) << "no file " << OwnFile;
    // The mask drops the file type bits. With 0644 other users can read the record, but only its
    // owner can change it.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_THAT(readFile(path(OwnFile)), StartsWith("quarlin-record 1\nboot " + bootId() + "\n"));
}

// A failed write is the last one, counted; the device stays configured by
// the success before it, and the count stays across later writes.
TEST_F(Records, FailedWritesAreCountedAndTheLastSuccessKept)
{
    run({Write});
    const std::string failing = "0=0x8040,path=1-1.4,serial=A1,write=TIMEOUT";
    // Element 1 is the output of "record 0"; element 0 belongs to the write. The last write now
    // carries status 1460 while success= still shows the earlier one, and that keeps configured=1.
    EXPECT_EQ(run({"recorded-write 0 0x2E 0 0 2 7D01 watchdog-set", "record 0"}, failing)[1],
              "0 " + Described + "state=known last=[0x2E 0x0000 0x0000 7D01 status=1460 program=watchdog-set uid=" +
                  Uid + "] configured=1 success=" + Given + " failures=1 reason=\"\"");
    // A success replaces both last and success but does not reset the count, so failures stays at
    // 1.
    EXPECT_EQ(run({Write, "record 0"})[1], "0 " + Described + "state=known last=" + Given +
                                               " configured=1 success=" + Given + " failures=1 reason=\"\"");
}

TEST_F(Records, AHandWrittenFileInTheFormatIsRead)
{
    // This is the baseline for the Untrusted table: the unaltered text is accepted, so a row that
    // changes one thing in it is rejected for that change.
    put(OwnFile, recordFile(LastGiven));
    EXPECT_THAT(run({"record 0"})[0], HasSubstr("state=known last=" + Given + " configured=1"));
}

// Files that make what the device holds unknown, and why.
struct UntrustedCase {
    // Also the suffix of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::string file;    // its name in the directory
    std::string text;    // what it holds
    uid_t owner;         // who owns it
    std::string reason;  // what the record says, after the file's name
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const UntrustedCase& c, std::ostream* out)
{
    *out << c.name;
}

// Records already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Untrusted : public Records, public testing::WithParamInterface<UntrustedCase> {};

TEST_P(Untrusted, MakesTheStateUnknownNamingTheFile)
{
    const UntrustedCase& c = GetParam();
    put(c.file, c.text, c.owner);
    const Lines lines = run({"record 0"});
    EXPECT_THAT(lines[0], HasSubstr("state=unknown"));
    // The file's name is quoted inside a quoted reason without escaping, hence the doubled quote:
    // reason=""1-1.4:0:1:0" is from another boot" for root.
    EXPECT_THAT(lines[0], HasSubstr("reason=\"\"" + c.file + "\" " + c.reason + "\""));
}

// The same uid as the number 65534 used as owner in the table, here as text for a file name.
const std::string Nobody = "65534";

INSTANTIATE_TEST_SUITE_P(
    Table, Untrusted,
    testing::Values(
        UntrustedCase{"AnotherUserWhoMayNotWrite", Appearance + ":" + Nobody, recordFile(LastGiven), 65534,
                      "belongs to uid 65534, who may not write the device"},
        UntrustedCase{"SquattedName", OwnFile, recordFile(LastGiven), 65534,
                      "belongs to uid 65534, not to the user its name gives (uid " + Uid + ")"},
        UntrustedCase{"AnotherBoot", OwnFile, recordFile(LastGiven, "0", std::string(36, '0')), ::geteuid(),
                      "is from another boot"},
        UntrustedCase{"CutOffWrite", OwnFile,
                      recordFile(LastGiven + "begun 5 1799100000000000000 77 watchdog-set ordered 0x2E 0x0000 0x0000 "
                                             "7D0001F7FF\n"),
                      ::geteuid(),
                      "holds a write by watchdog-set (pid 77) begun at 2027-01-04T22:00:00Z and cut off before its "
                      "outcome"},
        UntrustedCase{"AnotherAppearanceInside", OwnFile,
                      "quarlin-record 1\nboot " + bootId() +
                          "\nappearance 1-1.4 0 9\ndevice 0x0000 0x8040\nserial \"A1\"\nfailures 0\n",
                      ::geteuid(), "is malformed: it names another appearance"},
        UntrustedCase{"Empty", OwnFile, "", ::geteuid(), "is malformed: line 1: the file ends early"},
        UntrustedCase{"OtherFormat", OwnFile, "quarlin-record 2\n", ::geteuid(), "is malformed: line 1: expected 1"},
        UntrustedCase{"NoNewlineAtTheEnd", OwnFile, recordFile(LastGiven.substr(0, LastGiven.size() - 1)), ::geteuid(),
                      "is malformed: line 8: the last line has no newline"},
        UntrustedCase{"UnknownLine", OwnFile, recordFile(LastGiven + "extra 1\n"), ::geteuid(),
                      "is malformed: line 9: unexpected line"},
        UntrustedCase{"ExtraField", OwnFile, recordFile("", "0 1"), ::geteuid(),
                      "is malformed: line 6: unexpected text at the end"},
        UntrustedCase{"RequestBeyondAByte", OwnFile,
                      recordFile("last 1 1 77 watchdog-set ordered 0x12E 0x0000 0x0000 7D 0\n"
                                 "success 1 1 77 watchdog-set ordered 0x2E 0x0000 0x0000 7D 0\n"),
                      ::geteuid(), "is malformed: line 7: a bad number \"0x12E\""},
        UntrustedCase{"OddData", OwnFile,
                      recordFile("last 1 1 77 watchdog-set ordered 0x2E 0x0000 0x0000 7D0 5\n", "1"), ::geteuid(),
                      "is malformed: line 7: bad data"},
        UntrustedCase{"BadProgram", OwnFile, recordFile("last 1 1 77 watch/dog ordered 0x2E 0x0000 0x0000 7D 5\n", "1"),
                      ::geteuid(), "is malformed: line 7: a bad program name"},
        UntrustedCase{"FailuresWithoutAWrite", OwnFile, recordFile("", "2"), ::geteuid(),
                      "is malformed: line 6: the failures and the last success do not match the last write"},
        UntrustedCase{"LowerCaseDigits", OwnFile,
                      recordFile("last 1 1 77 watchdog-set ordered 0x2e 0x0000 0x0000 7D 5\n", "1"), ::geteuid(),
                      "is malformed: line 7: not in the form the library writes"},
        UntrustedCase{"LeadingZero", OwnFile, recordFile("", "00"), ::geteuid(),
                      "is malformed: line 6: not in the form the library writes"},
        UntrustedCase{"TooLarge", OwnFile, recordFile(std::string(5000, '#')), ::geteuid(),
                      "is larger than 4096 bytes"}),
    [](const testing::TestParamInfo<UntrustedCase>& info) { return info.param.name; });

// A write begun under the lock, which another process holds: in progress.
TEST_F(Records, AWriteBegunWhileTheLockIsHeldIsInProgress)
{
    put(OwnFile, recordFile(LastGiven + "begun 5 1799100000000000000 77 watchdog-set ordered 0x2E 0x0000 0x0000 7D\n"));
    // The lock's name has no uid, so it is common to all users of the appearance. O_CLOEXEC keeps
    // the descriptor from being passed on through an exec, which would let another program share
    // this lock instead of meeting it. A read-only descriptor is enough for flock.
    const int lock = ::open(path(Appearance + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0) << std::strerror(errno);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // The record has to be read before the close below. Once the lock is free, the same kind of
    // "begun" line means a write that was cut off, as in the CutOffWrite row.
    const std::string record = run({"record 0"})[0];
    ::close(lock);
    EXPECT_THAT(record, HasSubstr("state=unknown"));
    EXPECT_THAT(record, HasSubstr("\" holds a write by watchdog-set (pid 77) begun at 2027-01-04T22:00:00Z that is "
                                  "in progress\""));
}

// Another user's file under this user's name is neither used nor replaced;
// the write happens all the same.
TEST_F(Records, AFileSquattingThisUsersNameIsNotReplaced)
{
    // The content is a valid record, so the owner is the one thing wrong with the file.
    const std::string text = recordFile(LastGiven);
    put(OwnFile, text, 65534);
    const Lines lines = run({Write});
    EXPECT_THAT(lines[0], StartsWith("0 NotKept=\"a file of uid 65534 holds this user's name \"" + OwnFile + "\"\""));
    EXPECT_THAT(lines[0], HasSubstr("state=unknown"));
    EXPECT_EQ(readFile(path(OwnFile)), text);
}

// The write goes to the device whatever the records do; the write status
// (1460, the simulated device's) shows that it was made.
struct NotKeptCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; they get the directory
    // as their argument instead.
    void (*prepare)(const std::string& directory);
    std::string before, after;  // NotKept: the texts around the directory's name in quotes
    // "none" where there is no directory at all, "unknown" where one exists but is not accepted.
    const char* state;          // of the record afterwards
};

void PrintTo(const NotKeptCase& c, std::ostream* out)
{
    *out << c.name;
}

class NotKept : public Records, public testing::WithParamInterface<NotKeptCase> {};

TEST_P(NotKept, TheWriteHappensAndNotKeptSaysWhy)
{
    const NotKeptCase& c = GetParam();
    c.prepare(directory_);
    const Lines lines = run({"recorded-write 0 0x2E 0 0 2 7D01 watchdog-set", "record 0"},
                            "0=0x8040,path=1-1.4,serial=A1,write=TIMEOUT");
    // For the Missing row this gives: the record directory "<directory_>" is missing.
    const std::string why = c.before + "\"" + directory_ + "\"" + c.after;
    EXPECT_THAT(lines[0], StartsWith("1460 NotKept=\"" + why + "\""));
    EXPECT_THAT(lines[1], HasSubstr(std::string("state=") + c.state));
    // A state of "unknown" must repeat the text of NotKept as its reason, so the writer and the
    // reader have to judge the directory alike.
    if (std::string(c.state) == "unknown") {
        EXPECT_THAT(lines[1], HasSubstr("reason=\"" + why + "\""));
    }
    // The path is resolved through a symbolic link, so in that row this also shows that nothing
    // was written to the directory behind it.
    EXPECT_FALSE(std::filesystem::exists(path(OwnFile)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NotKept,
    testing::Values(
        NotKeptCase{"Missing", [](const std::string& d) { std::filesystem::remove(d); }, "the record directory ",
                    " is missing", "none"},
        NotKeptCase{"WritableByOthersNotSticky", [](const std::string& d) { ::chmod(d.c_str(), 0777); },
                    "the record directory ", " may be written by others (mode 0777) and is not sticky", "unknown"},
        NotKeptCase{"GroupWritableNotSticky", [](const std::string& d) { ::chmod(d.c_str(), 0770); },
                    "the record directory ", " may be written by others (mode 0770) and is not sticky", "unknown"},
        NotKeptCase{"AnotherUsers",
                    [](const std::string& d) {
                        ::chmod(d.c_str(), 0755);
                        // The mode was reduced to 0755 first, so that the owner is what gets
                        // reported and not the write bits.
                        ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
                    },
                    "the record directory ", " belongs to uid 65534, neither root nor this user", "unknown"},
        NotKeptCase{"ASymbolicLink",
                    [](const std::string& d) {
                        // The link can take this name only after the directory, still empty, is
                        // gone.
                        std::filesystem::remove(d);
                        std::filesystem::create_directory(d + ".real");
                        std::filesystem::create_directory_symlink(d + ".real", d);
                    },
                    "the record directory ", " is a symbolic link", "unknown"}),
    [](const testing::TestParamInfo<NotKeptCase>& info) { return info.param.name; });

// The lock of the appearance, held by another process past the 5 s a
// writer waits: the write goes ahead unordered, and what the device holds
// is unknown until an ordered write follows. (The one test that waits.)
TEST_F(Records, AWriteWithoutTheLockLeavesTheStateUnknownUntilAnOrderedOne)
{
    const std::string lockPath = path(Appearance + ".lock");
    const int lock = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0) << std::strerror(errno);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // Both commands run while the lock is held, so the second shows that a record can be read
    // without getting it.
    const Lines unordered = run({Write, "record 0"});
    ::close(lock);
    // The text after Before still says state=none: the missing lock affects the record of this
    // write, not the description of what came earlier.
    EXPECT_EQ(unordered[0], "0 NotKept=\"the lock \"" + Appearance +
                                ".lock\" was not had within 5 s: the write is recorded as unordered, and what the "
                                "device holds is unknown\" Before: " +
                                Described + "state=none configured=0 failures=0 reason=\"\"");
    EXPECT_THAT(unordered[1], HasSubstr("state=unknown"));
    EXPECT_THAT(unordered[1], HasSubstr("was made without the appearance's lock: its order is not known"));
    // The write itself succeeded, so the device counts as configured even though its present
    // content is unknown.
    EXPECT_THAT(unordered[1], HasSubstr(" configured=1 "));

    const Lines ordered = run({Write, "record 0"});
    // Releasing the lock does not clear the doubt by itself: Before still says unknown, and only
    // the record after this ordered write is known again.
    EXPECT_THAT(ordered[0], StartsWith("0 NotKept=\"\" Before: " + Described + "state=unknown"));
    EXPECT_THAT(ordered[1], HasSubstr("state=known last=" + Given));
}

// Two processes writing at once, each under the appearance's lock: every
// write is counted (none lost to the other's rewrite of the file) and the
// last one is known.
TEST_F(Records, WritesFromTwoProcessesAtOnceAreAllRecorded)
{
    const auto writer = [&](const std::string& devices) {
        // `devices` is captured by copy because the argument may be a temporary string that dies
        // at the end of the calling statement, while the thread runs on.
        return std::thread([this, devices] { run({"repeat 40 " + Write}, devices); });
    };
    std::thread failing = writer("0=0x8040,path=1-1.4,serial=A1,write=TIMEOUT");
    std::thread succeeding = writer(Device);
    failing.join();
    succeeding.join();
    // Which process wrote last is left open, so the checks avoid last=. Both write as the same
    // user to the same appearance and so share one file; 40 failing and 40 successful writes must
    // leave exactly 40 failures, and a lost update would show as fewer.
    const std::string record = run({"record 0"})[0];
    EXPECT_THAT(record, HasSubstr(" state=known "));
    EXPECT_THAT(record, HasSubstr(" configured=1 "));
    EXPECT_THAT(record, HasSubstr(" failures=40 "));
}

// A caller that holds back a stop signal does not wait for the lock: the
// write goes ahead unordered (the simulated device answers at once).
TEST_F(Records, APendingStopSignalEndsTheWaitForTheLock)
{
    const int lock = ::open(path(Appearance + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0) << std::strerror(errno);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const Lines lines = run({"hold-stop-signal", Write});
    ::close(lock);
    // Element 0 is the output of "hold-stop-signal", so the write is element 1.
    EXPECT_THAT(lines[1], StartsWith("0 NotKept=\"the lock \"" + Appearance +
                                     ".lock\" was not waited for: SIGINT is pending: the write is recorded as "
                                     "unordered, and what the device holds is unknown\""));
}

// QuarlinGetRecord: the newest appearance at each port path in this boot,
// in the kernel's order of port paths, present or gone.
TEST_F(Records, RecordsListAppearancesThatLeftAsNotPresent)
{
    // Index 0 at 1-10 gets address 1 and index 1 at 1-2 gets address 2. The replug below uses
    // index 4 and so address 5, a different appearance at the same port path.
    run({"recorded-write 0 0x2E 0 0 1 01 watchdog-set", "recorded-write 1 0x2E 0 0 1 02 watchdog-set"},
        "0=0x8040,path=1-10; 1=0x8040,path=1-2,serial=S2");
    // A replug at 1-10 (a new address) with a write of its own; 1-2 has left.
    run({"recorded-write 4 0x2E 0 0 1 03 watchdog-set"}, "4=0x8141,path=1-10");
    // A file whose name is not that of a record must not turn up in the list or disturb it.
    put("unrelated", "not a record");
    const Lines lines = run({"record-at 0", "record-at 1", "record-at 2"}, "4=0x8141,path=1-10");
    // 1-2 comes before 1-10 because port numbers compare as numbers; as text the order would be
    // the reverse.
    EXPECT_THAT(lines[0], StartsWith("0 path=1-2 serial=\"S2\" ids=0x0000:0x8040 bus=0 address=2 present=0 state=known "
                                     "last=[0x2E 0x0000 0x0000 02 status=0"));
    EXPECT_THAT(lines[1], StartsWith("0 path=1-10 serial=\"\" ids=0x0000:0x8141 bus=0 address=5 present=1 state=known "
                                     "last=[0x2E 0x0000 0x0000 03 status=0"));
    // Three appearances were written but only two are listed, as address 5 replaces address 1 at
    // 1-10. Position 2 is therefore past the end: the call returns 2 and leaves the caller's
    // record alone.
    EXPECT_EQ(lines[2], "2 untouched");
}

TEST_F(Records, NoRecordsNoDirectoryNoListedAppearance)
{
    // The device is present, but the list is made from records, so without one it does not appear.
    // "record 0" below asks for the device itself and does describe it, with state=none.
    EXPECT_EQ(run({"record-at 0"}), (Lines{"2 untouched"}));
    std::filesystem::remove(directory_);
    EXPECT_EQ(run({"record-at 0", "record 0"}),
              (Lines{"2 untouched", "0 " + Described + "state=none configured=0 failures=0 reason=\"\""}));
}

// Checked before anything else: nothing is written, Before is left alone.
TEST_F(Records, UnfitArgumentsAreRefusedBeforeTheWrite)
{
    // Any write that reached this device would return 1460, so a status of 87 shows that the call
    // was refused beforehand.
    const std::string faulty = "0=0x8040,path=1-1.4,write=TIMEOUT";
    for (const std::string& call :
         Lines{"recorded-write 0 0x2E 0 0 1 01 null", "recorded-write 0 0x2E 0 0 1 01 watch/dog",
               "recorded-write 0 0x2E 0 0 1 01 " + std::string(32, 'a'),
               "recorded-write 0 0x2E 0 0 65 fill watchdog-set", "recorded-write 0 0x12E 0 0 1 01 watchdog-set"}) {
        EXPECT_EQ(run({call}, faulty), (Lines{"87 NotKept=\"\" Before: untouched"})) << call;
    }
    // The largest values accepted, 64 bytes of data and a name of 31 characters, next to the 65
    // and 32 refused above. The 14 characters compared end at the B of "Before".
    EXPECT_EQ(run({"recorded-write 0 0x2E 0 0 64 fill " + std::string(31, 'a')}, "0=0x8040")[0].substr(0, 14),
              "0 NotKept=\"\" B");
    // No device has index 3, and that gives status 2 rather than the 87 for an unfit argument.
    EXPECT_EQ(run({"recorded-write 3 0x2E 0 0 1 01 watchdog-set"}, faulty),
              (Lines{"2 NotKept=\"\" Before: untouched"}));
    EXPECT_FALSE(std::filesystem::exists(path(OwnFile)));
    EXPECT_EQ(run({"record 0"}, faulty)[0],
              "0 path=1-1.4 serial=\"\" ids=0x0000:0x8040 bus=0 address=1 present=1 "
              "state=none configured=0 failures=0 reason=\"\"");
}

}  // namespace
