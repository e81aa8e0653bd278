/*
 * Holds the library's table of statuses to the one in device/README.md and checks the lookups
 * built on it. A small parser reads the README's rows, and the first test compares them one by
 * one, in order, with what statusTable() gives. The other tests need no README: they check that
 * numbers and texts are unique, that statusByName() takes three spellings of a name but no
 * fragments, and how describeStatus() words known and unknown numbers. A new status thus needs a
 * README row and a case in the name test.
 */
#include <quarlin/status.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quarlin/quarlin.h>

namespace {

struct Row {
    std::string number, name, meaning;
};

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(' ');
    // A cell of nothing but spaces ends here, since substr(npos) would throw. For "  0 " first is
    // 2 and the last other character is at 2 too, so one character is kept.
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The rows of the table under "## Status numbers" in device/README.md, without
// its heading and separator rows.
std::vector<Row> readmeStatusRows()
{
    std::ifstream readme(QUARLIN_README);
    // ADD_FAILURE does not return, and ASSERT_ cannot be used in a function with a result. The
    // loop then reads nothing, and the caller gets no rows.
    if (!readme) ADD_FAILURE() << "cannot read " << QUARLIN_README;
    std::vector<Row> rows;
    bool inSection = false, inTable = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("#")) {
            // A heading of any level ends the section, so a later table is not taken for this one.
            if (inSection) break;
            inSection = line == "## Status numbers";
            continue;
        }
        if (!inSection) continue;
        if (!line.starts_with("|")) {
            if (inTable) break;
            continue;
        }
        const bool heading = !inTable;
        inTable = true;
        std::vector<std::string> cells;
        // Starts at 1 to pass the leading bar, and drops what follows the last one: "| 0 | a | b
        // |" gives three cells.
        for (std::size_t at = 1, next; (next = line.find('|', at)) != std::string::npos; at = next + 1)
            cells.push_back(trimmed(line.substr(at, next - at)));
        if (heading || line.starts_with("| ---")) continue;
        EXPECT_EQ(cells.size(), 3u) << line;
        // The check above lets the test go on, so a short row is filled up with empty cells to
        // keep the indexes below valid.
        cells.resize(3);
        rows.push_back({cells[0], cells[1], cells[2]});
    }
    return rows;
}

// As device/README.md writes it: decimal, and for numbers of our own (bit 29) the
// hexadecimal form too.
std::string readmeNumber(std::uint32_t number)
{
    std::string text = std::to_string(number);
    // For example 0x20000001 becomes "536870913 (0x20000001)". The suffix takes 13 characters and
    // a terminator, which fit in hex.
    if (number & 0x20000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, " (0x%08X)", number);
        text += hex;
    }
    return text;
}

TEST(StatusTable, IsTheReadmesTableInItsOrder)
{
    const std::vector<Row> rows = readmeStatusRows();
    const auto table = quarlin::statusTable();
    // Must stop the test on a difference, because the loop indexes both tables by the number of
    // rows.
    ASSERT_EQ(rows.size(), table.size()) << "statuses in the table under \"## Status numbers\" in " << QUARLIN_README;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const quarlin::StatusInfo& s = table[i];
        EXPECT_EQ(rows[i].number, readmeNumber(s.number)) << "row " << i + 1;
        EXPECT_EQ(rows[i].name, "`" + std::string(s.name) + "`") << "row " << i + 1;
        EXPECT_EQ(rows[i].meaning, s.text) << "row " << i + 1;
        // Compares addresses: the lookup has to give the table's own entry, not an equal copy.
        EXPECT_EQ(quarlin::findStatus(s.number), &s) << s.name;
    }
}

TEST(StatusTable, HoldsNoNumberTwiceAndNoTextTwice)
{
    std::set<std::uint32_t> numbers;
    std::set<std::string_view> texts;
    for (const quarlin::StatusInfo& s : quarlin::statusTable()) {
        EXPECT_TRUE(numbers.insert(s.number).second) << s.name;
        EXPECT_TRUE(texts.insert(s.text).second) << s.name;
    }
}

