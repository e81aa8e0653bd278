#pragma once

// The bench's side of the X server: a private Xvfb, and a client that
// watches the root window for windows being mapped, sends real input
// through XTest and closes windows as a window manager's close box does.

#include "Process.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace bench {

using XWindow = unsigned long;

class Xvfb {
public:
    explicit Xvfb(const std::string& logFile);
    ~Xvfb();
    const std::string& Name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // Drops the events received so far.
    void Drain();

    struct Mapped {
        XWindow window = 0;
        std::uint64_t atNs = 0;  // when the MapNotify reached this client
    };
    // The next MapNotify of a top-level window with this title whose
    // _NET_WM_PID is pid.
    std::optional<Mapped> WaitForMap(const std::string& title, pid_t pid, std::chrono::milliseconds timeout);

    // WM_PROTOCOLS / WM_DELETE_WINDOW, what a window manager sends for the close box.
    void Close(XWindow window);
    // Where the window's client area is on the screen.
    void Origin(XWindow window, int& x, int& y);
    // The window's pixels, 0xRRGGBB, row by row.
    std::vector<std::uint32_t> Pixels(XWindow window, int& width, int& height);

    // XTest: the pointer to a point on the screen, the first button.
    void MoveTo(int x, int y);
    void Button(bool press);
    // Sends what is buffered and waits until the server has handled it.
    void Sync();
    // Only sends what is buffered.
    void Flush();

private:
    std::string Title(XWindow window);
    long WindowPid(XWindow window);

    Display* display_ = nullptr;
};

}  // namespace bench
