/*
 * Scans the device indices, lists one row for each, and keeps the row picked with Go for the
 * caller to read. The constructor loads the form and clicks DetectButton, so a scan comes before
 * the dialog is shown. Row number and device index are the same number throughout, and
 * GoButtonClick relies on that when it stores the list's ItemIndex.
 */
#include "Detect.h"

#include <quarlin/compatibility.h>
#include <quarlin/quarlin.h>
#include <watchdog/devices.h>

#include <cstdio>
#include <string>

namespace {

// Sets found to true but never clears it, so the caller starts it at false and one compatible
// device is enough.
std::string RowText(std::int32_t index, bool& found)
{
    std::uint32_t ProductId = 0;
    const std::uint32_t status = QueryDeviceInfo(index, &ProductId, nullptr, nullptr, nullptr, nullptr);
    // A device that cannot be queried has no product ID to go by: it is
    // listed with its error and never counted as compatible.
    if (status != QUARLIN_SUCCESS)
        return "<query failed: error " + std::to_string(static_cast<std::int32_t>(status)) + ">";
    if (!quarlin::IsCompatibleProduct(ProductId)) return "<not for this sample>";
    found = true;
    char label[32];
    // At least four digits: 0x40 prints as 0x0040. Even eight digits fit the 32 bytes.
    std::snprintf(label, sizeof label, "Product ID 0x%04X", ProductId);
    return label;
}

}  // namespace

TForm2::TForm2(vcl::TComponent* AOwner) : TForm(AOwner)
{
    InitInheritedComponent("Detect.dfm");
    DeviceList->SetAccessibleName("Devices");
    StatusMemo->SetAccessibleName("Status");
    DetectButton->Click();
    DeviceList->SetItemIndex(0);
}

void TForm2::DeclarePublished(vcl::Published& published)
{
    published.ClassName("TForm2");
    published.Field("DeviceList", DeviceList);
    published.Field("GoButton", GoButton);
    published.Field("DetectButton", DetectButton);
    published.Field("StatusMemo", StatusMemo);
    published.Method("GoButtonClick", this, &TForm2::GoButtonClick);
    published.Method("DetectButtonClick", this, &TForm2::DetectButtonClick);
}

void TForm2::DetectButtonClick(vcl::TObject*)
{
    DeviceList->Items().Clear();
    bool found = false;
    {
        const vcl::TBusyCursor busy;
        const std::uint32_t mask = GetDevices();
        // An absent device gets a row too, otherwise later rows would shift away from their index.
        // With mask 0x5, indices 0 and 2 are queried.
        for (std::int32_t i = 0; i < watchdog::ScannedIndices; ++i) {
            if ((mask & (1u << i)) == 0)
                DeviceList->Items().Add("<no device at this Index>");
            else
                DeviceList->Items().Add(RowText(i, found));
        }
    }
    StatusMemo->Lines().Add(found ? "Select the device you want to work with and click Go."
                                  : "No compatible devices found; your device may not be installed, or may not "
                                    "be installed properly. Click Redetect to check again.");
}

void TForm2::GoButtonClick(vcl::TObject*)
{
    selectedIndex_ = DeviceList->ItemIndex();
    SetModalResult(vcl::mrOk);
}
