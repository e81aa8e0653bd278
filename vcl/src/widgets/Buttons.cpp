/*
 * Implements a button that can stay down and, within a group, raises its siblings. The widget
 * turns a left press and a release inside its bounds into a call to the control's Released(),
 * which changes the down state before it runs Click(). The down state lives in the control alone:
 * painting asks for it each time, so whatever changes it must also call update() on the view.
 */
#include "vcl/Buttons.h"

#include "QtSupport.h"
#include "platform/Accessibility.h"
#include "vcl/Forms.h"
#include "vcl/Streaming.h"

#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QWidget>

namespace vcl {

class SpeedButtonWidget : public QWidget {
public:
    SpeedButtonWidget(TSpeedButton& button, QWidget* parent) : QWidget(parent), button_(button)
    {
        // Clicking the button leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
    }

    void SetText(const QString& text)
    {
        text_ = text;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        option.initFrom(this);
        option.text = text_;
        // Sunk while down, and while a press is held inside.
        const bool sunk = button_.Down() || (pressed_ && inside_);
        option.state |= sunk ? QStyle::State_Sunken : QStyle::State_Raised;
        if (button_.Down()) option.state |= QStyle::State_On;
        painter.drawControl(QStyle::CE_PushButton, option);
    }
    void mousePressEvent(QMouseEvent* event) override { Press(event); }
    // The second press of a double-click is a press like the first.
    void mouseDoubleClickEvent(QMouseEvent* event) override { Press(event); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!pressed_) return;
        // Qt keeps sending moves to the pressed widget outside its bounds, so the button rises
        // when the pointer leaves and sinks again when it returns.
        const bool inside = rect().contains(event->position().toPoint());
        if (inside != inside_) {
            inside_ = inside;
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || !pressed_) return;
        pressed_ = false;
        update();
        // Guarded shows an exception from the click handler here, so that none passes through Qt's
        // event delivery.
        if (rect().contains(event->position().toPoint())) Guarded([this] { button_.Released(); });
    }

private:
    void Press(QMouseEvent* event)
    {
        if (event->button() != Qt::LeftButton) return;
        pressed_ = true;
        inside_ = true;
        update();
    }

    TSpeedButton& button_;
    QString text_;
    bool pressed_ = false;
    bool inside_ = false;
};

TSpeedButton::TSpeedButton(TComponent* AOwner, TWinControl* AParent)
    : TControl(AOwner, AParent), view_(new SpeedButtonWidget(*this, ParentWidgetOf(AParent)))
{
    SetWidget(view_);
}

void TSpeedButton::SetDown(bool down)
{
    // A button in group 0 cannot stay down.
    if (groupIndex_ == 0) down = false;
    if (down == down_) return;
    // Without allowAllUp_ a down button refuses to be raised; only a sibling going down raises it.
    if (down_ && !down && !allowAllUp_) return;
    down_ = down;
    if (down_ && Parent() != nullptr) {
        for (int i = 0; i < Parent()->ControlCount(); ++i) {
            auto* other = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
            if (other != nullptr && other != this && other->groupIndex_ == groupIndex_ && other->down_) {
                // Set directly, since SetDown(false) would be refused when the sibling's
                // allowAllUp_ is false, leaving two buttons down.
                other->down_ = false;
                other->view_->update();
                AccessibleCheckedChanged(other->view_);
            }
        }
    }
    view_->update();
    AccessibleCheckedChanged(view_);
}

void TSpeedButton::Released()
{
    // With A down in group 1, clicking B lowers B and raises A; clicking B again changes nothing
    // unless allowAllUp_ is set, yet Click() still runs.
    if (groupIndex_ != 0) SetDown(!down_);
    Click();
}

bool TSpeedButton::ReadProperty(Reader& reader, std::string_view name, const DfmValue& value)
{
    // GroupIndex has to arrive before Down, because SetDown(true) has no effect while the group is
    // 0.
    if (name == "GroupIndex")
        SetGroupIndex(reader.Integer(value));
    else if (name == "AllowAllUp")
        SetAllowAllUp(reader.Boolean(value));
    else if (name == "Down")
        SetDown(reader.Boolean(value));
    else if (name == "Flat") {
        if (reader.Boolean(value)) reader.Fail("flat speed buttons are not supported");
    } else
        return TControl::ReadProperty(reader, name, value);
    return true;
}

void TSpeedButton::CaptionChanged()
{
    view_->SetText(ToQString(Caption()));
}

}  // namespace vcl
