// Makes the calls named on its command line into libquarlin and prints one
// result line for each, so that tests can run the library in a process whose
// environment they choose. Commands (numbers in C notation):
//   devices                          GetDevices()
//   query INDEX                      QueryDeviceInfo(INDEX, &id, 0, 0, 0, 0)
//   query-all INDEX                  ... with all five out-pointers
//   query-null INDEX                 ... with none
//   write INDEX REQ VALUE WINDEX SIZE DATA
//                                    DATA: hex bytes (SIZE of them), "fill"
//                                    (SIZE bytes 00 01 02 ...), "-" (SIZE
//                                    zero bytes) or "null" (a null pointer)
//   hammer THREADS CALLS             THREADS threads start together, each
//                                    making CALLS writes to index -3
//   fork-while-calling CHILDREN THREADS [writes-apart]
//                                    while THREADS threads call in without
//                                    pause (a write to -3 with the thread's
//                                    number as third data byte,
//                                    QueryDeviceInfo(-3), GetDevices()), forks
//                                    CHILDREN children one after another; each
//                                    calls GetDevices(), QueryDeviceInfo(-3)
//                                    and a write to -3 (third data byte 0xC0 +
//                                    its number) and exits. Before the next
//                                    fork every thread has written again.
//                                    Prints each distinct child result once,
//                                    as repeat does, then "; parent's
//                                    writes=" and the distinct statuses of
//                                    the threads' writes; a child that has not
//                                    answered within 30 s is "hung" (and
//                                    killed). With writes-apart the threads
//                                    make no write while a child lives (they
//                                    go on with the other two calls): under
//                                    umockdev, two processes must not have
//                                    transfers in flight at once
//   trace-last                       the last line now in the QUARLIN_TRACE file
//   repeat N COMMAND                 COMMAND N times; prints each distinct
//                                    result once: "N times: RESULT | ..."
//   await MASK MS                    GetDevices() until it returns MASK or MS
//                                    milliseconds have passed; the last mask
//   await-query STATUS INDEX MS      the same for QueryDeviceInfo(INDEX, ...)
//                                    and STATUS (libusb hears of an unplugged
//                                    device a moment after it goes); the last
//                                    result, as query prints it
//   allocations                      GetDevices(), then QueryDeviceInfo(i, &id, 0, 0,
//                                    0, 0) for each index it lists: the mask and
//                                    how many heap allocations the library made in them,
//                                    "MASK: N allocations" ("MASK: not counted"
//                                    under a sanitizer)
//   fds                              how many file descriptors are open
//   sleep MS                         waits, without calling the library
//   version                          QuarlinVersion(): the numbers, then the text
//   device-group GROUPSIZE SIZE      QuarlinDescribeDeviceGroup() into buffers
//                                    of these sizes (0: a null pointer), each
//                                    filled with '#' first: "LENGTH Group=... Text=...",
//                                    each text up to its null byte in quotes
//                                    (or "(null)", "(no null byte)")
//   cancel-calls                     a thread writes to index 0 (set up to
//                                    hang, with a QUARLIN_TRACE file) and is
//                                    cancelled inside the write, once the
//                                    trace shows it there; another, waiting
//                                    for the library meanwhile, is cancelled
//                                    too. Then GetDevices() from this thread:
//                                    "writer: STATUS, cancelled; waiter:
//                                    cancelled; then GetDevices() = MASK"
//   on-stack KIB COMMAND             COMMAND on a thread whose stack is KIB KiB
//                                    (beyond it: a guard page, SIGSEGV)
//   stack-used COMMAND               COMMAND on a thread with a painted stack of
//                                    1 MiB: "N bytes", the deepest it reached
//   port-path INDEX [SIZE|null]      QuarlinGetPortPath(INDEX, buffer, SIZE),
//                                    SIZE 32 unless given: "STATUS TEXT", TEXT
//                                    quoted with \xNN escapes, "untouched" when
//                                    the buffer was not written and
//                                    "OVERRUN" when bytes beyond SIZE were;
//                                    "null": a null buffer and Size 0
//   serial INDEX [SIZE|null]         the same for QuarlinGetSerialNumber
//                                    (SIZE 384)
//   check-access INDEX [SIZE|null]   QuarlinCheckAccess(INDEX, buffer, SIZE),
//                                    SIZE 1024 unless given, as port-path
//                                    prints it
//   vendors [SIZE|null]              QuarlinDescribeVendors(buffer, SIZE), SIZE
//                                    1024 unless given: "LENGTH TEXT"
//   unconfigured POSITION [SIZE|null]
//                                    QuarlinGetUnconfiguredDevice(POSITION,
//                                    &vendor, &product, buffer, SIZE), SIZE 32
//                                    unless given: "STATUS VendorId=V
//                                    ProductId=P TEXT"
//   find NAME|null [null]            QuarlinFindDevice(NAME, &index): "STATUS
//                                    DeviceIndex=N"; a second "null" passes a
//                                    null DeviceIndex
//   record INDEX                     QuarlinGetDeviceRecord(INDEX, &record):
//                                    "STATUS RECORD" (see shownRecord()),
//                                    "STATUS untouched" when it was not written
//   record-at POSITION               QuarlinGetRecord(POSITION, &record), the same
//   hold-stop-signal                 blocks SIGINT and raises it: it stays
//                                    pending, as for a program that holds it
//                                    back until a write is done
//   recorded-write INDEX REQ VALUE WINDEX SIZE DATA PROGRAM|null
//                                    QuarlinRecordedVendorWrite(...) with DATA
//                                    as for write: "STATUS NotKept="..."
//                                    Before: RECORD|untouched"
// With the single argument "-" the commands come from standard input, one a
// line, each answered before the next is read (for tests that change the
// devices between calls).
// Out-pointers start as 0xA5A5A5A5; a value still equal to it prints as
// "untouched". Exit status 2 on a bad command.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <latch>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <quarlin/quarlin.h>

