// The server's address in the registry, as the main window reads and writes it.
#include <QDir>

#include "MainWindowFixture.h"
#include "desk/Menuhandler.h"
#include "desk/ShellServices.h"
#include "platform/ui/StdCtrls.h"
#include "platform/win/Registry.h"

using namespace vcl;

namespace {

using desktest::MainWindowTest;

constexpr const char* kKey = "Software\\Merrowline\\MWNova\\net";

std::string stored(win::HKEY root, const char* value, bool* exists = nullptr)
{
    TRegistry reg;
    reg.SetRootKey(root);
    if (!reg.OpenKey(kKey, false)) {
        if (exists) *exists = false;
        return "<no key>";
    }
    if (exists) *exists = reg.ValueExists(value);
    return reg.ValueExists(value) ? reg.ReadString(value) : "<none>";
}

void store(win::HKEY root, const char* value, const std::string& text)
{
    TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteString(value, text);
}

class ServerSettings : public MainWindowTest {
protected:
    void SetUp() override
    {
        QDir(QString::fromUtf8(std::getenv("MW_REGISTRY_DIR"))).removeRecursively();
        MainWindowTest::SetUp();
    }
};

TEST_F(ServerSettings, StoredPortTexts)
{
    struct Case {
        const char* Stored;  // null: no value
        int Port;
        const char* After;
    };
    const Case cases[] = {
        {nullptr, 3001, "3001"}, {"", 3001, "3001"},   {"abc", 3001, "3001"}, {"0", 3001, "0"},
        {"00", 3001, "00"},      {"-5", 3001, "-5"},   {"65536", 3001, "65536"}, {"4300", 4300, "4300"},
        {"65535", 65535, "65535"}, {"1", 1, "1"},
    };
    for (const Case& c : cases) {
        QDir(QString::fromUtf8(std::getenv("MW_REGISTRY_DIR"))).removeRecursively();
        if (c.Stored) store(win::HKEY_CURRENT_USER, "ServerPort", c.Stored);
        EXPECT_EQ(form->ReadServerPort(), c.Port) << (c.Stored ? c.Stored : "(none)");
        EXPECT_EQ(stored(win::HKEY_CURRENT_USER, "ServerPort"), c.After) << (c.Stored ? c.Stored : "(none)");
    }
    // Network mode reads and writes under the user's key only.
    EXPECT_EQ(stored(win::HKEY_LOCAL_MACHINE, "ServerPort"), "<no key>");
    form->WriteServerPort(4100);
    EXPECT_EQ(stored(win::HKEY_CURRENT_USER, "ServerPort"), "4100");
    EXPECT_EQ(form->ReadServerPort(), 4100);
}

TEST_F(ServerSettings, ServerNameByMode)
{
    // Network mode: the stored name, empty when none.
    EXPECT_EQ(form->ReadServerName(), "");
    form->WriteServerName("shop-server");
    EXPECT_EQ(stored(win::HKEY_CURRENT_USER, "MWServer"), "shop-server");
    EXPECT_EQ(form->ReadServerName(), "shop-server");

    // Single-machine mode: this computer, whatever is stored; the name still goes to the
    // machine's key, and so does the port.
    Reopen("[Edition]\nNetwork=0\n");
    store(win::HKEY_LOCAL_MACHINE, "MWServer", "other-host");
    EXPECT_EQ(form->ReadServerName(), ".");
    form->WriteServerName("written-anyway");
    EXPECT_EQ(stored(win::HKEY_LOCAL_MACHINE, "MWServer"), "written-anyway");
    EXPECT_EQ(form->ReadServerPort(), 3001);
    EXPECT_EQ(stored(win::HKEY_LOCAL_MACHINE, "ServerPort"), "3001");
}

// 服务器设置 says when what it changes is used: the shell keeps the connection it has, and
// connects to the server the dialog names from its next connection on.
TEST_F(ServerSettings, TheDialogSaysAChangeIsUsedFromTheNextConnection)
{
    Reopen("", {1});  // the system package, whose dialog it is
    MainLoad();
    QString note;
    bool shown = false;
    TScriptedDialogs dialogs([&](const TDialogRequest& r) {
        TDialogAnswer a;
        a.Result = mrCancel;
        if (r.Form) {
            shown = true;
            if (auto* label = dynamic_cast<TLabel*>(r.Form->FindComponent("lblTakesEffect"))) note = label->Caption();
        }
        return a;
    });
    HandleMenuCommand(105);
    Application->OnException = {};
    ASSERT_TRUE(shown);
    EXPECT_EQ(note, QStringLiteral("修改后的服务器名称和端口在下次连接服务器时生效：下次启动本程序时，或当前的连接断开后重新连接时。"));
}

}  // namespace
