// The access list of a device node as the library reads it from its
// extended attribute, alone: what a denied open is explained with.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libusb/access.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct ListCase {
    const char* name;
    Bytes bytes;
    std::optional<std::string> text;  // none: not an access list
};

void PrintTo(const ListCase& c, std::ostream* out)
{
    *out << c.name;
}

// Version 2 and the entries' bytes.
Bytes list(const Bytes& entries)
{
    Bytes bytes{2, 0, 0, 0};
    for (const std::uint8_t b : entries) bytes.push_back(b);
    return bytes;
}

class AccessList : public testing::TestWithParam<ListCase> {};

TEST_P(AccessList, ReadsAsGetfaclWritesIt)
{
    quarlin::Line text("before ");
    const bool read = quarlin::usb::appendAccessList(text, GetParam().bytes);
    ASSERT_EQ(read, GetParam().text.has_value());
    EXPECT_EQ(text.view(), "before " + GetParam().text.value_or(""));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccessList,
    testing::Values(
        ListCase{"EveryTag", list({0x01, 0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 7, 0, 0,    0,    0,    0,
                                   0x04, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0, 5, 0, 0,    0,    0,    0,
                                   0x10, 0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
                 "user::rw-, user:root:rwx, group::r--, group:root:r-x, mask::rw-, other::---"},
        // an id without a name, little-endian: 0x0EE6B280
        ListCase{"UnknownIdsAsNumbers", list({0x02, 0, 2, 0, 0x80, 0xB2, 0xE6, 0x0E}), "user:250000000:-w-"},
        ListCase{"NoEntries", list({}), ""}, ListCase{"Empty", {}, std::nullopt},
        ListCase{"OtherVersion", {1, 0, 0, 0, 0x01, 0, 6, 0, 0, 0, 0, 0}, std::nullopt},
        ListCase{"CutEntry", list({0x01, 0, 6, 0, 0, 0, 0}), std::nullopt},
        ListCase{"UnknownTag", list({0x40, 0, 6, 0, 0, 0, 0, 0}), std::nullopt},
        ListCase{"PermissionsBeyondRwx", list({0x01, 0, 8, 0, 0, 0, 0, 0}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
