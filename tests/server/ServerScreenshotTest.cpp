// A screenshot of the main window, taken from a real X server (Xvfb) and written to the build
// folder for a person to look at. CTest runs it under xvfb-run with the xcb platform; on other
// platforms it is skipped.
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>

#include "ServerFixture.h"
#include "server/Loginlog.h"
#include "server/Onlineusers.h"
#include "server/SetServerPort.h"
#include "tests/support/SavePicture.h"
#include "tests/support/WindowManager.h"

#ifndef MW_SERVER_SCREENSHOT_DIR
#define MW_SERVER_SCREENSHOT_DIR "."
#endif

using namespace servertest;

namespace {

// Grabs a shown window from the X server (the widget's own picture when that fails), saves it
// under name in the build folder and checks it is no blank.
void SaveWindowShot(QWidget* w, const char* name, int minWidth, int minHeight)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(300);
    QPixmap shot;
    if (QScreen* screen = w->screen()) shot = screen->grabWindow(w->winId());
    if (shot.isNull() || shot.width() < 100) shot = w->grab();
    const QString path = QStringLiteral(MW_SERVER_SCREENSHOT_DIR "/") + QString::fromLatin1(name);
    ASSERT_TRUE(testsupport::SavePng(shot, path));
    EXPECT_GE(shot.width(), minWidth);
    EXPECT_GE(shot.height(), minHeight);
    QSet<QRgb> colours;
    const QImage image = shot.toImage();
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 16) << "not blank";
    std::cout << "screenshot: " << path.toStdString() << "\n";
}

}  // namespace

class ServerScreenshot : public ServerTest {
protected:
    // Opens a window of class TWindow with button and takes its screenshot while it is shown.
    template <typename TWindow>
    void ShotOfModalWindow(vcl::TButton* button, const char* name, int minWidth, int minHeight)
    {
        bool shown = false;
        formAnswer_ = [&](const vcl::TDialogRequest&) {
            vcl::TDialogAnswer answer;
            answer.Action = [&](const vcl::TDialogRequest& r) {
                if (!dynamic_cast<TWindow*>(r.Form)) return;
                shown = true;
                SaveWindowShot(r.Form->Widget(), name, minWidth, minHeight);
            };
            return answer;
        };
        button->Click();
        formAnswer_ = nullptr;
        EXPECT_TRUE(shown);
    }
};

TEST_F(ServerScreenshot, MainWindowWithTwoSessions)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    StartServer();
    TSessionClient local(port_);
    TAcceptRequest request;
    request.IsPosClient = "False";
    local.Accept(request);
    TSessionClient pos(port_);
    request.ClientGUID = "{pos}";
    request.IsPosClient = "True";
    pos.Accept(request);
    ASSERT_TRUE(Settle([&] { return Label(server_->lblActiveCount) == "2"; }));

    server_->N7->Click();  // "显示窗口"
    SaveWindowShot(server_->Widget(), "mwserver_main.png", 521, 415);
}

TEST_F(ServerScreenshot, OnlineUsersWindow)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    StartServer();
    std::vector<std::unique_ptr<TSessionClient>> clients;
    for (const char* name : {"收银台-01", "POS-02", "财务室"}) {
        clients.push_back(std::make_unique<TSessionClient>(port_));
        TAcceptRequest request;
        request.ComputerName = name;
        request.UserName = "用户";
        request.ClientGUID = std::string("{") + name + "}";
        clients.back()->Accept(request);
        clients.back()->Call("login", "AccountID=1\r\nAccountName=演示帐套\r\nAccountUser=系统管理员\r\n");
    }
    ShotOfModalWindow<TOnLineForm>(server_->btnClients, "mwserver_online_users.png", 566, 377);
}

