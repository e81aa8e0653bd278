/*
 * Runs weston as a child process and holds the constructor back until a client can connect, so a
 * test can launch its program at once. The private directory comes first, because the
 * configuration, log and socket all live in it; then the child is forked and its socket polled.
 * Stop serves both the destructor and a failed wait, since C++ runs no destructor for an object
 * whose constructor threw. A pid_ above 0 means there is still a child to end and reap.
 */
#include "WestonSession.h"

#include "X11Session.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

bool SocketListens(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Leaves room for the terminating zero, which the zeroed address supplies: with a 108-byte
    // sun_path, 107 characters fit and 108 are refused.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Connecting tells more than the file's existence: a socket file whose listener is gone, or is
    // not listening yet, refuses the connection.
    const bool connected = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    return connected;
}

WestonSession::WestonSession(const std::string& socket) : socket_(socket)
{
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/watchdog-weston-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error(std::string("mkdtemp failed: ") + std::strerror(errno));
    runtime_ = pattern;  // mode 0700, as a runtime directory must be
    log_ = runtime_ + "/weston.log";
    // No configuration of the user's, no idle blanking, and no helper
    // clients: the kiosk shell starts none, and no input method is launched.
    const std::string config = runtime_ + "/weston.ini";
    std::ofstream(config) << "[core]\nidle-time=0\n[input-method]\npath=\n";
    const std::vector<std::string> args{"weston",
                                        "--backend=headless-backend.so",
                                        "--shell=kiosk-shell.so",
                                        "--socket=" + socket_,
                                        "--config=" + config,
                                        "--log=" + log_};
    // These pointers borrow the strings in args, which must stay unchanged until execvp has used
    // them.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // Weston reads its runtime directory from the environment, and
        // must not take a display of the test's own as its backend's.
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("WAYLAND_SOCKET");
        unsetenv("DISPLAY");
        unsetenv("LD_PRELOAD");
        execvp("weston", argv.data());
        // Reached only if execvp fails; the parent looks for this 127. _exit keeps the child from
        // running the test process's exit handlers or flushing its copied buffers.
        _exit(127);
    }
    const std::string path = runtime_ + "/" + socket_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!SocketListens(path)) {
        int status = 0;
        std::string why;
        // WNOHANG returns 0 while weston still runs. A return of pid_ means it has ended and been
        // reaped, so pid_ is cleared to keep Stop from signalling a number the system may reuse.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            why = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "weston is not installed (Debian package weston)"
                                                                  : "weston ended as it started: " + ReadFile(log_);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            why = "weston's socket " + path + " took no connection in 20 s: " + ReadFile(log_);
        }
        // The message already holds the log's text, which has to be read before Stop deletes the
        // directory.
        if (!why.empty()) {
            Stop();
            throw std::runtime_error(why);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

WestonSession::~WestonSession()
{
    Stop();
}

void WestonSession::Stop()
{
    // Waiting for the exit before the removal below means weston no longer uses the directory when
    // it goes.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // The error_code overload reports a failed removal without throwing, which matters because the
    // destructor calls this.
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
}

}  // namespace e2e
