// A screenshot of the main window, taken from a real X server (Xvfb) and written to the build
// folder for a person to look at. CTest runs it under xvfb-run with the xcb platform; on other
// platforms it is skipped.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QWidget>
#include <iostream>

#include "ServerFixture.h"
#include "server/Loginlog.h"
#include "server/Onlineusers.h"
#include "tests/support/SavePicture.h"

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
        clients.back()->Call("login", "AccountID=1\r\nAccountName=演示账套\r\nAccountUser=系统管理员\r\n");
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
        client.Call("login", "AccountID=1\r\nAccountName=演示账套\r\nAccountUser=系统管理员\r\n");
    }
    ASSERT_TRUE(Settle([&] { return Label(server_->lblActiveCount) == "0"; }));
    ShotOfModalWindow<TLogForm>(server_->btnLog, "mwserver_login_log.png", 633, 362);
}
