// The online-users window, opened from the main window's button while real clients on loopback
// come, log in and go: its components, the list it keeps, and what its buttons send to whom.
#include <QFontMetrics>

#include "platform/core/DateUtils.h"
#include "platform/win/SysInfo.h"
#include "server/Onlineusers.h"
#include "tests/server/ServerFixture.h"

using namespace servertest;

namespace {

class OnlineUsers : public ServerTest {
protected:
    // Opens the window with the main window's button and runs check while it is shown; the
    // window is closed with OK afterwards.
    void WithWindow(const std::function<void(TOnLineForm&)>& check)
    {
        bool shown = false;
        formAnswer_ = [&](const vcl::TDialogRequest& request) {
            vcl::TDialogAnswer answer;
            answer.Result = vcl::mrOk;
            answer.Action = [&](const vcl::TDialogRequest& r) {
                auto* window = dynamic_cast<TOnLineForm*>(r.Form);
                if (!window) return;
                shown = true;
                EXPECT_EQ(server_->OnlineForm(), window);
                check(*window);
                window->btnOK->Click();
            };
            (void)request;
            return answer;
        };
        server_->btnClients->Click();
        formAnswer_ = nullptr;
        EXPECT_TRUE(shown);
        EXPECT_EQ(server_->OnlineForm(), nullptr);
    }
    static std::string Value(TOnLineForm& w, const char* field) { return w.cdsOnLine->FieldByName(field)->AsString(); }
    // The IDs of the listed rows, in order, and the current row's number (1-based).
    static std::string Rows(TOnLineForm& w)
    {
        std::string ids;
        vcl::TDataSet* ds = w.cdsOnLine;
        const std::string current = ds->GetBookmark();
        for (ds->First(); !ds->Eof(); ds->Next()) ids += Value(w, "ID") + ";";
        ds->GotoBookmark(current);
        return ids;
    }
    // A client that passed "accept" as computer name, with its own identifier.
    std::unique_ptr<TSessionClient> Admitted(const std::string& name)
    {
        auto client = std::make_unique<TSessionClient>(port_);
        TAcceptRequest request;
        request.ComputerName = name;
        request.UserName = "user-" + name;
        request.ClientGUID = "{" + name + "}";
        EXPECT_EQ(SessionValue(client->Accept(request), "Accepted"), "T");
        return client;
    }
    static std::string Body(const char* sender, const std::string& text)
    {
        return std::string("SenderName=") + sender + "\r\nSenderMachine=" + win::ComputerName() + "\r\nMessage=" + text +
               "\r\n";
    }
    // Input boxes asked with that prompt.
    static int InputsAsked(const QString& prompt)
    {
        int n = 0;
        for (const vcl::TDialogRequest& r : vcl::TDialogScript::Log())
            n += r.Kind == vcl::TDialogKind::InputQuery && r.Text == prompt && r.Caption == QStringLiteral("信息发送窗口");
        return n;
    }
    // Queues the answer of the next input box.
    static void AnswerInput(bool ok, const QString& text)
    {
        vcl::TDialogAnswer answer;
        answer.Result = ok ? 1 : 0;
        answer.Value = text;
        vcl::TDialogScript::Push(answer);
    }
};

}  // namespace

