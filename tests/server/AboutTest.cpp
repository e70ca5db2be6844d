// The about boxes with the picture pack of the build's program folder, and the licence viewer
// their link opens; a screenshot of TAboutForm under Xvfb for a person's eye.
#include <fcntl.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <ctime>
#include <fstream>
#include <iostream>

#include "platform/ui/Graphics.h"
#include "platform/win/Modules.h"
#include "platform/win/Resources.h"
#include "server/About.h"
#include "server/License.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/SavePicture.h"

#ifndef MW_SERVER_SCREENSHOT_DIR
#define MW_SERVER_SCREENSHOT_DIR "."
#endif

using namespace servertest;
using namespace vcl;

namespace {

// A file whose last-write time is local 5 March 2021, 10:20.
std::string fileOfFifthMarch(const TempDir& dir)
{
    const std::string path = dir / "mwserver";
    std::ofstream(path) << "program";
    struct tm t {};
    t.tm_year = 2021 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 10;
    t.tm_min = 20;
    t.tm_isdst = -1;
    const timespec times[2] = {{0, UTIME_OMIT}, {std::mktime(&t), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
}

// The picture of the pack under id, as the boxes should show it.
QImage packPicture(int id)
{
    win::HMODULE pack = win::LoadLibrary("Pictpack.dll");
    TResourceStream stream(pack, id, "BMP");
    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    win::FreeLibrary(pack);
    return bitmap.Image();
}

QImage shown(TImage* image) { return image->Picture()->Bitmap()->Image(); }

// Where the pack's pictures name their edition, and a picture with a name written there as the
// pack writes it: white, bold, 40 pixels or smaller until it fits, without smoothed edges.
const QRect kNamePlace(16, 8, 354, 100);

QImage withName(const QImage& picture, const QString& name)
{
    QImage named = picture.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&named);
    painter.fillRect(kNamePlace, QColor::fromRgb(named.pixel(12, 12)));
    QFont font(QStringLiteral("Sans"));
    font.setStyleStrategy(QFont::NoAntialias);
    font.setBold(true);
    font.setPixelSize(40);
    while (font.pixelSize() > 12 && QFontMetrics(font).horizontalAdvance(name) > kNamePlace.width()) font.setPixelSize(font.pixelSize() - 2);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(kNamePlace, Qt::AlignLeft | Qt::AlignVCenter, name);
    return named;
}

class About : public ::testing::Test {
protected:
    TAboutBuild Build(TEditionFlags editions = {}) const
    {
        editions.H = !editions.B && !editions.C;  // this build's edition unless another is asked for
        return {"MerrowNovaTarn Surge", "8.6", editions, exe};
    }

    void ShowActive(TCustomForm* form)
    {
        form->Show();
        QApplication::setActiveWindow(form->Widget());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
        QApplication::processEvents();
    }

    // Clicks a control of a shown box (the widget under that point) with keyboard modifiers.
    void Click(TCustomForm* form, TControl* control, Qt::KeyboardModifiers modifiers = {})
    {
        const TPoint at = control->BoundsRect().TopLeft();
        const QPoint point(at.X + 6, at.Y + 6);
        QWidget* target = form->ClientWidget()->childAt(point);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, modifiers, target->mapFrom(form->ClientWidget(), point));
        QApplication::processEvents();
    }

    TempDir dir;
    EnvVar home{"MW_HOME", MW_BIN_DIR};
    std::string exe = fileOfFifthMarch(dir);
    Dialogs dialogs;
};

TEST(AboutPicture, TheFirstEditionFlagChoosesThePicture)
{
    struct Case {
        TEditionFlags flags;
        int id;
    } cases[] = {
        {{}, 5004},
        {{.C = true}, 5007},
        {{.H = true}, 5052},
        {{.A = true}, 5005},
        {{.D = true}, 5000},
        {{.B = true}, 5004},
        {{.C = true, .I = true}, 5055},
        {{.H = true, .K = true}, 5001},  // K comes first
        {{.E = true, .F = true}, 5009},
        {{.A = true, .G = true, .L = true}, 5002},
        {{.M = true}, 5003},
        {{.E = true, .G = true}, 5046},
    };
    for (const Case& c : cases) EXPECT_EQ(AboutPictureId(c.flags), c.id);
}

TEST_F(About, TheBoxShowsTheEditionPictureVersionAndBuildDate)
{
    EXPECT_EQ(BuildDateText(exe), "20210305");
    EXPECT_EQ(BuildDateText(dir / "missing"), "");

    TAboutForm box(nullptr, Build());
    EXPECT_EQ(box.Width(), 585);
    EXPECT_EQ(box.Height(), 397);
    EXPECT_EQ(box.FormBorderStyle(), bsNone);
    // The edition's picture, which names the product of the box, not the shell's edition that
    // shares the picture.
    const QImage pack = packPicture(5052);
    ASSERT_EQ(withName(pack, QStringLiteral("Brisk Surge")), pack.convertToFormat(QImage::Format_RGB32)) << "the pack names it so";
    EXPECT_EQ(shown(box.ProgramIcon).convertToFormat(QImage::Format_RGB32), withName(pack, QStringLiteral("MerrowNovaTarn Surge")));
    EXPECT_EQ(box.Lab_Version->Caption(), QStringLiteral("版本：8.6"));
    EXPECT_EQ(box.lblBuildDate->Caption(), QStringLiteral("版本日期：20210305"));
    EXPECT_EQ(box.Label8->Caption(), QStringLiteral("查看最终用户许可协议"));
    EXPECT_EQ(box.Label8->Cursor(), crHandPoint);
    EXPECT_GE(box.Panel2->Left(), box.ClientWidth()) << "the credits are out of sight";

    TAboutBox2 box2(nullptr, Build({.B = true}));
    EXPECT_EQ(box2.ClientWidth(), 587);
    EXPECT_EQ(box2.ClientHeight(), 398);
    EXPECT_EQ(shown(box2.ProgramIcon), packPicture(5043));
    EXPECT_EQ(box2.Lab_Version->Caption(), QStringLiteral("版本：2.6"));
    EXPECT_EQ(box2.Lab_Serial->Caption(), QStringLiteral("[Build：20210305]"));
    EXPECT_EQ(box2.ProductionLabel->Caption(), QStringLiteral("<<MerrowNovaTarn Surge>>"));
    for (TLabel* label : {box2.ProductionLabel, box2.Lab_Version, box2.Lab_Serial})
        EXPECT_EQ(label->Font()->Color(), clBlack);
    EXPECT_EQ(shown(TAboutBox2(nullptr, Build()).ProgramIcon), packPicture(5004));
}

TEST_F(About, WithoutThePicturePackTheBoxKeepsItsOwnPicture)
{
    EnvVar elsewhere{"MW_HOME", dir.Path()};
    TImage image(nullptr);
    EXPECT_FALSE(LoadEditionPicture(&image, 5052));
    TAboutForm box(nullptr, {"MerrowNovaTarn Surge", "8.6", {}, dir / "missing"});
    EXPECT_EQ(shown(box.ProgramIcon).size(), QSize(585, 398));
    EXPECT_EQ(box.lblBuildDate->Caption(), QStringLiteral("版本日期："));
    TAboutBox2 box2(nullptr, Build());
    EXPECT_TRUE(box2.ProgramIcon->Picture()->Bitmap()->Empty());
    EXPECT_EQ(box2.Lab_Serial->Caption(), QStringLiteral("[Build：20210305]"));

    // A picture the pack does not hold leaves the image as it was.
    EnvVar pack{"MW_HOME", MW_BIN_DIR};
    const QImage before = shown(box.ProgramIcon);
    EXPECT_FALSE(LoadEditionPicture(box.ProgramIcon, 4999));
    EXPECT_EQ(shown(box.ProgramIcon), before);
}

TEST_F(About, AClickClosesAndShiftCtrlAltShowsTheCredits)
{
    TAboutForm box(Application, Build());
    TAboutBox2 box2(Application, Build());
    for (auto [form, credits, picture] : {std::tuple<TCustomForm*, TPanel*, TImage*>{&box, box.Panel2, box.ProgramIcon},
                                          {&box2, box2.Panel2, box2.ProgramIcon}}) {
        ShowActive(form);
        Click(form, picture, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        EXPECT_TRUE(form->Visible());
        EXPECT_EQ(credits->Align(), alClient);
        EXPECT_EQ(credits->BoundsRect(), form->ClientRect()) << "the credits cover the picture";
        form->Hide();

        TAboutForm plain(Application, Build());
        ShowActive(&plain);
        Click(&plain, plain.ProgramIcon, Qt::ShiftModifier | Qt::ControlModifier);
        EXPECT_FALSE(plain.Visible()) << "a click without all three keys closes";
    }
}

TEST_F(About, LosingActivationClosesTheBox)
{
    TAboutForm box(Application, Build());
    TForm other(Application);
    other.SetBounds(10, 10, 200, 100);
    ShowActive(&box);
    ShowActive(&other);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box.Visible(); }));
    other.Hide();
}

