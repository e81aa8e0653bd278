// bench_driver: measures the program against the hand-written reference and
// a bare Qt window, and the device library against libusb, on a private
// Xvfb, and prints one table (bench/run builds everything and runs this).
//
// With --usb-part and --headless-part it is a part that needs an emulated USB
// bus: started by the rest under umockdev-wrapper, it holds the test bed,
// runs its measurements and prints "result KEY VALUE" lines.

#include "Process.h"
#include "X11.h"

#include "UsbTestbed.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace bench {
namespace {

using namespace std::chrono_literals;

// WaitForMap matches this title as well as the PID, so each start-up subject has to show it, the
// bare window and the --subject programs included. A subject with another title runs into the 20 s
// timeout.
const std::string MainTitle = "Vantrel Watchdog Sample";
const std::string DetectTitle = "Detect";
const std::string OneDevice = "0=0x8040";
// The values 0x8040 to 0x8047 are the product ids that UsbPart gives its emulated devices on ports
// 1 to 8, so the simulated and the USB scan see equal sets. RedetectSession requires eight queries
// per scan, so the number of entries can't change alone.
const std::string EightDevices = "0=0x8040;1=0x8041;2=0x8042;3=0x8043;4=0x8044;5=0x8045;6=0x8046;7=0x8047";
// Kept as text because it goes into environments and argument lists. The parts turn it into a
// number with stoul in base 16, which accepts the 0x prefix; HeadlessSubjects cuts the prefix off
// and passes "1234".
const std::string UsbVendor = "0x1234";

// Client coordinates of the buttons at the design size: two points on each,
// far enough apart that two clicks never make a double-click.
constexpr int SetY = 239 + 31 + 16, SetX[2] = {374 + 6, 374 + 26};
// These come to 52 down and 199 or 258 across; the Set points are 286 down and 380 or 400 across.
// ClickSeries adds the window's origin on the screen, so a change in either window's layout has to
// be followed here.
constexpr int RedetectY = 40 + 12, RedetectX[2] = {184 + 15, 184 + 74};

// The wait is in neither start-up time, since Session takes the wall and CPU figures in its
// constructor. The peak memory is read after it and so includes the first paint.
constexpr int SettleMs = 150;    // after the map: the first paint is done
constexpr int PressHoldMs = 25;  // the press is handled before the release
// With the hold, a click takes at least 25 + 60 = 85 ms, so a default session of 3 + 40 clicks
// lasts about 3.7 s. WriteSession fails if a write is still running at the next release, so this
// gap also limits how slow a handler may be.
constexpr int ClickGapMs = 60;   // the handler is done before the next press
// Warm clicks are still recorded by the shim and have to pass the count and order checks; they are
// dropped only when the samples are collected.
constexpr int WarmClicks = 3;    // of each session, not counted
constexpr int LibraryRuns = 3;   // runs of the scan programs per session of the program

// Parse accepts these names for --only, and Run asks for the same strings through its wanted
// lambda. A new measure has to be entered in both places.
const std::set<std::string> Measures = {"startup", "write", "scan", "usb", "headless", "callgrind"};

// The parts read the same options from their own command line. MeasurePart passes on just the
// display, the work directory and what its caller adds, so anything else has its default value
// inside a part.
struct Options {
    int runs = 100;
    int warmup = 2;
    // Counted clicks per session, on top of WarmClicks. With 6 sessions the defaults give 240
    // latencies for each subject, but 6 session medians for the paired ratio.
    int clicks = 40;
    int sessions = 6;
    bool callgrind = true;
    std::set<std::string> only;  // empty: every measure
    std::string work = "/tmp/watchdog-bench";
    std::string save, baseline, label;
    // --subject NAME=PATH: more start-up subjects, each paired with the program.
    std::vector<std::pair<std::string, std::string>> extra;
    // --pin CPUS: every start-up subject under taskset -c CPUS.
    std::string pin;
    // --usb-part, --headless-part
    bool usbPart = false, headlessPart = false;
    // Used by the parts, which connect to the X server that the parent driver started. The parent
    // takes the name from its own Xvfb object instead.
    std::string display;
};

// The name becomes part of result keys and of log and profile file names, so it must be unique.
// MeasureStartup, MeasureWritePath and PrintTable look up "program", "reference" and "bare"
// literally.
struct Subject {
    std::string name;
    std::string path;
};

// Only what a desktop session would pass on, the same for every subject.
// Where the measured sets keep their records: on tmpfs, as /run/quarlin is
// on a host, or a set would pay for a disk's fsync that no host pays for.
// Made once, this user's alone.
const std::string& RecordDirectory(const std::string& work)
{
    // The static is initialised by the first call, so work matters only then and later calls
    // return the same directory. It is per process: the driver and each part get a directory of
    // their own.
    static const std::string dir = [&] {
        // mkdtemp overwrites the six X characters in place, so the string must be writable, and
        // afterwards it holds the real name that is returned.
        std::string pattern = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : work) + "/bench-records-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a record directory " + pattern + ": " + std::strerror(errno));
        return pattern;
    }();
    return dir;
}

// Starts from an empty map, so variables such as LD_PRELOAD are not inherited by accident; code
// that needs one has to add it. A listed variable that is unset here is left out, not passed on as
// empty.
Environment BaseEnvironment(const std::string& display, const std::string& work)
{
    Environment env;
    for (const char* name : {"PATH", "HOME", "USER", "LANG", "LC_ALL"})
        if (const char* value = std::getenv(name)) env[name] = value;
    env["DISPLAY"] = display;
    env["QT_QPA_PLATFORM"] = "xcb";
    env["XDG_RUNTIME_DIR"] = work + "/runtime";
    env["QUARLIN_RECORD_DIR"] = RecordDirectory(work);
    return env;
}

// env is taken by value, so the caller's map stays as it was and one base can serve several
// measures. Where both maps have a name, the value from more wins.
Environment With(Environment env, const Environment& more)
{
    for (const auto& [name, value] : more) env[name] = value;
    return env;
}

// One line of the shim's file. The letters used here are W for GenericVendorWrite, G for
// GetDevices and Q for QueryDeviceInfo. Both times are nanoseconds on the clock of NowNs, so they
// can be subtracted from the click stamps directly.
struct Call {
    char function = 0;
    int index = 0;
    std::uint64_t entered = 0, returned = 0;
};

// Call this after the subject has ended normally, when the file is there. An overflow line throws,
// because a cut-off record would give wrong counts rather than fewer samples.
std::vector<Call> ReadCalls(const std::string& path)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error("the shim wrote no " + path + " (did the program exit normally?)");
    std::vector<Call> calls;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("overflow", 0) == 0) throw std::runtime_error(path + ": the shim ran out of room");
        std::istringstream fields(line);
        Call c;
        unsigned long long entered, returned;
        // A line "W 0 1000 2500" becomes a call that took 1500 ns. Too few fields or a field that
        // is no number throws, and so does an empty line.
        if (!(fields >> c.function >> c.index >> entered >> returned))
            throw std::runtime_error(path + ": unreadable line \"" + line + "\"");
        c.entered = entered;
        c.returned = returned;
        calls.push_back(c);
    }
    return calls;
}

// Clicks alternately at the two points; returns when each release was sent.
std::vector<std::uint64_t> ClickSeries(XClient& x, int originX, int originY, const int (&pointsX)[2], int y, int count)
{
    std::vector<std::uint64_t> released;
    for (int i = 0; i < count; ++i) {
        // The index i % 2 goes 0, 1, 0, 1, so successive clicks land on different points of the
        // same button.
        x.MoveTo(originX + pointsX[i % 2], originY + y);
        x.Button(true);
        // Sync waits until the server has handled the move and the press, so the hold time starts
        // from there and no earlier request is still queued when the release is stamped.
        x.Sync();
        SleepMs(PressHoldMs);
        // The stamp is taken before the release is even queued. Taken afterwards, it could be
        // later than the program's reaction, and the callers' check that a call entered after its
        // click would fail. Sending the release is therefore part of each latency, for all
        // subjects alike.
        const std::uint64_t at = NowNs();
        x.Button(false);
        x.Flush();
        released.push_back(at);
        SleepMs(ClickGapMs);
    }
    return released;
}

