/*
 * Runs a child from its start to its reaping and measures what it used. The constructor starts it;
 * Wait polls and can be called again, while WaitWithUsage blocks, works only if the end is not
 * known yet, and also takes the kernel's figures. Both keep the result in status_, which tells
 * Kill and the destructor that nothing is left to end. The free functions read clocks, memory and
 * files.
 */
#include "Process.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

namespace bench {

std::uint64_t NowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Process::Process(const std::vector<std::string>& args, const Environment& environment, const std::string& outputFile)
{
    // All strings are in place before the first pointer is taken: a later push_back could move
    // them and leave envp dangling. The const_cast is there only for posix_spawn's parameter type.
    std::vector<std::string> env;
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Sharing one open file, and so one offset, keeps stdout and stderr from overwriting each
    // other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int r = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(r));
}

Process::~Process()
{
    Kill();
}

void Process::Kill()
{
    // A child that was waited for may have given its PID to another process, and kill with -1
    // would signal every process it may reach.
    if (status_ || pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        // 0 means still running. An interrupted call is tried again until the deadline; any other
        // error gives -1. The first look comes before the deadline check, so a timeout of 0 still
        // notices a child that has ended.
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        else if (r < 0 && errno != EINTR)
            status_ = -1;
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            SleepMs(2);
    }
    return status_;
}

Usage Process::WaitWithUsage(std::chrono::milliseconds timeout)
{
    if (status_) throw std::logic_error("WaitWithUsage: the process was waited for already");
    std::mutex m;
    std::condition_variable ended;
    bool done = false;
    // wait4 has no timeout, so this thread keeps the time and kills the child when it is up, which
    // makes wait4 return.
    std::thread guard([&] {
        std::unique_lock lock(m);
        if (!ended.wait_for(lock, timeout, [&] { return done; })) kill(pid_, SIGKILL);
    });
    int status = 0;
    rusage use{};
    pid_t r;
    do r = wait4(pid_, &status, 0, &use);
    while (r < 0 && errno == EINTR);
    Usage usage;
    // Stamped before the lock and the join, so that their time does not count.
    usage.endedNs = NowNs();
    {
        const std::lock_guard lock(m);
        done = true;
    }
    ended.notify_one();
    guard.join();
    usage.exitCode = r == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    status_ = usage.exitCode;
    const auto ns = [](const timeval& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_usec) * 1000u;
    };
    usage.cpuNs = ns(use.ru_utime) + ns(use.ru_stime);
    usage.peakRssKiB = use.ru_maxrss;
    return usage;
}

std::string RunToEnd(const std::vector<std::string>& argv, const Environment& environment,
                     const std::string& outputFile, std::chrono::seconds timeout)
{
    Process process(argv, environment, outputFile);
    const std::optional<int> code = process.Wait(timeout);
    const std::string output = ReadFile(outputFile);
    if (!code) throw std::runtime_error(argv[0] + " did not finish within " + std::to_string(timeout.count()) + " s");
    if (*code != 0)
        throw std::runtime_error(argv[0] + " failed with exit code " + std::to_string(*code) + ":\n" + output);
    return output;
}

long PeakRssKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // For a line with VmHWM: and 51200 kB, stol skips the blanks after the six characters and
        // stops at the unit: 51200.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    throw std::runtime_error("no VmHWM in /proc/" + std::to_string(pid) + "/status");
}

std::uint64_t CpuNs(pid_t pid)
{
    // The process's CPU-time clock counts the threads that have ended too,
    // which no file under /proc/PID/task does.
    clockid_t clock;
    timespec ts{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        throw std::runtime_error("no CPU-time clock for process " + std::to_string(pid));
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // Copies until the end instead of asking for a size, which files under /proc report as 0. A
    // file that cannot be opened gives an empty string.
    s << in.rdbuf();
    return s.str();
}

double Median(std::vector<double> values)
{
    if (values.empty()) throw std::logic_error("median of nothing");
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // For 1, 2, 3 and 10 this is (2 + 3) / 2 = 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
