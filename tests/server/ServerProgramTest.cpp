// mwserver as a process: the single-instance check, settings that outlive a run, the end
// signals and the end of the session asked over the window-message bus.
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>

#include "ServerFixture.h"
#include "platform/win/Messages.h"
#include "platform/win/Modules.h"
#include "settings/SharedSettings.h"
#include "server/SetServerPort.h"
#include "tests/support/Churn.h"
#include "tests/support/ProcessTimes.h"

using namespace servertest;

namespace {

// One mwserver process in the test's environment (plus the given variables); inChild runs in
// the child before the program starts (async-signal-safe calls only).
class TServerProcess {
public:
    explicit TServerProcess(const std::vector<std::pair<QString, QString>>& extra = {},
                            const std::function<void()>& inChild = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : extra) environment.insert(name, value);
        process_.setProcessEnvironment(environment);
        if (inChild) process_.setChildProcessModifier(inChild);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(MWSERVER_PATH), {});
        process_.waitForStarted(30000);
    }
    ~TServerProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    // Waits (a guard against a hang only) until the server's window is on the bus and its port
    // takes connections.
    bool WaitReady(int port)
    {
        return loopback::WaitUntil(
            [&] {
                if (!win::FindWindow(ServerWindowClass)) return false;
                loopback::RawClient probe(port);
                return probe.Connected();
            },
            30000);
    }
    void Signal(int signal)
    {
        // An ended process has id 0, and kill(0, ...) would signal the test's own group.
        if (const auto pid = static_cast<pid_t>(process_.processId()); pid > 0) ::kill(pid, signal);
    }
    // 0 once the process has ended.
    pid_t Pid() const { return static_cast<pid_t>(process_.processId()); }
    // The exit code once the process has ended; -1 when it did not end in time.
    int Finished(int ms = 30000)
    {
        if (!process_.waitForFinished(ms)) return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -2;
    }
    bool Running() { return process_.state() != QProcess::NotRunning && !process_.waitForFinished(0); }

private:
    QProcess process_;
};

// The web key an Internet client works out for a server: Sealkit's key of the KeyGUID that
// "serverwebinfo" names, with the build's tag. A server that has just started listening has no
// web key yet and names no KeyGUID until it has: the client waits for it (a guard against a
// hang only).
std::string ClientSideWebKey(TSessionClient& client)
{
    std::string keyGuid;
    loopback::WaitUntil([&] { return !(keyGuid = SessionValue(client.Call("serverwebinfo"), "KeyGUID")).empty(); }, 30000);
    const win::HMODULE sealkit = win::LoadLibrary((std::string(MW_BIN_DIR) + "/Sealkit.dll").c_str());
    auto getGuid = reinterpret_cast<void (*)(const char*, const char*, char*)>(win::GetProcAddress(sealkit, "GetGuid"));
    char key[32] = {};
    getGuid(keyGuid.c_str(), std::string(sharedsettings::WebKeyTag).c_str(), key);
    win::FreeLibrary(sealkit);
    return key;
}

std::string AnswersFile(const TServerEnvironment& env, const std::string& rules)
{
    const std::filesystem::path file = env.Root() / "answers.txt";
    std::ofstream(file) << rules;
    return file.string();
}

}  // namespace

class ServerProgram : public ServerTest {};

TEST_F(ServerProgram, ASecondStartPostsToTheFirstAndEnds)
{
    // A window of the server's class that records what it is sent.
    std::vector<win::TMessage> received;
    {
        win::TMessageEndpoint first(ServerWindowClass, [&](win::TMessage& m) { received.push_back(m); });
        TServerProcess second;
        EXPECT_EQ(second.Finished(), 0);
        first.WaitMessages(5000);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].Msg, MSG_ACTIVATE_INSTANCE);
        EXPECT_EQ(received[0].WParam, 0u);
        EXPECT_EQ(received[0].LParam, 0);
    }
    // With a real first instance: the second ends, the first goes on serving.
    TServerProcess first;
    ASSERT_TRUE(first.WaitReady(port_));
    const win::HWND window = win::FindWindow(ServerWindowClass);
    TServerProcess second;
    EXPECT_EQ(second.Finished(), 0);
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(win::FindWindow(ServerWindowClass), window);
    TSessionClient client(port_);
    EXPECT_TRUE(client.Accept(TAcceptRequest()).starts_with("Accepted=T"));
}