// A running subject with its window mapped; closed through the frame at the end.
class Session {
public:
    // The constructor returns only once the window is mapped, so an existing Session has a valid
    // window and complete start-up figures.
    Session(XClient& x, const std::vector<std::string>& argv, const Environment& env, const std::string& log,
            const std::string& title, std::chrono::milliseconds timeout)
        : x_(x), log_(log)
    {
        // Map events left over from an earlier session are dropped before the new process exists;
        // none of the new process's own can be lost here.
        x_.Drain();
        // Stamped before the process is created, so the cost of spawning it is part of the
        // start-up time.
        startedNs_ = NowNs();
        process_ = std::make_unique<Process>(argv, env, log);
        const auto mapped = x_.WaitForMap(title, process_->Pid(), timeout);
        // If this throws, the destructor of Session does not run, but that of the finished member
        // process_ does, and it kills the child. The log is quoted because the subject's own
        // output often tells why no window came.
        if (!mapped)
            throw std::runtime_error(argv.back() + ": no window \"" + title + "\" within " +
                                     std::to_string(timeout.count()) + " ms; see " + log + ":\n" + ReadFile(log));
        window_ = mapped->window;
        mappedNs_ = mapped->atNs;
        // Read right after the map was seen. Any work the process does between the map and this
        // call is included, so nothing slow may be put in between.
        cpuNs_ = CpuNs(process_->Pid());
    }

    XWindow Window() const { return window_; }
    pid_t Pid() const { return process_->Pid(); }
    double MsToMap() const { return static_cast<double>(mappedNs_ - startedNs_) / 1e6; }
    // CPU time used by the time the map was seen: unlike the wall time,
    // blind to waiting for a processor on a busy machine.
    double CpuMsAtMap() const { return static_cast<double>(cpuNs_) / 1e6; }

    // Ends the session the way a user would, by the close box. The callers need this normal exit:
    // the shim's calls and the last callgrind profile are read after it. A session dropped without
    // this call has its child killed by the Process destructor.
    void CloseAndWait(std::chrono::milliseconds timeout)
    {
        x_.Close(window_);
        const std::optional<int> code = process_->Wait(timeout);
        if (!code) {
            process_->Kill();
            throw std::runtime_error("the window was closed but the process did not end; see " + log_);
        }
        // A death by signal arrives here as -1 and counts as a failure like any other non-zero
        // code.
        if (*code != 0)
            throw std::runtime_error("exit code " + std::to_string(*code) + " after closing; see " + log_ + ":\n" +
                                     ReadFile(log_));
    }

private:
    // The client is borrowed and shared by successive sessions, so it must outlive each of them.
    XClient& x_;
    std::string log_;
    std::unique_ptr<Process> process_;
    std::uint64_t startedNs_ = 0, mappedNs_ = 0, cpuNs_ = 0;
    XWindow window_ = 0;
};

using Results = std::map<std::string, double>;

// Every sample behind the medians, for a closer look (samples.tsv).
std::map<std::string, std::vector<double>>& AllSamples()
{
    // Filled by Record and RecordPaired, and kept per process: a part collects its own map and
    // hands just its result lines to the parent.
    static std::map<std::string, std::vector<double>> samples;
    return samples;
}

// Writes three keys: the median under key, the spread under key.iqr and the count under key.n.
// Cell and PrintTable look for these suffixes. The samples must not be empty, since at() indexes
// from size() - 1. They are stored in the order of the runs; only a copy is sorted.
void Record(Results& results, const std::string& key, const std::vector<double>& samples)
{
    AllSamples()[key] = samples;
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    results[key] = Median(sorted);
    // The cast rounds the rank down and nothing is interpolated. With 100 samples, 0.75 * 99 =
    // 74.25 takes sorted[74] and 0.25 * 99 = 24.75 takes sorted[24].
    const auto at = [&](double q) {
        return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
    };
    results[key + ".iqr"] = at(0.75) - at(0.25);
    results[key + ".n"] = static_cast<double>(sorted.size());
}

// The median of per-round ratios a/b, with the order statistics that bound
// it with 95 % confidence whatever the distribution (the normal
// approximation of the binomial). Pairing each run with the other subject's
// run of the same round cancels what the machine does slowly, such as other
// jobs on the host coming and going.
void RecordPaired(Results& results, const std::string& key, const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> ratios;
    // Entry i of both vectors must come from the same round. The callers ensure this by pushing
    // one value per subject and round; if the lengths differ, the surplus is ignored.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
    // Without pairs no key is written, and Table::Paired then leaves the row out.
    if (ratios.empty()) return;
    AllSamples()[key] = ratios;
    std::sort(ratios.begin(), ratios.end());
    const double n = static_cast<double>(ratios.size());
    // For n = 100, half is 1.96 * 10 / 2 = 9.8, so the bounds are the ratios at index 39 (from 50
    // - 9.8 - 1 = 39.2) and index 60 (from 59.8). The extra 1 on the low side is there because
    // indexes start at 0.
    const double half = 1.96 * std::sqrt(n) / 2;
    // The clamp matters for few rounds. With the default 6 sessions half is about 2.4, the ranks
    // are -0.4 and 5.4, and the bounds become the smallest and the largest ratio.
    const auto rank = [&](double r) { return ratios[static_cast<std::size_t>(std::clamp(std::round(r), 0.0, n - 1))]; };
    results[key] = Median(ratios);
    results[key + ".lo"] = rank(n / 2 - half - 1);
    results[key + ".hi"] = rank(n / 2 + half);
}

// Pixels are 0xRRGGBB, row by row, as XClient::Pixels returns them. A default snapshot is 0 by 0
// and has no pixels.
struct Snapshot {
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
};

void SavePpm(const std::string& path, const Snapshot& snapshot)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << snapshot.width << " " << snapshot.height << "\n255\n";
    for (const std::uint32_t p : snapshot.pixels) {
        // Each cast keeps the low eight bits, so 0x123456 is written as the bytes 0x12, 0x34,
        // 0x56, the order that P6 asks for. The stream is opened as binary because these bytes are
        // not text.
        const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
        out.write(rgb, 3);
    }
}

// Every pixel counts as different when the sizes differ.
std::size_t DifferingPixels(const Snapshot& a, const Snapshot& b)
{
    if (a.width != b.width || a.height != b.height) return std::max(a.pixels.size(), b.pixels.size());
    std::size_t n = 0;
    // Equal width and height mean equally long vectors, so a's index is valid for b as well. Each
    // comparison adds 0 or 1.
    for (std::size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
    return n;
}

// Each round starts every subject once, waits, reads its memory and closes it; the figures are
// turned into results after the last round. One value per subject and counted round is what lets
// RecordPaired match them by index.
void MeasureStartup(XClient& x, const std::vector<Subject>& subjects, const Environment& env, const Options& o,
                    Results& results)
{
    std::map<std::string, std::vector<double>> ms, cpu, hwm;
    std::map<std::string, Snapshot> snapshots;
    const int rounds = o.warmup + o.runs;
    std::fprintf(stderr, "start-up: %d rounds of %zu subjects\n", rounds, subjects.size());
    for (int round = 0; round < rounds; ++round) {
        // Each round in another order, so that no subject always follows the same one.
        for (std::size_t k = 0; k < subjects.size(); ++k) {
            // Round 0 runs the subjects as 0, 1, 2, round 1 as 1, 2, 0 and round 2 as 2, 0, 1, so
            // each of three takes the first place in turn.
            const Subject& s = subjects[(k + static_cast<std::size_t>(round)) % subjects.size()];
            // taskset execs the subject: the process and its _NET_WM_PID stay the same.
            const std::vector<std::string> argv =
                o.pin.empty() ? std::vector<std::string>{s.path}
                              : std::vector<std::string>{"/usr/bin/taskset", "-c", o.pin, s.path};
            Session session(x, argv, env, o.work + "/" + s.name + "-startup.log", MainTitle, 20000ms);
            SleepMs(SettleMs);
            // The peak has to be read while the process is alive, hence before CloseAndWait; its
            // entry under /proc goes away with the process.
            const long peak = PeakRssKiB(session.Pid());
            // Round 0 is a warm-up round, because Parse refuses --warmup below 1, so taking the
            // picture and the memory map disturbs no counted run. The bare window is empty and has
            // nothing to compare.
            if (round == 0 && s.name != "bare") {
                Snapshot& shot = snapshots[s.name];
                shot.pixels = x.Pixels(session.Window(), shot.width, shot.height);
                // Where the memory is, mapping by mapping, for a closer look.
                std::ofstream(o.work + "/" + s.name + ".smaps")
                    << ReadFile("/proc/" + std::to_string(session.Pid()) + "/smaps");
            }
            session.CloseAndWait(10000ms);
            // Checked only after the whole round trip, so that a warm-up run goes through the same
            // steps as a counted one, up to the clean exit.
            if (round < o.warmup) continue;
            ms[s.name].push_back(session.MsToMap());
            cpu[s.name].push_back(session.CpuMsAtMap());
            hwm[s.name].push_back(static_cast<double>(peak) / 1024.0);
        }
    }
    for (const Subject& s : subjects) {
        Record(results, "startup." + s.name + ".ms", ms[s.name]);
        Record(results, "startup_cpu." + s.name + ".ms", cpu[s.name]);
        Record(results, "rss." + s.name + ".MiB", hwm[s.name]);
    }
    for (const Subject& other : subjects) {
        if (other.name == "program") continue;
        RecordPaired(results, "paired.startup.program/" + other.name, ms["program"], ms[other.name]);
        RecordPaired(results, "paired.startup_cpu.program/" + other.name, cpu["program"], cpu[other.name]);
    }
    for (const auto& [name, shot] : snapshots) SavePpm(o.work + "/" + name + ".ppm", shot);
    // The lookups insert an empty snapshot if a name is absent. Holding both references is fine
    // even then, as std::map does not move its elements on insertion.
    const Snapshot &program = snapshots["program"], &reference = snapshots["reference"];
    results["window.pixels"] = static_cast<double>(program.pixels.size());
    results["window.differing_pixels"] = static_cast<double>(DifferingPixels(program, reference));
}

// Takes the first line that starts with either label and converts what follows the colon:
// "summary: 123456" gives 123456. stod stops after the first number, so just the first event
// column counts. A profile without such a line throws instead of giving 0.
double CallgrindTotal(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
            return std::stod(line.substr(line.find(':') + 1));
    }
    throw std::runtime_error("no totals in " + path);
}

