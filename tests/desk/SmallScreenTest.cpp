// The shell at 800 x 600 on a display with a window manager (openbox), as a person meets it on
// a small screen: a dialog wider than the screen, a menu taller than it, and a button with the
// keyboard's focus; screenshots of each go into the build folder. CTest runs these under Xvfb
// (desk_small_screen_xvfb); they skip where there is no X server or no openbox.
#include <QAbstractButton>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "MainWindowFixture.h"
#include "desk/Menuhandler.h"
#include "desk/ShellServices.h"
#include "controls/ZevDBGrid.h"
#include "desk/ToolsForms.h"

using namespace vcl;

namespace {

class SmallScreen : public desktest::MainWindowTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) GTEST_SKIP() << "needs openbox";
        ASSERT_TRUE(windowManager_.Start());
        Open("[AccSet]\nName=总店帐套\nCorpName=美沃贸易\nCurrAccYear=2024\nCurrAccMonth=3\nPosYear=2024\nPosMonth=3\n"
             "[Globals]\nUserName=张三\nNewBillTime=2024-03-05\n",
             {1, 2, 5, 6, 7});
    }
    void TearDown() override
    {
        if (!windowManager_.Running()) return;
        MainWindowTest::TearDown();
        windowManager_.Stop();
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

    // The shell with a long company name, so that the account set's panel is cut, and the
    // connection's panel as the public package adds it, which cuts the server's name: short
    // enough that its frame leaves the status bar on the screen, or maximised, the bar at the
    // screen's bottom. Gives the bar.
    TStatusBar* ShowCutPanels(bool maximised)
    {
        Reopen("[AccSet]\nName=总店帐套\nCorpName=上海美沃软件科技有限公司\nCurrAccYear=2024\nCurrAccMonth=3\nPosYear=2024\nPosMonth=3\n"
               "[Globals]\nUserName=张三\nNewBillTime=2024-03-05\n",
               {1, 2, 5, 6, 7});
        ShowShell();
        if (maximised) {
            form->SetWindowState(wsMaximized);
            EXPECT_TRUE(desktest::ProcessEventsUntil([&] {
                const QRect frame = form->Widget()->frameGeometry();
                return frame.height() > 500 && Screen().contains(frame);
            }));
        } else {
            form->SetBounds(0, 0, 800, 520);
        }
        form->UpdateStatusBar();
        TStatusBar* bar = form->AccStatusBar;
        TStatusPanel* connection = bar->Panels()->Add();
        bar->Canvas()->Font()->Assign(*bar->Font());
        connection->SetWidth(bar->Canvas()->TextWidth(QStringLiteral("正在重新连接")) + 12);
        connection->SetText(kServerText);
        form->UpdateStatusBar();
        QApplication::processEvents();
        return bar;
    }
    static QPoint PanelCentre(TStatusBar* bar, int panel)
    {
        const TRect r = bar->PanelRect(panel);
        return bar->Widget()->mapToGlobal(QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
    }
    static bool HintShown(const QString& text)
    {
        return Application->CurrentHintWindow() && Application->CurrentHintWindow()->IsHintVisible() &&
               Application->CurrentHintWindow()->Caption() == text;
    }
    inline static const QString kAccountText = QStringLiteral("帐套信息:总店帐套 - 上海美沃软件科技有限公司");
    inline static const QString kServerText = QStringLiteral("已连接 127.0.0.1（端口 3001）");

    desktest::TWindowManager windowManager_;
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

// 外挂程序设置 fits the main window's client area, where it opens, with 新增, 修改 and 取消 in
// view; its grid keeps the columns' widths (it scrolls).
TEST_F(SmallScreen, TheToolsDialogFitsTheMainWindowWithItsButtonsInView)
{
    ASSERT_NO_FATAL_FAILURE(ShowShell());
    QWidget* client = form->ClientWidget();
    const QRect area(client->mapToGlobal(QPoint(0, 0)), client->size());
    QRect frame;
    std::vector<std::pair<QString, QRect>> hidden;  // a button's part out of view
    std::vector<int> widths;
    TScriptedDialogs dialogs([&](const TDialogRequest& r) {
        TDialogAnswer a;
        a.Result = mrCancel;
        if (auto* tools = dynamic_cast<TToolsSetForm*>(r.Form))
            a.Action = [&, tools](const TDialogRequest&) {
                QWidget* w = tools->Widget();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
                QTest::qWait(300);
                frame = w->frameGeometry();
                for (TButton* b : {tools->btnAppend, tools->btnEdit, tools->btnCancel}) {
                    QWidget* button = b->Widget();
                    const QRect inView = button->visibleRegion().boundingRect();
                    const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
                    if (inView != button->rect() || !Screen().contains(onScreen)) hidden.emplace_back(b->Caption(), inView);
                }
                for (int i = 0; i < tools->dbgrdTools->Columns()->Count(); ++i) widths.push_back(tools->dbgrdTools->Columns()->Items(i)->Width());
                SaveScreen("desk_small_tools_fits.png");
            };
        return a;
    });
    form->muToolSetClick(nullptr);
    ASSERT_FALSE(frame.isEmpty());
    EXPECT_LE(frame.width(), area.width()) << "wider than the main window's client area";
    EXPECT_LE(frame.height(), area.height()) << "taller than the main window's client area";
    EXPECT_TRUE(Screen().contains(frame));
    for (const auto& [caption, inView] : hidden)
        ADD_FAILURE() << caption.toStdString() << " not whole in view: " << inView.x() << "," << inView.y() << " " << inView.width() << "x"
                      << inView.height();
    EXPECT_EQ(widths, (std::vector<int>{108, 308, 130, 299}));
}

// At 800 pixels the connection's panel, as the public package sets it (as wide as its text),
// shows its text whole; the account set's panel gives it the room.
TEST_F(SmallScreen, TheConnectionsPanelShowsItsTextWhole)
{
    TStatusBar* bar = nullptr;
    ASSERT_NO_FATAL_FAILURE(bar = ShowCutPanels(true));
    TStatusPanel* connection = bar->Panels()->Items(5);
    connection->SetWidth(bar->Canvas()->TextWidth(kServerText) + 12);  // as the package sets it now
    form->UpdateStatusBar();
    QApplication::processEvents();
    QTest::qWait(300);
    SaveScreen("desk_small_connection_panel.png");
    EXPECT_GE(bar->PanelRect(5).Width(), connection->Width()) << "the connection's text is cut";
    EXPECT_LE(bar->PanelRect(5).Right, bar->ClientWidth());
    EXPECT_EQ(bar->Hint(), kAccountText) << "the account set's panel, cut, shows its text as its hint";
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

// The dark pixels of a button's picture on the ring four pixels inside its edge, where a focus
// frame lies and neither the button's outline nor its text does.
int darkOnFocusRing(const QImage& button)
{
    int dark = 0;
    const QRect ring(4, 4, button.width() - 8, button.height() - 8);
    for (int x = ring.left(); x <= ring.right(); ++x)
        for (int y : {ring.top(), ring.bottom()}) dark += qGray(button.pixel(x, y)) < 100;
    for (int y = ring.top() + 1; y < ring.bottom(); ++y)
        for (int x : {ring.left(), ring.right()}) dark += qGray(button.pixel(x, y)) < 100;
    return dark;
}

// In 服务器设置 the keyboard's focus, moved by Tab onto 取消 (not the default button, whose frame
// is drawn anyway), is drawn on it as the style draws focus, with a focus frame that the
// default button beside it lacks; the edits it left show no text cursor.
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
                QPushButton* cancel = nullptr;
                QPushButton* byDefault = nullptr;
                for (QPushButton* b : w->findChildren<QPushButton*>()) {
                    if (!b->isDefault() && b->text().contains(QStringLiteral("取消"))) cancel = b;
                    if (b->isDefault()) byDefault = b;
                }
                ASSERT_NE(cancel, nullptr);
                ASSERT_NE(byDefault, nullptr);
                const QImage unfocused = cancel->grab().toImage();
                for (int i = 0; i < 10 && QApplication::focusWidget() != cancel; ++i) {
                    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Tab);
                    QApplication::processEvents();
                }
                ASSERT_EQ(QApplication::focusWidget(), cancel);
                QTest::qWait(300);
                SaveScreen("desk_small_button_focus.png");
                EXPECT_NE(cancel->grab().toImage(), unfocused) << "the focus is not drawn";
                const QImage focused = cancel->grab().toImage();
                const int ring = 2 * (focused.width() + focused.height() - 16);
                EXPECT_GE(darkOnFocusRing(focused), ring / 4) << "no focus frame on the focused button";
                EXPECT_EQ(darkOnFocusRing(byDefault->grab().toImage()), 0) << "the default button draws a focus frame too";
                // An edit's kept selection is drawn as none without the focus: dropping it
                // changes nothing on the screen unless a text cursor is left there.
                for (QLineEdit* edit : w->findChildren<QLineEdit*>()) {
                    const QImage left = edit->grab().toImage();
                    edit->deselect();
                    EXPECT_EQ(edit->grab().toImage(), left) << "a text cursor in " << edit->text().toStdString();
                }
                shot = true;
            };
        return a;
    });
    HandleMenuCommand(105);
    Application->OnException = {};
    EXPECT_TRUE(shot);
}

