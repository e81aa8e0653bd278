#include "Unit1.h"

#include "Detect.h"

#include <quarlin/compatibility.h>
#include <quarlin/quarlin.h>
#include <quarlin/status.h>
#include <watchdog/advice.h>
#include <watchdog/devices.h>
#include <watchdog/outcome.h>
#include <watchdog/record.h>

#include <cstdio>

TForm1* Form1 = nullptr;

namespace {

char PortLetter(std::size_t port)
{
    return static_cast<char>('A' + port);
}

}  // namespace

const char* const TForm1::InstructionText =
    "First, use the Digital I/O section to configure a DIO state. Note that this state is not immediately "
    "written to the device, instead it's saved for use by the watchdog.\r\n\r\n"
    "Then, use the slider to configure the timeout. The maximum timeout is 6553.6sec, but that would be "
    "unwieldy in a sample.\r\n\r\n"
    "Finally, click the Set button to write all of this to the device.";

TForm1::TForm1(vcl::TComponent* AOwner) : TForm(AOwner)
{
    InitInheritedComponent("Unit1.dfm");
}

void TForm1::DeclarePublished(vcl::Published& published)
{
    published.ClassName("TForm1");
    published.Field("LevelImages", LevelImages);
    published.Field("BlurbMemo", BlurbMemo);
    published.Field("GroupBox1", GroupBox1);
    published.Field("Label3", Label3);
    published.Field("Label2", Label2);
    // Holds the addresses of the members, not their values: the members start out null, and
    // Field() has to be given the member itself.
    vcl::TImage** images[] = {&Image1, &Image2,  &Image3,  &Image4,  &Image5,  &Image6,  &Image7,  &Image8,
                              &Image9, &Image10, &Image11, &Image12, &Image13, &Image14, &Image15, &Image16};
    for (int i = 0; i < 16; ++i) published.Field("Image" + std::to_string(i + 1), *images[i]);
    published.Field("OutButtonA", OutButtonA);
    published.Field("OutButtonB", OutButtonB);
    // The order must match the names computed below, which count down from bit 7 in each port: i =
    // 0 gives BitLabelA7, i = 8 gives BitLabelB7 and i = 15 gives BitLabelB0.
    vcl::TLabel** bitLabels[] = {&BitLabelA7, &BitLabelA6, &BitLabelA5, &BitLabelA4, &BitLabelA3, &BitLabelA2,
                                 &BitLabelA1, &BitLabelA0, &BitLabelB7, &BitLabelB6, &BitLabelB5, &BitLabelB4,
                                 &BitLabelB3, &BitLabelB2, &BitLabelB1, &BitLabelB0};
    for (int i = 0; i < 16; ++i)
        published.Field(std::string("BitLabel") + (i < 8 ? "A" : "B") + std::to_string(7 - i % 8), *bitLabels[i]);
    published.Field("GroupBox2", GroupBox2);
    published.Field("TimeoutLabel", TimeoutLabel);
    published.Field("TimeoutTrack", TimeoutTrack);
    published.Field("SetWatchdogButton", SetWatchdogButton);

    published.Method("FormCreate", this, &TForm1::FormCreate);
    published.Method("LevelImageClick", this, &TForm1::LevelImageClick);
    published.Method("FormDestroy", this, &TForm1::FormDestroy);
    published.Method("OutButtonClick", this, &TForm1::OutButtonClick);
    published.Method("TimeoutTrackChange", this, &TForm1::TimeoutTrackChange);
    published.Method("SetWatchdogButtonClick", this, &TForm1::SetWatchdogButtonClick);
}

