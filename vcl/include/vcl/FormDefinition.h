#pragma once

// The form-definition text format: the text form of a form's resource,
//
//   object Form1: TForm1
//     Left = 0
//     Caption = 'Vantrel Watchdog Sample'
//     Font.Height = -11
//     OnCreate = FormCreate
//     object Button1: TButton
//       ...
//     end
//   end
//
// parsed into a tree of objects and their properties. Nothing here knows any
// component class: applying the tree to components is the reader's job
// (Streaming.h).

#include "SysUtils.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vcl {

struct DfmValue;
struct DfmProperty;

struct DfmIdentifier {
    std::string name;
    friend bool operator==(const DfmIdentifier&, const DfmIdentifier&) = default;
};                                                       // clBtnFace, True, alClient
using DfmSet = std::vector<std::string>;                 // [akLeft, akTop]
using DfmBinary = std::vector<std::uint8_t>;             // { 0A1B ... }
using DfmList = std::vector<DfmValue>;                   // ( 1 2 'three' )
using DfmItems = std::vector<std::vector<DfmProperty>>;  // < item ... end item ... end >

struct DfmValue {
    // Integers are 64-bit so that any literal of the format fits; strings are
    // UTF-8, with #nnn character codes turned into the character they name.
    std::variant<std::int64_t, double, std::string, DfmIdentifier, DfmSet, DfmBinary, DfmList, DfmItems> v;
    friend bool operator==(const DfmValue&, const DfmValue&) = default;
};

struct DfmProperty {
    std::string name;  // possibly dotted: Font.Height
    DfmValue value;
    int line = 0;
    friend bool operator==(const DfmProperty&, const DfmProperty&) = default;
};

struct DfmObject {
    std::string name;
    std::string className;
    int line = 0;
    std::vector<DfmProperty> properties;
    std::vector<DfmObject> children;
    friend bool operator==(const DfmObject&, const DfmObject&) = default;
};

// A fault in a definition. The message reads "FILE:LINE: WHAT", where WHAT
// names the property when one is involved ("Caption: unterminated string").
class FormDefinitionError : public Exception {
public:
    FormDefinitionError(std::string file, int line, std::string what);
    const std::string& File() const noexcept { return file_; }
    int Line() const noexcept { return line_; }

private:
    std::string file_;
    int line_;
};

// How deeply objects, lists and collections may nest: deeper
// than any real form, and it keeps hostile input from exhausting the stack.
inline constexpr int MaxFormDefinitionDepth = 256;

// Parses one definition; fileName only names the source in error messages.
// Throws FormDefinitionError on any malformed input, never anything else.
DfmObject ParseFormDefinition(std::string_view text, std::string_view fileName);

}  // namespace vcl
