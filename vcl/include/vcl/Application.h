#pragma once

// The application object, its exception box and the process's way out.

#include "Classes.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class QApplication;

namespace vcl {

// Only declared: the forms are above the application, which they tell of
// their events (an exception, the main form closed); CreateForm needs the
// form's class complete where it is instantiated.
class TForm;

// The application: the Qt application behind it, the forms it owns, the main
// form and the standard exception box.
class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    // Starts the window system connection. The program's arguments are not
    // passed on: the application reads none.
    void Initialize();

    // Creates a form owned by the application. The first is the main form:
    // Run shows it, and closing it ends the application.
    template <class T>
    void CreateForm(T*& reference)
    {
        reference = New<T>(this);
        if (mainForm_ != nullptr) return;
        mainForm_ = reference;
        showMainForm_ = [reference] { reference->Show(); };
    }

    // Shows the main form and dispatches events until Terminate.
    void Run();
    void Terminate();

    TForm* MainForm() const { return mainForm_; }
    // The executable's name without folder, cut at its first full stop,
    // the characters after the first in lower case.
    const std::string& Title() const { return title_; }
    // The ID of the program's menu entry (its .desktop file's name without
    // the suffix), by which desktops match its windows to the entry and its
    // icon: the Wayland app_id. Set before Initialize; none by default.
    const std::string& DesktopEntryId() const { return desktopEntryId_; }
    void SetDesktopEntryId(std::string id) { desktopEntryId_ = std::move(id); }
    // The name Qt knows the process by (its first argument: the window
    // class on X), from the program. Set before Initialize; the
    // executable's file name by default.
    const std::string& ProgramName() const { return programName_; }
    void SetProgramName(std::string name) { programName_ = std::move(name); }

    // The standard exception box: the message (with a full stop where it
    // needs one), the title as caption, an error icon and OK.
    void ShowException(const std::exception& e);
    // The same for any thrown object, as a catch (...) has it: one that is
    // no std::exception carries no message and shows UnknownExceptionText.
    void ShowException(std::exception_ptr error);
    static constexpr const char* UnknownExceptionText = "Unknown exception";

    // The text the exception box shows for a message.
    static std::string ExceptionText(const std::string& message);

private:
    void LoadDialogFont();
    void ReadRegionalSettings();
    friend class TForm;
    void MainFormClosed();

    std::unique_ptr<QApplication> qapp_;
    TForm* mainForm_ = nullptr;
    // The main form's Show, taken where its class is known.
    std::function<void()> showMainForm_;
    bool terminated_ = false;
    std::string title_;
    std::string desktopEntryId_;
    std::string programName_;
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
