// Forms on a display with a window manager (openbox), as a person meets them: what the window
// manager offers for a form's border (resizing, maximising), what a drag of the frame's corner
// and a double click on the title bar do, and where the menus of a form's bar open. CTest runs
// these under Xvfb (ui_wm_xvfb); they skip without an X server, openbox, xprop or xdotool.
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <functional>
#include <iostream>

#include "UiTestSupport.h"
#include "platform/ui/Menus.h"
#include "tests/support/SavePicture.h"
#include "tests/support/WindowManager.h"

#ifndef MW_UI_SCREENSHOT_DIR
#define MW_UI_SCREENSHOT_DIR "."
#endif

using namespace vcl;

namespace {

// Waits, handling events, until cond holds; false after a minute (only ends a wait for what
// never comes).
bool waitFor(const std::function<bool()>& cond)
{
    const QDeadlineTimer limit(60000);
    while (!cond()) {
        if (limit.hasExpired()) return false;
        QTest::qWait(20);
    }
    return true;
}

void xdotool(const QStringList& arguments)
{
    QProcess run;
    run.start(QStringLiteral("xdotool"), arguments);
    run.waitForFinished(60000);
}

// The frame's bottom-right corner dragged by the mouse, as a person makes a window larger.
void dragFrameCorner(const QWidget* w, int dx, int dy)
{
    const QRect frame = w->frameGeometry();
    const QPoint from = frame.bottomRight() - QPoint(1, 1);
    const QPoint to = from + QPoint(dx, dy);
    xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()), QStringLiteral("sleep"), QStringLiteral("0.2"),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(from.x() + dx / 2),
             QString::number(from.y() + dy / 2), QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()),
             QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mouseup"), QStringLiteral("1")});
}

// A double click on the window manager's title bar, which maximises a window that may be.
void doubleClickTitle(const QWidget* w)
{
    const QRect frame = w->frameGeometry();
    const QPoint at(frame.center().x(), frame.top() + (w->geometry().top() - frame.top()) / 2);
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("sleep"), QStringLiteral("0.2"),
             QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"),
             QStringLiteral("1")});
}

// What the window manager lets the user do with the window (_NET_WM_ALLOWED_ACTIONS), without
// the prefix _NET_WM_ACTION_.
QStringList allowedActions(const QWidget* w)
{
    QStringList actions;
    for (QString a : testsupport::XProperty(w->winId(), "_NET_WM_ALLOWED_ACTIONS").split(u',', Qt::SkipEmptyParts))
        actions << a.trimmed().remove(QStringLiteral("_NET_WM_ACTION_"));
    return actions;
}

void saveScreen(const char* name)
{
    const QString path = QStringLiteral(MW_UI_SCREENSHOT_DIR "/") + QString::fromLatin1(name);
    ASSERT_TRUE(testsupport::SavePng(QGuiApplication::primaryScreen()->grabWindow(0), path));
    std::cout << "screenshot: " << path.toStdString() << "\n";
}

class UnderAWindowManager : public uitest::FormTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        for (const char* tool : {"openbox", "xprop", "xdotool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << "needs " << tool;
        ASSERT_TRUE(windowManager_.Start());
        FormTest::SetUp();
    }
    void TearDown() override
    {
        if (!windowManager_.Running()) return;
        FormTest::TearDown();
        windowManager_.Stop();
    }
    // Shown, and framed by the window manager (or left unframed) and settled.
    void ShowFramed(TForm* f)
    {
        f->Show();
        QWidget* w = f->Widget();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        testsupport::SeeOwnedWindow(w);
        QTest::qWait(300);
    }

    testsupport::TWindowManager windowManager_;
};

}  // namespace

