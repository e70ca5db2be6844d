// Screenshots of the main window for a person to look at: the full menu with one top item
// open, child windows and the status bar; the window menu over cascaded children; and the
// navigator page, taken from a real X server (Xvfb) into the build
// folder. CTest runs it under xvfb-run with the xcb platform; elsewhere it is skipped.
#include <QGuiApplication>
#include <QMdiArea>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include "MainWindowFixture.h"
#include "desk/AboutForms.h"
#include "desk/AccountSetCommands.h"
#include "desk/Menuhandler.h"
#include "desk/ShellServices.h"
#include "desk/ToolsForms.h"
#include "desk/WebNavigator.h"
#include "platform/browser/WebBrowser.h"

using namespace vcl;

namespace {

// The window with its frame as the X server shows it, into the build folder.
void SaveShot(QWidget* w, const char* name, int leastWidth = 900)
{
    QPixmap shot = w->screen()->grabWindow(0, w->x(), w->y(), w->frameGeometry().width(), w->frameGeometry().height());
    const QString path = desktest::SaveScreenshot(shot, name);
    ASSERT_FALSE(path.isEmpty());
    QImage saved(path);
    ASSERT_FALSE(saved.isNull());
    EXPECT_GE(saved.width(), leastWidth);
}

class Screenshot : public desktest::MainWindowTest {
protected:
    // The main window shown at the given size with the account set's status bar.
    void ShowAt(int width, int height)
    {
        Application->Icon()->LoadFromResourceName(nullptr, "MAINICON");  // as the program does
        form->SetWindowState(wsNormal);
        form->SetBounds(0, 0, width, height);
        form->Show();  // opens the account set: the full menu
        QApplication::processEvents();
        ASSERT_EQ(form->Menu(), form->MainMenu);
        form->UpdateStatusBar();
    }
    void SetUp() override
    {
        Open("[AccSet]\nName=总店帐套\nCorpName=美沃贸易\nCurrAccYear=2024\nCurrAccMonth=3\nPosYear=2024\nPosMonth=3\n"
             "[Globals]\nUserName=张三\nNewBillTime=2024-03-05\n",
             {1, 2, 5, 6, 7});
    }
};

TEST_F(Screenshot, MainWindowWithAMenuOpen)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    ASSERT_NO_FATAL_FAILURE(ShowAt(1000, 700));
    HandleMenuCommand(402);  // a sales slip and an order of the business packages, side by side
    HandleMenuCommand(401);
    HandleMenuCommand(902);
    QWidget* w = form->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(200);

    // The report menu open, its sales reports under the mouse.
    TMenuItem* top = form->MenuItemNamed("ReportItem");
    form->MenuBar()->setActiveAction(top->Action());
    QMenu* menu = top->SubMenu();
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return menu->isVisible(); }));
    menu->setActiveAction(form->MenuItemNamed("S2")->Action());
    QTest::qWait(300);

    SaveShot(w, "desk_mainwindow.png");
    menu->hide();
}

// The system package's server settings ("服务器设置"), with the values the shell keeps.
TEST_F(Screenshot, ServerSettingsDialog)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    MainLoad();  // the shell's services that the dialog reads and writes through
    form->WriteServerName("192.168.1.20");
    form->WriteServerPort(3101);
    bool shot = false;
    TScriptedDialogs dialogs([&](const TDialogRequest& r) {
        TDialogAnswer a;
        a.Result = mrCancel;
        if (r.Form)
            a.Action = [&](const TDialogRequest& request) {
                QWidget* w = request.Form->Widget();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
                QTest::qWait(200);
                SaveShot(w, "desk_server_settings.png", 250);
                shot = true;
            };
        return a;
    });
    HandleMenuCommand(105);
    EXPECT_TRUE(shot);
    Application->OnException = {};
}

