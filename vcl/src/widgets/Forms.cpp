#include "vcl/Forms.h"

#include "QtSupport.h"
#include "vcl/SysUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>

#include <xcb/xcb.h>

namespace vcl {

// The top-level widget of a form: the client area holds a content widget
// (the children's parent) and, when the docked strips do not fit, a
// vertical scroll bar that moves the content.
class FormWindow : public QWidget {
public:
    explicit FormWindow(TForm& form)
        : form_(form), content_(new QWidget(this)), bar_(new QScrollBar(Qt::Vertical, this))
    {
        bar_->hide();
        QObject::connect(bar_, &QScrollBar::valueChanged, content_, [this](int value) { content_->move(0, -value); });
        QObject::connect(qApp, &QApplication::focusChanged, this,
                         [this](QWidget*, QWidget* now) { ScrollInView(now); });
    }

    QWidget* Content() const { return content_; }
    QScrollBar* Bar() const { return bar_; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        Guarded([&] { form_.WindowResized(width(), height()); });
    }
    void closeEvent(QCloseEvent* event) override
    {
        event->accept();
        Guarded([&] { form_.WindowCloseRequested(); });
    }
    void wheelEvent(QWheelEvent* event) override
    {
        if (bar_->isVisible()) QApplication::sendEvent(bar_, event);
    }

private:
    // Automatic scrolling: a control that gets the focus (by Tab or
    // otherwise) is scrolled into view, or its top when it is taller.
    void ScrollInView(QWidget* focused)
    {
        if (focused == nullptr || !bar_->isVisible() || !content_->isAncestorOf(focused)) return;
        const QRect r(focused->mapTo(content_, QPoint(0, 0)), focused->size());
        const int top = bar_->value();
        if (r.top() < top)
            bar_->setValue(r.top());
        else if (r.bottom() + 1 > top + height())
            bar_->setValue(std::min(r.top(), r.bottom() + 1 - height()));
    }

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
    DeclarePublished(published);
    ReadComponentResource(*this, published, resourceName);
}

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
    } catch (...) {
        Application->ShowException(std::current_exception());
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
    if (!autoScroll_) return 0;
    std::vector<DockChild> docked;
    for (int i = 0; i < ControlCount(); ++i) {
        TControl* c = Controls(i);
        if (c->Visible()) docked.push_back({c->Align(), c->BoundsRect()});
    }
    return DockedExtent(docked, true);
}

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
    bar->setRange(0, scroll ? range - height : 0);
    bar->setPageStep(std::max(1, height));
    bar->setSingleStep(8);
    window_->Content()->setGeometry(0, -bar->value(), std::max(0, width - barWidth), scroll ? range : height);
    TWinControl::Realign();
}

void TForm::BoundsChanged()
{
    // Only the size: where the window goes is settled when it is first shown.
    if (window_->size() != QSize(ClientWidth(), ClientHeight())) window_->resize(ClientWidth(), ClientHeight());
    Realign();
}

void TForm::WindowResized(int clientWidth, int clientHeight)
{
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
    modalResult_ = mrNone;
    window_->setWindowModality(Qt::ApplicationModal);
    Show();
    QEventLoop loop;
    modalLoop_ = &loop;
    while (modalResult_ == mrNone) loop.exec();
    modalLoop_ = nullptr;
    window_->hide();
    SetVisible(false);
    window_->setWindowModality(Qt::NonModal);
    return modalResult_;
}

void TForm::SetModalResult(TModalResult result)
{
    modalResult_ = result;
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
    if (name == "Position")
        SetPosition(reader.Enum(value, kPositions));
    else if (name == "ClientWidth")
        SetClientWidth(reader.Integer(value));
    else if (name == "ClientHeight")
        SetClientHeight(reader.Integer(value));
    else if (name == "AutoScroll")
        SetAutoScroll(reader.Boolean(value));
    else if (name == "TextHeight") {
        // The layout is scaled by the ratio of the measured to this height.
        const int height = reader.Integer(value);
        if (height < 1) reader.Fail("must be 1 or more, not " + std::to_string(height));
        designTextHeight_ = height;
    } else if (name == "PixelsPerInch") {
        // Qt's coordinates are device independent: 96 per inch, whatever the screen.
        if (reader.Integer(value) != 96) reader.Fail("definitions are made at 96 pixels per inch");
    } else if (name == "OnCreate")
        OnCreate = reader.Event(value);
    else if (name == "OnDestroy")
        OnDestroy = reader.Event(value);
    else if (name == "Visible") {
        // A form is shown by the program, never by its definition.
        reader.Boolean(value);
    } else
        return TWinControl::ReadProperty(reader, name, value);
    return true;
}

namespace {

// Sends what Qt has queued for the display without handling any event: a
// cursor change is a request Qt's X connection holds until its next flush.
void FlushToDisplay()
{
    // Only xcb's connection: the offscreen platform answers as an X11
    // application too, without one.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        if (xcb_connection_t* connection = x11->connection()) xcb_flush(connection);
}

}  // namespace

TBusyCursor::TBusyCursor()
{
    if (qGuiApp == nullptr) return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    FlushToDisplay();
}

TBusyCursor::~TBusyCursor()
{
    if (qGuiApp == nullptr || QGuiApplication::overrideCursor() == nullptr) return;
    QGuiApplication::restoreOverrideCursor();
    FlushToDisplay();
}

}  // namespace vcl