TEST_F(OnlineUsers, TheWindowHoldsItsComponentsAndListsAcceptedSessionsOnly)
{
    StartServer();
    auto first = Admitted("POS-A");
    first->Call("login", "AccountID=1\r\nAccountName=Sample\r\nAccountUser=boss\r\n");
    TSessionClient refused(port_);
    TAcceptRequest wrong;
    wrong.ClientGUID = "{wrong}";
    wrong.ProductID = "999";
    refused.Accept(wrong);
    TSessionClient silent(port_);  // connected, never accepted
    silent.Call("serverwebinfo");

    WithWindow([&](TOnLineForm& w) {
        EXPECT_EQ(w.Caption(), QStringLiteral("在线用户"));
        EXPECT_EQ(w.Width(), 566);
        EXPECT_EQ(w.Height(), 377);
        EXPECT_EQ(w.BorderIcons(), vcl::TBorderIcons{vcl::biSystemMenu});
        EXPECT_EQ(w.Panel1->Height(), 41);
        EXPECT_EQ(w.Panel1->Align(), vcl::alBottom);
        EXPECT_EQ(w.MwbDbGrid1->Align(), vcl::alClient);
        const std::pair<vcl::TButton*, const char*> buttons[] = {
            {w.btnDisOne, "断开指定用户"}, {w.btnDisAll, "断所有用户"}, {w.btnSendMsg, "发送消息"},
            {w.btnBorcastMsg, "信息广播"}, {w.btnOK, "确定(&O)"}};
        for (const auto& [button, caption] : buttons) EXPECT_EQ(button->Caption(), QString::fromUtf8(caption));

        controls::TZevDBGrid* grid = w.MwbDbGrid1;
        EXPECT_EQ(grid->DataSource(), w.DataSource1);
        EXPECT_EQ(w.DataSource1->DataSet(), w.cdsOnLine);
        EXPECT_TRUE(grid->ReadOnly());
        using namespace controls;
        EXPECT_EQ(grid->Options(), (TDBGridOptions{dgTitles, dgColumnResize, dgColLines, dgRowLines, dgTabs, dgRowSelect,
                                                   dgAlwaysShowSelection, dgConfirmDelete, dgCancelOnExit}));
        EXPECT_EQ(grid->ReadTitleHeight(), 20);
        EXPECT_TRUE(grid->EditActions().Empty());
        for (vcl::TFont* font : {grid->Font(), grid->TitleFont(), grid->FooterFont()}) {
            EXPECT_EQ(font->Name(), QStringLiteral("宋体"));
            EXPECT_EQ(font->Height(), -12);
            EXPECT_EQ(font->Charset(), vcl::GB2312_CHARSET);
        }
        // The login time's column is as wide as its text needs (below).
        const std::tuple<const char*, int, const char*> columns[] = {
            {"MACHINENAME", 86, "计算机名称"}, {"MACHINEIP", 73, "计算机IP"},    {"LOGINTIME", 0, "登录时间"},
            {"ACCOUNTNAME", 98, "帐套名称"},   {"ACCOUNTUSER", 90, "帐套用户"}, {"MACHINEUSER", 78, "网络用户名"}};
        ASSERT_EQ(grid->Columns()->Count(), 6);
        for (int i = 0; i < 6; ++i) {
            const auto& [field, width, title] = columns[i];
            EXPECT_EQ(grid->Columns()->Items(i)->FieldName(), QString::fromUtf8(field));
            if (width) {
                EXPECT_EQ(grid->Columns()->Items(i)->Width(), width);
            }
            EXPECT_EQ(grid->Columns()->Items(i)->Title()->Caption(), QString::fromUtf8(title));
        }
        const std::pair<const char*, int> sizes[] = {{"MACHINEUSER", 40}, {"ACCOUNTUSER", 40}, {"MACHINENAME", 40},
                                                     {"MACHINEIP", 20},   {"ACCOUNTNAME", 40}, {"LOGINTIME", 20}};
        for (const auto& [field, size] : sizes) EXPECT_EQ(w.cdsOnLine->FieldByName(field)->Size(), size) << field;
        EXPECT_EQ(w.cdsOnLine->FieldByName("ACCOUNTID")->DisplayLabel(), "帐套编号");

        // One row: the accepted session, as the session record holds it.
        EXPECT_EQ(Rows(w), "1;");
        EXPECT_EQ(Value(w, "MACHINENAME"), "POS-A");
        EXPECT_EQ(Value(w, "MACHINEUSER"), "user-POS-A");
        EXPECT_EQ(Value(w, "ACCOUNTNAME"), "Sample");
        EXPECT_EQ(Value(w, "ACCOUNTUSER"), "boss");
        EXPECT_EQ(Value(w, "MACHINEIP"), "127.0.0.1");
        vcl::TDateTime loginTime;
        EXPECT_TRUE(vcl::TryStrToDateTime(Value(w, "LOGINTIME"), loginTime)) << Value(w, "LOGINTIME");
        // It shows whole, seconds included: drawn 2 pixels into its cell in the grid's font, it
        // ends inside the column.
        const QString loginText = QString::fromStdString(Value(w, "LOGINTIME"));
        EXPECT_EQ(loginText.size(), 19) << Value(w, "LOGINTIME");
        EXPECT_LE(2 + QFontMetrics(grid->Font()->ToQFont()).horizontalAdvance(loginText), grid->Columns()->Items(2)->Width())
            << Value(w, "LOGINTIME");
        EXPECT_GE(grid->Columns()->Items(2)->Width(), 99);
        EXPECT_TRUE(w.cdsOnLine->FieldByName("ACCOUNTID")->IsNull());
    });
}

