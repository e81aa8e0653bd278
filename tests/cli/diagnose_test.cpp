// watchdog-set --diagnose: each fault a host can have, on a host made up
// for it (simulated devices, or emulated ones on umockdev's bus, and the
// files the diagnosis reads below a root of the test's own), is named by
// the first line, with its fix, and the exit status says whether a write
// would be possible.

#include "Diagnose.h"
#include "RunProgram.h"
#include "UsbTestbed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using watchdogset::Installed;

constexpr std::string_view Fix = " \u2014 fix: ";

struct Fault {
    const char* name = "";
    std::map<std::string, std::string> environment{};  // QUARLIN_SIMULATE, say
    std::vector<usbtest::Device> plugged{};
    std::string vendors{};                   // the vendor file's text; empty: there is none
    std::string group{};                     // the group file's text; empty: there is none
    std::optional<std::string> container{};  // /run/systemd/container's text; then no /dev/bus/usb
    const char* systemctl = nullptr;         // systemd runs, and its systemctl is this script
    bool deniedNode = false;                 // the devices' nodes open for no one, run as a user who is not root
    std::string session{};                   // logind's state file of XDG_SESSION_ID 7; empty: none
    std::vector<std::string> device{};       // the driver's DEVICE argument
    int exitCode = 0;
    std::string first{};  // the first line, or its start when `fix` is given; {vendors}: the vendor file
    std::string fix{};    // how the first line ends, after " — fix: "
    std::string also{};   // a line of the checks that explains it
};

void PrintTo(const Fault& f, std::ostream* os)
{
    *os << f.name;
}

void Write(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644))
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, mode);
}

std::string Replaced(std::string text, const std::string& what, const std::string& by)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
        text.replace(at, what.size(), by);
    return text;
}

// Unit states as a host's systemctl gives them: the template not enabled,
// each instance inactive; or the template enabled, and the instance of the
// device at 0-1 failed.
constexpr char DisabledSystemctl[] = R"(#!/bin/sh
case "$1" in
is-enabled) echo disabled; exit 1 ;;
is-active) echo inactive; exit 3 ;;
esac
exit 2
)";
constexpr char FailedSystemctl[] = R"(#!/bin/sh
case "$1 $2" in
"is-enabled watchdog-set@.service") echo enabled; exit 0 ;;
"is-active watchdog-set@0-1.service") echo failed; exit 3 ;;
esac
exit 2
)";

