#include "vcl/Streaming.h"

// Apart from the compiled-in definitions' reading, so that a program that
// reads none but those links no text parser.

namespace vcl {

void ReadComponentText(TForm& form, Published& published, std::string_view text, std::string_view fileName)
{
    const DfmObject definition = ParseFormDefinition(text, fileName);
    Reader reader(form, published, std::string(fileName));
    reader.Read(definition);
}

}  // namespace vcl