// One run per subject, without rounds or warm-up, so these keys get no .iqr or .n and the table
// shows them without a spread. The timeouts are far longer than for the plain start because
// valgrind slows a program down many times.
void MeasureCallgrind(XClient& x, const std::vector<Subject>& subjects, const Environment& env, const Options& o,
                      Results& results)
{
    for (const Subject& s : subjects) {
        std::fprintf(stderr, "callgrind: %s\n", s.name.c_str());
        // Two profiles: up to the first map request (out.1, what start-up
        // measures) and the rest (out).
        const std::string out = o.work + "/callgrind." + s.name + ".out";
        // Profiles from an earlier run in the same work directory are removed first. Otherwise
        // their totals would be read as this run's if the subject wrote none.
        std::filesystem::remove(out);
        std::filesystem::remove(out + ".1");
        Session session(
            x,
            {BENCH_VALGRIND, "--tool=callgrind", "--dump-before=xcb_map_window", "--callgrind-out-file=" + out, s.path},
            env, o.work + "/" + s.name + "-callgrind.log", MainTitle, 240000ms);
        session.CloseAndWait(240000ms);
        // Both files are read after the exit, because the second profile is written then. If the
        // first holds 900 million instructions and the second 100 million, the map figure is 900
        // and the whole run 1000 Minstr.
        const double toMap = CallgrindTotal(out + ".1");
        results["callgrind_map." + s.name + ".Minstr"] = toMap / 1e6;
        results["callgrind." + s.name + ".Minstr"] = (toMap + CallgrindTotal(out)) / 1e6;
    }
}

// One session of Set clicks; the latencies in microseconds.
std::vector<double> WriteSession(XClient& x, const Subject& s, const Environment& env, const Options& o)
{
    // The shim writes its calls here. The file is removed before the start, so that a subject that
    // ran without writing is reported as missing its file and not measured from old data.
    const std::string calls = o.work + "/" + s.name + "-write.calls";
    std::filesystem::remove(calls);
    Session session(x, {s.path}, With(env, {{"LD_PRELOAD", BENCH_SHIM}, {"BENCH_CALLS_OUT", calls}}),
                    o.work + "/" + s.name + "-write.log", MainTitle, 20000ms);
    SleepMs(SettleMs);
    int ox, oy;
    x.Origin(session.Window(), ox, oy);
    // With the defaults this is 43 clicks. The origin is asked for after the settle time and used
    // for all of them, so the window must not move during the series.
    const std::vector<std::uint64_t> released = ClickSeries(x, ox, oy, SetX, SetY, WarmClicks + o.clicks);
    session.CloseAndWait(10000ms);

    // Calls of other functions in the same file are passed over; what remains should be one write
    // per click, in click order.
    std::vector<Call> writes;
    for (const Call& c : ReadCalls(calls))
        if (c.function == 'W') writes.push_back(c);
    // Write i is paired with click i by position alone. One lost or doubled call would shift all
    // later pairs, so a difference in number stops the run.
    if (writes.size() != released.size())
        throw std::runtime_error(s.name + ": " + std::to_string(released.size()) + " clicks on Set but " +
                                 std::to_string(writes.size()) + " GenericVendorWrite calls");
    std::vector<double> us;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        // Write i must begin after release i and return before release i + 1; the last one has no
        // upper limit. Together with the count this proves that each latency belongs to its own
        // click.
        if (writes[i].entered < released[i] || (i + 1 < released.size() && writes[i].returned > released[i + 1]))
            throw std::runtime_error(s.name + ": write " + std::to_string(i) +
                                     " is not between its click and the next");
        // A release at 5,000,000 ns and a return at 5,180,000 ns give 180 µs.
        if (i >= WarmClicks) us.push_back(static_cast<double>(writes[i].returned - released[i]) / 1e3);
    }
    return us;
}

void MeasureWritePath(XClient& x, const std::vector<Subject>& subjects, const Environment& env, const Options& o,
                      Results& results)
{
    // us pools the clicks of all sessions for the median in the table, while sessionMedians gets
    // one value per session for the paired ratio. Both are filled in the order of the rounds.
    std::map<std::string, std::vector<double>> us, sessionMedians;
    for (int round = 0; round < o.sessions; ++round) {
        // Each round in another order, as for the start-up.
        for (std::size_t k = 0; k < subjects.size(); ++k) {
            const Subject& s = subjects[(k + static_cast<std::size_t>(round)) % subjects.size()];
            const std::vector<double> session = WriteSession(x, s, env, o);
            us[s.name].insert(us[s.name].end(), session.begin(), session.end());
            sessionMedians[s.name].push_back(Median(session));
        }
    }
    for (const Subject& s : subjects) Record(results, "write." + s.name + ".us", us[s.name]);
    // Sessions, not clicks, are what vary independently: the clicks of one
    // session share its process and the machine's state of the moment.
    RecordPaired(results, "paired.write.program/reference", sessionMedians["program"], sessionMedians["reference"]);
}

