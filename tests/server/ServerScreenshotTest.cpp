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

#ifndef MW_SERVER_SCREENSHOT_DIR
#define MW_SERVER_SCREENSHOT_DIR "."
#endif

using namespace servertest;

class ServerScreenshot : public ServerTest {};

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
    QWidget* w = server_->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(300);  // let the X server show the painted window
    QPixmap shot;
    if (QScreen* screen = w->screen()) shot = screen->grabWindow(w->winId());
    if (shot.isNull() || shot.width() < 100) shot = w->grab();
    const QString path = QStringLiteral(MW_SERVER_SCREENSHOT_DIR "/mwserver_main.png");
    QFile::remove(path);
    ASSERT_TRUE(shot.save(path, "PNG"));
    EXPECT_GE(shot.width(), 521);
    EXPECT_GE(shot.height(), 415);
    QSet<QRgb> colours;
    const QImage image = shot.toImage();
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 16) << "not blank";
    std::cout << "screenshot: " << path.toStdString() << "\n";
}
