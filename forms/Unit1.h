#pragma once

#include "vcl/Forms.h"

#include <cstdint>

// The main window: the Digital I/O state, the watchdog timeout and the
// configuration write.
class TForm1 : public vcl::TForm {
public:
    explicit TForm1(vcl::TComponent* AOwner);

    void FormCreate(vcl::TObject* Sender);
    void FormDestroy(vcl::TObject* Sender);

    // The device the window talks to, settled at creation.
    std::int32_t DeviceIndex() const { return deviceIndex_; }

protected:
    void DeclarePublished(vcl::Published& published) override;

private:
    // Picks the device: the automatic index when it names a compatible one,
    // otherwise the user's choice in the selection dialog; ends the program
    // when the user leaves the dialog without one.
    void ChooseDevice();

    std::int32_t deviceIndex_ = 0;
};

extern TForm1* Form1;
