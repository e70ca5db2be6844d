// The module of the browser's engine: a Qt WebEngine view whose page asks its control before
// every navigation.
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>

#include "platform/browser/BrowserEngine.h"

namespace {

class TAskingPage : public QWebEnginePage {
public:
    TAskingPage(std::function<bool(const QUrl&)> ask, QObject* parent) : QWebEnginePage(parent), ask_(std::move(ask)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override { return !ask_ || ask_(url); }

private:
    std::function<bool(const QUrl&)> ask_;
};

class TQtBrowserEngine : public vcl::TBrowserEngine {
public:
    explicit TQtBrowserEngine(const vcl::TBrowserEngineEvents& events) : view_(std::make_unique<QWebEngineView>())
    {
        view_->setPage(new TAskingPage(events.AcceptNavigation, view_.get()));
        if (events.LoadFinished)
            QObject::connect(view_.get(), &QWebEngineView::loadFinished, view_.get(), events.LoadFinished);
    }
    QWidget* View() override { return view_.get(); }
    void Load(const QUrl& url) override { view_->load(url); }
    QUrl Url() const override { return view_->url(); }
    void RunScript(const QString& script, std::function<void(const QVariant&)> done) override
    {
        if (done)
            view_->page()->runJavaScript(script, [done = std::move(done)](const QVariant& result) { done(result); });
        else
            view_->page()->runJavaScript(script);
    }

private:
    std::unique_ptr<QWebEngineView> view_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) vcl::TBrowserEngine* MakeBrowserEngine(const vcl::TBrowserEngineEvents& events)
{
    return new TQtBrowserEngine(events);
}
