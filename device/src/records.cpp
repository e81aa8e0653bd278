/*
 * Keeps a per-user text record of the writes made to each attached USB device, and merges the
 * users' files into one answer about its last write. A write runs through recordedWrite(): it
 * takes the appearance's lock, merges what is there, stores the write as begun, makes it, then
 * stores its outcome. read() does the same merge without the lock, and recordedAppearance() lists
 * the devices with files. compose() and parse() define the text form together. The static buffers
 * are shared by these paths, so calls must not overlap.
 */
#include "records.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lists.h"
#include "parsing.h"
#include <quarlin/stop_signals.h>
#include <quarlin/utc_text.h>

#ifndef QUARLIN_RECORD_DIR
// Used when the environment variable of the same name is unset, empty or ignored by
// secure_getenv(); a build may define another default.
#define QUARLIN_RECORD_DIR "/run/quarlin"
#endif

namespace quarlin::records {
namespace {

// With a poll each 10 ms, a writer tries a held lock about 500 times before it gives up after 5 s.
constexpr std::int64_t LockTimeoutNs = 5'000'000'000;
constexpr std::int64_t LockPollNs = 10'000'000;
// parse() checks the two words of this line as literals of its own, so a new version number has to
// be changed there too.
constexpr std::string_view FormatLine = "quarlin-record 1";

using Name = Text<80>;

// Every call of the library holds its one lock, so these are never shared:
// large buffers kept out of the callers' frames.
FileText fileText;
// Holds what recordedWrite() is about to store, first with the begun entry and then with the
// outcome.
FileText composed;
// parse() composes into this one while its input still lies in fileText; one buffer for both would
// make the comparison meaningless.
FileText canonical;
// forEachName() is still walking this batch while it calls back, so a callback must not start
// another walk.
char direntBuffer[8192];
gid_t supplementaryGroups[256];
// The one byte above the limit lets readFile() notice a file that grew after its size was looked
// at.
char fileBytes[MaxFileSize + 1];

// An appearance that QuarlinGetRecord() may list, and when its newest
// write was made. More port paths than any host has are left out.
struct Candidate {
    Appearance appearance;
    std::int64_t newest = 0;
};
// Static, so its entries outlive a call; only the first `count` of the current
// recordedAppearance() call mean anything.
Candidate candidates[128];

std::int64_t clockNs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// secure_getenv() gives null in a process running with raised privileges, such as a setuid one, so
// its caller's environment cannot move the directory there.
const char* directoryPath()
{
    const char* path = secure_getenv("QUARLIN_RECORD_DIR");
    return path != nullptr && path[0] != '\0' ? path : QUARLIN_RECORD_DIR;
}

// The directory opened for the calls relative to it, or -1 and why not.
// missing: it does not exist (nothing was ever recorded there).
int openDirectory(Line& why, bool& missing)
{
    const char* path = directoryPath();
    missing = false;
    // O_NOFOLLOW refuses a link only as the path's last component; the lstat() below merely finds
    // the better message for that failure.
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        struct stat link {};
        // Saved because lstat() may change errno before the message is made.
        const int error = errno;
        if (missing)
            why.append("the record directory ").appendQuoted(path).append(" is missing");
        else if ((error == ENOTDIR || error == ELOOP) && ::lstat(path, &link) == 0)
            why.append("the record directory ")
                .appendQuoted(path)
                .append(S_ISLNK(link.st_mode) ? " is a symbolic link" : " is not a directory");
        else
            why.append("cannot open the record directory ").appendQuoted(path).append(": ").append(strerror(error));
        return -1;
    }
    // The checks look at the opened descriptor, not at the path again, so they hold for the very
    // directory the later *at() calls use. With a fitting owner, modes 0755 and 1777 pass and 0777
    // is refused. The caller has to close the descriptor returned.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why.append("cannot look at the record directory ").appendQuoted(path).append(": ").append(strerror(errno));
    } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        why.append("the record directory ")
            .appendQuoted(path)
            .appendf(" belongs to uid %u, neither root nor this user", static_cast<unsigned>(st.st_uid));
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        // Others could replace any user's file there.
        why.append("the record directory ")
            .appendQuoted(path)
            .appendf(" may be written by others (mode %04o) and is not sticky",
                     static_cast<unsigned>(st.st_mode & 07777));
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

// Owns a descriptor and closes it at the end of its scope; -1 stands for none. Copying is deleted
// because two owners would close the same number twice, perhaps after it was given to another
// file.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::optional<BootId> bootId()
{
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // The ID is 36 characters of UUID text; the newline the kernel puts after it is dropped, since
    // parse() wants exactly the ID's length.
    if (n < 36) return std::nullopt;
    return BootId(std::string_view(buffer, 36));
}

// "1-1.4:1:5": the appearance's part of its files' names.
Name appearanceName(const Appearance& a)
{
    return Name().append(a.portPath).appendf(":%u:%u", a.bus, a.address);
}

// One line per write. Sequence 7 at time 5000 by pid 812 gives "last 7 5000 812 tool ordered 0x09
// 0x0001 0x0000 - 0". The uid is not written: copyWrite() takes it from the file's owner.
void appendEntry(FileText& text, std::string_view kind, const Entry& e, bool withStatus)
{
    const quarlin_recorded_write& w = e.write;
    text.append(kind).appendf(" %llu %lld %u %s %s 0x%02X 0x%04X 0x%04X ", static_cast<unsigned long long>(e.sequence),
                              static_cast<long long>(w.time_ns), w.pid, w.program, e.ordered ? "ordered" : "unordered",
                              w.request, w.value, w.index);
    // A dash stands for no data, because word() refuses an empty field.
    if (w.data_size == 0) text.append('-');
    for (std::uint32_t i = 0; i < w.data_size; ++i) text.appendHexDigits(w.data[i], 2);
    // A begun write has no outcome yet, so its line ends with the data.
    if (withStatus) text.appendf(" %u", w.status);
    text.append('\n');
}

}  // namespace