#include "counted_allocations.h"

namespace {

constexpr std::uint32_t Untouched = 0xA5A5A5A5;

[[noreturn]] void usage(const std::string& command)
{
    std::fprintf(stderr, "quarlin_driver: bad command \"%s\"\n", command.c_str());
    std::exit(2);
}

[[noreturn]] void failed(const char* what)
{
    std::fprintf(stderr, "quarlin_driver: %s: %s\n", what, std::strerror(errno));
    std::exit(3);
}

long long number(const std::string& text, const std::string& command)
{
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0') usage(command);
    return value;
}

std::string shown(std::uint32_t value)
{
    if (value == Untouched) return "untouched";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08" PRIX32, value);
    return buffer;
}

std::vector<std::uint8_t> dataFor(const std::string& text, std::size_t size, const std::string& command)
{
    std::vector<std::uint8_t> data(size);
    if (text == "fill") {
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i);
    } else if (text != "-") {
        if (text.size() != size * 2) usage(command);
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<std::uint8_t>(number("0x" + text.substr(i * 2, 2), command));
    }
    return data;
}

std::string hammer(int threads, int calls)
{
    std::latch start(threads);
    std::mutex mutex;
    std::map<std::uint32_t, int> statuses;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::uint8_t data[5] = {0x7D, 0x00, static_cast<std::uint8_t>(t), 0xF7, 0xFF};
            start.arrive_and_wait();
            for (int i = 0; i < calls; ++i) {
                const std::uint32_t status =
                    GenericVendorWrite(QUARLIN_AUTO_DEVICE_INDEX, 0x2E, 0, 0, sizeof data, data);
                std::lock_guard guard(mutex);
                ++statuses[status];
            }
        });
    }
    for (std::thread& w : workers) w.join();
    std::string result;
    for (const auto& [status, count] : statuses)
        result += (result.empty() ? "" : " ") + std::to_string(status) + "x" + std::to_string(count);
    return result;
}

