#pragma once

// Forms: top-level windows built from their definitions.

// Whoever uses forms gets the application too; it needs only a declared TForm.
#include "Application.h"
#include "Controls.h"
#include "Streaming.h"

class QEventLoop;

namespace vcl {

enum class TPosition { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter };

class FormWindow;

// A top-level window. Width and Height are the outer size, frame included,
// as the definitions give it; the window system's frame is its own, so the
// layer turns the outer size into the client size through the design frame
// (DesignFrameWidth × DesignFrameHeight) and gives the window that client size.
class TForm : public TWinControl {
public:
    static constexpr int DesignFrameWidth = 8;
    static constexpr int DesignFrameHeight = 27;

    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;

    TPosition Position() const { return position_; }
    void SetPosition(TPosition position) { position_ = position; }
    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientWidth(int width);
    void SetClientHeight(int height);
    bool AutoScroll() const { return autoScroll_; }
    void SetAutoScroll(bool on);

    // Shows the form and runs a nested event loop until ModalResult is set
    // or the form is closed (which sets mrCancel); returns ModalResult.
    TModalResult ShowModal();
    TModalResult ModalResult() const { return modalResult_; }
    void SetModalResult(TModalResult result);
    void Show();
    bool Showing() const;

    // The vertical scroll range of the client area: the docked strips'
    // heights, when AutoScroll is on.
    int VertScrollRange() const;

    TRect ClientRect() const override;
    QWidget* ClientWidget() const override;
    void Realign() override;

    bool ReadProperty(Reader& reader, std::string_view name, const DfmValue& value) override;
    void Loaded() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;

protected:
    // Derived forms call this first in their constructor: it reads the
    // definition that the form's Published declarations name.
    void InitInheritedComponent(std::string_view resourceName);
    virtual void DeclarePublished(Published&) {}

    void CaptionChanged() override;
    void BoundsChanged() override;

private:
    friend class FormWindow;
    void WindowResized(int clientWidth, int clientHeight);
    void WindowCloseRequested();

    FormWindow* window_;
    TPosition position_ = TPosition::poDesigned;
    bool autoScroll_ = true;
    TModalResult modalResult_ = mrNone;
    QEventLoop* modalLoop_ = nullptr;
    bool placed_ = false;
    // The text height the layout was designed for; when the form's font
    // measures otherwise, every position and size is scaled by the ratio.
    int designTextHeight_ = 13;
};

// The busy cursor over every window of the program while it lives, as the
// original's Screen->Cursor = crHourGlass around a call that blocks the GUI
// thread: set and sent to the display at once (no event is handled, so no
// input gets in before the call), restored on destruction. Nests.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

}  // namespace vcl
