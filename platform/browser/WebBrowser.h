// TWebBrowser: the embedded web browser control, a Qt WebEngine view in a window control. It
// asks its owner before every navigation (OnBeforeNavigate2, with the address percent-decoded,
// so that brackets and Chinese text arrive as text) and follows only what is not cancelled.
// GUI thread only.
//
// The engine needs the application prepared before the application object exists
// (PrepareWebBrowser). Chromium refuses to run as root with its sandbox on and ends the whole
// process; so as root the control starts the engine only when the sandbox is switched off
// (QTWEBENGINE_DISABLE_SANDBOX=1, as the tests do), and otherwise shows a line saying why it
// shows nothing, and navigates nowhere.
//
// The engine itself is the module libmwwebengine.so beside the GUI library, loaded when the
// first browser is made (BrowserEngine.h); a program that makes no browser never loads it. When
// it cannot be loaded, browsers show the loader's text in place of pages.
#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Controls.h"

class QLabel;
class QUrl;

namespace vcl {

class TBrowserEngine;

// Call before the application object is made: the engine shares OpenGL contexts with Qt.
void PrepareWebBrowser();

// Sender, the address the browser is about to go to (decoded), and Cancel (false on entry):
// set it to keep the browser where it is.
using TBeforeNavigate2Event = TClosure<void(TObject* Sender, const QString& URL, bool& Cancel)>;
// Sender and the address of the document that has finished loading.
using TDocumentCompleteEvent = TClosure<void(TObject* Sender, const QString& URL)>;

class TWebBrowser : public TWinControl {
public:
    explicit TWebBrowser(TComponent* owner);
    ~TWebBrowser() override;

    // Whether this process can run the engine (see the head of this file).
    static bool EngineAvailable();
    // The engine's module loaded (on the first browser made); the loader's text when it could
    // not be, and then every browser shows that text in place of pages.
    static bool LoadEngine(std::string* error = nullptr);

    // Goes to a web address, or to a local file when the text names no scheme (a path).
    // OnBeforeNavigate2 is asked first, as for a link. Does nothing without the engine.
    void Navigate(const QString& url);
    // The address of the document shown, decoded; empty before the first.
    QString LocationURL() const;
    // Runs a script in the page; done, when given, gets its result later on the GUI thread,
    // unless the browser goes first.
    void ExecScript(const QString& script, std::function<void(const QVariant&)> done = {});
    // The engine's view; null without the engine.
    QWidget* View() const;

    // Raised on the GUI thread from inside the engine's navigation callback: a handler must
    // not open modal windows here (defer them). What it throws is reported after the callback
    // and the navigation goes on.
    TBeforeNavigate2Event OnBeforeNavigate2;
    TDocumentCompleteEvent OnDocumentComplete;

    // For the page: asks OnBeforeNavigate2; true to follow.
    bool BeforeNavigate(const QUrl& url);

protected:
    void InitWidget() override;
    void DestroyWidget() override;
    void Resize() override;

private:
    // The view, or the line shown in its place.
    QWidget* Content() const;

    std::unique_ptr<TBrowserEngine> engine_;
    std::unique_ptr<QLabel> unavailable_;
    // Held while the browser lives: the scripts' callbacks check it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vcl