TEST_F(ServerProgram, TheDialogsPortAndPasswordHoldAfterARestart)
{
    StartServer();
    server_->RequestServiceState(false);
    const int newPort = loopback::FreePort();
    formAnswer_ = [&](const vcl::TDialogRequest& request) {
        auto* dialog = dynamic_cast<TSetServerPortForm*>(request.Form);
        dialog->Edit1->SetText(QString::number(newPort));
        dialog->edServerWebPwd->SetText(QStringLiteral("外网pw"));
        dialog->BtnOK->Click();
        vcl::TDialogAnswer answer;
        answer.Result = dialog->ModalResult();
        return answer;
    };
    server_->menuSetPortClick(nullptr);
    StopServer();

    TServerProcess server;
    ASSERT_TRUE(server.WaitReady(newPort));
    TSessionClient client(newPort);
    const std::string key = ClientSideWebKey(client);
    ASSERT_EQ(key.size(), 31u);
    EXPECT_TRUE(Unscramble(client.Accept(TAcceptRequest::Internet("外网pw")), key).starts_with("Accepted=T\r\n"));
    TSessionClient wrong(newPort);
    EXPECT_TRUE(Unscramble(wrong.Accept(TAcceptRequest::Internet("pw")), key).starts_with("Accepted=F\r\n"));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Finished(), 0);
}

TEST_F(ServerProgram, TheEndSignalsSayQuitToEveryClientAndEndWithZero)
{
    for (int signal : {SIGTERM, SIGINT}) {
        TServerProcess server;
        ASSERT_TRUE(server.WaitReady(port_));
        TSessionClient a(port_);
        TSessionClient b(port_);
        TAcceptRequest second;
        second.ClientGUID = "{second}";
        a.Accept(TAcceptRequest());
        b.Accept(second);
        a.Call("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=boss\r\n");
        b.Call("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=clerk\r\n");
        server.Signal(signal);
        EXPECT_EQ(server.Finished(), 0) << signal;
        for (TSessionClient* client : {&a, &b}) {
            ASSERT_TRUE(loopback::WaitUntil([&] { return client->Pushes().size() == 2; })) << signal;
            EXPECT_EQ(client->Pushes()[0].first, "Quit");
            EXPECT_EQ(client->Pushes()[1].first, TSessionClient::Closed);
        }
        // The end closed the sessions' rows (each run adds its two).
        const std::vector<std::string> rows = LoginRows();
        EXPECT_EQ(rows.size(), signal == SIGTERM ? 2u : 4u);
        for (const std::string& row : rows) EXPECT_NE(row.find("|F|"), std::string::npos) << row;
    }
}

// SIGTERM ends the server while its clients' statements that never end by themselves run and
// more wait behind them: what has not started is dropped and what runs is stopped after a short
// grace.
TEST_F(ServerProgram, AnEndSignalEndsItWhileEndlessCallsRunAndWait)
{
    // Two running places a connection: six statements run, the rest wait for them. The stop ends
    // the connections; the bound on their calls afterwards is not what ends them.
    TServerProcess server(std::vector<std::pair<QString, QString>>{{"MW_MAX_CALLS_PER_CONNECTION", "2"},
                                                                   {"MW_CLOSED_CALL_SECONDS", "3600"}});
    ASSERT_TRUE(server.WaitReady(port_));
    vcl::TXMLDocument doc;
    vcl::TXMLNode root = doc.AddChild("request");
    for (auto [name, value] : {std::pair<const char*, std::string>{"token", "0"}, {"server", ""}, {"user", ""},
                               {"password", ""}, {"database", CatalogueName}, {"commandtimeout", "0"},
                               {"connectiontimeout", "15"}})
        root.SetAttribute(name, value);
    vcl::TXMLNode item = root.AddChild("datatable");
    item.SetAttribute("sql", "with c(x) as (select 1 union all select x + 1 from c) select count(*) from c "
                             "option (maxrecursion 0)");
    item.SetAttribute("enablebcd", "false");
    item.SetAttribute("writeunknown", "false");
    const std::string endless = doc.XML();
    std::vector<std::unique_ptr<TSessionClient>> clients;
    for (int c = 0; c < 3; ++c) {
        TSessionClient& client = *clients.emplace_back(std::make_unique<TSessionClient>(port_));
        TAcceptRequest accept;
        accept.ClientGUID = "{endless-" + std::to_string(c) + "}";
        ASSERT_TRUE(client.Accept(accept).starts_with("Accepted=T\r\n"));
        for (int q = 0; q < 8; ++q) client.Send("DataQuery", endless);
    }
    // The statements run once the server spends processor time beyond its start.
    const double started = testsupport::ProcessCpuSeconds(server.Pid());
    ASSERT_TRUE(loopback::WaitUntil([&] { return testsupport::ProcessCpuSeconds(server.Pid()) > started + 1; }, 60000));
    server.Signal(SIGTERM);
    // Before, it waited for every statement, and these never end.
    EXPECT_EQ(server.Finished(60000), 0);
}

