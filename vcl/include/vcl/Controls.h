#pragma once

// Visual components. A control owns its state (bounds, caption, alignment,
// ...) and one Qt widget, its binding, to which it pushes that state through
// the hooks below; user input comes back through the binding as events. No
// Qt header is included here: the binding appears only as the declared
// QWidget, which the layer's own sources (src/widgets/) make and drive.

#include "Align.h"
#include "Classes.h"
#include "Graphics.h"

#include <vector>

class QWidget;

namespace vcl {

class TWinControl;

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;

// A control given its parent at construction has its binding created in the
// parent's widget, and so in the parent's font from the start: Qt lays out
// nothing in another font first. Otherwise it is the same as SetParent right
// after construction.
class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner, TWinControl* AParent = nullptr);
    ~TControl() override;

    TWinControl* Parent() const { return parent_; }
    void SetParent(TWinControl* parent);

    int Left() const { return bounds_.Left; }
    int Top() const { return bounds_.Top; }
    int Width() const { return bounds_.Width; }
    int Height() const { return bounds_.Height; }
    const TRect& BoundsRect() const { return bounds_; }
    void SetLeft(int value) { SetBounds(value, Top(), Width(), Height()); }
    void SetTop(int value) { SetBounds(Left(), value, Width(), Height()); }
    void SetWidth(int value) { SetBounds(Left(), Top(), value, Height()); }
    void SetHeight(int value) { SetBounds(Left(), Top(), Width(), value); }
    virtual void SetBounds(int left, int top, int width, int height);

    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);

    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

    // The font in effect: the control's own, or its parent's while ParentFont.
    const TFont& Font() const;
    void SetFont(const TFont& font);

    // The colour in effect: the control's own, or its parent's while
    // ParentColor (the default until a colour is set).
    TColor Color() const;
    void SetColor(TColor color);
    bool ParentColor() const { return parentColor_; }

    // What assistive technology (a screen reader) is told of the control:
    // its name (the caption while none is given) and its value or state in
    // words, for controls whose picture or position alone shows it.
    const std::string& AccessibleName() const { return accessibleName_; }
    void SetAccessibleName(const std::string& name);
    const std::string& AccessibleValue() const { return accessibleValue_; }
    void SetAccessibleValue(const std::string& value);

    TNotifyEvent OnClick;
    // Raises OnClick, as a click of the user's does.
    virtual void Click();

    // Scales bounds (and an explicit font) by multiplier / divider, as the
    // form does when its text height differs from the design.
    virtual void ChangeScale(int multiplier, int divider);

    // The binding; never null after construction.
    QWidget* Widget() const { return widget_; }

    bool ReadProperty(Reader& reader, std::string_view name, const DfmValue& value) override;

protected:
    // Installs the binding, created in ParentWidgetOf(AParent) with the
    // parent given at construction, and places the control on that parent;
    // the control deletes the binding on destruction.
    void SetWidget(QWidget* widget);
    // The widget a binding is created in: the parent's ClientWidget, or none.
    static QWidget* ParentWidgetOf(TWinControl* parent);
    // Hooks for the binding, called after the state has changed.
    // ParentChanged moves the binding into the new parent's ClientWidget
    // and gives it the state it takes from there.
    virtual void ParentChanged();
    virtual void CaptionChanged() {}
    virtual void FontChanged();
    virtual void ColorChanged() {}
    virtual void BoundsChanged();
    void ParentFontChanged();
    void ParentColorChanged();
    // Takes bounds that the binding already has (a window resized by the
    // user) without pushing them back.
    void AdoptBounds(const TRect& bounds);

private:
    friend class TWinControl;
    TWinControl* parent_ = nullptr;
    TWinControl* creationParent_ = nullptr;  // until SetWidget
    QWidget* widget_ = nullptr;
    TRect bounds_;
    TAlign align_ = TAlign::alNone;
    bool visible_ = true;
    bool enabled_ = true;
    std::string caption_;
    std::string accessibleName_, accessibleValue_;
    TFont font_;
    bool parentFont_ = true;
    TColor color_ = clBtnFace;
    bool parentColor_ = true;
};

// A control that holds other controls, takes part in the Tab order and docks
// its children.
class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* AOwner, TWinControl* AParent = nullptr);
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const { return controls_.at(static_cast<std::size_t>(index)); }

    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order);
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool stop);

    void SetFocus();

    // The area of this control that children are placed in, in the
    // coordinates of their Left and Top.
    virtual TRect ClientRect() const;
    // The part of ClientRect that docked children share.
    virtual TRect DockRect() const { return ClientRect(); }
    // Lays docked children out again; runs on every change of size.
    virtual void Realign();

    // The widget that children's bindings are parented to.
    virtual QWidget* ClientWidget() const { return Widget(); }

    bool ReadProperty(Reader& reader, std::string_view name, const DfmValue& value) override;
    void Loaded() override;
    void ChangeScale(int multiplier, int divider) override;

protected:
    void BoundsChanged() override;
    void FontChanged() override;
    void ColorChanged() override;
    // Chains the bindings of the children in TabOrder (Tab, Shift+Tab);
    // returns the first of them, or null.
    QWidget* UpdateTabOrder();

private:
    friend class TControl;
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);

    std::vector<TControl*> controls_;
    int tabOrder_ = -1;
    bool tabStop_ = true;
    bool aligning_ = false;
};

}  // namespace vcl
