// QUARLIN_SIMULATE: any text gives settings or one line that names the entry.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "simulated/settings.h"
#include "trace.h"

// The outcome's error decides which half runs: settings are checked only when it is empty, the
// message only when it is not. A failed check aborts, so later lines may rely on earlier ones.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const quarlin::simulated::ParseOutcome outcome = quarlin::simulated::parseSettings(text);
    if (outcome.error.empty()) {
        const auto& s = outcome.settings;
        // The index is checked only in Forced mode; in any other mode its value is ignored.
        fuzz::check(s.autoMode != quarlin::simulated::AutoMode::Forced ||
                        (s.autoIndex >= 0 && s.autoIndex < quarlin::MaxDevices),
                    "auto=INDEX is 0 to 31");
        // Tests that a view points into the input's own bytes. An empty view passes first, since
        // its pointer may be null or point elsewhere.
        const auto within = [&](std::string_view part) {
            return part.empty() ||
                   (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
        };
        for (const quarlin::simulated::Device& d : s.devices) {
            fuzz::check(d.hangMs <= quarlin::simulated::MaxHangMs, "hang=MS is at most MaxHangMs");
            fuzz::check(within(d.path) && within(d.serial), "path= and serial= view the setting");
            fuzz::check(d.path.size() <= quarlin::PortPathText::capacity, "a port path fits its text");
            fuzz::check(d.serial.size() <= quarlin::SerialText::capacity, "a serial number fits its text");
        }
        return 0;
    }
    const std::string e(outcome.error.view());
    fuzz::check(!outcome.error.truncated(), "the message fits its line", e);
    fuzz::check(fuzz::oneLine(e), "the message is one line", e);
    // Two echoes of at most EchoLimit bytes each, escaped, and the words.
    fuzz::check(e.size() <= 2 * 4 * quarlin::EchoLimit + 200, "long echoes are cut", e);
    // "entry N ..." with N counted from 1 over all entries, empty ones too.
    std::size_t entries = 1;
    // Separators plus one, so "a;;b" has 3 entries and an empty text has 1.
    for (const char c : text) entries += c == ';';
    fuzz::check(e.starts_with("entry "), "the message names the entry", e);
    // Skips the 6 characters of "entry ", proven present just above; stoul stops at the first
    // non-digit and throws if no number follows, which also ends the run.
    const std::size_t number = std::stoul(e.substr(6));
    fuzz::check(number >= 1 && number <= entries, "the entry is in the setting", e);
    return 0;
}
