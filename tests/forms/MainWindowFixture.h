#pragma once

// The main window created as the program creates it, on the offscreen
// platform, with a scripted device library that offers one compatible
// device at the automatic index.

#include "Unit1.h"

#include "support/FakeQuarlin.h"
#include "support/QtTestSupport.h"

#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::Reset();
        fake::Lib().devices[-3] = {0, 0x8040, true};
        form = vcl::New<TForm1>(vcl::Application);
    }
    void TearDown() override { vcl::TObject::Free(form); }

    void ShowAndActivate()
    {
        form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
        form->Widget()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
    }

    // Gives the window a new client size, as the user's resizing does.
    void ResizeClient(int width, int height)
    {
        form->Widget()->resize(width, height);
        ASSERT_TRUE(
            testsupport::WaitFor([&] { return form->ClientWidth() == width && form->ClientHeight() == height; }));
    }

    vcl::TControl& Control(const std::string& name)
    {
        auto* control = dynamic_cast<vcl::TControl*>(form->FindComponent(name));
        if (control == nullptr) throw std::runtime_error("no control " + name);
        return *control;
    }

    // Mouse input through the window, as the window system delivers it: Qt
    // itself turns two quick presses into a double-click and routes a
    // release to the widget that got the press.
    QWindow* Window() { return form->Widget()->windowHandle(); }
    QPoint Centre(QWidget* w) { return w->mapTo(form->Widget(), w->rect().center()); }
    void Click(QWidget* w) { QTest::mouseClick(Window(), Qt::LeftButton, {}, Centre(w)); }

    TForm1* form = nullptr;
};

// The same window, shown and active, ready for input.
class ShownMainWindowTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ShowAndActivate();
    }
};
