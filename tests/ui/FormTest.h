// The fixture of the GUI tests: a form per test, shown and active on request; and readable
// failure messages for Qt strings.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QTest>
#include <QWidget>
#include <ostream>

#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace uitest {

// A form of 400 x 300 owned by the application, shown and active; freed after the test.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vcl::TDialogScript::Reset();
        form = new vcl::TForm(vcl::Application);
        form->SetBounds(20, 20, 400, 300);
    }
    void TearDown() override
    {
        vcl::Free(form);
        QApplication::processEvents();
        vcl::TDialogScript::Reset();
    }
    // Shows the form and makes it the active window, so keys reach its focused control.
    void ShowActive()
    {
        form->Show();
        QWidget* w = form->Widget();
        QApplication::setActiveWindow(w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QApplication::processEvents();
    }

    vcl::TForm* form = nullptr;
};

}  // namespace uitest
