#pragma once

#include "Controls.h"

namespace vcl {

class TrackBarWidget;

enum class TTickMark { tmBottomRight, tmTopLeft, tmBoth };
enum class TTickStyle { tsNone, tsAuto, tsManual };

// A horizontal slider. Position always lies in [Min, Max]. OnChange is raised
// when the program sets a different position, and on every scroll
// notification of the user's (keys, a click on the channel, each step of a
// drag and its end), even those that leave the position as it was. Keys as on
// the original platform: Right and Down +1, Left and Up -1, Page Down
// +PageSize, Page Up -PageSize, Home to Min, End to Max.
class TTrackBar : public TWinControl {
public:
    explicit TTrackBar(TComponent* AOwner, TWinControl* AParent = nullptr);

    int Min() const { return min_; }
    int Max() const { return max_; }
    void SetMin(int value);
    void SetMax(int value);
    int Position() const { return position_; }
    void SetPosition(int value);
    int LineSize() const { return lineSize_; }
    int PageSize() const { return pageSize_; }
    void SetPageSize(int value);
    int Frequency() const { return frequency_; }
    void SetFrequency(int value);
    TTickMark TickMarks() const { return tickMarks_; }
    TTickStyle TickStyle() const { return tickStyle_; }
    // The thumb's size across the channel, in pixels; the layout's scaling
    // scales it too.
    int ThumbLength() const { return thumbLength_; }
    void SetThumbLength(int value);
    void ChangeScale(int multiplier, int divider) override;

    TNotifyEvent OnChange;

    bool ReadProperty(Reader& reader, std::string_view name, const DfmValue& value) override;

protected:
    virtual void Changed();

private:
    friend class TrackBarWidget;
    void ScrollNotification(int position);
    void UpdateRange();
    void UpdateTicks();

    TrackBarWidget* slider_;
    int min_ = 0;
    int max_ = 10;
    int position_ = 0;
    int lineSize_ = 1;
    int pageSize_ = 2;
    int frequency_ = 1;
    TTickMark tickMarks_ = TTickMark::tmBottomRight;
    TTickStyle tickStyle_ = TTickStyle::tsAuto;
    int thumbLength_ = 20;
};

}  // namespace vcl
