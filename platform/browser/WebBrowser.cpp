#include "platform/browser/WebBrowser.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "platform/ui/Forms.h"

namespace vcl {

namespace {

// What the control shows in place of pages when the engine cannot run.
const char* const SNoEngineAsRoot =
    "The web browser cannot run as root with its sandbox on (set QTWEBENGINE_DISABLE_SANDBOX=1 to run it without).";

// The page asks the control before every navigation.
class TAskingPage : public QWebEnginePage {
public:
    TAskingPage(TWebBrowser* browser, QObject* parent) : QWebEnginePage(parent), browser_(browser) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override { return browser_->BeforeNavigate(url); }

private:
    TWebBrowser* browser_;
};

QString decoded(const QUrl& url) { return QUrl::fromPercentEncoding(url.toEncoded()); }

}  // namespace

void PrepareWebBrowser() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

bool TWebBrowser::EngineAvailable()
{
    if (::geteuid() != 0) return true;
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") && qgetenv("QTWEBENGINE_DISABLE_SANDBOX") != "0") return true;
    return qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QStringLiteral("--no-sandbox"));
}

TWebBrowser::TWebBrowser(TComponent* owner) : TWinControl(owner)
{
    if (!EngineAvailable()) {
        unavailable_ = std::make_unique<QLabel>(QString::fromUtf8(SNoEngineAsRoot));
        unavailable_->setWordWrap(true);
        unavailable_->setAlignment(Qt::AlignCenter);
        return;
    }
    view_ = std::make_unique<QWebEngineView>();
    view_->setPage(new TAskingPage(this, view_.get()));
    QObject::connect(view_.get(), &QWebEngineView::loadFinished, view_.get(), [this](bool ok) {
        if (!ok || !OnDocumentComplete) return;
        try {
            OnDocumentComplete(this, LocationURL());
        } catch (...) {
            Application->HandleExceptionLater(this);
        }
    });
}

TWebBrowser::~TWebBrowser()
{
    // The view and the label go before the window that holds them.
    view_.reset();
    unavailable_.reset();
}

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
    if (!view_) return;
    const QUrl parsed(url);
    // "C:..." and "/..." are paths; only a scheme of two letters or more makes a web address.
    const bool address = parsed.scheme().size() > 1;
    view_->load(address ? parsed : QUrl::fromLocalFile(url));
}

QWidget* TWebBrowser::Content() const { return view_ ? static_cast<QWidget*>(view_.get()) : unavailable_.get(); }

QString TWebBrowser::LocationURL() const { return view_ ? decoded(view_->url()) : QString(); }

void TWebBrowser::ExecScript(const QString& script, std::function<void(const QVariant&)> done)
{
    if (!view_) return;
    if (done)
        view_->page()->runJavaScript(script, [done = std::move(done)](const QVariant& result) { done(result); });
    else
        view_->page()->runJavaScript(script);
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
