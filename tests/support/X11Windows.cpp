/*
 * Starts a private X server and talks to windows through plain Xlib calls. StartXvfb forks the
 * server and learns its display number through a pipe; a client then opens that display and passes
 * the connection to the other functions.
 */
#include "support/X11Windows.h"

#include <X11/Xatom.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

XServer StartXvfb(const std::string& logFile)
{
    // The write end stays open across exec, and its number goes to -displayfd.
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const std::string fd = std::to_string(fds[1]);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        // An emulated USB bus or a bench shim is for the program alone.
        unsetenv("LD_PRELOAD");
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        // Skips the exit handlers copied from the parent. The pipe closes too, so the parent reads
        // end of file and throws.
        _exit(127);
    }
    // Without this the parent would hold a writer itself and never see end of file if the child
    // died.
    close(fds[1]);
    std::string number;
    // The limit of 10 s applies to each wait for a byte. Reading "99" and a newline gives display
    // ":99".
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start (is the xvfb package installed?); see " + logFile);
    return {pid, ":" + number};
}

std::string WindowTitle(Display* display, Window window)
{
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        // Copied by count, before Xlib's buffer is freed.
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

void CloseThroughFrame(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the message goes to the client that created the window.
    XSendEvent(display, window, False, NoEventMask, &event);
    // No reply is awaited, so the request must be pushed out here; the window may still be open on
    // return.
    XFlush(display);
}

}  // namespace testsupport
