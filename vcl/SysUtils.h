#pragma once

#include <exception>
#include <string>

namespace vcl {

// The layer's base exception. Anything derived from std::exception counts as
// a platform exception: the application reports it in the standard exception
// box (see Application.h); Exception adds a message of its own.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace vcl
