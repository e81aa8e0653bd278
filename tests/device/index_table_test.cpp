// The USB backend's numbering on its own, without libusb or a bus.

#include "libusb/index_table.h"

#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend.h"

namespace {

using quarlin::MaxDevices;
using quarlin::usb::DeviceKey;
using quarlin::usb::PortPath;
using quarlin::usb::Renumbering;
using Names = std::vector<std::string>;
using Table = std::vector<std::optional<DeviceKey>>;

// Named by bus and port path. Each has a connection of its own, as libusb
// gives each connection a device object of its own.
const std::map<std::string, DeviceKey> Devices = {
    {"1-2.1", {101, 1, {2, 1}, 7}},
    {"1-2.4", {102, 1, {2, 4}, 9}},
    {"1-3", {103, 1, {3}, 4}},
    {"1-9", {104, 1, {9}, 12}},
    {"1-10", {105, 1, {10}, 3}},
    {"2-1", {106, 2, {1}, 2}},
    // unplugged and plugged in again at the same place, at the same address
    {"1-3 again", {107, 1, {3}, 4}},
};

std::string nameOf(const DeviceKey& key)
{
    for (const auto& [name, k] : Devices) {
        if (k == key) return name;
    }
    return "(unknown)";
}

// Index by index, "" for a free one; a table of the backend's size.
Table tableOf(const Names& names)
{
    Table table(MaxDevices);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!names[i].empty()) table[i] = Devices.at(names[i]);
    }
    return table;
}

Names namesOf(const Table& table)
{
    Names names;
    for (const auto& slot : table) names.push_back(slot ? nameOf(*slot) : "");
    while (!names.empty() && names.back().empty()) names.pop_back();
    return names;
}

// What renumber() takes: the key of each index, null for a free one.
std::vector<const DeviceKey*> keysOf(const Table& table)
{
    std::vector<const DeviceKey*> keys;
    for (const auto& slot : table) keys.push_back(slot ? &*slot : nullptr);
    return keys;
}

Renumbering renumbered(const Table& table, const std::vector<DeviceKey>& found)
{
    Renumbering r;
    EXPECT_TRUE(quarlin::usb::renumber(keysOf(table), found, r));
    return r;
}

// The indices or positions a renumbering lists.
std::vector<std::size_t> listed(std::span<const std::size_t> positions)
{
    return {positions.begin(), positions.end()};
}

// The table after the renumbering, which must free only occupied indices
// and fill only free ones.
Table applied(Table table, const std::vector<DeviceKey>& found, const Renumbering& r)
{
    for (const std::size_t i : r.gone) {
        EXPECT_TRUE(table.at(i).has_value()) << "index " << i << " freed twice";
        table.at(i).reset();
    }
    for (const auto& [index, f] : r.placed) {
        EXPECT_FALSE(table.at(index).has_value()) << "index " << index << " given twice";
        table.at(index) = found.at(f);
    }
    return table;
}