TEST_F(ServerScreenshot, LoginLogWindow)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    StartServer();
    for (const char* name : {"收银台-01", "POS-02"}) {
        TSessionClient client(port_);
        TAcceptRequest request;
        request.ComputerName = name;
        request.ClientGUID = std::string("{") + name + "}";
        client.Accept(request);
        client.Call("login", "AccountID=1\r\nAccountName=演示帐套\r\nAccountUser=系统管理员\r\n");
    }
    ASSERT_TRUE(Settle([&] { return Label(server_->lblActiveCount) == "0"; }));
    ShotOfModalWindow<TLogForm>(server_->btnLog, "mwserver_login_log.png", 633, 362);
}

// The server's windows on a display with a window manager (openbox), as its operator meets
// them: each window the main window opens is a dialog transient for it, so that the window
// manager keeps it over the main window; 在线用户 and 网络设置, which have no minimise or
// maximise button, show none: no title bar of the window manager's, their own caption with a
// close button only. CTest runs these under Xvfb (server_wm_xvfb); they skip without an X
// server, openbox or xprop.
class ServerUnderAWindowManager : public ServerTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        for (const char* tool : {"openbox", "xprop"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << "needs " << tool;
        ASSERT_TRUE(windowManager_.Start());
        ServerTest::SetUp();
    }
    void TearDown() override
    {
        if (!windowManager_.Running()) return;
        ServerTest::TearDown();
        windowManager_.Stop();
    }

    // Opens a window of class TWindow with button; what the window system says of it, with a
    // screenshot of the screen.
    template <typename TWindow>
    std::optional<testsupport::TOwnedWindow> OpenFromTheMainWindow(vcl::TButton* button, const char* shot)
    {
        std::optional<testsupport::TOwnedWindow> seen;
        formAnswer_ = [&](const vcl::TDialogRequest&) {
            vcl::TDialogAnswer answer;
            answer.Action = [&](const vcl::TDialogRequest& r) {
                if (!dynamic_cast<TWindow*>(r.Form)) return;
                QWidget* w = r.Form->Widget();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
                seen = testsupport::SeeOwnedWindow(w);
                QTest::qWait(300);
                const QString path = QStringLiteral(MW_SERVER_SCREENSHOT_DIR "/") + QString::fromLatin1(shot);
                ASSERT_TRUE(testsupport::SavePng(QGuiApplication::primaryScreen()->grabWindow(0), path));
                std::cout << "screenshot: " << path.toStdString() << "\n";
            };
            return answer;
        };
        button->Click();
        formAnswer_ = nullptr;
        return seen;
    }

    testsupport::TWindowManager windowManager_;
};

