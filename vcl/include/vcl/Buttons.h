#pragma once

#include "Controls.h"

namespace vcl {

class SpeedButtonWidget;

// A flat button that can stay down, operated by the mouse alone: it takes no
// keyboard focus. With a GroupIndex it toggles: a press released inside flips
// Down (a down button comes up only with AllowAllUp, and others of its group
// on the same parent come up), and only then is the click raised. A press
// released outside does nothing; each press of a double-click counts.
class TSpeedButton : public TControl {
public:
    explicit TSpeedButton(TComponent* AOwner, TWinControl* AParent = nullptr);

    bool Down() const { return down_; }
    void SetDown(bool down);
    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int index) { groupIndex_ = index; }
    bool AllowAllUp() const { return allowAllUp_; }
    void SetAllowAllUp(bool on) { allowAllUp_ = on; }

    bool ReadProperty(Reader& reader, std::string_view name, const DfmValue& value) override;

protected:
    void CaptionChanged() override;

private:
    friend class SpeedButtonWidget;
    void Released();

    SpeedButtonWidget* view_;
    bool down_ = false;
    int groupIndex_ = 0;
    bool allowAllUp_ = false;
};

}  // namespace vcl
