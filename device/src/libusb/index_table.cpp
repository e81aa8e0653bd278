#include "libusb/index_table.h"

#include <tuple>

namespace quarlin::usb {

bool renumber(std::span<const DeviceKey* const> table, std::span<const DeviceKey> found, Renumbering& result)
{
    if (!result.reserve(found.size())) return false;
    constexpr auto TableSize = static_cast<std::size_t>(MaxDevices);
    if (table.size() > TableSize) table = table.first(TableSize);
    result.gone.clear();
    result.placed.clear();
    result.unlisted.clear();
    result.kept.assign(found.size(), 0);
    result.taken.fill(false);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i] == nullptr) continue;
        const DeviceKey& key = *table[i];
        // The connection first: it alone tells most devices apart.
        std::size_t f = 0;
        while (f < found.size() && !(found[f].connection == key.connection && found[f] == key)) ++f;
        if (f == found.size()) {
            result.gone.push(i);
            continue;
        }
        result.kept[f] = 1;
        result.taken[i] = true;
        ++kept;
    }
    result.fresh.clear();
    if (kept == found.size()) return true;

    // The hardware's place decides the order of the new devices, the same
    // on every run; among devices at the same place, the listing's.
    for (std::size_t f = 0; f < found.size(); ++f)
        if (!result.kept[f]) result.fresh.push(f);
    std::sort(result.fresh.begin(), result.fresh.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(found[a].bus, found[a].ports, found[a].address, a) <
               std::tie(found[b].bus, found[b].ports, found[b].address, b);
    });

    std::size_t next = 0;  // no free index below it
    for (const std::size_t f : result.fresh) {
        while (next < table.size() && result.taken[next]) ++next;
        if (next == table.size()) {
            result.unlisted.push(f);
            continue;
        }
        result.taken[next] = true;
        result.placed.push({next, f});
    }
    return true;
}

}  // namespace quarlin::usb
