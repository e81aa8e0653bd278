// The real program where no window can be opened: one line that says what
// is missing, exit status 1 (no SIGABRT from Qt), and the device library
// never touched.

#include "X11Session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct NoDisplayCase {
    const char* name;
    std::map<std::string, std::string> environment;  // "@dir" stands for a private directory
    const char* missing;                             // how the parentheses start
    const char* kmsConfig = nullptr;                 // eglfs's KMS configuration, in the directory
};

// A socket file nobody listens on any more, as a compositor that crashed
// leaves it.
void LeaveStaleSocket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
}

void PrintTo(const NoDisplayCase& c, std::ostream* out)
{
    *out << c.name;
}

class NoDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplay, SaysWhatIsMissingAndExitsWithStatusOne)
{
    const std::string base =
        ::testing::TempDir() + "watchdog-no-display-" + std::to_string(getpid()) + "-" + GetParam().name;
    const std::string trace = base + ".trace", output = base + ".out";
    unlink(trace.c_str());
    // The program's runtime directory, where Wayland's default socket
    // would be: a stale one, which must not count as a display.
    const std::string dir = base + ".d";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    LeaveStaleSocket(dir + "/wayland-0");
    if (GetParam().kmsConfig != nullptr) std::ofstream(dir + "/kms.json") << GetParam().kmsConfig;
    // Nothing of the test's own session may reach the program.
    std::map<std::string, std::string> environment{
        {"DISPLAY", "\x01"},          {"WAYLAND_DISPLAY", "\x01"},      {"WAYLAND_SOCKET", "\x01"},
        {"XDG_SESSION_TYPE", "\x01"}, {"QT_QPA_PLATFORM", "\x01"},      {"XDG_RUNTIME_DIR", dir},
        {"QT_QPA_FB_DRM", "\x01"},    {"QUARLIN_SIMULATE", "0=0x8040"}, {"QUARLIN_TRACE", trace}};
    for (const auto& [name, value] : GetParam().environment)
        environment[name] = value.starts_with("@dir") ? dir + value.substr(4) : value;
    e2e::Child program({WATCHDOG_BINARY}, environment, output);
    EXPECT_EQ(program.Wait(20s), std::optional<int>(1)) << "-1 is a signal, e.g. SIGABRT\n" << e2e::ReadFile(output);
    const std::string said = e2e::ReadFile(output);
    const std::string opening = "watchdog-sample: no display to open a window on (" + std::string(GetParam().missing);
    const std::string advice =
        "). Run it in a desktop session, or use the command-line program watchdog-set on headless machines.\n";
    EXPECT_EQ(said.substr(0, opening.size()), opening) << said;
    EXPECT_TRUE(said.size() >= advice.size() && said.ends_with(advice)) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line\n" << said;
    EXPECT_NE(access(trace.c_str(), F_OK), 0) << "the device library was called";
    unlink(output.c_str());
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, NoDisplay,
    ::testing::Values(
        NoDisplayCase{
            "NoDisplayVariable", {}, "DISPLAY is not set; WAYLAND_DISPLAY is not set and no Wayland display is at \""},
        // No X server listens there.
        NoDisplayCase{
            "WrongDisplay", {{"DISPLAY", ":9731"}}, "cannot connect to the X display \":9731\"; WAYLAND_DISPLAY"},
        NoDisplayCase{
            "WaylandDisplayGone", {{"WAYLAND_DISPLAY", "wayland-gone"}}, "cannot connect to the Wayland display \""},
        NoDisplayCase{"NoRuntimeDirectory",
                      {{"XDG_RUNTIME_DIR", "\x01"}},
                      "DISPLAY is not set; XDG_RUNTIME_DIR is not set, so there is no Wayland display"},
        NoDisplayCase{"UnknownPlatform",
                      {{"QT_QPA_PLATFORM", "nonesuch"}},
                      "QT_QPA_PLATFORM=\"nonesuch\" names no installed Qt platform plugin; installed: "},
        // Installed platforms that start, and abort once there is no screen.
        NoDisplayCase{
            "FramebufferMissing", {{"QT_QPA_PLATFORM", "linuxfb:fb=@dir/fb0"}}, "QT_QPA_PLATFORM=\"linuxfb:fb="},
        NoDisplayCase{"NoFramebuffer",
                      {{"QT_QPA_PLATFORM", "linuxfb:fb=/dev/null"}},
                      "QT_QPA_PLATFORM=\"linuxfb:fb=/dev/null\": \"/dev/null\" is no framebuffer device: "},
        NoDisplayCase{"NoDrmDevice",
                      {{"QT_QPA_PLATFORM", "eglfs"}, {"QT_QPA_EGLFS_KMS_CONFIG", "@dir/kms.json"}},
                      "QT_QPA_PLATFORM=\"eglfs\": cannot open the DRM device \"",
                      R"({"device": "/nonexistent/dri/card0"})"},
        // glvnd's EGL with no driver to hand the display to.
        NoDisplayCase{"NoEgl",
                      {{"QT_QPA_PLATFORM", "minimalegl"}, {"__EGL_VENDOR_LIBRARY_DIRS", "@dir"}},
                      "QT_QPA_PLATFORM=\"minimalegl\": EGL "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
