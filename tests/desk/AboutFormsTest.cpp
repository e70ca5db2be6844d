// The splash window, the about boxes and the agreement: pictures by edition, texts, credits.
#include <sys/time.h>
#include <utime.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "MainWindowFixture.h"
#include "desk/AboutForms.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Menus.h"

using namespace vcl;

namespace {

using desktest::MainWindowTest;

class AboutForms : public MainWindowTest {
protected:
    void Edition(const std::string& settings) { Reopen(settings); }
};

TEST_F(AboutForms, PicturesFollowTheEditionChains)
{
    struct Case {
        const char* Predicates;
        int Splash, About;
    };
    const Case cases[] = {
        {"", 5014, 5004},
        {"Salve", 5011, 5001},
        {"MWNovaQuay", 5012, 5002},
        {"MWKiosk", 5013, 5003},
        {"MWNovaVantor_Surge", 5048, 5049},
        {"Brisk_Surge", 5051, 5052},
        {"MWNovaCrest_Surge", 5054, 5055},
        {"MWNovaWeave", 5019, 5009},
        {"MWNovaArbor", 5045, 5046},
        {"MWNovaVantor", 5010, 5000},
        {"Brisk", 5015, 5005},
        {"MWForge", 5016, 5006},
        {"MWLyra", 5018, 5008},
        {"MWBarter", 5042, 5043},
        {"MWNovaPOS", 5017, 5007},
        // The first predicate of a chain decides ...
        {"Salve,MWNovaQuay", 5011, 5001},
        {"MWNovaVantor,MWNovaVantor_Surge", 5048, 5049},
        // ... POS only where the chain left the default ...
        {"MWNovaPOS,MWForge", 5016, 5006},
        // ... and Lyra and Barter override the about box's chain.
        {"MWLyra,MWNovaWeave", 5019, 5008},
        {"MWBarter,Brisk", 5015, 5043},
        // POS, where the chain left the default, comes before them.
        {"MWLyra,MWNovaPOS", 5018, 5007},
    };
    for (const Case& c : cases) {
        Edition(std::string("[Edition]\nPredicates=") + c.Predicates + "\n");
        EXPECT_EQ(SplashPictureId(), c.Splash) << c.Predicates;
        EXPECT_EQ(AboutPictureId(), c.About) << c.Predicates;
    }
    Edition("");
    EXPECT_EQ(EditionAboutPictureId(), 5035);
    Edition("[Edition]\nPredicates=MWBarter\n");
    EXPECT_EQ(EditionAboutPictureId(), 5043);
}

TEST_F(AboutForms, TheSplashShowsItsEditionsPicture)
{
    Edition("[Edition]\nPredicates=MWLyra\n");
    std::unique_ptr<TSplashForm> splash(new TSplashForm(Application));
    EXPECT_EQ(splash->PictureId(), 5018);
    EXPECT_EQ(splash->Image1->Picture()->Width(), 587);
    EXPECT_EQ(splash->Image1->Picture()->Height(), 400);
    EXPECT_TRUE(splash->Panel1->Visible());
    EXPECT_EQ(splash->ClientWidth(), 587);
    EXPECT_EQ(splash->ClientHeight(), 400);
    EXPECT_EQ(splash->FormBorderStyle(), bsNone);
}

TEST_F(AboutForms, WithoutThePicturePackTheSplashStaysEmpty)
{
    desktest::TDeskHome bare({"libPictpack.so"});
    const std::string home = desktest::ProgramFolder();
    setenv("MW_HOME", bare.Path().c_str(), 1);
    std::unique_ptr<TSplashForm> splash(new TSplashForm(Application));
    std::unique_ptr<TAboutBox> about(new TAboutBox(Application));
    TImage image(nullptr);
    const bool loaded = LoadEditionPicture(&image, 5014);
    setenv("MW_HOME", home.c_str(), 1);
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(splash->Panel1->Visible());
    EXPECT_EQ(splash->PictureId(), 0);
    EXPECT_EQ(about->PictureId(), 0);
    EXPECT_TRUE(about->ProgramIcon->Picture()->Graphic() == nullptr || about->ProgramIcon->Picture()->Width() == 0);
    // A picture the pack does not hold.
    EXPECT_FALSE(LoadEditionPicture(&image, 4999));
    EXPECT_TRUE(LoadEditionPicture(&image, 5035));
}

TEST_F(AboutForms, BuildDatesAreEightDigits)
{
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("mwdesk")).toStdString();
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    tm written{};
    written.tm_year = 2005 - 1900;
    written.tm_mon = 2;
    written.tm_mday = 5;
    written.tm_hour = 12;
    written.tm_isdst = -1;
    const utimbuf times{std::mktime(&written), std::mktime(&written)};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
    EXPECT_EQ(BuildDateOf(file), "20050305");
    EXPECT_EQ(BuildDateOf(file + ".missing"), "");
    EXPECT_EQ(ConvYearMon(2005, 3), "200503");
}

