// mwdesk: the desktop client shell.
#include <QString>

#include "desk/DeskJournal.h"
#include "desk/PortalForm.h"
#include "desk/Startup.h"
#include "platform/browser/WebBrowser.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

namespace {

constexpr int kEndSignalGraceMs = 10000;

// Each dialog that no person answered, with the windows that were showing.
void journalDialog(const vcl::TDialogRequest& request, const vcl::TDialogAnswer& answer)
{
    std::string forms;
    for (int i = 0; i < vcl::Screen->FormCount(); ++i) {
        vcl::TCustomForm* form = vcl::Screen->Forms(i);
        if (!form->Visible()) continue;
        if (!forms.empty()) forms += ',';
        forms += form->Name();
    }
    desk::JournalEvent("dialog", (request.Caption + u'|' + request.Text).toStdString(),
                       std::to_string(answer.Result) + " showing=" + forms);
}

// The portal window's browser: the web browser control filling the window (owned by it).
class TEnginePortalBrowser : public desk::TPortalBrowser {
public:
    explicit TEnginePortalBrowser(desk::TMwlinkForm& form) : browser_(new vcl::TWebBrowser(&form))
    {
        browser_->SetName("CppWebBrowser1");
        browser_->SetParent(&form);
        browser_->SetAlign(vcl::alClient);
    }
    void Navigate(const std::string& url) override { browser_->Navigate(QString::fromStdString(url)); }

private:
    vcl::TWebBrowser* browser_;
};

}  // namespace

int main(int argc, char** argv)
{
    vcl::PrepareWebBrowser();  // before the application object
    vcl::TApplication application(argc, argv);
    // A shell asked to end ends within seconds, even while a call to a server that does not
    // answer holds its GUI thread.
    application.SetEndSignalGrace(kEndSignalGraceMs);
    application.Icon()->LoadFromResourceName(nullptr, "MAINICON");
    vcl::TDialogScript::SetWatcher(journalDialog);
    desk::SetPortalBrowserFactory(
        [](desk::TMwlinkForm& form) -> std::unique_ptr<desk::TPortalBrowser> { return std::make_unique<TEnginePortalBrowser>(form); });
    WriteFirstStartSettings();
    return WinMain();
}
