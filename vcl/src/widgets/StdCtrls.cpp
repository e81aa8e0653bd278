#include "vcl/StdCtrls.h"

#include "QtSupport.h"
#include "vcl/Forms.h"
#include "vcl/Streaming.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

namespace vcl {

namespace {

constexpr std::pair<const char*, TAlignment> kAlignments[] = {
    {"taLeftJustify", TAlignment::taLeftJustify},
    {"taRightJustify", TAlignment::taRightJustify},
    {"taCenter", TAlignment::taCenter},
};

constexpr std::pair<const char*, TTextLayout> kLayouts[] = {
    {"tlTop", TTextLayout::tlTop},
    {"tlCenter", TTextLayout::tlCenter},
    {"tlBottom", TTextLayout::tlBottom},
};

constexpr std::pair<const char*, TScrollStyle> kScrollStyles[] = {
    {"ssNone", TScrollStyle::ssNone},
    {"ssHorizontal", TScrollStyle::ssHorizontal},
    {"ssVertical", TScrollStyle::ssVertical},
    {"ssBoth", TScrollStyle::ssBoth},
};

// Splits at CR LF, LF or CR; a line break at the very end starts no line.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A text box that lays out its text in its parent's font from the start.
// While it is being built, QPlainTextEdit lays out a first document of its
// own in the application's default font, before any widget font applies:
// that font's face would be looked up and loaded for nothing but this. The
// default is the parent's font for that moment only.
QPlainTextEdit* NewTextBox(QWidget* parent)
{
    if (parent == nullptr) return new QPlainTextEdit;
    struct DefaultFont {
        const QFont saved = QGuiApplication::font();
        explicit DefaultFont(const QFont& font) { QGuiApplication::setFont(font); }
        ~DefaultFont() { QGuiApplication::setFont(saved); }
    } during(parent->font());
    return new QPlainTextEdit(parent);
}

TForm* ParentForm(TControl* control)
{
    for (TControl* c = control; c != nullptr; c = c->Parent())
        if (auto* form = dynamic_cast<TForm*>(c)) return form;
    return nullptr;
}

}  // namespace

// A push button that a focused press of Enter clicks, as Space does: on the
// original platform that holds for every push button, not only the default
// one. Escape is left alone.
//
// A held key clicks once. X repeats a held key as a release and a press that
// share one timestamp, and Qt's xcb plugin marks such a pair as a repeat only
// when the press is already queued as it handles the release; on a busy
// machine it often is not. So a press with the time of the key's last
// release is a repeat too: the button ignores it, and Space, which clicks on
// release, has clicked at the first release and stays up until the key is
// pressed anew. Events stamped 0 carry no time and are taken as they come.
class ButtonWidget : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool repeat = event->isAutoRepeat() || (event->timestamp() != 0 && event->key() == releasedKey_ &&
                                                      event->timestamp() == releasedAt_);
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter || (repeat && event->key() == Qt::Key_Space)) {
            event->accept();
            if (enter && !repeat) click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }

    void keyReleaseEvent(QKeyEvent* event) override
    {
        if (!event->isAutoRepeat()) {
            releasedKey_ = event->key();
            releasedAt_ = event->timestamp();
        }
        QPushButton::keyReleaseEvent(event);
    }

private:
    int releasedKey_ = 0;
    quint64 releasedAt_ = 0;
};

// A single-selection list whose selection the user can move but not clear,
// as on the original platform: a click below the rows, a Ctrl+click on the
// selected row and Ctrl+Space leave it as it is. The program still clears it.
class ListBoxWidget : public QListWidget {
public:
    using QListWidget::QListWidget;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override
    {
        const QItemSelectionModel::SelectionFlags command = QListWidget::selectionCommand(index, event);
        if (!index.isValid()) return QItemSelectionModel::NoUpdate;
        if (selectionModel()->isSelected(index) &&
            (command & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)))
            return QItemSelectionModel::NoUpdate;
        return command;
    }
};

std::string TStrings::Text() const
{
    std::string text;
    for (int i = 0; i < Count(); ++i) {
        if (i > 0) text += "\r\n";
        text += Strings(i);
    }
    return text;
}

void TStrings::SetText(const std::string& text)
{
    Clear();
    for (const std::string& line : SplitLines(text)) Add(line);
}

TButton::TButton(TComponent* AOwner, TWinControl* AParent)
    : TWinControl(AOwner, AParent), button_(new ButtonWidget(ParentWidgetOf(AParent)))
{
    SetWidget(button_);
    button_->setAutoDefault(false);
    SetTabStop(true);
    QObject::connect(button_, &QPushButton::clicked, button_, [this] { Guarded([this] { Click(); }); });
}