TEST_F(OnlineUsers, LoginsAndLogoutsRebuildTheListWithTheFirstRowCurrent)
{
    StartServer();
    auto a = Admitted("POS-A");
    std::unique_ptr<TSessionClient> c;
    WithWindow([&](TOnLineForm& w) {
        EXPECT_EQ(Rows(w), "1;");
        auto b = Admitted("POS-B");
        ASSERT_TRUE(Settle([&] { return Rows(w) == "1;2;"; }));
        w.cdsOnLine->Last();
        b->Call("login", "AccountID=2\r\nAccountName=Sample2\r\nAccountUser=clerk\r\n");
        ASSERT_TRUE(Settle([&] { return Value(w, "ACCOUNTNAME") == "" && w.cdsOnLine->RecNo() == 1; }));
        w.cdsOnLine->Last();
        EXPECT_EQ(Value(w, "ACCOUNTNAME"), "Sample2");
        b->Call("logout");
        ASSERT_TRUE(Settle([&] { return w.cdsOnLine->RecNo() == 1; }));
        w.cdsOnLine->Last();
        EXPECT_EQ(Value(w, "ACCOUNTNAME"), "");
        b->Close();
        ASSERT_TRUE(Settle([&] { return Rows(w) == "1;"; }));
        // A refresh queued now is handled after the window has gone, and does nothing.
        c = Admitted("POS-C");
    });
    ASSERT_TRUE(Settle([&] { return Label(server_->lblActiveCount) == "2"; }));
}

TEST_F(OnlineUsers, ButtonsSendToTheChosenSessionOnly)
{
    StartServer();
    auto a = Admitted("POS-A");
    auto b = Admitted("POS-B");
    WithWindow([&](TOnLineForm& w) {
        ASSERT_EQ(Rows(w), "1;2;");
        ASSERT_TRUE(w.cdsOnLine->Locate("ID", vcl::Variant(2), {}));

        // A message to B with a line break in it, then one to all: A's first message is the
        // broadcast, so nothing reached it before.
        AnswerInput(true, QStringLiteral("盘点\r\n今晚\n8点"));
        w.btnSendMsg->Click();
        ASSERT_EQ(b->WaitForPush("MSN"), Body("Server", "盘点 今晚 8点"));
        AnswerInput(true, QString());
        w.btnBorcastMsg->Click();
        ASSERT_EQ(a->WaitForPush("MSN"), Body("服务器", ""));
        EXPECT_EQ(a->Pushes().size(), 1u);
        ASSERT_TRUE(loopback::WaitUntil([&] { return b->Pushes().size() == 2; }));
        EXPECT_EQ(b->Pushes()[1].second, Body("服务器", ""));

        // Cancel sends nothing.
        AnswerInput(false, QStringLiteral("never"));
        w.btnSendMsg->Click();
        AnswerInput(false, QStringLiteral("never"));
        w.btnBorcastMsg->Click();

        // Quit to B only: its row stays until B closes its connection.
        w.btnDisOne->Click();
        ASSERT_EQ(b->WaitForPush("Quit"), "");
        EXPECT_EQ(Rows(w), "1;2;");
        AnswerInput(true, QStringLiteral("end"));
        w.btnBorcastMsg->Click();
        ASSERT_TRUE(loopback::WaitUntil([&] { return a->Pushes().size() >= 2; }));
        // No Quit and no cancelled message came before it.
        EXPECT_EQ(a->Pushes()[1], (std::pair<std::string, std::string>("MSN", Body("服务器", "end"))));
        ASSERT_TRUE(loopback::WaitUntil([&] { return b->Pushes().size() == 4; }));
        EXPECT_EQ(b->Pushes()[2].first, "Quit");
        EXPECT_EQ(b->Pushes()[3].second, Body("服务器", "end"));

        // Everyone: Quit to both.
        w.btnDisAll->Click();
        EXPECT_TRUE(a->WaitForPush("Quit").has_value());
    });
}

TEST_F(OnlineUsers, AnEmptyListAsksOnlyForTheBroadcast)
{
    StartServer();
    WithWindow([&](TOnLineForm& w) {
        EXPECT_EQ(Rows(w), "");
        w.btnDisOne->Click();
        w.btnSendMsg->Click();
        EXPECT_EQ(InputsAsked(QStringLiteral("请输入发送信息")), 0);
        AnswerInput(true, QStringLiteral("hello"));
        w.btnBorcastMsg->Click();
        EXPECT_EQ(InputsAsked(QStringLiteral("请输入发送信息")), 1);
    });
}
