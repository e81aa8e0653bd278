/*
 * Watches windows and sends input over one X connection per XClient. The constructor asks for the
 * root window's substructure events, and WaitForMap takes them from the queue until a window fits
 * title and process. The caller then hands that window to Origin, Pixels and Close. Motion and
 * button requests are only buffered until Sync, Flush or another call that writes to the server
 * sends them.
 */
#include "X11.h"

#include "support/X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

Xvfb::Xvfb(const std::string& logFile)
{
    testsupport::XServer server = testsupport::StartXvfb(logFile);
    pid_ = server.pid;
    name_ = std::move(server.display);
}

Xvfb::~Xvfb()
{
    if (pid_ > 0) {
        // The blocking wait reaps the server, so it is gone when the destructor returns.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

XClient::XClient(const std::string& display)
{
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot connect to the X server " + display);
    int event, error, major, minor;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
        throw std::runtime_error("the X server " + display + " has no XTEST extension");
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    // The round trip puts the event mask in force before the caller starts a program, whose window
    // could otherwise be mapped unseen.
    XSync(display_, False);
}

XClient::~XClient()
{
    XCloseDisplay(display_);
}

void XClient::Drain()
{
    XSync(display_, False);
    XEvent event;
    while (XPending(display_) > 0) XNextEvent(display_, &event);
}

std::optional<XClient::Mapped> XClient::WaitForMap(const std::string& title, pid_t pid,
                                                   std::chrono::milliseconds timeout)
{
    const std::uint64_t deadline = NowNs() + static_cast<std::uint64_t>(timeout.count()) * 1000000u;
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    for (;;) {
        // Events already read from the socket first; then wait for more and
        // stamp the batch as it arrives.
        std::uint64_t arrived = NowNs();
        if (XPending(display_) == 0) {
            const std::uint64_t now = NowNs();
            if (now >= deadline) return std::nullopt;
            // Rounded up: with 0.4 ms left, a wait of 0 would make the loop spin until the
            // deadline.
            const int wait = static_cast<int>((deadline - now) / 1000000u) + 1;
            if (poll(&p, 1, wait) <= 0) continue;
            arrived = NowNs();
            // What arrived may not be an event, and XNextEvent would then block without a timeout.
            if (XPending(display_) == 0) continue;
        }
        XEvent event;
        XNextEvent(display_, &event);
        // Override-redirect windows are menus, tooltips and the like, not a subject's main window.
        if (event.type != MapNotify || event.xmap.override_redirect) continue;
        const XWindow window = event.xmap.window;
        if (Title(window) != title) continue;
        const long owner = WindowPid(window);
        // -1 means that the window names no process; the title alone then decides.
        if (owner >= 0 && owner != pid) continue;
        return Mapped{window, arrived};
    }
}

std::string XClient::Title(XWindow window)
{
    return testsupport::WindowTitle(display_, window);
}

long XClient::WindowPid(XWindow window)
{
    const Atom netWmPid = XInternAtom(display_, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display_, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        // Xlib hands out 32-bit properties as an array of long, also where long has 64 bits.
        if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

void XClient::Close(XWindow window)
{
    testsupport::CloseThroughFrame(display_, window);
}

void XClient::Origin(XWindow window, int& x, int& y)
{
    ::Window child;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
}

std::vector<std::uint32_t> XClient::Pixels(XWindow window, int& width, int& height)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) throw std::runtime_error("the window is gone");
    width = attributes.width;
    height = attributes.height;
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) throw std::runtime_error("XGetImage failed");
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // Pixel (x, y) ends up at index y * width + x; the mask clears all above the low 24 bits.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return pixels;
}

void XClient::MoveTo(int x, int y)
{
    // -1 stands for the screen the pointer is on. The coordinates are the screen's, so callers add
    // what Origin returns.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
}

void XClient::Button(bool press)
{
    XTestFakeButtonEvent(display_, 1, press ? True : False, CurrentTime);
}

void XClient::Sync()
{
    XSync(display_, False);
}

void XClient::Flush()
{
    XFlush(display_);
}

}  // namespace bench