// The order of the lines is the order parse() reads them in. parse() also composes each record
// again and compares the bytes, so a change here without one there makes the library refuse its
// own files.
void compose(const FileRecord& r, FileText& text)
{
    text.clear();
    text.append(FormatLine).append('\n');
    text.append("boot ").append(r.boot).append('\n');
    text.append("appearance ")
        .append(r.appearance.portPath)
        .appendf(" %u %u\n", r.appearance.bus, r.appearance.address);
    text.appendf("device 0x%04X 0x%04X\n", r.appearance.vendorId, r.appearance.productId);
    text.append("serial ").appendQuoted(r.appearance.serial).append('\n');
    text.appendf("failures %u\n", r.failures);
    if (r.last.present) appendEntry(text, "last", r.last, true);
    if (r.success.present) appendEntry(text, "success", r.success, true);
    if (r.begun.present) appendEntry(text, "begun", r.begun, false);
}

namespace {

// Reads a file's lines strictly: anything unexpected is an error naming
// the line.
class Parser {
public:
    // Only views the text, which must outlive the parser. The first error sticks: after it
    // nextLine() gives false, word() an empty view and number() 0, so callers can read on and
    // check once at the end.
    explicit Parser(std::string_view text) : rest_(text) {}

    bool failed() const { return !error_.empty(); }
    const Line& error() const { return error_; }
    bool atEnd() const { return rest_.empty() && line_.empty(); }

    // The next line; false (an error) when there is none.
    bool nextLine()
    {
        if (failed()) return false;
        // Counted before the line is looked for, so that "the file ends early" names the line that
        // should have come.
        ++number_;
        const std::size_t end = rest_.find('\n');
        if (end == std::string_view::npos) {
            if (!rest_.empty()) return fail("the last line has no newline");
            return fail("the file ends early");
        }
        // What was left of the previous line is dropped here without an error; endOfLine() must be
        // called first to catch it.
        line_ = part(rest_, 0, end);
        rest_ = part(rest_, end + 1);
        return true;
    }
    // Whether the next line starts with `word` and a blank.
    bool nextStartsWith(std::string_view word) const
    {
        // Looks at the text after the current line and consumes nothing. The size check comes
        // first, so the character after the word exists.
        return rest_.size() > word.size() && startsWith(rest_, word) && rest_[word.size()] == ' ';
    }

    // The line's next word, up to a blank or its end.
    std::string_view word()
    {
        if (failed()) return {};
        if (line_.empty()) {
            fail("too few fields");
            return {};
        }
        // Without a blank find() gives npos, and min() turns that into the line's end.
        const std::size_t end = std::min(line_.find(' '), line_.size());
        const std::string_view w = part(line_, 0, end);
        // Steps over one blank. "failures 0 " therefore leaves nothing behind and passes
        // endOfLine(); it is parse()'s comparison with the composed form that refuses the trailing
        // blank.
        line_ = part(line_, end + 1);
        if (w.empty()) fail("an empty field");
        return w;
    }
    void expect(std::string_view literal)
    {
        if (const std::string_view w = word(); !failed() && w != literal) fail(Line("expected ").append(literal));
    }
    template <std::unsigned_integral T>
    T number(unsigned base = 10, T max = std::numeric_limits<T>::max())
    {
        const std::string_view w = word();
        if (failed()) return 0;
        // Base 16 demands the "0x" that compose() writes, and skips it before the digits are read.
        // With a maximum of 0xFF, "0x09" gives 9, while "09" and "0x100" are errors.
        const bool prefixed = startsWith(w, "0x");
        const std::optional<T> n =
            base == 16 && !prefixed ? std::nullopt : parseDigits<T>(part(w, base == 16 ? 2 : 0), base);
        if (!n || *n > max) return fail(Line("a bad number ").append(echoed(w))), T{};
        return *n;
    }
    // The rest of the line, which must be empty.
    void endOfLine()
    {
        if (!failed() && !line_.empty()) fail("unexpected text at the end");
    }
    // The rest of the line as one quoted text (appendQuoted's escapes).
    template <std::size_t N>
    void quoted(Text<N>& out)
    {
        if (failed()) return;
        // Takes the whole rest of the line, as the text may contain blanks at which word() would
        // split it.
        std::string_view s = line_;
        line_ = {};
        // The size check refuses a lone quote, which would otherwise count as both the first and
        // the last. A text ending in an escaped quote with no closing one is caught below, where
        // the backslash has nothing after it.
        if (s.size() < 2 || s.front() != '"' || s.back() != '"') return void(fail("a text not in quotes"));
        s = part(s, 1, s.size() - 2);
        for (std::size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            if (c == '"') return void(fail("a bare quote"));
            if (c == '\\') {
                if (i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) {
                    c = s[++i];
                } else if (i + 3 < s.size() && s[i + 1] == 'x') {
                    const std::optional<std::uint8_t> b = parseDigits<std::uint8_t>(part(s, i + 2, 2), 16);
                    if (!b) return void(fail("a bad escape"));
                    c = static_cast<char>(*b);
                    // Skips the x and the two digits; the loop itself steps over the backslash's
                    // place. "\x0A" thus becomes the one byte 10.
                    i += 3;
                } else {
                    return void(fail("a bad escape"));
                }
            }
            out.append(c);
        }
        // Looked at once at the end, since append() keeps note of what did not fit.
        if (out.truncated()) fail("a text too long");
    }

