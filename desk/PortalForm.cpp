#include "desk/PortalForm.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include "desk/DeskJournal.h"
#include "desk/MainForm.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/ui/StdCtrls.h"

using namespace vcl;

namespace desk {

namespace {

constexpr int kWidth = 570;
constexpr int kHeight = 511;
constexpr const char* kLocalPage = "/LocalWeb/LocalWeb.html";

// The state of the portal pages, one set per program: it outlives the window.
struct TPortalState {
    std::string CurrentUrl;
    bool LoaderBusy = false;
    bool NavigationAllowed = false;
    TMwlinkForm* Form = nullptr;  // the open window, null once it is freed
    TPortalBrowserFactory Factory;
};

TPortalState& portal()
{
    static TPortalState state;
    return state;
}

// The browser without a browser engine: the window shows the address as text.
class TAddressBrowser : public TPortalBrowser {
public:
    explicit TAddressBrowser(TMwlinkForm& form) : label_(new TLabel(&form))
    {
        label_->SetName("CppWebBrowser1");
        label_->SetParent(&form);
        label_->SetAlign(alClient);
        label_->SetWordWrap(true);
    }
    void Navigate(const std::string& url) override
    {
        label_->SetCaption(QString::fromStdString(url));
    }

private:
    TLabel* label_;  // owned by the form
};

// The probes' client: the application's, so it stays while a probe runs whatever window goes.
QNetworkAccessManager* probeClient()
{
    static QPointer<QNetworkAccessManager> client;
    if (!client) client = new QNetworkAccessManager(QCoreApplication::instance());
    return client;
}

// Whether the portal answered so that its page is shown: success, or the redirects 301 and 302.
bool portalAnswered(const QNetworkReply& reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 301 || status == 302) return true;
    return reply.error() == QNetworkReply::NoError && status >= 200 && status < 300;
}

// The probe of the current address, unless one runs (then this request is dropped and the
// running one keeps its own address).
void startPortalLoader()
{
    TPortalState& state = portal();
    if (state.LoaderBusy) {
        JournalEvent("portal probe dropped", state.CurrentUrl);
        return;
    }
    state.LoaderBusy = true;
    const std::string page = state.CurrentUrl;
    const std::string fallback = g_asCurrDirectory + kLocalPage;
    QNetworkReply* reply = probeClient()->get(PortalProbeRequest(page));
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, page, fallback] {
        reply->deleteLater();
        TPortalState& state = portal();
        const bool answered = portalAnswered(*reply);
        JournalEvent("portal probe", page,
                     std::to_string(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()));
        state.LoaderBusy = false;
        if (!state.NavigationAllowed || !state.Form) return;
        const std::string& shown = answered ? page : fallback;
        JournalEvent("portal navigate", shown);
        try {
            state.Form->CppWebBrowser1()->Navigate(shown);
        } catch (const std::exception&) {
            // The browser's error leaves the window as it was.
        }
    });
}

}  // namespace

void SetPortalBrowserFactory(TPortalBrowserFactory factory) { portal().Factory = std::move(factory); }

QNetworkRequest PortalProbeRequest(const std::string& url)
{
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setRawHeader("Accept", "text/html, */*");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/html"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Mozilla/3.0 (compatible; Indy Library)"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(PortalProbeTimeoutMs);
    return request;
}

bool PortalProbeRunning() { return portal().LoaderBusy; }
const std::string& CurrentPortalUrl() { return portal().CurrentUrl; }

TMwlinkForm::TMwlinkForm(TComponent* owner) : TForm(owner)
{
    SetName("MwlinkForm");
    SetCaption(QStringLiteral("Linkmate"));
    SetFormStyle(fsMDIChild);
    SetColor(clWindow);
    SetCtl3D(false);
    SetBorderIcons({biSystemMenu, biMinimize});
    SetPosition(poDesigned);  // it stands where the constructor puts it, in the lower right
    OnClose = TCloseEvent(this, &TMwlinkForm::FormClose);
    TPortalState& state = portal();
    browser_ = state.Factory ? state.Factory(*this) : std::make_unique<TAddressBrowser>(*this);
    const int right = MainForm ? MainForm->ClientWidth() : kWidth + 7;
    const int bottom = MainForm ? MainForm->ClientHeight() : kHeight + 24;
    SetBounds(right - kWidth - 7, bottom - kHeight - 24, kWidth, kHeight);
    state.Form = this;
}

TMwlinkForm::~TMwlinkForm()
{
    if (portal().Form == this) portal().Form = nullptr;
}

void TMwlinkForm::FormClose(TObject*, TCloseAction& Action)
{
    Action = caFree;
    portal().NavigationAllowed = false;
}

void TMwlinkForm::LoadPortalUrl(const std::string& url)
{
    TPortalState& state = portal();
    if (url.empty() || url == state.CurrentUrl) return;
    state.CurrentUrl = url;
    state.NavigationAllowed = true;
    startPortalLoader();
}

void ShowPortalForm(TComponent* owner, const std::string& url, const std::string& account)
{
    TMwlinkForm* form = nullptr;
    for (int i = 0; i < Screen->FormCount() && !form; ++i)
        if (SameText(Screen->Forms(i)->Name(), "MWLINKFORM")) form = dynamic_cast<TMwlinkForm*>(Screen->Forms(i));
    if (!form) {
        form = new TMwlinkForm(owner);
        form->AfterConstruction();
        JournalEvent("window made", form->Name());
    }
    form->Show();
    form->BringToFront();
    if (!url.empty() && form->FPortalAccount != account) {
        form->FPortalAccount = account;
        form->LoadPortalUrl(url);
    }
}

}  // namespace desk