// With a long company name the account set's panel is cut, and the connection's panel cuts the
// server's name; the mouse, come onto the bar over another panel and then resting on a cut one,
// brings its whole text up as a hint.
TEST_F(SmallScreen, CutPanelsShowTheirWholeTextAsTheMouseRestsOnThem)
{
    TStatusBar* bar = nullptr;
    ASSERT_NO_FATAL_FAILURE(bar = ShowCutPanels(false));
    ASSERT_EQ(bar->Panels()->Items(3)->Text(), kAccountText);
    ASSERT_EQ(bar->Hint(), kAccountText) << "the panel is not cut";
    const auto hintShown = [] { return Application->CurrentHintWindow() && Application->CurrentHintWindow()->IsHintVisible(); };
    QCursor::setPos(PanelCentre(bar, 0));
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return bar->Widget()->underMouse(); }));
    QTest::qWait(Application->HintPause * 2);  // the pause over the user's panel: no hint there
    EXPECT_FALSE(hintShown());
    const struct {
        int Panel;
        QString Text;
    } cases[] = {{3, kAccountText}, {5, kServerText}};
    for (const auto& c : cases) {
        QCursor::setPos(PanelCentre(bar, c.Panel));
        ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return HintShown(c.Text); })) << "no hint over panel " << c.Panel;
        if (c.Panel == 3) SaveScreen("desk_small_account_hint.png");
    }
    Application->CancelHint();
}