TEST_F(About, TheLinkShowsTheLicenceModally)
{
    TAboutForm box(Application, Build());
    ShowActive(&box);
    bool shownModally = false;
    dialogs.OnForm([&](TCustomForm* form) {
        auto* viewer = dynamic_cast<TLicenseForm*>(form);
        ASSERT_NE(viewer, nullptr);
        shownModally = viewer->Modal();
        EXPECT_EQ(viewer->Caption(), QStringLiteral("最终用户许可协议"));
        EXPECT_EQ(viewer->ClientWidth(), 426);
        EXPECT_EQ(viewer->ClientHeight(), 411);
        EXPECT_TRUE(viewer->Memo1->ReadOnly());
        EXPECT_EQ(viewer->Memo1->ScrollBars(), ssVertical);
        EXPECT_TRUE(viewer->Memo1->Text().startsWith(QStringLiteral("最终用户许可协议（样本）")));
        EXPECT_EQ(viewer->Panel1->Height(), 35);
        EXPECT_EQ(viewer->btnOk->Caption(), QStringLiteral("确定"));
        viewer->btnOk->Click();
    });
    Click(&box, box.Label8);
    EXPECT_EQ(dialogs.Forms(), std::vector<std::string>{"最终用户许可协议"});
    EXPECT_TRUE(shownModally);
}

