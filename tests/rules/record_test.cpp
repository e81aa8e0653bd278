// The one builder of the configuration record, which the window and
// watchdog-set share.

#include <watchdog/record.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace {

using Bytes = std::array<std::uint8_t, watchdog::WatchdogConfig::Size>;

struct RecordCase {
    const char* name;
    std::uint16_t ticks;
    std::array<bool, 2> outputs;  // ports A, B
    std::uint16_t levels;
    Bytes record;
};

class RecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, TheBuilderSendsTheseBytes)
{
    const RecordCase& c = GetParam();
    EXPECT_EQ(watchdog::MakeWatchdogConfig(c.ticks, c.outputs, c.levels).Bytes(), c.record);
}

// What the host's records hold is read back into the record it was made
// from: watchdog-set shows and reports it by its fields.
TEST_P(RecordTest, TheBytesReadBackIntoTheRecord)
{
    const RecordCase& c = GetParam();
    EXPECT_EQ(watchdog::ConfigFromBytes(c.record), watchdog::MakeWatchdogConfig(c.ticks, c.outputs, c.levels));
}

TEST(Records, OnlyFiveBytesAreARecord)
{
    const std::uint8_t bytes[6] = {0x64, 0x00, 0x00, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(watchdog::ConfigFromBytes(std::span(bytes, 4)), std::nullopt);
    EXPECT_EQ(watchdog::ConfigFromBytes(std::span(bytes, 6)), std::nullopt);
    EXPECT_EQ(watchdog::ConfigFromBytes({}), std::nullopt);
}

// Each case one thing the record says: the ticks, each port's direction bit,
// and each port's levels in its own byte.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordTest,
    ::testing::Values(RecordCase{"BothPortsInput", 100, {false, false}, 0xFFFF, {0x64, 0x00, 0x00, 0xFF, 0xFF}},
                      RecordCase{"PortAOutputLowByte", 1, {true, false}, 0xFF5A, {0x01, 0x00, 0x01, 0x5A, 0xFF}},
                      RecordCase{"PortBOutputHighByte", 2, {false, true}, 0xC3FF, {0x02, 0x00, 0x02, 0xFF, 0xC3}},
                      RecordCase{"BothOutputsEveryBitLow", 600, {true, true}, 0x0000, {0x58, 0x02, 0x03, 0x00, 0x00}},
                      RecordCase{"ZeroTimeout", 0, {false, false}, 0xFFFF, {0x00, 0x00, 0x00, 0xFF, 0xFF}},
                      // The word goes out as it stands, an input port's byte included:
                      // what that byte holds is the caller's business.
                      RecordCase{"InputALevelsAsGiven", 100, {false, true}, 0x1200, {0x64, 0x00, 0x02, 0x00, 0x12}},
                      RecordCase{"InputBLevelsAsGiven", 100, {true, false}, 0x00F7, {0x64, 0x00, 0x01, 0xF7, 0x00}},
                      RecordCase{"NothingComposed", 0, {false, false}, 0x0000, {0x00, 0x00, 0x00, 0x00, 0x00}},
                      // Both words low byte first, over their whole range.
                      RecordCase{"WholeRange", 0xFFFF, {true, true}, 0xA55A, {0xFF, 0xFF, 0x03, 0x5A, 0xA5}},
                      RecordCase{"TicksByteOrder", 0x1234, {false, false}, 0xFFFF, {0x34, 0x12, 0x00, 0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