    bool fail(std::string_view what)
    {
        // Later errors are mostly results of the first, so they are dropped. The false returned
        // lets nextLine() return the failure directly.
        if (!failed()) error_.appendf("line %u: ", number_).append(what);
        return false;
    }

private:
    // Cut to 40 characters so that a long bad word cannot fill the error text.
    static Line echoed(std::string_view s) { return Line().appendQuoted(part(s, 0, 40)); }

    // rest_ holds the lines not yet begun, and line_ what is still unread of the current one.
    std::string_view rest_;
    std::string_view line_;
    unsigned number_ = 0;
    Line error_;
};

// Reads the fields in the order appendEntry() writes them. After a failure the entry is half
// filled though already marked present, so it may be used only when the whole parse succeeded.
void parseEntry(Parser& p, Entry& e, bool withStatus)
{
    quarlin_recorded_write& w = e.write;
    e.present = true;
    e.sequence = p.number<std::uint64_t>();
    // Read as unsigned with the signed type's maximum as the limit, so the cast cannot change the
    // value.
    w.time_ns = static_cast<std::int64_t>(p.number<std::uint64_t>(10, INT64_MAX));
    w.pid = p.number<std::uint32_t>();
    const std::string_view program = p.word();
    if (!p.failed()) {
        // The copy supplies the terminator that a view lacks. Its capacity keeps the memcpy()
        // below within QUARLIN_PROGRAM_SIZE bytes even for a name that was just refused.
        Text<QUARLIN_PROGRAM_SIZE - 1> name(program);
        if (!isProgramName(name.c_str()) || name.truncated()) p.fail("a bad program name");
        std::memcpy(w.program, name.c_str(), name.size() + 1);
    }
    const std::string_view order = p.word();
    if (!p.failed() && order != "ordered" && order != "unordered") p.fail("neither ordered nor unordered");
    e.ordered = order == "ordered";
    w.request = p.number<std::uint32_t>(16, 0xFF);
    w.value = p.number<std::uint32_t>(16, 0xFFFF);
    w.index = p.number<std::uint32_t>(16, 0xFFFF);
    const std::string_view data = p.word();
    if (!p.failed() && data != "-") {
        // Two digits make a byte: "0A1F" is the bytes 0x0A and 0x1F. The length is checked before
        // the loop, so it cannot write past the data array.
        if (data.size() % 2 != 0 || data.size() / 2 > QUARLIN_RECORD_DATA_SIZE) {
            p.fail("bad data");
        } else {
            for (std::size_t i = 0; i < data.size() / 2; ++i) {
                const std::optional<std::uint8_t> b = parseDigits<std::uint8_t>(part(data, i * 2, 2), 16);
                if (!b) return void(p.fail("bad data"));
                w.data[i] = *b;
            }
            w.data_size = static_cast<std::uint32_t>(data.size() / 2);
        }
    }
    if (withStatus) w.status = p.number<std::uint32_t>();
    p.endOfLine();
}

}  // namespace

// Expects a fresh record: quoted() appends to the serial, and entries missing from the text are
// not cleared. When it returns false, the record may be partly filled and must not be used.
bool parse(std::string_view text, FileRecord& r, Line& error)
{
    Parser p(text);
    if (p.nextLine()) {
        p.expect("quarlin-record");
        p.expect("1");
        p.endOfLine();
    }
    if (p.nextLine()) {
        p.expect("boot");
        const std::string_view boot = p.word();
        // Checked before the copy, which could otherwise hide a wrong length by cutting the text.
        if (!p.failed() && boot.size() != BootId::capacity) p.fail("a bad boot ID");
        r.boot = BootId(boot);
        p.endOfLine();
    }
    if (p.nextLine()) {
        p.expect("appearance");
        const std::string_view path = p.word();
        if (!p.failed() && path.size() > PortPath::capacity) p.fail("a port path too long");
        r.appearance.portPath = PortPath(path);
        r.appearance.bus = p.number<std::uint32_t>(10, 255);
        r.appearance.address = p.number<std::uint32_t>(10, 255);
        p.endOfLine();
    }
    if (p.nextLine()) {
        p.expect("device");
        r.appearance.vendorId = p.number<std::uint32_t>(16, 0xFFFF);
        r.appearance.productId = p.number<std::uint32_t>(16);
        p.endOfLine();
    }
    if (p.nextLine()) {
        p.expect("serial");
        p.quoted(r.appearance.serial);
    }
    if (p.nextLine()) {
        p.expect("failures");
        r.failures = p.number<std::uint32_t>();
        p.endOfLine();
    }
    // Takes an entry only if its word comes next. The three calls fix the order last, success,
    // begun; an entry out of order or given twice stays unread and becomes the "unexpected line"
    // below.
    const auto optional = [&](std::string_view kind, Entry& e, bool withStatus) {
        if (p.failed() || !p.nextStartsWith(kind)) return;
        p.nextLine();
        p.expect(kind);
        parseEntry(p, e, withStatus);
    };
    optional("last", r.last, true);
    optional("success", r.success, true);
    optional("begun", r.begun, false);
    if (!p.failed() && !p.atEnd()) {
        // Steps on so that the error carries the leftover line's number. If that line has no
        // newline, the error from nextLine() stands instead.
        p.nextLine();
        p.fail("unexpected line");
    }
    // recordedWrite() stores each outcome as the last write and as either a success or one more
    // failure, so a last write exists exactly when one of those does. "failures 2" without a last
    // line is refused.
    if (!p.failed() && r.last.present != (r.failures > 0 || r.success.present))
        p.fail("the failures and the last success do not match the last write");
    if (!p.failed()) {
        // One form for each record: numbers without leading zeros, upper
        // case digits, the fewest escapes.
        compose(r, canonical);
        // "failures 07" reads as 7 and composes as "failures 7", so the file is refused although
        // its value was understood.
        if (canonical.view() != text) {
            unsigned line = 1;
            // The newlines in the part both texts share give the line where they first differ.
            for (std::size_t i = 0; i < text.size() && i < canonical.size() && text[i] == canonical.view()[i]; ++i)
                if (text[i] == '\n') ++line;
            error.clear();
            error.appendf("line %u: not in the form the library writes", line);
            return false;
        }
    }
    if (p.failed()) error = p.error();
    return !p.failed();
}

