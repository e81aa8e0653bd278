// Which platform the window system check settles on, environment by
// environment: Qt's own choice where it can open a window, the display it
// would not try where its own choice cannot, and none without a display.
// Wayland compositors are stood in for by listening sockets; the X server
// is a real Xvfb. Each case runs the check in a process of its own, as the
// program does once.

#include "vcl/WindowSystem.h"

#include "e2e/X11Session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A compositor as far as the check can tell: a socket that takes connections.
class ListeningSocket {
public:
    // Nobody calls accept: the kernel completes a connection as soon as there is room in the
    // listen queue, which is enough for a check that only connects. The address starts zeroed and
    // the copy stops one byte short, so the path stays terminated.
    explicit ListeningSocket(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 8) != 0)
            ADD_FAILURE() << "cannot listen at " << path;
    }
    // Closing does not remove the socket's file; that goes with the runtime directory in TearDown.
    ~ListeningSocket() { close(fd_); }

private:
    int fd_ = -1;
};

// Descriptors as a parent process hands them over in WAYLAND_SOCKET, open
// in this process and so in the check's: a connected socket, and a file.
struct HandedOver {
    // The descriptors are opened without a close-on-exec flag and before any fork, so a child has
    // them under the same numbers. The numbers are kept as decimal text, ready to be environment
    // values.
    HandedOver()
    {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) ADD_FAILURE() << "socketpair failed";
        ends_[0] = pair[0];
        ends_[1] = pair[1];
        // An open descriptor that is not a socket, to tell "is open" from "is a socket".
        file_ = open("/dev/null", O_RDONLY);
        if (file_ < 0) ADD_FAILURE() << "cannot open /dev/null";
        socket = std::to_string(pair[0]);
        file = std::to_string(file_);
    }
    ~HandedOver()
    {
        close(ends_[0]);
        close(ends_[1]);
        close(file_);
    }
    // A copy would close the same descriptors a second time.
    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;

    std::string socket, file;

private:
    int ends_[2] = {-1, -1};
    int file_ = -1;
};

// The check's result as it comes back over the pipe, since the parent cannot see the child's
// memory.
struct Outcome {
    std::string platform, instead;
    bool displayReachable = false;
    std::string problem;
};

// The check's outcome in a child process with these variables (and none of
// the test's own session).
Outcome CheckIn(const std::map<std::string, std::string>& environment)
{
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // The child changes its own environment and runs the check there, so neither the variables nor
    // anything the check leaves behind reaches the next case.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // XDG_RUNTIME_DIR is not cleared here: both callers put it in the map, so it is replaced
        // in the loop below.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE",
                                 "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "QT_QPA_PLATFORM"})
            unsetenv(name);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        const vcl::WindowSystemCheck check = vcl::CheckWindowSystem();
        // One line each for the first three parts. The problem comes last and takes the rest, so
        // it may contain line breaks itself.
        const std::string report =
            check.platform + '\n' + check.instead + '\n' + (check.displayReachable ? "1" : "0") + '\n' + check.problem;
        const bool written = write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        // Leaves without running exit handlers or flushing stdio buffers copied from the test
        // program, which would otherwise print pending output twice. The exit code tells the
        // parent whether the whole report was written.
        _exit(written ? 0 : 1);
    }
    // The parent has to drop its copy of the write end, or the read loop below would never see the
    // end of the data.
    close(fds[1]);
    std::string report;
    char buffer[4096];
    // Reads to the end before waiting for the child. In the opposite order, a child blocked on a
    // full pipe and a waiting parent would hold each other up.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // EXPECT and not ASSERT, as a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the check did not finish: status " << status;
    Outcome outcome;
    std::size_t at = 0;
    // Gives the text up to the next line break and moves past it. With "xcb\n\n1\n" the calls give
    // "xcb", an empty string and "1", which leaves at = 7, the report's size, and so an empty
    // problem.
    const auto line = [&] {
        const std::size_t end = std::min(report.find('\n', at), report.size());
        std::string text = report.substr(at, end - at);
        at = end + 1;
        return text;
    };
    outcome.platform = line();
    outcome.instead = line();
    outcome.displayReachable = line() == "1";
    outcome.problem = at < report.size() ? report.substr(at) : "";
    return outcome;
}

class WindowSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run side by side apart; the removal below clears
        // what an earlier process with the same id may have left.
        runtime_ = fs::temp_directory_path() / ("window-system-test-" + std::to_string(getpid()));
        fs::remove_all(runtime_);
        fs::create_directories(runtime_);
    }
    void TearDown() override { fs::remove_all(runtime_); }

    // Stands in for the user's runtime directory, where a Wayland client looks for a socket given
    // by name only.
    fs::path runtime_;
};

TEST_F(WindowSystemTest, SettlesOnThePlatformQtWouldPickOrTheOneThatWorks)
{
    // The X server, the two sockets and the descriptors live until the end of the test, so they
    // are there for every case in the table.
    e2e::X11Session x;
    // Two names, because wayland-0 is the default that is tried without WAYLAND_DISPLAY, while
    // wayland-7 is found only when a variable names it.
    const ListeningSocket named(runtime_ / "wayland-7"), standard(runtime_ / "wayland-0");
    // The second is a display number at which no server is expected to answer.
    const std::string live = x.DisplayName(), gone = ":9731";
    const HandedOver handedOver;
    const struct {
        const char* environment;
        std::map<std::string, std::string> variables;
        std::string platform;
    } cases[] = {
        {"only WAYLAND_DISPLAY", {{"WAYLAND_DISPLAY", "wayland-7"}}, "wayland"},
        {"WAYLAND_DISPLAY as a path", {{"WAYLAND_DISPLAY", (runtime_ / "wayland-7").string()}}, "wayland"},
        {"a stale DISPLAY beside WAYLAND_DISPLAY", {{"DISPLAY", gone}, {"WAYLAND_DISPLAY", "wayland-7"}}, "wayland"},
        // Qt itself would try X alone, and abort.
        {"a stale DISPLAY beside the default socket", {{"DISPLAY", gone}}, "wayland"},
        {"nothing but the default socket", {}, "wayland"},
        {"a Wayland session without WAYLAND_DISPLAY", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", live}}, "wayland"},
        // Qt 6.4 prefers Wayland whatever the session type and desktop say.
        {"both, X session, GNOME",
         {{"DISPLAY", live},
          {"WAYLAND_DISPLAY", "wayland-7"},
          {"XDG_SESSION_TYPE", "x11"},
          {"XDG_CURRENT_DESKTOP", "GNOME"}},
         "wayland"},
        {"both, without WAYLAND_DISPLAY", {{"DISPLAY", live}}, "xcb"},
        {"live X, no Wayland socket", {{"DISPLAY", live}, {"XDG_RUNTIME_DIR", "/nonexistent"}}, "xcb"},
        {"live X, WAYLAND_DISPLAY gone", {{"DISPLAY", live}, {"WAYLAND_DISPLAY", "wayland-gone"}}, "xcb"},
        {"QT_QPA_PLATFORM's list, in its order",
         {{"DISPLAY", live}, {"QT_QPA_PLATFORM", "nonesuch;wayland;xcb"}, {"WAYLAND_DISPLAY", "wayland-7"}},
         "wayland"},
        {"QT_QPA_PLATFORM with options", {{"DISPLAY", live}, {"QT_QPA_PLATFORM", "xcb:nograb"}}, "xcb:nograb"},
        // libwayland takes WAYLAND_SOCKET whenever it is set, and WAYLAND_DISPLAY then counts for nothing.
        {"a socket handed over in WAYLAND_SOCKET, nothing else",
         {{"WAYLAND_SOCKET", handedOver.socket}, {"XDG_RUNTIME_DIR", "/nonexistent"}},
         "wayland"},
        {"a WAYLAND_SOCKET that is no socket, beside WAYLAND_DISPLAY and X",
         {{"WAYLAND_SOCKET", handedOver.file}, {"WAYLAND_DISPLAY", "wayland-7"}, {"DISPLAY", live}},
         "xcb"},
        {"a WAYLAND_SOCKET that is no number, beside WAYLAND_DISPLAY and X",
         {{"WAYLAND_SOCKET", "wayland-7"}, {"WAYLAND_DISPLAY", "wayland-7"}, {"DISPLAY", live}},
         "xcb"},
        {"an empty WAYLAND_SOCKET, beside WAYLAND_DISPLAY and X",
         {{"WAYLAND_SOCKET", ""}, {"WAYLAND_DISPLAY", "wayland-7"}, {"DISPLAY", live}},
         "xcb"},
    };
    for (const auto& c : cases) {
        // Each case starts with the directory that holds the sockets. A case that sets
        // XDG_RUNTIME_DIR to "/nonexistent" overrides it and so hides both of them.
        std::map<std::string, std::string> variables{{"XDG_RUNTIME_DIR", runtime_.string()}};
        for (const auto& [name, value] : c.variables) variables[name] = value;
        const Outcome outcome = CheckIn(variables);
        EXPECT_EQ(outcome.platform, c.platform) << c.environment << ": " << outcome.problem;
    }
}

// Cases where the check settles on no platform. They look at the other three parts of the outcome:
// what would work instead, whether a display can be reached, and the explanation.
TEST_F(WindowSystemTest, ARefusalTellsWhetherAnotherPlatformWouldOpenAWindow)
{
    e2e::X11Session x;
    // Only the default socket listens here, so the case with an uninstalled plugin and no other
    // variable still has Wayland to offer. With WAYLAND_SOCKET="-1" the same socket is not
    // offered, as that variable takes precedence.
    const ListeningSocket standard(runtime_ / "wayland-0");
    const struct {
        const char* environment;
        std::map<std::string, std::string> variables;
        std::string instead;
        bool displayReachable;
        // Only the beginning of the message: the list after "installed: " depends on the plugins
        // of the machine.
        std::string problem;
    } cases[] = {
        {"a framebuffer that is not there, on X",
         {{"DISPLAY", x.DisplayName()},
          {"XDG_RUNTIME_DIR", "/nonexistent"},
          {"QT_QPA_PLATFORM", "linuxfb:fb=/nonexistent/fb0"}},
         "xcb",
         true,
         "QT_QPA_PLATFORM=\"linuxfb:fb=/nonexistent/fb0\": cannot open the framebuffer device \"/nonexistent/fb0\": "
         "No such file or directory"},
        {"an uninstalled plugin, on Wayland",
         {{"QT_QPA_PLATFORM", "nonesuch"}},
         "wayland",
         true,
         "QT_QPA_PLATFORM=\"nonesuch\" names no installed Qt platform plugin; installed: "},
        {"an uninstalled plugin, no display",
         {{"QT_QPA_PLATFORM", "nonesuch"}, {"XDG_RUNTIME_DIR", "/nonexistent"}},
         "",
         false,
         "QT_QPA_PLATFORM=\"nonesuch\" names no installed Qt platform plugin; installed: "},
        {"a WAYLAND_SOCKET that is no socket, beside a Wayland display",
         {{"WAYLAND_SOCKET", "-1"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         "",
         false,
         "WAYLAND_SOCKET=\"-1\" names no open socket; DISPLAY is not set"},
        {"neither display",
         {{"DISPLAY", ":9731"}, {"XDG_RUNTIME_DIR", "/nonexistent"}},
         "",
         false,
         "cannot connect to the X display \":9731\"; WAYLAND_DISPLAY is not set and no Wayland display is at "
         "\"/nonexistent/wayland-0\""},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> variables{{"XDG_RUNTIME_DIR", runtime_.string()}};
        for (const auto& [name, value] : c.variables) variables[name] = value;
        const Outcome outcome = CheckIn(variables);
        // An empty platform is how the check reports a refusal.
        EXPECT_EQ(outcome.platform, "") << c.environment;
        EXPECT_EQ(outcome.instead, c.instead) << c.environment << ": " << outcome.problem;
        EXPECT_EQ(outcome.displayReachable, c.displayReachable) << c.environment;
        // Cuts the message to the length of the expected beginning. A message shorter than that
        // stays whole and fails the comparison.
        EXPECT_EQ(outcome.problem.substr(0, c.problem.size()), c.problem) << c.environment;
    }
}

}  // namespace
