#pragma once

// A fixture that runs the real program on a private X server with the
// device library's trace in a file, and acts on its windows as a user does:
// X input through xdotool, the clipboard through xclip.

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

    // Waits for the main window and lets it settle before input arrives.
    Window WaitForMainWindow();
    void ClickAt(Window window, int x, int y, int count = 1);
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
};

// The trace line of a watchdog configuration write.
std::string WriteLine(const std::string& index, const std::string& data, const std::string& status);

// Client coordinates of the main window's controls at the design size.
constexpr int OutputAX = 8 + 193 / 2, OutputAY = 126 + 80 + 12;
constexpr int Bit3X = 104 + 12, Bit3Y = 126 + 48 + 12;
constexpr int SetX = 374 + 16, SetY = 239 + 31 + 16;
constexpr int MemoX = 200, MemoY = 60;

}  // namespace e2e
