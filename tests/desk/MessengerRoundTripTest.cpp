// The messenger round trip between two processes: mwdesk and the messenger stand-in mwim,
// started by the shell from the registry's path; page requests both ways over the message bus.
#include <QFileInfo>

#include "DeskFixture.h"
#include "LocalHttpServer.h"
#include "shellcommands/ShellMessages.h"
#include "platform/win/Registry.h"

namespace {

using desktest::TDeskHome;
using desktest::TDeskProcess;

bool journalHas(const TDeskHome& home, const std::string& prefix)
{
    return desktest::ProcessEventsUntil([&] {
        for (const std::string& l : home.JournalTexts())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    });
}

TEST(MessengerRoundTrip, PagesTravelBothWays)
{
    desktest::TLocalHttpServer portal([](const desktest::THttpRequest&) { return desktest::THttpResponse{200, "<html/>", {}, false}; });
    TDeskHome home;
    home.Answers("退出询问|是否确认退出|OK\n");
    home.Write("System.ini", "[Web]\nPortalAddress=" + portal.Url() + "\n");
    const std::string opened = home.Path() + "opened.txt";
    const std::string bin = home.Path() + "bin";
    QDir().mkpath(QString::fromStdString(bin));
    desktest::WriteScript(bin + "/xdg-open", "echo \"$@\" >> " + opened);
    {
        const QByteArray old = qgetenv("MW_REGISTRY_DIR");
        qputenv("MW_REGISTRY_DIR", QByteArray::fromStdString(home.RegistryPath()));
        vcl::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Merrowline\\mwim", true));
        reg.WriteString("open", MW_BIN_DIR "/mwim");
        reg.CloseKey();
        qputenv("MW_REGISTRY_DIR", old);
    }
    QProcessEnvironment env = home.Environment();
    env.insert(QStringLiteral("PATH"), QString::fromStdString(bin) + u':' + env.value(QStringLiteral("PATH")));
    TDeskProcess desk(home);
    desk.Start(env);
    ASSERT_TRUE(desk.WaitForMainWindow()) << desk.Errors();
    const win::HWND shell = win::FindWindow("Merrowline MWNova");
    // The start-up started the messenger.
    ASSERT_TRUE(desktest::ProcessEventsUntil([] { return win::FindWindow(desk::MessengerWindowClass) != 0; }));
    const win::HWND messenger = win::FindWindow(desk::MessengerWindowClass);

    // 1007 asks the messenger for page 6 with the main window's handle; 1006 shows it.
    win::PostMessage(shell, desk::MSG_RUN_MENU_TAG, 1007, 0);
    EXPECT_TRUE(journalHas(home, "mwim|message|4357|" + std::to_string(shell) + ",6"));
    win::PostMessage(shell, desk::MSG_RUN_MENU_TAG, 1006, 0);
    EXPECT_TRUE(journalHas(home, "mwim|message|24|1,"));

    // The messenger asks for page 3 without CR LF: the browser opens the jump address.
    auto command = [&](const std::string& text) {
        win::COPYDATASTRUCT data;
        data.dwData = 7001;
        data.cbData = static_cast<win::DWORD>(text.size());
        data.lpData = text.data();
        win::ULONG_PTR result = 0;
        EXPECT_NE(win::SendMessageTimeout(messenger, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&data), 0, 30000, &result), 0);
    };
    command("3|plain text");
    const QStringList lines = desktest::WaitForFileLines(opened, 1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QString::fromStdString(portal.Url() + "/Business/Jump.aspx?AC=")));
    EXPECT_TRUE(journalHas(home, "mwdesk|portal page request|3|0,0"));

    // The portal's probes (the browser of the portal window then asks for the page too).
    auto probes = [&] {
        size_t count = 0;
        for (const auto& r : portal.Requests()) {
            const auto agent = r.Headers.find("user-agent");
            count += agent != r.Headers.end() && agent->second == "Mozilla/3.0 (compatible; Indy Library)";
        }
        return count;
    };

    // Page 6: the portal window, once per account.
    command("6|alice\r\nsecret");
    EXPECT_TRUE(journalHas(home, "mwdesk|portal navigate|" + portal.Url() + "/Business/Jump.aspx?AC="));
    command("6|alice\r\nsecret");
    EXPECT_TRUE(journalHas(home, "mwim|page sent|6|ok"));
    int made = 0;
    for (const std::string& l : home.JournalTexts()) made += l == "mwdesk|window made|MwlinkForm|";
    EXPECT_EQ(made, 1);
    EXPECT_EQ(probes(), 1u);

    // Without the messenger, 1007 opens the portal page directly (the portal window is there).
    win::PostMessage(messenger, win::WM_CLOSE, 0, 0);
    ASSERT_TRUE(desktest::ProcessEventsUntil([] { return win::FindWindow(desk::MessengerWindowClass) == 0; }));
    win::PostMessage(shell, desk::MSG_RUN_MENU_TAG, 1007, 0);
    EXPECT_TRUE(desktest::ProcessEventsUntil([&] { return probes() == 2; }));

    win::PostMessage(shell, win::WM_CLOSE, 0, 0);
    EXPECT_EQ(desk.WaitForExit(), 0);
}

}  // namespace