TEST_F(ServerUnderAWindowManager, ItsWindowsAreDialogsOfTheMainWindow)
{
    StartServer();
    server_->N7->Click();  // "显示窗口"
    QWidget* main = server_->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    const struct {
        const char* name;
        std::function<std::optional<testsupport::TOwnedWindow>()> open;
        bool ownCaption;  // no minimise or maximise button
    } cases[] = {
        {"在线用户", [&] { return OpenFromTheMainWindow<TOnLineForm>(server_->btnClients, "mwserver_wm_online_users.png"); }, true},
        {"操作日志", [&] { return OpenFromTheMainWindow<TLogForm>(server_->btnLog, "mwserver_wm_login_log.png"); }, false},
        {"网络设置",
         [&] {
             server_->RequestServiceState(false);  // the settings are changed while the service is stopped
             return OpenFromTheMainWindow<TSetServerPortForm>(server_->btnSetPort, "mwserver_wm_network_settings.png");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<testsupport::TOwnedWindow> seen = c.open();
        ASSERT_TRUE(seen);
        EXPECT_EQ(testsupport::OwnedWindowFaults(*seen, main, c.ownCaption), QString());
    }
}

namespace {

void xdotool(const QStringList& arguments)
{
    QProcess run;
    run.start(QStringLiteral("xdotool"), arguments);
    run.waitForFinished(60000);
}

// What the window manager lets the operator do with a window (_NET_WM_ALLOWED_ACTIONS), without
// the prefix _NET_WM_ACTION_.
QStringList AllowedActions(const QWidget* w)
{
    QStringList actions;
    for (QString a : testsupport::XProperty(w->winId(), "_NET_WM_ALLOWED_ACTIONS").split(u',', Qt::SkipEmptyParts))
        actions << a.trimmed().remove(QStringLiteral("_NET_WM_ACTION_"));
    return actions;
}

}  // namespace

// The main window has a single border: the window manager gives it a title bar with a close and
// a minimise button and offers no resizing and no maximising; its 521 x 415 client pixels (the
// menu bar above them) stay so when the operator drags the frame's corner or double-clicks the
// title bar, and the window stands centred on the screen.
TEST_F(ServerUnderAWindowManager, TheMainWindowKeepsItsSizeAndCannotBeMaximised)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "needs xdotool";
    StartServer();
    server_->N7->Click();  // "显示窗口"
    QWidget* main = server_->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    const QList<int> frame = testsupport::SeeOwnedWindow(main).Frame;
    ASSERT_EQ(frame.size(), 4) << "never framed";
    EXPECT_GT(frame[2], 0) << "no title bar of the window manager's";
    QTest::qWait(300);
    EXPECT_EQ(server_->ClientWidth(), 521);
    EXPECT_EQ(server_->ClientHeight(), 415);
    const QSize size = main->size();
    const QRect work = main->screen()->availableGeometry();
    EXPECT_LE(std::abs(main->geometry().center().x() - work.center().x()), frame[0] + frame[1] + 1);

    // What the window asks of the window manager: a minimise and a close button, no maximising.
    const testsupport::TMotifHints hints = testsupport::MotifHints(main);
    ASSERT_TRUE(hints.FunctionsGiven() && hints.DecorationsGiven()) << "no Motif hints";
    EXPECT_FALSE(hints.OffersMaximising());
    EXPECT_FALSE(hints.DrawsMaximiseButton());
    EXPECT_TRUE(hints.OffersMinimising());
    EXPECT_TRUE(hints.OffersClosing());
    const QStringList actions = AllowedActions(main);
    for (const char* offered : {"MINIMIZE", "CLOSE", "MOVE"}) EXPECT_TRUE(actions.contains(QString::fromLatin1(offered))) << offered;
    for (const char* refused : {"RESIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"})
        EXPECT_FALSE(actions.contains(QString::fromLatin1(refused))) << refused;

    // The frame's bottom-right corner dragged outwards.
    const QPoint corner = main->frameGeometry().bottomRight() - QPoint(1, 1);
    xdotool({QStringLiteral("mousemove"), QString::number(corner.x()), QString::number(corner.y()), QStringLiteral("sleep"), QStringLiteral("0.2"),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(corner.x() + 60),
             QString::number(corner.y() + 40), QStringLiteral("mousemove"), QString::number(corner.x() + 150),
             QString::number(corner.y() + 100), QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mouseup"), QStringLiteral("1")});
    QTest::qWait(500);
    EXPECT_EQ(main->size(), size) << "resized by its frame's corner";
    // A double click on the title bar.
    const QPoint title(main->frameGeometry().center().x(), main->frameGeometry().top() + frame[2] / 2);
    xdotool({QStringLiteral("mousemove"), QString::number(title.x()), QString::number(title.y()), QStringLiteral("sleep"), QStringLiteral("0.2"),
             QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"),
             QStringLiteral("1")});
    QTest::qWait(500);
    EXPECT_EQ(main->size(), size) << "maximised by a double click on its title";
    EXPECT_FALSE(main->isMaximized());
    EXPECT_EQ(server_->ClientWidth(), 521);
    EXPECT_EQ(server_->ClientHeight(), 415);

    const QString path = QStringLiteral(MW_SERVER_SCREENSHOT_DIR "/mwserver_wm_main.png");
    ASSERT_TRUE(testsupport::SavePng(QGuiApplication::primaryScreen()->grabWindow(0), path));
    std::cout << "screenshot: " << path.toStdString() << "\n";
}
