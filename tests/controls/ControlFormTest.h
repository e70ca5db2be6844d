// Shared pieces of the controls' tests: a shown, active form per test with controls placed on
// it, pixels read back from controls, and client datasets to bind to.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <memory>

#include "platform/db/DBClient.h"
#include "platform/ui/Graphics.h"
#include "tests/ui/FormTest.h"

namespace ctltest {

// The GUI tests' form (400 x 300 at 20, 20); the application's exception handler is cleared
// after each test.
class FormTest : public uitest::FormTest {
protected:
    void TearDown() override
    {
        uitest::FormTest::TearDown();
        vcl::Application->OnException = {};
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
};

// The control's pixels as painted now (its children and overlays included).
inline QImage Pixels(vcl::TControl* control)
{
    QApplication::processEvents();
    return control->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline QColor Rgb(vcl::TColor color) { return vcl::ToQColor(color); }

// A client dataset and a data source on it.
struct TestTable {
    std::unique_ptr<vcl::TClientDataSet> DataSet = std::make_unique<vcl::TClientDataSet>();
    std::unique_ptr<vcl::TDataSource> Source = std::make_unique<vcl::TDataSource>();
    TestTable() { Source->SetDataSet(DataSet.get()); }
};

}  // namespace ctltest
