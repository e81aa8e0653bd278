// Runs a program beside one emulated USB device (vendor 0x1234, product
// 0x8040) of a umockdev test bed, for tests written in Python:
//
//   testbed_run [--answer accept|stall|hold] [--transfers FILE]
//               [--arrived FILE --release FILE] -- PROGRAM ARG...
//
// The program gets QUARLIN_USB_VENDORS=0x1234 unless it is set. "hold"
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

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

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

std::string Hex(const std::uint8_t* bytes, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += (i == 0 ? "" : " ") + std::string(pair);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string answer = "accept", transfersFile, arrivedFile, releaseFile;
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
        else
            return Usage("unknown option \"" + option + "\"");
    }
    if (i + 1 >= argc) return Usage("no program to run after --");
    if (answer != "accept" && answer != "stall" && answer != "hold") return Usage("unknown answer \"" + answer + "\"");
    if (arrivedFile.empty() != releaseFile.empty() || (answer == "hold") != !arrivedFile.empty())
        return Usage("--answer hold goes with --arrived and --release, and they only with it");

    usbtest::UsbTestbed bed;
    if (!bed.available()) {
        std::cerr << "testbed_run: " << usbtest::UsbTestbed::unavailableReason() << '\n';
        return 77;
    }
    const usbtest::Answer first = answer == "stall"  ? usbtest::Answer::Stall
                                  : answer == "hold" ? usbtest::Answer::Timeout
                                                     : usbtest::Answer::Accept;
    const std::string device = bed.plug({.vendorId = 0x1234, .productId = 0x8040, .ports = {1}, .answer = first});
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

    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[i + 1], nullptr, nullptr, argv + i + 1, environ);
    int code = 127;
    if (spawned != 0) {
        std::cerr << "testbed_run: cannot start " << argv[i + 1] << ": " << std::strerror(spawned) << '\n';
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
        for (const usbtest::ControlTransfer& t : bed.transfers())
            out << Hex(t.setup.data(), t.setup.size()) << '|' << Hex(t.data.data(), t.data.size()) << '\n';
        if (!out) {
            std::cerr << "testbed_run: cannot write " << transfersFile << '\n';
            return 1;
        }
    }
    const std::vector<std::string> unexpected = bed.unexpected();
    for (const std::string& u : unexpected) std::cerr << "testbed_run: unexpected " << u << '\n';
    return code == 0 && !unexpected.empty() ? 3 : code;
}
