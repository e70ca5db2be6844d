// The network-settings dialog, driven as the operator would through the dialog script.
#include "ServerFixture.h"
#include "server/SetServerPort.h"

using namespace servertest;

namespace {

const char* const NetKey = "Software\\Merrowline\\MWNova\\net";
const QString BadPort = QStringLiteral("请1~65535的整数！");
const QString Changed = QStringLiteral("网络访问参数已经改变，客户端连接时请输入新的端口及互联网密码！");

}  // namespace

class SetServerPort : public ServerTest {
protected:
    // Opens the dialog from the main window with the service stopped, types port and
    // password, presses OK; gives what the dialog showed and whether it closed with OK.
    struct Outcome {
        int modalResult = 0;
        std::vector<TSeenDialog> messages;
    };
    Outcome Enter(const QString& port, const QString& password)
    {
        Outcome outcome;
        formAnswer_ = [&](const vcl::TDialogRequest& request) {
            auto* dialog = dynamic_cast<TSetServerPortForm*>(request.Form);
            EXPECT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->Caption(), QStringLiteral("网络设置"));
            EXPECT_EQ(dialog->ClientWidth(), 259);
            EXPECT_EQ(dialog->ClientHeight(), 127);
            EXPECT_EQ(dialog->Edit1->Text(), QString::number(server_->ReadServerPort()));
            EXPECT_EQ(dialog->edServerWebPwd->PasswordChar(), '*');
            dialog->Edit1->SetText(port);
            dialog->edServerWebPwd->SetText(password);
            const size_t before = dialogs_.size();
            dialog->BtnOK->Click();
            for (size_t i = before; i < dialogs_.size(); ++i) outcome.messages.push_back(dialogs_[i]);
            outcome.modalResult = dialog->ModalResult();
            vcl::TDialogAnswer answer;
            answer.Result = dialog->ModalResult();
            return answer;
        };
        server_->btnSetPort->Click();
        formAnswer_ = nullptr;
        return outcome;
    }
};

TEST_F(SetServerPort, TheDialogTakesWholePortsFromOneTo65535)
{
    StartServer();
    server_->RequestServiceState(false);
    struct Case {
        QString port;
        bool closes;
        bool refused;
    } cases[] = {
        {"", false, false},      {"0", false, true},     {"65536", false, true}, {"-5", false, true},
        {"abc", false, true},    {"12.5", false, true},  {"1", true, false},     {"65535", true, false},
    };
    for (const Case& c : cases) {
        const Outcome o = Enter(c.port, QString());
        EXPECT_EQ(o.modalResult == vcl::mrOk, c.closes) << c.port.toStdString();
        if (c.refused) {
            ASSERT_EQ(o.messages.size(), 1u) << c.port.toStdString();
            EXPECT_EQ(o.messages[0].Text, BadPort);
            EXPECT_EQ(o.messages[0].Caption, QStringLiteral("错误")) << "no caption of its own: the system's";
            EXPECT_EQ(o.messages[0].Flags & 0xF0, win::MB_ICONEXCLAMATION);
        } else if (!c.closes) {
            EXPECT_TRUE(o.messages.empty()) << "an empty port field says nothing";
        }
        if (c.closes) {
            EXPECT_EQ(ReadRegistryString(NetKey, "ServerPort"), c.port.toStdString());
        }
    }
    EXPECT_EQ(Label(server_->lblPort), "65535");
    EXPECT_EQ(server_->ServerChannel->Port(), 65535);
}

TEST_F(SetServerPort, ThePortAndThePasswordAreStoredTogetherWhenEitherChanged)
{
    StartServer();
    server_->RequestServiceState(false);
    const QString port = QString::number(port_);

    Outcome o = Enter(port, QString());  // nothing changed: closes, stores nothing
    EXPECT_EQ(o.modalResult, vcl::mrOk);
    EXPECT_TRUE(o.messages.empty());
    EXPECT_EQ(ReadRegistryString(NetKey, "ServerPort", win::HKEY_CURRENT_USER), std::nullopt);

    o = Enter(port, QStringLiteral("新密码"));  // the password alone
    ASSERT_EQ(o.messages.size(), 1u);
    EXPECT_EQ(o.messages[0].Text, Changed);
    EXPECT_EQ(o.messages[0].Caption, QStringLiteral("提示"));
    EXPECT_EQ(o.messages[0].Flags & 0xF0, win::MB_ICONINFORMATION);
    EXPECT_EQ(server_->ReadScrambledValue("ServerWebPwd"), "新密码");
    EXPECT_EQ(ReadRegistryString(NetKey, "ServerPort", win::HKEY_CURRENT_USER), port.toStdString());
    {
        TSessionLockGuard guard;
        EXPECT_EQ(ServerWebPassword, "新密码");
    }

    const int newPort = loopback::FreePort();
    o = Enter(QString::number(newPort), QStringLiteral("新密码"));  // the port alone
    EXPECT_EQ(o.messages.size(), 1u);
    EXPECT_EQ(ReadRegistryString(NetKey, "ServerPort"), std::to_string(newPort));

    // The new settings hold for the next start: Internet clients with the new password.
    server_->RequestServiceState(true);
    TSessionClient client(newPort);
    const std::string reply = client.Accept(TAcceptRequest::Internet("新密码"));
    std::string key;
    {
        TSessionLockGuard guard;
        key = WebKey;
    }
    EXPECT_TRUE(Unscramble(reply, key).starts_with("Accepted=T\r\n"));
}

TEST_F(SetServerPort, CancelStoresNothing)
{
    StartServer();
    server_->RequestServiceState(false);
    formAnswer_ = [&](const vcl::TDialogRequest& request) {
        auto* dialog = dynamic_cast<TSetServerPortForm*>(request.Form);
        dialog->Edit1->SetText(QStringLiteral("5555"));
        dialog->BtnCanCel->Click();
        vcl::TDialogAnswer answer;
        answer.Result = dialog->ModalResult();
        return answer;
    };
    server_->menuSetPort->Click();
    EXPECT_EQ(ReadRegistryString(NetKey, "ServerPort"), std::to_string(port_));
    EXPECT_EQ(dialogs_.size(), 1u) << "the dialog itself only";
}
