// The real program where no window can be opened: one line that says what
// is missing, exit status 1, and the device library never touched.

#include "X11Session.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct NoDisplayCase {
    const char* name;
    std::map<std::string, std::string> environment;
    const char* missing;  // how the parentheses start
};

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
    // Nothing of the test's own session may reach the program.
    std::map<std::string, std::string> environment{{"DISPLAY", "\x01"},         {"WAYLAND_DISPLAY", "\x01"},
                                                   {"WAYLAND_SOCKET", "\x01"},  {"XDG_SESSION_TYPE", "\x01"},
                                                   {"QT_QPA_PLATFORM", "\x01"}, {"QUARLIN_SIMULATE", "0=0x8040"},
                                                   {"QUARLIN_TRACE", trace}};
    for (const auto& [name, value] : GetParam().environment) environment[name] = value;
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
}

INSTANTIATE_TEST_SUITE_P(
    Environments, NoDisplay,
    ::testing::Values(NoDisplayCase{"NoDisplayVariable", {}, "DISPLAY is not set"},
                      // No X server listens there.
                      NoDisplayCase{
                          "WrongDisplay", {{"DISPLAY", ":9731"}}, "cannot connect to the X display \":9731\""},
                      NoDisplayCase{"UnknownPlatform",
                                    {{"QT_QPA_PLATFORM", "nonesuch"}},
                                    "QT_QPA_PLATFORM=\"nonesuch\" names no installed Qt platform plugin; installed: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
