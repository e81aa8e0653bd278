#include "simulated/settings.h"

#include <optional>

#include "parsing.h"
#include "trace.h"
#include <quarlin/compatibility.h>
#include <quarlin/status.h>

namespace quarlin::simulated {
namespace {

// What is wrong with an entry; nothing when it is fine.
using Problem = std::optional<Line>;

// The parts of a text between separators, one after the other; an empty
// text is one empty part.
class Parts {
public:
    Parts(std::string_view text, char separator) : rest_(text), separator_(separator) {}

    // The next part; nothing after the last.
    std::optional<std::string_view> next()
    {
        if (done_) return std::nullopt;
        const auto at = rest_.find(separator_);
        const std::string_view found = part(rest_, 0, at);
        if (at == std::string_view::npos)
            done_ = true;
        else
            rest_.remove_prefix(at + 1);
        return found;
    }

private:
    std::string_view rest_;
    char separator_;
    bool done_ = false;
};

// Decimal, or hexadecimal after 0x; nothing else, and at most 32 bits.
std::optional<std::uint32_t> parseNumber(std::string_view s)
{
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return parseDigits<std::uint32_t>(part(s, 2), 16);
    return parseDigits<std::uint32_t>(s, 10);
}

std::optional<std::int32_t> parseIndex(std::string_view s)
{
    const auto n = parseNumber(s);
    if (!n || *n >= static_cast<std::uint32_t>(MaxDevices)) return std::nullopt;
    return static_cast<std::int32_t>(*n);
}

Problem parseStatus(std::string_view option, std::string_view value, std::uint32_t& status)
{
    if (const auto n = parseNumber(value)) {
        status = *n;
        return std::nullopt;
    }
    if (const auto n = statusByName(value)) {
        status = *n;
        return std::nullopt;
    }
    return Line("bad ").append(option).appendf(" status %s (expected a number or a status name such as TIMEOUT)",
                                               echoed(value).c_str());
}

class Parser {
public:
    Settings settings;

    Problem entry(std::size_t number, std::string_view text)
    {
        const auto comma = text.find(',');
        const std::string_view head = part(text, 0, comma);
        const auto equals = head.find('=');
        if (equals == std::string_view::npos) return Line("expected INDEX=PRODUCTID or auto=INDEX");
        const std::string_view key = trim(part(head, 0, equals));
        const std::string_view value = trim(part(head, equals + 1));
        const bool hasOptions = comma != std::string_view::npos;
        const std::string_view options = hasOptions ? part(text, comma + 1) : std::string_view{};

        if (equalsIgnoringCase(key, "auto")) return autoEntry(number, value, hasOptions);
        return deviceEntry(number, key, value, hasOptions, options);
    }

private:
    std::array<std::size_t, MaxDevices> entryOfIndex_{};
    std::size_t entryOfAuto_ = 0;

    Problem autoEntry(std::size_t number, std::string_view value, bool hasOptions)
    {
        if (entryOfAuto_ != 0) return Line().appendf("auto given twice (also in entry %zu)", entryOfAuto_);
        if (hasOptions) return Line("auto takes no options");
        if (equalsIgnoringCase(value, "none")) {
            settings.autoMode = AutoMode::None;
        } else if (const auto index = parseIndex(value)) {
            settings.autoMode = AutoMode::Forced;
            settings.autoIndex = *index;
        } else {
            return Line().appendf("bad auto %s (expected 0 to %d or none)", echoed(value).c_str(), MaxDeviceIndex);
        }
        entryOfAuto_ = number;
        return std::nullopt;
    }

    // options: what follows the first comma, when hasOptions.
    Problem deviceEntry(std::size_t number, std::string_view key, std::string_view value, bool hasOptions,
                        std::string_view options)
    {
        const auto index = parseIndex(key);
        if (!index) {
            if (parseNumber(key) || (startsWith(key, "-") && parseNumber(part(key, 1))))
                return Line("index ").append(echoed(key)).append(" is not 0 to ").appendNumber(MaxDeviceIndex);
            return Line("unknown key ")
                .append(echoed(key))
                .append(" (expected an index 0 to ")
                .appendNumber(MaxDeviceIndex)
                .append(" or auto)");
        }
        std::size_t& firstEntry = entryOfIndex_[static_cast<std::size_t>(*index)];
        if (firstEntry != 0) {
            return Line().appendf("index %d given twice (also in entry %zu)", *index, firstEntry);
        }
        if (value.empty()) return Line("missing product ID");
        const auto productId = parseNumber(value);
        if (!productId) return Line("bad product ID ").append(echoed(value));

        Device device;
        device.present = true;
        device.productId = *productId;
        bool haveQuery = false, haveWrite = false, haveNoid = false, haveHang = false;
        Parts parts(options, ',');
        for (std::optional<std::string_view> next = hasOptions ? parts.next() : std::nullopt; next;
             next = parts.next()) {
            const std::string_view option = trim(*next);
            const auto equals = option.find('=');
            const std::string_view name = trim(part(option, 0, equals));
            const std::string_view optionValue =
                equals == std::string_view::npos ? std::string_view{} : trim(part(option, equals + 1));
            // A problem when the option was given before.
            const auto once = [&](bool& seen) -> Problem {
                if (seen) return Line("option ").append(echoed(name)).append(" given twice");
                seen = true;
                return std::nullopt;
            };
            if (option.empty()) {
                return Line("empty option");
            } else if (equalsIgnoringCase(name, "noid")) {
                if (equals != std::string_view::npos)
                    return Line("option ").append(echoed(option)).append(": noid takes no value");
                if (Problem twice = once(haveNoid)) return twice;
                device.reportsId = false;
            } else if (equalsIgnoringCase(name, "query") || equalsIgnoringCase(name, "write")) {
                const bool isQuery = equalsIgnoringCase(name, "query");
                if (Problem twice = once(isQuery ? haveQuery : haveWrite)) return twice;
                if (equals == std::string_view::npos)
                    return Line("option ").append(echoed(option)).append(" needs =STATUS");
                if (Problem bad = parseStatus(isQuery ? "query" : "write", optionValue,
                                              isQuery ? device.queryStatus : device.writeStatus))
                    return bad;
            } else if (equalsIgnoringCase(name, "hang")) {
                if (Problem twice = once(haveHang)) return twice;
                const auto ms = equals == std::string_view::npos ? std::nullopt : parseNumber(optionValue);
                if (!ms || *ms == 0 || *ms > MaxHangMs)
                    return Line().appendf("option %s needs =MS, 1 to %u", echoed(option).c_str(), MaxHangMs);
                device.hangMs = *ms;
            } else {
                return Line("unknown option ")
                    .append(echoed(option))
                    .append(" (expected query=STATUS, write=STATUS, hang=MS or noid)");
            }
        }
        settings.devices[static_cast<std::size_t>(*index)] = device;
        firstEntry = number;
        return std::nullopt;
    }
};

}  // namespace

ParseOutcome parseSettings(std::string_view text)
{
    Parser parser;
    std::size_t number = 0;
    Parts entries(text, ';');
    while (const std::optional<std::string_view> raw = entries.next()) {
        ++number;
        const std::string_view entry = trim(*raw);
        if (entry.empty()) continue;
        if (const Problem problem = parser.entry(number, entry)) {
            return {Settings{}, Line().appendf("entry %zu %s: ", number, echoed(entry).c_str()).append(*problem)};
        }
    }
    return {parser.settings, {}};
}

}  // namespace quarlin::simulated
