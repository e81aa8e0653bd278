#include <quarlin/status.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include <quarlin/quarlin.h>

namespace {

struct Enumerator {
    std::uint32_t number;
    std::string name;
};

// Every enumerator of quarlin_status, spelled as in the header.
#define ENUMERATOR(e) Enumerator{e, #e}
const Enumerator HeaderStatuses[] = {
    ENUMERATOR(QUARLIN_SUCCESS),
    ENUMERATOR(QUARLIN_ERROR_NO_DEVICE),
    ENUMERATOR(QUARLIN_ERROR_ACCESS_DENIED),
    ENUMERATOR(QUARLIN_ERROR_REJECTED),
    ENUMERATOR(QUARLIN_ERROR_INVALID_PARAMETER),
    ENUMERATOR(QUARLIN_ERROR_IO),
    ENUMERATOR(QUARLIN_ERROR_DISCONNECTED),
    ENUMERATOR(QUARLIN_ERROR_NO_COMPATIBLE_DEVICE),
    ENUMERATOR(QUARLIN_ERROR_TIMEOUT),
    ENUMERATOR(QUARLIN_ERROR_AMBIGUOUS_DEVICE),
    ENUMERATOR(QUARLIN_ERROR_NO_VENDOR_CONFIGURED),
    ENUMERATOR(QUARLIN_ERROR_NOT_READY),
};
#undef ENUMERATOR

TEST(StatusTable, HasEveryEnumeratorUnderItsNameWithAText)
{
    for (const Enumerator& e : HeaderStatuses) {
        const quarlin::StatusInfo* info = quarlin::findStatus(e.number);
        ASSERT_NE(info, nullptr) << e.name;
        EXPECT_EQ(info->name, e.name);
        EXPECT_FALSE(info->text.empty()) << e.name;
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
    for (const Enumerator& e : HeaderStatuses) {
        std::string shortName = e.name.substr(e.name.find('_') + 1);  // after QUARLIN_
        if (shortName.starts_with("ERROR_"))
            shortName = shortName.substr(6);
        std::string lower = shortName;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(quarlin::statusByName(e.name), e.number) << e.name;
        EXPECT_EQ(quarlin::statusByName(shortName), e.number) << shortName;
        EXPECT_EQ(quarlin::statusByName(lower), e.number) << lower;
    }
}

TEST(StatusByName, RefusesPartsAndStrangers)
{
    for (const char* name : {"", "ERROR_TIMEOUT", "TIME", "TIMEOUTS", "QUARLIN_", "QUARLIN_ERROR_",
                             "NO_DEVICE "}) {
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