// Three children cascaded by the window menu's 层叠, with that menu open: each child keeps its
// size, its caption below the one before.
TEST_F(Screenshot, WindowMenuAfterCascadeWithThreeChildren)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    ASSERT_NO_FATAL_FAILURE(ShowAt(1000, 700));
    for (int tag : {401, 402, 403}) HandleMenuCommand(tag);
    ASSERT_EQ(form->MDIChildCount(), 3);
    std::vector<QSize> sizes;
    for (int i = form->MDIChildCount() - 1; i >= 0; --i) sizes.push_back(QSize(form->MDIChildren(i)->Width(), form->MDIChildren(i)->Height()));
    HandleMenuCommand(901);  // 层叠
    QWidget* w = form->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(200);
    // MDIChildren lists the topmost first: from the bottom of the stack up, each a step lower.
    int previousTop = -1;
    for (int i = form->MDIChildCount() - 1, k = 0; i >= 0; --i, ++k) {
        TCustomForm* child = form->MDIChildren(i);
        EXPECT_GT(child->Top(), previousTop);
        previousTop = child->Top();
        const QSize area = form->MdiArea()->viewport()->size();
        EXPECT_EQ(child->Width(), std::min(sizes[static_cast<size_t>(k)].width(), area.width() - child->Left())) << "its own size";
        EXPECT_EQ(child->Height(), std::min(sizes[static_cast<size_t>(k)].height(), area.height() - child->Top())) << "its own size";
        EXPECT_GT(child->Height(), 150) << "readable, not a title bar";
    }

    TMenuItem* top = form->MenuItemNamed("Window1");
    form->MenuBar()->setActiveAction(top->Action());
    QMenu* menu = top->SubMenu();
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return menu->isVisible(); }));
    QTest::qWait(300);
    SaveShot(w, "desk_window_menu_cascade.png");
    menu->hide();
}

// Three windows opened one after another at the window's default 800 x 600, before any
// cascade: each a caption lower and further right than the one before.
TEST_F(Screenshot, ThreeNewWindowsBeforeAnyCascade)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    ASSERT_NO_FATAL_FAILURE(ShowAt(800, 600));
    for (int tag : {401, 402, 403}) {
        HandleMenuCommand(tag);
        QApplication::processEvents();
    }
    ASSERT_EQ(form->MDIChildCount(), 3);
    QWidget* w = form->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(200);
    // MDIChildren lists the last opened first.
    const TCustomForm* first = form->MDIChildren(2);
    const TCustomForm* third = form->MDIChildren(0);
    EXPECT_EQ(first->Left(), 0);
    EXPECT_EQ(first->Top(), 0);
    EXPECT_GT(third->Top(), form->MDIChildren(1)->Top());
    EXPECT_EQ(third->Top() - form->MDIChildren(1)->Top(), form->MDIChildren(1)->Top() - first->Top());
    SaveShot(w, "desk_three_new_windows.png", 780);
}

// The status bar once 关闭帐套 has closed the account set: nothing of it left.
TEST_F(Screenshot, StatusBarAfterClosingTheAccountSet)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    ASSERT_NO_FATAL_FAILURE(ShowAt(800, 600));
    HandleMenuCommand(103);  // 关闭帐套
    ASSERT_EQ(form->Menu(), form->MainMenu2);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(form->AccStatusBar->Panels()->Items(i)->Text(), QString()) << i;
    QWidget* w = form->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(200);
    SaveShot(w, "desk_status_after_close.png", 780);
}

// The status bar at 800 x 600 with a long company name and the connection's panel that the
// public package adds: the account set's panel cut, the connection's whole.
TEST_F(Screenshot, StatusBarWithALongCompanyNameAt800)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    Reopen("[AccSet]\nName=总店帐套\nCorpName=上海美沃软件科技有限公司\nCurrAccYear=2024\nCurrAccMonth=12\nPosYear=2024\nPosMonth=12\n"
           "[Globals]\nUserName=张三\nNewBillTime=2024-12-05\n",
           {1, 2, 5, 6, 7});
    ASSERT_NO_FATAL_FAILURE(ShowAt(800, 600));
    TStatusBar* bar = form->AccStatusBar;
    TStatusPanel* connection = bar->Panels()->Add();  // as the public package adds it
    bar->Canvas()->Font()->Assign(*bar->Font());
    connection->SetWidth(bar->Canvas()->TextWidth(QStringLiteral("正在重新连接")) + 12);
    connection->SetText(QStringLiteral("正在重新连接"));
    QWidget* w = form->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(300);
    EXPECT_GE(bar->PanelRect(5).Width(), connection->Width());
    EXPECT_EQ(bar->Hint(), QStringLiteral("帐套信息:总店帐套 - 上海美沃软件科技有限公司"));
    SaveShot(w, "desk_status_long_company_800.png", 780);
}

