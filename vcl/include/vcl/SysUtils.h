#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vcl {

// The layer's base exception. The application reports any thrown object in
// the standard exception box (see vcl/Application.h), a std::exception with
// its what() as the message; Exception adds a message of its own.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Number formatting as the user's regional settings ask for it. The
// application reads the settings at start-up and again whenever the system
// announces a change.
struct TFormatSettings {
    std::string DecimalSeparator = ".";
};
extern TFormatSettings FormatSettings;

// The general format with 15 significant digits: trailing zeros dropped, no
// separator for whole values, fixed notation from 1e-5 up to 1e15 and
// scientific outside it.
std::string FloatToStr(double value);
std::string IntToStr(std::int64_t value);

// value * multiplier / divider, rounded half away from zero, without
// overflow in between: how layouts are scaled. -1 when the divider is 0 or
// the result does not fit an int, as on the original platform.
int MulDiv(int value, int multiplier, int divider);

}  // namespace vcl
