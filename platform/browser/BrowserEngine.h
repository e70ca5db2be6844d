// The engine side of the web browser control. Qt WebEngine brings Chromium's engine and about
// eighty libraries, which would cost every start of a program that links it; so the engine
// lives in its own module (mwwebengine) that the control loads when the first browser is made.
// GUI thread only.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>

class QWidget;

namespace vcl {

// One engine view. Owns its widget; the control parents it into its own window.
class TBrowserEngine {
public:
    virtual ~TBrowserEngine() = default;
    virtual QWidget* View() = 0;
    virtual void Load(const QUrl& url) = 0;
    virtual QUrl Url() const = 0;
    // done, when set, gets the result later on the GUI thread.
    virtual void RunScript(const QString& script, std::function<void(const QVariant&)> done) = 0;
};

// What the engine asks and tells its control: before every navigation (true to follow) and
// when a document has finished loading (ok: without error).
struct TBrowserEngineEvents {
    std::function<bool(const QUrl& url)> AcceptNavigation;
    std::function<void(bool ok)> LoadFinished;
};

// The module's entry: a new engine view (the caller owns it).
using TMakeBrowserEngine = TBrowserEngine* (*)(const TBrowserEngineEvents& events);
inline constexpr const char* MakeBrowserEngineEntry = "MakeBrowserEngine";
inline constexpr const char* BrowserEngineModule = "libmwwebengine.so";

}  // namespace vcl
