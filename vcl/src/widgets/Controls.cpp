/*
 * Holds the state of a control (parent, bounds, alignment, font, colour, visibility) and pushes it
 * into the Qt widget behind it. Setters store a value and then call a hook such as BoundsChanged
 * or FontChanged; containers override these hooks to realign their children or pass the change
 * down. A derived constructor hands over its widget through SetWidget, and until then nothing that
 * touches the widget may be called. Alignment runs through the parent: its Realign writes the
 * computed rectangles back with SetBounds, and aligning_ stops that from starting another pass.
 */
#include "vcl/Controls.h"

#include "QtSupport.h"
#include "platform/Accessibility.h"
#include "vcl/Streaming.h"
#include "vcl/SysUtils.h"

#include <QWidget>

#include <algorithm>
#include <utility>

namespace vcl {

namespace {

constexpr std::pair<const char*, TAlign> kAligns[] = {
    {"alNone", TAlign::alNone}, {"alTop", TAlign::alTop},     {"alBottom", TAlign::alBottom},
    {"alLeft", TAlign::alLeft}, {"alRight", TAlign::alRight}, {"alClient", TAlign::alClient},
};

constexpr std::pair<const char*, TFontStyle> kFontStyles[] = {
    {"fsBold", TFontStyle::fsBold},
    {"fsItalic", TFontStyle::fsItalic},
    {"fsUnderline", TFontStyle::fsUnderline},
    {"fsStrikeOut", TFontStyle::fsStrikeOut},
};

}  // namespace

TControl::TControl(TComponent* AOwner, TWinControl* AParent) : TComponent(AOwner), creationParent_(AParent) {}

TControl::~TControl()
{
    // Leaves the parent's list first, because RemoveControl still asks this control for its Align.
    // The binding goes while the widget still exists.
    if (parent_ != nullptr) parent_->RemoveControl(this);
    UnbindControl(widget_);
    delete widget_;
}

// The parent given to the constructor waits in creationParent_ until now, since SetParent ends in
// ParentChanged, which uses widget_. The exchange makes sure it is applied once. Without a parent
// ParentChanged does not run, so the font is set here.
void TControl::SetWidget(QWidget* widget)
{
    widget_ = widget;
    BindControl(widget_, *this);
    if (TWinControl* parent = std::exchange(creationParent_, nullptr))
        SetParent(parent);
    else
        widget_->setFont(ToQFont(Font()));
}

QWidget* TControl::ParentWidgetOf(TWinControl* parent)
{
    return parent != nullptr ? parent->ClientWidget() : nullptr;
}

void TControl::SetParent(TWinControl* parent)
{
    if (parent == parent_) return;
    // The old parent drops the control and closes the gap before parent_ changes. The Realign at
    // the end is needed because ParentChanged applies the stored bounds, not the docked ones.
    if (parent_ != nullptr) parent_->RemoveControl(this);
    parent_ = parent;
    if (parent_ != nullptr) parent_->InsertControl(this);
    ParentChanged();
    if (parent_ != nullptr && align_ != TAlign::alNone) parent_->Realign();
}

void TControl::ParentChanged()
{
    QWidget* client = ParentWidgetOf(parent_);
    // A widget created inside the parent's client area is already in place and skips the move.
    if (widget_->parentWidget() != client) widget_->setParent(client);
    // Without a parent there is nothing to inherit, and the widget's visibility is left alone, as
    // in SetVisible: a form shows and hides its own window.
    if (parent_ == nullptr) return;
    // What the binding takes from its new parent, and Qt hides a widget it
    // moves to another parent.
    ParentFontChanged();
    ParentColorChanged();
    BoundsChanged();
    widget_->setVisible(visible_);
}

// Negative sizes are stored as 0, so a width of -5 becomes 0. Equal bounds return early, which
// spares untouched controls any work when the parent realigns. An aligned control asks its parent
// for a new pass, which may move it back to its docked place.
void TControl::SetBounds(int left, int top, int width, int height)
{
    const TRect bounds{left, top, std::max(0, width), std::max(0, height)};
    if (bounds == bounds_) return;
    bounds_ = bounds;
    BoundsChanged();
    if (parent_ != nullptr && align_ != TAlign::alNone) parent_->Realign();
}

// Records bounds the widget already has, without BoundsChanged, so the widget is not resized in
// return. TForm uses it when the window reports a new size.
void TControl::AdoptBounds(const TRect& bounds)
{
    bounds_ = bounds;
}

void TControl::BoundsChanged()
{
    widget_->setGeometry(bounds_.Left, bounds_.Top, bounds_.Width, bounds_.Height);
}

void TControl::SetAlign(TAlign align)
{
    if (align == align_) return;
    align_ = align;
    // Also runs on a change to alNone: the siblings take over the freed space, while this control
    // keeps its last bounds.
    if (parent_ != nullptr) parent_->Realign();
}

void TControl::SetVisible(bool visible)
{
    if (visible == visible_) return;
    visible_ = visible;
    if (parent_ != nullptr) {
        widget_->setVisible(visible_);
        if (align_ != TAlign::alNone) parent_->Realign();
    }
}

void TControl::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    widget_->setEnabled(enabled);
}