void TForm1::FormCreate(vcl::TObject*)
{
    // Position n here is bit n of dioState_, so Image1 is port A bit 0 and Image9 is port B bit 0.
    // The naming call below and UpdateLevelImages both index by this order.
    BitImages = {Image1, Image2,  Image3,  Image4,  Image5,  Image6,  Image7,  Image8,
                 Image9, Image10, Image11, Image12, Image13, Image14, Image15, Image16};
    OutButtons = {OutButtonA, OutButtonB};
    NameForScreenReaders();

    LowBitmap = std::make_unique<vcl::TBitmap>();
    HighBitmap = std::make_unique<vcl::TBitmap>();
    InputBitmap = std::make_unique<vcl::TBitmap>();
    // The image list's order is fixed: 0 is the low tile, 1 the high one, 2 the input one.
    LevelImages->GetBitmap(0, *LowBitmap);
    LevelImages->GetBitmap(1, *HighBitmap);
    LevelImages->GetBitmap(2, *InputBitmap);

    SetWatchdogButton->SetAlign(vcl::TAlign::alRight);

    // May show the dialog and end the program here, before any level is drawn.
    ChooseDevice();

    dioState_ = 0xFFFF;
    // Needs the arrays and the three bitmaps set up above.
    UpdateLevelImages();

    // 100 tenths, which is 10 seconds.
    TimeoutTrack->SetPosition(100);

    BlurbMemo->SetText(InstructionText);
}

void TForm1::NameForScreenReaders()
{
    // What the window shows only as pictures and positions, in words.
    for (std::size_t n = 0; n < BitImages.size(); ++n)
        BitImages[n]->SetAccessibleName(std::string("Port ") + PortLetter(n / 8) + " bit " + std::to_string(n % 8));
    for (std::size_t port = 0; port < OutButtons.size(); ++port)
        OutButtons[port]->SetAccessibleName(std::string("Port ") + PortLetter(port) + " output");
    TimeoutTrack->SetAccessibleName("Watchdog timeout");
    BlurbMemo->SetAccessibleName("Messages");
}

void TForm1::FormDestroy(vcl::TObject*)
{
    LowBitmap.reset();
    HighBitmap.reset();
    InputBitmap.reset();
}

namespace {

// "watchdog-sample: " and the line.
void SayOnStandardError(std::string_view line)
{
    std::fprintf(stderr, "%s: %.*s\n", vcl::Application->Title().c_str(), static_cast<int>(line.size()), line.data());
}

// As watchdog-set --list says it: the vendor IDs in use and the compatible
// devices of other vendors. Which devices this user may not open is said
// when a write to one fails: the dialog's scan stays as it is.
void SayWhyNoDeviceIsUsable()
{
    SayOnStandardError(quarlin::Line("vendors: ").append(watchdog::VendorsText()));
    for (std::uint32_t position = 0;; ++position) {
        std::uint32_t vendorId = 0, productId = 0;
        char path[QUARLIN_PORT_PATH_SIZE];
        if (QuarlinGetUnconfiguredDevice(position, &vendorId, &productId, path, sizeof path) != QUARLIN_SUCCESS) break;
        SayOnStandardError(watchdog::UnconfiguredText(vendorId, productId, path));
    }
}

}  // namespace

