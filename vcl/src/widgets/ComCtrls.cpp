#include "vcl/ComCtrls.h"

#include "vcl/Forms.h"
#include "vcl/Streaming.h"
#include "vcl/SysUtils.h"

#include <QApplication>
#include <QBasicTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace vcl {

namespace {

constexpr std::pair<const char*, TTickMark> kTickMarks[] = {
    {"tmBottomRight", TTickMark::tmBottomRight},
    {"tmTopLeft", TTickMark::tmTopLeft},
    {"tmBoth", TTickMark::tmBoth},
};

constexpr std::pair<const char*, TTickStyle> kTickStyles[] = {
    {"tsNone", TTickStyle::tsNone},
    {"tsAuto", TTickStyle::tsAuto},
    {"tsManual", TTickStyle::tsManual},
};

// A track bar's thumb is ThumbLength across the channel, where Qt's styles
// make it as thick as the control's height allows. Only the thumb changes:
// it is centred where the style puts its own, and the channel and ticks stay
// where the style draws them. The style draws and hit-tests the thumb through
// this rectangle, as the slider does when it tells a drag from a page.
class ThumbLengthStyle : public QProxyStyle {
public:
    ThumbLengthStyle(const QString& base, const int& thumbLength) : QProxyStyle(base), thumbLength_(thumbLength) {}

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override
    {
        QRect r = QProxyStyle::subControlRect(control, option, part, widget);
        // Track bars are horizontal only: the thumb's length is its height.
        if (control != CC_Slider || part != SC_SliderHandle) return r;
        return {r.x(), r.y() + (r.height() - thumbLength_) / 2, r.width(), thumbLength_};
    }

private:
    const int& thumbLength_;
};

}  // namespace

class TrackBarWidget : public QSlider {
public:
    TrackBarWidget(TTrackBar& bar, QWidget* parent) : QSlider(Qt::Horizontal, parent), bar_(bar)
    {
        // The application's style, as it is when the control is made.
        // Owned by the slider, which holds its style by a guarded pointer.
        auto* style = new ThumbLengthStyle(QApplication::style()->name(), bar_.thumbLength_);
        style->setParent(this);
        setStyle(style);
        // Qt sets the slider position first, then reports the action: the
        // notification carries the new position.
        connect(this, &QAbstractSlider::actionTriggered, this,
                [this](int) { Guarded([this] { bar_.ScrollNotification(sliderPosition()); }); });
        // The end of a drag is a notification of its own, at the same position.
        connect(this, &QAbstractSlider::sliderReleased, this,
                [this] { Guarded([this] { bar_.ScrollNotification(sliderPosition()); }); });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Qt's horizontal slider takes Up and Page Up as increases; the
        // original platform's track bar as decreases.
        SliderAction action = SliderNoAction;
        switch (event->key()) {
        case Qt::Key_Right:
        case Qt::Key_Down:
            action = SliderSingleStepAdd;
            break;
        case Qt::Key_Left:
        case Qt::Key_Up:
            action = SliderSingleStepSub;
            break;
        case Qt::Key_PageDown:
            action = SliderPageStepAdd;
            break;
        case Qt::Key_PageUp:
            action = SliderPageStepSub;
            break;
        case Qt::Key_Home:
            action = SliderToMinimum;
            break;
        case Qt::Key_End:
            action = SliderToMaximum;
            break;
        default:
            QSlider::keyPressEvent(event);
            return;
        }
        triggerAction(action);
        event->accept();
    }

    // A press anywhere in the control beside the thumb (the channel, and the
    // tick rows under it, which Qt's groove leaves out) pages towards the
    // pointer, by PageSize from where the thumb was, and keeps paging while
    // held until the thumb reaches the pointer: the position stays on that
    // page grid. (Qt's own slider ends a held press with a jump to the value
    // under the pointer.) Just above or below the thumb it pages once,
    // towards the side of the thumb's middle the pointer is on.
    void mousePressEvent(QMouseEvent* event) override
    {
        pointer_ = event->position().toPoint();
        QStyleOptionSlider option;
        initStyleOption(&option);
        if (event->button() != Qt::LeftButton || paging_ != 0 ||
            style()->hitTestComplexControl(QStyle::CC_Slider, &option, pointer_, this) == QStyle::SC_SliderHandle) {
            QSlider::mousePressEvent(event);
            return;
        }
        event->accept();
        paging_ = TowardsPointer();
        if (paging_ == 0) paging_ = pointer_.x() < Thumb().center().x() ? -1 : 1;
        Page();
        repeat_.start(FirstRepeatMs, this);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (paging_ == 0) {
            QSlider::mouseMoveEvent(event);
            return;
        }
        pointer_ = event->position().toPoint();
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (paging_ == 0 || event->button() != Qt::LeftButton) {
            QSlider::mouseReleaseEvent(event);
            return;
        }
        StopPaging();
        event->accept();
    }
    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() != repeat_.timerId()) {
            QSlider::timerEvent(event);
            return;
        }
        repeat_.start(RepeatMs, this);
        if (TowardsPointer() != paging_ || (paging_ > 0 ? value() == maximum() : value() == minimum())) {
            StopPaging();
            return;
        }
        Page();
    }

