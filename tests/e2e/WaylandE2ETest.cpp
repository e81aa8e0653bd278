// The real program on a Wayland compositor (weston, headless) with no X
// display: it opens its window there, as the menu entry's app, after the
// device query, and runs until it is ended.

#include "WestonSession.h"
#include "X11Session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct WaylandCase {
    const char* name;
    const char* socket;                              // weston's, in its runtime directory
    std::map<std::string, std::string> environment;  // "@socket" stands for it
};

void PrintTo(const WaylandCase& c, std::ostream* out)
{
    *out << c.name;
}

class WaylandE2E : public ::testing::TestWithParam<WaylandCase> {};

TEST_P(WaylandE2E, OpensTheWindowAsTheMenuEntrysApp)
{
    const e2e::WestonSession weston(GetParam().socket);
    const std::string base =
        ::testing::TempDir() + "watchdog-wayland-" + std::to_string(getpid()) + "-" + GetParam().name;
    const std::string trace = base + ".trace", output = base + ".out";
    unlink(trace.c_str());
    std::map<std::string, std::string> environment{
        {"DISPLAY", "\x01"},          {"WAYLAND_DISPLAY", "\x01"},      {"WAYLAND_SOCKET", "\x01"},
        {"XDG_SESSION_TYPE", "\x01"}, {"QT_QPA_PLATFORM", "\x01"},      {"XDG_RUNTIME_DIR", weston.RuntimeDirectory()},
        {"WAYLAND_DEBUG", "client"},  {"QUARLIN_SIMULATE", "0=0x8040"}, {"QUARLIN_TRACE", trace}};
    for (const auto& [name, value] : GetParam().environment)
        environment[name] = value == "@socket" ? weston.Socket() : value;
    e2e::Child program({WATCHDOG_BINARY}, environment, output);

    // The client's side of the protocol, which WAYLAND_DEBUG writes out:
    // the top-level window named after the menu entry, then drawn.
    const std::string named = ".set_app_id(\"" WATCHDOG_APP_ID "\")";
    ASSERT_TRUE(e2e::WaitForFileText(output, named, 20s)) << e2e::ReadFile(output);
    ASSERT_TRUE(e2e::WaitForFileText(output, ".attach(wl_buffer@", 20s)) << e2e::ReadFile(output);
    EXPECT_NE(e2e::ReadFile(trace).find("QueryDeviceInfo(DeviceIndex=-3) = 0"), std::string::npos)
        << e2e::ReadFile(trace);
    ASSERT_TRUE(program.Running()) << e2e::ReadFile(output);
    program.Kill(SIGTERM);
    program.Wait(10s);
    EXPECT_EQ(program.Signal(), SIGTERM) << "it ended before, by itself\n" << e2e::ReadFile(output);
    unlink(trace.c_str());
    unlink(output.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sessions, WaylandE2E,
                         ::testing::Values(
                             // A compositor started from a text console: no session type, no X.
                             WaylandCase{"OnlyWaylandDisplay", "wayland-e2e", {{"WAYLAND_DISPLAY", "@socket"}}},
                             // Left over from an X session that is gone, beside the default
                             // socket: Qt alone would try X only.
                             WaylandCase{"StaleDisplayBesideTheDefaultSocket", "wayland-0", {{"DISPLAY", ":9731"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
