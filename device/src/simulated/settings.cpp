#include "simulated/settings.h"

#include <optional>
#include <vector>

#include "text.h"
#include "trace.h"
#include <quarlin/compatibility.h>
#include <quarlin/status.h>

namespace quarlin::simulated {
namespace {

struct BadSetting {
    std::string message;
};

std::vector<std::string_view> split(std::string_view s, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(separator);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// Decimal, or hexadecimal after 0x; nothing else, and at most 32 bits.
std::optional<std::uint32_t> parseNumber(std::string_view s)
{
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return parseDigits<std::uint32_t>(s.substr(2), 16);
    return parseDigits<std::uint32_t>(s, 10);
}

std::optional<std::int32_t> parseIndex(std::string_view s)
{
    const auto n = parseNumber(s);
    if (!n || *n >= static_cast<std::uint32_t>(MaxDevices)) return std::nullopt;
    return static_cast<std::int32_t>(*n);
}

std::uint32_t parseStatus(std::string_view option, std::string_view value)
{
    if (const auto n = parseNumber(value)) return *n;
    if (const auto n = statusByName(value)) return *n;
    throw BadSetting{"bad " + std::string(option) + " status " + echoed(value) +
                     " (expected a number or a status name such as TIMEOUT)"};
}

class Parser {
public:
    Settings settings;

    void entry(std::size_t number, std::string_view text)
    {
        const std::vector<std::string_view> parts = split(text, ',');
        const std::string_view head = parts.front();
        const auto equals = head.find('=');
        if (equals == std::string_view::npos) throw BadSetting{"expected INDEX=PRODUCTID or auto=INDEX"};
        const std::string_view key = trim(head.substr(0, equals));
        const std::string_view value = trim(head.substr(equals + 1));

        if (equalsIgnoringCase(key, "auto"))
            autoEntry(number, value, parts.size() > 1);
        else
            deviceEntry(number, key, value, parts);
    }

private:
    std::array<std::size_t, MaxDevices> entryOfIndex_{};
    std::size_t entryOfAuto_ = 0;

    void autoEntry(std::size_t number, std::string_view value, bool hasOptions)
    {
        if (entryOfAuto_ != 0)
            throw BadSetting{"auto given twice (also in entry " + std::to_string(entryOfAuto_) + ")"};
        if (hasOptions) throw BadSetting{"auto takes no options"};
        if (equalsIgnoringCase(value, "none")) {
            settings.autoMode = AutoMode::None;
        } else if (const auto index = parseIndex(value)) {
            settings.autoMode = AutoMode::Forced;
            settings.autoIndex = *index;
        } else {
            throw BadSetting{"bad auto " + echoed(value) + " (expected 0 to " + std::to_string(MaxDeviceIndex) +
                             " or none)"};
        }
        entryOfAuto_ = number;
    }

    void deviceEntry(std::size_t number, std::string_view key, std::string_view value,
                     const std::vector<std::string_view>& parts)
    {
        const auto index = parseIndex(key);
        if (!index) {
            if (parseNumber(key) || (key.starts_with('-') && parseNumber(key.substr(1))))
                throw BadSetting{"index " + echoed(key) + " is not 0 to " + std::to_string(MaxDeviceIndex)};
            throw BadSetting{"unknown key " + echoed(key) + " (expected an index 0 to " +
                             std::to_string(MaxDeviceIndex) + " or auto)"};
        }
        std::size_t& firstEntry = entryOfIndex_[static_cast<std::size_t>(*index)];
        if (firstEntry != 0) {
            throw BadSetting{"index " + std::to_string(*index) + " given twice (also in entry " +
                             std::to_string(firstEntry) + ")"};
        }
        if (value.empty()) throw BadSetting{"missing product ID"};
        const auto productId = parseNumber(value);
        if (!productId) throw BadSetting{"bad product ID " + echoed(value)};

        Device device;
        device.present = true;
        device.productId = *productId;
        bool haveQuery = false, haveWrite = false, haveNoid = false, haveHang = false;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const std::string_view option = trim(parts[i]);
            const auto equals = option.find('=');
            const std::string_view name = trim(option.substr(0, equals));
            const std::string_view optionValue =
                equals == std::string_view::npos ? std::string_view{} : trim(option.substr(equals + 1));
            const auto once = [&](bool& seen) {
                if (seen) throw BadSetting{"option " + echoed(name) + " given twice"};
                seen = true;
            };
            if (option.empty()) {
                throw BadSetting{"empty option"};
            } else if (equalsIgnoringCase(name, "noid")) {
                if (equals != std::string_view::npos)
                    throw BadSetting{"option " + echoed(option) + ": noid takes no value"};
                once(haveNoid);
                device.reportsId = false;
            } else if (equalsIgnoringCase(name, "query") || equalsIgnoringCase(name, "write")) {
                const bool isQuery = equalsIgnoringCase(name, "query");
                once(isQuery ? haveQuery : haveWrite);
                if (equals == std::string_view::npos) throw BadSetting{"option " + echoed(option) + " needs =STATUS"};
                (isQuery ? device.queryStatus : device.writeStatus) =
                    parseStatus(isQuery ? "query" : "write", optionValue);
            } else if (equalsIgnoringCase(name, "hang")) {
                once(haveHang);
                const auto ms = equals == std::string_view::npos ? std::nullopt : parseNumber(optionValue);
                if (!ms || *ms == 0 || *ms > MaxHangMs)
                    throw BadSetting{"option " + echoed(option) + " needs =MS, 1 to " + std::to_string(MaxHangMs)};
                device.hangMs = *ms;
            } else {
                throw BadSetting{"unknown option " + echoed(option) +
                                 " (expected query=STATUS, write=STATUS, hang=MS or noid)"};
            }
        }
        settings.devices[static_cast<std::size_t>(*index)] = device;
        firstEntry = number;
    }
};

}  // namespace

ParseOutcome parseSettings(std::string_view text)
{
    Parser parser;
    std::size_t number = 0;
    for (const std::string_view raw : split(text, ';')) {
        ++number;
        const std::string_view entry = trim(raw);
        if (entry.empty()) continue;
        try {
            parser.entry(number, entry);
        } catch (const BadSetting& bad) {
            return {Settings{}, "entry " + std::to_string(number) + " " + echoed(entry) + ": " + bad.message};
        }
    }
    return {parser.settings, {}};
}

}  // namespace quarlin::simulated