struct Case {
    const char* name;
    Names before, found, after;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class IndexTable : public testing::TestWithParam<Case> {};

TEST_P(IndexTable, RenumbersAsExpected)
{
    const Case& c = GetParam();
    const Table before = tableOf(c.before);
    std::vector<DeviceKey> found;
    for (const std::string& name : c.found) found.push_back(Devices.at(name));

    const Renumbering r = renumbered(before, found);
    EXPECT_EQ(namesOf(applied(before, found, r)), c.after);
    EXPECT_EQ(r.changed(), c.before != c.after);
    EXPECT_TRUE(r.unlisted.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, IndexTable,
    testing::Values(
        Case{"FirstNumberingFollowsBusAndPortPath",
             {},
             {"2-1", "1-3", "1-10", "1-2.4", "1-9", "1-2.1"},
             {"1-2.1", "1-2.4", "1-3", "1-9", "1-10", "2-1"}},
        Case{"ConnectedDevicesKeepTheirIndices", {"2-1", "1-3"}, {"1-2.1", "1-3", "2-1"}, {"2-1", "1-3", "1-2.1"}},
        Case{"ANewDeviceTakesTheLowestFreeIndex",
             {"1-2.1", "1-2.4", "1-3"},
             {"1-3", "2-1", "1-2.1"},
             {"1-2.1", "2-1", "1-3"}},
        Case{"NewDevicesFillTheGapsInBusAndPortOrder",
             {"", "1-3", "", "1-9"},
             {"2-1", "1-3", "1-2.1", "1-9", "1-10"},
             {"1-2.1", "1-3", "1-10", "1-9", "2-1"}},
        Case{"APlugAgainAtTheSamePlaceIsANewDevice", {"1-2.1", "1-3"}, {"1-3 again", "1-2.1"}, {"1-2.1", "1-3 again"}},
        Case{"AllGone", {"1-2.1", "", "1-3"}, {}, {}},
        Case{"NothingChanged", {"1-3", "1-2.1"}, {"1-2.1", "1-3"}, {"1-3", "1-2.1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Bus 1, ports 1 ... n, listed in reverse order.
std::vector<DeviceKey> onePortEach(std::uint8_t n)
{
    std::vector<DeviceKey> found;
    for (std::uint8_t port = n; port >= 1; --port) found.push_back({port, 1, {port}, port});
    return found;
}

std::vector<unsigned> portsOf(const std::vector<DeviceKey>& found, std::span<const std::size_t> which)
{
    std::vector<unsigned> ports;
    for (const std::size_t f : which) ports.push_back(found.at(f).ports.ports().front());
    return ports;
}

TEST(IndexTableSize, ListsAtMostItsSizeAndTheRestWhenIndicesAreFree)
{
    std::vector<DeviceKey> found = onePortEach(MaxDevices + 2);
    const Renumbering first = renumbered(Table(MaxDevices), found);
    const Table table = applied(Table(MaxDevices), found, first);
    for (std::size_t i = 0; i < table.size(); ++i) {
        ASSERT_TRUE(table[i].has_value()) << i;
        EXPECT_TRUE(table[i]->ports == PortPath{static_cast<std::uint8_t>(i + 1)}) << i;
    }
    EXPECT_EQ(portsOf(found, first.unlisted.view()), (std::vector<unsigned>{33, 34}));

    // Port 5 goes: port 33 takes its index, 34 is still left out.
    found.erase(found.begin() + (MaxDevices + 2 - 5));
    const Renumbering second = renumbered(table, found);
    EXPECT_EQ(listed(second.gone.view()), std::vector<std::size_t>{4});
    ASSERT_EQ(second.placed.size(), 1u);
    EXPECT_EQ(second.placed[0].index, 4u);
    EXPECT_EQ(portsOf(found, std::vector<std::size_t>{second.placed[0].found}), std::vector<unsigned>{33});
    EXPECT_EQ(portsOf(found, second.unlisted.view()), std::vector<unsigned>{34});
}

// The backend renumbers into the same result at every scan: each
// renumbering must hold only its own changes, whatever the last one held.
TEST(IndexTableReuse, AResultRenumberedAgainHoldsOnlyTheNewChanges)
{
    const std::vector<DeviceKey> all = {Devices.at("1-3"), Devices.at("2-1"), Devices.at("1-2.1")};
    Renumbering r;
    ASSERT_TRUE(quarlin::usb::renumber(keysOf(Table(MaxDevices)), all, r));
    ASSERT_EQ(r.placed.size(), 3u);
    Table table = applied(Table(MaxDevices), all, r);

    ASSERT_TRUE(quarlin::usb::renumber(keysOf(table), all, r));
    EXPECT_FALSE(r.changed()) << "the same devices again";
    EXPECT_TRUE(r.unlisted.empty());

    const std::vector<DeviceKey> two = {Devices.at("2-1"), Devices.at("1-2.1")};
    ASSERT_TRUE(quarlin::usb::renumber(keysOf(table), two, r));
    EXPECT_EQ(listed(r.gone.view()), std::vector<std::size_t>{1}) << "1-3 had index 1";
    EXPECT_TRUE(r.placed.empty());
    table = applied(table, two, r);

    const std::vector<DeviceKey> again = {Devices.at("1-3 again"), Devices.at("2-1"), Devices.at("1-2.1")};
    ASSERT_TRUE(quarlin::usb::renumber(keysOf(table), again, r));
    EXPECT_TRUE(r.gone.empty());
    EXPECT_EQ(namesOf(applied(table, again, r)), (Names{"1-2.1", "1-3 again", "2-1"}));
}

// A port path orders as its ports do, from the root hub; one that another
// begins with comes first. Deeper than USB allows, the rest is left out.
TEST(PortPathTest, OrdersPortByPortAndHoldsAtMostSevenPorts)
{
    EXPECT_TRUE((PortPath{2} < PortPath{2, 1}));
    EXPECT_TRUE((PortPath{2, 1} < PortPath{2, 4}));
    EXPECT_TRUE((PortPath{2, 4} < PortPath{3}));
    EXPECT_TRUE((PortPath{} < PortPath{1}));
    EXPECT_TRUE((PortPath{1, 0} != PortPath{1})) << "a port 0 is a port";
    const PortPath deep{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::vector<std::uint8_t>(deep.ports().begin(), deep.ports().end()),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
