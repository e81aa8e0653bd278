#pragma once

// What assistive technology sees of the layer's controls, through Qt's
// accessibility interfaces (and from there AT-SPI): names, roles, states
// and values for the bindings that Qt knows nothing of.

class QWidget;

namespace vcl {

class TControl;

// The control a binding belongs to, for the interfaces; null for others.
// Qt asks the layer first for the interface of a bound widget.
void BindControl(QWidget* widget, TControl& control);
void UnbindControl(QWidget* widget);
TControl* ControlOf(const QWidget* widget);

// Announces a new AccessibleValue, or a speed button's new Down state.
void AccessibleValueChanged(QWidget* widget);
void AccessibleCheckedChanged(QWidget* widget);

}  // namespace vcl