// A single border, a dialog's and a tool window's keep the size the program gives them: the
// window manager offers no resizing and no maximising, a drag of the frame's corner and a double
// click on its title bar change nothing. The sizeable borders may be resized. Only a sizeable
// border with the system menu and the maximise icon asks the window manager for a maximise
// button and for maximising (its Motif hints), and only it is maximised by a double click on
// the title bar: a window manager that offers maximising whatever the window asks (openbox
// for a sizeable window) finds the window back as it was.
TEST_F(UnderAWindowManager, OnlySizeableBordersAreResizedOrMaximised)
{
    const struct {
        const char* Name;
        TFormBorderStyle Border;
        TBorderIcons Icons;
        bool Sizeable;
        bool Maximisable;
    } cases[] = {
        {"single, minimise", bsSingle, TBorderIcons{biSystemMenu, biMinimize}, false, false},
        {"single, minimise and maximise", bsSingle, TBorderIcons{biSystemMenu, biMinimize, biMaximize}, false, false},
        {"single, minimise, no system menu", bsSingle, TBorderIcons{biMinimize}, false, false},
        {"dialog", bsDialog, TBorderIcons{biSystemMenu}, false, false},
        {"tool window", bsToolWindow, TBorderIcons{biSystemMenu}, false, false},
        {"sizeable", bsSizeable, TBorderIcons{biSystemMenu, biMinimize, biMaximize}, true, true},
        {"sizeable, minimise", bsSizeable, TBorderIcons{biSystemMenu, biMinimize}, true, false},
        {"sizeable tool window", bsSizeToolWin, TBorderIcons{biSystemMenu}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* f = new TForm(Application);
        struct FreeForm {
            TForm* Form;
            ~FreeForm() { vcl::Free(Form); }
        } freeForm{f};
        f->SetFormBorderStyle(c.Border);
        f->SetBorderIcons(c.Icons);
        f->SetCaption(QString::fromUtf8(c.Name));
        f->SetBounds(200, 150, 360, 240);
        ASSERT_NO_FATAL_FAILURE(ShowFramed(f));
        QWidget* w = f->Widget();
        const QSize before = w->size();

        const testsupport::TMotifHints hints = testsupport::MotifHints(w);
        ASSERT_TRUE(hints.Given) << "no Motif hints";
        // A frame of the window manager's offers what the icons ask, and a button it draws
        // for a function offered (its decorations, where given) only for those.
        if (!hints.Frameless()) {
            const std::string seen = QStringLiteral("functions %1, decorations %2").arg(hints.Functions, 0, 16).arg(hints.Decorations, 0, 16).toStdString();
            EXPECT_EQ(hints.OffersMaximising(), c.Maximisable) << seen;
            EXPECT_EQ(hints.OffersMinimising(), c.Icons.Contains(biSystemMenu) && c.Icons.Contains(biMinimize)) << seen;
            EXPECT_EQ(hints.OffersClosing(), c.Icons.Contains(biSystemMenu)) << seen;
            if (hints.DecorationsGiven()) {
                EXPECT_EQ(hints.DrawsMaximiseButton(), c.Maximisable) << seen;
            }
        }
        const QStringList actions = allowedActions(w);
        ASSERT_FALSE(actions.isEmpty()) << "the window manager says nothing of the window";
        EXPECT_EQ(actions.contains(QStringLiteral("RESIZE")), c.Sizeable) << actions.join(u' ').toStdString();
        if (!c.Sizeable) {
            EXPECT_FALSE(actions.contains(QStringLiteral("MAXIMIZE_HORZ")) || actions.contains(QStringLiteral("MAXIMIZE_VERT")))
                << actions.join(u' ').toStdString();
        }
        if (c.Border == bsSingle && c.Icons.Contains(biSystemMenu) && !c.Icons.Contains(biMaximize)) {
            ASSERT_NO_FATAL_FAILURE(saveScreen("ui_wm_single_minimise.png"));
        }

        if (!c.Sizeable) {
            dragFrameCorner(w, 120, 90);
            QTest::qWait(500);
            EXPECT_EQ(w->size(), before) << "resized by its frame's corner";
            EXPECT_EQ(f->Width(), before.width());
        }
        if (!c.Maximisable && w->frameGeometry() != w->geometry()) {
            doubleClickTitle(w);
            QTest::qWait(500);
            EXPECT_TRUE(waitFor([&] { return !w->isMaximized() && w->size() == before; })) << "maximised by a double click on its title";
            EXPECT_EQ(f->WindowState(), wsNormal);
        }
    }
}

// Each menu of a form's bar opens under its title, also the first one at the screen's left
// edge.
TEST_F(UnderAWindowManager, EachMenuOfTheBarOpensUnderItsTitle)
{
    form->SetCaption(QStringLiteral("菜单"));
    form->SetBounds(0, 0, 640, 400);
    auto* menu = new TMainMenu(form);
    for (const char* title : {"文件(&F)", "编辑(&E)", "查询(&Q)", "帮助(&H)"}) {
        auto* top = new TMenuItem(menu);
        top->SetCaption(QString::fromUtf8(title));
        menu->Items()->Add(top);
        for (const char* caption : {"打开(&O)", "关闭(&C)", "退出(&X)"}) {
            auto* item = new TMenuItem(menu);
            item->SetCaption(QString::fromUtf8(caption));
            top->Add(item);
        }
    }
    form->SetMenu(menu);
    ASSERT_NO_FATAL_FAILURE(ShowFramed(form));
    QMenuBar* bar = form->MenuBar();
    ASSERT_NE(bar, nullptr);
    for (QAction* title : bar->actions()) {
        SCOPED_TRACE(title->text().toStdString());
        const QRect titleArea(bar->mapToGlobal(bar->actionGeometry(title).topLeft()), bar->actionGeometry(title).size());
        xdotool({QStringLiteral("mousemove"), QString::number(titleArea.center().x()), QString::number(titleArea.center().y()),
                 QStringLiteral("click"), QStringLiteral("1")});
        QMenu* opened = title->menu();
        ASSERT_TRUE(waitFor([&] { return opened->isVisible(); }));
        QTest::qWait(200);
        if (title == bar->actions().first()) {
            ASSERT_NO_FATAL_FAILURE(saveScreen("ui_wm_first_menu.png"));
        }
        EXPECT_EQ(opened->geometry().left(), titleArea.left());
        EXPECT_GT(opened->geometry().top(), titleArea.bottom() - 1);
        opened->hide();
        QTest::qWait(100);
    }
}
