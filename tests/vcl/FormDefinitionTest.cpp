/*
 * Pins down the text parser for form definitions: ParseFormDefinition takes a text and a file name
 * and gives a DfmObject tree or throws a FormDefinitionError. Trees are checked mainly through
 * Render and RenderProps, which turn values back into short strings that the expectation tables
 * can hold. One group of tests goes through accepted syntax and a second through faults with their
 * exact line and message. The last ones cut, corrupt or deeply nest whole definitions, to show
 * that the parser fails only with its own exception.
 */
#include "vcl/FormDefinition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace vcl {
namespace {

// A compact, unambiguous rendering of a value, so expectations fit in a table.
std::string Render(const DfmValue& value);

// Calls Render, which calls back here for the items of a collection, so one of the two has to be
// declared ahead. Properties keep their order and are joined with a semicolon, as in Width=i:3;
// Caption=s:"x".
std::string RenderProps(const std::vector<DfmProperty>& props)
{
    std::string out;
    for (const DfmProperty& p : props) out += (out.empty() ? "" : "; ") + p.name + "=" + Render(p.value);
    return out;
}

std::string Render(const DfmValue& value)
{
    // std::visit needs an overload that takes each kind of value. The prefixes and brackets keep
    // apart kinds that would otherwise print alike: the integer 3 is i:3 while the real 3 is f:3,
    // and the identifier True is id:True while the string is s:"True".
    struct Visitor {
        std::string operator()(std::int64_t i) const { return "i:" + std::to_string(i); }
        std::string operator()(double d) const
        {
            char buf[64];
            // to_chars writes the shortest digits that read back as the same double, whatever the
            // locale, so -2.5e3 gives -2500 and 1E-2 gives 0.01. It adds no terminator, hence the
            // string is built up to res.ptr.
            auto res = std::to_chars(buf, buf + sizeof buf, d);
            return "f:" + std::string(buf, res.ptr);
        }
        std::string operator()(const std::string& s) const
        {
            std::string out = "s:\"";
            // Taken as unsigned so that bytes from 0x80 up compare and print as 80 to FF rather
            // than as sign-extended negatives.
            for (unsigned char c : s) {
                // A quote or backslash in the string is written as a hex escape too; left bare, it
                // could be taken for the closing quote or for an escape made here.
                if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
                    out += static_cast<char>(c);
                } else {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                }
            }
            return out + "\"";
        }
        std::string operator()(const DfmIdentifier& id) const { return "id:" + id.name; }
        std::string operator()(const DfmSet& set) const
        {
            std::string out = "[";
            for (std::size_t i = 0; i < set.size(); ++i) out += (i ? "," : "") + set[i];
            return out + "]";
        }
        std::string operator()(const DfmBinary& bin) const
        {
            std::string out = "{";
            for (std::uint8_t b : bin) {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%02X", b);
                out += buf;
            }
            return out + "}";
        }
        std::string operator()(const DfmList& list) const
        {
            std::string out = "(";
            for (std::size_t i = 0; i < list.size(); ++i) out += (i ? " " : "") + Render(list[i]);
            return out + ")";
        }
        std::string operator()(const DfmItems& items) const
        {
            std::string out = "<";
            // Items need no separator, as the braces end each one; an item without properties
            // gives item{}.
            for (const auto& item : items) out += "item{" + RenderProps(item) + "}";
            return out + ">";
        }
    };
    return std::visit(Visitor{}, value.v);
}

// The expectations below name lines of this text, so adding or removing a line shifts them.
const char* const kSample = R"(object Form2: TForm2
  Left = 399
  Top = 169
  Caption = 'Detect'
  Color = clBtnFace
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OnCreate = FormCreate
  Lines.Strings = (
    'first line'
    'it''s')
  Text = 'a'#13#10'b' +
    'continued'
  Picture.Data = {
    0A1B2C
    3D}
  Items = <
    item
      Width = 3
    end>
  object DeviceList: TListBox
    Left = 8
  end
end
)";

