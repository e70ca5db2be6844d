// The fixture of the GUI tests: a form per test, shown and active on request; and readable
// failure messages for Qt strings.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTest>
#include <QWidget>
#include <ostream>

#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"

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

// A right click on a point of control as the window system brings it (the press to the
// control's window, which hands the context menu on), with the pop-up menu that comes up
// answered by choosing the item captioned choice without '&' (none: dismissed). Gives the
// menu's items as offered: the caption without '&', "-" for a line, a trailing " (off)" for
// a disabled item; nothing when no pop-up menu of the platform came (a menu of Qt's own is
// closed unused).
inline QStringList RightClickMenu(vcl::TControl* control, const QString& choice = {}, QPoint at = {5, 5})
{
    QStringList offered;
    vcl::TScriptedDialogs script([&](const vcl::TDialogRequest& r) {
        vcl::TDialogAnswer answer;
        if (r.Kind != vcl::TDialogKind::PopupMenu || !r.Menu) return answer;
        vcl::TMenuItem* items = r.Menu->Items();
        for (int i = 0; i < items->Count(); ++i) {
            vcl::TMenuItem* item = items->Items(i);
            const QString caption = vcl::StripHotkey(item->Caption());
            offered << (item->IsLine() ? QStringLiteral("-") : caption + (item->Enabled() ? QString() : QStringLiteral(" (off)")));
            if (!choice.isEmpty() && caption == choice) answer.Item = item;
        }
        return answer;
    });
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    closer.start(50);
    QWidget* w = control->ClientWidget();
    QWidget* top = w->window();
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, w->mapTo(top, at));
    QApplication::processEvents();
    return offered;
}

}  // namespace uitest
