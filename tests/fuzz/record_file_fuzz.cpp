// A record file as another user may leave it in the record directory: read
// back exactly as the library writes it, or one line naming what is wrong.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_checks.h"
#include "records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    quarlin::records::FileRecord record;
    quarlin::Line error;
    if (!quarlin::records::parse(text, record, error)) {
        fuzz::check(!error.empty(), "a refused file says why");
        fuzz::check(!error.truncated(), "the message fits its line", error);
        fuzz::check(fuzz::oneLine(error), "the message is one line", error);
        fuzz::check(error.view().starts_with("line "), "the message names the line", error);
        return 0;
    }
    static quarlin::records::FileText again;
    quarlin::records::compose(record, again);
    fuzz::check(again.view() == text, "a file read is the file the library would write", again);
    for (const quarlin::records::Entry* e : {&record.last, &record.success, &record.begun}) {
        fuzz::check(e->write.data_size <= QUARLIN_RECORD_DATA_SIZE, "the data fits");
        fuzz::check(quarlin::records::isProgramName(e->present ? e->write.program : "x"), "the program is a name");
    }
    return 0;
}
