#pragma once

// Forms and the application object.

#include "Controls.h"
#include "Streaming.h"

#include <memory>

class QApplication;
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

    // The text height the layout was designed for; when the form's font
    // measures otherwise, every position and size is scaled by the ratio.
    int DesignTextHeight() const { return designTextHeight_; }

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
    void WindowShown();

    FormWindow* window_;
    TPosition position_ = TPosition::poDesigned;
    bool autoScroll_ = true;
    TModalResult modalResult_ = mrNone;
    QEventLoop* modalLoop_ = nullptr;
    bool placed_ = false;
    int designTextHeight_ = 13;
};

// The application: the Qt application behind it, the forms it owns, the main
// form and the standard exception box.
class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    // Starts the window system connection. The program's arguments are not
    // passed on: the application reads none.
    void Initialize();

    template <class T>
    void CreateForm(T*& reference)
    {
        reference = New<T>(this);
        if (mainForm_ == nullptr) mainForm_ = reference;
    }

    // Shows the main form and dispatches events until Terminate.
    void Run();
    void Terminate();

    TForm* MainForm() const { return mainForm_; }
    // The executable's name without folder, cut at its first full stop,
    // the characters after the first in lower case.
    const std::string& Title() const { return title_; }

    // The standard exception box: the message (with a full stop where it
    // needs one), the title as caption, an error icon and OK.
    void ShowException(const std::exception& e);
    // Reports an exception that an event handler let through.
    void HandleException(const std::exception& e);

    // The text the exception box shows for a message.
    static std::string ExceptionText(const std::string& message);

private:
    void ReadRegionalSettings();
    friend class TForm;
    void MainFormClosed();

    std::unique_ptr<QApplication> qapp_;
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
    std::string title_;
};

// The one application object; it exists from the start of the process.
extern TApplication* Application;

// Destroys the application object and its forms when the entry point returns.
class ApplicationLifetime {
public:
    ApplicationLifetime() = default;
    ApplicationLifetime(const ApplicationLifetime&) = delete;
    ApplicationLifetime& operator=(const ApplicationLifetime&) = delete;
    ~ApplicationLifetime();
};

// Ends the process with the given code through the ordinary exit path: the
// application object and its forms are destroyed first.
[[noreturn]] void Halt(int exitCode);

// Runs a handler on behalf of a user's action: an exception it throws is
// shown in the exception box and the program goes on.
void Guarded(const std::function<void()>& action);

}  // namespace vcl