namespace {

// A file in the directory, read whole when it is a regular file of at most
// MaxFileSize bytes; why not otherwise.
bool readFile(int dir, const char* name, struct stat& st, FileText& text, Line& why)
{
    text.clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. Both kinds are then refused as not regular
    // files.
    const Descriptor fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return why.append("cannot be opened: ").append(strerror(errno)), false;
    if (::fstat(fd.get(), &st) != 0) return why.append("cannot be looked at: ").append(strerror(errno)), false;
    if (!S_ISREG(st.st_mode)) return why.append("is not a regular file"), false;
    const auto tooLarge = [&] { return why.appendf("is larger than %zu bytes", MaxFileSize), false; };
    // Spares reading a file already known to be too large; the check in the loop catches one that
    // grows meanwhile.
    if (st.st_size > static_cast<off_t>(MaxFileSize)) return tooLarge();
    char* const bytes = fileBytes;
    std::size_t size = 0;
    for (;;) {
        // The length asked for never reaches 0, because the loop ends as soon as size passes
        // MaxFileSize. A result of 0 therefore means the end of the file.
        const ssize_t n = ::read(fd.get(), bytes + size, sizeof fileBytes - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return why.append("cannot be read: ").append(strerror(errno)), false;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
        if (size > MaxFileSize) return tooLarge();
    }
    text.append(std::string_view(bytes, size));
    return true;
}

// The directory's entries, a batch at a time, without allocation.
template <typename Each>
void forEachName(int dir, Each&& each)
{
    ::lseek(dir, 0, SEEK_SET);
    for (;;) {
        const ssize_t n = ::getdents64(dir, direntBuffer, sizeof direntBuffer);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(direntBuffer + at);
            // Entries differ in length, so each one tells how far the next is.
            at += entry->d_reclen;
            const char* name = entry->d_name;
            // Besides "." and "..", this skips the temporary files of writeWhole(), which may be
            // half written.
            if (name[0] != '.') each(name);
        }
    }
}

// The uid a record file's name gives after the appearance's part and ':'.
std::optional<uid_t> ownerInName(std::string_view name, std::string_view appearance)
{
    // For "1-1.4:1:5", the name "1-1.4:1:5:1000" gives uid 1000. "1-1.4:1:50:1000" has a 0 where
    // the colon must be, and "1-1.4:1:5.lock" a dot, so neither is taken.
    if (name.size() <= appearance.size() + 1 || !startsWith(name, appearance) || name[appearance.size()] != ':')
        return std::nullopt;
    const std::optional<std::uint32_t> uid = parseDigits<std::uint32_t>(part(name, appearance.size() + 1), 10);
    if (!uid) return std::nullopt;
    return static_cast<uid_t>(*uid);
}

// The uid reported is the one given by the caller, the file's owner, whatever the entry itself
// holds.
void copyWrite(quarlin_recorded_write& to, const Entry& from, uid_t uid)
{
    to = from.write;
    to.uid = static_cast<std::uint32_t>(uid);
}

// "1-1.4:1:5.lock": the appearance's lock file.
Name lockName(std::string_view portPath, std::uint32_t bus, std::uint32_t address)
{
    return Name().append(portPath).appendf(":%u:%u.lock", bus, address);
}

// Whether another process holds the appearance's lock now.
bool lockIsHeld(int dir, const quarlin_device_record& record)
{
    // Must not be asked while this process holds the lock: flock() treats a second open of the
    // file as another holder, so the answer would be yes. Merge checks lockHeld_ first for that
    // reason.
    const Name name = lockName(record.port_path, record.bus, record.address);
    const Descriptor fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return false;
    // A shared lock is enough to meet a writer's exclusive one, and two readers asking at once do
    // not take each other for a writer.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return ::flock(fd.get(), LOCK_UN), false;
    return errno == EWOULDBLOCK;
}

// The files of one appearance, merged into its record as they are read.
class Merge {
public:
    // lockHeld: this process holds the appearance's lock, so no other
    // write to it is in progress.
    Merge(quarlin_device_record& record, const BootId& boot, const WriteRights& rights, bool lockHeld)
        : record_(record), boot_(boot), rights_(rights), lockHeld_(lockHeld)
    {}

