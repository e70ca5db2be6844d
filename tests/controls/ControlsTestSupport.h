// Shared pieces of the controls' tests: a shown, active form per test, pixels read back from
// controls, and client datasets to bind to.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <memory>
#include <ostream>
#include <string>

#include "platform/db/DBClient.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Graphics.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace ctltest {

// A form of 400 x 300 at (20, 20) owned by the application, shown and active; freed after the
// test.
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
        vcl::Application->OnException = {};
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
    // Puts a control on the form at the given bounds.
    template <typename T>
    T* Place(int left, int top, int width, int height)
    {
        auto* c = new T(form);
        c->SetParent(form);
        c->SetBounds(left, top, width, height);
        return c;
    }

    vcl::TForm* form = nullptr;
};

// The control's pixels as painted now (its children and overlays included).
inline QImage Pixels(vcl::TControl* control)
{
    QApplication::processEvents();
    return control->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline QColor Rgb(vcl::TColor color) { return vcl::ToQColor(color); }

// An open client dataset of ID (integer) and the given string fields, with rows.
struct TestTable {
    std::unique_ptr<vcl::TClientDataSet> DataSet = std::make_unique<vcl::TClientDataSet>();
    std::unique_ptr<vcl::TDataSource> Source = std::make_unique<vcl::TDataSource>();
    TestTable() { Source->SetDataSet(DataSet.get()); }
};

}  // namespace ctltest
