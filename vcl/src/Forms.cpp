/*
 * Runs forms and the application object on top of Qt widgets. A form reads its definition through
 * the reader, is scaled to the measured font, and is then shown plainly or modally. Its bounds
 * count a nominal design frame, while the Qt window covers just the client area, so sizes are
 * converted in both directions between the two. Window events reach the form through Guarded,
 * which turns exceptions into the standard message box. The application object exists before Qt
 * does: Initialize must come before a form is created, and Run then shows the main form and loops
 * until Terminate.
 */
#include "vcl/Forms.h"

#include "QtSupport.h"
#include "vcl/SysUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace vcl {

// Made while the program's globals are initialised, so its constructor must not need Qt.
// ApplicationLifetime or Halt frees it and sets the pointer to null, which Guarded tests.
TApplication* Application = new TApplication;

// The top-level widget of a form: the client area holds a content widget
// (the children's parent) and, when the docked strips do not fit, a
// vertical scroll bar that moves the content.
class FormWindow : public QWidget {
public:
    // The form is still being constructed when it passes itself in, so the reference is just
    // stored here. Content and bar are children of this widget, and Qt deletes them with it.
    explicit FormWindow(TForm& form) : form_(form), content_(new QWidget(this)), bar_(new QScrollBar(Qt::Vertical, this))
    {
        bar_->hide();
        QObject::connect(bar_, &QScrollBar::valueChanged, content_, [this](int value) { content_->move(0, -value); });
    }

    QWidget* Content() const { return content_; }
    QScrollBar* Bar() const { return bar_; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // An exception must not travel through Qt's event dispatch, so it is caught and reported
        // inside the handler.
        Guarded([&] { form_.WindowResized(width(), height()); });
    }
    void closeEvent(QCloseEvent* event) override
    {
        // Accepting lets Qt hide the window; the form then updates its own state to match.
        event->accept();
        Guarded([&] { form_.WindowCloseRequested(); });
    }
    void wheelEvent(QWheelEvent* event) override
    {
        if (bar_->isVisible()) QApplication::sendEvent(bar_, event);
    }

private:
    TForm& form_;
    QWidget* content_;
    QScrollBar* bar_;
};

namespace {

constexpr std::pair<const char*, TPosition> kPositions[] = {
    {"poDesigned", TPosition::poDesigned},
    {"poDefault", TPosition::poDefault},
    {"poDefaultPosOnly", TPosition::poDefaultPosOnly},
    {"poDefaultSizeOnly", TPosition::poDefaultSizeOnly},
    {"poScreenCenter", TPosition::poScreenCenter},
};

// Where Debian's fonts-wine package puts its "MS Sans Serif" face. Only the
// TrueType file is usable: Qt draws no glyphs from the .fon bitmap fonts.
constexpr const char* kDialogFontFiles[] = {"/usr/share/wine/fonts/ms_sans_serif.ttf"};

// Re-reads the regional settings when the system announces a change.
class LocaleWatcher : public QObject {
public:
    LocaleWatcher(QObject* parent, std::function<void()> changed) : QObject(parent), changed_(std::move(changed)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A filter on the application object sees the events of other objects too, so the test on
        // the receiver keeps one change from being read several times. Returning false lets the
        // event go on.
        if (event->type() == QEvent::LocaleChange && watched == qApp) changed_();
        return false;
    }

private:
    std::function<void()> changed_;
};

std::string DefaultTitle()
{
    // The overload with an error code reports a failed link lookup without throwing. A program at
    // /opt/MyTool.bin gets the title "Mytool": cut at the first dot, with all but the first
    // character put in lower case.
    std::error_code error;
    std::string name = std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
    if (error || name.empty()) name = "Application";
    name = name.substr(0, name.find('.'));
    for (std::size_t i = 1; i < name.size(); ++i)
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return name;
}

}  // namespace

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner), window_(new FormWindow(*this))
{
    SetWidget(window_);
    SetVisible(false);
}

TForm::~TForm() = default;

void TForm::InitInheritedComponent(std::string_view resourceName)
{
    Published published;
    // The tables must be filled before the read, which looks up fields and event methods in them
    // by name.
    DeclarePublished(published);
    ReadComponentResource(*this, published, resourceName);
}

// Scales the layout by the ratio of the font's measured height to the text height the definition
// was made with. With a design height of 13 and a measured 16, a client width of 400 becomes 492.
// The client size is saved before the children are scaled, so it is scaled exactly once.
void TForm::Loaded()
{
    TWinControl::Loaded();
    const int measured = QFontMetrics(ToQFont(Font())).height();
    if (measured > 0 && measured != designTextHeight_) {
        const int width = ClientWidth();
        const int height = ClientHeight();
        for (int i = 0; i < ControlCount(); ++i) Controls(i)->ChangeScale(measured, designTextHeight_);
        SetClientWidth(MulDiv(width, measured, designTextHeight_));
        SetClientHeight(MulDiv(height, measured, designTextHeight_));
    }
}