// SIGTERM ends the server within a few seconds whatever its clients left it doing: sessions that
// ended with endless calls running and waiting, an ended session's ten thousand short calls,
// sessions beginning and ending with calls in flight. A stop starts no call and stops every
// running statement after a short grace, whichever connection it belongs to, open or gone.
TEST_F(ServerProgram, AnEndSignalEndsItWhateverItsGoneClientsLeft)
{
    // In a database of their own: a session's row is written to the catalogue as it begins.
    OpenDatabase("master")->Execute("create database Busy");
    auto query = [](const std::string& sql) {
        vcl::TXMLDocument doc;
        vcl::TXMLNode root = doc.AddChild("request");
        for (auto [name, value] : {std::pair<const char*, std::string>{"token", "0"}, {"server", ""}, {"user", ""},
                                   {"password", ""}, {"database", "Busy"}, {"commandtimeout", "0"},
                                   {"connectiontimeout", "15"}})
            root.SetAttribute(name, value);
        vcl::TXMLNode item = root.AddChild("datatable");
        item.SetAttribute("sql", sql);
        item.SetAttribute("enablebcd", "false");
        item.SetAttribute("writeunknown", "false");
        return doc.XML();
    };
    const std::string endless =
        query("with c(x) as (select 1 union all select x + 1 from c) select count(*) from c option (maxrecursion 0)");
    const std::string shortQuery =
        query("with c(x) as (select 1 union all select x + 1 from c where x < 300000) select count(*) from c "
              "option (maxrecursion 0)");
    // An admitted session over a plain socket, so that thousands of calls go out at once. (The
    // churn's last may meet the stop instead.)
    auto session = [](int port, const std::string& guid, bool churn = false) {
        auto client = std::make_unique<loopback::RawClient>(port);
        client->SetReceiveTimeout(120);
        TAcceptRequest accept;
        accept.ClientGUID = "{" + guid + "}";
        client->Send(loopback::Call("accept", 1, accept.Text()));
        const std::optional<std::string> reply = client->ReadFrame();
        EXPECT_TRUE(churn || (reply && loopback::SplitCall(*reply).body.starts_with("Accepted=T\r\n")));
        return client;
    };
    // Sends the calls and then the end of a transaction, which never waits for a running place:
    // its answer tells that the server has read every call before it.
    auto sendAllRead = [](loopback::RawClient& client, const std::string& body, int calls) {
        constexpr int32_t MarkPin = 1 << 30;
        std::string burst;
        for (int c = 0; c < calls; ++c) burst += loopback::Call("DataQuery", 2 + c, body);
        client.Send(burst + loopback::Call("CommitTrans", MarkPin, "<request token=\"0\" server=\"\"/>"));
        std::optional<std::string> reply;
        while ((reply = client.ReadFrame()) && loopback::SplitCall(*reply).header.pin != MarkPin) {
        }
        EXPECT_TRUE(reply);
    };
    struct Phase {
        const char* name;
        std::function<void(testsupport::TChurn& background)> leave;
    };
    const int port = port_;
    const Phase phases[] = {
        {"sessions ended with endless calls running and waiting",
         [&](testsupport::TChurn&) {
             // Admitted first: the calls of one address fill every running place.
             std::vector<std::unique_ptr<loopback::RawClient>> clients;
             for (int c = 0; c < 8; ++c) clients.push_back(session(port, "ended-" + std::to_string(c)));
             for (auto& client : clients) sendAllRead(*client, endless, 16);
         }},
        {"an ended session's ten thousand short calls",
         [&](testsupport::TChurn&) {
             // It ends once its calls have begun: those not begun by then are answered unrun.
             auto client = session(port, "many");
             sendAllRead(*client, shortQuery, 10000);
             EXPECT_TRUE(client->ReadFrame());
         }},
        {"sessions beginning and ending with calls in flight",
         [&](testsupport::TChurn& background) {
             for (int t = 0; t < 4; ++t)
                 background.threads.emplace_back([&, t] {
                     for (int round = 0; !background.stop; ++round) {
                         auto client = session(port, "churn-" + std::to_string(t) + "-" + std::to_string(round), true);
                         // One endless call a session, so that the next is still admitted.
                         std::string burst = loopback::Call("DataQuery", 2, endless);
                         for (int c = 0; c < 4; ++c) burst += loopback::Call("DataQuery", 3 + c, shortQuery);
                         client->Send(burst);
                         ++background.rounds;
                     }
                 });
             ASSERT_TRUE(loopback::WaitUntil([&] { return background.rounds >= 12; }, 120000));
         }},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        // The bound on a gone client's calls is not what ends them.
        TServerProcess server(std::vector<std::pair<QString, QString>>{{"MW_CLOSED_CALL_SECONDS", "3600"}});
        ASSERT_TRUE(server.WaitReady(port_));
        // The statements run once the server spends processor time beyond what it spent before
        // the phase (an ended session's calls that have not begun are answered unrun: it is no
        // longer admitted).
        const double spent = testsupport::ProcessCpuSeconds(server.Pid());
        testsupport::TChurn background;
        phase.leave(background);
        EXPECT_TRUE(
            loopback::WaitUntil([&] { return testsupport::ProcessCpuSeconds(server.Pid()) > spent + 0.5; }, 60000));
        const auto signalled = std::chrono::steady_clock::now();
        server.Signal(SIGTERM);
        // Before, the calls of the sessions that ended before the stop went on, and more started:
        // the server still ran after a minute. The target is 5 s; this only guards against a hang.
        EXPECT_EQ(server.Finished(30000), 0);
        std::printf("%s: ended after %.1f s\n", phase.name,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count());
        background.Stop();
    }
}