// The about box from the help menu (1005), its labels clear of the picture's number.
TEST_F(Screenshot, AboutBox)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    form->Show();
    // The box closes itself when it loses activation: the main window's own activation, which
    // a loaded X server may deliver late, comes first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
    HandleMenuCommand(1005);
    ASSERT_NE(AboutBox, nullptr);
    QPointer<QWidget> w = AboutBox->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::qWait(300);
    ASSERT_FALSE(w.isNull()) << "the about box lost activation and closed";
    SaveShot(w, "desk_about.png", 587);
    AboutBox->Close();
    QApplication::processEvents();
}

// The same with the edition's navigator page in front.
class NavigatorScreenshot : public desktest::MainWindowTest {
protected:
    void SetUp() override
    {
        Open("[Edition]\nPredicates=MWNovaCrest\nNetwork=0\n"
             "[AccSet]\nName=总店帐套\nCorpName=美沃贸易\nCurrAccYear=2024\nCurrAccMonth=3\nPosYear=2024\nPosMonth=3\n"
             "[Globals]\nUserName=张三\nNewBillTime=2024-03-05\n",
             {1, 2, 5, 6, 7});
    }
};

TEST_F(NavigatorScreenshot, MainWindowWithTheNavigator)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    Application->Icon()->LoadFromResourceName(nullptr, "MAINICON");
    form->SetWindowState(wsNormal);
    form->SetBounds(0, 0, 1000, 700);
    form->Show();  // opens the account set, then the navigator
    QApplication::processEvents();
    ASSERT_EQ(form->Menu(), form->MainMenu);
    form->UpdateStatusBar();
    ASSERT_NE(WebNavigatorFrm, nullptr);
    TWebBrowser* browser = WebNavigatorFrm->CppWebBrowser1;
    ASSERT_TRUE(TWebBrowser::EngineAvailable());
    // The page loaded and laid out.
    ASSERT_TRUE(desktest::ScriptAnswerUntil(browser, QStringLiteral("document.readyState == 'complete' && document.getElementById('sorder') != null"),
                                            [](const QVariant& v) { return v.toBool(); })
                    .toBool());
    QWidget* w = form->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(800);  // the engine paints in its own time

    SaveShot(w, "desk_navigator.png");
}

// The main window at 800 x 600 on a display managed by a window manager (openbox), as a person
// meets it: frames, placement and stacking are the window manager's. CTest runs these under
// Xvfb (desk_wm_screenshot_xvfb); they skip where there is no X server or no openbox.
class UnderAWindowManager : public Screenshot {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) GTEST_SKIP() << "needs openbox";
        ASSERT_TRUE(windowManager_.Start());
        Screenshot::SetUp();
    }
    void TearDown() override
    {
        if (!windowManager_.Running()) return;
        Screenshot::TearDown();
        windowManager_.Stop();
    }
    // The main window shown at 800 x 600 with its account set, active, somewhere the window
    // manager chose.
    void ShowShell()
    {
        ASSERT_NO_FATAL_FAILURE(ShowAt(800, 600));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
        QTest::qWait(200);
    }
    static void SaveScreen(const char* name)
    {
        ASSERT_FALSE(desktest::SaveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0), name).isEmpty());
    }

    desktest::TWindowManager windowManager_;
};

// 服务器设置 opens over the shell that asked for it, not in the middle of the screen.
TEST_F(UnderAWindowManager, ServerSettingsOpenCentredOnTheShell)
{
    ASSERT_NO_FATAL_FAILURE(ShowShell());
    MainLoad();
    const QRect shell = form->Widget()->frameGeometry();
    QRect dialog;
    TScriptedDialogs dialogs([&](const TDialogRequest& r) {
        TDialogAnswer a;
        a.Result = mrCancel;
        if (r.Form)
            a.Action = [&](const TDialogRequest& request) {
                QWidget* w = request.Form->Widget();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
                QTest::qWait(300);
                dialog = w->frameGeometry();
                SaveScreen("desk_wm_server_settings.png");
            };
        return a;
    });
    HandleMenuCommand(105);
    Application->OnException = {};
    ASSERT_FALSE(dialog.isEmpty());
    EXPECT_TRUE(shell.contains(dialog)) << "shell at " << shell.x() << "," << shell.y() << " " << shell.width() << "x" << shell.height()
                                        << ", dialog at " << dialog.x() << "," << dialog.y() << " " << dialog.width() << "x" << dialog.height();
    // Centred but for the frame the window manager adds round the dialog.
    EXPECT_LE(std::abs(dialog.center().x() - shell.center().x()), 10);
    EXPECT_LE(std::abs(dialog.center().y() - shell.center().y()), 30);
}

