// The navigator: the edition's local HTML page of the business flow, shown in an MDI child of
// the main window. Its links carry commands between square brackets, which the navigator
// takes before the browser follows them: open a business window, pop up an analysis menu at
// the mouse, run a menu command, start a sibling program or open a portal page. GUI thread.
//
// Link syntax: the command is the text between the first "[" and the first "]" of the address,
// split at ";" into at most five fields F1..F5 (blanks trimmed, missing ones empty): F1 names
// the command, F4 an analysis menu, F5 is the argument.
//
// Every command a link asks for runs just after the browser's navigation callback has returned
// (queued at once, so before any other input): a modal window opened inside the callback would
// run a nested loop inside the browser engine.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"

namespace vcl {
class TWebBrowser;
}
namespace Xpmenu {
class TXPMenu;
}

class TWebNavigatorFrm : public vcl::TForm {
public:
    // The form as designed: caption, MDI child, fixed border, size (the Lyra edition's is
    // larger), the browser and the analysis menus. The page is chosen and loaded by FormCreate.
    explicit TWebNavigatorFrm(vcl::TComponent* owner);
    ~TWebNavigatorFrm() override;

    vcl::TWebBrowser* CppWebBrowser1 = nullptr;
    vcl::TPopupMenu* PurchaseMenu = nullptr;
    vcl::TPopupMenu* SaleMenu = nullptr;
    vcl::TPopupMenu* PayReceiveMenu = nullptr;
    vcl::TPopupMenu* OnHandMenu = nullptr;
    vcl::TPopupMenu* InfoCenterMenu = nullptr;
    vcl::TPopupMenu* CRMMenu = nullptr;
    Xpmenu::TXPMenu* XPMenu1 = nullptr;

    // A menu item of the form by its component name; null when none.
    vcl::TMenuItem* MenuItemNamed(std::string_view name) const;

    // Chooses the edition's page (hiding the sale items the Brisk_Surge edition lacks) and
    // navigates to it.
    void FormCreate(vcl::TObject* Sender);
    // The window is freed when closed.
    void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
    // Takes a link's command: sets Cancel to keep the page, and queues what the link asks.
    void CppWebBrowser1BeforeNavigate2(vcl::TObject* Sender, const QString& URL, bool& Cancel);
    // An analysis menu item: posts its Tag to the main window as MSG_RUN_MENU_TAG.
    void PurMenuClick(vcl::TObject* Sender);
    // Runs the command of a link's fifth field: "-1" (not in this edition), "" (nothing), a
    // sibling program, a portal page, or a menu command number. A text that is none of these
    // and no decimal number raises EConvertError.
    void NavigatorCommand(const std::string& code);

private:
    // Runs the command once the browser's callback has returned (journaled as what), unless
    // the form is gone by then and the command needs it; what it raises goes to the
    // application's handler.
    void runAfterCallback(const std::string& what, std::function<void()> command, bool needsForm);

    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The last navigator ShowWebNavigator made; null once that one is gone.
extern TWebNavigatorFrm* WebNavigatorFrm;

// Makes a new navigator owned by the application and shows it.
void ShowWebNavigator();

// The edition code of the page folder ("Crest", "Vantor", ... "Crest_Surge").
std::string NavigatorEditionCode();
// The page: the program folder + "Navigator" + code + "/Index.htm".
std::string NavigatorPagePath();

// The five fields of a link's command; none when the address has no "[" or no "]". A "]"
// before the "[" gives five empty fields.
std::optional<std::array<std::string, 5>> NavigatorLinkFields(std::string_view url);
