// The messenger and the portal in this process: the jump address and its token with a fixed
// random source, the messenger's page requests through the main window's WM_COPYDATA, the
// portal window and its probe against a local HTTP server, refused address settings.
#include <QApplication>
#include <QDir>
#include <QFile>

#include "LocalHttpServer.h"
#include "MainWindowFixture.h"
#include "shellcommands/ShellMessages.h"
#include "desk/Messenger.h"
#include "desk/PortalForm.h"
#include "desk/WebSettings.h"
#include "platform/browser/WebBrowser.h"
#include "tests/support/SubWindowCaption.h"

using namespace vcl;

namespace {

using desktest::THttpRequest;
using desktest::THttpResponse;
using desktest::TLocalHttpServer;

// The random source that draws 0, 1, 2, ...: '0'..'9', then (past ':'..'@') 'A'..'Z', ...
TTokenRandom counting()
{
    // Each call of counting() hands out a fresh counter that starts at 0, and the lambda is
    // mutable because it advances its own copy. Two addresses built from one counter would differ
    // in their random characters, so the tests install a new counting() before each address they
    // want to compare.
    return [n = 0]() mutable { return n++; };
}

// What counting() gives for the 60 random characters.
std::string countingCharacters()
{
    // The value n % 45 runs through '0' to '\', and the filter keeps 36 of these 45 characters:
    // ten digits and 26 letters. The 60 characters are therefore 0 to 9, A to Z, then 0 to 9 and A
    // to N. Cut as the token cuts them, they give "0123456789", "ABCDEFGHIJKLMNOPQRST",
    // "UVWXYZ0123" and "456789ABCDEFGHIJKLMN".
    std::string out;
    for (int n = 0; out.size() < 60; ++n) {
        const char c = static_cast<char>('0' + n % 45);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) out += c;
    }
    return out;
}

// The fixed part B of a token: the token without its "+" and without the random characters.
std::string fixedPart(const std::string& url)
{
    // Without its "+" signs the token is 10 random characters, t of B, 20 random, t of B, 10
    // random, the rest of B, 20 random. With b = 14, t is 4: B is taken from offset 10 (4
    // characters), 34 (4) and 48 (6). The last piece carries the remainder of the division by
    // three.
    std::string token = url.substr(url.find("AC=") + 3);
    token.erase(std::remove(token.begin(), token.end(), '+'), token.end());
    const size_t b = token.size() - 60;
    const size_t t = b / 3;
    return token.substr(10, t) + token.substr(30 + t, t) + token.substr(40 + 2 * t, b - 2 * t);
}

class Portal : public desktest::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        SetTokenRandomSource(counting());
        // The default browser: a script that records what it is asked to open.
        const std::string bin = desktest::ProgramFolder() + "bin";
        QDir().mkpath(QString::fromStdString(bin));
        // The script appends a line per call, so the number of lines in opened.txt is the number
        // of addresses opened. The file has to be removed before each test, or lines of an earlier
        // one would count.
        desktest::WriteScript(bin + "/xdg-open", "echo \"$@\" >> " + opened());
        // PATH stays changed after a test, because TearDown leaves it alone. The check keeps the
        // folder from being put in front again by the next test of the same process.
        if (!qgetenv("PATH").startsWith(QByteArray::fromStdString(bin)))
            qputenv("PATH", QByteArray::fromStdString(bin) + ':' + qgetenv("PATH"));
        RemoveFile("opened.txt");
        // By default the portal address points to a port where nothing listens. Tests that need an
        // answering portal start their own server and call Web again with its address.
        Web("http://127.0.0.1:" + std::to_string(TLocalHttpServer::ClosedPort()));
    }
    void TearDown() override
    {
        // The random source is shared by the whole process, so it is cleared here and does not
        // reach tests of other fixtures.
        SetTokenRandomSource(nullptr);
        RemoveFile("System.ini");
        MainWindowTest::TearDown();
        QApplication::processEvents();
    }

    static std::string opened() { return desktest::ProgramFolder() + "opened.txt"; }
    static void Web(const std::string& portal, const std::string& more = "")
    {
        WriteFile("System.ini", "[Web]\nPortalAddress=" + portal + "\n" + more);
    }
    // The messenger's request as the main window gets it.
    void Request(int page, const std::string& text)
    {
        // The text travels as a pointer and a byte count without its terminating zero. Perform
        // returns after the window has handled the message, so the struct and the text may live on
        // this stack frame.
        win::COPYDATASTRUCT data;
        data.dwData = static_cast<win::ULONG_PTR>(page);
        data.cbData = static_cast<win::DWORD>(text.size());
        data.lpData = text.data();
        form->Perform(win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&data));
    }
    // The bar after the call name is part of the prefix. Without it, "portal probe" would also
    // collect the lines of "portal probe dropped", and the counts in the tests on probing would be
    // wrong.
    static std::vector<std::string> Lines(const std::string& call)
    {
        std::vector<std::string> out;
        for (const std::string& l : Journal())
            if (l.rfind("mwdesk|" + call + "|", 0) == 0) out.push_back(l);
        return out;
    }
    // This waits for at least count lines and keeps events running meanwhile, which the probe
    // needs to finish. A test that wants an exact number compares Lines afterwards.
    static bool WaitForLines(const std::string& call, size_t count)
    {
        return desktest::ProcessEventsUntil([&] { return Lines(call).size() >= count; });
    }
    // The window is looked up by name in the screen's list at each call, so a null result shows
    // that it has been closed and a kept pointer is not needed for that.
    static TCustomForm* PortalWindow()
    {
        for (int i = 0; i < Screen->FormCount(); ++i)
            if (Screen->Forms(i)->Name() == "MwlinkForm") return Screen->Forms(i);
        return nullptr;
    }
    void ClosePortalWindow()
    {
        // Closing is harmless when no window is open. The second round of events takes up what the
        // handlers of the first round have posted.
        if (TCustomForm* window = PortalWindow()) window->Close();
        QApplication::processEvents();
        QApplication::processEvents();
    }
};

