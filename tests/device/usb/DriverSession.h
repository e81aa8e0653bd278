#pragma once

// quarlin_driver reading its commands from a pipe, so that a test can change
// the emulated devices between two calls into the library.

#include <map>
#include <string>
#include <sys/types.h>

using Environment = std::map<std::string, std::string>;

class DriverSession {
public:
    struct Options {
        // Starts the driver without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH,
        // so that file modes bind it even when the test runs as root.
        bool withoutFileAccessOverride = false;
    };

    // The driver gets this process's environment without its QUARLIN_*
    // variables, plus the given ones.
    explicit DriverSession(const Environment& environment);
    DriverSession(const Environment& environment, Options options);
    ~DriverSession();
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;

    // Runs one command and returns its result line; "<no answer: ...>" if
    // the driver does not answer within a minute or has ended.
    std::string call(const std::string& command);

    struct Outcome {
        int exitStatus = -1;  // 128 + signal if killed
        std::string err;
    };
    // Ends the input and waits for the driver to exit.
    Outcome finish();

    // True when the bounding set could be reduced in this environment.
    static bool canDropFileAccessOverride();

private:
    pid_t pid_ = -1;
    int in_ = -1;   // the driver's standard input
    int out_ = -1;  // its standard output
    std::string errPath_;
    std::string pending_;
    bool finished_ = false;
    Outcome outcome_;
};