class Diagnosis : public ::testing::TestWithParam<Fault> {
protected:
    void SetUp() override
    {
        if (!bed.available()) GTEST_SKIP() << usbtest::UsbTestbed::unavailableReason();
        // A host with everything in place: both rules and the helper
        // installed, the USB nodes there, no systemd.
        Write(At(Installed.libraryRules), "# 70-quarlin.rules\n");
        Write(At(Installed.programRules), "# 71-watchdog-set.rules\n");
        fs::create_directories(At(Installed.udevHelper).parent_path());
        fs::create_symlink(QUARLIN_UDEV_HELPER, At(Installed.udevHelper));
        fs::create_directories(At("/dev/bus/usb"));
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path At(std::string_view path) const { return fs::path(root).concat(path.begin(), path.end()); }

    // A row with a session is about a user who is not root.
    static constexpr uid_t OtherUser = 65534;
    static bool AsAnotherUser(const Fault& f) { return f.deniedNode && !f.session.empty() && ::geteuid() == 0; }

    // Whether that user may run the driver where the build is: not from a
    // checkout in root's home.
    static bool OtherUserReachesTheDriver()
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const bool reaches = ::setgroups(0, nullptr) == 0 && ::setgid(OtherUser) == 0 && ::setuid(OtherUser) == 0 &&
                                 ::access(DIAGNOSE_TEST_DRIVER, X_OK) == 0;
            ::_exit(reaches ? 0 : 1);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Made up as the row says, then diagnosed by the driver.
    clitest::Run Diagnose(const Fault& f)
    {
        if (!f.vendors.empty()) Write(vendorFile, f.vendors);
        if (!f.group.empty()) Write(groupFile, f.group);
        if (f.container) {
            Write(At("/run/systemd/container"), *f.container);
            fs::remove_all(At("/dev/bus/usb"));
        }
        if (!f.session.empty()) Write(At("/run/systemd/sessions/7"), f.session);
        if (f.systemctl != nullptr) {
            fs::create_directories(At("/run/systemd/system"));
            Write(At(Installed.systemctl), f.systemctl, fs::perms(0755));
        }
        for (const usbtest::Device& device : f.plugged) {
            const std::string syspath = bed.plug(device);
            if (f.deniedNode) bed.denyAccess(syspath);
        }
        std::map<std::string, std::string> environment = f.environment;
        environment.emplace("QUARLIN_USB_VENDOR_FILE", vendorFile);
        environment.emplace("QUARLIN_USB_GROUP_FILE", groupFile);
        environment.emplace("XDG_SESSION_ID", "");
        std::vector<std::string> args{root};
        args.insert(args.end(), f.device.begin(), f.device.end());
        if (!f.deniedNode || ::geteuid() != 0) return clitest::RunProgram(DIAGNOSE_TEST_DRIVER, args, environment);
        // As root without the capabilities that pass over file modes: the
        // node's mode then applies, and the build stays reachable wherever
        // it is (a checkout in root's own home, say).
        if (!AsAnotherUser(f)) {
            args.insert(args.begin(), {"--bounding-set=-dac_override,-dac_read_search", DIAGNOSE_TEST_DRIVER});
            return clitest::RunProgram("/usr/bin/setpriv", args, environment);
        }
        // A session's user, who is not root: one who may read the bed's
        // files but not the node. The bed's directory takes that user's
        // sockets too, and its ioctl sockets, which the preload connects to
        // for every node it opens, take that user's connections.
        if (const char* bedDir = std::getenv("UMOCKDEV_DIR")) {
            fs::permissions(bedDir, fs::perms(01777));
            const fs::path sockets = fs::path(bedDir) / "ioctl";
            if (fs::exists(sockets))
                for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sockets))
                    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0777));
        }
        ::chmod(root.c_str(), 0755);
        args.insert(args.begin(), {"--reuid=" + std::to_string(OtherUser), "--regid=" + std::to_string(OtherUser),
                                   "--clear-groups", DIAGNOSE_TEST_DRIVER});
        return clitest::RunProgram("/usr/bin/setpriv", args, environment);
    }

    usbtest::UsbTestbed bed;
    const std::string root = clitest::FreshPath("root");
    const std::string vendorFile = clitest::FreshPath("usb-vendors");
    const std::string groupFile = clitest::FreshPath("usb-group");
};

TEST_P(Diagnosis, TheFirstLineNamesTheFaultAndItsFix)
{
    const Fault& f = GetParam();
    if (AsAnotherUser(f) && !OtherUserReachesTheDriver())
        GTEST_SKIP() << "user " << OtherUser << " cannot run " << DIAGNOSE_TEST_DRIVER << " where it is built";
    const clitest::Run run = Diagnose(f);
    const std::vector<std::string> lines = clitest::Lines(run.out);
    ASSERT_FALSE(lines.empty()) << run.err;
    const std::string& first = lines[0];
    const std::string expected = Replaced(f.first, "{vendors}", vendorFile);
    if (f.fix.empty()) {
        EXPECT_EQ(first, expected) << run.out;
    } else {
        EXPECT_TRUE(first.starts_with(expected)) << "expected the start: " << expected << "\n" << run.out;
        const std::string fix = std::string(Fix) + Replaced(f.fix, "{vendors}", vendorFile);
        EXPECT_TRUE(first.ends_with(fix)) << "expected the end: " << fix << "\n" << run.out;
    }
    EXPECT_EQ(run.exitCode, f.exitCode) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    if (!f.also.empty()) {
        EXPECT_NE(std::find(lines.begin() + 1, lines.end(), f.also), lines.end()) << run.out;
    }
    // A problem in the verdict is one of the checks' own lines, and every
    // line is a finding.
    if (first.starts_with("problem: ")) {
        EXPECT_NE(std::find(lines.begin() + 1, lines.end(), first), lines.end()) << run.out;
    }
    for (const std::string& line : lines)
        EXPECT_TRUE(line.starts_with("ok: ") || (line.starts_with("problem: ") && line.find(Fix) != std::string::npos))
            << line;
}