    // The directory's file `name`, written by uid `named` as its name says.
    void take(int dir, const char* name, uid_t named)
    {
        // Owner and rights are checked before the text is parsed. A file that fails any check up
        // to the appearance's leaves a reason, which makes the state unknown, and adds nothing to
        // the counts; the other files are still merged.
        struct stat st {};
        Line why;
        FileRecord r;
        if (!readFile(dir, name, st, fileText, why)) return unknown(name, why);
        // Whoever creates a file chooses its name, but not its owner. The two must agree, as the
        // owner is reported as the writer.
        if (st.st_uid != named)
            return unknown(name, Line().appendf("belongs to uid %u, not to the user its name gives (uid %u)",
                                                static_cast<unsigned>(st.st_uid), static_cast<unsigned>(named)));
        if (!mayWrite(rights_, st.st_uid, st.st_gid))
            return unknown(name, Line().appendf("belongs to uid %u, who may not write the device",
                                                static_cast<unsigned>(st.st_uid)));
        if (!parse(fileText, r, why)) return unknown(name, Line("is malformed: ").append(why));
        // Bus numbers and addresses are given out anew after a boot, so the same name may then
        // mean another device.
        if (r.boot.view() != boot_.view()) return unknown(name, "is from another boot");
        if (r.appearance.portPath.view() != record_.port_path || r.appearance.bus != record_.bus ||
            r.appearance.address != record_.address)
            return unknown(name, "is malformed: it names another appearance");
        if (r.begun.present) {
            // An entry still marked begun means no outcome was stored: the device may hold the old
            // or the new setting. The file's earlier writes are counted all the same.
            const quarlin_recorded_write& w = r.begun.write;
            // A write made under the lock is in progress while someone holds it.
            const bool inProgress = !lockHeld_ && r.begun.ordered && lockIsHeld(dir, record_);
            unknown(name, Line()
                              .appendf("holds a write by %s (pid %u) begun at ", w.program, w.pid)
                              .append(utcText(w.time_ns))
                              .append(inProgress ? " that is in progress" : " and cut off before its outcome"));
            // The unfinished write used up its number too, so the next one must be above it.
            highest_ = std::max(highest_, r.begun.sequence);
        }
        counted(r, st.st_uid);
        // A refused file of this user does not get here; recordedWrite() then starts from an empty
        // record.
        if (st.st_uid == ::geteuid()) own = r;
    }

    // The state, once every file was taken.
    void finish()
    {
        // A reason found in a file goes first. An unordered write matters only while it is the
        // newest: a later ordered one clears both flags in counted().
        if (!reasonSet_ && (unorderedLast_ || tied_)) {
            const quarlin_recorded_write& w = record_.last;
            Reason reason;
            reason.appendf("the last write, by %s (pid %u) at ", w.program, w.pid)
                .append(utcText(w.time_ns))
                .append(", was made without the appearance's lock: its order is not known");
            setReason(reason);
        }
        // The last write and the counts stay filled in beside an unknown state, as far as the
        // files gave them.
        if (reasonSet_)
            record_.state = QUARLIN_RECORD_UNKNOWN;
        else
            record_.state = haveLast_ ? QUARLIN_RECORD_KNOWN : QUARLIN_RECORD_NONE;
    }

    // The highest sequence number seen: the next write's is one more.
    std::uint64_t highest() const { return highest_; }

    // This user's file as it counts, to go on from.
    std::optional<FileRecord> own;

private:
    void counted(const FileRecord& r, uid_t uid)
    {
        // Each user's file counts only that user's failures, so the sum is the appearance's: 2 in
        // root's file and 1 in uid 1000's give 3.
        record_.failures += r.failures;
        if (r.success.present && (!haveSuccess_ || r.success.sequence > successSequence_)) {
            haveSuccess_ = true;
            successSequence_ = r.success.sequence;
            record_.configured = 1;
            copyWrite(record_.last_success, r.success, uid);
        }
        if (r.last.present) {
            highest_ = std::max(highest_, r.last.sequence);
            // The files come in no set order, so the highest number wins. Last writes 7, 9 and 9
            // end tied at 9; a further file with 10 clears the tie.
            if (!haveLast_ || r.last.sequence > lastSequence_) {
                haveLast_ = true;
                lastSequence_ = r.last.sequence;
                copyWrite(record_.last, r.last, uid);
                unorderedLast_ = !r.last.ordered;
                tied_ = false;
            } else if (r.last.sequence == lastSequence_) {
                // Two writes made without each other's lock: which was last is not known.
                tied_ = true;
            }
        }
    }

    void unknown(const char* name, std::string_view what)
    {
        Reason reason;
        reason.appendQuoted(name).append(' ').append(what);
        setReason(reason);
    }

    void setReason(const Reason& reason)
    {
        if (reasonSet_) return;  // the first one says enough
        reasonSet_ = true;
        // One byte is kept back for the terminator set below.
        const std::string_view shown = wholeCharacters(reason, sizeof record_.reason - 1);
        std::memcpy(record_.reason, shown.data(), shown.size());
        record_.reason[shown.size()] = '\0';
    }

