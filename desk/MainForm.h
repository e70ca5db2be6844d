// TMainForm: the one MDI frame window of the desktop shell. It carries the three main menus
// (MainMenu while a started account set is open, MainMenu1 while the open one is not started
// yet, MainMenu2 while none is open), shows the account set in its status bar, opens an
// account set when first shown, hands the menu commands to the dispatchers, and offers the
// operations the shell services call for the business packages. Other programs reach it on
// the window-message bus under the class GetProductName() (Dispatch). GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/DateUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"

namespace Xpmenu {
class TXPMenu;
}

class TMainForm : public vcl::TForm {
public:
    // Builds the form as its form resource describes it, then lays out its menus for the
    // edition and mode, and records which menu items are visible (MenuVisibility).
    explicit TMainForm(vcl::TComponent* owner);
    ~TMainForm() override;

    // ---- Components (owned by the form) ----
    vcl::TStatusBar* AccStatusBar = nullptr;
    vcl::TPanel* PlaceHolderPanel = nullptr;
    vcl::TMainMenu* MainMenu1 = nullptr;
    vcl::TMainMenu* MainMenu2 = nullptr;
    vcl::TMainMenu* MainMenu = nullptr;
    Xpmenu::TXPMenu* XPMenu1 = nullptr;
    vcl::TTimer* TimerCrm = nullptr;
    vcl::TPrinterSetupDialog* PrintSetupDialog = nullptr;
    vcl::TPrintDialog* PrintDialog = nullptr;
    // Menu items the form's own code uses.
    vcl::TMenuItem* Window1 = nullptr;
    vcl::TMenuItem* NavigatorItem = nullptr;
    vcl::TMenuItem* MenuCloseAll = nullptr;
    vcl::TMenuItem* MenuStyleChange = nullptr;
    vcl::TMenuItem* MenuNavBar = nullptr;
    vcl::TMenuItem* GCMethodItem = nullptr;
    vcl::TMenuItem* muTools = nullptr;

    // A menu item of the form by its component name (letter case not counted); null when none.
    vcl::TMenuItem* MenuItemNamed(std::string_view name) const;
    // The handler of that published name, as the form resource binds it; an empty closure
    // for an unknown name.
    vcl::TNotifyEvent MethodAddress(std::string_view name);

    // ---- Published event handlers ----
    void FormCreate(vcl::TObject* Sender);
    void FormShow(vcl::TObject* Sender);
    void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
    void FormCloseQuery(vcl::TObject* Sender, bool& CanClose);
    void TimerCrmTimer(vcl::TObject* Sender);
    // HandleMenuCommand with the item's Tag.
    void MainMenuItemClick(vcl::TObject* Sender);
    // The small menus' dispatchers with the item's Tag.
    void MainMenu1ItemClick(vcl::TObject* Sender);
    void MainMenu2ItemClick(vcl::TObject* Sender);
    void MenuCloseAllClick(vcl::TObject* Sender);
    void MenuStyleChangeClick(vcl::TObject* Sender);
    void NavigatorItemClick(vcl::TObject* Sender);
    // A tool button whose Tag names a top item of MainMenu (0 FileItem ... 9 Help1) shows that
    // item's items as a pop-up menu under the button.
    void sbtnFileClick(vcl::TObject* Sender);
    void muToolSetClick(vcl::TObject* Sender);
    void WindowListItemClick(vcl::TObject* Sender);
    void N375Click(vcl::TObject* Sender);
    void N384Click(vcl::TObject* Sender);
    void N383Click(vcl::TObject* Sender);
    void N399Click(vcl::TObject* Sender);
    void N118Click(vcl::TObject* Sender);
    void N400Click(vcl::TObject* Sender);
    // OnResize of the MDI children after a shell command: a child taller than the main window
    // less 70 pixels moves to the top and takes that height.
    void FitChildHeight(vcl::TObject* Sender);