private:
    static constexpr int FirstRepeatMs = 500;
    static constexpr int RepeatMs = 50;

    QRect Thumb() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    }
    // +1 while the pointer lies beyond the thumb towards Max, -1 towards
    // Min, 0 once the thumb is under it.
    int TowardsPointer() const
    {
        const QRect thumb = Thumb();
        if (pointer_.x() > thumb.right()) return 1;
        if (pointer_.x() < thumb.left()) return -1;
        return 0;
    }
    void Page() { triggerAction(paging_ > 0 ? SliderPageStepAdd : SliderPageStepSub); }
    void StopPaging()
    {
        repeat_.stop();
        paging_ = 0;
    }

    TTrackBar& bar_;
    QBasicTimer repeat_;
    QPoint pointer_;
    int paging_ = 0;
};

TTrackBar::TTrackBar(TComponent* AOwner, TWinControl* AParent)
    : TWinControl(AOwner, AParent), slider_(new TrackBarWidget(*this, ParentWidgetOf(AParent)))
{
    SetWidget(slider_);
    SetTabStop(true);
    slider_->setTracking(true);
    // The wheel as on the original track bar too: turned up, it moves the
    // position down (towards Min).
    slider_->setInvertedControls(true);
    slider_->setSingleStep(lineSize_);
    UpdateRange();
    slider_->setPageStep(pageSize_);
    UpdateTicks();
}

void TTrackBar::SetMin(int value)
{
    min_ = value;
    max_ = std::max(max_, min_);
    UpdateRange();
}

void TTrackBar::SetMax(int value)
{
    max_ = value;
    min_ = std::min(min_, max_);
    UpdateRange();
}

void TTrackBar::UpdateRange()
{
    const QSignalBlocker blocker(slider_);
    slider_->setRange(min_, max_);
    SetPosition(position_);
    slider_->setValue(position_);
}

void TTrackBar::SetPosition(int value)
{
    const int clamped = std::clamp(value, min_, max_);
    if (clamped == position_) return;
    position_ = clamped;
    {
        const QSignalBlocker blocker(slider_);
        slider_->setValue(position_);
    }
    Changed();
}

void TTrackBar::ScrollNotification(int position)
{
    position_ = std::clamp(position, min_, max_);
    Changed();
}

void TTrackBar::Changed()
{
    if (OnChange) OnChange(this);
}

void TTrackBar::SetPageSize(int value)
{
    pageSize_ = value;
    slider_->setPageStep(value);
}

void TTrackBar::SetThumbLength(int value)
{
    thumbLength_ = std::max(1, value);
    slider_->update();
}

void TTrackBar::ChangeScale(int multiplier, int divider)
{
    SetThumbLength(MulDiv(thumbLength_, multiplier, divider));
    TWinControl::ChangeScale(multiplier, divider);
}

void TTrackBar::SetFrequency(int value)
{
    frequency_ = value;
    UpdateTicks();
}

void TTrackBar::UpdateTicks()
{
    if (tickStyle_ == TTickStyle::tsNone) {
        slider_->setTickPosition(QSlider::NoTicks);
        return;
    }
    switch (tickMarks_) {
    case TTickMark::tmBottomRight:
        slider_->setTickPosition(QSlider::TicksBelow);
        break;
    case TTickMark::tmTopLeft:
        slider_->setTickPosition(QSlider::TicksAbove);
        break;
    case TTickMark::tmBoth:
        slider_->setTickPosition(QSlider::TicksBothSides);
        break;
    }
    slider_->setTickInterval(std::max(1, frequency_));
}

bool TTrackBar::ReadProperty(Reader& reader, std::string_view name, const DfmValue& value)
{
    if (name == "Min")
        SetMin(reader.Integer(value));
    else if (name == "Max")
        SetMax(reader.Integer(value));
    else if (name == "Position")
        SetPosition(reader.Integer(value));
    else if (name == "PageSize")
        SetPageSize(reader.Integer(value));
    else if (name == "Frequency")
        SetFrequency(reader.Integer(value));
    else if (name == "ThumbLength")
        SetThumbLength(reader.Integer(value));
    else if (name == "OnChange")
        OnChange = reader.Event(value);
    else if (name == "TickMarks") {
        tickMarks_ = reader.Enum(value, kTickMarks);
        UpdateTicks();
    } else if (name == "TickStyle") {
        tickStyle_ = reader.Enum(value, kTickStyles);
        if (tickStyle_ == TTickStyle::tsManual) reader.Fail("manual ticks are not supported");
        UpdateTicks();
    } else if (name == "Orientation") {
        if (reader.Identifier(value) != "trHorizontal") reader.Fail("only horizontal track bars are supported");
    } else if (name == "SelStart" || name == "SelEnd") {
        if (reader.Integer(value) != 0) reader.Fail("selection ranges are not supported");
    } else
        return TWinControl::ReadProperty(reader, name, value);
    return true;
}

}  // namespace vcl
