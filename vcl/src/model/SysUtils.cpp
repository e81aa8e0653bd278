#include "vcl/SysUtils.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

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
    // printf, as std::to_chars with a precision is defined to, but without
    // pulling in the latter's large tables for this one label.
    char buffer[400];
    const double magnitude = std::fabs(value);
    // %g turns scientific one decade sooner than the general format does: 15
    // significant digits at 1e-5 are 19 decimals.
    const bool fixed = magnitude >= 1e-5 && magnitude < 1e-4;
    std::snprintf(buffer, sizeof buffer, fixed ? "%.19f" : "%.15g", value);
    // printf writes the C locale's decimal point, which Qt sets from the
    // environment; the separator of the format settings is put in below.
    const std::string_view printed = buffer, point = std::localeconv()->decimal_point;
    const std::size_t at = point.empty() ? std::string_view::npos : printed.find(point);
    std::string text(printed.substr(0, at));
    if (at != std::string_view::npos) text.append(".").append(printed.substr(at + point.size()));
    if (fixed) {
        DropTrailingZeros(text);
    } else if (const auto e = text.find('e'); e != std::string::npos) {
        // "1.5e+20" becomes "1.5E20", "1e-06" becomes "1E-6".
        std::string exponent = text.substr(e + 1);
        const bool negative = exponent.front() == '-';
        exponent.erase(0, exponent.find_first_not_of("+-0"));
        text = text.substr(0, e) + "E" + (negative ? "-" : "") + exponent;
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
