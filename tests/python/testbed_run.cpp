// Runs a program beside one emulated USB device (vendor 0x1234, product
// 0x8040) of a umockdev test bed, for tests written in Python:
//
//   testbed_run [--answer accept|stall|hold] [--transfers FILE]
//               [--arrived FILE --release FILE] [--serial TEXT]
//               [--access denied] [--vendors file] -- PROGRAM ARG...
//
// The device is plugged into port 1 of its bus; --serial gives it that
// serial number, --access denied makes its node one the program may not
// open (for root too: the program runs without CAP_DAC_OVERRIDE, or the
// run exits with 77 where that cannot be dropped).
// The program gets QUARLIN_USB_VENDORS=0x1234 unless it is set; with
// --vendors file it gets none, so that the vendor file names them. "hold"
// keeps each transfer in flight: once the first has arrived, FILE of
// --arrived is created; once the file of --release exists, the held
// transfers are accepted, and so are the following ones. After the program has ended, FILE of
// --transfers gets one line per control transfer, "SETUP|DATA" in
// hexadecimal bytes. Exits with the program's code (128 + the signal), 77
// when there is no test bed (not under umockdev-wrapper), 3 when the
// device saw ioctls it does not know, 2 for bad usage.

#include "UsbTestbed.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

namespace {

using namespace std::chrono_literals;

int Usage(const std::string& problem)
{
    std::cerr << "testbed_run: " << problem
              << "\nusage: testbed_run [--answer accept|stall|hold] [--transfers FILE] [--arrived FILE --release FILE]"
                 " -- PROGRAM ARG...\n";
    return 2;
}

bool Exists(const std::string& path)
{
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0;
}

// Root's file access after exec: what its bounding set leaves it.
void DropFileAccessOverride()
{
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

bool CanDropFileAccessOverride()
{
    if (::geteuid() != 0) return true;  // modes apply already
    const pid_t pid = ::fork();
    if (pid == 0) {
        DropFileAccessOverride();
        ::_exit(::prctl(PR_CAPBSET_READ, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string answer = "accept", transfersFile, arrivedFile, releaseFile, serial, access = "allowed",
                vendors = "variable";
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        if (i + 1 >= argc) return Usage(std::string(argv[i]) + " needs a value");
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--answer")
            answer = value;
        else if (option == "--transfers")
            transfersFile = value;
        else if (option == "--arrived")
            arrivedFile = value;
        else if (option == "--release")
            releaseFile = value;
        else if (option == "--serial")
            serial = value;
        else if (option == "--access")
            access = value;
        else if (option == "--vendors")
            vendors = value;
        else
            return Usage("unknown option \"" + option + "\"");
    }
    if (i + 1 >= argc) return Usage("no program to run after --");
    if (answer != "accept" && answer != "stall" && answer != "hold") return Usage("unknown answer \"" + answer + "\"");
    if (arrivedFile.empty() != releaseFile.empty() || (answer == "hold") != !arrivedFile.empty())
        return Usage("--answer hold goes with --arrived and --release, and they only with it");
    if (access != "allowed" && access != "denied") return Usage("unknown access \"" + access + "\"");
    if (vendors != "variable" && vendors != "file") return Usage("unknown vendors \"" + vendors + "\"");
    const bool denied = access == "denied";
    if (denied && !CanDropFileAccessOverride()) {
        std::cerr << "testbed_run: running as root without a way to drop CAP_DAC_OVERRIDE, so a node's mode "
                     "cannot deny access\n";
        return 77;
    }

    usbtest::UsbTestbed bed;
    if (!bed.available()) {
        std::cerr << "testbed_run: " << usbtest::UsbTestbed::unavailableReason() << '\n';
        return 77;
    }
    const usbtest::Answer first = answer == "stall"  ? usbtest::Answer::Stall
                                  : answer == "hold" ? usbtest::Answer::Timeout
                                                     : usbtest::Answer::Accept;
    const std::string device = bed.plug({.vendorId = 0x1234, .productId = 0x8040, .ports = {1}, .answer = first});
    if (!serial.empty()) bed.setAttribute(device, "serial", serial);
    if (denied) bed.denyAccess(device);
    if (vendors == "file")
        ::unsetenv("QUARLIN_USB_VENDORS");
    else
        ::setenv("QUARLIN_USB_VENDORS", "0x1234", 0);

    // The bed must outlive the program, so the holding thread ends before
    // the bed does.
    std::atomic<bool> ended{false};
    std::thread holder;
    if (answer == "hold") {
        holder = std::thread([&] {
            while (!ended && !bed.waitForTransfers(1, 20ms)) {
            }
            if (ended) return;
            std::ofstream(arrivedFile) << "arrived\n";
            while (!ended && !Exists(releaseFile)) std::this_thread::sleep_for(5ms);
            bed.acceptHeld(device);
        });
    }

    // Only async-signal-safe calls between fork and exec: umockdev's worker
    // thread is running.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (denied) DropFileAccessOverride();
        ::execvp(argv[i + 1], argv + i + 1);
        constexpr char failed[] = "testbed_run: cannot start the program after --\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, failed, sizeof failed - 1);
        ::_exit(127);
    }
    int code = 127;
    if (pid < 0) {
        std::cerr << "testbed_run: cannot start " << argv[i + 1] << ": " << std::strerror(errno) << '\n';
    } else {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ended = true;
    if (holder.joinable()) holder.join();

    if (!transfersFile.empty()) {
        std::ofstream out(transfersFile);
        for (const usbtest::ControlTransfer& t : bed.transfers()) out << usbtest::transferLine(t) << '\n';
        if (!out) {
            std::cerr << "testbed_run: cannot write " << transfersFile << '\n';
            return 1;
        }
    }
    const std::vector<std::string> unexpected = bed.unexpected();
    for (const std::string& u : unexpected) std::cerr << "testbed_run: unexpected " << u << '\n';
    return code == 0 && !unexpected.empty() ? 3 : code;
}