    // These references are kept, so the record, the boot ID and the rights must outlive the merge.
    quarlin_device_record& record_;
    const BootId& boot_;
    const WriteRights& rights_;
    const bool lockHeld_;
    bool reasonSet_ = false;
    bool haveLast_ = false, haveSuccess_ = false, unorderedLast_ = false, tied_ = false;
    // With no files highest_ stays 0, so an appearance's first write gets number 1.
    std::uint64_t lastSequence_ = 0, successSequence_ = 0, highest_ = 0;
};

void describe(const Appearance& a, quarlin_device_record& record)
{
    // Clears what the caller's record held before, so that no field of an earlier answer remains.
    record = quarlin_device_record{};
    std::memcpy(record.port_path, a.portPath.c_str(), a.portPath.size() + 1);
    std::memcpy(record.serial_number, a.serial.c_str(), a.serial.size() + 1);
    record.vendor_id = a.vendorId;
    record.product_id = a.productId;
    record.bus = a.bus;
    record.address = a.address;
    record.present = 1;
    // Stays the answer when the directory does not exist; finish() or setUnknown() replaces it
    // otherwise.
    record.state = QUARLIN_RECORD_NONE;
}

// For failures that come before any file is merged; unlike Merge::setReason() it overwrites an
// earlier reason.
void setUnknown(quarlin_device_record& record, std::string_view why)
{
    record.state = QUARLIN_RECORD_UNKNOWN;
    const std::string_view shown = wholeCharacters(why, sizeof record.reason - 1);
    std::memcpy(record.reason, shown.data(), shown.size());
    record.reason[shown.size()] = '\0';
}

// Every file of the appearance merged; the directory is open.
void mergeFiles(int dir, const Appearance& a, Merge& merge)
{
    const Name prefix = appearanceName(a);
    forEachName(dir, [&](const char* name) {
        if (const std::optional<uid_t> uid = ownerInName(name, prefix)) merge.take(dir, name, *uid);
    });
    merge.finish();
}

// Writes `text` as the file `name` whole: a temporary file renamed into
// place. False, and why, when it could not.
bool writeWhole(int dir, const char* name, const FileText& text, gid_t group, Line& why)
{
    struct stat st {};
    // A missing file is no obstacle, as fstatat() then fails. A link is looked at itself, so it
    // counts as not regular and is refused.
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)))
        return why.append("a file of uid ")
                   .appendNumber(static_cast<unsigned>(st.st_uid))
                   .append(" holds this user's name ")
                   .appendQuoted(name),
               false;
    // Lies in the same directory, so the rename stays within one file system and replaces the old
    // file in one step. The leading dot hides it from forEachName(). Pid 812 writing
    // "1-1.4:1:5:1000" uses ".1-1.4:1:5:1000.812".
    const Name temporary = Name().appendf(".%s.%d", name, static_cast<int>(::getpid()));
    ::unlinkat(dir, temporary.c_str(), 0);  // left by a writer of this pid that was killed
    const int fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return why.append("cannot write in the record directory: ").append(strerror(errno)), false;
    // The umask may have taken bits from the mode given to openat(), and other users must be able
    // to read the file.
    bool written = ::fchmod(fd, 0644) == 0;
    // The group shows readers that the owner may write the device, as mayWrite() tests. EPERM is
    // put up with: the file then keeps the group it was created with.
    if (group != static_cast<gid_t>(-1) && ::fchown(fd, static_cast<uid_t>(-1), group) != 0 && errno != EPERM)
        written = false;
    std::string_view rest = text;
    while (written && !rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        // write() may take only a part, so the loop goes on with what remains.
        rest = part(rest, static_cast<std::size_t>(n));
    }
    // Flushed before the rename, so that the final name does not come to stand for data that was
    // never stored.
    if (written) written = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (written && ::renameat(dir, temporary.c_str(), dir, name) == 0) return true;
    why.append("cannot write ").appendQuoted(name).append(": ").append(strerror(written ? errno : error));
    ::unlinkat(dir, temporary.c_str(), 0);
    return false;
}

