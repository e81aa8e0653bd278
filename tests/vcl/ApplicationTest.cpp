// The application object's own rules: the exception box's text and the
// default title.

#include "vcl/Application.h"

#include <gtest/gtest.h>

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

}  // namespace