TEST(FormDefinitionTest, ParsesObjectTreeWithLinesAndValues)
{
    const DfmObject form = ParseFormDefinition(kSample, "Unit2.dfm");
    EXPECT_EQ(form.name, "Form2");
    EXPECT_EQ(form.className, "TForm2");
    EXPECT_EQ(form.line, 1);

    std::vector<std::string> props;
    for (const DfmProperty& p : form.properties)
        props.push_back(std::to_string(p.line) + " " + p.name + "=" + Render(p.value));
    const std::vector<std::string> expected = {
        R"(2 Left=i:399)",
        R"(3 Top=i:169)",
        R"(4 Caption=s:"Detect")",
        R"(5 Color=id:clBtnFace)",
        R"(6 Font.Height=i:-11)",
        R"(7 Font.Name=s:"MS Sans Serif")",
        R"(8 Font.Style=[])",
        R"(9 OnCreate=id:FormCreate)",
        R"(10 Lines.Strings=(s:"first line" s:"it's"))",
        R"(13 Text=s:"a\x0D\x0Abcontinued")",
        R"(15 Picture.Data={0A1B2C3D})",
        R"(18 Items=<item{Width=i:3}>)",
    };
    EXPECT_EQ(props, expected);

    // ASSERT rather than EXPECT, because children[0] is read next and must exist.
    ASSERT_EQ(form.children.size(), 1u);
    const DfmObject& list = form.children[0];
    EXPECT_EQ(list.name, "DeviceList");
    EXPECT_EQ(list.className, "TListBox");
    EXPECT_EQ(list.line, 22);
    EXPECT_EQ(RenderProps(list.properties), "Left=i:8");
    EXPECT_TRUE(list.children.empty());
}

TEST(FormDefinitionTest, ChildrenNestAndKeepTheirOrder)
{
    // The words inherited and inline open an object just as object does, and keywords are matched
    // without regard to case, as END, Object and End show. The text stops right after the last
    // end, without a line break.
    const char* text = R"(inherited Form1: TForm1
  object Panel1: TPanel
    object Button1: TButton
      Caption = 'OK'
    end
    inline Frame1: TFrame1
    END
  end
  Object Label1: TLabel
  End
end)";
    const DfmObject form = ParseFormDefinition(text, "f.dfm");
    EXPECT_EQ(form.name, "Form1");
    ASSERT_EQ(form.children.size(), 2u);
    const DfmObject& panel = form.children[0];
    EXPECT_EQ(panel.name, "Panel1");
    ASSERT_EQ(panel.children.size(), 2u);
    EXPECT_EQ(panel.children[0].name, "Button1");
    EXPECT_EQ(panel.children[0].line, 3);
    EXPECT_EQ(RenderProps(panel.children[0].properties), R"(Caption=s:"OK")");
    EXPECT_EQ(panel.children[1].name, "Frame1");
    EXPECT_EQ(panel.children[1].className, "TFrame1");
    EXPECT_EQ(form.children[1].name, "Label1");
    EXPECT_EQ(form.children[1].line, 9);
}

TEST(FormDefinitionTest, WindowsLineEndsByteOrderMarkAndTabs)
{
    const std::string text =
        "\xEF\xBB\xBFobject A: TA\r\n\tCaption = 'x'\r\n\tL = (\r\n\t\t1\r\n\t\t2)\r\n\tT = 'a' "
        "+\r\n\t\t'b'\r\nend\r\n";
    const DfmObject obj = ParseFormDefinition(text, "f.dfm");
    EXPECT_EQ(obj.name, "A");
    EXPECT_EQ(RenderProps(obj.properties), R"(Caption=s:"x"; L=(i:1 i:2); T=s:"ab")");
    EXPECT_EQ(obj.properties[2].line, 6);

    // The carriage return after "Top = " must count as part of the line end, neither as a value
    // nor as a character to complain about.
    try {
        ParseFormDefinition("object A: TA\r\n  Left = 1\r\n  Top = \r\nend\r\n", "f.dfm");
        FAIL() << "accepted a property without a value";
    } catch (const FormDefinitionError& e) {
        EXPECT_STREQ(e.what(), "f.dfm:3: Top: expected a value");
    }
}

struct ValueCase {
    const char* value;
    const char* rendered;
};

// GoogleTest finds this overload through the type's namespace and uses it to show the parameter.
// Without it, the struct would be dumped as raw bytes, here two pointers that tell nothing about
// the case.
void PrintTo(const ValueCase& c, std::ostream* os)
{
    *os << testing::PrintToString(std::string(c.value));
}

class ValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueTest, ParsesValue)
{
    const std::string text = "object A: TA\n  X = "s + GetParam().value + "\nend\n";
    const DfmObject obj = ParseFormDefinition(text, "f.dfm");
    ASSERT_EQ(obj.properties.size(), 1u);
    EXPECT_EQ(Render(obj.properties[0].value), GetParam().rendered);
}