void TForm1::ChooseDevice()
{
    deviceIndex_ = quarlin::AutoDeviceIndex;
    std::uint32_t ProductId = 0;
    const std::uint32_t status = [&] {
        const vcl::TBusyCursor busy;
        return QueryDeviceInfo(deviceIndex_, &ProductId, nullptr, nullptr, nullptr, nullptr);
    }();
    if (watchdog::UsesAutomaticDevice(status, ProductId)) return;
    // The dialog's texts cannot say why it may find nothing usable.
    if (status == QUARLIN_ERROR_NO_VENDOR_CONFIGURED) SayOnStandardError(quarlin::noVendorAdvice());
    SayWhyNoDeviceIsUsable();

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

void TForm1::LevelImageClick(vcl::TObject* Sender)
{
    // The tag is the bit number; at() refuses a tag beyond bit 15.
    const auto bit = static_cast<std::size_t>(dynamic_cast<vcl::TComponent&>(*Sender).Tag());
    // Only an output's level can be toggled, so a click on an input port leaves its bits as they
    // are. Bit 10 belongs to OutButtons[1], and toggling it turns 0xFFFF into 0xFBFF.
    if (!OutButtons.at(bit / 8)->Down()) return;
    dioState_ = static_cast<std::uint16_t>(dioState_ ^ (1u << bit));
    UpdateLevelImages();
}

void TForm1::OutButtonClick(vcl::TObject* Sender)
{
    // Either way the port's bits become all ones: an input reads as high,
    // and a new output starts high. The tag is the port number; at()
    // refuses a tag beyond port B.
    const auto port = static_cast<std::size_t>(dynamic_cast<vcl::TComponent&>(*Sender).Tag());
    // Called just for its range check, which throws before the state changes. For port 1 the mask
    // below is 0xFF00, so 0x12F0 becomes 0xFFF0 and port A keeps its levels.
    static_cast<void>(OutButtons.at(port));
    dioState_ = static_cast<std::uint16_t>(dioState_ | (0xFFu << (8 * port)));
    UpdateLevelImages();
}

// Redraws all sixteen pictures from dioState_ and the port buttons and changes neither, so
// handlers can call it after any change. A button that is down means its port is an output;
// otherwise the level bit is ignored and the input tile is shown.
void TForm1::UpdateLevelImages()
{
    for (std::size_t n = 0; n < BitImages.size(); ++n) {
        const vcl::TBitmap* tile = InputBitmap.get();
        const char* state = "input";
        if (OutButtons[n / 8]->Down()) {
            const bool high = (dioState_ >> n) & 1;
            tile = high ? HighBitmap.get() : LowBitmap.get();
            state = high ? "high" : "low";
        }
        BitImages[n]->Picture().Assign(tile);
        // The same state in words, so that a screen reader follows the picture.
        BitImages[n]->SetAccessibleValue(state);
    }
}

void TForm1::TimeoutTrackChange(vcl::TObject*)
{
    // Tenths of a second; the product is formed in extended precision and
    // rounded to a double, so every position reads as itself divided by ten.
    const long double tenth = 0.1L;
    // Position 3 reads as 0.3, where a product in plain double would give 0.30000000000000004.
    const double seconds = static_cast<double>(static_cast<long double>(TimeoutTrack->Position()) * tenth);
    TimeoutLabel->SetCaption("Timeout: " + vcl::FloatToStr(seconds) + "sec");
    // The exact comparison works because position 10 rounds to exactly 1.
    TimeoutTrack->SetAccessibleValue(vcl::FloatToStr(seconds) + (seconds == 1 ? " second" : " seconds"));
}

void TForm1::SetWatchdogButtonClick(vcl::TObject*)
{
    // The low 16 bits of the position are the ticks.
    const auto config = watchdog::MakeWatchdogConfig(static_cast<std::uint16_t>(TimeoutTrack->Position()),
                                                     {OutButtons[0]->Down(), OutButtons[1]->Down()}, dioState_);
    const auto record = config.Bytes();

    const std::uint32_t result = [&] {
        // Synchronous: the window is busy until the device answers or the
        // library gives up.
        const vcl::TBusyCursor busy;
        return GenericVendorWrite(deviceIndex_, watchdog::WatchdogConfigRequest, 0, 0, watchdog::WatchdogConfig::Size,
                                  record.data());
    }();
    BlurbMemo->SetText(std::string(watchdog::OutcomeText(result).view()));
    // The memo shows the number the library gave; what would give access
    // goes where watchdog-set says it.
    if (result == QUARLIN_ERROR_ACCESS_DENIED) {
        const watchdog::Access access = watchdog::CheckAccess(deviceIndex_);
        SayOnStandardError(
            quarlin::Line().appendf("cannot open device index %d: ", deviceIndex_).append(access.reason));
    }
}