// "N times: RESULT | ..." for each distinct result, in order of appearance.
std::string tally(const std::vector<std::string>& results)
{
    std::vector<std::pair<std::string, long long>> counted;
    for (const std::string& result : results) {
        auto it = std::find_if(counted.begin(), counted.end(), [&](const auto& r) { return r.first == result; });
        if (it == counted.end())
            counted.emplace_back(result, 1);
        else
            ++it->second;
    }
    std::string text;
    for (const auto& [result, count] : counted)
        text += (text.empty() ? "" : " | ") + std::to_string(count) + " times: " + result;
    return text;
}

// What one forked child did, written to `fd`; runs in the child.
[[noreturn]] void childCalls(int fd, int number)
{
    std::uint32_t id = Untouched;
    const std::uint8_t data[5] = {0x7D, 0x00, static_cast<std::uint8_t>(0xC0 + number), 0xF7, 0xFF};
    const std::uint32_t mask = GetDevices();
    const std::uint32_t query = QueryDeviceInfo(QUARLIN_AUTO_DEVICE_INDEX, &id, nullptr, nullptr, nullptr, nullptr);
    const std::uint32_t write = GenericVendorWrite(QUARLIN_AUTO_DEVICE_INDEX, 0x2E, 0, 0, sizeof data, data);
    char text[160];
    const int n = std::snprintf(text, sizeof text, "devices=%s query=%" PRIu32 " ProductId=%s write=%" PRIu32,
                                shown(mask).c_str(), query, shown(id).c_str(), write);
    const bool written = n > 0 && ::write(fd, text, static_cast<std::size_t>(n)) == n;
    // Not exit(): the threads whose stacks held the parent's objects are gone.
    ::_exit(written ? 0 : 1);
}

std::string forkWhileCalling(int children, int threads, bool writesApart)
{
    std::atomic<bool> stop{false};
    std::latch started(threads + 1);
    // Under the mutex: whether writes wait for the child, how many are under
    // way, each thread's writes so far and their statuses.
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false;
    int writing = 0;
    std::vector<long long> writes(static_cast<std::size_t>(threads));
    std::map<std::uint32_t, long long> statuses;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::uint8_t data[5] = {0x7D, 0x00, static_cast<std::uint8_t>(t), 0xF7, 0xFF};
            std::uint32_t id = 0;
            started.count_down();
            while (!stop) {
                bool write = false;
                {
                    std::lock_guard guard(mutex);
                    write = !paused;
                    if (write) ++writing;
                }
                if (write) {
                    const std::uint32_t status =
                        GenericVendorWrite(QUARLIN_AUTO_DEVICE_INDEX, 0x2E, 0, 0, sizeof data, data);
                    {
                        std::lock_guard guard(mutex);
                        --writing;
                        ++writes[static_cast<std::size_t>(t)];
                        ++statuses[status];
                    }
                    changed.notify_all();
                }
                QueryDeviceInfo(QUARLIN_AUTO_DEVICE_INDEX, &id, nullptr, nullptr, nullptr, nullptr);
                GetDevices();
            }
        });
    }
    started.arrive_and_wait();

    std::vector<std::string> results;
    for (int c = 0; c < children; ++c) {
        if (writesApart) {
            std::unique_lock guard(mutex);
            paused = true;
            changed.wait(guard, [&] { return writing == 0; });
        }
        int fds[2];
        if (::pipe(fds) != 0) failed("pipe");
        const pid_t pid = ::fork();
        if (pid < 0) failed("fork");
        if (pid == 0) {
            ::close(fds[0]);
            childCalls(fds[1], c);
        }
        ::close(fds[1]);
        pollfd answer{fds[0], POLLIN, 0};
        std::string result;
        char buffer[160];
        // A child takes milliseconds; only one that will never answer is this late.
        if (::poll(&answer, 1, 30000) > 0) {
            for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
        } else {
            result = "hung";
            ::kill(pid, SIGKILL);
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (result != "hung" && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            result += " (exit status " + std::to_string(status) + ")";
        results.push_back(result);

        // The threads go on: each writes again before the next fork.
        std::unique_lock guard(mutex);
        paused = false;
        const std::vector<long long> before = writes;
        changed.wait(guard, [&] {
            for (std::size_t t = 0; t < writes.size(); ++t)
                if (writes[t] == before[t]) return false;
            return true;
        });
    }
    stop = true;
    for (std::thread& w : workers) w.join();
    std::string parent;
    for (const auto& [status, count] : statuses) parent += (parent.empty() ? "" : ",") + std::to_string(status);
    return tally(results) + "; parent's writes=" + parent;
}

std::string run(const std::string& command);

struct OnThread {
    std::string command;
    std::string result;
};

// `command` on a new thread made with `attributes`; its result.
std::string runOnThread(const pthread_attr_t& attributes, const std::string& command)
{
    OnThread job{command, {}};
    pthread_t thread;
    const int error = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto* j = static_cast<OnThread*>(argument);
            j->result = run(j->command);
            return nullptr;
        },
        &job);
    if (error != 0) {
        errno = error;
        failed("pthread_create");
    }
    pthread_join(thread, nullptr);
    return job.result;
}

