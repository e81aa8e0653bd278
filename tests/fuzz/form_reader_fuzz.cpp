// The reader, on real components (Qt's offscreen platform): a definition
// builds a form, or gives a FormDefinitionError, one line, naming the file
// and a line of the text. Nothing else may escape, and nothing may crash.

#include "form_error_checks.h"
#include "fuzz_checks.h"
#include "vcl/Forms.h"
#include "vcl/ImgList.h"
#include "vcl/StdCtrls.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Fields and handlers of every kind of component, so that definitions can
// bind them.
class TFuzzForm : public vcl::TForm {
public:
    explicit TFuzzForm(vcl::TComponent* owner) : TForm(owner) {}

    void Read(std::string_view text)
    {
        vcl::Published published;
        DeclarePublished(published);
        vcl::ReadComponentText(*this, published, text, "fuzz.dfm");
    }

    vcl::TButton* Button1 = nullptr;
    vcl::TMemo* Memo1 = nullptr;
    vcl::TImageList* ImageList1 = nullptr;

    void Handler(vcl::TObject*) {}

protected:
    void DeclarePublished(vcl::Published& p) override
    {
        p.ClassName("TFuzzForm");
        p.Field("Button1", Button1);
        p.Field("Memo1", Memo1);
        p.Field("ImageList1", ImageList1);
        p.Method("Click", this, &TFuzzForm::Handler);
        p.Method("Change", this, &TFuzzForm::Handler);
        p.Method("FormCreate", this, &TFuzzForm::Handler);
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vcl::Application->Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int lines = fuzz::lineCount(text);
    auto* form = new TFuzzForm(nullptr);
    try {
        form->Read(text);
    } catch (const vcl::FormDefinitionError& e) {
        fuzz::checkFormDefinitionError(e, lines);
    }
    vcl::TObject::Free(form);
    return 0;
}