void TControl::SetCaption(const std::string& caption)
{
    if (caption == caption_) return;
    caption_ = caption;
    CaptionChanged();
}

// Walks up the parents until it meets a control with a font of its own or one without a parent.
// The result can therefore change with SetParent although font_ does not.
const TFont& TControl::Font() const
{
    if (parentFont_ && parent_ != nullptr) return parent_->Font();
    return font_;
}

void TControl::SetFont(const TFont& font)
{
    font_ = font;
    parentFont_ = false;
    FontChanged();
}

void TControl::ParentFontChanged()
{
    if (parentFont_) FontChanged();
}

void TControl::FontChanged()
{
    const QFont font = ToQFont(Font());
    // A control that takes its parent's font has it from Qt too, as long as
    // its widget never had one of its own: setting it again would cost a
    // font resolution and a FontChange event per control for nothing.
    if (parentFont_ && parent_ != nullptr && !widget_->testAttribute(Qt::WA_SetFont) && widget_->font() == font) return;
    widget_->setFont(font);
}

TColor TControl::Color() const
{
    if (parentColor_ && parent_ != nullptr) return parent_->Color();
    return color_;
}

void TControl::SetColor(TColor color)
{
    color_ = color;
    parentColor_ = false;
    ColorChanged();
}

void TControl::ParentColorChanged()
{
    if (parentColor_) ColorChanged();
}

void TControl::SetAccessibleName(const std::string& name)
{
    if (name == accessibleName_) return;
    accessibleName_ = name;
    widget_->setAccessibleName(ToQString(name));
}

void TControl::SetAccessibleValue(const std::string& value)
{
    if (value == accessibleValue_) return;
    accessibleValue_ = value;
    AccessibleValueChanged(widget_);
}

void TControl::Click()
{
    if (OnClick) OnClick(this);
}

// Scales position and size by multiplier / divider: at 16 / 13 a width of 130 becomes 160. An
// inherited font is left alone, as it is the parent's to scale.
void TControl::ChangeScale(int multiplier, int divider)
{
    SetBounds(MulDiv(bounds_.Left, multiplier, divider), MulDiv(bounds_.Top, multiplier, divider),
              MulDiv(bounds_.Width, multiplier, divider), MulDiv(bounds_.Height, multiplier, divider));
    if (!parentFont_) {
        font_.Height = MulDiv(font_.Height, multiplier, divider);
        FontChanged();
    }
}