// With 0x7C = 124, one bar gives 125 mod 26 = 21, which is 'V'. Five bars give 129 mod 26 = 25, so
// "ZZZZZ", and thirty give 154 mod 26 = 24, so thirty times 'Y'. The key has no part in these
// values.
TEST_F(Portal, ScrambleTokenEdgeCases)
{
    // Every "|" of a text of n bytes is 'A' + (n + 0x7C) mod 26.
    for (const std::string& bars : {std::string("|"), std::string("|||||"), std::string(30, '|')})
        EXPECT_EQ(ScrambleToken(bars, "KEY"), std::string(bars.size(), static_cast<char>('A' + (bars.size() + 0x7C) % 26)));
    // Digits: ((c - '0' + k) mod 256 + i) mod 10; letters: ((c - 'A' + k) mod 256 + i) mod 26.
    const std::string digits = {static_cast<char>('0' + 65 % 10), static_cast<char>('0' + 66 % 10)};
    // The one-letter key is used again for the second digit, where the position adds one: 65 mod
    // 10 = 5 and 66 mod 10 = 6, so the result is "56".
    EXPECT_EQ(ScrambleToken("00", "A"), digits);
    const std::string letters = {static_cast<char>('A' + 65 % 26), static_cast<char>('A' + (67 + 1) % 26)};
    // 'A' with key 'A' gives 65 mod 26 = 13, an 'N'. 'B' with key 'B' at position 1 gives 1 + 66 +
    // 1 = 68, and 68 mod 26 = 16, a 'Q'.
    EXPECT_EQ(ScrambleToken("AB", "AB"), letters);
    // Bytes below '0' wrap within a byte; Chinese bytes count as letters.
    EXPECT_EQ(ScrambleToken(" ", "A"), std::string(1, static_cast<char>('0' + ((0x20 - 0x30 + 65) & 0xFF) % 10)));
    // The text is scrambled byte by byte, so a character of several bytes becomes as many letters
    // and the length in bytes stays the same.
    const std::string chinese = ScrambleToken("张三", "MIKY");
    EXPECT_EQ(chinese.size(), std::string("张三").size());
    EXPECT_TRUE(std::all_of(chinese.begin(), chinese.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    EXPECT_THROW(ScrambleToken("A", ""), Exception);
}

TEST_F(Portal, JumpAddressSplicesTheFixedPartIntoTheRandomCharacters)
{
    // The fixed part starts with "10" and the length of the first line in at least two digits: 5
    // gives "1005", 123 gives "10123", an empty line "1000". For "abcde" it has 4 + 8 + 2 = 14
    // characters, the 8 being "abcde|pw" scrambled and the last two the code of the page.
    const std::string r = countingCharacters();
    for (const auto& [first, prefix] : {std::pair<std::string, std::string>{"abcde", "1005"}, {std::string(123, 'x'), "10123"}, {"", "1000"}}) {
        SetTokenRandomSource(counting());
        const std::string url = BuildPortalJumpUrl("http://portal", first, "pw", 6);
        ASSERT_EQ(url.rfind("http://portal/Business/Jump.aspx?AC=", 0), 0u) << url;
        const std::string b = fixedPart(url);
        EXPECT_EQ(b.rfind(prefix, 0), 0u) << b;
        EXPECT_EQ(b.substr(b.size() - 2), "MI");
        EXPECT_EQ(b.substr(prefix.size(), b.size() - prefix.size() - 2).size(), first.size() + 3);  // first|pw scrambled
        // The random characters at their places, the "+" after the 20th and the 40th.
        std::string token = url.substr(url.find("AC=") + 3);
        // The second sign stands at index 41 and not 40, because the first one has already moved
        // everything behind it by one place.
        EXPECT_EQ(token[20], '+');
        EXPECT_EQ(token[41], '+');
        token.erase(std::remove(token.begin(), token.end(), '+'), token.end());
        const size_t t = b.size() / 3;
        EXPECT_EQ(token.substr(0, 10), r.substr(0, 10));
        EXPECT_EQ(token.substr(10 + t, 20), r.substr(10, 20));
        EXPECT_EQ(token.substr(30 + 2 * t, 10), r.substr(30, 10));
        EXPECT_EQ(token.substr(token.size() - 20), r.substr(40, 20));
    }
    // Letters count without regard to case; each page has its code.
    SetTokenRandomSource(counting());
    // Both addresses must start from a new counter, since otherwise they would differ in the
    // random characters even with equal texts. The pages asked for here show two codes: "II" for
    // page 3 and "MI" for page 6.
    const std::string lower = BuildPortalJumpUrl("http://p", "user", "pw", 3);
    SetTokenRandomSource(counting());
    EXPECT_EQ(lower, BuildPortalJumpUrl("http://p", "USER", "PW", 3));
    EXPECT_EQ(fixedPart(lower).substr(fixedPart(lower).size() - 2), "II");
}

TEST_F(Portal, MessengerRequestsOpenTheirPage)
{
    // Page 3 without CR LF: the jump address for empty lines, in the default browser.
    Request(3, "no line break");
    QStringList lines = desktest::WaitForFileLines(opened(), 1);
    ASSERT_EQ(lines.size(), 1);
    // The request has already used up characters of the counter set in SetUp. Starting again at 0
    // makes the address built here equal to the one the script recorded.
    SetTokenRandomSource(counting());
    EXPECT_EQ(lines[0].toStdString(), BuildPortalJumpUrl("", "", 3));
    EXPECT_EQ(Lines("portal page request"), std::vector<std::string>{"mwdesk|portal page request|3|0,0"});

    // More than 1023 bytes: the first 1023 count.
    ClearJournal();
    // The text has 1000 + 2 + 100 = 1102 bytes. After the cut at 1023, 1023 - 1002 = 21 bytes of
    // the second line remain. The journal holds the lengths of the two lines and not their
    // contents.
    Request(0, std::string(1000, 'A') + "\r\n" + std::string(100, 'B'));
    EXPECT_EQ(Lines("portal page request"), std::vector<std::string>{"mwdesk|portal page request|0|1000,21"});
    // A zero byte ends the text; pages outside 1..6 open nothing.
    ClearJournal();
    // The length 9 is given because a string made from the literal alone would end at the zero
    // byte and never carry "ef" to the window.
    Request(7, std::string("ab\r\ncd\0ef", 9));
    EXPECT_EQ(Lines("portal page request"), std::vector<std::string>{"mwdesk|portal page request|7|2,2"});
    // An absence can't be waited for, so the script gets 200 ms to show a wrong call. The one line
    // still in the file is that of page 3.
    QTest::qWait(200);
    EXPECT_EQ(desktest::WaitForFileLines(opened(), 1).size(), 1);
    EXPECT_EQ(PortalWindow(), nullptr);
}

TEST_F(Portal, PageSixOpensThePortalWindowOncePerAccount)
{
    TLocalHttpServer server([](const THttpRequest&) { return THttpResponse{200, "<html/>", {}, false}; });
    Web(server.Url());
    Request(6, "alice\r\nsecret");
    ASSERT_TRUE(WaitForLines("portal navigate", 1));
    TCustomForm* window = PortalWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Caption(), QStringLiteral("Linkmate"));
    EXPECT_EQ(window->FormStyle(), fsMDIChild);
    // Its caption: minimise and close, nothing that maximises it.
    EXPECT_EQ(testsupport::SeeSubWindowCaption(window->Widget()), (testsupport::TSubWindowCaption{true, false, true, true, false, false}));
    EXPECT_EQ(window->Width(), 570);
    // With a width of 570 this leaves 7 pixels between the window and the right edge of the main
    // window's client area.
    EXPECT_EQ(window->Left(), form->ClientWidth() - 577);
    const std::string first = desk::CurrentPortalUrl();
    EXPECT_EQ(first.rfind(server.Url() + "/Business/Jump.aspx?AC=", 0), 0u);
    EXPECT_EQ(Lines("portal navigate"), std::vector<std::string>{"mwdesk|portal navigate|" + first + "|"});
    // The probe asked as the portal expects.
    ASSERT_EQ(server.Requests().size(), 1u);
    THttpRequest probe = server.Requests()[0];
    EXPECT_EQ(probe.Method, "GET");
    EXPECT_EQ(probe.Headers["accept"], "text/html, */*");
    EXPECT_EQ(probe.Headers["user-agent"], "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(probe.Headers["content-type"], "text/html");

    // The same account only brings the window forward; another loads its page.
    Request(6, "alice\r\nsecret");
    // The count of requests stands for the probes: still one after the repeated account, two after
    // the other one. The short wait gives an unwanted probe time to arrive.
    QTest::qWait(100);
    EXPECT_EQ(server.Requests().size(), 1u);
    Request(6, "bob\r\nsecret");
    ASSERT_TRUE(WaitForLines("portal navigate", 2));
    EXPECT_EQ(PortalWindow(), window);
    EXPECT_EQ(Lines("window made").size(), 1u);
    EXPECT_EQ(server.Requests().size(), 2u);
    ClosePortalWindow();
}

TEST_F(Portal, TheProbeDecidesBetweenThePortalAndTheLocalPage)
{
    // Any redirect counts as a portal that answers, and the address shown is the one asked for,
    // not the one in Location. Error statuses and a refused connection lead to the local page.
    TLocalHttpServer server([](const THttpRequest& r) {
        if (r.Path == "/found") return THttpResponse{302, "", {{"Location", "/elsewhere"}}, false};
        if (r.Path == "/moved") return THttpResponse{301, "", {{"Location", "/elsewhere"}}, false};
        if (r.Path == "/missing") return THttpResponse{404, "no", {}, false};
        if (r.Path == "/broken") return THttpResponse{500, "no", {}, false};
        return THttpResponse{200, "<html/>", {}, false};
    });
    const std::string local = g_asCurrDirectory + "/LocalWeb/LocalWeb.html";
    const std::string closed = "http://127.0.0.1:" + std::to_string(TLocalHttpServer::ClosedPort()) + "/page";
    const std::pair<std::string, std::string> cases[] = {
        {server.Url() + "/ok", server.Url() + "/ok"},       {server.Url() + "/found", server.Url() + "/found"},
        {server.Url() + "/moved", server.Url() + "/moved"}, {server.Url() + "/missing", local},
        {server.Url() + "/broken", local},                  {closed, local},
    };
    int account = 0;
    for (const auto& [url, shown] : cases) {
        ClearJournal();
        // Every case gets an account of its own. With a repeated one the window would merely come
        // forward, without a probe, and the wait for the navigation would fail.
        desk::ShowPortalForm(form, url, std::to_string(++account));
        ASSERT_TRUE(WaitForLines("portal navigate", 1)) << url;
        EXPECT_EQ(Lines("portal navigate"), std::vector<std::string>{"mwdesk|portal navigate|" + shown + "|"}) << url;
    }
    ClosePortalWindow();
}

// The local page shown when the portal cannot be reached fits the portal window (570 x 511)
// in the real browser: no scroll bar.
TEST_F(Portal, TheLocalPageFitsThePortalWindow)
{
    std::unique_ptr<TForm> window(new TForm(Application));
    window->SetBounds(0, 0, 570, 511);
    auto* browser = new TWebBrowser(window.get());
    browser->SetParent(window.get());
    browser->SetAlign(alClient);
    window->Show();
    ASSERT_TRUE(TWebBrowser::EngineAvailable());
    browser->Navigate(QString::fromStdString(g_asCurrDirectory + "/LocalWeb/LocalWeb.html"));
    // The script answers null until the page is complete and has a title, and the loop asks again
    // on null. Measuring earlier could find an empty document, which fits any window.
    const QVariant fits = desktest::ScriptAnswerUntil(browser,
                                                      QStringLiteral("document.readyState == 'complete' && document.title != '' ? "
                                                                     "document.documentElement.scrollHeight <= window.innerHeight && "
                                                                     "document.documentElement.scrollWidth <= window.innerWidth : null"),
                                                      [](const QVariant& v) { return v.isValid() && !v.isNull(); });
    ASSERT_TRUE(fits.isValid());
    EXPECT_TRUE(fits.toBool());
}

TEST_F(Portal, ASecondRequestWhileProbingIsDroppedAndClosingNavigatesNothing)
{
    // The last field of the response makes the server hold its answer until Release, which keeps
    // the probe running for as long as the test needs.
    TLocalHttpServer server([](const THttpRequest& r) { return THttpResponse{200, "<html/>", {}, r.Path == "/slow"}; });
    desk::ShowPortalForm(form, server.Url() + "/slow", "first");
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return server.Requests().size() == 1; }));
    EXPECT_TRUE(desk::PortalProbeRunning());
    desk::ShowPortalForm(form, server.Url() + "/other", "second");
    EXPECT_EQ(Lines("portal probe dropped"), std::vector<std::string>{"mwdesk|portal probe dropped|" + server.Url() + "/other|"});
    server.Release();
    ASSERT_TRUE(WaitForLines("portal navigate", 1));
    // The running probe kept its own address.
    EXPECT_EQ(Lines("portal navigate"), std::vector<std::string>{"mwdesk|portal navigate|" + server.Url() + "/slow|"});
    // The dropped request is not queued either: /other never reaches the server, even after the
    // first probe has ended.
    EXPECT_EQ(server.Requests().size(), 1u);
    ClosePortalWindow();

    // Closed while its probe runs: nothing navigates.
    TLocalHttpServer held([](const THttpRequest&) { return THttpResponse{200, "<html/>", {}, true}; });
    ClearJournal();
    desk::ShowPortalForm(form, held.Url() + "/late", "third");
    ASSERT_TRUE(desktest::ProcessEventsUntil([&] { return held.Requests().size() == 1; }));
    ClosePortalWindow();
    EXPECT_EQ(PortalWindow(), nullptr);
    held.Release();
    // The journal may be checked only after the probe has ended. Before that, a missing navigation
    // would prove nothing.
    ASSERT_TRUE(desktest::ProcessEventsUntil([] { return !desk::PortalProbeRunning(); }));
    EXPECT_EQ(Lines("portal probe").size(), 1u);
    EXPECT_EQ(Lines("portal navigate"), std::vector<std::string>{});
}

