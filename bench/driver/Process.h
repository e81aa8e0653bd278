#pragma once

// Child processes for the bench: started with posix_spawn from an
// environment given in full, output to a file, ended by their PID only.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace bench {

using Environment = std::map<std::string, std::string>;

// What a process used, as its parent learns it when it ends.
struct Usage {
    int exitCode = -1;  // -1 if killed by a signal
    std::uint64_t endedNs = 0;
    std::uint64_t cpuNs = 0;  // user and system, all threads
    long peakRssKiB = 0;
};

// CLOCK_MONOTONIC in nanoseconds: the clock of the shim's stamps too.
std::uint64_t NowNs();
void SleepMs(int ms);

class Process {
public:
    // argv[0] is a path; stdout and stderr go to outputFile.
    Process(const std::vector<std::string>& argv, const Environment& environment, const std::string& outputFile);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();  // kills a child that is still running

    pid_t Pid() const { return pid_; }
    // The exit code, -1 if killed by a signal; nothing on timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // Waits for the end without polling, so that endedNs is when it ended;
    // a child still running after the timeout is killed.
    Usage WaitWithUsage(std::chrono::milliseconds timeout);
    void Kill();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a program to its end and returns its standard output; throws with
// the program's output in the message if it fails.
std::string RunToEnd(const std::vector<std::string>& argv, const Environment& environment,
                     const std::string& outputFile, std::chrono::seconds timeout);

// VmHWM of a running process, in KiB; throws if unreadable.
long PeakRssKiB(pid_t pid);
// CPU time the process has had so far, all its threads (ended ones too),
// user and system, in nanoseconds.
std::uint64_t CpuNs(pid_t pid);

std::string ReadFile(const std::string& path);
double Median(std::vector<double> values);

}  // namespace bench
