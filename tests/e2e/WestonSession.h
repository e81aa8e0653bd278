#pragma once

// A private Wayland compositor for the end-to-end tests: weston's headless
// backend, with a runtime directory of its own that holds its socket.

#include <string>

namespace e2e {

class WestonSession {
public:
    // Starts weston with its socket at <runtime directory>/<socket>, and
    // returns once the socket takes connections.
    explicit WestonSession(const std::string& socket = "wayland-e2e");
    WestonSession(const WestonSession&) = delete;
    WestonSession& operator=(const WestonSession&) = delete;
    ~WestonSession();

    const std::string& RuntimeDirectory() const { return runtime_; }
    const std::string& Socket() const { return socket_; }

private:
    void Stop();

    std::string runtime_, socket_, log_;
    int pid_ = -1;
};

// Whether a client can connect to the AF_UNIX socket at that path now.
bool SocketListens(const std::string& path);

}  // namespace e2e