// Redetect clicks in a Detect dialog (the program's, or the one written
// directly in Qt): from each release to the return of the scan's last
// QueryDeviceInfo, and the time spent in the scan's nine calls.
void RedetectSession(XClient& x, const Subject& s, const Environment& env, const Options& o, const std::string& tag,
                     std::vector<double>& fromRelease, std::vector<double>& calls)
{
    // The tag ("sim" or "usb") and the subject's name keep the files of the four combinations
    // apart in the work directory.
    const std::string callsFile = o.work + "/" + s.name + "-redetect-" + tag + ".calls";
    std::filesystem::remove(callsFile);
    // Under umockdev the variable already names its library, which the subject needs to see the
    // emulated bus. The shim is therefore appended after a colon; replacing the value would leave
    // the dialog without its devices. With simulated devices the shim stands alone.
    const std::string preload = env.count("LD_PRELOAD") ? env.at("LD_PRELOAD") + ":" + BENCH_SHIM : BENCH_SHIM;
    Session session(x, {s.path}, With(env, {{"LD_PRELOAD", preload}, {"BENCH_CALLS_OUT", callsFile}}),
                    o.work + "/" + s.name + "-redetect-" + tag + ".log", DetectTitle, 20000ms);
    SleepMs(SettleMs);
    int ox, oy;
    x.Origin(session.Window(), ox, oy);
    const std::vector<std::uint64_t> released = ClickSeries(x, ox, oy, RedetectX, RedetectY, WarmClicks + o.clicks);
    session.CloseAndWait(10000ms);

    // One scan per GetDevices: the dialog's own at its creation, then one per click.
    std::vector<std::vector<Call>> scans;
    // Each G opens a new group and each Q joins the latest one. A Q before the first G belongs to
    // no scan and is dropped, and other functions are ignored.
    for (const Call& c : ReadCalls(callsFile)) {
        if (c.function == 'G')
            scans.emplace_back(1, c);
        else if (c.function == 'Q' && !scans.empty())
            scans.back().push_back(c);
    }
    // With 43 clicks there must be 44 scans, the first being the dialog's own. That is why scan i
    // + 1 belongs to click i below.
    if (scans.size() != released.size() + 1)
        throw std::runtime_error("Redetect (" + tag + "): " + std::to_string(released.size()) + " clicks but " +
                                 std::to_string(scans.empty() ? 0 : scans.size() - 1) + " scans after the first");
    for (std::size_t i = 0; i < released.size(); ++i) {
        const std::vector<Call>& scan = scans[i + 1];
        // One GetDevices and eight queries make nine calls. A scan that found fewer devices would
        // look faster, so it stops the measurement.
        if (scan.size() != 9) throw std::runtime_error("Redetect (" + tag + "): a scan without 8 queries");
        if (scan.front().entered < released[i])
            throw std::runtime_error("Redetect (" + tag + "): a scan started before its click");
        if (i < WarmClicks) continue;
        fromRelease.push_back(static_cast<double>(scan.back().returned - released[i]) / 1e3);
        // The calls' own time: the dialog fills its list between them.
        std::uint64_t inCalls = 0;
        // Adds up the nine calls alone, so the difference between this and the figure from the
        // release is the dialog's own work plus the delivery of the click.
        for (const Call& c : scan) inCalls += c.returned - c.entered;
        calls.push_back(static_cast<double>(inCalls) / 1e3);
    }
}

// Expects nothing but pairs of a word and a number. Reading stops at the first pair that does not
// fit, and a repeated key keeps its last value. Callers fetch with at(), so a missing figure
// throws instead of counting as 0.
std::map<std::string, double> ParseFigures(const std::string& output)
{
    std::map<std::string, double> figures;
    std::istringstream lines(output);
    std::string key;
    double value;
    while (lines >> key >> value) figures[key] = value;
    return figures;
}

// The scan measured in the program's dialog and in the one written directly
// in Qt (Redetect, sessions alternated), and by the library alone, in turns.
// The paired ratio is that of the two sessions' medians in a round.
void MeasureScan(XClient& x, const Environment& env, const Options& o, const std::string& tag,
                 const std::function<void(std::map<std::string, std::vector<double>>&)>& moreInTurn,
                 std::map<std::string, std::vector<double>>& samples)
{
    // The names become sample keys and file names. UsbPart and Run later pair "program_sessions"
    // with "dialog_sessions", so the two have to stay as they are.
    const Subject dialogs[2] = {{"program", BENCH_PROGRAM}, {"dialog", BENCH_DETECT}};
    for (int round = 0; round < o.sessions; ++round) {
        for (int k = 0; k < 2; ++k) {
            // Even rounds run the program first, odd rounds the Qt dialog.
            const Subject& s = dialogs[(k + round) % 2];
            std::vector<double> fromRelease;
            // The call times are appended to the shared samples directly, but the latencies go
            // into a vector of this session first, because its own median is needed for the paired
            // ratio.
            RedetectSession(x, s, env, o, tag, fromRelease, samples[s.name + "_calls"]);
            samples[s.name].insert(samples[s.name].end(), fromRelease.begin(), fromRelease.end());
            samples[s.name + "_sessions"].push_back(Median(fromRelease));
        }
        // The library runs follow the two dialogs within each round, so they meet the same state
        // of the machine. Six rounds give 18 samples. The programs report nanoseconds and the
        // samples are in microseconds.
        for (int run = 0; run < LibraryRuns; ++run) {
            const std::map<std::string, double> alone =
                ParseFigures(RunToEnd({BENCH_LIBRARY_SCAN, "31", "50"}, env, o.work + "/library-scan-" + tag + ".log",
                                      std::chrono::seconds(120)));
            samples["library"].push_back(alone.at("scan_ns") / 1e3);
            samples["GetDevices"].push_back(alone.at("GetDevices_ns") / 1e3);
            samples["QueryDeviceInfo"].push_back(alone.at("QueryDeviceInfo_ns") / 1e3);
            // UsbPart uses this hook to run the libusb scan next to each library run. For
            // simulated devices it is null, as libusb cannot see those.
            if (moreInTurn) moreInTurn(samples);
        }
    }
}

// Runs under umockdev-wrapper: eight compatible devices of one vendor on
// an emulated bus.
int UsbPart(const Options& o)
{
    // The bed has to exist before any subject starts and until the last has ended. Declared first,
    // it is also destroyed last.
    usbtest::UsbTestbed bed;
    if (!bed.available()) throw std::runtime_error(usbtest::UsbTestbed::unavailableReason());
    for (unsigned port = 1; port <= 8; ++port) {
        usbtest::Device device;
        device.vendorId = static_cast<std::uint16_t>(std::stoul(UsbVendor, nullptr, 16));
        // Ports 1 to 8 get the product ids 0x8040 to 0x8047.
        device.productId = static_cast<std::uint16_t>(0x8040 + port - 1);
        device.ports = {port};
        bed.plug(device);
    }
    Environment env = With(BaseEnvironment(o.display, o.work), {{"QUARLIN_USB_VENDORS", UsbVendor}});
    // BaseEnvironment leaves these out, but the subjects reach the emulated bus only through them.
    // If one is missing, this process was not started under umockdev-wrapper, and a run without it
    // would not measure the emulated devices.
    for (const char* name : {"LD_PRELOAD", "UMOCKDEV_DIR"}) {
        const char* value = std::getenv(name);
        if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set by umockdev");
        env[name] = value;
    }
    XClient x(o.display);
    std::map<std::string, std::vector<double>> samples;
    MeasureScan(
        x, env, o, "usb",
        [&](std::map<std::string, std::vector<double>>& s) {
            const std::map<std::string, double> libusb =
                ParseFigures(RunToEnd({BENCH_LIBUSB_SCAN, UsbVendor, "31", "50"}, env, o.work + "/libusb-scan.log",
                                      std::chrono::seconds(120)));
            s["libusb"].push_back(libusb.at("scan_ns") / 1e3);
            s["enumerate"].push_back(libusb.at("enumerate_ns") / 1e3);
            s["query"].push_back(libusb.at("query_ns") / 1e3);
        },
        samples);
    // Checked before anything is printed, so a run in which the devices saw unexpected traffic
    // gives the parent no figures.
    if (!bed.unexpected().empty()) throw std::runtime_error("the emulated devices saw: " + bed.unexpected().front());
    Results r;
    for (const auto& [name, values] : samples) Record(r, name, values);
    RecordPaired(r, "paired.program/dialog", samples["program_sessions"], samples["dialog_sessions"]);
    // MeasurePart reads exactly this form, the word "result", a key without blanks and a number.
    // Its caller's prefix turns a key such as "library" into "usb.library".
    for (const auto& [key, value] : r) std::printf("result %s %.6g\n", key.c_str(), value);
    return 0;
}

// A whole set from the command line, as boot scripts and fleet runs start it:
// watchdog-set, the same call through the library alone, and the same
// transfer on libusb alone, on one emulated device.
struct HeadlessSubject {
    // Used in result keys and log names, and looked up literally when the ratios are formed.
    std::string name;
    std::vector<std::string> argv;
    bool sets = true;  // says "Watchdog config set!"
};

const std::vector<HeadlessSubject>& HeadlessSubjects()
{
    // All three must send the same record to the device, as HeadlessPart compares each transfer
    // with one fixed byte sequence. Changing the options of the first means changing the other two
    // programs and that sequence too.
    static const std::vector<HeadlessSubject> subjects = {
        {"watchdog-set", {BENCH_WATCHDOG_SET, "--timeout", "12.5", "--port-a", "output=0xF7"}},
        {"library", {BENCH_LIBRARY_SET}},
        {"libusb", {BENCH_LIBUSB_SET, UsbVendor.substr(2)}},
    };
    return subjects;
}

