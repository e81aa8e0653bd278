#include "Unit1.h"

#include "Detect.h"

#include "device/compatibility.h"
#include "device/quarlin.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(vcl::TComponent* AOwner) : TForm(AOwner)
{
    InitInheritedComponent("Unit1.dfm");
}

void TForm1::DeclarePublished(vcl::Published& published)
{
    published.ClassName("TForm1");
    published.Method("FormCreate", this, &TForm1::FormCreate);
    published.Method("FormDestroy", this, &TForm1::FormDestroy);
}

void TForm1::FormCreate(vcl::TObject*)
{
    ChooseDevice();
}

void TForm1::FormDestroy(vcl::TObject*) {}

void TForm1::ChooseDevice()
{
    deviceIndex_ = quarlin::AutoDeviceIndex;
    std::uint32_t ProductId = 0;
    const std::uint32_t status = QueryDeviceInfo(deviceIndex_, &ProductId, nullptr, nullptr, nullptr, nullptr);
    if (status == QUARLIN_SUCCESS && quarlin::IsCompatibleProduct(ProductId)) return;

    TForm2* dialog = vcl::New<TForm2>(nullptr);
    vcl::TModalResult result;
    try {
        result = dialog->ShowModal();
    } catch (...) {
        vcl::TObject::Free(dialog);
        throw;
    }
    const std::int32_t chosen = dialog->SelectedIndex();
    vcl::TObject::Free(dialog);
    if (result != vcl::mrOk) vcl::Halt(0);
    deviceIndex_ = chosen;
}
