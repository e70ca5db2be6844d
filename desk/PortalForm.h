// The portal window "Linkmate": an MDI child that shows the messenger account's portal page.
// Before the page is shown, its address is probed with one HTTP GET; an address that does not
// answer (or answers an error other than 301 and 302) shows the local page
// LocalWeb/LocalWeb.html of the program folder instead. The probe runs asynchronously on the
// GUI thread, one at a time: a request while one runs is dropped. GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Forms.h"

class QNetworkRequest;

namespace desk {

class TMwlinkForm;

// The control that shows the portal window's pages. The program's browser is plugged in with
// SetPortalBrowserFactory (mwdesk plugs in the web browser control); without one, the window
// shows the address it was sent to as text. Either way the journal records each address shown
// as "portal navigate".
class TPortalBrowser {
public:
    virtual ~TPortalBrowser() = default;
    // Shows the page at url (an http address or a local file's path); may raise, which the
    // window ignores.
    virtual void Navigate(const std::string& url) = 0;
};
// Makes the browser of a new portal window (a control of that form, filling it).
using TPortalBrowserFactory = std::function<std::unique_ptr<TPortalBrowser>(TMwlinkForm& form)>;
// Null restores the built-in one.
void SetPortalBrowserFactory(TPortalBrowserFactory factory);

class TMwlinkForm : public vcl::TForm {
public:
    // Visible at once, in the lower right corner of the main window's client area.
    explicit TMwlinkForm(vcl::TComponent* owner);
    ~TMwlinkForm() override;

    void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
    // Probes and shows url unless it is empty or the address shown last.
    void LoadPortalUrl(const std::string& url);

    TPortalBrowser* CppWebBrowser1() const { return browser_.get(); }
    // The messenger account whose page the window shows; "!@#" (no account) at first.
    std::string FPortalAccount = "!@#";

private:
    std::unique_ptr<TPortalBrowser> browser_;
};

// The request of a portal probe: GET with the headers the portal expects.
QNetworkRequest PortalProbeRequest(const std::string& url);
// Milliseconds a probe may take before it counts as failed.
inline constexpr int PortalProbeTimeoutMs = 20000;

// For the tests: whether a probe is running; the address the window was last sent to.
bool PortalProbeRunning();
const std::string& CurrentPortalUrl();

// Shows the portal window (made with owner when none exists) and loads url for account: the
// same account again only brings the window forward.
void ShowPortalForm(vcl::TComponent* owner, const std::string& url, const std::string& account);

}  // namespace desk
