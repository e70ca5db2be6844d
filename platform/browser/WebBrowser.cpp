#include "platform/browser/WebBrowser.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>
#include <QUrl>

#include "platform/browser/BrowserEngine.h"
#include "platform/ui/Forms.h"
#include "platform/win/Modules.h"

namespace vcl {

namespace {

// What the control shows in place of pages when the engine cannot run.
const char* const SNoEngineAsRoot =
    "The web browser cannot run as root with its sandbox on (set QTWEBENGINE_DISABLE_SANDBOX=1 to run it without).";

// The engine's module: next to the GUI library (the program folder), loaded once and kept for
// the life of the process (its views may outlive any one control's bookkeeping).
struct TEngineModule {
    TMakeBrowserEngine Make = nullptr;
    std::string Error;
};

const TEngineModule& engineModule()
{
    static const TEngineModule module = [] {
        TEngineModule m;
        Dl_info info{};
        std::string folder;
        if (::dladdr(reinterpret_cast<void*>(&Application), &info) && info.dli_fname) {
            folder = info.dli_fname;
            folder.erase(folder.rfind('/') + 1);
        }
        const std::string path = folder + BrowserEngineModule;
        const win::HMODULE handle = win::LoadLibrary(path.c_str());
        if (!handle) {
            m.Error = "The web browser's engine cannot be loaded: " + path + " " + win::LastModuleError();
            return m;
        }
        m.Make = reinterpret_cast<TMakeBrowserEngine>(win::GetProcAddress(handle, MakeBrowserEngineEntry));
        if (!m.Make) m.Error = std::string("The web browser's engine has no entry ") + MakeBrowserEngineEntry + ": " + path;
        return m;
    }();
    return module;
}

QString decoded(const QUrl& url) { return QUrl::fromPercentEncoding(url.toEncoded()); }

}  // namespace

void PrepareWebBrowser() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

bool TWebBrowser::EngineAvailable()
{
    if (::geteuid() != 0) return true;
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") && qgetenv("QTWEBENGINE_DISABLE_SANDBOX") != "0") return true;
    return qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QStringLiteral("--no-sandbox"));
}

bool TWebBrowser::LoadEngine(std::string* error)
{
    const TEngineModule& module = engineModule();
    if (error) *error = module.Error;
    return module.Make != nullptr;
}

TWebBrowser::TWebBrowser(TComponent* owner) : TWinControl(owner)
{
    std::string why;
    if (!EngineAvailable())
        why = SNoEngineAsRoot;
    else if (LoadEngine(&why)) {
        TBrowserEngineEvents events;
        events.AcceptNavigation = [this](const QUrl& url) { return BeforeNavigate(url); };
        events.LoadFinished = [this](bool ok) {
            if (!ok || !OnDocumentComplete) return;
            try {
                OnDocumentComplete(this, LocationURL());
            } catch (...) {
                Application->HandleExceptionLater(this);
            }
        };
        engine_.reset(engineModule().Make(events));
        return;
    }
    unavailable_ = std::make_unique<QLabel>(QString::fromStdString(why));
    unavailable_->setWordWrap(true);
    unavailable_->setAlignment(Qt::AlignCenter);
}

TWebBrowser::~TWebBrowser()
{
    // The engine runs the callbacks of scripts still waiting as its page goes, with no result:
    // they are dropped first, since what they refer to may be going with this browser.
    alive_.reset();
    // The view and the label go before the window that holds them.
    engine_.reset();
    unavailable_.reset();
}

QWidget* TWebBrowser::View() const { return engine_ ? engine_->View() : nullptr; }

void TWebBrowser::InitWidget()
{
    TWinControl::InitWidget();
    QWidget* content = Content();
    content->setParent(Widget());
    content->setGeometry(Widget()->rect());
    content->show();
}

void TWebBrowser::DestroyWidget()
{
    QWidget* content = Content();
    if (content && content->parent() == WidgetIfAllocated()) content->setParent(nullptr);
    TWinControl::DestroyWidget();
}

void TWebBrowser::Resize()
{
    TWinControl::Resize();
    QWidget* content = Content();
    if (QWidget* w = WidgetIfAllocated()) content->setGeometry(w->rect());
}

void TWebBrowser::Navigate(const QString& url)
{
    if (!engine_) return;
    const QUrl parsed(url);
    // "C:..." and "/..." are paths; only a scheme of two letters or more makes a web address.
    const bool address = parsed.scheme().size() > 1;
    engine_->Load(address ? parsed : QUrl::fromLocalFile(url));
}

QWidget* TWebBrowser::Content() const { return engine_ ? engine_->View() : unavailable_.get(); }

QString TWebBrowser::LocationURL() const { return engine_ ? decoded(engine_->Url()) : QString(); }

void TWebBrowser::ExecScript(const QString& script, std::function<void(const QVariant&)> done)
{
    if (!engine_) return;
    if (!done) {
        engine_->RunScript(script, {});
        return;
    }
    engine_->RunScript(script, [alive = std::weak_ptr<int>(alive_), done = std::move(done)](const QVariant& result) {
        if (!alive.expired()) done(result);
    });
}

bool TWebBrowser::BeforeNavigate(const QUrl& url)
{
    bool cancel = false;
    if (!OnBeforeNavigate2) return true;
    try {
        OnBeforeNavigate2(this, decoded(url), cancel);
    } catch (...) {
        // Not inside the engine's callback: reported once it has returned.
        Application->HandleExceptionLater(this);
    }
    return !cancel;
}

}  // namespace vcl