TEST(StatusByName, TakesFullShortAndAnyCaseNames)
{
    const struct {
        const char *full, *shortName, *mixedCase;
        std::uint32_t number;
    } cases[] = {
        {"QUARLIN_SUCCESS", "SUCCESS", "success", QUARLIN_SUCCESS},
        {"QUARLIN_ERROR_NO_DEVICE", "NO_DEVICE", "No_Device", QUARLIN_ERROR_NO_DEVICE},
        {"QUARLIN_ERROR_ACCESS_DENIED", "ACCESS_DENIED", "access_denied", QUARLIN_ERROR_ACCESS_DENIED},
        {"QUARLIN_ERROR_REJECTED", "REJECTED", "rejected", QUARLIN_ERROR_REJECTED},
        {"QUARLIN_ERROR_INVALID_PARAMETER", "INVALID_PARAMETER", "invalid_Parameter", QUARLIN_ERROR_INVALID_PARAMETER},
        {"QUARLIN_ERROR_IO", "IO", "io", QUARLIN_ERROR_IO},
        {"QUARLIN_ERROR_DISCONNECTED", "DISCONNECTED", "disconnected", QUARLIN_ERROR_DISCONNECTED},
        {"QUARLIN_ERROR_NO_COMPATIBLE_DEVICE", "NO_COMPATIBLE_DEVICE", "no_compatible_device",
         QUARLIN_ERROR_NO_COMPATIBLE_DEVICE},
        {"QUARLIN_ERROR_TIMEOUT", "TIMEOUT", "timeOut", QUARLIN_ERROR_TIMEOUT},
        {"QUARLIN_ERROR_AMBIGUOUS_DEVICE", "AMBIGUOUS_DEVICE", "ambiguous_device", QUARLIN_ERROR_AMBIGUOUS_DEVICE},
        {"QUARLIN_ERROR_NO_VENDOR_CONFIGURED", "NO_VENDOR_CONFIGURED", "no_vendor_configured",
         QUARLIN_ERROR_NO_VENDOR_CONFIGURED},
        {"QUARLIN_ERROR_NOT_READY", "NOT_READY", "not_ready", QUARLIN_ERROR_NOT_READY},
    };
    EXPECT_EQ(quarlin::statusTable().size(), std::size(cases)) << "a status without its case here";
    for (const auto& c : cases) {
        EXPECT_EQ(quarlin::statusByName(c.full), c.number) << c.full;
        EXPECT_EQ(quarlin::statusByName(c.shortName), c.number) << c.shortName;
        EXPECT_EQ(quarlin::statusByName(c.mixedCase), c.number) << c.mixedCase;
    }
}

TEST(StatusByName, RefusesPartsAndStrangers)
{
    // Neither a prefix alone, a part of a name, a name with something added nor a trailing space
    // is accepted; ERROR_TIMEOUT fails because only the whole prefix may be left out.
    for (const char* name : {"", "ERROR_TIMEOUT", "TIME", "TIMEOUTS", "QUARLIN_", "QUARLIN_ERROR_", "NO_DEVICE "}) {
        EXPECT_EQ(quarlin::statusByName(name), std::nullopt) << '"' << name << '"';
    }
}

TEST(DescribeStatus, NamesKnownAndUnknownNumbers)
{
    EXPECT_EQ(quarlin::describeStatus(QUARLIN_ERROR_TIMEOUT),
              "1460 QUARLIN_ERROR_TIMEOUT (the device did not answer in time)");
    EXPECT_EQ(quarlin::describeStatus(4711), "4711 (unknown status)");
    EXPECT_EQ(quarlin::describeStatus(0xFFFFFFFF), "4294967295 (unknown status)");
}

}  // namespace
