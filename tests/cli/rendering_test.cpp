// What watchdog-set shows of records made up for the cases its runs on the
// simulated devices do not reach: a write of another program's request,
// which samples each state gives, and labels that need escaping.

#include "Metrics.h"
#include "Records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

quarlin_recorded_write ConfigWrite(std::uint32_t status, std::uint16_t ticks, std::uint8_t mask, std::int64_t ns)
{
    quarlin_recorded_write write{};
    write.status = status;
    write.request = 0x2E;
    write.data_size = 5;
    const std::uint8_t data[5] = {static_cast<std::uint8_t>(ticks & 0xFF), static_cast<std::uint8_t>(ticks >> 8), mask,
                                  0xFF, 0xFF};
    std::memcpy(write.data, data, sizeof data);
    write.time_ns = ns;
    return write;
}

quarlin_device_record Device(const char* path, const char* serial, std::uint32_t productId, bool present,
                             std::uint32_t state)
{
    quarlin_device_record device{};
    std::strncpy(device.port_path, path, sizeof device.port_path - 1);
    std::strncpy(device.serial_number, serial, sizeof device.serial_number - 1);
    device.product_id = productId;
    device.present = present ? 1 : 0;
    device.state = state;
    return device;
}

std::vector<std::string> SampleLines(const std::vector<quarlin_device_record>& devices)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = ::open_memstream(&text, &size);
    watchdogset::WriteMetrics(stream, devices);
    std::fclose(stream);
    std::vector<std::string> samples;
    std::string line;
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] != '\n') {
            line += text[i];
            continue;
        }
        if (!line.starts_with("#")) samples.push_back(line);
        line.clear();
    }
    std::free(text);
    return samples;
}

// The library records any vendor request of up to 64 bytes: one that is no
// configuration shows its words, not a timeout read from its bytes.
TEST(Records, AWriteOfAnotherRequestShowsItsWords)
{
    quarlin_device_record device = Device("1-1", "", 0x8040, true, QUARLIN_RECORD_KNOWN);
    device.last = ConfigWrite(0, 100, 0, 0);
    std::strcpy(device.last.program, "tool");
    device.last.uid = 1000;
    const struct {
        const char* what;
        std::uint32_t request, value, dataSize;
        std::string given;
    } cases[] = {
        {"the configuration's", 0x2E, 0, 5, "64 00 00 FF FF (timeout 10 s, ports A in, B in)"},
        {"another request", 0x2F, 0, 5, "64 00 00 FF FF (request 0x2F, value 0x0000, index 0x0000)"},
        {"the request with a value", 0x2E, 1, 5, "64 00 00 FF FF (request 0x2E, value 0x0001, index 0x0000)"},
        {"the request with other data", 0x2E, 0, 4, "64 00 00 FF (request 0x2E, value 0x0000, index 0x0000)"},
        {"no data", 0x30, 0, 0, "no data (request 0x30, value 0x0000, index 0x0000)"},
    };
    for (const auto& c : cases) {
        device.last.request = c.request;
        device.last.value = c.value;
        device.last.data_size = c.dataSize;
        EXPECT_EQ(watchdogset::GivenText(device).view(),
                  "  given: " + c.given + " by tool (uid 1000) at 1970-01-01T00:00:00Z")
            << c.what;
    }
}

TEST(Metrics, GiveTheSamplesEachRecordSupports)
{
    // Configured, then a failed write: the timeout and mask of the write that
    // succeeded, the time of the last.
    quarlin_device_record failedLast = Device("1-1", "a\\b\nc\"", 0x8041, true, QUARLIN_RECORD_KNOWN);
    failedLast.last = ConfigWrite(1460, 100, 0, 1799186400500000000);
    failedLast.configured = 1;
    failedLast.last_success = ConfigWrite(0, 600, 3, 1799186300000000000);
    failedLast.failures = 2;
    // What the files that count say is not trusted: not configured.
    quarlin_device_record unknown = Device("1-2", "", 0x8040, true, QUARLIN_RECORD_UNKNOWN);
    unknown.configured = 1;
    unknown.last_success = ConfigWrite(0, 125, 1, 1799186300000000000);
    // Gone; its last write was no configuration, which has no timeout.
    quarlin_device_record gone = Device("2-1", "Z", 0x8050, false, QUARLIN_RECORD_KNOWN);
    gone.last = ConfigWrite(0, 1, 0, 1000000001);
    gone.last.request = 0x2F;
    gone.configured = 1;
    gone.last_success = gone.last;

    const std::string a = R"({path="1-1",serial="a\\b\nc\"",product_id="0x8041"})";
    const std::string b = R"({path="1-2",serial="",product_id="0x8040"})";
    const std::string c = R"({path="2-1",serial="Z",product_id="0x8050"})";
    EXPECT_THAT(SampleLines({failedLast, unknown, gone}),
                ::testing::ElementsAre(
                    "watchdog_set_device_present" + a + " 1", "watchdog_set_device_present" + b + " 1",
                    "watchdog_set_device_present" + c + " 0", "watchdog_set_device_configured" + a + " 1",
                    "watchdog_set_device_configured" + b + " 0", "watchdog_set_device_configured" + c + " 1",
                    "watchdog_set_device_timeout_seconds" + a + " 60", "watchdog_set_device_output_mask" + a + " 3",
                    "watchdog_set_device_last_write_timestamp_seconds" + a + " 1799186400.500000000",
                    "watchdog_set_device_last_write_timestamp_seconds" + c + " 1.000000001",
                    "watchdog_set_device_write_failures_total" + a + " 2",
                    "watchdog_set_device_write_failures_total" + b + " 0",
                    "watchdog_set_device_write_failures_total" + c + " 0"));
}

}  // namespace