bool TControl::ReadProperty(Reader& reader, std::string_view name, const DfmValue& value)
{
    if (name == "Left")
        SetLeft(reader.Integer(value));
    else if (name == "Top")
        SetTop(reader.Integer(value));
    else if (name == "Width")
        SetWidth(reader.Integer(value));
    else if (name == "Height")
        SetHeight(reader.Integer(value));
    else if (name == "Align")
        SetAlign(reader.Enum(value, kAligns));
    else if (name == "Visible")
        SetVisible(reader.Boolean(value));
    else if (name == "Enabled")
        SetEnabled(reader.Boolean(value));
    else if (name == "Caption")
        SetCaption(reader.String(value));
    else if (name == "ParentFont") {
        // Set directly, so that true returns to the parent's font and false falls back to whatever
        // font_ holds.
        parentFont_ = reader.Boolean(value);
        FontChanged();
    } else if (name == "ParentColor") {
        parentColor_ = reader.Boolean(value);
        ColorChanged();
    } else if (name == "Color") {
        TColor color;
        if (!IdentToColor(reader.Identifier(value), color)) reader.Fail("unknown colour");
        SetColor(color);
    } else if (name == "OnClick")
        OnClick = reader.Event(value);
    else if (name.starts_with("Font.")) {
        // Starts from the font in effect, so the parts a definition leaves out keep their
        // inherited values. SetFont below then ends the inheritance, even for Font.Charset, which
        // changes no part of the font.
        TFont font = Font();
        const std::string_view part = name.substr(5);
        if (part == "Name")
            font.Name = reader.String(value);
        else if (part == "Height")
            font.Height = reader.Integer(value);
        else if (part == "Charset") {
            // Checked, then dropped: the text is Unicode whatever the definition names.
            const std::string ident = reader.Identifier(value);
            if (ident != "DEFAULT_CHARSET" && ident != "ANSI_CHARSET")
                reader.Fail("unsupported charset '" + ident + "'");
        } else if (part == "Color") {
            if (!IdentToColor(reader.Identifier(value), font.Color)) reader.Fail("unknown colour");
        } else if (part == "Style") {
            // The set replaces the whole style: an empty one gives 0, and each name found ORs in
            // its value.
            font.Style = 0;
            for (const std::string& s : reader.Set(value)) {
                const auto it = std::find_if(std::begin(kFontStyles), std::end(kFontStyles),
                                             [&](const auto& entry) { return s == entry.first; });
                if (it == std::end(kFontStyles)) reader.Fail("unknown font style '" + s + "'");
                font.Style |= static_cast<int>(it->second);
            }
        } else
            return false;
        SetFont(font);
    } else
        return TComponent::ReadProperty(reader, name, value);
    return true;
}

TWinControl::TWinControl(TComponent* AOwner, TWinControl* AParent) : TControl(AOwner, AParent) {}

// aligning_ keeps RemoveControl from realigning siblings that are about to go too. The loop ends
// because each freed control takes itself out of controls_ in its own destructor.
TWinControl::~TWinControl()
{
    // A container takes its controls down with it, whoever owns them (each
    // leaves its owner's list as it goes), as on the original platform. So
    // no widget is moved out of the window first, which would make Qt
    // resolve its font and style anew on the way out.
    aligning_ = true;
    while (!controls_.empty()) Free(controls_.back());
}

void TWinControl::InsertControl(TControl* control)
{
    controls_.push_back(control);
    // Gives a windowed control the next free place unless it already has a TabOrder. The control
    // is in the list by now and counts itself, hence the - 1: after two windowed siblings and an
    // image the count is 3 and the order 2.
    if (auto* win = dynamic_cast<TWinControl*>(control); win != nullptr && win->tabOrder_ < 0) {
        win->tabOrder_ =
            static_cast<int>(std::count_if(controls_.begin(), controls_.end(),
                                           [](TControl* c) { return dynamic_cast<TWinControl*>(c) != nullptr; })) -
            1;
    }
}

// May be called from ~TControl, when the derived part of the control is already gone, so it must
// use TControl's members only.
void TWinControl::RemoveControl(TControl* control)
{
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
    if (control->Align() != TAlign::alNone) Realign();
}

