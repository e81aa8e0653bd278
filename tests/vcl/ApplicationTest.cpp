// The application object's own rules: the exception box's text and the
// default title.

#include "support/QtTestSupport.h"
#include "vcl/Application.h"
#include "vcl/SysUtils.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ApplicationTest, ExceptionTextGetsAFullStopOnlyAfterCharactersAboveIt)
{
    const struct {
        std::string message, shown;
    } cases[] = {
        {"", ""},
        {"Access denied", "Access denied."},
        {"Done.", "Done."},
        {"Trailing comma,", "Trailing comma,"},
        {"Bracket)", "Bracket)"},
        {"Bang!", "Bang!"},
        {"Space ", "Space "},
        {"Line\r\n", "Line\r\n"},
        {"Dash-", "Dash-"},     // '-' comes before '.'
        {"Slash/", "Slash/."},  // '/' comes after it
        {"Number 5", "Number 5."},
        {"Umlaut \xC3\xBC", "Umlaut \xC3\xBC."},  // any non-ASCII ending
    };
    for (const auto& c : cases) EXPECT_EQ(vcl::TApplication::ExceptionText(c.message), c.shown) << c.message;
}

TEST(ApplicationTest, TitleIsTheExecutableNameCutAtItsFirstFullStop)
{
    // This test program is vcl_widget_tests: no full stop, already lower case.
    EXPECT_EQ(vcl::Application->Title(), "vcl_widget_tests");
}

// The watch for a box owns its record: a caller that lets go of it before
// the box appears leaves nothing dangling for the watch to write to.
TEST(ApplicationTest, AWatchedBoxIsRecordedAfterTheCallerLetGo)
{
    std::weak_ptr<const testsupport::MessageBoxSeen> record;
    {
        const auto seen = testsupport::AcceptNextMessageBox();
        record = seen;
    }
    ASSERT_FALSE(record.expired()) << "the pending watch keeps its record";
    vcl::Application->ShowException(vcl::Exception("Late box"));
    const auto seen = record.lock();
    ASSERT_NE(seen, nullptr);
    EXPECT_TRUE(seen->shown);
    EXPECT_EQ(seen->text, "Late box.");
}

}  // namespace
