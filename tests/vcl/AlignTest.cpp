/*
 * Checks the docking layout through AlignControls, which takes an area and a list of children and
 * gives back their rectangles in the order of that list, and through DockedExtent, which sums the
 * space docked strips need. The parameterised suites cover two real layouts at several sizes, then
 * ordering, ties and odd sizes in a 100 by 100 area. Single tests add a long run of ties and sums
 * beyond the range of int. The PrintTo overloads make failures readable.
 */
#include "vcl/Align.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <vector>

namespace vcl {

// gtest finds this by argument-dependent lookup, so it belongs in vcl and not in the unnamed
// namespace below.
void PrintTo(const TRect& r, std::ostream* os)
{
    *os << "(" << r.Left << ", " << r.Top << ", " << r.Width << ", " << r.Height << ")";
}

namespace {

using A = TAlign;

// The main window: two group boxes docked at the bottom under a memo.
std::vector<DockChild> MainWindow()
{
    // Bottom edges decide the stacking: GroupBox2 ends at 304 and GroupBox1 at 239, so GroupBox2
    // goes lowest. Together they take 65 + 113 = 178 rows.
    return {
        {A::alBottom, {0, 239, 408, 65}},   // GroupBox2
        {A::alBottom, {0, 126, 408, 113}},  // GroupBox1
        {A::alClient, {0, 0, 408, 126}},    // BlurbMemo
    };
}

struct WindowCase {
    int width, height;
    TRect groupBox2, groupBox1, memo;
};

// Without an overload gtest would print the parameter as raw bytes.
void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.width << "x" << c.height;
}

class MainWindowTest : public testing::TestWithParam<WindowCase> {};

TEST_P(MainWindowTest, BottomStripsStackUnderTheMemo)
{
    const WindowCase& c = GetParam();
    const std::vector<TRect> r = AlignControls({0, 0, c.width, c.height}, MainWindow());
    EXPECT_EQ(r, (std::vector<TRect>{c.groupBox2, c.groupBox1, c.memo}));
}

// At 640 by 480 the strips start at 480 - 65 = 415 and 415 - 113 = 302, which leaves the memo 302
// rows. From a height of 178 down the memo has none, and the strips stay where a height of 178
// puts them. Negative sizes give the same result as 0.
INSTANTIATE_TEST_SUITE_P(Align, MainWindowTest,
                         testing::Values(
                             // As designed, and resized.
                             WindowCase{408, 304, {0, 239, 408, 65}, {0, 126, 408, 113}, {0, 0, 408, 126}},
                             WindowCase{640, 480, {0, 415, 640, 65}, {0, 302, 640, 113}, {0, 0, 640, 302}},
                             WindowCase{200, 179, {0, 114, 200, 65}, {0, 1, 200, 113}, {0, 0, 200, 1}},
                             WindowCase{408, 178, {0, 113, 408, 65}, {0, 0, 408, 113}, {0, 0, 408, 0}},
                             // Shorter than the strips: they keep their size and the memo vanishes.
                             WindowCase{408, 177, {0, 113, 408, 65}, {0, 0, 408, 113}, {0, 0, 408, 0}},
                             WindowCase{408, 100, {0, 113, 408, 65}, {0, 0, 408, 113}, {0, 0, 408, 0}},
                             WindowCase{0, 0, {0, 113, 0, 65}, {0, 0, 0, 113}, {0, 0, 0, 0}},
                             WindowCase{-5, -5, {0, 113, 0, 65}, {0, 0, 0, 113}, {0, 0, 0, 0}}));

// Inside GroupBox1: a label on top, a button on the right, the track between.
struct GroupCase {
    // Outer width of the group box; the test derives the area for the children from it.
    int width;
    TRect label, track, button;
};

void PrintTo(const GroupCase& c, std::ostream* os)
{
    *os << "width " << c.width;
}

class GroupBoxTest : public testing::TestWithParam<GroupCase> {};

TEST_P(GroupBoxTest, LabelOnTopButtonRightTrackFills)
{
    const GroupCase& c = GetParam();
    const std::vector<DockChild> children = {
        {A::alTop, {2, 15, 404, 16}},     // TimeoutLabel
        {A::alClient, {2, 31, 372, 32}},  // TimeoutTrack
        {A::alRight, {374, 31, 32, 32}},  // SetWatchdogButton
    };
    // The area leaves out 2 pixels at the left, right and bottom and 15 at the top. Its 48 rows
    // are the label's 16 plus 32 for the track and button.
    const std::vector<TRect> r = AlignControls({2, 15, c.width - 4, 65 - 17}, children);
    EXPECT_EQ(r, (std::vector<TRect>{c.label, c.track, c.button}));
}

// At width 408 the area is 404 wide, and the button's 32 leave 372 for the track. At width 20 only
// 16 remain: the button keeps its 32, the label widens to match it and the track gets 0.
INSTANTIATE_TEST_SUITE_P(Align, GroupBoxTest,
                         testing::Values(GroupCase{408, {2, 15, 404, 16}, {2, 31, 372, 32}, {374, 31, 32, 32}},
                                         GroupCase{600, {2, 15, 596, 16}, {2, 31, 564, 32}, {566, 31, 32, 32}},
                                         GroupCase{36, {2, 15, 32, 16}, {2, 31, 0, 32}, {2, 31, 32, 32}},
                                         // Narrower than the button: it overflows rather than shrinks.
                                         GroupCase{20, {2, 15, 32, 16}, {2, 31, 0, 32}, {2, 31, 32, 32}}));

struct OrderCase {
    const char* what;
    std::vector<DockChild> children;
    // In the order of children, not in the order of placement.
    std::vector<TRect> expected;
};

void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.what;
}

class OrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(OrderTest, PlacesChildren)
{
    const OrderCase& c = GetParam();
    EXPECT_EQ(AlignControls({0, 0, 100, 100}, c.children), c.expected);
}

// Edges, not origins, order the bottom and right strips. In the first bottom case the edges are 60
// + 10 = 70 and 50 + 40 = 90, so the second child goes lowest, at 60, and the first above it, at
// 50. In the mixed case top and bottom take 5 + 20 rows and left and right 10 + 15 columns,
// leaving the client 75 by 75 at (10, 5). Where left and right need 70 + 60 = 130 columns, the top
// strip spans 130 as well.
INSTANTIATE_TEST_SUITE_P(
    Align, OrderTest,
    testing::Values(
        OrderCase{"top: smaller Top nearer the top",
                  {{A::alTop, {0, 50, 9, 10}}, {A::alTop, {0, 5, 9, 20}}, {A::alTop, {0, 30, 9, 5}}},
                  {{0, 25, 100, 10}, {0, 0, 100, 20}, {0, 20, 100, 5}}},
        OrderCase{"top: ties keep the given order",
                  {{A::alTop, {0, 0, 9, 10}}, {A::alTop, {0, 0, 9, 20}}},
                  {{0, 0, 100, 10}, {0, 10, 100, 20}}},
        OrderCase{"bottom: larger bottom edge lowest, not larger Top",
                  {{A::alBottom, {0, 60, 9, 10}}, {A::alBottom, {0, 50, 9, 40}}},
                  {{0, 50, 100, 10}, {0, 60, 100, 40}}},
        OrderCase{"bottom: ties keep the given order, first lowest",
                  {{A::alBottom, {0, 80, 9, 10}}, {A::alBottom, {0, 70, 9, 20}}},
                  {{0, 90, 100, 10}, {0, 70, 100, 20}}},
        OrderCase{"left: smaller Left nearer the left",
                  {{A::alLeft, {40, 0, 10, 9}}, {A::alLeft, {0, 0, 20, 9}}},
                  {{20, 0, 10, 100}, {0, 0, 20, 100}}},
        OrderCase{"right: larger right edge rightmost, not larger Left",
                  {{A::alRight, {80, 0, 5, 9}}, {A::alRight, {70, 0, 30, 9}}},
                  {{65, 0, 5, 100}, {70, 0, 30, 100}}},
        OrderCase{"right: ties keep the given order, first rightmost",
                  {{A::alRight, {90, 0, 10, 9}}, {A::alRight, {80, 0, 20, 9}}},
                  {{90, 0, 10, 100}, {70, 0, 20, 100}}},
        OrderCase{"top and bottom span the width, left and right what is between, whatever the given order",
                  {{A::alClient, {1, 1, 1, 1}},
                   {A::alRight, {0, 0, 15, 9}},
                   {A::alLeft, {0, 0, 10, 9}},
                   {A::alBottom, {0, 0, 9, 20}},
                   {A::alTop, {0, 0, 9, 5}}},
                  {{10, 5, 75, 75}, {85, 5, 15, 75}, {0, 5, 10, 75}, {0, 80, 100, 20}, {0, 0, 100, 5}}},
        OrderCase{"alNone keeps its bounds and takes no space",
                  {{A::alNone, {7, 8, 300, 400}}, {A::alTop, {0, 0, 9, 10}}, {A::alClient, {}}},
                  {{7, 8, 300, 400}, {0, 0, 100, 10}, {0, 10, 100, 90}}},
        OrderCase{"every client child gets the rest",
                  {{A::alClient, {}}, {A::alLeft, {0, 0, 30, 0}}, {A::alClient, {5, 5, 5, 5}}},
                  {{30, 0, 70, 100}, {0, 0, 30, 100}, {30, 0, 70, 100}}},
        OrderCase{"negative sizes count as 0",
                  {{A::alTop, {0, 0, 9, -10}}, {A::alLeft, {0, 0, -3, 9}}, {A::alClient, {}}},
                  {{0, 0, 100, 0}, {0, 0, 0, 100}, {0, 0, 100, 100}}},
        OrderCase{
            "left and right wider than the area keep their widths",
            {{A::alLeft, {0, 0, 70, 9}}, {A::alRight, {0, 0, 60, 9}}, {A::alTop, {0, 0, 9, 10}}, {A::alClient, {}}},
            {{0, 10, 70, 90}, {70, 10, 60, 90}, {0, 0, 130, 10}, {70, 10, 0, 90}}},
        OrderCase{"no children", {}, {}}));

