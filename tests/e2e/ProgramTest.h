#pragma once

// A fixture that runs the real program on a private X server with the
// device library's trace in a file, and acts on its windows as a user does:
// X input through xdotool, the clipboard through xclip.

#include "FormPoints.h"
#include "X11Session.h"

#include <gtest/gtest.h>

#include <memory>

namespace e2e {

inline const std::string MainTitle = "Vantrel Watchdog Sample";

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Starts the program with these settings on top of the display and trace.
    void Start(const std::map<std::string, std::string>& settings);
    void StartSimulated(const std::string& simulation) { Start({{"QUARLIN_SIMULATE", simulation}}); }

    // Waits until the window is mapped and exposed, so that input sent to it
    // comes after its first drawing; fails the test if it does not come.
    Window WaitForMainWindow();
    Window WaitForDetect();
    void ClickAt(Window window, Point point, int count = 1);
    void Keys(Window window, const std::vector<std::string>& keys);
    // The memo's text as the user would copy it: select all, copy, read the
    // clipboard (Qt hands plain text over with LF line ends).
    std::string CopyMemo(Window window);
    // The typical run: port A an output, bit 3 low, the slider moved from
    // 100 to 125 with the keyboard, then Set.
    void ComposeAndSet(Window window);
    void CloseAndExpectCodeZero(Window window);

    std::string Trace() const { return ReadFile(tracePath); }
    std::string Output() const { return ReadFile(outputPath); }

    X11Session x;
    std::string tracePath, outputPath;
    std::unique_ptr<Child> program;
    // Where the controls are, from the windows' definitions.
    const FormPoints mainForm{"Unit1.dfm"}, detectForm{"Detect.dfm"};
};

// The trace line of a watchdog configuration write.
std::string WriteLine(const std::string& index, const std::string& data, const std::string& status);

}  // namespace e2e