// The appearance's lock file opened and locked, waited for at most
// LockTimeoutNs; -1 and why when it was not had.
int lockAppearance(int dir, const Appearance& a, Line& why)
{
    const Name name = lockName(a.portPath, a.bus, a.address);
    // Another user's lock file may not be opened with O_CREAT in a sticky
    // directory (protected_regular): open it as it is, make it when missing.
    int fd = -1;
    // Another process may create the file between the two opens. The exclusive create then fails
    // with EEXIST, and the next round opens the file that process made.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::openat(dir, name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            // Other users need read permission to open the lock, whatever this process's umask;
            // flock() asks for no more than that.
            if (fd >= 0) ::fchmod(fd, 0644);
        }
        if (fd < 0 && errno != ENOENT && errno != EEXIST) break;
    }
    if (fd < 0) return why.append("cannot open the lock ").appendQuoted(name).append(": ").append(strerror(errno)), -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return why.append("the lock ").appendQuoted(name).append(" is not a regular file"), -1;
    }
    // The monotonic clock keeps a change of the system time from stretching or cutting the wait.
    const std::int64_t end = clockNs(CLOCK_MONOTONIC) + LockTimeoutNs;
    // Polled rather than blocked in flock(), so that the deadline and a pending signal can be
    // checked between tries. The first try comes before either check, so a free lock is had even
    // with a signal pending.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            why.append("cannot lock ").appendQuoted(name).append(": ").append(strerror(errno));
            ::close(fd);
            return -1;
        }
        // A caller holding back a stop signal wants to end soon: the write
        // goes ahead at once (and a backend cuts it short for the signal).
        const int signal = pendingStopSignal();
        if (signal != 0 || clockNs(CLOCK_MONOTONIC) >= end) {
            why.append("the lock ").appendQuoted(name);
            if (signal != 0)
                why.append(" was not waited for: ").append(stopSignalName(signal)).append(" is pending");
            else
                why.appendf(" was not had within %lld s", static_cast<long long>(LockTimeoutNs / 1'000'000'000));
            why.append(": the write is recorded as unordered, and what the device holds is unknown");
            ::close(fd);
            return -1;
        }
        const timespec pause{0, LockPollNs};
        ::nanosleep(&pause, nullptr);
    }
    // The lock lasts until this descriptor is closed. The file itself stays: removing it would let
    // two processes lock two different files of the same name.
    return fd;
}

Entry entryOf(const Write& write, std::uint64_t sequence, bool ordered)
{
    Entry e;
    e.present = true;
    e.sequence = sequence;
    e.ordered = ordered;
    quarlin_recorded_write& w = e.write;
    w.request = write.request;
    w.value = write.value;
    w.index = write.index;
    w.data_size = static_cast<std::uint32_t>(write.data.size());
    // An empty view may have a null pointer, which memcpy() must not be given even for no bytes.
    if (!write.data.empty()) std::memcpy(w.data, write.data.data(), write.data.size());
    // Wall time, because it is shown to people and compared between processes; the order of writes
    // rests on the sequence instead.
    w.time_ns = clockNs(CLOCK_REALTIME);
    w.pid = static_cast<std::uint32_t>(::getpid());
    w.uid = static_cast<std::uint32_t>(::geteuid());
    std::strncpy(w.program, write.program, sizeof w.program - 1);
    return e;
}

// Port paths in the kernel's order: by bus, then port by port.
bool portPathBefore(std::string_view a, std::string_view b)
{
    // Cuts one number and the separator after it. Each call on a text that is not empty removes at
    // least one character, so the loop below ends.
    const auto next = [](std::string_view& s) {
        std::uint32_t n = 0;
        while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
            n = n * 10 + static_cast<std::uint32_t>(s.front() - '0');
            s.remove_prefix(1);
        }
        if (!s.empty()) s.remove_prefix(1);
        return n;
    };
    while (!a.empty() && !b.empty()) {
        // "1-1.4" is read as 1, 1, 4 and so comes before "1-1.10", which a plain text comparison
        // would put first.
        const std::uint32_t x = next(a), y = next(b);
        if (x != y) return x < y;
    }
    // With all shared numbers equal the shorter path comes first, a hub "1-1" before its port
    // "1-1.4". Equal paths give false both ways, as std::sort requires.
    return a.empty() && !b.empty();
}

}  // namespace

