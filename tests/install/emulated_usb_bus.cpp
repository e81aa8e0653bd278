// An emulated USB bus that outlives the programs using it, for the test
// that runs watchdog-set's units under a real systemd:
//
//   emulated_usb_bus DIR
//
// Under umockdev's preload (umockdev-wrapper), it makes a test bed and takes
// one command a line from the FIFO DIR/commands:
//
//   plug NAME BUS PORTS [SERIAL]  a compatible device (vendor 0x1234,
//                                 product 0x8040) at PORTS (2 or 3.1: port 1
//                                 of a hub at port 3) of BUS; DIR/NAME.syspath
//                                 then holds its sysfs path
//   unplug NAME                   the device goes; DIR/NAME.syspath with it
//   answer NAME accept|stall      how device NAME answers from now on: it
//                                 takes the data, or refuses the request;
//                                 DIR/NAME.answer then says which
//   quit
//
// DIR/umockdev-dir names the bed's folder (for UMOCKDEV_DIR) once it is up.
// DIR/NAME.transfers holds every control transfer that device NAME received,
// over all of its appearances, one "SETUP|DATA" line each in hexadecimal.
// A command that fails is written to DIR/errors. Exits with 77 when not
// under the preload, 3 when a device saw ioctls it does not know.

#include "UsbTestbed.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Replaces PATH's content at once, so that a reader never sees half of it.
void WriteWhole(const std::string& path, const std::string& content)
{
    const std::string temporary = path + ".new";
    std::ofstream(temporary) << content;
    std::rename(temporary.c_str(), path.c_str());
}

std::vector<unsigned> Ports(const std::string& text)
{
    std::vector<unsigned> ports;
    std::istringstream in(text);
    for (std::string port; std::getline(in, port, '.');) ports.push_back(static_cast<unsigned>(std::stoul(port)));
    return ports;
}

class Bus {
public:
    explicit Bus(std::string dir) : dir_(std::move(dir)) {}

    // Runs one command line; false for "quit".
    bool run(const std::string& line)
    {
        std::istringstream in(line);
        std::string command, name;
        in >> command >> name;
        if (command == "quit") return false;
        std::lock_guard lock(mutex_);
        if (command == "plug") {
            std::string bus, ports, serial;
            in >> bus >> ports >> serial;
            usbtest::Device device{.vendorId = 0x1234, .productId = 0x8040};
            device.bus = static_cast<unsigned>(std::stoul(bus));
            device.ports = Ports(ports);
            const std::string syspath = bed_.plug(device);
            // An attribute is a file of the bed's /sys. No process hears of
            // the device before the test announces it, after this.
            if (!serial.empty()) std::ofstream(std::getenv("UMOCKDEV_DIR") + syspath + "/serial") << serial << '\n';
            names_[bed_.devnode(syspath)] = name;
            syspaths_[name] = syspath;
            WriteWhole(dir_ + "/" + name + ".syspath", syspath + "\n");
        } else if (command == "unplug") {
            const auto it = syspaths_.find(name);
            if (it == syspaths_.end()) throw std::invalid_argument("no device " + name + " is plugged in");
            bed_.unplug(it->second);
            syspaths_.erase(it);
            std::remove((dir_ + "/" + name + ".syspath").c_str());
        } else if (command == "answer") {
            const auto it = syspaths_.find(name);
            if (it == syspaths_.end()) throw std::invalid_argument("no device " + name + " is plugged in");
            std::string answer;
            in >> answer;
            if (answer != "accept" && answer != "stall")
                throw std::invalid_argument("unknown answer \"" + answer + "\"");
            bed_.setAnswer(it->second, answer == "stall" ? usbtest::Answer::Stall : usbtest::Answer::Accept);
            WriteWhole(dir_ + "/" + name + ".answer", answer + "\n");
        } else {
            throw std::invalid_argument("unknown command \"" + line + "\"");
        }
        return true;
    }

    // Writes each device's transfers anew when more have come.
    void record()
    {
        std::lock_guard lock(mutex_);
        const std::vector<usbtest::ControlTransfer> transfers = bed_.transfers();
        if (transfers.size() == recorded_) return;
        std::map<std::string, std::string> byName;
        for (const auto& [devnode, name] : names_) byName[name];
        for (const usbtest::ControlTransfer& t : transfers) {
            byName[names_.at(t.devnode)] += usbtest::transferLine(t) + '\n';
        }
        for (const auto& [name, lines] : byName) WriteWhole(dir_ + "/" + name + ".transfers", lines);
        recorded_ = transfers.size();
    }

    usbtest::UsbTestbed& bed() { return bed_; }

private:
    std::string dir_;
    std::mutex mutex_;
    usbtest::UsbTestbed bed_;
    std::map<std::string, std::string> names_;     // device node: the device's name
    std::map<std::string, std::string> syspaths_;  // name: sysfs path, while plugged in
    std::size_t recorded_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: emulated_usb_bus DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    Bus bus(dir);
    if (!bus.bed().available()) {
        std::cerr << "emulated_usb_bus: " << usbtest::UsbTestbed::unavailableReason() << '\n';
        return 77;
    }
    // Read and write, so that the FIFO never reads as ended between writers.
    const int commands = ::open((dir + "/commands").c_str(), O_RDWR);
    if (commands < 0) {
        std::perror(("emulated_usb_bus: " + dir + "/commands").c_str());
        return 2;
    }
    const char* umockdevDir = std::getenv("UMOCKDEV_DIR");
    WriteWhole(dir + "/umockdev-dir", std::string(umockdevDir ? umockdevDir : "") + "\n");

    std::atomic<bool> ended{false};
    std::thread recorder([&] {
        while (!ended) {
            bus.record();
            std::this_thread::sleep_for(10ms);
        }
        bus.record();
    });
    std::string pending;
    for (bool going = true; going;) {
        char chunk[256];
        const ssize_t got = ::read(commands, chunk, sizeof chunk);
        if (got <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; going && (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            try {
                going = bus.run(line);
            } catch (const std::exception& e) {
                std::ofstream(dir + "/errors", std::ios::app) << line << ": " << e.what() << '\n';
            }
        }
    }
    ended = true;
    recorder.join();
    const std::vector<std::string> unexpected = bus.bed().unexpected();
    for (const std::string& u : unexpected) std::cerr << "emulated_usb_bus: unexpected " << u << '\n';
    return unexpected.empty() ? 0 : 3;
}
