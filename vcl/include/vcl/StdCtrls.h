#pragma once

#include "Controls.h"

#include <memory>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace vcl {

// A list of text lines: a list box's rows, a memo's lines.
class TStrings {
public:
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
    explicit TButton(TComponent* AOwner, TWinControl* AParent = nullptr);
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
    explicit TListBox(TComponent* AOwner, TWinControl* AParent = nullptr);
    ~TListBox() override;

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

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* AOwner, TWinControl* AParent = nullptr);
    ~TMemo() override;

    TStrings& Lines() { return *lines_; }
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

// A framed box with a caption. Its children are placed from its outer
// top-left corner; docked children share the box less its frame and caption.
class TGroupBox : public TWinControl {
public:
    static constexpr int FrameWidth = 2;
    static constexpr int CaptionHeight = 15;  // text height 13, plus the frame

    explicit TGroupBox(TComponent* AOwner, TWinControl* AParent = nullptr);
    TRect DockRect() const override;

protected:
    void CaptionChanged() override;

private:
    QGroupBox* box_;
};

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TTextLayout { tlTop, tlCenter, tlBottom };

// Static text. Unlike the original platform, a label has no accelerator
// character: an ampersand is shown as it is.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent* AOwner, TWinControl* AParent = nullptr);

    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool on);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool on);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment);
    TTextLayout Layout() const { return layout_; }
    void SetLayout(TTextLayout layout);

    bool ReadProperty(Reader& reader, std::string_view name, const DfmValue& value) override;

protected:
    void Loaded() override;
    void CaptionChanged() override;
    void FontChanged() override;
    void ColorChanged() override;

private:
    void UpdateAlignment();
    // Fits the bounds to the caption in the label's font; while the label
    // is being read, once it has been.
    void AdjustSize();

    QLabel* label_;
    bool autoSize_ = true;
    bool transparent_ = false;
    TAlignment alignment_ = TAlignment::taLeftJustify;
    TTextLayout layout_ = TTextLayout::tlTop;
};

}  // namespace vcl