void TWinControl::SetTabOrder(int order)
{
    tabOrder_ = order;
}

void TWinControl::SetTabStop(bool stop)
{
    tabStop_ = stop;
    // Without a tab stop the widget can still take the focus by a click.
    Widget()->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
}

void TWinControl::SetFocus()
{
    Widget()->setFocus(Qt::OtherFocusReason);
}

TRect TWinControl::ClientRect() const
{
    return {0, 0, Width(), Height()};
}

void TWinControl::Realign()
{
    // SetBounds on an aligned child calls back into this method, so a running pass must refuse a
    // second one. While loading, passes are skipped and Loaded makes one at the end.
    if (aligning_ || Loading()) return;
    aligning_ = true;
    std::vector<DockChild> docked;
    std::vector<TControl*> controls;
    for (TControl* c : controls_) {
        if (c->Align() == TAlign::alNone || !c->Visible()) continue;
        docked.push_back({c->Align(), c->BoundsRect()});
        controls.push_back(c);
    }
    // docked and controls run in parallel: placed[i] is the rectangle for controls[i]. Hidden and
    // unaligned controls are in neither, so they take no space.
    const std::vector<TRect> placed = AlignControls(DockRect(), docked);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const TRect& r = placed[i];
        controls[i]->SetBounds(r.Left, r.Top, r.Width, r.Height);
    }
    aligning_ = false;
}

void TWinControl::BoundsChanged()
{
    TControl::BoundsChanged();
    // Reaches nested containers as well, since each child that gets new bounds comes through here
    // in turn.
    Realign();
}

void TWinControl::FontChanged()
{
    TControl::FontChanged();
    // Children with a font of their own ignore the call, so the change stops at them and their
    // subtree.
    for (TControl* c : controls_) c->ParentFontChanged();
}

void TWinControl::ColorChanged()
{
    TControl::ColorChanged();
    for (TControl* c : controls_) c->ParentColorChanged();
}

void TWinControl::ChangeScale(int multiplier, int divider)
{
    // Children go first, so that the Realign set off by this container's new bounds works with
    // strips already scaled.
    for (TControl* c : controls_) c->ChangeScale(multiplier, divider);
    TControl::ChangeScale(multiplier, divider);
}

void TWinControl::Loaded()
{
    Realign();
}

QWidget* TWinControl::UpdateTabOrder()
{
    // One chain through the whole window: each container's own stop, then
    // its children's, in TabOrder.
    std::vector<QWidget*> chain;
    std::function<void(const TWinControl&)> collect = [&](const TWinControl& parent) {
        std::vector<TWinControl*> wins;
        for (TControl* c : parent.controls_)
            if (auto* w = dynamic_cast<TWinControl*>(c)) wins.push_back(w);
        // Stable, so controls with the same TabOrder stay in the order they were inserted.
        std::stable_sort(wins.begin(), wins.end(),
                         [](const TWinControl* a, const TWinControl* b) { return a->tabOrder_ < b->tabOrder_; });
        for (TWinControl* w : wins) {
            // A container that is no stop itself is still searched for stops inside it.
            if (w->tabStop_ && (w->Widget()->focusPolicy() & Qt::TabFocus)) chain.push_back(w->Widget());
            collect(*w);
        }
    };
    collect(*this);
    // Links neighbours from front to back, for A, B, C first A to B, then B to C; Qt needs this
    // order to build one chain. The first stop is returned, or null if there is none, and
    // TForm::Show gives it the focus.
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
    return chain.empty() ? nullptr : chain.front();
}

bool TWinControl::ReadProperty(Reader& reader, std::string_view name, const DfmValue& value)
{
    if (name == "TabOrder")
        SetTabOrder(reader.Integer(value));
    else if (name == "TabStop")
        SetTabStop(reader.Boolean(value));
    else
        return TControl::ReadProperty(reader, name, value);
    return true;
}

}  // namespace vcl
