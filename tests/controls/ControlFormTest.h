// Shared pieces of the controls' tests: a shown, active form per test with controls placed on
// it, pixels read back from controls, and client datasets to bind to.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "platform/db/DBClient.h"
#include "platform/ui/Graphics.h"
#include "tests/controls/ErrorOf.h"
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

// A click as the window system brings it: to the control's top-level window, which hands it
// on (the popup hooks see it before the focus moves).
inline void ClickAt(vcl::TControl* c, QPoint p, Qt::MouseButton button = Qt::LeftButton)
{
    QWidget* w = c->ClientWidget();
    QWidget* top = w->window();
    QTest::mouseClick(top->windowHandle(), button, {}, w->mapTo(top, p));
}

// A press and release on a drop-down combo's button.
template <class Combo>
void PressDropButton(Combo* c)
{
    ClickAt(c->DropButton(), QPoint(3, 3));
}

// The mouse moved over a control's point, as the window system brings it.
inline void MoveTo(vcl::TControl* c, QPoint p)
{
    QWidget* w = c->ClientWidget();
    QWidget* top = w->window();
    QTest::mouseMove(top->windowHandle(), w->mapTo(top, p));
}

// An open client dataset with the given string fields (name, size) after the integer ID, and
// rows.
inline void Fill(vcl::TClientDataSet& ds, std::initializer_list<std::pair<const char*, int>> strings,
                 std::initializer_list<std::initializer_list<vcl::Variant>> rows)
{
    ds.FieldDefs().Clear();
    ds.FieldDefs().Add("ID", vcl::ftInteger, 0, false);
    for (auto [name, size] : strings) ds.FieldDefs().Add(name, vcl::ftString, size);
    ds.CreateDataSet();
    for (auto row : rows) ds.AppendRecord(row);
    ds.First();
}

// A client dataset and a data source on it.
struct TestTable {
    std::unique_ptr<vcl::TClientDataSet> DataSet = std::make_unique<vcl::TClientDataSet>();
    std::unique_ptr<vcl::TDataSource> Source = std::make_unique<vcl::TDataSource>();
    TestTable() { Source->SetDataSet(DataSet.get()); }
};

}  // namespace ctltest