std::string onStack(long long kib, const std::string& command)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (pthread_attr_setstacksize(&attributes, static_cast<std::size_t>(kib) * 1024) != 0) usage(command);
    std::string result = runOnThread(attributes, command);
    pthread_attr_destroy(&attributes);
    return result;
}

// How deep `command` reaches into a stack painted with a pattern first: from
// its top down to the lowest byte that no longer holds the pattern.
std::string stackUsed(const std::string& command)
{
    constexpr std::size_t Size = 1024 * 1024;
    constexpr unsigned char Paint = 0xA5;
    void* stack = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) failed("mmap");
    std::memset(stack, Paint, Size);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, Size);
    runOnThread(attributes, command);
    pthread_attr_destroy(&attributes);
    const auto* bytes = static_cast<const unsigned char*>(stack);
    std::size_t lowest = 0;
    while (lowest < Size && bytes[lowest] == Paint) ++lowest;
    ::munmap(stack, Size);
    return std::to_string(Size - lowest) + " bytes";
}

std::string readTrace(const char* path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A thread's call, then a cancellation point: with cancellation held off
// inside the call, the thread ends there.
void* cancelledWrite(void* status)
{
    const std::uint8_t data[5] = {0x7D, 0x00, 0x01, 0xF7, 0xFF};
    *static_cast<std::uint32_t*>(status) = GenericVendorWrite(0, 0x2E, 0, 0, sizeof data, data);
    pthread_testcancel();
    return nullptr;
}

void* cancelledScan(void*)
{
    GetDevices();
    pthread_testcancel();
    return nullptr;
}

std::string cancelCalls()
{
    const char* trace = std::getenv("QUARLIN_TRACE");
    if (trace == nullptr) usage("cancel-calls");
    const auto traced = [&](const char* text) { return readTrace(trace).find(text) != std::string::npos; };
    std::uint32_t writeStatus = Untouched;
    pthread_t writer, waiter;
    if (pthread_create(&writer, nullptr, cancelledWrite, &writeStatus) != 0) failed("pthread_create");
    while (!traced("the write hangs")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (pthread_create(&waiter, nullptr, cancelledScan, nullptr) != 0) failed("pthread_create");
    // Time for the waiter to reach the library's lock (had it not, it is
    // cancelled before the call, and that shows nothing).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_cancel(waiter);
    pthread_cancel(writer);
    void* writerEnd = nullptr;
    void* waiterEnd = nullptr;
    pthread_join(writer, &writerEnd);
    pthread_join(waiter, &waiterEnd);
    const auto end = [](void* result) { return result == PTHREAD_CANCELED ? "cancelled" : "not cancelled"; };
    return "writer: " + std::to_string(writeStatus) + ", " + end(writerEnd) + "; waiter: " + end(waiterEnd) +
           "; then GetDevices() = " + shown(GetDevices());
}

std::string repeat(long long times, const std::string& command)
{
    std::vector<std::string> results;
    for (long long i = 0; i < times; ++i) results.push_back(run(command));
    return tally(results);
}

std::string await(std::uint32_t mask, long long ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const std::uint32_t now = GetDevices();
        if (now == mask || std::chrono::steady_clock::now() >= until) return shown(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string awaitQuery(std::uint32_t status, std::int32_t index, long long ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        std::uint32_t id = Untouched;
        const std::uint32_t now = QueryDeviceInfo(index, &id, nullptr, nullptr, nullptr, nullptr);
        if (now == status || std::chrono::steady_clock::now() >= until)
            return std::to_string(now) + " ProductId=" + shown(id);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// "STATUS TEXT" of a call that writes text into a buffer of `sizeWord`
// bytes ("null": none), laid out in a larger one filled with a pattern, so
// that a byte written beyond the size shows.
template <typename Call>
std::string textCall(const std::string& sizeWord, std::size_t defaultSize, Call call, const std::string& command)
{
    constexpr char Pattern = '\xA5';
    const bool null = sizeWord == "null";
    const std::size_t size = null               ? 0
                             : sizeWord.empty() ? defaultSize
                                                : static_cast<std::size_t>(number(sizeWord, command));
    std::vector<char> buffer(size + 64, Pattern);
    const std::uint32_t status = call(null ? nullptr : buffer.data(), static_cast<std::uint32_t>(size));
    std::string result = std::to_string(status) + " ";
    if (std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end(),
                    [&](char c) { return c != Pattern; }))
        return result + "OVERRUN";
    if (null || size == 0 || buffer[0] == Pattern) return result + "untouched";
    const auto end = std::find(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size), '\0');
    if (end == buffer.begin() + static_cast<std::ptrdiff_t>(size)) return result + "UNTERMINATED";
    result += '"';
    for (auto c = buffer.begin(); c != end; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte >= 0x7F || *c == '"' || *c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            result += escaped;
        } else {
            result += *c;
        }
    }
    return result + '"';
}

std::string openFiles()
{
    long long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return std::to_string(count - 1);  // the iterator's own
}

std::string shownWrite(const quarlin_recorded_write& w)
{
    char head[160];
    std::snprintf(head, sizeof head, "[0x%02X 0x%04X 0x%04X ", w.request, w.value, w.index);
    std::string text = head;
    for (std::uint32_t i = 0; i < w.data_size && i < QUARLIN_RECORD_DATA_SIZE; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", w.data[i]);
        text += byte;
    }
    return text + " status=" + std::to_string(w.status) + " program=" + w.program + " uid=" + std::to_string(w.uid) +
           (w.pid != 0 && w.time_ns > 0 ? "" : " NO-PID-OR-TIME") + "]";
}

// "path=1-1.4 serial="A1" ids=0x0000:0x8040 bus=0 address=1 present=1
// state=known last=[0x2E 0x0000 0x0000 7D0001F7FF status=0 program=P uid=0]
// configured=1 success=[...] failures=0 reason="..."": last and success only
// when there is one.
std::string shownRecord(const quarlin_device_record& r)
{
    constexpr const char* States[] = {"none", "known", "unknown"};
    char ids[32];
    std::snprintf(ids, sizeof ids, "0x%04X:0x%04X", r.vendor_id, r.product_id);
    std::string text = std::string("path=") + r.port_path + " serial=\"" + r.serial_number + "\" ids=" + ids +
                       " bus=" + std::to_string(r.bus) + " address=" + std::to_string(r.address) +
                       " present=" + std::to_string(r.present) +
                       " state=" + (r.state < 3 ? States[r.state] : std::to_string(r.state));
    if (r.last.pid != 0) text += " last=" + shownWrite(r.last);
    text += " configured=" + std::to_string(r.configured);
    if (r.configured != 0) text += " success=" + shownWrite(r.last_success);
    return text + " failures=" + std::to_string(r.failures) + " reason=\"" + r.reason + "\"";
}

std::string run(const std::string& command)
{
    std::istringstream in(command);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) usage(command);
    const auto arg = [&](std::size_t i) {
        if (i >= w.size()) usage(command);
        return number(w[i], command);
    };
    const auto expectWords = [&](std::size_t n) {
        if (w.size() != n) usage(command);
    };

    if (w[0] == "devices") {
        expectWords(1);
        return shown(GetDevices());
    }
    if (w[0] == "query" || w[0] == "query-null") {
        expectWords(2);
        const auto index = static_cast<std::int32_t>(arg(1));
        if (w[0] == "query-null")
            return std::to_string(QueryDeviceInfo(index, nullptr, nullptr, nullptr, nullptr, nullptr));
        std::uint32_t id = Untouched;
        const std::uint32_t status = QueryDeviceInfo(index, &id, nullptr, nullptr, nullptr, nullptr);
        return std::to_string(status) + " ProductId=" + shown(id);
    }
    if (w[0] == "query-all") {
        expectWords(2);
        std::uint32_t v[5] = {Untouched, Untouched, Untouched, Untouched, Untouched};
        const std::uint32_t status =
            QueryDeviceInfo(static_cast<std::int32_t>(arg(1)), &v[0], &v[1], &v[2], &v[3], &v[4]);
        return std::to_string(status) + " ProductId=" + shown(v[0]) + " VendorId=" + shown(v[1]) +
               " DeviceRelease=" + shown(v[2]) + " BusNumber=" + shown(v[3]) + " DeviceAddress=" + shown(v[4]);
    }
    if (w[0] == "write") {
        expectWords(7);
        const auto size = static_cast<std::uint32_t>(arg(5));
        if (w[6] == "null") {
            return std::to_string(GenericVendorWrite(
                static_cast<std::int32_t>(arg(1)), static_cast<std::uint32_t>(arg(2)),
                static_cast<std::uint32_t>(arg(3)), static_cast<std::uint32_t>(arg(4)), size, nullptr));
        }
        // Exactly SIZE bytes, so that reading past them shows up under ASan.
        std::vector<std::uint8_t> data = dataFor(w[6], size, command);
        return std::to_string(GenericVendorWrite(static_cast<std::int32_t>(arg(1)), static_cast<std::uint32_t>(arg(2)),
                                                 static_cast<std::uint32_t>(arg(3)), static_cast<std::uint32_t>(arg(4)),
                                                 size, data.data()));
    }
    if (w[0] == "hammer") {
        expectWords(3);
        return hammer(static_cast<int>(arg(1)), static_cast<int>(arg(2)));
    }
    if (w[0] == "fork-while-calling") {
        if (w.size() == 4 && w[3] != "writes-apart") usage(command);
        if (w.size() != 3 && w.size() != 4) usage(command);
        return forkWhileCalling(static_cast<int>(arg(1)), static_cast<int>(arg(2)), w.size() == 4);
    }
    if (w[0] == "trace-last") {
        expectWords(1);
        const char* path = std::getenv("QUARLIN_TRACE");
        std::ifstream file(path ? path : "");
        std::string last;
        for (std::string line; std::getline(file, line);) last = line;
        return last;
    }
    if (w[0] == "repeat") {
        if (w.size() < 3) usage(command);
        const long long times = arg(1);
        std::string rest;
        for (std::size_t i = 2; i < w.size(); ++i) rest += (i > 2 ? " " : "") + w[i];
        return repeat(times, rest);
    }
    if (w[0] == "cancel-calls") {
        expectWords(1);
        return cancelCalls();
    }
    if (w[0] == "on-stack" || w[0] == "stack-used") {
        const std::size_t first = w[0] == "on-stack" ? 2 : 1;
        if (w.size() <= first) usage(command);
        std::string rest;
        for (std::size_t i = first; i < w.size(); ++i) rest += (i > first ? " " : "") + w[i];
        return w[0] == "on-stack" ? onStack(arg(1), rest) : stackUsed(rest);
    }
    if (w[0] == "await") {
        expectWords(3);
        return await(static_cast<std::uint32_t>(arg(1)), arg(2));
    }
    if (w[0] == "await-query") {
        expectWords(4);
        return awaitQuery(static_cast<std::uint32_t>(arg(1)), static_cast<std::int32_t>(arg(2)), arg(3));
    }
    if (w[0] == "sleep") {
        expectWords(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(arg(1)));
        return "slept";
    }
    if (w[0] == "version") {
        expectWords(1);
        const quarlin_version* v = QuarlinVersion();
        return std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch) + "." +
               std::to_string(v->tweak) + " " + v->text;
    }
    if (w[0] == "device-group") {
        expectWords(3);
        const auto groupSize = static_cast<std::uint32_t>(arg(1));
        const auto size = static_cast<std::uint32_t>(arg(2));
        // Exactly the sizes given, so that writing past them shows up under ASan.
        std::vector<char> group(groupSize, '#');
        std::vector<char> text(size, '#');
        const std::uint32_t length = QuarlinDescribeDeviceGroup(groupSize ? group.data() : nullptr, groupSize,
                                                                size ? text.data() : nullptr, size);
        const auto shownText = [](const std::vector<char>& buffer) {
            if (buffer.empty()) return std::string("(null)");
            const auto end = std::find(buffer.begin(), buffer.end(), '\0');
            if (end == buffer.end()) return std::string("(no null byte)");
            return "\"" + std::string(buffer.begin(), end) + "\"";
        };
        return std::to_string(length) + " Group=" + shownText(group) + " Text=" + shownText(text);
    }
    if (w[0] == "allocations") {
        expectWords(1);
        std::uint32_t id = Untouched;
        countedallocations::start(reinterpret_cast<const void*>(&GetDevices));
        const std::uint32_t mask = GetDevices();
        for (int i = 0; i < 32; ++i)
            if (mask & (1u << i)) QueryDeviceInfo(i, &id, nullptr, nullptr, nullptr, nullptr);
        const long long allocations = countedallocations::stop();
        if (!countedallocations::counting()) return shown(mask) + ": not counted";
        return shown(mask) + ": " + std::to_string(allocations) + " allocations";
    }
    if (w[0] == "port-path" || w[0] == "serial") {
        if (w.size() != 2 && w.size() != 3) usage(command);
        const auto index = static_cast<std::int32_t>(arg(1));
        const bool path = w[0] == "port-path";
        return textCall(
            w.size() == 3 ? w[2] : "", path ? QUARLIN_PORT_PATH_SIZE : QUARLIN_SERIAL_NUMBER_SIZE,
            [&](char* buffer, std::uint32_t size) {
                return path ? QuarlinGetPortPath(index, buffer, size) : QuarlinGetSerialNumber(index, buffer, size);
            },
            command);
    }
    if (w[0] == "check-access") {
        if (w.size() != 2 && w.size() != 3) usage(command);
        const auto index = static_cast<std::int32_t>(arg(1));
        return textCall(
            w.size() == 3 ? w[2] : "", 1024,
            [&](char* buffer, std::uint32_t size) { return QuarlinCheckAccess(index, buffer, size); }, command);
    }
    if (w[0] == "vendors") {
        if (w.size() != 1 && w.size() != 2) usage(command);
        return textCall(
            w.size() == 2 ? w[1] : "", 1024,
            [&](char* buffer, std::uint32_t size) { return QuarlinDescribeVendors(buffer, size); }, command);
    }
    if (w[0] == "unconfigured") {
        if (w.size() != 2 && w.size() != 3) usage(command);
        const auto position = static_cast<std::uint32_t>(arg(1));
        std::uint32_t vendor = Untouched, product = Untouched;
        const std::string result = textCall(
            w.size() == 3 ? w[2] : "", QUARLIN_PORT_PATH_SIZE,
            [&](char* buffer, std::uint32_t size) {
                return QuarlinGetUnconfiguredDevice(position, &vendor, &product, buffer, size);
            },
            command);
        const auto space = result.find(' ');
        return result.substr(0, space) + " VendorId=" + shown(vendor) + " ProductId=" + shown(product) +
               result.substr(space);
    }
    if (w[0] == "find") {
        if (w.size() == 3 && w[2] != "null") usage(command);
        if (w.size() != 2 && w.size() != 3) usage(command);
        auto index = static_cast<std::int32_t>(Untouched);
        const std::uint32_t status =
            QuarlinFindDevice(w[1] == "null" ? nullptr : w[1].c_str(), w.size() == 3 ? nullptr : &index);
        return std::to_string(status) +
               " DeviceIndex=" + (index == static_cast<std::int32_t>(Untouched) ? "untouched" : std::to_string(index));
    }
    if (w[0] == "hold-stop-signal") {
        expectWords(1);
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        if (pthread_sigmask(SIG_BLOCK, &held, nullptr) != 0 || raise(SIGINT) != 0) failed("holding SIGINT");
        return "held";
    }
    if (w[0] == "record" || w[0] == "record-at") {
        expectWords(2);
        quarlin_device_record record;
        std::memset(&record, 0xA5, sizeof record);
        const quarlin_device_record untouched = record;
        const std::uint32_t status = w[0] == "record"
                                         ? QuarlinGetDeviceRecord(static_cast<std::int32_t>(arg(1)), &record)
                                         : QuarlinGetRecord(static_cast<std::uint32_t>(arg(1)), &record);
        return std::to_string(status) + " " +
               (std::memcmp(&record, &untouched, sizeof record) == 0 ? "untouched" : shownRecord(record));
    }
    if (w[0] == "recorded-write") {
        expectWords(8);
        const auto size = static_cast<std::uint32_t>(arg(5));
        const std::vector<std::uint8_t> data = dataFor(w[6], size, command);
        quarlin_device_record before;
        std::memset(&before, 0xA5, sizeof before);
        const quarlin_device_record untouched = before;
        char notKept[QUARLIN_RECORD_REASON_SIZE];
        const std::uint32_t status = QuarlinRecordedVendorWrite(
            static_cast<std::int32_t>(arg(1)), static_cast<std::uint32_t>(arg(2)), static_cast<std::uint32_t>(arg(3)),
            static_cast<std::uint32_t>(arg(4)), size, data.data(), w[7] == "null" ? nullptr : w[7].c_str(), &before,
            notKept, sizeof notKept);
        return std::to_string(status) + " NotKept=\"" + notKept + "\" Before: " +
               (std::memcmp(&before, &untouched, sizeof before) == 0 ? "untouched" : shownRecord(before));
    }
    if (w[0] == "fds") {
        expectWords(1);
        return openFiles();
    }
    usage(command);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "-") {
        for (std::string line; std::getline(std::cin, line);) {
            if (line.empty()) continue;
            std::printf("%s\n", run(line).c_str());
            std::fflush(stdout);
        }
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string result = run(argv[i]);
        std::printf("%s\n", result.c_str());
        std::fflush(stdout);
    }
    return 0;
}