// Sessions made and ended at every step of the handshake, a bounded number of times, while admitted
// clients walk the sessions ("getativeclient") and the handshakes walk them too (an "accept"
// ends the sessions of its ClientGUID): every session is set, read and taken under one lock.
// What this asks of the build is that the sanitizers of its process find nothing; here the
// server still admits and serves afterwards.
TEST_F(ServerProgram, SessionsMadeAndEndedAtEveryStepOfTheHandshakeRaceNothing)
{
    TServerProcess server;
    ASSERT_TRUE(server.WaitReady(port_));
    const int port = port_;
    const std::string accept = [] {
        TAcceptRequest request;
        request.ClientGUID = "{churned}";
        return loopback::Call("accept", 1, request.Text());
    }();
    // The steps a churned connection stops after, in turn.
    const std::function<void(loopback::RawClient&)> steps[] = {
        [](loopback::RawClient&) {},                                                 // connected only
        [&](loopback::RawClient& c) { c.Send(accept.substr(0, accept.size() / 2)); },  // half a frame
        [&](loopback::RawClient& c) { c.Send(accept); },                              // not waiting
        [&](loopback::RawClient& c) {
            c.Send(accept);
            c.ReadFrame();
        },
        [&](loopback::RawClient& c) {
            c.Send(accept + loopback::Call("getativeclient", 2, ""));
            c.ReadFrame();
        },
        [&](loopback::RawClient& c) {
            c.Send(accept + loopback::Call("getativeclient", 2, ""));
            c.ReadFrame();
            c.ReadFrame();
        },
    };
    testsupport::TChurn churn;
    for (int t = 0; t < 4; ++t)
        churn.threads.emplace_back([&, t] {
            for (size_t round = static_cast<size_t>(t); !churn.stop; ++round) {
                loopback::RawClient client(port);
                client.SetReceiveTimeout(30);
                steps[round % std::size(steps)](client);
                ++churn.rounds;
            }
        });
    std::atomic<int> walks{0};
    for (int t = 0; t < 2; ++t)
        churn.threads.emplace_back([&, t] {
            TSessionClient walker(port);
            TAcceptRequest request;
            request.ClientGUID = "{walker-" + std::to_string(t) + "}";
            if (!walker.Accept(request).starts_with("Accepted=T")) return;
            while (!churn.stop) {
                walker.Call("getativeclient", {}, 60000);
                ++walks;
            }
        });
    // A bounded churn: a hundred rounds of every step beside a hundred walks (the wait is a
    // guard against a hang only).
    EXPECT_TRUE(loopback::WaitUntil(
        [&] { return churn.rounds >= 100 * static_cast<int>(std::size(steps)) && walks >= 100; }, 180000));
    churn.Stop();
    TSessionClient after(port);
    EXPECT_TRUE(after.Accept(TAcceptRequest()).starts_with("Accepted=T\r\n"));
    EXPECT_TRUE(server.Running());
}

