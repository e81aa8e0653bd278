#include "vcl/SysUtils.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vcl {

TFormatSettings FormatSettings;

namespace {

void DropTrailingZeros(std::string& digits)
{
    if (digits.find('.') == std::string::npos) return;
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
}

}  // namespace

std::string FloatToStr(double value)
{
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    // std::to_chars ignores the C locale; the separator is put in below.
    char buffer[64];
    std::string text;
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-5 && magnitude < 1e-4) {
        // printf's %g turns scientific one decade sooner than the general
        // format does: 15 significant digits at 1e-5 are 19 decimals.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 19);
        text.assign(buffer, r.ptr);
        DropTrailingZeros(text);
    } else {
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
        text.assign(buffer, r.ptr);
        if (const auto e = text.find('e'); e != std::string::npos) {
            // "1.5e+20" becomes "1.5E20", "1e-06" becomes "1E-6".
            std::string exponent = text.substr(e + 1);
            const bool negative = exponent.front() == '-';
            exponent.erase(0, exponent.find_first_not_of("+-0"));
            text = text.substr(0, e) + "E" + (negative ? "-" : "") + exponent;
        }
    }
    if (const auto point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, FormatSettings.DecimalSeparator);
    return text;
}

std::string IntToStr(std::int64_t value)
{
    return std::to_string(value);
}

int MulDiv(int value, int multiplier, int divider)
{
    if (divider == 0) return -1;
    // Both fit in 63 bits, so neither the product nor its negation overflows.
    long long product = static_cast<long long>(value) * multiplier;
    long long divisor = divider;
    if (divisor < 0) {
        product = -product;
        divisor = -divisor;
    }
    const long long half = divisor / 2;
    const long long result = product >= 0 ? (product + half) / divisor : (product - half) / divisor;
    if (result < std::numeric_limits<int>::min() || result > std::numeric_limits<int>::max()) return -1;
    return static_cast<int>(result);
}

}  // namespace vcl