// What the X server shows of a shown form, saved as a PNG in the build folder.
QImage grab(TCustomForm* form, const char* name)
{
    QWidget* w = form->Widget();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(200);
    QPixmap shot;
    if (QScreen* screen = w->screen()) shot = screen->grabWindow(w->winId());
    if (shot.isNull() || shot.width() < 100) shot = w->grab();
    const QString path = QStringLiteral(MW_SERVER_SCREENSHOT_DIR "/") + QString::fromUtf8(name);
    EXPECT_TRUE(testsupport::SavePng(shot, path));
    std::cout << "screenshot: " << path.toStdString() << "\n";
    return QImage(path);
}

// Under Xvfb with the xcb platform (ctest runs it so); skipped elsewhere. The second box and
// the credits are saved too, for a look at their texts.
TEST_F(About, Screenshot)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    TAboutForm box(Application, Build());
    ShowActive(&box);
    EXPECT_EQ(grab(&box, "about_screenshot.png").size(), QSize(585, 397));
    Click(&box, box.ProgramIcon, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    grab(&box, "about_credits.png");
    box.Hide();

    TAboutBox2 box2(Application, Build());
    ShowActive(&box2);
    EXPECT_EQ(grab(&box2, "about2_screenshot.png").size(), QSize(587, 398));
}

}  // namespace