// Message boxes with a short text and a long title, as 数据备份 and the server show them: the
// window manager draws no title bar over a box (it would add minimise and maximise buttons
// and cut the title); the box's own caption shows the whole title and one button, which
// closes the box as Escape does.
TEST_F(SmallScreen, AMessageBoxShowsItsWholeTitleAndOnlyACloseButton)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) GTEST_SKIP() << "needs xprop";
    ASSERT_NO_FATAL_FAILURE(ShowShell());
    const struct {
        QString Title;
        unsigned Flags;
        int Closed;  // what the close button gives
        const char* Shot;
    } cases[] = {
        {QStringLiteral("Merrowline Nova 美沃网络版"), win::MB_OK | win::MB_ICONINFORMATION, win::IDOK, "desk_small_message_title.png"},
        {QStringLiteral("Merrowline MWNova Surge 服务器"), win::MB_YESNO | win::MB_ICONQUESTION, win::IDNO, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title.toStdString());
        QList<int> extents;
        int captionWidth = 0, titleWidth = 0, buttons = 0;
        bool clicked = false;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box || !box->isVisible() || !QTest::qWaitForWindowActive(box)) return;
            watcher.stop();
            desktest::ProcessEventsUntil([&] { return !(extents = testsupport::FrameExtents(box)).isEmpty(); });
            QFont bold = box->font();
            bold.setBold(true);
            titleWidth = QFontMetrics(bold).horizontalAdvance(c.Title);
            QTest::qWait(200);
            if (c.Shot) SaveScreen(c.Shot);
            QAbstractButton* close = box->findChild<QAbstractButton*>(QStringLiteral("mw_caption_close"));
            if (!close) {
                QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
                return;
            }
            QWidget* caption = close->parentWidget();
            captionWidth = caption->width() - close->width();
            buttons = static_cast<int>(caption->findChildren<QAbstractButton*>().size());
            QTest::mouseClick(close, Qt::LeftButton);
            clicked = true;
        });
        watcher.start(50);
        const int result = win::MessageBox(form, QStringLiteral("完成。"), c.Title, c.Flags);
        ASSERT_EQ(extents.size(), 4) << "the window manager did not frame the box";
        EXPECT_EQ(extents.value(2), 0) << "the window manager's title bar over the box";
        ASSERT_TRUE(clicked) << "no close button of the box's own";
        EXPECT_GE(captionWidth, titleWidth) << "the title is cut";
        EXPECT_EQ(buttons, 1);
        EXPECT_EQ(result, c.Closed);
    }
}

// With the shell maximised on the 800 x 600 screen its status bar lies at the screen's bottom: the
// hints of the cut panels (the account set's, and the connection's at the right end), which
// show under the mouse where there is room, show above it there, whole on the screen.
TEST_F(SmallScreen, ACutPanelsHintAtTheScreensBottomStaysOnTheScreen)
{
    TStatusBar* bar = nullptr;
    ASSERT_NO_FATAL_FAILURE(bar = ShowCutPanels(true));
    ASSERT_EQ(bar->Hint(), kAccountText) << "the panel is not cut";
    ASSERT_GT(PanelCentre(bar, 3).y() + 20 + bar->Height(), Screen().bottom() + 1) << "the bar is not at the screen's bottom";
    QCursor::setPos(PanelCentre(bar, 0));
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return bar->Widget()->underMouse(); }));
    const struct {
        int Panel;
        QString Text;
    } cases[] = {{3, kAccountText}, {5, kServerText}};
    for (const auto& c : cases) {
        const QPoint resting = PanelCentre(bar, c.Panel);
        QCursor::setPos(resting);
        ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return HintShown(c.Text); })) << "no hint over panel " << c.Panel;
        const QRect hint = Application->CurrentHintWindow()->Widget()->frameGeometry();
        if (c.Panel == 5) SaveScreen("desk_small_panel_hint_on_screen.png");
        EXPECT_TRUE(Screen().contains(hint)) << c.Panel << ": " << hint.x() << "," << hint.y() << " " << hint.width() << "x" << hint.height();
        EXPECT_FALSE(hint.contains(resting)) << c.Panel << ": the hint covers the point the mouse rests on";
    }
    Application->CancelHint();
}

}  // namespace
