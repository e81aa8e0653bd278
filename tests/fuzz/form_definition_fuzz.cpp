// The form-definition parser: a tree whose lines lie in the text, or a
// FormDefinitionError, one line, naming the file and a line of the text.
// Nothing else may escape.

#include "form_error_checks.h"
#include "fuzz_checks.h"
#include "vcl/FormDefinition.h"

#include <cstdint>
#include <string>

namespace {

void checkLines(const vcl::DfmObject& object, int lines)
{
    fuzz::check(object.line >= 1 && object.line <= lines, "an object's line lies in the text");
    for (const vcl::DfmProperty& p : object.properties)
        fuzz::check(p.line >= object.line && p.line <= lines, "a property's line lies in its object");
    for (const vcl::DfmObject& child : object.children) checkLines(child, lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int lines = fuzz::lineCount(text);
    try {
        const vcl::DfmObject tree = vcl::ParseFormDefinition(text, "fuzz.dfm");
        checkLines(tree, lines);
    } catch (const vcl::FormDefinitionError& e) {
        fuzz::checkFormDefinitionError(e, lines);
    }
    return 0;
}