const usbtest::Device Compatible{.vendorId = 0x1234, .productId = 0x8040, .ports = {1}};

INSTANTIATE_TEST_SUITE_P(
    WatchdogSet, Diagnosis,
    ::testing::Values(
        Fault{.name = "NothingWrong",
              .environment = {{"QUARLIN_SIMULATE", "0=0x8040"}},
              .first = "ok: verdict: a write is possible to path:0-1 (product ID 0x8040, vendor ID 0x0000)"},
        Fault{.name = "NoVendorConfigured",
              .plugged = {Compatible},
              .exitCode = 1,
              .first = "problem: vendors: ",
              .fix = "add the line \"0x1234\" to {vendors} (echo 0x1234 | sudo tee -a {vendors}), then replug the "
                     "device"},
        Fault{.name = "AnotherVendorsDevice",
              .plugged = {{.vendorId = 0x4321, .productId = 0x8041, .ports = {2}}},
              .vendors = "0x1234\n",
              .exitCode = 1,
              .first = "problem: vendors: path:1-2 is a compatible product (0x8041) of vendor 0x4321, which is not "
                       "configured",
              .fix = "add the line \"0x4321\" to {vendors} (echo 0x4321 | sudo tee -a {vendors}), then replug the "
                     "device"},
        Fault{.name = "NoDevice",
              .vendors = "0x1234\n",
              .exitCode = 1,
              .first = "problem: access: no device of the configured vendors is plugged in",
              .fix = "plug the device in (lsusb lists what is plugged in)"},
        Fault{.name = "SimulatedWithoutAccess",
              .environment = {{"QUARLIN_SIMULATE", "0=0x8040,open=ACCESS_DENIED"}},
              .exitCode = 1,
              .first = "problem: access: path:0-1 (product ID 0x8040, vendor ID 0x0000): cannot be opened: ",
              .fix = "give this user the device: the group setting (see group), a session at the seat (see seat) or "
                     "root; replug it once udev would give it (see udev)"},
        Fault{.name = "NodeWithoutAccess",
              .plugged = {Compatible},
              .vendors = "0x1234\n",
              .deniedNode = true,
              .exitCode = 1,
              .first = "problem: access: path:1-1 (product ID 0x8040, vendor ID 0x1234): cannot be opened: ",
              .fix = "give this user the device: the group setting (see group), a session at the seat (see seat) or "
                     "root; replug it once udev would give it (see udev)"},
        // Over ssh: a session, but at no seat, so uaccess gives nothing.
        Fault{.name = "RemoteSessionWithoutAccess",
              .environment = {{"XDG_SESSION_ID", "7"}},
              .plugged = {Compatible},
              .vendors = "0x1234\n",
              .deniedNode = true,
              .session = "# This is private data. Do not parse.\nUID=1000\nREMOTE=1\nACTIVE=1\n",
              .exitCode = 1,
              .first = "problem: access: path:1-1 (product ID 0x8040, vendor ID 0x1234): cannot be opened: ",
              .fix = "give this user the device: the group setting (see group), a session at the seat (see seat) or "
                     "root; replug it once udev would give it (see udev)",
              .also = "problem: seat: session 7 is at no seat (a remote login, as over ssh), so uaccess gives it no "
                      "device \u2014 fix: log in at the seat, or use the group setting (libquarlin(7)), or run as "
                      "root"},
        // One device is enough for a write, unless it is the one named.
        Fault{.name = "OneOfTwoWithoutAccess",
              .environment = {{"QUARLIN_SIMULATE", "0=0x8040; 1=0x8041,open=ACCESS_DENIED"}},
              .exitCode = 0,
              .first = "problem: access: path:0-2 (product ID 0x8041, vendor ID 0x0000): cannot be opened: ",
              .fix = "give this user the device: the group setting (see group), a session at the seat (see seat) or "
                     "root; replug it once udev would give it (see udev)"},
        Fault{.name = "TheNamedOneWithoutAccess",
              .environment = {{"QUARLIN_SIMULATE", "0=0x8040; 1=0x8041,open=ACCESS_DENIED"}},
              .device = {"path:0-2"},
              .exitCode = 1,
              .first = "problem: access: path:0-2 (product ID 0x8041, vendor ID 0x0000): cannot be opened: ",
              .fix = "give this user the device: the group setting (see group), a session at the seat (see seat) or "
                     "root; replug it once udev would give it (see udev)"},
        Fault{.name = "MissingGroup",
              .environment = {{"QUARLIN_SIMULATE", "0=0x8040"}},
              .group = "watchdog-nosuchgroup\n",
              .exitCode = 0,
              .first = "problem: group: ",
              .fix = "create it (sudo groupadd --system watchdog-nosuchgroup), then replug the devices"},
        Fault{.name = "ContainerWithoutNodes",
              .vendors = "0x1234\n",
              .container = "podman\n",
              .exitCode = 1,
              .first = "problem: container: a container (podman) without the USB device nodes: /dev/bus/usb is "
                       "missing",
              .fix = "give the container the host's /dev/bus/usb (a bind mount, or its manager's device option)"},
        Fault{.name = "UnitDisabled",
              .environment = {{"QUARLIN_SIMULATE", "0=0x8040"}},
              .systemctl = DisabledSystemctl,
              .exitCode = 0,
              .first = "problem: unit: watchdog-set@.service is disabled: a device that appears gets no configuration",
              .fix = "sudo systemctl enable watchdog-set@.service"},
        Fault{
            .name = "UnitFailedForOneDevice",
            .environment = {{"QUARLIN_SIMULATE", "0=0x8040"}},
            .systemctl = FailedSystemctl,
            .exitCode = 0,
            .first = "problem: unit: watchdog-set@0-1.service failed",
            .fix = "journalctl -u watchdog-set@0-1.service says why; sudo systemctl restart watchdog-set@0-1.service"},
        // The library takes the variable; udev, which gives the access, never has it.
        Fault{.name = "VendorOnlyInTheEnvironment",
              .environment = {{"QUARLIN_USB_VENDORS", "0x1234"}},
              .plugged = {Compatible},
              .exitCode = 0,
              .first = "problem: udev: path:1-1 (0x1234:0x8040): the udev rule gives it to no one: vendor 0x1234 is "
                       "not configured for udev",
              .fix = "QUARLIN_USB_VENDORS reaches the library, not udev: add the line \"0x1234\" to {vendors} (echo "
                     "0x1234 | sudo tee -a {vendors}), then replug the device"}),
    [](const auto& info) { return std::string(info.param.name); });

