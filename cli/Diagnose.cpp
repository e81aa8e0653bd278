/*
 * Finds out whether a watchdog write can happen on this host, and prints what stands in its way
 * with a remedy for each problem. Diagnose() gathers the library's view of the devices once in a
 * Scan, then runs the seven checks in turn, each appending finished lines to one Findings list.
 * CheckGroup has to run before CheckSeat, because its result decides whether a missing seat is a
 * problem. The most important problem, or a verdict, is printed first and then the whole list. The
 * exit status depends on the Scan alone, not on the number of problems.
 */
#include "Diagnose.h"

#include "Shown.h"

#include <quarlin/compatibility.h>
#include <quarlin/quarlin.h>
#include <quarlin/status.h>
#include <quarlin/text.h>
#include <watchdog/advice.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It must stand outside the namespace to mean the C
// library's variable; Systemctl passes it on.
extern char** environ;

namespace watchdogset {

// Paths fixed when the program is built. They are looked up below places.root by way of At, while
// the messages about missing files show them without it.
const InstalledFiles Installed{WATCHDOG_DIAGNOSE_LIBRARY_RULES, WATCHDOG_DIAGNOSE_PROGRAM_RULES,
                               WATCHDOG_DIAGNOSE_UDEV_HELPER, WATCHDOG_DIAGNOSE_SYSTEMCTL};

namespace {

using quarlin::Line;
using Path = quarlin::Text<4096>;
using PortPath = quarlin::Text<QUARLIN_PORT_PATH_SIZE>;

// In the order they are printed; the labels are part of each line.
enum class Check { Vendors, Udev, Access, Group, Seat, Container, Unit };
// Indexed by the value of a Check, so a label must stand at the same position as its enumerator.
constexpr std::string_view Labels[] = {"vendors", "udev", "access", "group", "seat", "container", "unit"};

constexpr std::string_view FixMark = " \u2014 fix: ";

// `check` and `problem` are kept beside the finished text so that MostImportant can choose without
// reading the line.
struct Finding {
    Check check = Check::Vendors;
    bool problem = false;
    Line line;  // the whole line, "ok: ..." or "problem: ... — fix: ..."
};

// Room for every line of 32 devices (udev, access, unit) and the rest.
constexpr std::size_t MaxFindings = 128;

// A list that is only appended to: the order of the calls is the order of printing. begin() and
// end() are there for range-based for loops.
class Findings {
public:
    void ok(Check check, std::string_view what) { add(check, false, what, {}); }
    void problem(Check check, std::string_view what, std::string_view fix) { add(check, true, what, fix); }

    const Finding* begin() const { return items_; }
    const Finding* end() const { return items_ + count_; }

private:
    void add(Check check, bool problem, std::string_view what, std::string_view fix)
    {
        // When the list is full, further findings are dropped rather than written past the array.
        // Three lines for each of 32 devices are 96, which leaves 32 for the rest.
        if (count_ == MaxFindings) return;
        Finding& f = items_[count_++];
        f.check = check;
        f.problem = problem;
        // Gives for instance "problem: access: ", after which come the text, the mark and the
        // remedy. An ok line ends after its text.
        f.line.append(problem ? "problem: " : "ok: ").append(Labels[static_cast<int>(check)]).append(": ");
        AppendOneLine(f.line, what);
        if (problem) AppendOneLine(f.line.append(FixMark), fix);
    }

    // What the host's files and programs said may hold any byte: a control
    // character becomes '?', so that each finding stays one line.
    static void AppendOneLine(Line& line, std::string_view text)
    {
        // Bytes from 0x80 on are kept, so UTF-8 characters come through whole; a line end inside a
        // program's message becomes '?'.
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            line.append(byte < 0x20 || byte == 0x7F ? '?' : c);
        }
    }