void TButton::Click()
{
    if (modalResult_ != mrNone) {
        if (TForm* form = ParentForm(this)) form->SetModalResult(modalResult_);
    }
    TWinControl::Click();
}

void TButton::CaptionChanged()
{
    button_->setText(ToQString(Caption()));
}

bool TButton::ReadProperty(Reader& reader, std::string_view name, const DfmValue& value)
{
    if (name == "Default")
        default_ = reader.Boolean(value);
    else if (name == "Cancel")
        cancel_ = reader.Boolean(value);
    else if (name == "ModalResult")
        modalResult_ = reader.Integer(value);
    else
        return TWinControl::ReadProperty(reader, name, value);
    return true;
}

class TListBox::ItemList : public TStrings {
public:
    explicit ItemList(QListWidget* list, const int& itemHeight) : list_(list), itemHeight_(itemHeight) {}
    int Count() const override { return list_->count(); }
    std::string Strings(int index) const override
    {
        const QListWidgetItem* item = list_->item(index);
        return item != nullptr ? FromQString(item->text()) : std::string();
    }
    void Add(const std::string& line) override
    {
        auto* item = new QListWidgetItem(ToQString(line));
        item->setSizeHint(QSize(0, itemHeight_));
        list_->addItem(item);
    }
    void Clear() override { list_->clear(); }

private:
    QListWidget* list_;
    const int& itemHeight_;
};

TListBox::TListBox(TComponent* AOwner, TWinControl* AParent)
    : TWinControl(AOwner, AParent),
      list_(new ListBoxWidget(ParentWidgetOf(AParent))),
      items_(std::make_unique<ItemList>(list_, itemHeight_))
{
    SetWidget(list_);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSortingEnabled(false);
    list_->setUniformItemSizes(true);
    SetTabStop(true);
}

TListBox::~TListBox() = default;

int TListBox::ItemIndex() const
{
    // The selection, not Qt's current row: a list that gains the focus gets
    // a current row without anything being selected.
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    return selected.isEmpty() ? -1 : list_->row(selected.front());
}

void TListBox::SetItemIndex(int index)
{
    if (index >= 0 && index < list_->count()) {
        list_->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    } else {
        list_->clearSelection();
        list_->setCurrentRow(-1);
    }
}

bool TListBox::ReadProperty(Reader& reader, std::string_view name, const DfmValue& value)
{
    if (name == "ItemHeight")
        itemHeight_ = reader.Integer(value);
    else if (name == "Sorted") {
        if (reader.Boolean(value)) reader.Fail("sorted lists are not supported");
    } else if (name == "Items.Strings") {
        for (const std::string& line : reader.Strings(value)) items_->Add(line);
    } else
        return TWinControl::ReadProperty(reader, name, value);
    return true;
}

class TMemo::LineList : public TStrings {
public:
    explicit LineList(QPlainTextEdit* edit) : edit_(edit) {}
    int Count() const override { return edit_->document()->isEmpty() ? 0 : edit_->blockCount(); }
    std::string Strings(int index) const override
    {
        return FromQString(edit_->document()->findBlockByNumber(index).text());
    }
    void Add(const std::string& line) override
    {
        if (edit_->document()->isEmpty())
            edit_->setPlainText(ToQString(line));
        else
            edit_->appendPlainText(ToQString(line));
    }
    void Clear() override { edit_->clear(); }
    void SetText(const std::string& text) override
    {
        // The text as given: CR LF pairs are line breaks, a final one ends
        // the last line with an empty one after it.
        std::string plain;
        plain.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                plain += '\n';
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else {
                plain += text[i];
            }
        }
        edit_->setPlainText(ToQString(plain));
    }

private:
    QPlainTextEdit* edit_;
};

TMemo::TMemo(TComponent* AOwner, TWinControl* AParent)
    : TWinControl(AOwner, AParent),
      edit_(NewTextBox(ParentWidgetOf(AParent))),
      lines_(std::make_unique<LineList>(edit_))
{
    SetWidget(edit_);
    SetTabStop(true);
    // Tab moves on to the next control, as in a dialog.
    edit_->setTabChangesFocus(true);
    SetScrollBars(scrollBars_);
    SetWordWrap(wordWrap_);
}

TMemo::~TMemo() = default;

void TMemo::SetReadOnly(bool on)
{
    readOnly_ = on;
    edit_->setReadOnly(on);
    // Read-only text can still be selected and copied, with the mouse and the keys.
    if (on)
        edit_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    else
        edit_->setTextInteractionFlags(Qt::TextEditorInteraction);
}

