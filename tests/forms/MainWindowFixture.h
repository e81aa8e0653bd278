#pragma once

// The main window created as the program creates it, on the offscreen
// platform, with a scripted device library that offers one compatible
// device at the automatic index.

#include "forms/Unit1.h"

#include "support/FakeQuarlin.h"
#include "support/QtTestSupport.h"

#include <QTest>
#include <QWidget>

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
        ASSERT_TRUE(testsupport::WaitFor([&] { return form->ClientWidth() == width && form->ClientHeight() == height; }));
    }

    vcl::TControl& Control(const std::string& name)
    {
        auto* control = dynamic_cast<vcl::TControl*>(form->FindComponent(name));
        if (control == nullptr) throw std::runtime_error("no control " + name);
        return *control;
    }

    TForm1* form = nullptr;
};
