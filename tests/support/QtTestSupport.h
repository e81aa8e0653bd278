#pragma once

// Helpers for driving the windows on Qt's offscreen platform.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace testsupport {

// The visible top-level window with that title, or null.
QWidget* FindWindow(const QString& title);

// Runs `action` on the window with that title as soon as it is shown, from
// within whatever event loop is running then (a modal loop included).
// Gives up, failing the test, after timeoutMs. A watch lasts no longer than
// the test that set it (EndWatches): one that a test leaves waiting, for a
// window it expects never to see, must not act in the next test.
void WhenShown(const QString& title, std::function<void(QWidget*)> action, int timeoutMs = 5000);

// As WhenShown, for the next message box: records its caption and text and
// presses OK. The record is shared with the watch, which may outlive the
// caller's handle.
struct MessageBoxSeen {
    bool shown = false;
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};
std::shared_ptr<const MessageBoxSeen> AcceptNextMessageBox(int timeoutMs = 5000);

// Ends every watch still waiting; the test main calls it as each test ends.
void EndWatches();

// Processes events until `done` or timeoutMs; returns done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000);

}  // namespace testsupport