// Runs s (after the prefix, a program that runs it) to its end; throws unless it set.
Usage RunHeadless(const HeadlessSubject& s, const std::vector<std::string>& prefix, const Environment& env,
                  const std::string& log, std::uint64_t& startedNs)
{
    // With the callgrind prefix the command becomes valgrind, its options, then the subject and
    // its arguments. An empty prefix runs the subject directly.
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), s.argv.begin(), s.argv.end());
    // Written to the caller's variable before the process is created, so endedNs - startedNs
    // covers the spawn as well as the run.
    startedNs = NowNs();
    Process process(argv, env, log);
    const Usage usage = process.WaitWithUsage(240000ms);
    // The exit code alone is not enough: a subject that is meant to set must also have said so in
    // its log. A signal or the timeout gives -1 and fails here too.
    if (usage.exitCode != 0 || (s.sets && ReadFile(log).find("Watchdog config set!") == std::string::npos))
        throw std::runtime_error(s.name + ": exit code " + std::to_string(usage.exitCode) + ", not a set; see " + log +
                                 ":\n" + ReadFile(log));
    return usage;
}

// A set from a fresh Python interpreter through the binding, on the
// simulated device, against the interpreter doing nothing: what a script
// started for one set pays for the binding.
const std::vector<HeadlessSubject>& PythonSubjects()
{
    // The print in the first script supplies the text that RunHeadless looks for. The bare
    // interpreter prints nothing, so its sets field is false and its exit code alone decides.
    static const std::vector<HeadlessSubject> subjects = {
        {"python-set",
         {BENCH_PYTHON, "-c",
          "from quarlin.watchdog import WatchdogConfig, set_watchdog\n"
          "set_watchdog(WatchdogConfig('12.5', port_a='output=0xF7'))\n"
          "print('Watchdog config set!')"}},
        {"python-bare", {BENCH_PYTHON, "-c", "pass"}, false},
    };
    return subjects;
}

// Paired rounds of the Python subjects, outside the emulated bus; their
// bytecode is written in the warm-up rounds, as an installed package has it.
void MeasurePython(const Options& o, Results& r)
{
    // Built afresh, without the two umockdev variables, so these sets go to the simulated device.
    // They must not reach the emulated one, because HeadlessPart compares its number of sets with
    // the transfers seen there.
    Environment env = BaseEnvironment(o.display, o.work);
    env.erase("DISPLAY");
    env = With(
        env,
        {{"QUARLIN_SIMULATE", "0=0x8040"}, {"PYTHONPATH", BENCH_PYTHON_PATH}, {"LD_LIBRARY_PATH", BENCH_LIBRARY_DIR}});
    const std::vector<HeadlessSubject>& subjects = PythonSubjects();
    std::map<std::string, std::vector<double>> ms, cpu;
    for (int round = 0; round < o.warmup + o.runs; ++round) {
        for (std::size_t k = 0; k < subjects.size(); ++k) {
            const HeadlessSubject& s = subjects[(k + static_cast<std::size_t>(round)) % subjects.size()];
            std::uint64_t started = 0;
            const Usage u = RunHeadless(s, {}, env, o.work + "/headless-" + s.name + ".log", started);
            // Warm-up runs are complete runs whose times are discarded.
            if (round < o.warmup) continue;
            ms[s.name].push_back(static_cast<double>(u.endedNs - started) / 1e6);
            cpu[s.name].push_back(static_cast<double>(u.cpuNs) / 1e6);
        }
    }
    for (const HeadlessSubject& s : subjects) {
        Record(r, s.name + ".ms", ms[s.name]);
        Record(r, s.name + ".cpu_ms", cpu[s.name]);
    }
    RecordPaired(r, "paired.python-set/python-bare", ms["python-set"], ms["python-bare"]);
    RecordPaired(r, "paired_cpu.python-set/python-bare", cpu["python-set"], cpu["python-bare"]);
}

// Runs under umockdev-wrapper: one compatible device.
int HeadlessPart(const Options& o)
{
    // Created before the first subject starts and kept to the end, because its list of transfers
    // is the final proof that each run really did one set.
    usbtest::UsbTestbed bed;
    if (!bed.available()) throw std::runtime_error(usbtest::UsbTestbed::unavailableReason());
    usbtest::Device device;
    device.vendorId = static_cast<std::uint16_t>(std::stoul(UsbVendor, nullptr, 16));
    device.productId = 0x8040;
    device.ports = {1};
    bed.plug(device);
    Environment env = With(BaseEnvironment(o.display, o.work), {{"QUARLIN_USB_VENDORS", UsbVendor}});
    // These subjects have no window; without the variable none of them can connect to the X
    // server.
    env.erase("DISPLAY");
    for (const char* name : {"LD_PRELOAD", "UMOCKDEV_DIR"}) {
        const char* value = std::getenv(name);
        if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set by umockdev");
        env[name] = value;
    }
    const std::vector<HeadlessSubject>& subjects = HeadlessSubjects();
    std::map<std::string, std::vector<double>> ms, cpu, rss;
    // Counts each run that sends a record to the emulated device: timed, warm-up, memory and
    // callgrind runs alike. The bed records them all, so a new kind of run has to be added to the
    // count.
    std::size_t sets = 0;
    for (int round = 0; round < o.warmup + o.runs; ++round) {
        for (std::size_t k = 0; k < subjects.size(); ++k) {
            const HeadlessSubject& s = subjects[(k + static_cast<std::size_t>(round)) % subjects.size()];
            std::uint64_t started = 0;
            const Usage u = RunHeadless(s, {}, env, o.work + "/headless-" + s.name + ".log", started);
            ++sets;
            if (round < o.warmup) continue;
            ms[s.name].push_back(static_cast<double>(u.endedNs - started) / 1e6);
            cpu[s.name].push_back(static_cast<double>(u.cpuNs) / 1e6);
        }
    }
    // The peak from a small parent: this process's own memory would count
    // in a child's peak until the child's exec.
    for (int round = 0; round < std::min(o.runs, 10); ++round) {
        for (const HeadlessSubject& s : subjects) {
            const std::string log = o.work + "/headless-" + s.name + "-rss.log";
            std::uint64_t started = 0;
            RunHeadless(s, {BENCH_PEAK_RSS}, env, log, started);
            ++sets;
            const std::string output = ReadFile(log);
            // Takes the last occurrence, since the subject's own output is in the same log. The
            // label with its blank is 13 characters long, so the number starts at at + 13; 5120
            // KiB becomes 5 MiB.
            const std::size_t at = output.rfind("peak_rss_kib ");
            if (at == std::string::npos) throw std::runtime_error("peak_rss gave no figure; see " + log);
            rss[s.name].push_back(std::stod(output.substr(at + 13)) / 1024.0);
        }
    }
    Results r;
    for (const HeadlessSubject& s : subjects) {
        Record(r, s.name + ".ms", ms[s.name]);
        Record(r, s.name + ".cpu_ms", cpu[s.name]);
        Record(r, s.name + ".MiB", rss[s.name]);
    }
    // Both are compared with plain libusb. All vectors have one entry per counted round, so equal
    // indexes mean the same round.
    for (const std::string& a : {std::string("watchdog-set"), std::string("library")}) {
        RecordPaired(r, "paired." + a + "/libusb", ms[a], ms["libusb"]);
        RecordPaired(r, "paired_cpu." + a + "/libusb", cpu[a], cpu["libusb"]);
    }
    RecordPaired(r, "paired.watchdog-set/library", ms["watchdog-set"], ms["library"]);
    MeasurePython(o, r);
    if (o.callgrind) {
        for (const HeadlessSubject& s : subjects) {
            std::fprintf(stderr, "callgrind: %s\n", s.name.c_str());
            const std::string out = o.work + "/callgrind.headless-" + s.name + ".out";
            std::uint64_t started = 0;
            // Callgrind gets the prefix's place in the command and the run is still checked like
            // the others. There is one profile per subject, as nothing is dumped before the exit.
            RunHeadless(s, {BENCH_VALGRIND, "--tool=callgrind", "--callgrind-out-file=" + out}, env,
                        o.work + "/headless-" + s.name + "-callgrind.log", started);
            ++sets;
            r[s.name + ".Minstr"] = CallgrindTotal(out) / 1e6;
        }
    }
    // Each set is one transfer of the record, and nothing else reached the device.
    const std::vector<usbtest::ControlTransfer> transfers = bed.transfers();
    if (transfers.size() != sets)
        throw std::runtime_error(std::to_string(sets) + " sets but " + std::to_string(transfers.size()) +
                                 " transfers reached the device");
    const std::vector<std::uint8_t> record{0x7D, 0x00, 0x01, 0xF7, 0xFF};
    for (const usbtest::ControlTransfer& t : transfers)
        if (t.data != record) throw std::runtime_error("a set sent another record than watchdog-set's");
    if (!bed.unexpected().empty()) throw std::runtime_error("the emulated device saw: " + bed.unexpected().front());
    for (const auto& [key, value] : r) std::printf("result %s %.6g\n", key.c_str(), value);
    return 0;
}