// However many addresses keep every running place busy with calls that never end, a newcomer's
// handshake ("accept") is answered at once, and so is its first data call: session methods never
// wait for a running place, and an address with nothing running starts its call past the bound.
// The admitted clients' calls wait, without a command time-out, on the write lock a transaction
// of another address holds; each address's connection queues 16 of them.
TEST_F(ServerProgram, ANewcomerIsAdmittedAndServedHoweverManyAddressesRunEndlessCalls)
{
    OpenDatabase("master")->Execute("create database Locked");
    OpenDatabase("Locked")->Execute("create table T (x int)");
    const int port = port_;
    // An admitted session over a plain socket from an address of its own; its replies are waited
    // for at most `wait` seconds.
    auto admitted = [port](const std::string& from, const std::string& guid, int wait = 60) {
        auto client = std::make_unique<loopback::RawClient>(port, from.c_str());
        client->SetReceiveTimeout(wait);
        TAcceptRequest accept;
        accept.ClientGUID = "{" + guid + "}";
        client->Send(loopback::Call("accept", 1, accept.Text()));
        const std::optional<std::string> reply = client->ReadFrame();
        EXPECT_TRUE(reply && loopback::SplitCall(*reply).body.starts_with("Accepted=T\r\n")) << from;
        return client;
    };
    auto insert = [](int32_t token, int timeout) {
        vcl::TXMLDocument doc;
        vcl::TXMLNode root = doc.AddChild("request");
        for (auto [name, value] : {std::pair<const char*, std::string>{"token", std::to_string(token)}, {"server", ""},
                                   {"user", ""}, {"password", ""}, {"database", "Locked"},
                                   {"commandtimeout", std::to_string(timeout)}, {"connectiontimeout", "15"}})
            root.SetAttribute(name, value);
        vcl::TXMLNode item = root.AddChild("datatable");
        item.SetAttribute("sql", "insert into T values (1)");
        item.SetAttribute("enablebcd", "false");
        return doc.XML();
    };
    for (const int addresses : {10, 50}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        TServerProcess server;
        ASSERT_TRUE(server.WaitReady(port_));
        auto holder = admitted("127.0.0.250", "holder");
        holder->Send(loopback::Call("BeginTrans", 2, DataRequest("Locked", {})));
        const std::optional<std::string> begun = holder->ReadFrame();
        ASSERT_TRUE(begun);
        const int32_t token = TokenOf(loopback::SplitCall(*begun).body);
        holder->Send(loopback::Call("ExecSQL", 3, insert(token, 30)));
        ASSERT_TRUE(holder->ReadFrame());
        std::vector<std::unique_ptr<loopback::RawClient>> peers;
        for (int a = 1; a <= addresses; ++a) {
            const std::string from = "127.0.1." + std::to_string(a);
            auto& peer = *peers.emplace_back(admitted(from, "peer-" + std::to_string(a)));
            // Then the end of a transaction, which never waits for a running place: its answer
            // tells that the server has read every call before it.
            constexpr int32_t MarkPin = 1 << 30;
            std::string burst;
            for (int c = 0; c < 16; ++c) burst += loopback::Call("ExecSQL", 10 + c, insert(0, 0));
            peer.Send(burst + loopback::Call("CommitTrans", MarkPin, "<request token=\"0\" server=\"\"/>"));
            std::optional<std::string> reply;
            while ((reply = peer.ReadFrame()) && loopback::SplitCall(*reply).header.pin != MarkPin) {
            }
            ASSERT_TRUE(reply) << from;
        }
        const auto asked = std::chrono::steady_clock::now();
        // Answered at once, the target being 1 s (a figure for the bench); the wait is generous,
        // as the tests run under load, and short of the minute after which, before, the places
        // of 10 addresses' calls freed up.
        auto newcomer = admitted("127.0.2.1", "newcomer", 30);
        const double acceptSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        newcomer->Send(loopback::Call("DataQuery", 2, DataRequest("master", {{"sql", "select 1 as A"}})));
        const std::optional<std::string> reply = newcomer->ReadFrame();
        ASSERT_TRUE(reply) << "no answer to the newcomer's first call";
        const std::string body = loopback::SplitCall(*reply).body;
        EXPECT_NE(body.find("<result"), std::string::npos) << body.substr(0, 200);
        std::printf("%d addresses with endless calls: accept answered in %.3f s, the first call in %.3f s\n", addresses,
                    acceptSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
        server.Signal(SIGKILL);
        server.Finished();
    }
}

TEST_F(ServerProgram, TheEndOfTheSessionIsAnsweredOverTheBus)
{
    for (const bool yes : {false, true}) {
        const std::string rules = std::string("警告|当前服务器共有1|") + (yes ? "Yes" : "No") + "\n";
        TServerProcess server({{"MW_DIALOG_ANSWERS", QString::fromStdString(AnswersFile(*env_, rules))}});
        ASSERT_TRUE(server.WaitReady(port_));
        TSessionClient client(port_);
        client.Accept(TAcceptRequest());
        win::ULONG_PTR result = 99;
        ASSERT_NE(win::SendMessageTimeout(win::FindWindow(ServerWindowClass), win::WM_QUERYENDSESSION, 0, 0, 0, 20000, &result), 0);
        EXPECT_EQ(result, yes ? 1u : 0u) << "the operator said " << (yes ? "Yes" : "No");
        if (yes) {
            EXPECT_EQ(server.Finished(), 0);
            EXPECT_EQ(client.WaitForPush("Quit"), "");
        } else {
            EXPECT_TRUE(server.Running());
            EXPECT_TRUE(client.Pushes().empty());
            server.Signal(SIGTERM);
            EXPECT_EQ(server.Finished(), 0);
        }
    }
}

TEST_F(ServerProgram, AStartWithoutCatalogueEndsWithOne)
{
    StoreScrambledValue("SQLLogin", "nobody");
    TServerProcess server;  // its message box takes its default answer
    EXPECT_EQ(server.Finished(), 1);
    EXPECT_EQ(win::FindWindow(ServerWindowClass), 0);
}

TEST_F(ServerProgram, AConnectionNotAdmittedInTimeIsClosedWhileAnAdmittedIdleOneStays)
{
    TServerProcess server({{QStringLiteral("MW_ADMISSION_TIMEOUT_MS"), QStringLiteral("300")}});
    ASSERT_TRUE(server.WaitReady(port_));
    TSessionClient admitted(port_);
    ASSERT_TRUE(admitted.Accept(TAcceptRequest()).starts_with("Accepted=T"));
    loopback::RawClient idle(port_);
    ASSERT_TRUE(idle.Connected());
    EXPECT_TRUE(idle.PeerClosed());  // before its own receive time-out
    // The admitted client, as idle as the other and connected earlier, is still served.
    EXPECT_TRUE(admitted.Active());
    EXPECT_FALSE(admitted.Call("serverwebinfo").empty());
    EXPECT_TRUE(admitted.Pushes().empty());
}

TEST_F(ServerProgram, ItRaisesItsSoftDescriptorLimitToTheHardOne)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    TServerProcess server({}, [] {
        rlimit low{};
        ::getrlimit(RLIMIT_NOFILE, &low);
        low.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &low);
    });
    ASSERT_TRUE(server.WaitReady(port_));
    ASSERT_GT(server.Pid(), 0);
    std::ifstream limits("/proc/" + std::to_string(server.Pid()) + "/limits");
    std::string line, soft, hard;
    while (std::getline(limits, line))
        if (line.rfind("Max open files", 0) == 0) std::istringstream(line.substr(14)) >> soft >> hard;
    EXPECT_EQ(soft, hard);
    EXPECT_EQ(hard, own.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_max));
}
