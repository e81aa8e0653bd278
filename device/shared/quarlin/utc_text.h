#pragma once

// A time as the records and their readers show it: RFC 3339 in UTC, to the
// second ("2027-01-04T22:10:00Z"), from nanoseconds since the epoch.

#include <quarlin/text.h>

#include <cstdint>
#include <ctime>

namespace quarlin {

inline Text<32> utcText(std::int64_t nanoseconds)
{
    // Whole seconds, rounded down also before 1970.
    std::int64_t seconds = nanoseconds / 1000000000;
    if (nanoseconds % 1000000000 < 0) --seconds;
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[32];
    if (::gmtime_r(&time, &utc) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return Text<32>().appendNumber(seconds).append(" s after 1970");
    return Text<32>(std::string_view(text));
}

}  // namespace quarlin