// Runs a part under umockdev-wrapper and takes its "result" lines, prefixed.
void MeasurePart(const std::string& part, const std::string& prefix, const std::vector<std::string>& more,
                 const Options& o, const std::string& display, Results& results)
{
    // BENCH_SELF starts this same driver again, with part as the option that sends Run into
    // UsbPart or HeadlessPart. The part shares the parent's X server and work directory.
    std::vector<std::string> argv = {BENCH_UMOCKDEV_WRAPPER, BENCH_SELF, part, "--display", display, "--work", o.work};
    argv.insert(argv.end(), more.begin(), more.end());
    const std::string output = RunToEnd(argv, BaseEnvironment(display, o.work), o.work + "/" + prefix + "-part.log",
                                        std::chrono::seconds(1800));
    std::istringstream lines(output);
    std::string word, key;
    double value;
    int found = 0;
    // Reads word by word, so other output between the result lines is skipped. A value that does
    // not parse leaves the stream failed and ends the loop, with the figures found so far kept.
    while (lines >> word) {
        if (word != "result" || !(lines >> key >> value)) continue;
        results[prefix + "." + key] = value;
        ++found;
    }
    // A part that ended well but gave no figure is an error, as its rows would otherwise just be
    // absent from the table.
    if (found == 0) throw std::runtime_error("the " + prefix + " part gave no figures:\n" + output);
}

void MeasureUsb(const Options& o, const std::string& display, Results& results)
{
    // Only these two options affect the USB scan, so only they are passed on.
    MeasurePart("--usb-part", "usb", {"--clicks", std::to_string(o.clicks), "--sessions", std::to_string(o.sessions)},
                o, display, results);
}

// Describes the machine in the table's heading and in saved files. If lscpu is missing or prints
// no such line, the model stays "unknown CPU".
std::string Machine()
{
    std::string model = "unknown CPU";
    if (std::FILE* p = popen("lscpu 2>/dev/null", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            if (std::strncmp(line, "Model name:", 11) == 0) {
                // The label is 11 characters long. What follows is stripped of the padding before
                // the name and of the line's end after it.
                model = line + 11;
                model.erase(0, model.find_first_not_of(" \t"));
                model.erase(model.find_last_not_of(" \t\n") + 1);
            }
        }
        pclose(p);
    }
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores";
}

