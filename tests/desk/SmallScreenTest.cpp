// The shell at 800 x 600 on a display with a window manager (openbox), as a person meets it on
// a small screen: a dialog wider than the screen, a menu taller than it, and a button with the
// keyboard's focus; screenshots of each go into the build folder. CTest runs these under Xvfb
// (desk_small_screen_xvfb); they skip where there is no X server or no openbox.
#include <QGuiApplication>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "MainWindowFixture.h"
#include "desk/Menuhandler.h"
#include "desk/ShellServices.h"
#include "desk/ToolsForms.h"

using namespace vcl;

namespace {

class SmallScreen : public desktest::MainWindowTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) GTEST_SKIP() << "needs openbox";
        const QString ready = wmDir_.filePath(QStringLiteral("ready"));
        windowManager_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + ready});
        ASSERT_TRUE(windowManager_.waitForStarted());
        ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return QFile::exists(ready); }));
        Open("[AccSet]\nName=总店帐套\nCorpName=美沃贸易\nCurrAccYear=2024\nCurrAccMonth=3\nPosYear=2024\nPosMonth=3\n"
             "[Globals]\nUserName=张三\nNewBillTime=2024-03-05\n",
             {1, 2, 5, 6, 7});
    }
    void TearDown() override
    {
        if (windowManager_.state() == QProcess::NotRunning) return;
        MainWindowTest::TearDown();
        windowManager_.terminate();
        windowManager_.waitForFinished();
    }
    // The main window filling the 800 x 600 screen with its account set, active.
    void ShowShell()
    {
        form->SetWindowState(wsNormal);
        form->SetBounds(0, 0, 800, 600);
        form->Show();
        QApplication::processEvents();
        ASSERT_EQ(form->Menu(), form->MainMenu);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
        QTest::qWait(200);
    }
    static void SaveScreen(const char* name)
    {
        ASSERT_FALSE(desktest::SaveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0), name).isEmpty());
    }
    static QRect Screen() { return QGuiApplication::primaryScreen()->geometry(); }

    QTemporaryDir wmDir_;
    QProcess windowManager_;
};

// 外挂程序设置 (880 pixels of layout) opens whole on the screen, its frame and close box
// included, and Escape cancels it.
TEST_F(SmallScreen, TheToolsDialogFitsTheScreenAndEscapeCancelsIt)
{
    ASSERT_NO_FATAL_FAILURE(ShowShell());
    QRect frame;
    TModalResult afterEscape = mrNone;
    TScriptedDialogs dialogs([&](const TDialogRequest& r) {
        TDialogAnswer a;
        a.Result = mrAbort;
        if (auto* tools = dynamic_cast<TToolsSetForm*>(r.Form))
            a.Action = [&, tools](const TDialogRequest&) {
                QWidget* w = tools->Widget();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
                ASSERT_TRUE(QTest::qWaitForWindowActive(w));
                QTest::qWait(300);
                frame = w->frameGeometry();
                SaveScreen("desk_small_tools_set.png");
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Escape);
                afterEscape = tools->ModalResult();
            };
        return a;
    });
    form->muToolSetClick(nullptr);
    ASSERT_FALSE(frame.isEmpty());
    EXPECT_TRUE(Screen().contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_EQ(afterEscape, mrCancel);
}

// The 资料 and 业务 menus, taller than the screen, open in one column under the menu bar, within
// the screen, and the keys reach their last item.
TEST_F(SmallScreen, MenusTallerThanTheScreenOpenUnderTheBarAndScroll)
{
    ASSERT_NO_FATAL_FAILURE(ShowShell());
    QMenuBar* bar = form->MenuBar();
    const int barBottom = bar->mapToGlobal(QPoint(0, bar->height())).y();
    for (const char* name : {"List1", "Activity1"}) {
        TMenuItem* top = form->MenuItemNamed(name);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top->Action()).center());
        QMenu* menu = top->SubMenu();
        ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return menu->isVisible(); })) << name;
        QTest::qWait(300);
        if (std::string(name) == "List1") SaveScreen("desk_small_data_menu.png");
        const QRect shown = menu->geometry();
        EXPECT_GE(shown.top(), barBottom) << name << ": the menu covers its bar";
        EXPECT_TRUE(Screen().contains(shown)) << name;
        // One column: no wider than its widest item needs.
        EXPECT_LT(shown.width(), 400) << name;
        // Down through every item: the last one shows.
        QAction* last = nullptr;
        int items = 0;
        for (QAction* a : menu->actions())
            if (a->isVisible() && a->isEnabled() && !a->isSeparator()) last = a, ++items;
        ASSERT_NE(last, nullptr);
        for (int i = 0; i < items; ++i) QTest::keyClick(menu, Qt::Key_Down);
        QApplication::processEvents();
        EXPECT_EQ(menu->activeAction(), last) << name;
        EXPECT_TRUE(menu->rect().contains(menu->actionGeometry(last))) << name;
        EXPECT_GE(menu->geometry().top(), barBottom) << name << ": scrolled over its bar";
        EXPECT_TRUE(Screen().contains(menu->geometry())) << name;
        if (std::string(name) == "List1") SaveScreen("desk_small_data_menu_end.png");
        menu->hide();
        QApplication::processEvents();
    }
}

// In 服务器设置 the keyboard's focus, moved by Tab onto a button, is drawn on it.
TEST_F(SmallScreen, AButtonShowsTheKeyboardFocus)
{
    ASSERT_NO_FATAL_FAILURE(ShowShell());
    MainLoad();
    bool shot = false;
    TScriptedDialogs dialogs([&](const TDialogRequest& r) {
        TDialogAnswer a;
        a.Result = mrCancel;
        if (r.Form)
            a.Action = [&](const TDialogRequest& request) {
                QWidget* w = request.Form->Widget();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
                ASSERT_TRUE(QTest::qWaitForWindowActive(w));
                // Tab until a button has the focus.
                for (int i = 0; i < 10 && !qobject_cast<QPushButton*>(QApplication::focusWidget()); ++i) {
                    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Tab);
                    QApplication::processEvents();
                }
                auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
                ASSERT_NE(button, nullptr);
                QTest::qWait(300);
                SaveScreen("desk_small_button_focus.png");
                EXPECT_TRUE(button->window()->testAttribute(Qt::WA_KeyboardFocusChange));
                shot = true;
            };
        return a;
    });
    HandleMenuCommand(105);
    Application->OnException = {};
    EXPECT_TRUE(shot);
}

}  // namespace