TEST_F(Portal, WithoutMessengerThePortalOpensDirectly)
{
    TLocalHttpServer server([](const THttpRequest&) { return THttpResponse{200, "<html/>", {}, false}; });
    Web(server.Url());
    // No messenger runs here, so the command opens the page itself: page 6 in the portal window,
    // page 2 in the default browser.
    SendMessengerCommand(6);
    ASSERT_TRUE(WaitForLines("portal navigate", 1));
    ASSERT_NE(PortalWindow(), nullptr);
    ClosePortalWindow();
    SendMessengerCommand(2);
    const QStringList lines = desktest::WaitForFileLines(opened(), 1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QString::fromStdString(server.Url() + "/Business/Jump.aspx?AC=")));
}

TEST_F(Portal, PortsOutsideTheirRangeAreRefusedNotWrapped)
{
    // Cut to 16 bits, 70000 would become 4464 and 65536 would become 0. Pages 2 and 6 take
    // different ways to open, and both must report the bad port, hence two dialogs per address.
    for (const std::string portal : {"http://127.0.0.1:70000", "http://127.0.0.1:0", "http://127.0.0.1:65536/x", "http://host:8a"}) {
        Web(portal);
        TScriptedDialogs dialogs([](const TDialogRequest&) { return TDialogAnswer{win::IDOK, {}, nullptr, {}}; });
        OpenPortalPage(form, "a", "b", 2);
        OpenPortalPage(form, "a", "b", 6);
        ASSERT_EQ(TDialogScript::Log().size(), 2u) << portal;
        EXPECT_EQ(TDialogScript::Log()[0].Caption, QStringLiteral("错误"));
        EXPECT_EQ(TDialogScript::Log()[0].Text.toStdString(), std::string("网址设置的端口无效（应为1～65535）：PortalAddress=") + portal);
    }
    QTest::qWait(100);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(opened())));
    EXPECT_EQ(PortalWindow(), nullptr);
    // These are the limits 65535 and 1, an address without a port, and colons inside the brackets
    // of an IPv6 address, which do not start a port.
    EXPECT_TRUE(desk::AddressPortValid("http://h:65535/x"));
    EXPECT_TRUE(desk::AddressPortValid("http://[::1]:1/x"));
    EXPECT_TRUE(desk::AddressPortValid("host"));
    EXPECT_FALSE(desk::AddressPortValid("http://[::1]:0"));
}

}  // namespace