// Rounds to a fixed number of decimals: 1.2345 with 2 gives "1.23". snprintf limits the text to
// the buffer, so a huge value is cut and cannot overrun it.
std::string Number(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Collects rows as text and prints them together as a Markdown table. It asks for keys and leaves
// out the rows whose main figure is absent, so PrintTable can list everything without knowing
// which measures ran.
class Table {
public:
    explicit Table(const Results& r) : r_(r) {}

    // A row comparing key to against: the ratio, or the difference when difference is set.
    void Row(const std::string& measure, const std::string& unit, const std::string& subject, const std::string& key,
             const std::string& baseline, const std::string& against, int decimals, bool difference = false)
    {
        if (!Has(key)) return;  // not measured this time (--only)
        std::string ratio = "-", b = "-";
        const std::string a = Cell(key, decimals);
        if (!against.empty()) {
            b = Cell(against, decimals);
            // If only the figure to compare against is missing, the row stays, with "-" for both
            // that figure and the ratio.
            if (Has(key) && Has(against)) {
                const double x = r_.at(key), y = r_.at(against);
                // 61.5 against 60.25 MiB gives "+1.25 MiB" as a difference and "1.02×" as a ratio.
                // A negative difference brings its own sign.
                ratio = difference ? (x >= y ? "+" : "") + Number(x - y, 2) + " " + unit : Number(x / y, 2) + "×";
            }
        }
        rows_.push_back({measure, unit, subject, a, baseline, b, ratio});
    }

    // A row of a paired ratio: the median and its confidence bounds.
    void Paired(const std::string& measure, const std::string& subject, const std::string& against,
                const std::string& key)
    {
        if (!Has(key)) return;
        // RecordPaired writes the median and both bounds together, so finding the key is enough to
        // read .lo and .hi with at().
        rows_.push_back({measure, "ratio", subject, "-", against, "-",
                         Number(r_.at(key), 3) + "× [" + Number(r_.at(key + ".lo"), 3) + ", " +
                             Number(r_.at(key + ".hi"), 3) + "]"});
    }

    void Print() const
    {
        std::printf("| measure | unit | measured | value | against | value | ratio |\n");
        std::printf("|---|---|---|--:|---|--:|--:|\n");
        for (const auto& row : rows_) {
            std::printf("|");
            for (const std::string& cell : row) std::printf(" %s |", cell.c_str());
            std::printf("\n");
        }
    }

private:
    bool Has(const std::string& key) const { return r_.count(key) != 0; }
    // The median, with half the interquartile range where there are samples.
    std::string Cell(const std::string& key, int decimals) const
    {
        if (!Has(key)) return "-";
        std::string cell = Number(r_.at(key), decimals);
        // The count is consulted only where .iqr exists, which Record writes along with it. A
        // single sample has no spread to show, and callgrind figures have neither key.
        if (r_.count(key + ".iqr") && r_.at(key + ".n") > 1) cell += " ±" + Number(r_.at(key + ".iqr") / 2, decimals);
        return cell;
    }

    // A reference, so the results must outlive the table and must not lose keys while rows are
    // added.
    const Results& r_;
    std::vector<std::vector<std::string>> rows_;
};

void PrintTable(const Results& r, const Options& o, const std::string& machine)
{
    // A measure that did not run gives "?". Its rows are then left out, so the mark seldom shows.
    const auto n = [&](const std::string& key) {
        return r.count(key + ".n") ? std::to_string(static_cast<int>(r.at(key + ".n"))) : std::string("?");
    };
    std::printf("watchdog-sample benchmarks%s%s: %s\n", o.label.empty() ? "" : ", ", o.label.c_str(), machine.c_str());
    std::printf("medians ± half the interquartile range; subjects alternated within each measure\n\n");
    Table t(r);
    const std::string startup = "start-up: exec to MapNotify of the main window (" + n("startup.program.ms") + " runs)";
    t.Row(startup, "ms", "program", "startup.program.ms", "reference", "startup.reference.ms", 1);
    t.Row(startup, "ms", "program", "startup.program.ms", "bare Qt window", "startup.bare.ms", 1);
    const std::string cpu = "CPU time of the process by then (all threads, user and system)";
    t.Row(cpu, "ms", "program", "startup_cpu.program.ms", "reference", "startup_cpu.reference.ms", 1);
    t.Row(cpu, "ms", "program", "startup_cpu.program.ms", "bare Qt window", "startup_cpu.bare.ms", 1);
    for (const std::string other : {"reference", "bare"}) {
        const std::string against = other == "bare" ? "bare Qt window" : other;
        t.Paired("start-up, paired: median of each round's ratio [95 % confidence]", "program", against,
                 "paired.startup.program/" + other);
        t.Paired("CPU time by the map, paired the same way", "program", against, "paired.startup_cpu.program/" + other);
    }
    const std::string rss = "peak RSS once shown (VmHWM)";
    t.Row(rss, "MiB", "program", "rss.program.MiB", "reference", "rss.reference.MiB", 2, true);
    t.Row(rss, "MiB", "program", "rss.program.MiB", "bare Qt window", "rss.bare.MiB", 2, true);
    const std::string toMap = "instructions, exec to the map request (callgrind)";
    t.Row(toMap, "M", "program", "callgrind_map.program.Minstr", "reference", "callgrind_map.reference.Minstr", 2);
    t.Row(toMap, "M", "program", "callgrind_map.program.Minstr", "bare Qt window", "callgrind_map.bare.Minstr", 2);
    const std::string instructions = "instructions, exec to exit after the map (callgrind)";
    t.Row(instructions, "M", "program", "callgrind.program.Minstr", "reference", "callgrind.reference.Minstr", 1);
    t.Row(instructions, "M", "program", "callgrind.program.Minstr", "bare Qt window", "callgrind.bare.Minstr", 1);
    t.Row("write path: release on Set to GenericVendorWrite's return (" + n("write.program.us") + " clicks)", "µs",
          "program", "write.program.us", "reference", "write.reference.us", 1);
    t.Paired("write path, paired: median of each round's ratio of session medians [95 % confidence]", "program",
             "reference", "paired.write.program/reference");
    // The two scans use the same key names behind "sim." and "usb.", as Run and MeasurePart prefix
    // them, so one loop builds both groups of rows.
    for (const std::string& bus : {std::string("sim"), std::string("usb")}) {
        const std::string devices = bus == "sim" ? "8 simulated devices" : "8 USB devices (umockdev)";
        const std::string p = bus + ".";
        t.Row(
            "Redetect, " + devices + ": release to the last QueryDeviceInfo's return (" + n(p + "program") + " clicks)",
            "µs", "program", p + "program", "Qt dialog", p + "dialog", 1);
        t.Paired("Redetect, paired: median of each round's ratio of session medians [95 % confidence]", "program",
                 "Qt dialog", p + "paired.program/dialog");
        t.Row("Redetect, " + devices + ": time in GetDevices + 8 QueryDeviceInfo", "µs", "inside the program",
              p + "program_calls", "inside the Qt dialog", p + "dialog_calls", 1);
    }
    t.Row("scan, 8 USB devices: GetDevices + 8 QueryDeviceInfo", "µs", "library", "usb.library", "minimal libusb",
          "usb.libusb", 2);
    t.Row("GetDevices per call, 8 USB devices", "µs", "library", "usb.GetDevices", "libusb: device list + descriptors",
          "usb.enumerate", 2);
    t.Row("QueryDeviceInfo per call, 8 USB devices", "µs", "library", "usb.QueryDeviceInfo",
          "libusb: device list + descriptor", "usb.query", 2);
    t.Row("GetDevices per call, 8 simulated devices", "µs", "library", "sim.GetDevices", "", "", 2);
    t.Row("QueryDeviceInfo per call, 8 simulated devices", "µs", "library", "sim.QueryDeviceInfo", "", "", 2);
    const std::string set = "watchdog-set, a whole set on 1 USB device (umockdev): exec to exit (" +
                            n("headless.watchdog-set.ms") + " runs)";
    const std::string setCpu = "CPU time of the whole set (user and system)";
    // The first of each pair is the label shown to the reader, the second is the part of the key
    // that HeadlessPart used.
    for (const auto& [subject, key] :
         {std::pair{"watchdog-set", "watchdog-set"}, std::pair{"library caller", "library"}}) {
        const std::string h = std::string("headless.") + key;
        t.Row(set, "ms", subject, h + ".ms", "minimal libusb program", "headless.libusb.ms", 2);
        t.Paired("the same, paired: median of each round's ratio [95 % confidence]", subject, "minimal libusb program",
                 std::string("headless.paired.") + key + "/libusb");
        t.Row(setCpu, "ms", subject, h + ".cpu_ms", "minimal libusb program", "headless.libusb.cpu_ms", 2);
        t.Paired("CPU time, paired the same way", subject, "minimal libusb program",
                 std::string("headless.paired_cpu.") + key + "/libusb");
        t.Row("peak RSS of the whole set (ru_maxrss, 10 runs)", "MiB", subject, h + ".MiB", "minimal libusb program",
              "headless.libusb.MiB", 2, true);
        t.Row("instructions of the whole set (callgrind)", "M", subject, h + ".Minstr", "minimal libusb program",
              "headless.libusb.Minstr", 2);
    }
    t.Row(set, "ms", "watchdog-set", "headless.watchdog-set.ms", "library caller", "headless.library.ms", 2);
    t.Paired("the same, paired: median of each round's ratio [95 % confidence]", "watchdog-set", "library caller",
             "headless.paired.watchdog-set/library");
    const std::string pythonSet =
        "Python, a whole set on the simulated device from a fresh python3 (" + n("headless.python-set.ms") + " runs)";
    t.Row(pythonSet, "ms", "python3 set_watchdog", "headless.python-set.ms", "python3 -c pass",
          "headless.python-bare.ms", 2);
    t.Paired("the same, paired: median of each round's ratio [95 % confidence]", "python3 set_watchdog",
             "python3 -c pass", "headless.paired.python-set/python-bare");
    t.Row("CPU time of the Python set (user and system)", "ms", "python3 set_watchdog", "headless.python-set.cpu_ms",
          "python3 -c pass", "headless.python-bare.cpu_ms", 2);
    t.Paired("CPU time, paired the same way", "python3 set_watchdog", "python3 -c pass",
             "headless.paired_cpu.python-set/python-bare");
    // Extra subjects take part in the start-up and callgrind measures alone, so they have no rows
    // for clicks, scans or sets.
    for (const auto& [name, path] : o.extra) {
        t.Row(startup, "ms", "program", "startup.program.ms", name, "startup." + name + ".ms", 1);
        t.Row(cpu, "ms", "program", "startup_cpu.program.ms", name, "startup_cpu." + name + ".ms", 1);
        t.Paired("start-up, paired: median of each round's ratio [95 % confidence]", "program", name,
                 "paired.startup.program/" + name);
        t.Paired("CPU time by the map, paired the same way", "program", name, "paired.startup_cpu.program/" + name);
        t.Row(rss, "MiB", "program", "rss.program.MiB", name, "rss." + name + ".MiB", 2, true);
        t.Row(toMap, "M", "program", "callgrind_map.program.Minstr", name, "callgrind_map." + name + ".Minstr", 2);
        t.Row(instructions, "M", "program", "callgrind.program.Minstr", name, "callgrind." + name + ".Minstr", 1);
    }
    t.Print();
    if (!o.pin.empty()) std::printf("\nstart-up subjects ran under taskset -c %s\n", o.pin.c_str());
    if (r.count("window.differing_pixels"))
        std::printf("\nthe reference's window differs from the program's in %.0f of %.0f pixels\n",
                    r.at("window.differing_pixels"), r.at("window.pixels"));
}

// The comparisons the targets are stated in, saved with the figures so that
// --baseline shows them before and after too.
void AddComparisons(Results& r)
{
    // Skips a ratio if either figure is missing or the divisor is 0. The results go back into the
    // map being read, under the prefix "ratio.", which no measured key has.
    const auto ratio = [&](const std::string& name, const std::string& a, const std::string& b) {
        if (r.count(a) && r.count(b) && r.at(b) != 0) r["ratio." + name] = r.at(a) / r.at(b);
    };
    ratio("startup.program/reference", "startup.program.ms", "startup.reference.ms");
    ratio("startup.program/bare", "startup.program.ms", "startup.bare.ms");
    ratio("startup_cpu.program/reference", "startup_cpu.program.ms", "startup_cpu.reference.ms");
    ratio("callgrind.program/reference", "callgrind.program.Minstr", "callgrind.reference.Minstr");
    ratio("callgrind_map.program/reference", "callgrind_map.program.Minstr", "callgrind_map.reference.Minstr");
    ratio("write.program/reference", "write.program.us", "write.reference.us");
    ratio("usb.GetDevices/libusb", "usb.GetDevices", "usb.enumerate");
    ratio("usb.QueryDeviceInfo/libusb", "usb.QueryDeviceInfo", "usb.query");
    ratio("usb.scan/libusb", "usb.library", "usb.libusb");
    ratio("sim.redetect.program/dialog", "sim.program", "sim.dialog");
    ratio("usb.redetect.program/dialog", "usb.program", "usb.dialog");
    ratio("headless.watchdog-set/libusb", "headless.watchdog-set.ms", "headless.libusb.ms");
    ratio("headless_cpu.watchdog-set/libusb", "headless.watchdog-set.cpu_ms", "headless.libusb.cpu_ms");
    ratio("headless_callgrind.watchdog-set/libusb", "headless.watchdog-set.Minstr", "headless.libusb.Minstr");
    // Memory is compared as a difference in MiB, as in the table, because a fixed extra amount
    // says more here than a ratio.
    if (r.count("headless.watchdog-set.MiB") && r.count("headless.libusb.MiB"))
        r["difference.headless_rss.watchdog-set-libusb.MiB"] =
            r.at("headless.watchdog-set.MiB") - r.at("headless.libusb.MiB");
    if (r.count("rss.program.MiB") && r.count("rss.reference.MiB"))
        r["difference.rss.program-reference.MiB"] = r.at("rss.program.MiB") - r.at("rss.reference.MiB");
}

// The first line starts with "#", which Load skips and PrintComparison shows as the heading. The
// keys follow, one per line with a tab before the value. The stream is tested after the loop,
// which also catches a file that could not be opened.
void Save(const Results& r, const std::string& path, const Options& o, const std::string& machine)
{
    std::ofstream out(path);
    out << "# " << (o.label.empty() ? "unlabelled" : o.label) << "; " << machine << "\n";
    for (const auto& [key, value] : r) out << key << "\t" << value << "\n";
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Splits at the first tab, so "write.program.us", a tab and "181.5" gives 181.5 under that key.
// Lines without a tab are ignored, but text that is no number after the tab makes stod throw.
Results Load(const std::string& path)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    Results r;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        if (tab != std::string::npos) r[line.substr(0, tab)] = std::stod(line.substr(tab + 1));
    }
    return r;
}

