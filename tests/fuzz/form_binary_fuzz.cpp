// The binary form-definition reader: a tree that writes back to a binary
// reading as the same tree, or a FormDefinitionError, one line, naming the
// file and a line. Nothing else may escape.

#include "fuzz_checks.h"
#include "vcl/FormDefinition.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const vcl::DfmObject tree = vcl::ReadBinaryFormDefinition(bytes, "fuzz.dfm");
        fuzz::check(tree.line >= 1, "the root has a line");
        fuzz::check(vcl::ReadBinaryFormDefinition(vcl::WriteBinaryFormDefinition(tree), "fuzz.dfm") == tree,
                    "a tree read writes back to the same tree");
    } catch (const vcl::FormDefinitionError& e) {
        fuzz::check(e.File() == "fuzz.dfm", "the error names the file");
        fuzz::check(e.Line() >= 1, "the error names a line", e.Message());
        fuzz::check(e.Message().starts_with("fuzz.dfm:" + std::to_string(e.Line()) + ": "),
                    "the message starts with file and line", e.Message());
        fuzz::check(fuzz::oneLine(e.Message()), "the message is one line", e.Message());
    }
    return 0;
}