TEST_F(AboutForms, TheAboutBoxNamesVersionDateAndKind)
{
    Edition("[Product]\nVersionNumber=7.5\n[Edition]\nNetwork=1\n");
    std::unique_ptr<TAboutBox> about(new TAboutBox(Application));
    EXPECT_EQ(about->ClientWidth(), 587);
    EXPECT_EQ(about->ClientHeight(), 398);
    EXPECT_EQ(about->PictureId(), 5004);
    EXPECT_EQ(about->Lab_Version->Caption(), QStringLiteral("版本：7.5"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^版本日期：\\d{8}$")).match(about->lblBuildDate->Caption()).hasMatch())
        << about->lblBuildDate->Caption().toStdString();
    EXPECT_EQ(about->Label5->Caption(), QStringLiteral("网络版"));
    EXPECT_EQ(about->Label8->Caption(), QStringLiteral("查看最终用户许可协议"));
    EXPECT_EQ(about->Label8->Cursor(), crHandPoint);
    EXPECT_GE(about->Panel2->Left(), about->ClientWidth());  // the credits lie out of sight

    struct Kind {
        const char* Settings;
        const char16_t* Text;
    };
    for (const Kind& k : {Kind{"[Edition]\nWebClient=1\nOneUser=1\n", u"远程版"}, Kind{"[Edition]\nOneUser=1\n", u"单机版"}}) {
        Edition(k.Settings);
        std::unique_ptr<TAboutBox> box(new TAboutBox(Application));
        EXPECT_EQ(box->Label5->Caption(), QString::fromUtf16(k.Text));
    }
}

// The picture's large number lies where neither about box writes a text: no pixel of it
// (white) under a label shown, in the editions that move the labels or change the picture.
TEST_F(AboutForms, NoLabelLiesOnThePicturesNumber)
{
    auto whiteUnderLabels = [](TCustomForm* box, TImage* picture) {
        const QImage image = picture->Picture()->Bitmap()->Image();
        EXPECT_EQ(image.size(), QSize(box->ClientWidth(), box->ClientHeight()));
        std::vector<std::string> found;
        for (int i = 0; i < box->ControlCount(); ++i) {
            auto* label = dynamic_cast<TLabel*>(box->Controls(i));
            if (!label || !label->Visible()) continue;
            const TRect r = label->BoundsRect();
            int white = 0;
            for (int y = std::max(0, r.Top); y < std::min(image.height(), r.Bottom); ++y)
                for (int x = std::max(0, r.Left); x < std::min(image.width(), r.Right); ++x) white += image.pixel(x, y) == qRgb(255, 255, 255);
            if (white) found.push_back(label->Name() + ": " + std::to_string(white));
        }
        return found;
    };
    for (const char* predicates : {"", "MWNovaPOS", "MWLyra", "MWBarter", "MWForge"}) {
        Edition(std::string("[Edition]\nPredicates=") + predicates + "\n");
        std::unique_ptr<TAboutBox> about(new TAboutBox(Application));
        EXPECT_EQ(whiteUnderLabels(about.get(), about->ProgramIcon), std::vector<std::string>{}) << predicates << " " << about->PictureId();
        std::unique_ptr<TAboutBox2> edition(new TAboutBox2(Application));
        EXPECT_EQ(whiteUnderLabels(edition.get(), edition->ProgramIcon), std::vector<std::string>{}) << predicates << " " << edition->PictureId();
    }
}

TEST_F(AboutForms, CreditsNeedAllThreeKeysAnyOtherClickCloses)
{
    AboutBox = new TAboutBox(Application);
    AboutBox->Show();
    AboutBox->ProgramIcon->OnMouseDown(AboutBox->ProgramIcon, mbLeft, TShiftState{ssShift, ssCtrl, ssAlt}, 5, 5);
    AboutBox->ProgramIconClick(AboutBox->ProgramIcon);
    EXPECT_EQ(AboutBox->Panel2->Align(), alClient);  // over the whole client area
    EXPECT_EQ(AboutBox->Panel2->Left(), 0);
    EXPECT_EQ(AboutBox->Panel2->Width(), AboutBox->ClientWidth());
    EXPECT_TRUE(AboutBox->Visible());

    AboutBox->ProgramIcon->OnMouseDown(AboutBox->ProgramIcon, mbLeft, TShiftState{ssShift, ssCtrl}, 5, 5);
    AboutBox->ProgramIconClick(AboutBox->ProgramIcon);
    EXPECT_TRUE(desktest::ProcessEventsUntil([] { return AboutBox == nullptr; }));  // shown modeless, it freed itself
}

TEST_F(AboutForms, TheEditionAboutBox)
{
    Edition("[Product]\nVersionNumber=7.5\nProductionName=美沃商贸\n[Edition]\nPredicates=MWBarter\nWebClient=1\n");
    std::unique_ptr<TAboutBox2> box(new TAboutBox2(Application));
    EXPECT_EQ(box->PictureId(), 5043);
    EXPECT_EQ(box->Lab_Version->Caption(), QStringLiteral("版本：1.5"));
    EXPECT_EQ(box->ProductionLabel->Caption(), QStringLiteral("<<美沃商贸>>"));
    EXPECT_EQ(box->Label5->Caption(), QStringLiteral("远程客户端"));
    EXPECT_EQ(box->Lab_Version->Font()->Color(), clBlack);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[Build：\\d{8}\\]$")).match(box->Lab_Serial->Caption()).hasMatch())
        << box->Lab_Serial->Caption().toStdString();

    Edition("[Product]\nVersionNumber=7.25\n[Edition]\nPredicates=MWForge\n");
    box.reset(new TAboutBox2(Application));
    EXPECT_EQ(box->PictureId(), 5035);
    EXPECT_EQ(box->Lab_Version->Caption(), QStringLiteral("版本：7.25"));
    EXPECT_FALSE(box->ProductionLabel->Visible());
    EXPECT_EQ(box->Label8->Caption(), QStringLiteral("进销存、财务、生产"));

    Edition("[Edition]\nPredicates=MWLyra\n");
    box.reset(new TAboutBox2(Application));
    for (TLabel* hidden : {box->ProductionLabel, box->Label8, box->Label9}) EXPECT_FALSE(hidden->Visible());
    EXPECT_EQ(box->Lab_Version->Left(), 380);
    EXPECT_EQ(box->Lab_Version->Top(), 15);
    EXPECT_EQ(box->Lab_Serial->Left(), 380);
    EXPECT_EQ(box->Lab_Serial->Top(), 35);
    EXPECT_EQ(box->Lab_Serial->Font()->Color(), clBlue);
    box.reset();

    Edition("[Product]\nVersionNumber=seven\n");
    EXPECT_THROW((void)new TAboutBox2(Application), EConvertError);
}

// Help, 关于, the agreement's link, its 确定, all by clicks on the full menu's window. The box
// closes itself as the agreement takes the activation, while the link's click is still being
// handled: it must outlive that handler.
TEST_F(AboutForms, TheAgreementFromTheHelpMenuByClicks)
{
    Reopen("", {1});  // QB_System: the account set opens, the full menu shows
    form->Show();
    ASSERT_EQ(form->Menu(), form->MainMenu);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));

    TMenuItem* help = form->MenuItemNamed("Help1");
    ASSERT_NE(help, nullptr);
    TMenuItem* about = nullptr;
    for (int i = 0; i < help->Count(); ++i)
        if (help->Items(i)->Tag == 1005) about = help->Items(i);
    ASSERT_NE(about, nullptr);
    form->MenuBar()->setActiveAction(help->Action());
    QMenu* menu = help->SubMenu();
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return menu->isVisible(); }));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(about->Action()).center());
    ASSERT_TRUE(desktest::ProcessEventsUntil([] { return AboutBox != nullptr && AboutBox->Visible(); }));

    bool agreementShown = false;
    TDialogAnswer answer;
    answer.Action = [&](const TDialogRequest& r) {
        auto* license = dynamic_cast<TLicenseForm*>(r.Form);
        ASSERT_NE(license, nullptr);
        agreementShown = license->Visible();
        QTest::mouseClick(license->btnOk->Widget(), Qt::LeftButton);
    };
    TDialogScript::Push(answer);
    QTest::mouseClick(AboutBox->Label8->Widget(), Qt::LeftButton);
    EXPECT_TRUE(agreementShown);
    // Closed when it lost the activation, freed once the click was over; the shell goes on.
    EXPECT_TRUE(desktest::ProcessEventsUntil([] { return AboutBox == nullptr; }));
    EXPECT_TRUE(form->Visible());
}

TEST_F(AboutForms, TheAgreementClosesWithItsButton)
{
    std::unique_ptr<TLicenseForm> license(new TLicenseForm(Application));
    EXPECT_EQ(license->Caption(), QStringLiteral("最终用户许可协议"));
    EXPECT_EQ(license->ClientWidth(), 426);
    EXPECT_EQ(license->ClientHeight(), 411);
    EXPECT_EQ(license->Panel1->Height(), 35);
    EXPECT_EQ(license->btnOk->Caption(), QStringLiteral("确定"));
    EXPECT_TRUE(license->Memo1->ReadOnly());
    EXPECT_FALSE(license->Memo1->Text().isEmpty());
    TDialogAnswer answer;
    answer.Action = [&](const TDialogRequest&) { license->btnOkClick(license->btnOk); };
    TDialogScript::Push(answer);
    EXPECT_EQ(license->ShowModal(), mrCancel);
    EXPECT_FALSE(license->Visible());
}

}  // namespace
