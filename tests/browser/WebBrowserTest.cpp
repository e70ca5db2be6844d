// The browser control on the real engine, offscreen: what its owner hears before a navigation
// (the address decoded), a cancelled navigation keeping the page, a handler's exception
// reported after the engine's callback, local paths and addresses, and the engine refused as
// root with the sandbox on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <QWidget>
#include <QThread>
#include <functional>

#include "platform/browser/WebBrowser.h"
#include "platform/ui/Forms.h"

// Texts in the failure messages as texts.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

using namespace vcl;

namespace {

bool processUntil(const std::function<bool()>& done)
{
    QElapsedTimer limit;  // only keeps a broken test from hanging
    limit.start();
    while (!done()) {
        if (limit.elapsed() > 30000) return false;
        Application->ProcessMessages();
        QThread::msleep(5);
    }
    return true;
}

class WebBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        QFile page(dir_.filePath(QStringLiteral("Index.htm")));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("<html><meta charset=utf-8><body>"
                   "<a id=cmd href=\"[ShowDataForm;;;销售分析;ClientListForm]\">cmd</a>"
                   "<a id=plain href=\"Next.htm\">next</a></body></html>");
        page.close();
        QFile next(dir_.filePath(QStringLiteral("Next.htm")));
        ASSERT_TRUE(next.open(QIODevice::WriteOnly));
        next.write("<html><body>next</body></html>");
        next.close();
        form_ = new TForm(Application);
        form_->SetBounds(0, 0, 400, 300);
        browser_ = new TWebBrowser(form_);
        browser_->SetParent(form_);
        browser_->SetAlign(alClient);
        browser_->OnBeforeNavigate2 = [this](TObject* sender, const QString& url, bool& cancel) {
            EXPECT_EQ(sender, browser_);
            EXPECT_FALSE(cancel);
            asked_.push_back(url);
            if (throws_) throw Exception("handler failed");
            cancel = url.contains(u'[');
        };
        browser_->OnDocumentComplete = [this](TObject*, const QString& url) { completed_.push_back(url); };
        form_->Show();
    }
    void TearDown() override
    {
        delete form_;
        Application->OnException = {};
    }
    QString Path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
    void Click(const char* id)
    {
        const size_t before = asked_.size();
        browser_->ExecScript(QStringLiteral("document.getElementById('%1').click();").arg(QString::fromLatin1(id)));
        ASSERT_TRUE(processUntil([&] { return asked_.size() > before; })) << id;
    }

    QTemporaryDir dir_;
    TForm* form_ = nullptr;
    TWebBrowser* browser_ = nullptr;
    std::vector<QString> asked_, completed_;
    bool throws_ = false;
};

TEST_F(WebBrowser, AsksBeforeEveryNavigationAndKeepsThePageWhenCancelled)
{
    ASSERT_TRUE(TWebBrowser::EngineAvailable());
    browser_->Navigate(Path("Index.htm"));  // a path: a local file
    ASSERT_TRUE(processUntil([&] { return !completed_.empty(); }));
    const QString index = QStringLiteral("file://") + Path("Index.htm");
    EXPECT_EQ(asked_, std::vector<QString>{index});
    EXPECT_EQ(browser_->LocationURL(), index);
    EXPECT_EQ(browser_->View()->parentWidget(), browser_->Widget());
    EXPECT_EQ(browser_->View()->size(), browser_->Widget()->size());

    // Brackets and Chinese text arrive decoded; the cancelled link leaves the page where it is.
    Click("cmd");
    EXPECT_EQ(asked_.back(), QStringLiteral("file://") + Path("[ShowDataForm;;;销售分析;ClientListForm]"));
    Click("plain");  // a sync point: the engine handles the clicks in order
    ASSERT_TRUE(processUntil([&] { return completed_.size() == 2; }));
    EXPECT_EQ(completed_.back(), QStringLiteral("file://") + Path("Next.htm"));
    EXPECT_EQ(browser_->LocationURL(), completed_.back());
}

// A script's result comes later; when the browser goes first, its callback is not run (the
// engine would run it inside the browser's destruction, where what it refers to may be gone).
TEST_F(WebBrowser, AScriptsCallbackStillWaitingWhenTheBrowserGoesIsNotRun)
{
    ASSERT_TRUE(TWebBrowser::EngineAvailable());
    browser_->Navigate(Path("Index.htm"));
    ASSERT_TRUE(processUntil([&] { return !completed_.empty(); }));
    auto answers = std::make_shared<std::vector<QVariant>>();
    browser_->ExecScript(QStringLiteral("6 * 7"), [answers](const QVariant& v) { answers->push_back(v); });
    ASSERT_TRUE(processUntil([&] { return !answers->empty(); }));
    EXPECT_EQ(*answers, std::vector<QVariant>{QVariant(42)});
    for (int i = 0; i < 3; ++i)
        browser_->ExecScript(QStringLiteral("6 * 7"), [answers](const QVariant& v) { answers->push_back(v); });
    delete form_;
    form_ = nullptr;
    Application->ProcessMessages();
    EXPECT_EQ(answers->size(), 1u);
}

TEST_F(WebBrowser, AHandlersExceptionIsReportedAfterTheCallbackAndTheNavigationGoesOn)
{
    std::vector<std::string> reported;
    Application->OnException = [&](TObject* sender, const Exception& e) {
        EXPECT_EQ(sender, browser_);
        reported.push_back(e.Message());
    };
    throws_ = true;
    browser_->Navigate(QStringLiteral("file://") + Path("Next.htm"));  // an address
    ASSERT_TRUE(processUntil([&] { return !completed_.empty() && !reported.empty(); }));
    EXPECT_EQ(reported, std::vector<std::string>{"handler failed"});
    EXPECT_EQ(browser_->LocationURL(), QStringLiteral("file://") + Path("Next.htm"));
}

TEST(WebBrowserEngine, RefusedAsRootWithTheSandboxOn)
{
    if (::geteuid() != 0) {
        EXPECT_TRUE(TWebBrowser::EngineAvailable());
        return;
    }
    const QByteArray kept = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    EXPECT_FALSE(TWebBrowser::EngineAvailable());
    {
        TForm form(Application);
        auto* browser = new TWebBrowser(&form);
        browser->SetParent(&form);
        form.Show();
        EXPECT_EQ(browser->View(), nullptr);
        browser->Navigate(QStringLiteral("about:blank"));  // does nothing
        EXPECT_EQ(browser->LocationURL(), QString());
        EXPECT_FALSE(browser->Widget()->findChildren<QWidget*>().isEmpty());  // the line saying why
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    EXPECT_TRUE(TWebBrowser::EngineAvailable());
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", kept);
    EXPECT_TRUE(TWebBrowser::EngineAvailable());
}

}  // namespace