// watchdog-set itself, on this host's own files: simulated devices need
// none of its udev rules or nodes, so whether a write is possible is the
// devices' alone.
TEST(DiagnoseOption, TheProgramGivesTheVerdictFirstAndItsExitStatus)
{
    const std::string denied = "problem: access: path:0-1 (product ID 0x8040, vendor ID 0x0000): cannot be opened: ";
    const clitest::Run refused =
        clitest::RunProgram(WATCHDOG_SET, {"--diagnose"}, {{"QUARLIN_SIMULATE", "0=0x8040,open=ACCESS_DENIED"}});
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_TRUE(refused.out.starts_with(denied)) << refused.out;

    const clitest::Run named = clitest::RunProgram(WATCHDOG_SET, {"--diagnose", "--device", "1"},
                                                   {{"QUARLIN_SIMULATE", "0=0x8040,open=ACCESS_DENIED; 1=0x8150"}});
    EXPECT_EQ(named.exitCode, 0) << named.out << named.err;
    // The named device alone; what else this host lacks is its own.
    const std::vector<std::string> lines = clitest::Lines(named.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ok: access: path:0-2 (product ID 0x8150, vendor ID 0x0000): this process may open it"),
              lines.end())
        << named.out;
    EXPECT_EQ(named.out.find("path:0-1"), std::string::npos) << named.out;
}

}  // namespace
