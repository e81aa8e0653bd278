#pragma once

// What the parser and the reader promise of the one error they raise: it
// names the file, a line of the text, and says so in one line.

#include "fuzz_checks.h"
#include "vcl/FormDefinition.h"

#include <string>

namespace fuzz {

inline void checkFormDefinitionError(const vcl::FormDefinitionError& e, int lines)
{
    check(e.File() == "fuzz.dfm", "the error names the file");
    check(e.Line() >= 1 && e.Line() <= lines, "the error's line lies in the text", e.Message());
    check(e.Message().starts_with("fuzz.dfm:" + std::to_string(e.Line()) + ": "),
          "the message starts with file and line", e.Message());
    check(oneLine(e.Message()), "the message is one line", e.Message());
}

}  // namespace fuzz
