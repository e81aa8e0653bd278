#pragma once

// The signals that ask a program to stop (an interrupt, a termination, a
// hang-up of its terminal or ssh session, a quit), as the library and
// watchdog-set both handle them: a program that holds them back (blocks
// them) to end in its own time wants a write that waits for a device to
// come back early; the library asks whether one is pending.

#include <csignal>
#include <string_view>

namespace quarlin {

inline constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The first of StopSignals pending for this thread or process, 0 if none.
// Safe to ask often; the signal stays pending.
inline int pendingStopSignal()
{
    sigset_t pending;
    if (sigpending(&pending) != 0) return 0;
    for (const int signal : StopSignals)
        if (sigismember(&pending, signal) == 1) return signal;
    return 0;
}

// "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT"; "a signal" for any other.
constexpr std::string_view stopSignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    default:
        return "a signal";
    }
}

}  // namespace quarlin
