#include "vcl/Application.h"

#include "QtSupport.h"
#include "platform/Fonts.h"
#include "platform/WindowSystemProbe.h"
#include "vcl/ImageResource.h"
#include "vcl/SysUtils.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QtGui/qguiapplication_platform.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <xcb/xcb.h>

#include <unistd.h>

namespace vcl {

TApplication* Application = new TApplication;

namespace {

// The definitions' face. Debian's fonts-wine package installs it outside
// fontconfig's directories, as a bitmap-only face with strikes for 96 dpi.
constexpr const char* kDialogFontFamily = "MS Sans Serif";
constexpr const char* kDialogFontDirectory = "/usr/share/wine/fonts";

// Re-reads the regional settings when the system announces a change.
class LocaleWatcher : public QObject {
public:
    LocaleWatcher(QObject* parent, std::function<void()> changed) : QObject(parent), changed_(std::move(changed)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::LocaleChange && watched == qApp) changed_();
        return false;
    }

private:
    std::function<void()> changed_;
};

// The executable's file name without its folder; "Application" when it
// cannot be read.
std::string ExecutableName()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    std::string name;
    if (length > 0 && static_cast<std::size_t>(length) < sizeof path) {
        const std::string_view link(path, static_cast<std::size_t>(length));
        name = link.substr(link.rfind('/') + 1);
    }
    return name.empty() ? "Application" : name;
}

std::string DefaultTitle()
{
    std::string name = ExecutableName();
    name = name.substr(0, name.find('.'));
    for (std::size_t i = 1; i < name.size(); ++i)
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return name;
}

}  // namespace

TApplication::TApplication() : TComponent(nullptr), title_(DefaultTitle()), programName_(ExecutableName()) {}

namespace {

// Qt's X connection while the application has one. Qt's xcb plugin ends the
// process with exit(1) when the connection breaks (the X server ended under
// the program, at the end of a session), where the program's end is always
// code 0. An exit while the connection is broken ends with 0 instead: the
// output flushed, then _Exit, which leaves out the exit handlers and
// destructors still to come, none of which has a display to work with.
std::atomic<xcb_connection_t*> xConnection{nullptr};

void EndWithZeroWhenTheDisplayIsGone()
{
    xcb_connection_t* connection = xConnection.load();
    if (connection == nullptr || xcb_connection_has_error(connection) == 0) return;
    std::fflush(nullptr);
    std::_Exit(0);
}

void WatchTheDisplay()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return;
    static const bool registered = std::atexit(EndWithZeroWhenTheDisplayIsGone) == 0;
    if (registered) xConnection = x11->connection();
    // A write to the broken connection would end the process with SIGPIPE
    // before Qt sees the break; ignored, the write fails and Qt ends it.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

TApplication::~TApplication()
{
    // Forms first, while the Qt application they need still exists.
    while (ComponentCount() > 0) Free(Components(ComponentCount() - 1));
    // Qt closes its connection with the application.
    xConnection = nullptr;
    qapp_.reset();
}

void TApplication::Initialize()
{
    if (qapp_) return;
    // Qt must not see the program's arguments: the application takes none.
    // It is told the platform the window system check found, which may be
    // one it would not try itself (Wayland beside a DISPLAY that is gone).
    static char option[] = "-platform";
    static std::string name, platform;
    static char* argv[4];
    static int argc;
    name = programName_;
    platform = CheckedPlatform();
    argc = 0;
    argv[argc++] = name.data();
    if (!platform.empty()) {
        argv[argc++] = option;
        argv[argc++] = platform.data();
    }
    argv[argc] = nullptr;
    // Before Qt connects: the Wayland platform names the window's app_id
    // after it when the first window is made.
    if (!desktopEntryId_.empty()) QGuiApplication::setDesktopFileName(ToQString(desktopEntryId_));
    // Where another CPU can take it, the font configuration is read while Qt
    // connects to the display and loads its platform plugin: it is the
    // larger part of starting, and the two need nothing of each other
    // (fontconfig is thread-safe). On one CPU a thread would only take turns
    // with Qt, so there it is read where first needed.
    std::jthread fontConfiguration;
    if (fonts::MayRunAlongside()) fontConfiguration = std::jthread(fonts::LoadConfiguration);
    qapp_ = std::make_unique<QApplication>(argc, argv);
    WatchTheDisplay();
    CloseWindowSystemProbe();
    qapp_->setQuitOnLastWindowClosed(false);
    // The classic look the layouts were designed in: etched group frames on
    // the window colour, scroll bars always drawn. QT_STYLE_OVERRIDE wins.
    if (qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) QApplication::setStyle(QStringLiteral("Windows"));
    if (fontConfiguration.joinable()) fontConfiguration.join();
    LoadDialogFont();
    if (const TImageResource* icon = TImageResource::Find("MAINICON"))
        qapp_->setWindowIcon(QIcon(QPixmap::fromImage(ToQImage(*icon))));
    ReadRegionalSettings();
    qapp_->installEventFilter(new LocaleWatcher(qapp_.get(), [this] { ReadRegionalSettings(); }));
}

void TApplication::LoadDialogFont()
{
    const std::optional<fonts::Face> face = fonts::FindFace(kDialogFontFamily, {kDialogFontDirectory});
    if (!face || QFontDatabase::addApplicationFont(ToQString(face->file)) < 0 || face->scalable) return;
    // Without a face to stand in (no scalable font at all), Qt's own
    // fallback draws the text, as it does when the face is missing.
    fonts::SetBitmapFace(kDialogFontFamily, *face);
}

void TApplication::ReadRegionalSettings()
{
    const QString point = QLocale().decimalPoint();
    FormatSettings.DecimalSeparator = point.isEmpty() ? "." : FromQString(point);
}

void TApplication::Run()
{
    if (!showMainForm_ || terminated_) return;
    showMainForm_();
    if (!terminated_) qapp_->exec();
}

void TApplication::Terminate()
{
    terminated_ = true;
    if (qapp_) qapp_->quit();
}

void TApplication::MainFormClosed()
{
    Terminate();
}

std::string TApplication::ExceptionText(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

void TApplication::ShowException(const std::exception& e)
{
    const std::string text = ExceptionText(e.what());
    if (!qapp_) {
        std::fprintf(stderr, "%s: %s\n", title_.c_str(), text.c_str());
        return;
    }
    QMessageBox box(QMessageBox::Critical, ToQString(title_), ToQString(text), QMessageBox::Ok);
    box.exec();
}

void TApplication::ShowException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception(UnknownExceptionText));
    }
}

ApplicationLifetime::~ApplicationLifetime()
{
    TObject::Free(Application);
    Application = nullptr;
}

void Halt(int exitCode)
{
    TObject::Free(Application);
    Application = nullptr;
    std::exit(exitCode);
}

void Guarded(const std::function<void()>& action)
{
    try {
        action();
    } catch (...) {
        if (Application != nullptr) Application->ShowException(std::current_exception());
    }
}

}  // namespace vcl