void TForm::AfterConstruction()
{
    // An exception in OnCreate is reported and ends the handler only: the
    // form is still created.
    try {
        if (OnCreate) OnCreate(this);
    } catch (const std::exception& e) {
        Application->HandleException(e);
    }
}

void TForm::BeforeDestruction()
{
    if (OnDestroy) OnDestroy(this);
}

int TForm::ClientWidth() const
{
    return std::max(0, Width() - DesignFrameWidth);
}

int TForm::ClientHeight() const
{
    return std::max(0, Height() - DesignFrameHeight);
}

void TForm::SetClientWidth(int width)
{
    SetWidth(width + DesignFrameWidth);
}

void TForm::SetClientHeight(int height)
{
    SetHeight(height + DesignFrameHeight);
}

void TForm::SetAutoScroll(bool on)
{
    autoScroll_ = on;
    Realign();
}

int TForm::VertScrollRange() const
{
    // A range of 0 never exceeds the client height, so Realign then hides the scroll bar.
    if (!autoScroll_) return 0;
    std::vector<DockChild> docked;
    for (int i = 0; i < ControlCount(); ++i) {
        TControl* c = Controls(i);
        if (c->Visible()) docked.push_back({c->Align(), c->BoundsRect()});
    }
    return DockedExtent(docked, true);
}

// Unlike ClientWidth and ClientHeight, this is the content widget's size: narrower by a visible
// scroll bar, and as tall as the whole scroll range when there is one.
TRect TForm::ClientRect() const
{
    const QWidget* content = window_->Content();
    return {0, 0, content->width(), content->height()};
}

QWidget* TForm::ClientWidget() const
{
    return window_->Content();
}

void TForm::Realign()
{
    if (Loading()) return;
    // The scroll bar first, since it takes width from the content.
    const int width = ClientWidth();
    const int height = ClientHeight();
    const int range = VertScrollRange();
    QScrollBar* bar = window_->Bar();
    const bool scroll = range > height;
    const int barWidth = scroll ? window_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    bar->setVisible(scroll);
    bar->setGeometry(width - barWidth, 0, barWidth, height);
    // Setting the range also clamps the bar's value, so this must precede the use of that value
    // below. With a height of 300 and a range of 420 the bar runs from 0 to 120; without scrolling
    // its value falls to 0 and the content returns to the top.
    bar->setRange(0, scroll ? range - height : 0);
    bar->setPageStep(std::max(1, height));
    bar->setSingleStep(8);
    window_->Content()->setGeometry(0, -bar->value(), std::max(0, width - barWidth), scroll ? range : height);
    TWinControl::Realign();
}

void TForm::BoundsChanged()
{
    // Only the size: where the window goes is settled when it is first shown.
    if (window_->size() != QSize(ClientWidth(), ClientHeight()))
        window_->resize(ClientWidth(), ClientHeight());
    // Needed even after a resize: Qt holds back the resize event of a hidden window until it is
    // shown.
    Realign();
}

void TForm::WindowResized(int clientWidth, int clientHeight)
{
    // Adds the nominal frame back, so that ClientWidth and ClientHeight return the window's real
    // size.
    AdoptBounds({Left(), Top(), clientWidth + DesignFrameWidth, clientHeight + DesignFrameHeight});
    Realign();
}

void TForm::CaptionChanged()
{
    window_->setWindowTitle(ToQString(Caption()));
}

bool TForm::Showing() const
{
    return window_->isVisible();
}

void TForm::Show()
{
    // Placement and initial focus happen on the first showing alone; later ones keep the position
    // the user left.
    if (!placed_) {
        placed_ = true;
        // The first control in Tab order has the focus when the form opens.
        if (QWidget* first = UpdateTabOrder()) first->setFocus(Qt::OtherFocusReason);
        if (position_ == TPosition::poDesigned) {
            window_->move(Left(), Top());
        } else if (position_ == TPosition::poScreenCenter) {
            if (const QScreen* screen = QGuiApplication::primaryScreen()) {
                const QRect area = screen->availableGeometry();
                window_->move(area.x() + (area.width() - Width()) / 2, area.y() + (area.height() - Height()) / 2);
            }
        }
        // Otherwise the window system picks the corner.
    }
    SetVisible(true);
    window_->show();
    window_->activateWindow();
}

TModalResult TForm::ShowModal()
{
    // Cleared before showing, so a result from an earlier run cannot end this one. A result set
    // while Show is still running is kept, and the loop below is then not entered.
    modalResult_ = mrNone;
    window_->setWindowModality(Qt::ApplicationModal);
    Show();
    QEventLoop loop;
    modalLoop_ = &loop;
    while (modalResult_ == mrNone) loop.exec();
    modalLoop_ = nullptr;
    window_->hide();
    SetVisible(false);
    // Qt applies a change of modality only to a hidden window, hence after hide, just as it is set
    // before Show.
    window_->setWindowModality(Qt::NonModal);
    return modalResult_;
}