// Children created at the same place (as a freshly loaded form's often are)
// stack in the order given, however many there are.
TEST(AlignTest, ManyTiedChildrenKeepTheGivenOrder)
{
    std::vector<DockChild> children;
    std::vector<TRect> expected;
    int top = 0;
    // Distinct heights show any swap. Forty entries matter because an unstable sort often leaves a
    // short list in order. The heights add up to 820, so the strips also run far past the area's
    // 100 rows.
    for (int i = 1; i <= 40; ++i) {
        children.push_back({A::alTop, {0, 7, 9, i}});
        expected.push_back({0, top, 100, i});
        top += i;
    }
    EXPECT_EQ(AlignControls({0, 0, 100, 100}, children), expected);
}

// Two strips of 1500000000 add up to 3000000000, above INT_MAX. The client's top must stop at
// INT_MAX with no height left, and the extent must stop there too, not wrap to a negative number.
TEST(AlignTest, HugeSizesSaturateInsteadOfOverflowing)
{
    const std::vector<DockChild> children = {
        {A::alTop, {0, 0, 9, 1500000000}},
        {A::alTop, {0, 1, 9, 1500000000}},
        {A::alClient, {}},
    };
    const std::vector<TRect> r = AlignControls({0, 0, 100, 100}, children);
    EXPECT_EQ(r, (std::vector<TRect>{{0, 0, 100, 1500000000}, {0, 1500000000, 100, 1500000000}, {0, INT_MAX, 100, 0}}));
    EXPECT_EQ(DockedExtent(children, true), INT_MAX);
}

struct ExtentCase {
    std::vector<DockChild> children;
    // The summed heights of top and bottom strips, and the summed widths of left and right ones.
    int vertical, horizontal;
};

void PrintTo(const ExtentCase& c, std::ostream* os)
{
    *os << c.children.size() << " children";
}

class ExtentTest : public testing::TestWithParam<ExtentCase> {};

TEST_P(ExtentTest, SumsTheDockedStrips)
{
    // The flag selects the direction: true sums heights, false sums widths.
    EXPECT_EQ(DockedExtent(GetParam().children, true), GetParam().vertical);
    EXPECT_EQ(DockedExtent(GetParam().children, false), GetParam().horizontal);
}

// In the last case the heights give 1 + 2 = 3 and the widths 4 + 8 = 12, with the -50 counted as
// 0. Client and undocked children add nothing, however large. The strips' other dimensions, 11 to
// 14, would show up in the sums if the two directions were mixed.
INSTANTIATE_TEST_SUITE_P(Align, ExtentTest,
                         testing::Values(ExtentCase{{}, 0, 0}, ExtentCase{MainWindow(), 178, 0},
                                         ExtentCase{{{A::alTop, {0, 0, 11, 1}},
                                                     {A::alBottom, {0, 0, 12, 2}},
                                                     {A::alLeft, {0, 0, 4, 13}},
                                                     {A::alRight, {0, 0, 8, 14}},
                                                     {A::alClient, {0, 0, 1000, 1000}},
                                                     {A::alNone, {0, 0, 1000, 1000}},
                                                     {A::alLeft, {0, 0, -50, 0}}},
                                                    3,
                                                    12}));

}  // namespace
}  // namespace vcl