void PrintComparison(const Results& before, const Results& after, const std::string& path)
{
    std::printf("\nagainst %s (%s)\n\n", path.c_str(), ReadFile(path).substr(0, ReadFile(path).find('\n')).c_str());
    std::printf("| figure | before | after | after/before |\n|---|--:|--:|--:|\n");
    for (const auto& [key, value] : after) {
        // Spread, count and confidence bounds are not compared, nor is a figure that the earlier
        // file lacks. Figures found only in the earlier file do not appear either, since the loop
        // goes over the new ones.
        if (key.ends_with(".iqr") || key.ends_with(".n") || key.ends_with(".lo") || key.ends_with(".hi") ||
            !before.count(key))
            continue;
        const double old = before.at(key);
        // An old value of 0 gives "-" instead of a division by zero. The temporary string behind
        // c_str() lives until printf has returned.
        std::printf("| %s | %.4g | %.4g | %s |\n", key.c_str(), old, value,
                    old != 0 ? (Number(value / old, 3) + "×").c_str() : "-");
    }
}

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the loop's own i through the reference capture, so the value is not taken for
        // an option in the next turn.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        const auto count = [&](int minimum) {
            // atoi gives 0 for text that is no number, which the minimum of 1 used below then
            // rejects.
            const int n = std::atoi(value().c_str());
            if (n < minimum) throw std::runtime_error(a + " must be at least " + std::to_string(minimum));
            return n;
        };
        if (a == "--runs")
            o.runs = count(1);
        else if (a == "--warmup")
            o.warmup = count(1);
        else if (a == "--clicks")
            o.clicks = count(1);
        else if (a == "--sessions")
            o.sessions = count(1);
        else if (a == "--no-callgrind")
            o.callgrind = false;
        else if (a == "--only") {
            std::istringstream list(value());
            // "startup,,write" is refused, because the empty part is no measure. Repeated names
            // merge in the set.
            for (std::string part; std::getline(list, part, ',');) {
                if (!Measures.count(part)) throw std::runtime_error("--only: no measure \"" + part + "\"");
                o.only.insert(part);
            }
        } else if (a == "--work")
            o.work = value();
        else if (a == "--save")
            o.save = value();
        else if (a == "--baseline")
            o.baseline = value();
        else if (a == "--label")
            o.label = value();
        else if (a == "--subject") {
            const std::string v = value();
            // Splits at the first equals sign, so "new=/opt/a=b" gives the name "new" and the path
            // "/opt/a=b". An empty name or path is refused.
            const auto eq = v.find('=');
            if (eq == 0 || eq == std::string::npos || eq + 1 == v.size())
                throw std::runtime_error("--subject: \"" + v + "\" is not NAME=PATH");
            const std::string name = v.substr(0, eq);
            // These names already stand for the built-in subjects; a second one would mix its
            // samples with theirs under the same keys.
            if (name == "program" || name == "reference" || name == "bare")
                throw std::runtime_error("--subject: \"" + name + "\" is taken");
            o.extra.emplace_back(name, v.substr(eq + 1));
        } else if (a == "--pin")
            o.pin = value();
        else if (a == "--usb-part")
            o.usbPart = true;
        else if (a == "--headless-part")
            o.headlessPart = true;
        else if (a == "--display")
            o.display = value();
        else
            throw std::runtime_error(
                "unknown option " + a +
                " (--runs N, --warmup N, --clicks N, --sessions N, --no-callgrind, --work DIR, "
                "--only startup,write,scan,usb,headless,callgrind, --save FILE, --baseline FILE, --label TEXT, "
                "--subject NAME=PATH, --pin CPUS)");
    }
    return o;
}

// Does the whole run in a fixed order: parse, branch off into a part, start the X server, measure,
// then compare, print and save. A part returns before a second X server is started.
int Run(int argc, char** argv)
{
    const Options o = Parse(argc, argv);
    if (o.usbPart) return UsbPart(o);
    if (o.headlessPart) return HeadlessPart(o);

    // Creates the work directory along with it, which the log files below need. The mode 0700 is
    // what the XDG rules ask of a runtime directory.
    std::filesystem::create_directories(o.work + "/runtime");
    ::chmod((o.work + "/runtime").c_str(), 0700);
    const std::string machine = Machine();
    // Declared before the client, so that on the way out the client is destroyed first, while its
    // server still exists.
    Xvfb server(o.work + "/xvfb.log");
    XClient x(server.Name());
    const Environment env = BaseEnvironment(server.Name(), o.work);
    const Environment oneDevice = With(env, {{"QUARLIN_SIMULATE", OneDevice}});

    // The order counts: the write path takes the first two by index. Extra subjects come after the
    // built-in ones.
    std::vector<Subject> subjects = {{"program", BENCH_PROGRAM}, {"reference", BENCH_REFERENCE}, {"bare", BENCH_BARE}};
    for (const auto& [name, path] : o.extra) subjects.push_back({name, path});
    // An empty --only means every measure. Callgrind must pass both tests, so --no-callgrind wins
    // even over --only callgrind.
    const auto wanted = [&](const std::string& measure) {
        return (o.only.empty() || o.only.count(measure)) && (measure != "callgrind" || o.callgrind);
    };
    Results results;
    if (wanted("startup")) MeasureStartup(x, subjects, oneDevice, o, results);
    if (wanted("write")) {
        std::fprintf(stderr, "write path\n");
        MeasureWritePath(x, {subjects[0], subjects[1]}, oneDevice, o, results);
    }
    if (wanted("scan")) {
        std::fprintf(stderr, "scan, simulated devices\n");
        std::map<std::string, std::vector<double>> sim;
        MeasureScan(x, With(env, {{"QUARLIN_SIMULATE", EightDevices}}), o, "sim", nullptr, sim);
        for (const auto& [name, values] : sim) Record(results, "sim." + name, values);
        RecordPaired(results, "sim.paired.program/dialog", sim["program_sessions"], sim["dialog_sessions"]);
    }
    if (wanted("usb")) {
        std::fprintf(stderr, "scan, USB devices under umockdev\n");
        MeasureUsb(o, server.Name(), results);
    }
    if (wanted("headless")) {
        std::fprintf(stderr, "headless: watchdog-set, the library and libusb on a USB device under umockdev\n");
        std::vector<std::string> more = {"--runs", std::to_string(o.runs), "--warmup", std::to_string(o.warmup)};
        // The headless part has callgrind runs of its own, so it is told when they are not wanted,
        // which is also the case after --only headless.
        if (!wanted("callgrind")) more.push_back("--no-callgrind");
        MeasurePart("--headless-part", "headless", more, o, server.Name(), results);
    }
    if (wanted("callgrind")) MeasureCallgrind(x, subjects, oneDevice, o, results);

    std::ofstream samples(o.work + "/samples.tsv");
    for (const auto& [key, values] : AllSamples()) {
        samples << key;
        for (const double v : values) samples << "\t" << v;
        samples << "\n";
    }
    // Has to come before printing and saving, so that the ratios are in the saved file and a later
    // --baseline can compare them.
    AddComparisons(results);
    PrintTable(results, o, machine);
    if (!o.save.empty()) Save(results, o.save, o, machine);
    if (!o.baseline.empty()) PrintComparison(Load(o.baseline), results, o.baseline);
    return 0;
}

}  // namespace
}  // namespace bench

// Errors arrive here as exceptions, and catching them unwinds the stack, so the destructors of
// sessions, client and server run. For a part, exit code 1 makes RunToEnd in the parent throw with
// this message in the output.
int main(int argc, char** argv)
{
    try {
        return bench::Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_driver: %s\n", e.what());
        return 1;
    }
}
