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
// component class: applying the tree to components is FormStreaming's job.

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
};                                                       // clBtnFace, True, alClient
using DfmSet = std::vector<std::string>;                 // [akLeft, akTop]
using DfmBinary = std::vector<std::uint8_t>;             // { 0A1B ... }
using DfmList = std::vector<DfmValue>;                   // ( 1 2 'three' )
using DfmItems = std::vector<std::vector<DfmProperty>>;  // < item ... end item ... end >

struct DfmValue {
    // Integers are 64-bit so that any literal of the format fits; strings are
    // UTF-8, with #nnn character codes turned into the character they name.
    std::variant<std::int64_t, double, std::string, DfmIdentifier, DfmSet, DfmBinary, DfmList, DfmItems> v;
};

struct DfmProperty {
    std::string name;  // possibly dotted: Font.Height
    DfmValue value;
    int line = 0;
};

struct DfmObject {
    std::string name;
    std::string className;
    int line = 0;
    std::vector<DfmProperty> properties;
    std::vector<DfmObject> children;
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

// Parses one definition; fileName only names the source in error messages.
// Throws FormDefinitionError on any malformed input, never anything else.
DfmObject ParseFormDefinition(std::string_view text, std::string_view fileName);

}  // namespace vcl
