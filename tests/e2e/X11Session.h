#pragma once

// End-to-end support: a private Xvfb server, the real program started on it
// as a child process, and the X requests a user's desktop would make
// (finding windows by title, closing one through its frame, real input).

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/TextFiles.h"

typedef struct _XDisplay Display;

namespace e2e {

using Window = unsigned long;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// A window's pixels as the screen shows them, 0xRRGGBB row by row.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned> pixels;
    unsigned At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// A child process with its own environment; stdout and stderr go to a file.
class Child {
public:
    // argv[0] is the program's path; "\x01" as a value removes a variable.
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
          const std::string& outputFile);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();  // kills the child if it is still running

    // The exit code once the child has ended, or nothing on timeout (-1 when
    // it was killed by a signal).
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    bool Running();
    // The signal that ended the child; 0 while it runs or when it exited.
    int Signal() const { return signal_; }
    void Kill(int signal);

private:
    int pid_ = -1;
    std::optional<int> status_;
    int signal_ = 0;
};

class X11Session {
public:
    X11Session();  // starts Xvfb on a free display and connects to it
    ~X11Session();

    const std::string& DisplayName() const { return display_; }

    // Top-level windows that are mapped now and carry exactly that title.
    std::vector<Window> FindWindows(const std::string& title);
    // Waits for one such window; 0 on timeout.
    Window WaitForWindow(const std::string& title, std::chrono::milliseconds timeout);
    // Waits for one such window that has also been exposed, i.e. the server
    // has asked its program to draw it, so input sent now comes after that;
    // 0 on timeout.
    Window WaitForExposedWindow(const std::string& title, std::chrono::milliseconds timeout);
    // The titles of all mapped top-level windows.
    std::vector<std::string> MappedTitles();

    Geometry GetGeometry(Window window);
    Image Capture(Window window);
    // The window's pixels once it is painted: an exposed window may still be
    // blank until the program has drawn it, so two captures in a row must
    // agree and show more than one colour. An empty image after the timeout.
    Image CapturePainted(Window window, std::chrono::milliseconds timeout);
    // Sets the server's resource database (what xrdb loads), e.g. "Xft.dpi: 192\n".
    void SetResources(const std::string& resources);
    // What a window manager sends for the close box: WM_DELETE_WINDOW.
    void CloseThroughFrame(Window window);

    // Ends the X server as a session's end does (SIGTERM), after closing
    // this side's connection; the session is of no further use.
    void EndServer();

    // Runs xdotool (or another X client) against this display; returns its exit code.
    int Run(const std::vector<std::string>& command, std::string* output = nullptr);

private:
    // Mapped top-level windows with their titles.
    std::vector<std::pair<Window, std::string>> MappedWindows();
    // Handles the events that have arrived: top-level windows as they are
    // created, mapped, exposed, unmapped and destroyed.
    void TrackWindows();
    void Watch(Window window);

    std::string display_;
    int serverPid_ = -1;
    Display* connection_ = nullptr;
    std::set<Window> watched_, exposed_;
};

// Waits until a file contains `text` (a trace written while the program runs).
bool WaitForFileText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout);
using testsupport::ReadFile;

}  // namespace e2e
