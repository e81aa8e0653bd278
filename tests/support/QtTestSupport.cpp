/*
 * Drives windows from inside the event loop under test. WhenShown and AcceptNextMessageBox hand a
 * finder and an action to Watch, whose polling timer also fires within modal loops; EndWatches
 * finds those timers by their shared object name, while WaitFor pumps events itself.
 */
#include "QtTestSupport.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

QWidget* FindWindow(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
}

namespace {

const char* const WatchName = "testsupport::Watch";

// Looks for a widget every few milliseconds from whatever event loop runs,
// a modal one included, and acts on it once found; gives up after timeoutMs.
void Watch(std::function<QWidget*()> find, std::function<void(QWidget*)> act, std::function<void()> timedOut,
           int timeoutMs)
{
    // Owned by the application, so that a watch still running when a test
    // ends goes with it.
    auto* timer = new QTimer(qApp);
    timer->setObjectName(WatchName);
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* found = find();
        // The search comes before the time check, so a window found on a late tick is still acted
        // on.
        if (found == nullptr && elapsed->elapsed() <= timeoutMs) return;
        // Stopped before acting, since the action may run a nested event loop in which another
        // tick would act twice. deleteLater, because the timer is still emitting its signal here.
        timer->stop();
        timer->deleteLater();
        if (found != nullptr)
            act(found);
        else
            timedOut();
    });
    timer->start(5);
}

}  // namespace

void WhenShown(const QString& title, std::function<void(QWidget*)> action, int timeoutMs)
{
    Watch([title] { return FindWindow(title); }, std::move(action),
          [=] { ADD_FAILURE() << "no window '" << title.toStdString() << "' within " << timeoutMs << " ms"; },
          timeoutMs);
}

std::shared_ptr<const MessageBoxSeen> AcceptNextMessageBox(int timeoutMs)
{
    auto seen = std::make_shared<MessageBoxSeen>();
    const auto findBox = []() -> QWidget* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible()) return w;
        return nullptr;
    };
    // A timeout is silent here: `shown` simply stays false for the caller to check.
    Watch(
        findBox,
        [seen](QWidget* w) {
            auto* box = static_cast<QMessageBox*>(w);
            seen->shown = true;
            seen->caption = box->windowTitle();
            seen->text = box->text();
            seen->icon = box->icon();
            box->button(QMessageBox::Ok)->click();
        },
        [] {}, timeoutMs);
    return seen;
}

void EndWatches()
{
    // The name keeps the application's other timers out of this.
    for (QTimer* watch : qApp->findChildren<QTimer*>(WatchName, Qt::FindDirectChildrenOnly)) delete watch;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < timeoutMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    // Asked again, so a condition met during the last round counts even past the limit; `done`
    // must therefore bear repeated calls.
    return done();
}

}  // namespace testsupport
