/*
 * Runs programs as child processes with an environment of their own and observes them through a
 * private X server, polling against steady-clock deadlines instead of blocking. Child keeps the
 * exit status from the one waitpid that collects it, and Running, Kill and the destructor go
 * through that stored result. X11Session holds one connection: titles, geometry and pixels are
 * asked of the server afresh, while exposure is learnt from events that TrackWindows drains into
 * watched_ and exposed_. EndServer leaves the connection null, so window calls have to come before
 * it.
 */
#include "X11Session.h"

#include "support/X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers borrow the strings' own storage, so `args` has to outlive the result and stay
// unchanged. The closing null is how exec finds the end of the list.
std::vector<char*> Argv(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// The test's environment with `overrides` on top; a value of "\x01" removes a variable.
std::vector<std::string> Environment(const std::map<std::string, std::string>& overrides)
{
    // Keyed by name, so an override replaces the inherited entry instead of adding a second one.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        // Split at the first '=' only: "A=b=c" gives the name A and the value "b=c".
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : overrides) {
        if (v == "\x01")
            env.erase(k);
        else
            env[k] = v;
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

// A window may go between finding it and asking about it: that is no error
// here (Xlib's default handler would end the test).
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
             const std::string& outputFile)
{
    // Prepared before the fork, so the child has only to redirect its output and exec. `env` is a
    // named variable because envp points into its strings.
    const std::vector<std::string> env = Environment(environment);
    std::vector<char*> envp = Argv(env);
    std::vector<char*> argv = Argv(args);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // If the open failed, the program still runs, with the test's own stdout and stderr.
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // A name without a slash is looked up in the test's own PATH, not in the one inside envp.
        execvpe(argv[0], argv.data(), envp.data());
        // Reached only when exec failed. _exit skips the exit handlers and stream buffers copied
        // from the test process; Wait then reports 127, as a shell does for a command it cannot
        // find.
        _exit(127);
    }
}

Child::~Child()
{
    if (Running()) {
        // SIGKILL cannot be caught, and the Wait after it collects the child so that no zombie
        // stays behind.
        kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(5));
    }
}

void Child::Kill(int signal)
{
    // Once the child has been collected its pid may belong to another process, so a signal goes
    // out only while Running still holds.
    if (Running()) kill(pid_, signal);
}

