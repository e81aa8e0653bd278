#pragma once

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

#include <cstdint>

// The device selection dialog: lists device indices 0 to 7 with what the
// device library reports for each, and lets the user pick one with Go.
class TForm2 : public vcl::TForm {
public:
    explicit TForm2(vcl::TComponent* AOwner);

    vcl::TListBox* DeviceList = nullptr;
    vcl::TButton* GoButton = nullptr;
    vcl::TButton* DetectButton = nullptr;
    vcl::TMemo* StatusMemo = nullptr;

    void GoButtonClick(vcl::TObject* Sender);
    void DetectButtonClick(vcl::TObject* Sender);

    // The row chosen with Go; -1 when no row was selected.
    std::int32_t SelectedIndex() const { return selectedIndex_; }

protected:
    void DeclarePublished(vcl::Published& published) override;

private:
    std::int32_t selectedIndex_ = 0;
};
