// The tray icon without a system tray (the offscreen platform has none): it stays usable,
// shows no icon, and its actions still restore the main form and pop its menu up.
#include "UiTestSupport.h"
#include "platform/ui/Menus.h"
#include "platform/ui/TrayIcon.h"

using namespace vcl;

using TrayIcon = uitest::FormTest;

TEST_F(TrayIcon, WorksWithoutATray)
{
    ASSERT_FALSE(TMWTrayIcon::TrayAvailable());
    Application->SetMainForm(form);
    TMWTrayIcon tray(form);
    tray.SetHint(QStringLiteral("门店收银"));
    tray.SetActive(true);
    EXPECT_TRUE(tray.Active());
    EXPECT_FALSE(tray.IconVisible());

    auto* popup = new TPopupMenu(form);
    auto* quit = new TMenuItem(popup);
    quit->SetCaption(QStringLiteral("退出"));
    popup->Items()->Add(quit);
    int quits = 0;
    quit->OnClick = [&](TObject*) { ++quits; };
    tray.SetPopupMenu(popup);
    int restores = 0, clicks = 0;
    tray.OnRestore = [&](TObject*) { ++restores; };
    tray.OnClick = [&](TObject*) { ++clicks; };

    form->Show();
    tray.HideMainForm();
    EXPECT_FALSE(form->Visible());
    tray.Activated(arClick);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(restores, 0);
    tray.Activated(arDblClick);  // RestoreOn
    EXPECT_EQ(restores, 1);
    EXPECT_TRUE(form->Visible());

    TScriptedDialogs script([&](const TDialogRequest& r) {
        EXPECT_EQ(r.Menu, popup);
        TDialogAnswer a;
        a.Item = quit;
        return a;
    });
    tray.Activated(arRightClick);  // PopupMenuOn
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(popup->PopupComponent(), &tray);

    // The menu going away is noticed.
    delete popup;
    EXPECT_EQ(tray.PopupMenu(), nullptr);
    tray.Activated(arRightClick);
    tray.SetActive(false);
    Application->SetMainForm(nullptr);
}
