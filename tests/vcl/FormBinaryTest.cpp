/*
 * Round-trips form definitions through their binary encoding: text is parsed into a DfmObject
 * tree, written as bytes behind BinaryFormSignature, read back and compared with the tree.
 * Truncated and hand-forged byte strings then go to the reader, which must answer with a
 * FormDefinitionError that names the file. The forged cases come mostly from Object and
 * NestedLists, which spell out the encoding byte by byte, so a change to the format has to be made
 * there as well.
 */
#include "vcl/FormDefinition.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

using namespace std::string_literals;

namespace vcl {
namespace {

// Every kind of value, the extremes of the numbers, and nesting.
const char* const kEveryKind = R"(object Form1: TForm1
  Small = 0
  Negative = -1
  Smallest = -9223372036854775808
  Largest = 9223372036854775807
  Hex = $7FFF
  Real = -12.5e-3
  Caption = 'it''s '#$263A' and '#55357#56832
  Empty = ''
  Color = clBtnFace
  Font.Style = [fsBold, fsItalic]
  NoStyle = []
  Data = {0001FEFF}
  NoData = {}
  Lines.Strings = (
    'one'
    2
    (nested 3.5 ()))
  Columns = <
    item
      Width = 3
      Caption = 'first'
    end
    item
    end>
  object Panel1: TPanel
    object Button1: TButton
      Left = 8
    end
  end
  object Empty1: TPanel
  end
end
)";

// Reads in binary mode because compiled definitions hold arbitrary bytes that a text mode may
// translate. A file that cannot be opened gives an empty string and no error here; the parser then
// throws on the empty text.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(BinaryFormDefinition, HoldsTheWholeTreeOfTheText)
{
    for (const std::string& file : {"EveryKind.dfm"s, "Detect.dfm"s, "Unit1.dfm"s}) {
        SCOPED_TRACE(file);
        // EveryKind.dfm is only a label for the text above; the other two are read from the source
        // directory.
        const std::string text =
            file == "EveryKind.dfm" ? std::string(kEveryKind) : ReadFile(WATCHDOG_FORMS_SOURCE_DIR "/" + file);
        const DfmObject parsed = ParseFormDefinition(text, file);
        const std::string binary = WriteBinaryFormDefinition(parsed);
        ASSERT_TRUE(binary.starts_with(BinaryFormSignature));
        EXPECT_EQ(ReadBinaryFormDefinition(binary, file), parsed);
    }
}

// What the build puts into the program's resources.
TEST(BinaryFormDefinition, TheProgramHoldsItsDefinitionsCompiled)
{
    for (const std::string file : {"Detect.dfm", "Unit1.dfm"}) {
        SCOPED_TRACE(file);
        const std::string compiled = ReadFile(WATCHDOG_FORMS_BINARY_DIR "/" + file);
        ASSERT_TRUE(compiled.starts_with(BinaryFormSignature));
        EXPECT_EQ(ReadBinaryFormDefinition(compiled, file),
                  ParseFormDefinition(ReadFile(WATCHDOG_FORMS_SOURCE_DIR "/" + file), file));
    }
}

TEST(BinaryFormDefinition, EveryTruncationFailsWithTheFileAndALine)
{
    const std::string binary = WriteBinaryFormDefinition(ParseFormDefinition(kEveryKind, "f.dfm"));
    // Stops one byte short of the full size, since the whole definition is valid. ADD_FAILURE lets
    // the loop go on, so each cut that is wrongly read gets reported. The 45 is a loose upper
    // limit: the text has 33 lines.
    for (std::size_t n = 0; n < binary.size(); ++n) {
        try {
            ReadBinaryFormDefinition(std::string_view(binary).substr(0, n), "f.dfm");
            ADD_FAILURE() << "a definition cut at byte " << n << " was read";
        } catch (const FormDefinitionError& e) {
            EXPECT_EQ(e.File(), "f.dfm");
            EXPECT_GE(e.Line(), 1);
            EXPECT_LE(e.Line(), 45);
        }
    }
}

struct Forged {
    const char* name;
    std::string data;
    const char* message;
};

// A definition's bytes after the signature: Form1: TForm1 on line 1 with the
// properties given and no children.
std::string Object(const std::string& properties, const std::string& count = "\x01")
{
    // The literals are split because a hex escape takes all the hex digits that follow: written
    // together, the F of Form1 would become part of the number. The closing zero is the count of
    // children and needs the s suffix, as a plain literal would end at it and add nothing.
    return std::string(BinaryFormSignature) +
           "\x01\x05"
           "Form1"
           "\x06"
           "TForm1" +
           count + properties + "\x00"s;
}

std::string NestedLists(int depth)
{
    std::string value;
    // Each level is a list (kind 6) with one element. The innermost element is an integer (kind 0)
    // of value 0, and lists need no closing bytes.
    for (int i = 0; i < depth; ++i) value += "\x06\x01"s;
    return Object("\x01P\x03" + value + "\x00\x00"s);
}

class ForgedTest : public ::testing::TestWithParam<Forged> {};

TEST_P(ForgedTest, FailsNamingTheFault)
{
    const Forged& c = GetParam();
    try {
        ReadBinaryFormDefinition(c.data, "f.dfm");
        ADD_FAILURE() << "read";
    } catch (const FormDefinitionError& e) {
        EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
        EXPECT_TRUE(e.Message().starts_with("f.dfm:")) << e.Message();
    }
}

// Counts and integers carry seven bits per byte, lowest first: FF FF 03 is 127 + 127 * 128 + 3 *
// 16384 = 65535. Nine such bytes give 63 bits, so the 02 in the tenth sets a bit beyond the 64th.
// The bytes F8 7F end a little-endian double that is a NaN.
INSTANTIATE_TEST_SUITE_P(
    BinaryFormDefinition, ForgedTest,
    ::testing::Values(
        Forged{"Text", "object A: TA\nend\n", "no binary form definition"},
        Forged{"ACountPastTheEnd", Object("", "\xFF\xFF\x03"), "a count of 65535 past the end (1 byte left)"},
        Forged{"AStringPastTheEnd",
               Object("\x01P\x03\x02\x7F"
                      "abc"),
               "a count of 127 past the end (4 bytes left)"},
        // A binary value at the very end, four bytes left after its count:
        // a count of four is taken (the form then lacks its children's
        // count), five is one too many.
        Forged{"ABinaryTakingAllThatIsLeft",
               Object("\x01P\x03\x05\x04"
                      "abc"),
               "byte 30: truncated"},
        Forged{"ABinaryOneByteLonger",
               Object("\x01P\x03\x05\x05"
                      "abc"),
               "byte 26: a count of 5 past the end (4 bytes left)"},
        Forged{"AnUnknownKind", Object("\x01P\x03\x08\x00"s), "unknown kind of value 8"},
        Forged{"LineZero", Object("\x01P\x00\x00\x00"s), "no line number"},
        Forged{"ANumberWiderThan64Bits", Object("\x01P\x03\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x02\x00"s),
               "a number wider than 64 bits"},
        Forged{"ATruncatedReal", Object("\x01P\x03\x01\x00\x00"s), "truncated"},
        Forged{"NotANumber", Object("\x01P\x03\x01\x00\x00\x00\x00\x00\x00\xF8\x7F\x00"s),
               "a real that is not a finite number"},
        Forged{"BytesAfterTheForm", Object("", "\x00"s) + "x", "bytes after the form"},
        Forged{"PathologicalNesting", NestedLists(300), "nested deeper than 256 levels"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BinaryFormDefinition, ReasonableNestingIsRead)
{
    const DfmObject parsed = ReadBinaryFormDefinition(NestedLists(200), "f.dfm");
    ASSERT_EQ(parsed.properties.size(), 1u);
    EXPECT_EQ(parsed.properties[0].line, 3);
}

}  // namespace
}  // namespace vcl
