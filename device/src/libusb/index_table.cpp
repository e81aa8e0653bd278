#include "libusb/index_table.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace quarlin::usb {

Renumbering renumber(std::span<const std::optional<DeviceKey>> table, std::span<const DeviceKey> found)
{
    // The hardware's place decides the order, the same on every run.
    std::vector<std::size_t> order(found.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(found[a].bus, found[a].ports, found[a].address) <
               std::tie(found[b].bus, found[b].ports, found[b].address);
    });

    Renumbering result;
    std::vector<bool> kept(found.size(), false);
    std::vector<bool> taken(table.size(), false);
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) continue;
        const auto same = std::find(found.begin(), found.end(), *table[i]);
        if (same == found.end()) {
            result.gone.push_back(i);
            continue;
        }
        kept[static_cast<std::size_t>(same - found.begin())] = true;
        taken[i] = true;
    }

    std::size_t next = 0;  // no free index below it
    for (const std::size_t f : order) {
        if (kept[f]) continue;
        while (next < taken.size() && taken[next]) ++next;
        if (next == taken.size()) {
            result.unlisted.push_back(f);
            continue;
        }
        taken[next] = true;
        result.placed.push_back({next, f});
    }
    return result;
}

}  // namespace quarlin::usb