// The window menu with three windows open: the list of windows drawn in the menu as its other
// items are.
TEST_F(UnderAWindowManager, WindowMenuWithThreeWindows)
{
    ASSERT_NO_FATAL_FAILURE(ShowShell());
    for (int tag : {401, 402, 403}) {
        HandleMenuCommand(tag);
        QApplication::processEvents();
    }
    ASSERT_EQ(form->MDIChildCount(), 3);
    TMenuItem* top = form->MenuItemNamed("Window1");
    QMenuBar* bar = form->MenuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top->Action()).center());
    QMenu* menu = top->SubMenu();
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return menu->isVisible(); }));
    QTest::qWait(300);
    SaveScreen("desk_wm_window_menu.png");
    menu->hide();
}

}  // namespace

namespace {

// A window the shell opened, as the window system sees it, with a screenshot of the screen.
testsupport::TOwnedWindow seeWindow(QWidget* w, const char* shot)
{
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    const testsupport::TOwnedWindow seen = testsupport::SeeOwnedWindow(w);
    QTest::qWait(300);
    EXPECT_FALSE(desktest::SaveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0), shot).isEmpty());
    return seen;
}

}  // namespace

// The shell's dialogs and owned windows belong to the window that opened them: each is a dialog
// transient for it, so that the window manager keeps it over that window. Those the library
// gives no minimise or maximise button show none: no title bar of the window manager's (which
// would add them), their own caption with a close button only; 外挂程序设置, shown modally, is
// one of them.
TEST_F(UnderAWindowManager, DialogsBelongToTheWindowThatOpenedThem)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) GTEST_SKIP() << "needs xprop";
    ASSERT_NO_FATAL_FAILURE(ShowShell());
    MainLoad();
    QWidget* main = form->Widget();
    std::vector<std::pair<testsupport::TOwnedWindow, QString>> faults;
    const auto see = [&](QWidget* w, QWidget* opener, bool ownCaption, const std::string& shot) {
        const testsupport::TOwnedWindow seen = seeWindow(w, shot.c_str());
        faults.emplace_back(seen, testsupport::OwnedWindowFaults(seen, opener, ownCaption));
    };
    TScriptedDialogs dialogs([&](const TDialogRequest& r) {
        TDialogAnswer a;
        a.Result = mrCancel;
        if (!r.Form) return a;
        a.Action = [&](const TDialogRequest& request) {
            TCustomForm* shown = request.Form;
            if (auto* tools = dynamic_cast<TToolsSetForm*>(shown)) {
                see(tools->Widget(), main, true, "desk_wm_tools.png");
                tools->btnAppend->Click();  // 新增外挂工具, over the list
                return;
            }
            if (auto* edit = dynamic_cast<TToolsEditForm*>(shown)) {
                see(edit->Widget(), dynamic_cast<TCustomForm*>(edit->Owner())->Widget(), true, "desk_wm_tool_edit.png");
                return;
            }
            see(shown->Widget(), main, true, "desk_wm_" + shown->Name() + ".png");
        };
        return a;
    });
    HandleMenuCommand(105);  // 服务器设置
    RunCreateDatabase();     // 新建帐套
    form->muToolSetClick(nullptr);
    Application->OnException = {};
    ASSERT_EQ(faults.size(), 4u);
    for (const auto& [seen, fault] : faults) EXPECT_EQ(fault, QString()) << seen.Caption.toStdString();
}

// The platform's input box (the server's 信息发送窗口 is one) belongs to the window it was asked
// over, with its own caption and a close button only.
TEST_F(UnderAWindowManager, TheInputBoxBelongsToTheWindowItWasAskedOver)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) GTEST_SKIP() << "needs xprop";
    ASSERT_NO_FATAL_FAILURE(ShowShell());
    QString fault = QStringLiteral("not seen");
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || !box->isVisible()) return;
        watcher.stop();
        fault = testsupport::OwnedWindowFaults(seeWindow(box, "desk_wm_input_box.png"), form->Widget(), true);
        QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
    });
    watcher.start(50);
    QString text;
    EXPECT_FALSE(InputQuery(QStringLiteral("信息发送窗口"), QStringLiteral("请输入发送信息"), text));
    EXPECT_EQ(fault, QString());
}