// Some rows worked out: $00c0FFee is 0xC0FFEE, or 12648430. #55357#56832 is the surrogate pair
// D83D DE00, joined as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600 and stored as the UTF-8 bytes F0
// 9F 98 80. Where binary data breaks after 0A1 and goes on with B2C, the digits pair up across the
// break to 0A 1B 2C. The smallest integer must be range-checked together with its sign, since
// 9223372036854775808 alone does not fit.
INSTANTIATE_TEST_SUITE_P(
    FormDefinition, ValueTest,
    testing::Values(
        // Integers
        ValueCase{"0", "i:0"}, ValueCase{"-11", "i:-11"}, ValueCase{"007", "i:7"}, ValueCase{"$FF", "i:255"},
        ValueCase{"$00c0FFee", "i:12648430"}, ValueCase{"-$10", "i:-16"},
        ValueCase{"9223372036854775807", "i:9223372036854775807"},
        ValueCase{"-9223372036854775808", "i:-9223372036854775808"},
        ValueCase{"$7FFFFFFFFFFFFFFF", "i:9223372036854775807"},
        // Floats
        ValueCase{"1.5", "f:1.5"}, ValueCase{"-2.5e3", "f:-2500"}, ValueCase{"1E-2", "f:0.01"},
        ValueCase{"3e+2", "f:300"}, ValueCase{"0.000000000000000000", "f:0"},
        // Strings: quoting, codes, concatenation
        ValueCase{"''", R"(s:"")"}, ValueCase{"''''", R"(s:"'")"}, ValueCase{"'it''s'", R"(s:"it's")"},
        ValueCase{"'a'#13#10'b'", R"(s:"a\x0D\x0Ab")"}, ValueCase{"#$41#66", R"(s:"AB")"},
        ValueCase{"#0", R"(s:"\x00")"}, ValueCase{"#233", R"(s:"\xC3\xA9")"}, ValueCase{"#8364", R"(s:"\xE2\x82\xAC")"},
        ValueCase{"#$10FFFF", R"(s:"\xF4\x8F\xBF\xBF")"}, ValueCase{"#55357#56832", R"(s:"\xF0\x9F\x98\x80")"},
        ValueCase{"'a' + 'b'", R"(s:"ab")"}, ValueCase{"'a' +\n    'b' +\n\n    #33", R"(s:"ab!")"},
        ValueCase{"'\xC3\xA9t\xC3\xA9'", R"(s:"\xC3\xA9t\xC3\xA9")"}, ValueCase{"'{ ( < [ + #'", R"(s:"{ ( < [ + #")"},
        // Identifiers
        ValueCase{"clBtnFace", "id:clBtnFace"}, ValueCase{"True", "id:True"}, ValueCase{"Foo.Bar", "id:Foo.Bar"},
        ValueCase{"Frame1.Action_2", "id:Frame1.Action_2"},
        // Sets
        ValueCase{"[]", "[]"}, ValueCase{"[ ]", "[]"}, ValueCase{"[fsBold]", "[fsBold]"},
        ValueCase{"[akLeft, akTop,akRight ]", "[akLeft,akTop,akRight]"},
        // Binary
        ValueCase{"{}", "{}"}, ValueCase{"{0a1B2c}", "{0A1B2C}"}, ValueCase{"{\n    0A1\n    B2C\n  }", "{0A1B2C}"},
        // Lists
        ValueCase{"()", "()"}, ValueCase{"(1 -2 'three' four)", "(i:1 i:-2 s:\"three\" id:four)"},
        ValueCase{"(\n    'a' + 'b'\n    [x]\n    {FF}\n    (1 (2)))", "(s:\"ab\" [x] {FF} (i:1 (i:2)))"},
        // Collections
        ValueCase{"<>", "<>"}, ValueCase{"< >", "<>"}, ValueCase{"<\n    item\n    end>", "<item{}>"},
        ValueCase{"<\n    item\n      Width = 3\n      Caption = 'x'\n    end\n    item\n      Width = 4\n    END\n  >",
                  R"(<item{Width=i:3; Caption=s:"x"}item{Width=i:4}>)"},
        ValueCase{"<item\n  Sub = <\n    item\n      A = (1)\n    end>\n  end>", "<item{Sub=<item{A=(i:1)}>}>"}));

// The text is a string_view because one case holds a zero byte, at which a C string would end. The
// member what is the message without its file and line prefix, which the test puts in front.
struct ErrorCase {
    std::string_view text;
    int line;
    const char* what;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << testing::PrintToString(std::string(c.text));
}

class ErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTest, ReportsFileLineAndFault)
{
    const ErrorCase& c = GetParam();
    try {
        ParseFormDefinition(c.text, "f.dfm");
        FAIL() << "accepted:\n" << c.text;
    } catch (const FormDefinitionError& e) {
        EXPECT_EQ(e.File(), "f.dfm");
        EXPECT_EQ(e.Line(), c.line);
        // The whole message is compared, so its wording, the path to the value and the position
        // are all fixed by the tables below; rewording a message in the parser means changing its
        // rows too.
        EXPECT_EQ(std::string(e.what()), "f.dfm:" + std::to_string(c.line) + ": " + c.what);
        EXPECT_EQ(e.Message(), e.what());
    }
}

// Wraps one property line in an object so that the property sits on line 2.
#define PROP(line) "object A: TA\n  " line "\nend\n"

// A fault at the end of the text is put on the last line before the final line break, so two lines
// of blanks give 2 and not 3. An end closes the innermost open object: where Form1 holds B and
// there is one end, that end closes B and Form1 is reported as open. A byte that cannot be shown
// is described by its code, as #0 or 0xC3.
INSTANTIATE_TEST_SUITE_P(
    Structure, ErrorTest,
    testing::Values(
        ErrorCase{"", 1, "expected 'object', found end of file"},
        ErrorCase{"  \n\t\n", 2, "expected 'object', found end of file"},
        ErrorCase{"Left = 1\n", 1, "expected 'object', found 'Left'"},
        ErrorCase{"// comment\nobject A: TA\nend\n", 1, "expected 'object', found character '/'"},
        ErrorCase{"object TForm1\nend\n", 1, "object name expected before the class name TForm1"},
        ErrorCase{"object\nend\n", 1, "object name expected, found end of line"},
        ErrorCase{"object : TForm1\nend\n", 1, "object name expected, found character ':'"},
        ErrorCase{"object Form1:\nend\n", 1, "object Form1: class name expected, found end of line"},
        ErrorCase{"object Form1 TForm1\nend\n", 1, "object Form1: expected ':' after the name, found 'TForm1'"},
        ErrorCase{"object Form1: TForm1 x\nend\n", 1, "object Form1: unexpected 'x' after the class name"},
        ErrorCase{"object Form1: TForm1\n  Left = 1\n", 2, "missing 'end' for object Form1 (opened on line 1)"},
        ErrorCase{"object Form1: TForm1", 1, "missing 'end' for object Form1 (opened on line 1)"},
        ErrorCase{"object Form1: TForm1\n  object B: TB\n    Left = 1\nend\n", 4,
                  "missing 'end' for object Form1 (opened on line 1)"},
        ErrorCase{"object A: TA\nend\nobject B: TB\nend\n", 3, "text after the final 'end'"},
        ErrorCase{"object A: TA\nend x\n", 2, "text after the final 'end'"},
        ErrorCase{"object A: TA\n  object B: TB\n  end x\nend\n", 3, "object B: unexpected 'x' after 'end'"},
        ErrorCase{"object A: TA\n  123\nend\n", 2,
                  "expected a property, 'object' or 'end' in object A, found character '1'"},
        ErrorCase{"object A: TA\n  \0 = 1\nend\n"sv, 2,
                  "expected a property, 'object' or 'end' in object A, found character #0"},
        ErrorCase{"object A: TA\n  \xC3\xA9 = 1\nend\n", 2,
                  "expected a property, 'object' or 'end' in object A, found byte 0xC3"}));

INSTANTIATE_TEST_SUITE_P(
    Property, ErrorTest,
    testing::Values(
        ErrorCase{PROP("Left"), 2, "Left: expected '=', found end of line"},
        ErrorCase{PROP("Left 399"), 2, "Left: expected '=', found character '3'"},
        ErrorCase{PROP("Font.=1"), 2, "Font: expected a name after '.', found character '='"},
        ErrorCase{PROP("Font. Height = 1"), 2, "Font: expected a name after '.', found a space"},
        ErrorCase{PROP("Left ="), 2, "Left: expected a value"},
        ErrorCase{"object A: TA\n  Left =", 2, "Left: expected a value"},
        ErrorCase{PROP("Font.Height = %"), 2, "Font.Height: unexpected character '%'"},
        ErrorCase{PROP("Font.Height = -11%"), 2, "Font.Height: unexpected character '%' after the value"},
        ErrorCase{PROP("Left = 1 Top = 2"), 2, "Left: unexpected 'Top' after the value"},
        ErrorCase{PROP("Color = clRed.5"), 2, "Color: expected a name after '.', found character '5'"},
        // Numbers
        ErrorCase{PROP("Left = -"), 2, "Left: expected a digit after '-'"},
        ErrorCase{PROP("Left = -x"), 2, "Left: expected a digit after '-'"},
        ErrorCase{PROP("Left = $"), 2, "Left: expected hex digits after '$'"},
        ErrorCase{PROP("Left = 12abc"), 2, "Left: malformed number"},
        ErrorCase{PROP("Left = $FG"), 2, "Left: malformed number"},
        ErrorCase{PROP("Left = 1."), 2, "Left: malformed number"},
        ErrorCase{PROP("Left = 1.5.3"), 2, "Left: malformed number"},
        ErrorCase{PROP("Left = 1e"), 2, "Left: malformed number"},
        ErrorCase{PROP("Left = 1e+"), 2, "Left: malformed number"},
        ErrorCase{PROP("Left = 9223372036854775808"), 2, "Left: integer out of range"},
        ErrorCase{PROP("Left = -9223372036854775809"), 2, "Left: integer out of range"},
        ErrorCase{PROP("Left = 123456789012345678901234567890"), 2, "Left: integer out of range"},
        ErrorCase{PROP("Left = $8000000000000000"), 2, "Left: integer out of range"},
        ErrorCase{PROP("Left = $10000000000000000"), 2, "Left: integer out of range"},
        ErrorCase{PROP("Scale = 1e999"), 2, "Scale: number out of range"},
        // Strings
        ErrorCase{PROP("Caption = 'abc"), 2, "Caption: unterminated string"},
        ErrorCase{"object A: TA\n  Caption = 'abc", 2, "Caption: unterminated string"},
        ErrorCase{PROP("Caption = 'it''"), 2, "Caption: unterminated string"},
        ErrorCase{PROP("Caption = 'a'#13'b"), 2, "Caption: unterminated string"},
        ErrorCase{PROP("Caption = 'a'''b'"), 2, "Caption: unexpected 'b' after the value"},
        ErrorCase{PROP("Caption = 'a' 'b'"), 2, "Caption: unexpected character ''' after the value"},
        ErrorCase{PROP("Caption = 'a' +"), 3, "Caption: expected a string after '+', found 'end'"},
        ErrorCase{"object A: TA\n  Caption = 'a' +\n", 2, "Caption: expected a string after '+', found end of file"},
        ErrorCase{PROP("Caption = 'a' + 1"), 2, "Caption: expected a string after '+', found character '1'"},
        ErrorCase{PROP("Caption = #"), 2, "Caption: expected a character code after '#'"},
        ErrorCase{PROP("Caption = #$"), 2, "Caption: expected a character code after '#'"},
        ErrorCase{PROP("Caption = #13x"), 2, "Caption: malformed character code"},
        ErrorCase{PROP("Caption = #1114112"), 2, "Caption: character code out of range"},
        ErrorCase{PROP("Caption = #$110000"), 2, "Caption: character code out of range"},
        ErrorCase{PROP("Caption = #99999999999999999999"), 2, "Caption: character code out of range"},
        ErrorCase{PROP("Caption = #55357"), 2, "Caption: unpaired surrogate #55357 in string"},
        ErrorCase{PROP("Caption = #55357'x'"), 2, "Caption: unpaired surrogate #55357 in string"},
        ErrorCase{PROP("Caption = #55357#65"), 2, "Caption: unpaired surrogate #55357 in string"},
        ErrorCase{PROP("Caption = #56832#55357"), 2, "Caption: unpaired surrogate #56832 in string"},
        // Sets
        ErrorCase{PROP("Font.Style = [fsBold"), 2, "Font.Style: unterminated set"},
        ErrorCase{PROP("Font.Style = ["), 2, "Font.Style: unterminated set"},
        ErrorCase{PROP("Font.Style = [fsBold,]"), 2, "Font.Style: expected a set element, found character ']'"},
        ErrorCase{PROP("Font.Style = [fsBold fsItalic]"), 2,
                  "Font.Style: expected ',' or ']' in the set, found 'fsItalic'"},
        ErrorCase{PROP("Font.Style = ['a']"), 2, "Font.Style: expected a set element, found character '''"},
        // Binary
        ErrorCase{PROP("Data = {0A1}"), 2, "Data: odd number of hex digits in binary data"},
        ErrorCase{PROP("Data = {0A\n 1}"), 3, "Data: odd number of hex digits in binary data"},
        ErrorCase{PROP("Data = {0A1G}"), 2, "Data: invalid character 'G' in binary data"},
        ErrorCase{PROP("Data = {0A\n 1B\n  zz}"), 4, "Data: invalid character 'z' in binary data"},
        ErrorCase{"object A: TA\n  Data = {\n 0A", 3, "Data: unterminated binary data (opened on line 2)"},
        ErrorCase{PROP("Data = {0A}}"), 2, "Data: unexpected character '}' after the value"},
        // Lists
        ErrorCase{"object A: TA\n  Lines = (\n    'a'\n", 3, "Lines: unterminated list (opened on line 2)"},
        ErrorCase{PROP("Lines = ('a'x)"), 2, "Lines: unexpected 'x' in the list"},
        ErrorCase{PROP("Lines = (1 %)"), 2, "Lines: unexpected character '%'"},
        ErrorCase{PROP("Lines = ('a\n  'b')"), 2, "Lines: unterminated string"},
        ErrorCase{PROP("Lines = ((1) 2))"), 2, "Lines: unexpected character ')' after the value"},
        // Collections
        ErrorCase{"object A: TA\n  Items = <\n    item\n      W = 1\n", 4,
                  "Items[0]: missing 'end' (opened on line 3)"},
        ErrorCase{"object A: TA\n  Items = <\n    item\n    end\n", 4,
                  "Items: unterminated collection (opened on line 2)"},
        ErrorCase{PROP("Items = <\n    thing\n  >"), 3, "Items: expected 'item' or '>', found 'thing'"},
        ErrorCase{PROP("Items = <\n    item x\n    end>"), 3, "Items[0]: unexpected 'x' after 'item'"},
        ErrorCase{PROP("Items = <\n    item\n    end x>"), 4, "Items[0]: unexpected 'x' after 'end'"},
        ErrorCase{PROP("Items = <\n    item\n    end\n    item\n      Width =\n    end>"), 6,
                  "Items[1].Width: expected a value"},
        ErrorCase{PROP("Items = <\n    item\n      'x'\n    end>"), 4,
                  "Items[0]: expected a property or 'end', found character '''"},
        ErrorCase{PROP("Items = <item\n  Sub = <item\n    A = 'x\n  end>\n  end>"), 4,
                  "Items[0].Sub[0].A: unterminated string"},
        ErrorCase{PROP("Items = <>>"), 2, "Items: unexpected character '>' after the value"}));

#undef PROP

// Every kind of value and nesting in one definition.
const char* const kRich = R"(object Form2: TForm2
  Left = 399
  Tag = $7F
  Scale = -2.5e3
  Caption = 'it''s'#$41#55357#56832 +
    'continued'
  Font.Style = [fsBold, fsItalic]
  OnCreate = FormCreate
  Lines.Strings = (
    'first line'
    (1 2)
    <
      item
        Sub = {FF}
      end>)
  Picture.Data = {
    0A1B2C
    3D}
  Items = <
    item
      Width = 3
    end
    item
    end>
  object DeviceList: TListBox
    Items.Strings = ()
    inline Frame1: TFrame1
    end
  end
end
)";

// A text without line breaks has one line. A closing line break adds another, so the result is an
// upper limit for the line a fault may name, not the line expected.
int LineCount(std::string_view s)
{
    return 1 + static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// Cuts the definition at every byte: each cut must give a FormDefinitionError
// with a line inside the text seen, and only a cut after the final 'end' may
// succeed.
TEST(FormDefinitionTest, TruncatedAtEveryByteFailsCleanly)
{
    const std::string_view text = kRich;
    // Shows first that the uncut text parses, so that a failure below comes from the cut.
    ASSERT_NO_THROW(ParseFormDefinition(text, "t.dfm"));
    // Offset just past the final end. The checks go both ways: a shorter prefix has to throw, and
    // from here on the prefix has to parse, with or without the last line break.
    const std::size_t complete = text.rfind("end") + 3;
    for (std::size_t n = 0; n <= text.size(); ++n) {
        const std::string_view prefix = text.substr(0, n);
        try {
            ParseFormDefinition(prefix, "t.dfm");
            EXPECT_GE(n, complete) << "accepted a definition cut after " << n << " bytes";
        } catch (const FormDefinitionError& e) {
            EXPECT_LT(n, complete) << e.what();
            EXPECT_GE(e.Line(), 1) << e.what();
            EXPECT_LE(e.Line(), LineCount(prefix)) << e.what();
            EXPECT_EQ(std::string_view(e.what()).substr(0, 6), "t.dfm:");
        } catch (...) {
            ADD_FAILURE() << "other exception after " << n << " bytes";
        }
    }
}

// Overwrites every byte with characters that open, close or escape something.
TEST(FormDefinitionTest, CorruptedBytesNeverEscapeAsOtherFaults)
{
    const std::string rich = kRich;
    // The sv suffix keeps the length; without it, the leading zero byte would make the view empty
    // and the loop would test nothing. The text is copied anew for each try, so at most one byte
    // differs from the original. A parse that succeeds is accepted, since an overwritten byte may
    // leave a valid definition, for example inside a quoted string.
    const std::string_view specials = "\0'#${}()<>[]+-=.:\n"sv;
    for (std::size_t i = 0; i < rich.size(); ++i) {
        for (char c : specials) {
            std::string text = rich;
            text[i] = c;
            try {
                ParseFormDefinition(text, "t.dfm");
            } catch (const FormDefinitionError& e) {
                EXPECT_GE(e.Line(), 1) << e.what();
                // The limit comes from the altered text, as an overwrite can add a line break or
                // remove one.
                EXPECT_LE(e.Line(), LineCount(text)) << e.what();
            } catch (...) {
                ADD_FAILURE() << "other exception with byte " << i << " set to " << int(c);
            }
        }
    }
}

std::string Repeat(std::string_view s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string NestedObjects(int depth)
{
    // All the objects share the name A, which the parser accepts.
    return Repeat("object A: TA\n", depth) + Repeat("end\n", depth);
}
std::string NestedLists(int depth)
{
    return "object A: TA\n  L = " + Repeat("(", depth) + Repeat(")", depth) + "\nend\n";
}
std::string NestedItems(int depth)
{
    // At depth 1 this gives "I = <item", "I = 1" and "end>" on lines of their own before the
    // object's end. Each further level puts another collection where the 1 stands.
    return "object A: TA\n  I = " + Repeat("<item\nI = ", depth) + "1\n" + Repeat("end>\n", depth) + "end\n";
}

TEST(FormDefinitionTest, PathologicalNestingIsRejected)
{
    // Covers objects, lists and collections, which must all keep to the limit. Nesting of 10000
    // levels has to be refused by depth rather than end in an exhausted stack, and 257 lists are
    // just past the 256 named in the message.
    for (const std::string& text : {NestedObjects(10000), NestedLists(10000), NestedItems(10000), NestedLists(257)}) {
        try {
            ParseFormDefinition(text, "deep.dfm");
            ADD_FAILURE() << "accepted nesting of " << text.substr(0, 40);
        } catch (const FormDefinitionError& e) {
            EXPECT_NE(std::string(e.what()).find("nested deeper than 256 levels"), std::string::npos) << e.what();
        }
    }
}

TEST(FormDefinitionTest, ReasonableNestingIsParsed)
{
    const DfmObject objects = ParseFormDefinition(NestedObjects(200), "f.dfm");
    int depth = 1;
    // Starts at 1 for the root and follows the first child down, so 200 nested objects take 199
    // steps.
    for (const DfmObject* o = &objects; !o->children.empty(); o = &o->children[0]) ++depth;
    EXPECT_EQ(depth, 200);

    const DfmObject lists = ParseFormDefinition(NestedLists(200), "f.dfm");
    EXPECT_EQ(Render(lists.properties[0].value), Repeat("(", 200) + Repeat(")", 200));

    const DfmObject items = ParseFormDefinition(NestedItems(100), "f.dfm");
    // The rendering mirrors the nesting, with 100 openings, the innermost i:1 and 100 closings, so
    // a level lost or added shows up.
    EXPECT_EQ(Render(items.properties[0].value), Repeat("<item{I=", 100) + "i:1" + Repeat("}>", 100));
}

}  // namespace
}  // namespace vcl
