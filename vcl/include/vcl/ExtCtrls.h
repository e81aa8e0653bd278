#pragma once

#include "Controls.h"

namespace vcl {

class ImageWidget;

// Shows its picture at its top-left corner, neither stretched nor centred.
// A click is a press and a release inside it; the press of a double-click
// starts no second click.
class TImage : public TControl {
public:
    explicit TImage(TComponent* AOwner, TWinControl* AParent = nullptr);

    TPicture& Picture() { return picture_; }
    const TPicture& Picture() const { return picture_; }

    bool ReadProperty(Reader& reader, std::string_view name, const DfmValue& value) override;

private:
    ImageWidget* view_;
    TPicture picture_;
};

}  // namespace vcl
