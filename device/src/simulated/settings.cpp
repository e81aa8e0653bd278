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
        // A flag of its own, because an empty rest_ may still be a part to hand out: "a;" yields
        // "a", then an empty part, then nothing.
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

constexpr std::size_t MaxPorts = 7;  // the USB limit on tiers below the root hub

// Decimal, or hexadecimal after 0x; nothing else, and at most 32 bits.
std::optional<std::uint32_t> parseNumber(std::string_view s)
{
    // A bare "0x" is too short for this branch and fails below at the x. A leading zero does not
    // mean octal: "010" is ten, "0x10" is sixteen.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return parseDigits<std::uint32_t>(part(s, 2), 16);
    return parseDigits<std::uint32_t>(s, 10);
}

std::optional<std::int32_t> parseIndex(std::string_view s)
{
    const auto n = parseNumber(s);
    // Compared while still unsigned: 4294967295 is refused here, where the cast would have made it
    // -1.
    if (!n || *n >= static_cast<std::uint32_t>(MaxDevices)) return std::nullopt;
    return static_cast<std::int32_t>(*n);
}

// The kernel's form: BUS-PORT[.PORT]..., the bus 0 to 255 and 1 to 7 ports
// of 1 to 255, without leading zeros (one spelling for each place, as
// names are compared exactly).
bool isPortPath(std::string_view s)
{
    const auto number = [](std::string_view digits, unsigned lowest) {
        const std::optional<std::uint8_t> n = parseDigits<std::uint8_t>(digits, 10);
        return n && *n >= lowest && (digits.size() == 1 || digits[0] != '0');
    };
    const auto dash = s.find('-');
    if (dash == std::string_view::npos || !number(part(s, 0, dash), 0)) return false;
    std::size_t ports = 0;
    for (Parts each(part(s, dash + 1), '.'); const std::optional<std::string_view> port = each.next();) {
        if (++ports > MaxPorts || !number(*port, 1)) return false;
    }
    return true;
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
        entryText_ = text;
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

    // After the last entry: no two devices at one port path. The problem
    // is the later entry's.
    std::optional<Line> samePortPath() const
    {
        for (std::int32_t later = 1; later < MaxDevices; ++later) {
            const Device& b = settings.devices[static_cast<std::size_t>(later)];
            if (!b.present) continue;
            const PortPathText path = portPathOf(b, later);
            for (std::int32_t earlier = 0; earlier < later; ++earlier) {
                const Device& a = settings.devices[static_cast<std::size_t>(earlier)];
                if (!a.present || portPathOf(a, earlier).view() != path.view()) continue;
                const std::size_t at = static_cast<std::size_t>(later);
                const std::size_t other = static_cast<std::size_t>(earlier);
                const bool laterFirst = entryOfIndex_[at] < entryOfIndex_[other];
                const std::size_t entry = laterFirst ? entryOfIndex_[other] : entryOfIndex_[at];
                return Line()
                    .appendf("entry %zu %s: port path ", entry,
                             echoed(laterFirst ? entryTextOfIndex_[other] : entryTextOfIndex_[at]).c_str())
                    .append(echoed(path))
                    .appendf(" is index %d's too", laterFirst ? later : earlier);
            }
        }
        return std::nullopt;
    }

private:
    std::array<std::size_t, MaxDevices> entryOfIndex_{};
    std::array<std::string_view, MaxDevices> entryTextOfIndex_{};
    std::string_view entryText_;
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

    struct StatusOption {
        const char* name;
        bool* seen;
        std::uint32_t* status;
    };

    // query=, open= and write=: which of them `name` is, if any.
    static std::optional<StatusOption> statusOption(std::string_view name, Device& device, bool& haveQuery,
                                                    bool& haveOpen, bool& haveWrite)
    {
        if (equalsIgnoringCase(name, "query")) return StatusOption{"query", &haveQuery, &device.queryStatus};
        if (equalsIgnoringCase(name, "open")) return StatusOption{"open", &haveOpen, &device.openStatus};
        if (equalsIgnoringCase(name, "write")) return StatusOption{"write", &haveWrite, &device.writeStatus};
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
        bool haveQuery = false, haveOpen = false, haveWrite = false, haveNoid = false, haveHang = false;
        bool havePath = false, haveSerial = false;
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
            } else if (const std::optional<StatusOption> status =
                           statusOption(name, device, haveQuery, haveOpen, haveWrite)) {
                if (Problem twice = once(*status->seen)) return twice;
                if (equals == std::string_view::npos)
                    return Line("option ").append(echoed(option)).append(" needs =STATUS");
                if (Problem bad = parseStatus(status->name, optionValue, *status->status)) return bad;
            } else if (equalsIgnoringCase(name, "path")) {
                if (Problem twice = once(havePath)) return twice;
                if (!isPortPath(optionValue))
                    return Line().appendf(
                        "option %s needs =BUS-PORT[.PORT]..., as the kernel names the place (e.g. 1-1.4)",
                        echoed(option).c_str());
                device.path = optionValue;
            } else if (equalsIgnoringCase(name, "serial")) {
                if (Problem twice = once(haveSerial)) return twice;
                if (equals == std::string_view::npos)
                    return Line("option ").append(echoed(option)).append(" needs =TEXT");
                if (optionValue.size() > SerialText::capacity)
                    return Line().appendf("option serial=... is %zu bytes long, more than a serial number's %zu",
                                          optionValue.size(), SerialText::capacity);
                device.serial = optionValue;
            } else if (equalsIgnoringCase(name, "hang")) {
                if (Problem twice = once(haveHang)) return twice;
                const auto ms = equals == std::string_view::npos ? std::nullopt : parseNumber(optionValue);
                if (!ms || *ms == 0 || *ms > MaxHangMs)
                    return Line().appendf("option %s needs =MS, 1 to %u", echoed(option).c_str(), MaxHangMs);
                device.hangMs = *ms;
            } else {
                return Line("unknown option ")
                    .append(echoed(option))
                    .append(
                        " (expected query=STATUS, open=STATUS, write=STATUS, hang=MS, path=PORTPATH, "
                        "serial=TEXT or noid)");
            }
        }
        settings.devices[static_cast<std::size_t>(*index)] = device;
        firstEntry = number;
        entryTextOfIndex_[static_cast<std::size_t>(*index)] = entryText_;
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
    if (std::optional<Line> problem = parser.samePortPath()) return {Settings{}, *problem};
    return {parser.settings, {}};
}

PortPathText portPathOf(const Device& device, std::int32_t index)
{
    if (!device.path.empty()) return PortPathText(device.path);
    return PortPathText().appendf("0-%d", index + 1);
}

}  // namespace quarlin::simulated
