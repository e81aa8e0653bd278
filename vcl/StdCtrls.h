/*
 * Declares a push button, a list box and a memo, each a windowed control with a pointer to its Qt
 * widget. The list box and the memo both hand out their text as a TStrings, which they own, so
 * callers edit rows and lines through one interface.
 */
#pragma once

#include "Controls.h"

#include <memory>
#include <string>
#include <vector>

// Declared outside vcl because these are Qt's global classes; inside it they would be new,
// unrelated types.
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace vcl {

// A list of text lines: a list box's rows, a memo's lines.
class TStrings {
public:
    // Virtual because the controls delete their lists through unique_ptr<TStrings>.
    virtual ~TStrings() = default;
    virtual int Count() const = 0;
    virtual std::string Strings(int index) const = 0;
    virtual void Add(const std::string& line) = 0;
    virtual void Clear() = 0;
    // All lines, each followed by CR LF but the last.
    std::string Text() const;
    // Replaces all lines; CR LF, LF and CR all end a line.
    virtual void SetText(const std::string& text);
};

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* AOwner);
    bool Default() const { return default_; }
    bool Cancel() const { return cancel_; }
    TModalResult ModalResult() const { return modalResult_; }
    void Click() override;
    bool ReadProperty(Reader& reader, std::string_view name, const DfmValue& value) override;

protected:
    void CaptionChanged() override;

private:
    QPushButton* button_;
    bool default_ = false;
    bool cancel_ = false;
    TModalResult modalResult_ = 0;
};

class TListBox : public TWinControl {
public:
    explicit TListBox(TComponent* AOwner);
    ~TListBox() override;

    // The reference is valid only while the list box lives.
    TStrings& Items() { return *items_; }
    // The selected row, -1 when none.
    int ItemIndex() const;
    void SetItemIndex(int index);
    int ItemHeight() const { return itemHeight_; }
    bool ReadProperty(Reader& reader, std::string_view name, const DfmValue& value) override;

private:
    class ItemList;
    QListWidget* list_;
    std::unique_ptr<TStrings> items_;
    int itemHeight_ = 13;
};

// The values run from 0 to 3, but a scoped enum has no | operator: ask for both bars with ssBoth.
enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* AOwner);
    ~TMemo() override;

    TStrings& Lines() { return *lines_; }
    // Text and SetText go straight to lines_, so the memo has no second copy to keep in step.
    std::string Text() const { return lines_->Text(); }
    void SetText(const std::string& text) { lines_->SetText(text); }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool on);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool on);
    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle style);
    bool ReadProperty(Reader& reader, std::string_view name, const DfmValue& value) override;

private:
    class LineList;
    QPlainTextEdit* edit_;
    std::unique_ptr<TStrings> lines_;
    bool readOnly_ = false;
    bool wordWrap_ = true;
    TScrollStyle scrollBars_ = TScrollStyle::ssNone;
};

}  // namespace vcl
