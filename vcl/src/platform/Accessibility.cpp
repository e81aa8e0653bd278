#include "Accessibility.h"

#include "vcl/Buttons.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "widgets/QtSupport.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <unordered_map>

namespace vcl {

namespace {

std::unordered_map<const QWidget*, TControl*>& Bindings()
{
    static std::unordered_map<const QWidget*, TControl*> bindings;
    return bindings;
}

// A binding as assistive technology sees it: the role its control plays,
// the control's name (its caption while it has none of its own) and its
// value in words. Qt's AT-SPI bridge passes no value text on, so the value
// is the description too, which screen readers read after the name. The
// control is looked up on each call: it may be going while Qt still asks.
class ControlAccessible : public QAccessibleWidget {
public:
    ControlAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override
    {
        const TControl* control = ControlOf(widget());
        if (control == nullptr) return QAccessibleWidget::text(t);
        switch (t) {
        case QAccessible::Name:
            return ToQString(control->AccessibleName().empty() ? control->Caption() : control->AccessibleName());
        case QAccessible::Value:
        case QAccessible::Description:
            return ToQString(control->AccessibleValue());
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

// A speed button with a GroupIndex is a toggle: checked, and drawn pressed,
// while it is down.
class SpeedButtonAccessible : public ControlAccessible {
public:
    explicit SpeedButtonAccessible(QWidget* widget) : ControlAccessible(widget, QAccessible::Button) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = ControlAccessible::state();
        if (const auto* button = dynamic_cast<const TSpeedButton*>(ControlOf(widget()))) {
            state.checkable = button->GroupIndex() != 0;
            state.checked = button->Down();
            state.pressed = button->Down();
        }
        return state;
    }
};

// The slider: its position as a number, and as its value in words when the
// program gives one (what its label reads); without one, the number.
class TrackBarAccessible : public ControlAccessible, public QAccessibleValueInterface {
public:
    explicit TrackBarAccessible(QWidget* widget) : ControlAccessible(widget, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return ControlAccessible::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override
    {
        const TTrackBar* bar = Bar();
        if (bar != nullptr && t == QAccessible::Value && bar->AccessibleValue().empty())
            return QString::number(bar->Position());
        return ControlAccessible::text(t);
    }

    QVariant currentValue() const override { return Bar() ? Bar()->Position() : QVariant(); }
    // As the user's moving it: the change event follows.
    void setCurrentValue(const QVariant& value) override
    {
        if (TTrackBar* bar = Bar()) Guarded([&] { bar->SetPosition(value.toInt()); });
    }
    QVariant maximumValue() const override { return Bar() ? Bar()->Max() : QVariant(); }
    QVariant minimumValue() const override { return Bar() ? Bar()->Min() : QVariant(); }
    QVariant minimumStepSize() const override { return Bar() ? Bar()->LineSize() : QVariant(); }

private:
    TTrackBar* Bar() const { return dynamic_cast<TTrackBar*>(ControlOf(widget())); }
};

QAccessibleInterface* Factory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    TControl* control = widget != nullptr ? ControlOf(widget) : nullptr;
    if (dynamic_cast<TSpeedButton*>(control) != nullptr) return new SpeedButtonAccessible(widget);
    if (dynamic_cast<TImage*>(control) != nullptr) return new ControlAccessible(widget, QAccessible::Graphic);
    if (dynamic_cast<TTrackBar*>(control) != nullptr) return new TrackBarAccessible(widget);
    if (dynamic_cast<TForm*>(control) != nullptr) return new ControlAccessible(widget, QAccessible::Window);
    // Qt's own interfaces serve the rest, with the names given to the widgets.
    return nullptr;
}

}  // namespace

void BindControl(QWidget* widget, TControl& control)
{
    // The factory answers for bound widgets alone, so the first binding
    // installs it.
    static const bool installed = (QAccessible::installFactory(Factory), true);
    (void)installed;
    Bindings()[widget] = &control;
}

void UnbindControl(QWidget* widget)
{
    Bindings().erase(widget);
}

TControl* ControlOf(const QWidget* widget)
{
    const auto it = Bindings().find(widget);
    return it != Bindings().end() ? it->second : nullptr;
}

void AccessibleValueChanged(QWidget* widget)
{
    if (!QAccessible::isActive()) return;
    QAccessibleEvent description(widget, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&description);
    QAccessibleValueChangeEvent value(widget, ToQString(ControlOf(widget)->AccessibleValue()));
    QAccessible::updateAccessibility(&value);
}

void AccessibleCheckedChanged(QWidget* widget)
{
    if (!QAccessible::isActive()) return;
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

}  // namespace vcl