void TMemo::SetWordWrap(bool on)
{
    wordWrap_ = on;
    edit_->setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::SetScrollBars(TScrollStyle style)
{
    scrollBars_ = style;
    const bool vertical = style == TScrollStyle::ssVertical || style == TScrollStyle::ssBoth;
    const bool horizontal = style == TScrollStyle::ssHorizontal || style == TScrollStyle::ssBoth;
    edit_->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit_->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

bool TMemo::ReadProperty(Reader& reader, std::string_view name, const DfmValue& value)
{
    if (name == "ReadOnly")
        SetReadOnly(reader.Boolean(value));
    else if (name == "WordWrap")
        SetWordWrap(reader.Boolean(value));
    else if (name == "ScrollBars")
        SetScrollBars(reader.Enum(value, kScrollStyles));
    else if (name == "Lines.Strings") {
        for (const std::string& line : reader.Strings(value)) lines_->Add(line);
    } else
        return TWinControl::ReadProperty(reader, name, value);
    return true;
}

TGroupBox::TGroupBox(TComponent* AOwner, TWinControl* AParent)
    : TWinControl(AOwner, AParent), box_(new QGroupBox(ParentWidgetOf(AParent)))
{
    SetWidget(box_);
    box_->setFocusPolicy(Qt::NoFocus);
}

TRect TGroupBox::DockRect() const
{
    return {FrameWidth, CaptionHeight, std::max(0, Width() - 2 * FrameWidth),
            std::max(0, Height() - CaptionHeight - FrameWidth)};
}

void TGroupBox::CaptionChanged()
{
    box_->setTitle(ToQString(Caption()));
}

TLabel::TLabel(TComponent* AOwner, TWinControl* AParent)
    : TControl(AOwner, AParent), label_(new QLabel(ParentWidgetOf(AParent)))
{
    SetWidget(label_);
    label_->setTextFormat(Qt::PlainText);
    label_->setFocusPolicy(Qt::NoFocus);
    SetTransparent(transparent_);
    UpdateAlignment();
}

void TLabel::SetAutoSize(bool on)
{
    autoSize_ = on;
    AdjustSize();
}

void TLabel::SetTransparent(bool on)
{
    transparent_ = on;
    ColorChanged();
}

void TLabel::SetAlignment(TAlignment alignment)
{
    alignment_ = alignment;
    UpdateAlignment();
}

void TLabel::SetLayout(TTextLayout layout)
{
    layout_ = layout;
    UpdateAlignment();
}

void TLabel::UpdateAlignment()
{
    Qt::Alignment flags;
    switch (alignment_) {
    case TAlignment::taLeftJustify:
        flags = Qt::AlignLeft;
        break;
    case TAlignment::taRightJustify:
        flags = Qt::AlignRight;
        break;
    case TAlignment::taCenter:
        flags = Qt::AlignHCenter;
        break;
    }
    switch (layout_) {
    case TTextLayout::tlTop:
        flags |= Qt::AlignTop;
        break;
    case TTextLayout::tlCenter:
        flags |= Qt::AlignVCenter;
        break;
    case TTextLayout::tlBottom:
        flags |= Qt::AlignBottom;
        break;
    }
    label_->setAlignment(flags);
}

void TLabel::AdjustSize()
{
    if (!autoSize_ || Loading()) return;
    const QFontMetrics metrics(ToQFont(Font()));
    const QSize size = metrics.size(0, ToQString(Caption()));
    SetBounds(Left(), Top(), size.width(), size.height());
}

void TLabel::Loaded()
{
    TControl::Loaded();
    AdjustSize();
}

void TLabel::CaptionChanged()
{
    label_->setText(ToQString(Caption()));
    AdjustSize();
}

void TLabel::FontChanged()
{
    TControl::FontChanged();
    AdjustSize();
}

void TLabel::ColorChanged()
{
    // An opaque label in its parent's colour shows what the parent paints
    // there: on the original platform that is the same colour, while a Qt
    // style may shade a group box's face, so a fill would stand out.
    const bool fill = !transparent_ && !ParentColor();
    label_->setAutoFillBackground(fill);
    if (!fill) return;
    // A system colour follows the palette, also when it changes later.
    if (const auto role = SystemColorRole(Color())) {
        label_->setPalette(QPalette());
        label_->setBackgroundRole(*role);
    } else {
        QPalette palette;
        palette.setColor(QPalette::Window, ToQColor(Color()));
        label_->setPalette(palette);
        label_->setBackgroundRole(QPalette::Window);
    }
}

bool TLabel::ReadProperty(Reader& reader, std::string_view name, const DfmValue& value)
{
    if (name == "AutoSize")
        SetAutoSize(reader.Boolean(value));
    else if (name == "Transparent")
        SetTransparent(reader.Boolean(value));
    else if (name == "Alignment")
        SetAlignment(reader.Enum(value, kAlignments));
    else if (name == "Layout")
        SetLayout(reader.Enum(value, kLayouts));
    else
        return TControl::ReadProperty(reader, name, value);
    return true;
}

}  // namespace vcl