    Finding items_[MaxFindings];
    std::size_t count_ = 0;
};

using watchdog::DescribeStatus;
using watchdog::FromLibrary;

// The vendor file the library reads: QUARLIN_USB_VENDOR_FILE, as the
// library takes it, or the system's.
std::string_view VendorFile()
{
    return quarlin::vendorFile();
}

bool Simulated()
{
    // Set to whatever value, even an empty one, counts as simulated here.
    return std::getenv("QUARLIN_SIMULATE") != nullptr;
}

Path At(const Places& places, std::string_view path)
{
    // Plain concatenation, so `path` has to begin with '/': root "/tmp/r" and "/dev/bus/usb" give
    // "/tmp/r/dev/bus/usb".
    return Path(places.root).append(path);
}

bool Exists(const Path& path)
{
    struct stat st {};
    // stat follows symbolic links, so a dangling link counts as missing, and so does a path this
    // user may not reach.
    return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const Path& path)
{
    struct stat st {};
    // A plain file of that name does not count: the callers ask for directories that udev and
    // systemd make.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A small file's first bytes, up to the capacity of `text`; errno's value
// when it cannot be read.
template <std::size_t N>
int ReadFile(const Path& path, quarlin::Text<N>& text)
{
    // O_CLOEXEC keeps the descriptor out of the programs RunProgram starts.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[512];
    int error = 0;
    // Reads on until the text is full or the file ends, as one read may return less than there is.
    // The bytes are appended, so the caller must pass an empty text.
    while (text.size() < N) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Saved before close can change errno. What was read up to the error stays in `text`, so a
        // caller that needs the whole must look at the return value.
        if (n < 0) error = errno;
        if (n <= 0) break;
        text.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return error;
}

// The text up to its first line end.
std::string_view FirstLine(std::string_view text)
{
    // Without a line end find gives npos, and the whole text is the line. The result points into
    // `text`, which has to outlive it.
    const std::size_t end = text.find('\n');
    return quarlin::part(text, 0, end);
}

// A program run as udev or a shell would, without a shell: its standard
// output and error together, and how it ended.
struct Ran {
    // The callers test this first: unless it is 0 nothing ran, and the other two fields keep their
    // defaults.
    int error = 0;        // errno's value when it could not be started
    int exitStatus = -1;  // -1 when a signal ended it
    Line output;
};

Ran RunProgram(const Path& program, const char* const argv[], char* const envp[])
{
    Ran ran;
    int fds[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the child; the copies dup2 makes as its
    // output and error do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ran.error = errno;
        return ran;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty standard input, so a program that asks a question gets an end of file instead of
    // waiting at the terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    // Not watchdog-set's held-back stop signals, nor its ignored SIGPIPE.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals are inherited across exec. The empty mask lets the child be
    // stopped as usual, and the default SIGPIPE lets it end when its reader is gone.
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipe);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn returns the error number itself and does not report through errno. It does not
    // search PATH, so `program` has to be a path.
    ran.error = posix_spawn(&pid, program.c_str(), &actions, &attributes, const_cast<char* const*>(argv), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    // This process's copy of the write end is closed by now. Otherwise the read below would never
    // see the end of the output, since a pipe ends only when its last writer has closed it.
    if (ran.error == 0) {
        char buffer[512];
        for (;;) {
            // Goes on to the end of the output however long it is, so that the child does not
            // block on a full pipe.
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            ran.output.append(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        int status = 0;
        // Waits only after the output has been read: the other way round, a child with more output
        // than the pipe holds would wait for this process and this process for it. A signal may
        // interrupt the wait, so it is repeated.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // If a signal ended the child, exitStatus stays -1, which the callers treat like any other
        // failure.
        if (WIFEXITED(status)) ran.exitStatus = WEXITSTATUS(status);
    }
    ::close(fds[0]);
    return ran;
}

// What the library says about the devices, gathered once: the access
// check, the verdict and the unit's instances all need it.
struct Device {
    std::int32_t index = 0;
    PortPath path;
    quarlin::Text<QUARLIN_SERIAL_NUMBER_SIZE> serial;
    // The status of QueryDeviceInfo. The two IDs mean something only when it is QUARLIN_SUCCESS.
    std::uint32_t query = 0;
    std::uint32_t productId = 0, vendorId = 0;
    std::uint32_t access = 0;
    Line reason;

    // A failed query counts as not compatible, so CheckAccess has to look at `query` first to tell
    // the two apart.
    bool compatible() const { return query == QUARLIN_SUCCESS && quarlin::IsCompatibleProduct(productId); }
    bool writable() const { return compatible() && access == QUARLIN_SUCCESS; }
};

// Filled once by ScanDevices and only read afterwards. `devices` holds `count` entries packed from
// the front, so a position in it is not the device's index; Device::index is.
struct Scan {
    bool noVendor = false;
    std::optional<std::uint32_t> notFound;  // why the --device name names no device
    Device devices[QUARLIN_MAX_DEVICE_INDEX + 1];
    std::size_t count = 0;

    std::size_t writable() const
    {
        // Used as a count and as a yes or no: one device that can be opened is enough for the exit
        // status 0.
        std::size_t n = 0;
        for (std::size_t i = 0; i < count; ++i) n += devices[i].writable() ? 1 : 0;
        return n;
    }
};

void Look(Device& d)
{
    // One buffer serves both calls, so the serial number's size must not be smaller than the port
    // path's.
    char text[QUARLIN_SERIAL_NUMBER_SIZE];
    // On failure the field stays empty: Named then falls back to the index, and CheckUnit skips a
    // device without a path.
    if (QuarlinGetPortPath(d.index, text, QUARLIN_PORT_PATH_SIZE) == QUARLIN_SUCCESS) d.path.append(text);
    if (QuarlinGetSerialNumber(d.index, text, sizeof text) == QUARLIN_SUCCESS) d.serial.append(text);
    // Release, bus and address are not needed here, hence the null pointers.
    d.query = QueryDeviceInfo(d.index, &d.productId, &d.vendorId, nullptr, nullptr, nullptr);
    d.reason = FromLibrary([&](char* reason, std::size_t size) {
        // The status is stored from inside the callback, while the text it returns becomes
        // `reason`; both thus come from the same check.
        d.access = QuarlinCheckAccess(d.index, reason, static_cast<std::uint32_t>(size));
        return std::strlen(reason);
    });
}

void ScanDevices(std::optional<std::string_view> name, Scan& scan)
{
    // A query of the automatic index, made only for its status: it tells "no vendor configured"
    // from "nothing plugged in", which an empty device list alone would not.
    scan.noVendor = QueryDeviceInfo(quarlin::AutoDeviceIndex, nullptr, nullptr, nullptr, nullptr, nullptr) ==
                    QUARLIN_ERROR_NO_VENDOR_CONFIGURED;
    if (name) {
        // The library wants a C string, and a string_view need not end with '\0', so the name is
        // copied.
        const quarlin::Text<256> named(*name);
        std::int32_t index = -1;
        const std::uint32_t found = QuarlinFindDevice(named.c_str(), &index);
        if (found != QUARLIN_SUCCESS) {
            // Leaves the scan with no devices. CheckAccess reports the reason, and the verdict
            // cannot be that a write is possible.
            scan.notFound = found;
            return;
        }
        // With a name the scan holds this device alone, so the verdict is about it and not about
        // others that might be writable.
        scan.devices[scan.count++].index = index;
    } else {
        const std::uint32_t mask = GetDevices();
        // Bit i of the mask stands for index i: a mask of 5 gives the indices 0 and 2 at positions
        // 0 and 1. The 1u matters, as shifting a signed 1 by 31 reaches the sign bit.
        for (std::int32_t i = 0; i <= QUARLIN_MAX_DEVICE_INDEX; ++i)
            if (mask & (1u << i)) scan.devices[scan.count++].index = i;
    }
    for (std::size_t i = 0; i < scan.count; ++i) Look(scan.devices[i]);
}

// "path:1-1.4 (serial "A1B2", product ID 0x8040, vendor ID 0x1234)", or
// "index 3" and what is known of it.
Line Named(const Device& d)
{
    Line line;
    if (d.path.empty())
        line.appendf("index %d", d.index);
    else
        line.append("path:").append(d.path);
    // Nothing more is known, so there are no empty brackets.
    if (d.serial.empty() && d.query != QUARLIN_SUCCESS) return line;
    line.append(" (");
    // The comma is added only if the IDs follow; after a failed query the result is for instance
    // index 3 (serial "A1B2").
    if (!d.serial.empty()) line.append("serial ").appendQuoted(d.serial).append(d.query == QUARLIN_SUCCESS ? ", " : "");
    if (d.query == QUARLIN_SUCCESS) line.appendf("product ID 0x%04X, vendor ID 0x%04X", d.productId, d.vendorId);
    return line.append(")");
}

Line AddVendorFix(std::uint32_t vendor)
{
    const std::string_view file = VendorFile();
    // The file name is a string_view, so it is printed with its length (%.*s), which printf
    // formats want as an int. The command uses tee -a under sudo because a plain >> would be
    // opened by the user's own shell without root's rights, and -a keeps the vendors already in
    // the file.
    return Line().appendf("add the line \"0x%04X\" to %.*s (echo 0x%04X | sudo tee -a %.*s), then replug the device",
                          vendor, static_cast<int>(file.size()), file.data(), vendor, static_cast<int>(file.size()),
                          file.data());
}

// 1. Which vendors the library looks for, and compatible devices of others.
void CheckVendors(const Scan& scan, Findings& findings)
{
    const Line vendors =
        FromLibrary([](char* text, std::size_t size) { return QuarlinDescribeVendors(text, std::uint32_t(size)); });
    struct Unconfigured {
        std::uint32_t vendor = 0, product = 0;
        char path[QUARLIN_PORT_PATH_SIZE] = {};
    };
    // Asks for the unconfigured device at a position counted from 0; a status other than success
    // means there are no more.
    const auto unconfigured = [](std::uint32_t position, Unconfigured& u) {
        return QuarlinGetUnconfiguredDevice(position, &u.vendor, &u.product, u.path, sizeof u.path) == QUARLIN_SUCCESS;
    };
    Unconfigured first;
    const bool anyUnconfigured = unconfigured(0, first);
    // One line on the configuration as a whole, the more specific cause first: a malformed setting
    // is to be corrected before a vendor is added. That case is recognised by the library's
    // wording, so a change of that wording would send it to the branches below.
    if (!scan.noVendor)
        findings.ok(Check::Vendors, vendors);
    else if (vendors.view().find(" is malformed") != std::string_view::npos)  // the library's word for it
        findings.problem(Check::Vendors, vendors,
                         "correct it (the line libquarlin printed on standard error names the bad part), then "
                         "replug the device");
    else if (anyUnconfigured)
        findings.problem(Check::Vendors, vendors, AddVendorFix(first.vendor));
    else
        findings.problem(Check::Vendors, vendors,
                         Line("put the device's vendor ID (lsusb shows it: 1234 in \"ID 1234:8040\") into ")
                             .append(VendorFile())
                             .append(", then replug the device"));
    // Then a line for each unconfigured device, starting with the one already fetched. With two
    // devices the first pass reports position 0 and fetches 1, the second reports it and fails to
    // fetch 2, which ends the loop.
    Unconfigured u = first;
    for (std::uint32_t position = 1; anyUnconfigured; ++position) {
        findings.problem(Check::Vendors,
                         Line().appendf("path:%s is a compatible product (0x%04X) of vendor 0x%04X, which is not "
                                        "configured",
                                        u.path, u.product, u.vendor),
                         AddVendorFix(u.vendor));
        if (!unconfigured(position, u)) break;
    }
}

// A USB device as sysfs lists it: its kernel name (the port path) and IDs.
struct SysfsDevice {
    // Under /sys/bus/usb/devices a device's directory is named by its port path, so this can be
    // shown as path:NAME.
    PortPath name;
    std::uint16_t vendor = 0, product = 0;
};

// Used as it stands, without places.root, unlike the paths that go through At.
constexpr char SysfsUsbDevices[] = "/sys/bus/usb/devices";

// idVendor or idProduct: four hexadecimal digits and a line end.
std::optional<std::uint16_t> ReadUsbId(const char* device, const char* attribute)
{
    quarlin::Text<16> text;
    // The directory also lists interfaces such as 1-1:1.0, which have no idVendor file. The failed
    // read leaves them out.
    if (ReadFile(Path(SysfsUsbDevices).appendf("/%s/%s", device, attribute), text) != 0) return std::nullopt;
    const std::string_view id = FirstLine(text);
    if (id.size() != 4) return std::nullopt;
    std::uint16_t value = 0;
    for (const char c : id) {
        // Lower-case digits only, as the kernel writes them. "8040" builds up as 0x8, 0x80, 0x804,
        // 0x8040, and four digits cannot exceed 16 bits.
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

// The plugged-in devices with a compatible product ID, in name order.
std::size_t CompatibleSysfsDevices(SysfsDevice (&found)[QUARLIN_MAX_DEVICE_INDEX + 1])
{
    DIR* dir = ::opendir(SysfsUsbDevices);
    // A host without this directory simply has no devices to ask about.
    if (dir == nullptr) return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and "..", and whatever comes once the array is full.
        if (entry->d_name[0] == '.' || count == std::size(found)) continue;
        const auto vendor = ReadUsbId(entry->d_name, "idVendor");
        const auto product = ReadUsbId(entry->d_name, "idProduct");
        if (!vendor || !product || !quarlin::IsCompatibleProduct(*product)) continue;
        std::size_t at = count++;
        // readdir gives no order, so each device is inserted at its place by moving the later
        // names up. With 1-1 and 1-4 present, 1-2 moves 1-4 to position 2 and takes position 1.
        // Names compare as text, so 1-10 comes before 1-2.
        for (; at > 0 && found[at - 1].name.view() > std::string_view(entry->d_name); --at) found[at] = found[at - 1];
        found[at] = {PortPath(entry->d_name), *vendor, *product};
    }
    ::closedir(dir);
    return count;
}

// The value of a KEY= line of a helper's or a state file's output.
std::optional<std::string_view> Value(std::string_view text, std::string_view key)
{
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // The last line may lack its line end; it then reaches to the end of the text.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = quarlin::part(text, at, end - at);
        // The '=' must follow the key directly, so asking for SEAT does not find SEAT_X=. "SEAT="
        // gives an empty value, which is not the same as nullopt for a missing key.
        if (line.size() > key.size() && quarlin::startsWith(line, key) && line[key.size()] == '=')
            return quarlin::part(line, key.size() + 1);
        at = end + 1;
    }
    return std::nullopt;
}

// The first line of the helper's output that is not one of its KEY=VALUE
// answers: what it complains of on standard error.
std::string_view Complaint(std::string_view output)
{
    for (std::size_t at = 0; at < output.size();) {
        std::size_t end = output.find('\n', at);
        if (end == std::string_view::npos) end = output.size();
        const std::string_view line = quarlin::part(output, at, end - at);
        // RunProgram mixes standard output and error, so the answers are told from the complaints
        // by their QUARLIN_ prefix.
        if (!line.empty() && !quarlin::startsWith(line, "QUARLIN_")) return line;
        at = end + 1;
    }
    return {};
}

// What udev's helper says of one device, asked as the rule asks it, in an
// environment like udev's: no QUARLIN_USB_VENDORS (a user's own does not
// reach udev), only the files' places where they are moved.
void AskHelper(const Path& helper, const SysfsDevice& device, Findings& findings)
{
    // Lower-case digits, as sysfs gives them to the rule.
    const quarlin::Text<8> v = quarlin::Text<8>().appendf("%04x", device.vendor);
    const quarlin::Text<8> p = quarlin::Text<8>().appendf("%04x", device.product);
    // The helper's path, then vendor and product. The pointers refer to the texts above, which
    // live until the helper has ended.
    const char* const argv[] = {helper.c_str(), v.c_str(), p.c_str(), nullptr};
    // These hold the NAME=VALUE strings envp points into, so they must live as long as the call.
    // envp has a third entry for the null pointer that ends the list.
    Path files[2];
    char* envp[3] = {};
    std::size_t n = 0;
    for (const char* name : {"QUARLIN_USB_VENDOR_FILE", "QUARLIN_USB_GROUP_FILE"}) {
        if (const char* value = std::getenv(name)) {
            files[n].appendf("%s=%s", name, value);
            // posix_spawn's type asks for char*, though it does not change the strings.
            envp[n] = const_cast<char*>(files[n].c_str());
            ++n;
        }
    }
    const Ran ran = RunProgram(helper, argv, envp);
    Line what;
    what.appendf("path:%s (0x%04X:0x%04X): ", device.name.c_str(), device.vendor, device.product);
    if (ran.error != 0) {
        findings.problem(Check::Udev, what.appendf("cannot run %s: %s", helper.c_str(), std::strerror(ran.error)),
                         "install libquarlin-common again");
        return;
    }
    // Exit status 0 alone is not enough: the helper also ends well when the device is not its
    // concern, and only QUARLIN_DEVICE=1 means that the rule applies.
    if (ran.exitStatus == 0 && Value(ran.output, "QUARLIN_DEVICE") == std::string_view("1")) {
        what.append("the udev rule gives it to the user at the seat");
        const auto group = Value(ran.output, "QUARLIN_GROUP");
        if (group && !group->empty()) what.append(" and the group ").append(*group);
        // The device is given out, yet the helper complained of something, which is put down to
        // the group file. That is worth a problem line although the answer was yes.
        if (const std::string_view complaint = Complaint(ran.output); !complaint.empty())
            findings.problem(Check::Udev, what.append(", and its helper says: ").append(complaint),
                             "correct the group file (libquarlin(7)), then replug the device");
        else
            findings.ok(Check::Udev, what);
        return;
    }
    if (ran.exitStatus == 0) {
        what.appendf("the udev rule gives it to no one: vendor 0x%04X is not configured for udev", device.vendor);
        Line fix = AddVendorFix(device.vendor);
        // A user who set QUARLIN_USB_VENDORS sees the device through the library and would wonder
        // why udev does not, so the remedy starts with the reason.
        if (std::getenv("QUARLIN_USB_VENDORS") != nullptr)
            fix = Line("QUARLIN_USB_VENDORS reaches the library, not udev: ").append(fix);
        findings.problem(Check::Udev, what, fix);
        return;
    }
    what.append("the udev rule's helper refuses: ").append(FirstLine(ran.output));
    // 1 is taken as the helper's ordinary refusal. Another status is shown as it is, -1 for a
    // helper that a signal ended.
    if (ran.exitStatus != 1) what.appendf(" (exit status %d)", ran.exitStatus);
    findings.problem(Check::Udev, what,
                     Line("correct ").append(VendorFile()).append(", then replug the device (libquarlin(7))"));
}

// 2. The rules installed, and what they make of each compatible device.
void CheckUdev(const Places& places, Findings& findings)
{
    if (Simulated()) {
        findings.ok(Check::Udev, "the devices are simulated (QUARLIN_SIMULATE): udev plays no part");
        return;
    }
    const std::string_view files[] = {Installed.libraryRules, Installed.programRules, Installed.udevHelper};
    Line missing, present;
    // Each file goes to one of the two lists with ", " in front; part(..., 2) below drops the
    // first of these separators.
    for (const std::string_view file : files) (Exists(At(places, file)) ? present : missing).append(", ").append(file);
    if (!missing.empty())
        findings.problem(Check::Udev, Line("not installed: ").append(quarlin::part(missing, 2)),
                         "install the packages libquarlin-common and watchdog-set again (sudo apt-get install "
                         "--reinstall libquarlin-common watchdog-set)");
    else
        findings.ok(Check::Udev, Line("installed: ").append(quarlin::part(present, 2)));
    const Path helper = At(places, Installed.udevHelper);
    // A missing helper has been reported above, and without it there is nothing to ask.
    if (!Exists(helper)) return;
    SysfsDevice devices[QUARLIN_MAX_DEVICE_INDEX + 1];
    // Taken from sysfs and not from the Scan, so that devices of vendors the library does not look
    // for are asked about too. A --device name does not narrow this list.
    const std::size_t count = CompatibleSysfsDevices(devices);
    for (std::size_t i = 0; i < count; ++i) AskHelper(helper, devices[i], findings);
}

// 3. Whether this process may open each device.
void CheckAccess(std::optional<std::string_view> name, const Scan& scan, Findings& findings)
{
    // notFound is set only when a name was given, so *name is valid here.
    if (scan.notFound) {
        findings.problem(
            Check::Access,
            Line("no device is named ").appendQuoted(*name).append(": ").append(DescribeStatus(*scan.notFound)),
            "see the devices and their names with watchdog-set --list");
        return;
    }
    // No name was given in this case: a named device either was found and counts as one, or was
    // dealt with above.
    if (scan.count == 0) {
        if (scan.noVendor)
            findings.problem(Check::Access, "no device can be reached without a vendor ID",
                             "configure the vendor first (see vendors)");
        else
            findings.problem(Check::Access, "no device of the configured vendors is plugged in",
                             "plug the device in (lsusb lists what is plugged in)");
        return;
    }
    for (std::size_t i = 0; i < scan.count; ++i) {
        const Device& d = scan.devices[i];
        Line what = Named(d);
        // The order of these tests matters. A failed query also makes compatible() false, so it
        // comes first, or the device would be called incompatible and its problem lost.
        if (d.query != QUARLIN_SUCCESS)
            findings.problem(Check::Access, what.append(": cannot be queried: ").append(DescribeStatus(d.query)),
                             "replug the device and run this again");
        else if (!d.compatible())
            findings.ok(Check::Access, what.append(": not a compatible product, left alone"));
        else if (d.writable())
            findings.ok(Check::Access, what.append(": this process may open it"));
        else if (d.access == QUARLIN_ERROR_ACCESS_DENIED)
            findings.problem(Check::Access, what.append(": cannot be opened: ").append(d.reason),
                             "give this user the device: the group setting (see group), a session at the seat (see "
                             "seat) or root; replug it once udev would give it (see udev)");
        else
            findings.problem(
                Check::Access,
                what.append(": cannot be opened: ").append(DescribeStatus(d.access)).append(": ").append(d.reason),
                "replug the device and run this again");
    }
    // An incompatible device gets an ok line of its own. If there are only such devices, this adds
    // the problem that explains why no write is possible.
    if (scan.writable() == 0) {
        bool anyCompatible = false;
        for (std::size_t i = 0; i < scan.count; ++i) anyCompatible = anyCompatible || scan.devices[i].compatible();
        if (!anyCompatible)
            findings.problem(Check::Access, "none of the devices is a compatible product",
                             "plug in a compatible device (product ID 0x8040-0x805F or 0x8140-0x815F)");
    }
}

// The effective user, since that is whose rights count when a device node is opened.
struct Who {
    uid_t uid = ::geteuid();
    // Points into storage of the C library that a later getpwuid or getpwnam may overwrite, so
    // neither must be called while a Who is in use. Null for a uid without an entry, as happens in
    // containers.
    const passwd* user = ::getpwuid(::geteuid());

    bool root() const { return uid == 0; }
    std::string_view name() const { return user != nullptr ? user->pw_name : "this user"; }
};

bool InProcessGroups(gid_t gid)
{
    // getgroups need not include the effective group, so that one is compared on its own.
    if (::getegid() == gid) return true;
    // With a size of 0 getgroups only returns how many groups there are, which sizes the array.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    auto* groups = static_cast<gid_t*>(std::malloc(sizeof(gid_t) * static_cast<std::size_t>(count)));
    if (groups == nullptr) return false;
    const int got = ::getgroups(count, groups);
    bool found = false;
    // If the second call fails, `got` is -1 and the loop does not run, so the answer is no.
    for (int i = 0; i < got && !found; ++i) found = groups[i] == gid;
    std::free(groups);
    return found;
}

bool MemberInDatabase(const group& g, const Who& who)
{
    // A user without an entry in the database has no membership there to find.
    if (who.user == nullptr) return false;
    // The member list usually leaves out those who have the group as their primary one, so that is
    // compared separately.
    if (who.user->pw_gid == g.gr_gid) return true;
    for (char** member = g.gr_mem; *member != nullptr; ++member)
        if (std::strcmp(*member, who.user->pw_name) == 0) return true;
    return false;
}

// 4. The group the udev rule gives the devices to, and this user in it.
// Returns whether that group gives this process the devices.
bool CheckGroup(const Who& who, bool writable, Findings& findings)
{
    char name[64] = {};
    // The library fills `name` and the description in one call. An empty name afterwards means
    // that no group is set, and its text says so in the ok line.
    Line text = FromLibrary([&](char* line, std::size_t size) {
        return QuarlinDescribeDeviceGroup(name, sizeof name, line, static_cast<std::uint32_t>(size));
    });
    if (name[0] == '\0') {
        findings.ok(Check::Group, text);
        return false;
    }
    const group* g = ::getgrnam(name);
    if (g == nullptr) {
        findings.problem(Check::Group, text.appendf(": there is no group %s on this host", name),
                         Line().appendf("create it (sudo groupadd --system %s), then replug the devices", name));
        return false;
    }
    // What counts is the groups this process carries, not the database: they are fixed at login,
    // so a later usermod does not reach a running session.
    if (InProcessGroups(g->gr_gid)) {
        findings.ok(Check::Group, text.append(": this process is in it"));
        return true;
    }
    const bool member = MemberInDatabase(*g, who);
    // The group is not what gives the access here, hence false, but nothing is missing either:
    // root passes without it, or a device can already be opened.
    if (who.root() || writable) {
        findings.ok(Check::Group, text.append(who.root() ? ": root needs no group"
                                                         : ": this process is not in it, and needs it not now"));
        return false;
    }
    // In the database but not in the process means that a new login is enough. Otherwise the user
    // has to be added, with usermod's -a so that the other groups are kept.
    if (member)
        findings.problem(Check::Group,
                         text.append(": ").append(who.name()).append(" joined it after this process's login"),
                         Line().appendf("log in again (or run 'newgrp %s') to take up the membership", name));
    else
        findings.problem(Check::Group, text.append(": ").append(who.name()).append(" is not in it"),
                         Line().appendf("sudo usermod -a -G %s %.*s, then log in again", name,
                                        static_cast<int>(who.name().size()), who.name().data()));
    return false;
}

// A session ID as logind names its state files: letters and digits.
bool IsSessionId(std::string_view id)
{
    // The ID becomes part of a file name in CheckSeat, so characters such as '/' and '.' must not
    // get through.
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// 5. Whether uaccess, the rule's grant to the user at the seat, reaches
// this process: only a local session, the active one at its seat, has it.
void CheckSeat(const Places& places, const Who& who, bool needed, Findings& findings)
{
    if (who.root()) {
        findings.ok(Check::Seat, "root opens the devices without a session at the seat");
        return;
    }
    Line what;
    bool atSeat = false;
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id == nullptr || *id == '\0') {
        what.append(
            "this process is in no login session (XDG_SESSION_ID is not set: a service, su or sudo), so "
            "uaccess gives it no device");
    } else if (!IsSessionId(id)) {
        what.append("XDG_SESSION_ID ").appendQuoted(id).append(" names no session");
    } else {
        quarlin::Text<4096> state;
        const Path file = At(places, "/run/systemd/sessions/").append(id);
        // An unreadable file leaves `state` empty, which the first branch below reports. A session
        // without SEAT, such as one over ssh, gives an empty seat and goes to the second.
        const std::string_view seat = ReadFile(file, state) == 0 ? Value(state, "SEAT").value_or("") : "";
        if (state.empty())
            what.appendf("session %s is not known to systemd-logind (no %s)", id, file.c_str());
        else if (seat.empty())
            what.appendf(
                "session %s is at no seat (%s), so uaccess gives it no device", id,
                Value(state, "REMOTE") == std::string_view("1") ? "a remote login, as over ssh" : "not a local login");
        else if (Value(state, "ACTIVE") != std::string_view("1"))
            what.appendf("session %s at %.*s is not the active one there, and uaccess follows the active one", id,
                         static_cast<int>(seat.size()), seat.data());
        else {
            what.appendf("session %s is the active one at %.*s: uaccess gives its user the devices", id,
                         static_cast<int>(seat.size()), seat.data());
            // The one case in which uaccess applies: a known session, at a seat, with ACTIVE=1.
            atSeat = true;
        }
    }
    // When the devices can be opened already, or the group gives them, the same text is printed as
    // ok: a missing seat is then worth knowing but needs no remedy.
    if (atSeat || !needed)
        findings.ok(Check::Seat, what);
    else
        findings.problem(Check::Seat, what,
                         "log in at the seat, or use the group setting (libquarlin(7)), or run as root");
}

// The container's name: /run/systemd/container, or container= in the
// environment of process 1. Empty when neither says so.
quarlin::Text<64> ContainerName(const Places& places, Line& unsure)
{
    quarlin::Text<64> name;
    quarlin::Text<256> file;
    // This file settles it. Process 1's environment, which other users normally may not read, is
    // looked at only without it.
    if (ReadFile(At(places, "/run/systemd/container"), file) == 0) return name.append(FirstLine(file));
    quarlin::Text<65536> environment;
    const Path environ1 = At(places, "/proc/1/environ");
    if (const int error = ReadFile(environ1, environment); error != 0) {
        // An absent file adds no remark. Another failure, such as a refused permission, is put
        // into `unsure`, so that "not a container" does not sound more certain than it is.
        if (error != ENOENT) unsure.appendf(" (%s cannot be read: %s)", environ1.c_str(), std::strerror(error));
        return name;
    }
    const std::string_view all = environment;
    for (std::size_t at = 0; at < all.size();) {
        // The variables in /proc/1/environ are separated by '\0', not by line ends.
        // "container=lxc" gives "lxc", the 10 characters of the name and '=' taken off.
        std::size_t end = all.find('\0', at);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view variable = quarlin::part(all, at, end - at);
        if (quarlin::startsWith(variable, "container=")) return name.append(quarlin::part(variable, 10));
        at = end + 1;
    }
    return name;
}

// 6. Whether the USB device nodes are here at all.
void CheckContainer(const Places& places, Findings& findings)
{
    if (Simulated()) {
        findings.ok(Check::Container, "the devices are simulated (QUARLIN_SIMULATE): no device node is needed");
        return;
    }
    Line unsure;
    // Must come before `what` is built, as it also fills `unsure`.
    const quarlin::Text<64> name = ContainerName(places, unsure);
    const bool nodes = IsDirectory(At(places, "/dev/bus/usb"));
    Line what;
    if (name.empty())
        what.append("not a container").append(unsure);
    else
        what.append("a container (").append(name).append(")");
    // The nodes decide between ok and problem. Whether this is a container decides only the
    // remedy: inside one they must be passed in from the host.
    if (nodes) {
        findings.ok(Check::Container, what.append(", with the USB device nodes (/dev/bus/usb)"));
    } else if (!name.empty()) {
        findings.problem(Check::Container, what.append(" without the USB device nodes: /dev/bus/usb is missing"),
                         "give the container the host's /dev/bus/usb (a bind mount, or its manager's device option)");
    } else {
        findings.problem(Check::Container, what.append(", but /dev/bus/usb is missing: no USB device node at all"),
                         "plug the device in (the nodes appear with the first USB device), or mount devtmpfs on /dev");
    }
}

// `systemctl VERB UNIT`, and its answer's first line.
Ran Systemctl(const Places& places, const char* verb, const char* unit)
{
    const Path systemctl = At(places, Installed.systemctl);
    const char* const argv[] = {systemctl.c_str(), verb, unit, nullptr};
    // Runs with this process's own environment, unlike udev's helper, which gets one made for it.
    return RunProgram(systemctl, argv, environ);
}

// 7. The unit that configures each device as it appears.
void CheckUnit(const Places& places, const Scan& scan, Findings& findings)
{
    // systemd makes this directory when it runs as the system's manager. Without it systemctl
    // could not answer, so the check ends as ok.
    if (!IsDirectory(At(places, "/run/systemd/system"))) {
        findings.ok(Check::Unit, "systemd does not run here: no unit to check");
        return;
    }
    constexpr char Template[] = "watchdog-set@.service";
    const Ran enabled = Systemctl(places, "is-enabled", Template);
    if (enabled.error != 0) {
        findings.problem(Check::Unit,
                         Line().appendf("cannot run %.*s: %s", static_cast<int>(Installed.systemctl.size()),
                                        Installed.systemctl.data(), std::strerror(enabled.error)),
                         "install systemd's systemctl, or check the unit by hand");
        return;
    }
    const std::string_view answer = FirstLine(enabled.output);
    // The exit status decides and the answer is only quoted, since is-enabled ends with 0 for
    // other words than "enabled" too, such as "static".
    if (enabled.exitStatus == 0)
        findings.ok(Check::Unit, Line().appendf("%s is ", Template).append(answer));
    else
        findings.problem(Check::Unit,
                         Line()
                             .appendf("%s is ", Template)
                             .append(answer.empty() ? "not enabled" : answer)
                             .append(": a device that appears gets no configuration"),
                         Line().appendf("sudo systemctl enable %s", Template));
    for (std::size_t i = 0; i < scan.count; ++i) {
        const Device& d = scan.devices[i];
        // The unit's instance is named by the port path, so a device without one cannot be asked
        // about; incompatible devices are passed over.
        if (!d.compatible() || d.path.empty()) continue;
        // Port path 1-1.4 gives watchdog-set@1-1.4.service. The fixed parts take 21 of the 64
        // characters.
        const quarlin::Text<64> unit = quarlin::Text<64>().appendf("watchdog-set@%s.service", d.path.c_str());
        const Ran active = Systemctl(places, "is-active", unit.c_str());
        const std::string_view state = FirstLine(active.output);
        // Only "failed" is a problem. is-active also exits with an error for a unit that is merely
        // inactive, so the word is read and not the status. No answer at all shows as "unknown".
        if (state == "failed")
            findings.problem(
                Check::Unit, Line(unit).append(" failed"),
                Line("journalctl -u ").append(unit).append(" says why; sudo systemctl restart ").append(unit));
        else
            findings.ok(Check::Unit, Line(unit).append(" is ").append(state.empty() ? "unknown" : state));
    }
}

// The verdict: with no write possible, a container without nodes first
// (nothing else matters there), then the first problem in check order;
// with a write possible, the first problem in check order.
const Finding* MostImportant(const Findings& findings, bool writable)
{
    // In a container without device nodes, advice on groups or seats would lead nowhere, so its
    // problem goes ahead of the order. The pointer returned refers into `findings`; null means
    // that there is no problem.
    if (!writable)
        for (const Finding& f : findings)
            if (f.problem && f.check == Check::Container) return &f;
    for (const Finding& f : findings)
        if (f.problem) return &f;
    return nullptr;
}

void PutLine(std::string_view text)
{
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// Finished lines go through Shown first, while the string_view overload above writes its bytes as
// they are.
template <std::size_t N>
void PutLine(const quarlin::Text<N>& text)
{
    PutLine(Shown(text).view());
}

}  // namespace

int Diagnose(std::optional<std::string_view> device, const Places& places)
{
    Scan scan;
    ScanDevices(device, scan);
    // Settled before the checks run. It decides what CheckGroup and CheckSeat call a problem,
    // which finding leads, and the exit status.
    const bool writable = scan.writable() > 0;
    const Who who;

    Findings findings;
    CheckVendors(scan, findings);
    CheckUdev(places, findings);
    CheckAccess(device, scan, findings);
    const bool byGroup = CheckGroup(who, writable, findings);
    // A seat is needed only if no device can be opened and the group does not give them to this
    // process either.
    CheckSeat(places, who, !writable && !byGroup, findings);
    CheckContainer(places, findings);
    CheckUnit(places, scan, findings);

    if (const Finding* first = MostImportant(findings, writable)) {
        // This line appears again at its place in the list below. It may also lead when a write is
        // possible, for example when the unit is not enabled; the exit status is 0 all the same.
        PutLine(first->line);
    } else if (!writable) {
        // For the case that no check found a problem and yet no device is writable: the exit
        // status is 1 then, so the first line must not say ok.
        PutLine(std::string_view("problem: verdict: no write is possible \u2014 fix: see the lines below"));
    } else {
        Line verdict("ok: verdict: a write is possible to ");
        // Empty before the first device and ", " from then on, so the names are separated without
        // a trailing comma.
        const char* separator = "";
        for (std::size_t i = 0; i < scan.count; ++i) {
            if (!scan.devices[i].writable()) continue;
            verdict.append(separator).append(Named(scan.devices[i]));
            separator = ", ";
        }
        PutLine(verdict);
    }
    for (const Finding& f : findings) PutLine(f.line);
    return writable ? 0 : 1;
}

}  // namespace watchdogset