bool isProgramName(const char* program)
{
    if (program == nullptr) return false;
    // The name is stored as one unquoted field, so a blank in it would shift all the fields after
    // it. The length leaves room for the terminator.
    const std::size_t n = std::strlen(program);
    if (n == 0 || n >= QUARLIN_PROGRAM_SIZE) return false;
    return std::all_of(program, program + n, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

// A file's group is one its owner belongs to (no one else may give it to
// the file), so a file of the node's group, or of a group the access list
// lets write, shows that its owner may write the device.
bool mayWrite(const WriteRights& rights, uid_t owner, gid_t group)
{
    if (owner == 0) return true;
    // Here neither the node's mode nor the lists count: besides root's, only files of the
    // process's own user are accepted.
    if (rights.processUserOnly) return owner == ::geteuid();
    const auto listed = [](const auto& list, auto id) { return std::find(list.begin(), list.end(), id) != list.end(); };
    return (owner == rights.nodeOwner && rights.ownerMayWrite) || (group == rights.nodeGroup && rights.groupMayWrite) ||
           listed(rights.listedUsers, owner) || listed(rights.listedGroups, group);
}

gid_t groupForFile(const WriteRights& rights)
{
    constexpr auto Leave = static_cast<gid_t>(-1);
    if (rights.processUserOnly) return Leave;
    // getgroups() fails with -1 when there are more groups than the array holds. max() then makes
    // the searched range empty, and only the effective group counts as a member.
    const int count = ::getgroups(static_cast<int>(std::size(supplementaryGroups)), supplementaryGroups);
    const auto member = [&](gid_t g) {
        return g == ::getegid() || std::find(supplementaryGroups, supplementaryGroups + std::max(count, 0), g) !=
                                       supplementaryGroups + std::max(count, 0);
    };
    // Picks a group that mayWrite() will accept when others read the file. With none, the file's
    // group is left alone and its owner has to qualify by uid.
    if (rights.groupMayWrite && member(rights.nodeGroup)) return rights.nodeGroup;
    for (const gid_t g : rights.listedGroups)
        if (member(g)) return g;
    return Leave;
}

void read(const Appearance& appearance, const WriteRights& rights, quarlin_device_record& record)
{
    describe(appearance, record);
    Line why;
    bool missing = false;
    const Descriptor dir(openDirectory(why, missing));
    if (dir.get() < 0) {
        // No directory means nothing was recorded, which is a plain answer; any other failure
        // leaves the state unknown.
        if (!missing) setUnknown(record, why);
        return;
    }
    const std::optional<BootId> boot = bootId();
    if (!boot) return setUnknown(record, "the boot ID cannot be read");
    // Readers take no lock. The rename in writeWhole() gives them either the old or the new file
    // whole, and a write under way shows as a begun entry.
    Merge merge(record, *boot, rights, false);
    mergeFiles(dir.get(), appearance, merge);
}

std::uint32_t recordedWrite(const Appearance& appearance, const WriteRights& rights, const Write& write, Writer& writer,
                            quarlin_device_record& before, Line& notKept)
{
    // `before` describes the device as it was ahead of this write; the write itself is not added
    // to it.
    describe(appearance, before);
    bool missing = false;
    const Descriptor dir(openDirectory(notKept, missing));
    const std::optional<BootId> boot = bootId();
    if (dir.get() >= 0 && !boot) notKept.append("the boot ID cannot be read");
    if (dir.get() < 0 || !boot) {
        // Before as a reader finds it: nothing recorded where there is no directory.
        if (!missing) setUnknown(before, notKept);
        // Trouble with the records does not stop the write; notKept tells the caller why it left
        // no trace.
        return writer.write();
    }
    // Declared after the directory and held to the end of the function, so the merge, the device
    // write and both file writes all happen under it.
    const Descriptor lock(lockAppearance(dir.get(), appearance, notKept));
    const bool ordered = lock.get() >= 0;

    Merge merge(before, *boot, rights, ordered);
    mergeFiles(dir.get(), appearance, merge);

    FileRecord own;
    // Carries on this user's failures, last write and last success; the begun entry is replaced
    // below.
    if (merge.own) own = *merge.own;
    own.boot = *boot;
    own.appearance = appearance;
    // Stored before the device is touched, so a process killed in between leaves a sign that the
    // outcome is unknown. If the files hold a last write 7 and a begun write 8, this one becomes
    // 9.
    own.begun = entryOf(write, merge.highest() + 1, ordered);
    const Name name = Name().append(appearanceName(appearance)).appendf(":%u", static_cast<unsigned>(::geteuid()));
    const gid_t group = groupForFile(rights);
    compose(own, composed);
    Line why;
    const bool keeping = writeWhole(dir.get(), name.c_str(), composed, group, why);
    // An earlier reason, such as the lock not being had, is kept.
    if (!keeping && notKept.empty()) notKept = why;

    const std::uint32_t status = writer.write();
    if (!keeping) return status;

    // The outcome keeps the sequence number and the time of the begun entry, so the time is that
    // of the start.
    Entry done = own.begun;
    done.write.status = status;
    // Without this the stored outcome would still look like a write cut off.
    own.begun = Entry{};
    own.last = done;
    if (status == QUARLIN_SUCCESS)
        own.success = done;
    else
        ++own.failures;
    compose(own, composed);
    // If this fails, the first file stays in place with its begun entry, and readers find the
    // state unknown rather than a stale one.
    if (!writeWhole(dir.get(), name.c_str(), composed, group, why) && notKept.empty()) notKept = why;
    return status;
}

// Positions start at 0, and each call reads the directory anew, so a position may mean another
// device after files have changed. False means the position is past the end, or that the directory
// or the boot ID could not be read.
bool recordedAppearance(std::uint32_t position, Appearance& appearance)
{
    Line why;
    bool missing = false;
    const Descriptor dir(openDirectory(why, missing));
    const std::optional<BootId> boot = bootId();
    if (dir.get() < 0 || !boot) return false;

    // The newest appearance at each port path.
    Candidate* seen = candidates;
    std::size_t count = 0;
    forEachName(dir.get(), [&](const char* name) {
        struct stat st {};
        Line problem;
        FileRecord r;
        if (!readFile(dir.get(), name, st, fileText, problem) || !parse(fileText, r, problem)) return;
        if (r.boot.view() != boot->view()) return;
        // The name must match the appearance inside the file, as mergeFiles() finds files by name
        // only.
        if (!ownerInName(name, appearanceName(r.appearance))) return;
        // Its newest write: the clock the writers read, finer than a file's time.
        const std::int64_t newest = std::max(r.last.write.time_ns, r.begun.write.time_ns);
        // A device plugged in again gets a new address but keeps its port path. If address 5 was
        // last written at time 100 and address 6 at 200, only address 6 is listed. Several users'
        // files of one appearance fall together in the same way.
        for (std::size_t i = 0; i < count; ++i) {
            if (seen[i].appearance.portPath.view() != r.appearance.portPath.view()) continue;
            if (newest > seen[i].newest) seen[i] = {r.appearance, newest};
            return;
        }
        if (count < std::size(candidates)) seen[count++] = {r.appearance, newest};
    });
    std::sort(seen, seen + count, [](const Candidate& a, const Candidate& b) {
        return portPathBefore(a.appearance.portPath, b.appearance.portPath);
    });
    // Checked after the whole walk, because the order is known only once every path was seen.
    if (position >= count) return false;
    appearance = seen[position].appearance;
    return true;
}

}  // namespace quarlin::records