bool Child::Running()
{
    // Not a pure query: a child that has ended is collected here and its status stored for later
    // calls.
    return !Wait(std::chrono::milliseconds(0)).has_value();
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // With the status stored the loop is skipped, so waitpid is not called again on a collected
    // pid. The deadline is looked at only after a waitpid, so a zero timeout still polls once.
    while (!status_) {
        int status = 0;
        const int r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // An exit with code 3 stores 3 and signal 0; an end by SIGTERM stores -1 and SIGTERM.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        } else if (Clock::now() >= deadline) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return status_;
}

X11Session::X11Session()
{
    testsupport::XServer server = testsupport::StartXvfb("/dev/null");
    serverPid_ = server.pid;
    display_ = std::move(server.display);
    connection_ = XOpenDisplay(display_.c_str());
    if (connection_ == nullptr) throw std::runtime_error("cannot connect to Xvfb at " + display_);
    // The handler belongs to the whole process, not to this connection, and stays installed after
    // the session is gone.
    XSetErrorHandler(IgnoreErrors);
    // From before any program starts: every top-level window is seen created.
    XSelectInput(connection_, DefaultRootWindow(connection_), SubstructureNotifyMask);
    // Returns once the server has handled the selection, so a program started after the
    // constructor cannot create its window too early to be noticed.
    XSync(connection_, False);
}

X11Session::~X11Session()
{
    EndServer();
}

void X11Session::EndServer()
{
    // Closed before the server ends, because Xlib's default handler exits the process when it
    // finds a connection broken. The fields are reset so that the destructor does nothing more
    // after an explicit EndServer.
    if (connection_ != nullptr) XCloseDisplay(connection_);
    connection_ = nullptr;
    // The check matters: kill with a pid of -1 would signal every process this user may signal.
    if (serverPid_ > 0) {
        kill(serverPid_, SIGTERM);
        waitpid(serverPid_, nullptr, 0);
    }
    serverPid_ = -1;
}

std::vector<std::pair<Window, std::string>> X11Session::MappedWindows()
{
    std::vector<std::pair<Window, std::string>> mapped;
    Window root, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    XSync(connection_, False);
    XQueryTree(connection_, DefaultRootWindow(connection_), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // A window destroyed since the tree was read makes the call return zero and is left out.
        if (XGetWindowAttributes(connection_, children[i], &attributes) && attributes.map_state == IsViewable)
            mapped.emplace_back(children[i], testsupport::WindowTitle(connection_, children[i]));
    }
    if (children != nullptr) XFree(children);
    return mapped;
}

std::vector<std::string> X11Session::MappedTitles()
{
    std::vector<std::string> titles;
    for (const auto& [window, title] : MappedWindows()) titles.push_back(title);
    return titles;
}

std::vector<Window> X11Session::FindWindows(const std::string& title)
{
    std::vector<Window> found;
    for (const auto& [window, name] : MappedWindows())
        if (name == title) found.push_back(window);
    return found;
}

Window X11Session::WaitForWindow(const std::string& title, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // The test comes last, so even a zero timeout looks once.
    do {
        const std::vector<Window> windows = FindWindows(title);
        // Of several matches this is the lowest on the screen, since XQueryTree lists children
        // from bottom to top.
        if (!windows.empty()) return windows.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < deadline);
    return 0;
}

void X11Session::Watch(Window window)
{
    // A window arrives here on its creation and again on its mapping; the second time there is
    // nothing left to do.
    if (!watched_.insert(window).second) return;
    XSelectInput(connection_, window, ExposureMask | StructureNotifyMask);
    XSync(connection_, False);
    // Exposed before this connection listened: ask for the exposure again,
    // which the program answers by drawing once more.
    XWindowAttributes attributes;
    // Asked after the sync, so no case is lost: a window mapped earlier is cleared here, and one
    // mapped later gets its Expose through the selection above.
    if (XGetWindowAttributes(connection_, window, &attributes) && attributes.map_state == IsViewable) {
        // A width and height of 0 reach to the window's right and bottom edges, and True requests
        // the Expose events.
        XClearArea(connection_, window, 0, 0, 0, 0, True);
        XFlush(connection_);
    }
}

void X11Session::TrackWindows()
{
    const Window root = DefaultRootWindow(connection_);
    // Takes only what has arrived, since XNextEvent would block on an empty queue.
    while (XPending(connection_) > 0) {
        XEvent event;
        XNextEvent(connection_, &event);
        switch (event.type) {
        case CreateNotify:
            if (event.xcreatewindow.parent == root) Watch(event.xcreatewindow.window);
            break;
        case MapNotify:
            // The window's own StructureNotifyMask reports the same mapping with `event` set to
            // the window; only the report through the root counts here.
            if (event.xmap.event == root) Watch(event.xmap.window);
            break;
        case Expose:
            // `count` tells how many Expose events of the series still follow: three rectangles
            // arrive as 2, 1, 0, and the last one marks the window.
            if (event.xexpose.count == 0) exposed_.insert(event.xexpose.window);
            break;
        case UnmapNotify:
            // The next showing has to bring a new Expose. watched_ keeps the window, because its
            // event selection outlasts the unmapping.
            exposed_.erase(event.xunmap.window);
            break;
        case DestroyNotify:
            // A later window may get the same id and then needs a selection and an exposure of its
            // own, so both sets drop it.
            exposed_.erase(event.xdestroywindow.window);
            watched_.erase(event.xdestroywindow.window);
            break;
        default:
            break;
        }
    }
}

Window X11Session::WaitForExposedWindow(const std::string& title, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    do {
        // Events come first, then the titles: exposed_ knows only ids, and a program may set its
        // title after creating the window.
        TrackWindows();
        for (const Window window : FindWindows(title))
            if (exposed_.count(window) != 0) return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < deadline);
    return 0;
}

Geometry X11Session::GetGeometry(Window window)
{
    XWindowAttributes a;
    XGetWindowAttributes(connection_, window, &a);
    Window child;
    int x = 0, y = 0;
    // The position in the attributes is relative to the parent, which may be a frame; translating
    // the window's origin gives screen coordinates.
    XTranslateCoordinates(connection_, window, DefaultRootWindow(connection_), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
}

Image X11Session::CapturePainted(Window window, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Image previous = Capture(window);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Image current = Capture(window);
        // A single colour throughout counts as blank, and so does a failed, empty capture. The
        // width is compared as well because 20x10 and 10x20 hold equally many pixels.
        const bool drawn =
            !current.pixels.empty() && std::any_of(current.pixels.begin(), current.pixels.end(),
                                                   [&](unsigned p) { return p != current.pixels.front(); });
        if (drawn && current.width == previous.width && current.pixels == previous.pixels) return current;
        previous = std::move(current);
    }
    return {};
}

Image X11Session::Capture(Window window)
{
    XWindowAttributes a;
    XGetWindowAttributes(connection_, window, &a);
    Image image{a.width, a.height, {}};
    XImage* x = XGetImage(connection_, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                          AllPlanes, ZPixmap);
    // XGetImage fails for a window that is unmapped or partly off the screen; IgnoreErrors lets
    // the test go on, and the caller gets an empty image.
    if (x == nullptr) return {};
    image.pixels.reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
    // Row by row, the order in which Image::At computes its index; the mask keeps the 24 colour
    // bits.
    for (int y = 0; y < a.height; ++y)
        for (int px = 0; px < a.width; ++px) image.pixels.push_back(XGetPixel(x, px, y) & 0xFFFFFFu);
    XDestroyImage(x);
    return image;
}

void X11Session::SetResources(const std::string& resources)
{
    XChangeProperty(connection_, DefaultRootWindow(connection_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    // The property is in place on return, so a program started next can read it.
    XSync(connection_, False);
}

void X11Session::CloseThroughFrame(Window window)
{
    testsupport::CloseThroughFrame(connection_, window);
}

int X11Session::Run(const std::vector<std::string>& command, std::string* output)
{
    const std::string outFile = "/tmp/e2e-cmd-" + std::to_string(getpid()) + ".out";
    // Removes LD_PRELOAD so that a library preloaded into the test is not loaded into the command
    // too.
    Child child(command, {{"DISPLAY", display_}, {"LD_PRELOAD", "\x01"}}, outFile);
    const std::optional<int> code = child.Wait(std::chrono::seconds(30));
    if (output != nullptr) *output = ReadFile(outFile);
    unlink(outFile.c_str());
    // -1 stands for a timeout as well as for an end by signal. After a timeout, Child's destructor
    // kills the command on the way out.
    return code.value_or(-1);
}

bool WaitForFileText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    do {
        // Reads the whole file each round, so a text that was written in two pieces is still
        // found.
        if (ReadFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < deadline);
    return false;
}

}  // namespace e2e