    // ---- Operations of the shell ----
    // The account-set selection and what follows it (also menu command 102).
    void OpenAccountSet();
    // Closes the MDI children, last first (the navigator only with closeAccountSet); false as
    // soon as one refuses, leaving the rest open. With closeAccountSet the account set is
    // closed too, the menu becomes MainMenu2 and the status bar's panels empty.
    bool CloseChildForms(bool closeAccountSet);
    void UpdateStatusBar();
    void OnRefreshStatus();
    void ShowStartupNavigator();
    void CloseStartupDatasets();
    void SetNavigatorBarHidden(bool hidden);
    // Leaves the form without a menu bar.
    void ResetMainMenu();
    // The pop-up menu of the last sbtnFileClick; null before the first.
    vcl::TPopupMenu* GetToolbarPopup() const { return FMenuPopup; }
    // The menu layouts of the edition and the account set.
    void ApplyPosAndNetworkItems(bool pos, bool network);
    void ApplyEditionLayout();
    void ApplyAccountMenus();
    void RestoreMenuVisibility();
    void RestoreItemVisibility(vcl::TMenuItem* item);
    // The server's address in the registry.
    int ReadServerPort();
    void WriteServerPort(int port);
    std::string ReadServerName();
    void WriteServerName(const std::string& name);
    // The application's exception handler (installed by MainLoad).
    void AppException(vcl::TObject* Sender, const vcl::Exception& E);

    // ---- State ----
    int NavigatorKind() const { return FNavigatorKind; }
    bool NavBarShown() const { return FNavBarShown; }
    bool IsForcedClose() const { return FForcedClose; }
    // "Name=1" or "Name=0" for every menu item, as visible after the edition layout; null once
    // the form has closed.
    const vcl::TStringList* MenuVisibility() const { return FMenuVisibility.get(); }

    // The edition and mode code 0..13 of the navigator (the edition predicates and the mode).
    static int SelectNavigatorKind();
    // The first interval of the CRM timer at the clock time now: the milliseconds to the next
    // full five minutes, 1 to 300000.
    static unsigned FirstCrmTimerInterval(vcl::TDateTime now);

protected:
    void Dispatch(vcl::TMessage& message) override;
    void CreateParams(vcl::TCreateParams& params) override;

private:
    void buildMenus();
    void setStatusPanels();
    // The shell's panels without an account set (its data stays for the packages).
    void clearStatusPanels();
    void BuildWindowList();
    void notifyReportProgram(int code);
    void runStartupReminders();
    void openStartupDatasets(bool open);
    // The edition layouts: an item of the layouts by name (raises when the menus lack it), and
    // one entry of a layout applied.
    vcl::TMenuItem* layoutItem(std::string_view name) const;
    void setItemsVisible(std::initializer_list<const char*> names, bool visible);
    void applyLayoutEntry(std::string_view entry, bool visible);

    // Message handlers.
    void ActivateInstance(vcl::TMessage& message);
    void RunMenuTag(vcl::TMessage& message);
    void ForcedClose(vcl::TMessage& message);
    void PortalPageRequest(vcl::TMessage& message);
    void StoreReportTemplate(vcl::TMessage& message);
    void HandleShellCommand(vcl::TMessage& message);
    void CrmRemind(vcl::TMessage& message);

    int FNavigatorKind = 10;
    std::unique_ptr<vcl::TStringList> FMenuVisibility;
    bool FNavBarShown = false;
    bool FForcedClose = false;
    vcl::TPopupMenu* FMenuPopup = nullptr;
    vcl::TMenuItem* FPopupSource = nullptr;
    std::vector<vcl::TMenuItem*> windowListItems_;  // the items BuildWindowList made
};

// The flat menu painter "XPMenu1" of the shell's windows, owned by owner, drawing the menus
// owner holds now (make it after them): Tahoma, GB2312, image band 24, framed selection.
Xpmenu::TXPMenu* MakeShellMenuPainter(vcl::TComponent* owner);

// The program's one main form; set by the start-up once the form is made.
extern TMainForm* MainForm;
