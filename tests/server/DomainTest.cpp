// The Internet domain with the real client library against a responder on loopback that
// stands for the dynamic-domain service: applying, the text input dialog, backing up and
// restoring, and the background refresh.
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/SyncObjs.h"
#include "platform/win/Modules.h"
#include "server/Domain.h"
#include "server/WebKey.h"
#include "server/Stringinput.h"
#include "tests/packages/HttpResponder.h"
#include "tests/server/ServerTestSupport.h"

using namespace servertest;
using httptest::HttpResponder;

namespace {

// Types a text into the input dialog and presses a button (OK unless cancel).
Dialogs::FormAction Type(const std::string& text, bool cancel = false)
{
    // Captures by value, because the action runs later, when the dialog opens, and the arguments
    // of Type are gone by then. The text is entered even when cancelling, so a cancelled run shows
    // that typed input is dropped.
    return [text, cancel](vcl::TCustomForm* form) {
        auto* input = dynamic_cast<TStringInputForm*>(form);
        ASSERT_NE(input, nullptr);
        input->Edit1->SetText(QString::fromStdString(text));
        (cancel ? input->btnCancel : input->btnOk)->Click();
    };
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string registryValue(const char* name)
{
    vcl::TRegistry registry;
    registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey("Software\\Merrowline\\MWNova\\net", false)) return "<no key>";
    return registry.ValueExists(name) ? registry.ReadString(name) : "<none>";
}

// Waits (without a time assertion: a generous bound only keeps a broken run from hanging)
// until done holds.
template <typename F>
bool eventually(F&& done)
{
    // At most 2000 sleeps of 5 ms, so about 10 seconds. The condition is asked once more after the
    // loop, so it must still hold when asked again.
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// Joins a real form, the feature and a local responder. Member order matters: the strings, the
// form and the service come before the feature that is built on them, and are destroyed after it.
class Domain : public ::testing::Test {
protected:
    void SetUp() override
    {
        form->SetCaption(QStringLiteral("服务器"));
        lbDomain->SetParent(form.get());
        btnRegisterDomain->SetParent(form.get());
        btnRestoreDomain->SetParent(form.get());
        btnRegisterDomain->OnClick = vcl::TNotifyEvent(&feature, &TDomainFeature::btnRegisterDomainClick);
        btnRestoreDomain->OnClick = vcl::TNotifyEvent(&feature, &TDomainFeature::btnRestoreDomainClick);
    }

    // Ties the feature to the fixture's own ServerDomain and DomainKey, so a test sets the state
    // by assigning them and reads there what applying or restoring stored.
    TDomainSettings Settings(int port) { return {ServerDomain, DomainKey, EnterLock, LeaveLock, "127.0.0.1", port}; }
    static void EnterLock() { SessionLock().Enter(); }
    static void LeaveLock() { SessionLock().Leave(); }
    // One function-local lock serves both static callbacks, so entering and leaving act on the
    // same object for every feature and thread the tests make.
    static vcl::TCriticalSection& SessionLock()
    {
        static vcl::TCriticalSection lock;
        return lock;
    }

    // The service: "key=" + the key for a name, the key's address refreshed, and the requests.
    std::string grantedKey = "K-1";
    // The update request is matched first, then the reserved name; any other request is granted
    // grantedKey. An empty grantedKey makes the answer a bare "key=", which stands for a name
    // already taken.
    HttpResponder service{[this](const std::string& line) {
        if (line.find("/update?") != std::string::npos) return HttpResponder::Answer{200, "ok"};
        if (line.find("name=reserved") != std::string::npos) return HttpResponder::Answer{403, "该域名被保留"};
        return HttpResponder::Answer{200, "key=" + grantedKey};
    }};

    TempDir dir;
    EnvVar registry{"MW_REGISTRY_DIR", dir / "registry"};
    // The client library is looked for under this folder; a test that points MW_HOME elsewhere
    // makes it missing.
    EnvVar home{"MW_HOME", MW_BIN_DIR};
    std::string ServerDomain, DomainKey;
    std::unique_ptr<vcl::TForm> form = std::make_unique<vcl::TForm>(nullptr);
    // The form owns the label and the buttons and frees them, so the fixture keeps plain pointers.
    vcl::TLabel* lbDomain = new vcl::TLabel(form.get());
    vcl::TButton* btnRegisterDomain = new vcl::TButton(form.get());
    vcl::TButton* btnRestoreDomain = new vcl::TButton(form.get());
    TDomainFeature feature{form.get(), lbDomain, btnRegisterDomain, Settings(service.Port()), dir.Path() + "/"};
    Dialogs dialogs;
};

TEST_F(Domain, ApplyingShowsTheDomainAndStoresIt)
{
    // The one button has two jobs, chosen by this state: without a domain a click applies for one,
    // with a domain it backs the domain up.
    feature.ShowDomainState();
    EXPECT_EQ(lbDomain->Caption(), QStringLiteral("未申请域名"));
    EXPECT_EQ(btnRegisterDomain->Caption(), QStringLiteral("申请域名(&D)"));
    EXPECT_TRUE(service.Requests().empty()) << "no domain, nothing to refresh";

    // The action must be set before the click, which runs the dialog to its end. The two Chinese
    // characters reach the service as three percent-encoded UTF-8 bytes each, while ".example"
    // stays as it is.
    dialogs.OnForm(Type("店铺.example"));
    btnRegisterDomain->Click();
    EXPECT_EQ(dialogs.Forms(), std::vector<std::string>{"请输入信息"});
    EXPECT_EQ(dialogs.Messages(), (std::vector<Said>{{"提示", "域名申请成功."}}));
    EXPECT_EQ(lbDomain->Caption(), QStringLiteral("当前域名:店铺.example"));
    EXPECT_EQ(btnRegisterDomain->Caption(), QStringLiteral("备份域名(&D)"));
    EXPECT_EQ(ServerDomain, "店铺.example");
    EXPECT_EQ(DomainKey, "K-1");
    EXPECT_EQ(registryValue("DoMain"), "店铺.example");
    EXPECT_EQ(registryValue("DoMainKey"), "K-1");
    // The application, then the address refreshed at once.
    EXPECT_EQ(service.Requests(), (std::vector<std::string>{"GET /register?name=%E5%BA%97%E9%93%BA.example HTTP/1.0",
                                                             "GET /update?key=K-1 HTTP/1.0"}));
}

// Two kinds of refusal: a 200 answer with an empty key means taken, while a 403 answer has its
// body appended to the failure message. The second case's key "K" is never sent, as the reserved
// name is answered before it.
TEST_F(Domain, ATakenOrRefusedNameStoresNothing)
{
    struct Case {
        std::string name, key;
        Said said;
    } cases[] = {
        {"taken.example", "", {"提示", "域名已被占用, 请重新申请其它域名."}},
        {"reserved.example", "K", {"错误", "域名申请失败:该域名被保留"}},
    };
    for (const Case& c : cases) {
        grantedKey = c.key;
        dialogs.Clear();
        feature.ShowDomainState();
        dialogs.OnForm(Type(c.name));
        btnRegisterDomain->Click();
        EXPECT_EQ(dialogs.Messages(), std::vector<Said>{c.said});
        EXPECT_EQ(ServerDomain, "");
        // Not even the registry key was made, so a refused name leaves no trace there.
        EXPECT_EQ(registryValue("DoMain"), "<no key>");
        EXPECT_EQ(btnRegisterDomain->Caption(), QStringLiteral("申请域名(&D)"));
    }
}

TEST_F(Domain, TheSameNameOrACancelledInputCallsNoService)
{
    // The button still applies in this state, but the typed name is compared with ServerDomain all
    // the same, so the half-set domain is enough to refuse it.
    ServerDomain = "shop.example";  // a domain without its key shows as none
    feature.ShowDomainState();
    EXPECT_EQ(btnRegisterDomain->Caption(), QStringLiteral("申请域名(&D)"));

    dialogs.OnForm(Type("shop.example"));
    btnRegisterDomain->Click();
    EXPECT_EQ(dialogs.Messages(), (std::vector<Said>{{"错误", "要申请的域名与当前域名相同."}}));

    dialogs.Clear();
    // A different name is typed here, so only the cancel button can be what prevents the request.
    dialogs.OnForm(Type("other.example", true));
    btnRegisterDomain->Click();
    EXPECT_TRUE(dialogs.Messages().empty());
    EXPECT_TRUE(service.Requests().empty());
}

TEST_F(Domain, TheInputDialogRefusesAnEmptyText)
{
    // The first click is refused and leaves ModalResult at mrNone, so the same open form can be
    // filled and confirmed by the second click. The false given to InputString is what forbids an
    // empty text.
    dialogs.OnForm([](vcl::TCustomForm* form) {
        auto* input = dynamic_cast<TStringInputForm*>(form);
        EXPECT_EQ(input->Label1->Caption(), QStringLiteral("请输入名字:"));
        input->btnOk->Click();
        EXPECT_EQ(input->ModalResult(), vcl::mrNone) << "it stays open";
        input->Edit1->SetText(QStringLiteral("名字"));
        input->btnOk->Click();
    });
    EXPECT_EQ(InputString(QStringLiteral("请输入名字:"), false), QStringLiteral("名字"));
    EXPECT_EQ(dialogs.Messages(), (std::vector<Said>{{"错误", "请输入内容."}}));

    dialogs.Clear();
    dialogs.OnForm([](vcl::TCustomForm* form) { dynamic_cast<TStringInputForm*>(form)->btnOk->Click(); });
    // With true the same empty confirmation is accepted without a message. QString() compares
    // equal to any empty string.
    EXPECT_EQ(InputString(QStringLiteral("可以为空:"), true), QString());
    EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(Domain, AMissingLibraryIsReportedWhenApplyingOnly)
{
    // The feature was built while MW_HOME still named the real folder, so this also shows that the
    // library is looked up at use and not at construction.
    EnvVar elsewhere{"MW_HOME", dir.Path()};
    EXPECT_FALSE(feature.ApplyForDomain("shop.example"));
    EXPECT_EQ(dialogs.Messages(), (std::vector<Said>{{"错误", "domlease.dll文件不存在或已被损坏"}}));
    dialogs.Clear();
    ServerDomain = "shop.example";
    DomainKey = "K";
    // With a name and a key both set, showing the state must stay silent without the library: the
    // label is still filled in, and no message interrupts the user.
    feature.ShowDomainState();
    EXPECT_EQ(lbDomain->Caption(), QStringLiteral("当前域名:shop.example"));
    EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(Domain, BackupAndRestoreRoundTrip)
{
    ServerDomain = "shop.example";
    DomainKey = "K-9";
    feature.ShowDomainState();
    // The name is given without an extension, and the file is then read back as "saved.DOM".
    const std::string file = dir / "saved";  // the dialog adds the extension
    dialogs.OnFile(file);
    btnRegisterDomain->Click();
    ASSERT_EQ(dialogs.FileDialogs().size(), 1u);
    EXPECT_EQ(dialogs.FileDialogs()[0].Kind, vcl::TDialogKind::SaveFile);
    EXPECT_EQ(dialogs.FileDialogs()[0].Caption, QStringLiteral("请输入域名备份文件"));
    EXPECT_EQ(dialogs.FileDialogs()[0].Filter, QStringLiteral("域名备份文件 (*.dom)|*.DOM"));
    // The file is read in binary, so the CRLF line ends are compared as well.
    EXPECT_EQ(readFile(file + ".DOM"), "SERVERDOMAIN=shop.example\r\nDOMAINKEY=K-9\r\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "backup")) << "the default folder is made";

    // Another server restores it: stored and refreshed at once.
    ServerDomain.clear();
    DomainKey.clear();
    feature.ShowDomainState();
    // Counted just before the restore, so that the one request it adds can be told from those made
    // earlier in the test.
    const size_t before = service.Requests().size();
    dialogs.OnFile(file + ".DOM");
    btnRestoreDomain->Click();
    EXPECT_EQ(dialogs.FileDialogs()[1].Caption, QStringLiteral("请输入域名备份文件名"));
    EXPECT_EQ(ServerDomain, "shop.example");
    EXPECT_EQ(DomainKey, "K-9");
    EXPECT_EQ(registryValue("DoMain"), "shop.example");
    EXPECT_EQ(registryValue("DoMainKey"), "K-9");
    EXPECT_EQ(lbDomain->Caption(), QStringLiteral("当前域名:shop.example"));
    ASSERT_EQ(service.Requests().size(), before + 1);
    EXPECT_EQ(service.Requests().back(), "GET /update?key=K-9 HTTP/1.0");
    EXPECT_TRUE(dialogs.Messages().empty());

    // Names are found without regard to case, the first of each; a file without both values
    // changes nothing.
    std::ofstream(dir / "mixed.dom", std::ios::binary) << "serverdomain=a=b.example\r\nDomainKey=K2\r\nDOMAINKEY=K3\r\n";
    // The value starts after the first '=', which gives "a=b.example", and the earlier DomainKey
    // wins, so K2 is stored and K3 ignored.
    dialogs.OnFile(dir / "mixed.dom");
    btnRestoreDomain->Click();
    EXPECT_EQ(ServerDomain, "a=b.example");
    EXPECT_EQ(DomainKey, "K2");
    std::ofstream(dir / "half.dom", std::ios::binary) << "SERVERDOMAIN=x.example\r\nDOMAINKEY=\r\n";
    // The name is present but the key is empty, so the pair is refused as a whole: both the string
    // and the registry keep the earlier domain.
    dialogs.OnFile(dir / "half.dom");
    btnRestoreDomain->Click();
    EXPECT_EQ(ServerDomain, "a=b.example");
    EXPECT_EQ(registryValue("DoMain"), "a=b.example");
}

// The callback reports a missing web key until libraryThere is set. Two refreshes must arrive
// before that, which shows that a missing key does not hold up the address. The atomics are shared
// with the thread and declared outside its block, so they outlive it.
TEST_F(Domain, TheRefreshThreadObtainsALateWebKeyAndRefreshesTheAddress)
{
    ServerDomain = "shop.example";
    DomainKey = "K-5";
    std::atomic<int> keyCalls{0};
    std::atomic<bool> libraryThere{false};
    std::atomic<bool> webKey{false};
    {
        TDomainRefreshThread thread(Settings(service.Port()), [&] {
            ++keyCalls;
            if (libraryThere) webKey = true;
            return webKey.load();
        }, 5);
        EXPECT_EQ(thread.Priority(), vcl::tpLower);
        ASSERT_TRUE(eventually([&] { return service.Requests().size() >= 2; }));
        libraryThere = true;  // the key's library appears after start-up
        ASSERT_TRUE(eventually([&] { return webKey.load(); }));
    }
    EXPECT_GE(keyCalls.load(), 3);
    // The thread only refreshes with the stored key; it never applies for a name.
    for (const std::string& request : service.Requests()) EXPECT_EQ(request, "GET /update?key=K-5 HTTP/1.0");
}

// The program's own web key: Sealkit appears while the thread runs, and the next round gets
// the key from it for this run's GUID.
TEST(DomainRefreshThread, ObtainsAMissingWebKeyFromSealkit)
{
    // The environment starts without Sealkit, which is added only once the thread is running.
    TServerEnvironment env(false);
    InitServerGlobals();
    MainDirectory = env.Home().string() + "/";
    KeyGuid = "6F1D2C3A-0B7E-4C55-9B1A-2E3D4C5B6A01";
    // Read under the session lock, because the refresh thread may be setting WebKey at the same
    // moment.
    auto webKey = [] {
        TSessionLockGuard guard;
        return WebKey;
    };
    {
        TDomainRefreshThread thread({ServerDomain, DomainKey, EnterSessionLock, LeaveSessionLock}, UpdateWebKey, 5);
        env.AddSealkit();
        EXPECT_TRUE(eventually([&] { return !webKey().empty(); }));
    }
    // The expected key is computed by calling the library directly with the same GUID and tag. It
    // lands in a local buffer, so it can still be compared after the library is unloaded.
    const win::HMODULE sealkit = win::LoadLibrary((MainDirectory + "Sealkit.dll").c_str());
    auto getGuid = reinterpret_cast<void (*)(const char*, const char*, char*)>(win::GetProcAddress(sealkit, "GetGuid"));
    char expected[32] = {};
    getGuid(KeyGuid.c_str(), std::string(sharedsettings::WebKeyTag).c_str(), expected);
    win::FreeLibrary(sealkit);
    EXPECT_EQ(webKey(), expected);
    // Puts the globals back, so that tests running later in this process do not inherit this GUID,
    // folder or key.
    InitServerGlobals();
}

TEST_F(Domain, AnUnreachableServiceNeverHangs)
{
    ServerDomain = "shop.example";
    DomainKey = "K";
    // A second feature on the same controls, aimed at a port where nothing listens. The button's
    // click still belongs to the fixture's feature, so applying is called directly.
    TDomainFeature unreachable{form.get(), lbDomain, btnRegisterDomain, Settings(HttpResponder::ClosedPort()),
                               dir.Path() + "/"};
    unreachable.ShowDomainState();
    EXPECT_EQ(lbDomain->Caption(), QStringLiteral("当前域名:shop.example"));
    EXPECT_FALSE(unreachable.ApplyForDomain("other.example"));
    // Exactly one message, from applying: the refresh that could not reach the service says
    // nothing.
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    // A match at position 0 makes this a test of the beginning only, since the port that follows
    // varies.
    EXPECT_EQ(dialogs.Messages()[0].Text.rfind("域名申请失败:无法连接域名服务 127.0.0.1:", 0), 0u);

    // A service that stalls: the thread is stopped while its call waits, and ends with it.
    HttpResponder stalled([](const std::string&) { return HttpResponder::Answer{200, "", true}; });
    // Declared after the responder, so it is destroyed first, while the stalled connection still
    // exists.
    TDomainRefreshThread thread(Settings(stalled.Port()), nullptr, 1);
    // Waits until the request has arrived, so the thread is surely inside its call when the end of
    // the test stops it.
    ASSERT_TRUE(eventually([&] { return !stalled.Requests().empty(); }));
}

}  // namespace
