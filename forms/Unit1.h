#pragma once

#include "vcl/Buttons.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/ImgList.h"
#include "vcl/StdCtrls.h"

#include <array>
#include <cstdint>
#include <memory>

// The main window: the Digital I/O state the user composes, the watchdog
// timeout, and the write that sends both to the device.
class TForm1 : public vcl::TForm {
public:
    explicit TForm1(vcl::TComponent* AOwner);

    vcl::TImageList* LevelImages = nullptr;
    vcl::TMemo* BlurbMemo = nullptr;
    vcl::TGroupBox* GroupBox1 = nullptr;
    vcl::TLabel* Label3 = nullptr;
    vcl::TLabel* Label2 = nullptr;
    vcl::TImage *Image1 = nullptr, *Image2 = nullptr, *Image3 = nullptr, *Image4 = nullptr;
    vcl::TImage *Image5 = nullptr, *Image6 = nullptr, *Image7 = nullptr, *Image8 = nullptr;
    vcl::TImage *Image9 = nullptr, *Image10 = nullptr, *Image11 = nullptr, *Image12 = nullptr;
    vcl::TImage *Image13 = nullptr, *Image14 = nullptr, *Image15 = nullptr, *Image16 = nullptr;
    vcl::TSpeedButton* OutButtonA = nullptr;
    vcl::TSpeedButton* OutButtonB = nullptr;
    vcl::TLabel *BitLabelA7 = nullptr, *BitLabelA6 = nullptr, *BitLabelA5 = nullptr, *BitLabelA4 = nullptr;
    vcl::TLabel *BitLabelA3 = nullptr, *BitLabelA2 = nullptr, *BitLabelA1 = nullptr, *BitLabelA0 = nullptr;
    vcl::TLabel *BitLabelB7 = nullptr, *BitLabelB6 = nullptr, *BitLabelB5 = nullptr, *BitLabelB4 = nullptr;
    vcl::TLabel *BitLabelB3 = nullptr, *BitLabelB2 = nullptr, *BitLabelB1 = nullptr, *BitLabelB0 = nullptr;
    vcl::TGroupBox* GroupBox2 = nullptr;
    vcl::TLabel* TimeoutLabel = nullptr;
    vcl::TTrackBar* TimeoutTrack = nullptr;
    vcl::TButton* SetWatchdogButton = nullptr;

    void FormCreate(vcl::TObject* Sender);
    void LevelImageClick(vcl::TObject* Sender);
    void FormDestroy(vcl::TObject* Sender);
    void OutButtonClick(vcl::TObject* Sender);
    void TimeoutTrackChange(vcl::TObject* Sender);
    void SetWatchdogButtonClick(vcl::TObject* Sender);

    // The device the window talks to, settled at creation.
    std::int32_t DeviceIndex() const { return deviceIndex_; }
    // The 16 levels: bit n is port A bit n for n < 8, port B bit n - 8 above.
    std::uint16_t DIOState() const { return dioState_; }

    // The instructions the memo shows until the first Set.
    static const char* const InstructionText;

protected:
    void DeclarePublished(vcl::Published& published) override;

private:
    // The automatic index when it names a compatible device, otherwise the
    // user's choice in the selection dialog; ends the program when the user
    // leaves the dialog without one.
    void ChooseDevice();
    void NameForScreenReaders();
    void UpdateLevelImages();

    std::int32_t deviceIndex_ = 0;
    std::array<vcl::TImage*, 16> BitImages{};
    std::array<vcl::TSpeedButton*, 2> OutButtons{};
    std::unique_ptr<vcl::TBitmap> LowBitmap, HighBitmap, InputBitmap;
    std::uint16_t dioState_ = 0;
};

extern TForm1* Form1;