void TForm::SetModalResult(TModalResult result)
{
    modalResult_ = result;
    // If a handler sets a result and then mrNone before the loop returns, ShowModal enters the
    // loop again.
    if (modalLoop_ != nullptr && result != mrNone) modalLoop_->quit();
}

void TForm::WindowCloseRequested()
{
    // A modal form closed through its frame ends with Cancel; closing the
    // main form ends the application.
    if (modalLoop_ != nullptr) {
        SetModalResult(mrCancel);
        return;
    }
    SetVisible(false);
    if (Application->MainForm() == this) Application->MainFormClosed();
}

bool TForm::ReadProperty(Reader& reader, std::string_view name, const DfmValue& value)
{
    if (name == "Position") SetPosition(reader.Enum(value, kPositions));
    else if (name == "ClientWidth") SetClientWidth(reader.Integer(value));
    else if (name == "ClientHeight") SetClientHeight(reader.Integer(value));
    else if (name == "AutoScroll") SetAutoScroll(reader.Boolean(value));
    else if (name == "TextHeight") designTextHeight_ = reader.Integer(value);
    else if (name == "PixelsPerInch") {
        // Qt's coordinates are device independent: 96 per inch, whatever the screen.
        if (reader.Integer(value) != 96) reader.Fail("definitions are made at 96 pixels per inch");
    } else if (name == "OnCreate") OnCreate = reader.Event(value);
    else if (name == "OnDestroy") OnDestroy = reader.Event(value);
    else if (name == "Visible") {
        // A form is shown by the program, never by its definition.
        reader.Boolean(value);
    } else return TWinControl::ReadProperty(reader, name, value);
    return true;
}

TApplication::TApplication() : TComponent(nullptr), title_(DefaultTitle()) {}

TApplication::~TApplication()
{
    // Forms first, while the Qt application they need still exists.
    while (ComponentCount() > 0) Free(Components(ComponentCount() - 1));
    qapp_.reset();
}

void TApplication::Initialize()
{
    if (qapp_) return;
    // Qt must not see the program's arguments: the application takes none.
    static int argc = 1;
    // QApplication keeps referring to argc and argv for as long as it lives, so they are static.
    static char name[] = "watchdog-sample";
    static char* argv[] = {name, nullptr};
    qapp_ = std::make_unique<QApplication>(argc, argv);
    // Hiding the last window must not end the program; that is left to MainFormClosed and
    // Terminate.
    qapp_->setQuitOnLastWindowClosed(false);
    // The classic look the layouts were designed in: etched group frames on
    // the window colour, scroll bars always drawn. QT_STYLE_OVERRIDE wins.
    if (qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) QApplication::setStyle(QStringLiteral("Windows"));
    for (const char* file : kDialogFontFiles)
        if (QFile::exists(file)) QFontDatabase::addApplicationFont(file);
    if (QFile::exists(QStringLiteral(":/MAINICON"))) qapp_->setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
    ReadRegionalSettings();
    // The watcher belongs to the Qt application, which the destructor resets, so the captured
    // pointer stays valid for as long as it is used.
    qapp_->installEventFilter(new LocaleWatcher(qapp_.get(), [this] { ReadRegionalSettings(); }));
}

void TApplication::ReadRegionalSettings()
{
    const QString point = QLocale().decimalPoint();
    FormatSettings.DecimalSeparator = point.isEmpty() ? "." : FromQString(point);
}

void TApplication::Run()
{
    if (mainForm_ == nullptr || terminated_) return;
    mainForm_->Show();
    // Quitting before exec has begun has no effect in Qt, so a Terminate called during Show is
    // noticed through the flag.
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
    // Compares the last byte with '.': "Disk full" gains a full stop, while "Stop!" and text
    // already ending in one stay as they are. The cast keeps bytes of multi-byte UTF-8 characters
    // from comparing as negative.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

void TApplication::ShowException(const std::exception& e)
{
    const std::string text = ExceptionText(e.what());
    // Without a Qt application no message box can be opened, so the text goes to standard error.
    if (!qapp_) {
        std::fprintf(stderr, "%s: %s\n", title_.c_str(), text.c_str());
        return;
    }
    QMessageBox box(QMessageBox::Critical, ToQString(title_), ToQString(text), QMessageBox::Ok);
    box.exec();
}

void TApplication::HandleException(const std::exception& e)
{
    ShowException(e);
}

ApplicationLifetime::~ApplicationLifetime()
{
    TObject::Free(Application);
    Application = nullptr;
}

void Halt(int exitCode)
{
    // std::exit does not destroy objects on the stack, so the application and its forms are freed
    // here first.
    TObject::Free(Application);
    Application = nullptr;
    std::exit(exitCode);
}

// Exceptions not derived from std::exception pass through, and once the application is gone a
// caught one is dropped without a message.
void Guarded(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        if (Application != nullptr) Application->HandleException(e);
    }
}

}  // namespace vcl
