/*
 * Lets the operator change the listening port and the Internet password. The constructor fills the
 * fields from the main form and the shared password; OK checks the port, compares both entries
 * with the current values and, on a difference, writes both through the main form before updating
 * the shared password. SessionLock is held just for each copy or comparison, not while storing or
 * while a message box is open.
 */
#include "server/SetServerPort.h"

#include <QString>

#include "platform/core/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "server/Serverform.h"
#include "server/Serverpublic.h"

using namespace vcl;

namespace {

const char* const TextBadPort = "请1~65535的整数！";
const char* const TextSettingsChanged = "网络访问参数已经改变，客户端连接时请输入新的端口及互联网密码！";
const char* const TextChangedCaption = "提示";

}  // namespace

TSetServerPortForm::TSetServerPortForm(TMwServerForm* owner) : TForm(owner), server_(owner)
{
    {
        TLoadingScope loading(this);
        SetCaption(QStringLiteral("网络设置"));
        SetFormBorderStyle(bsDialog);
        SetPosition(poScreenCenter);
        SetClientWidth(259);
        SetClientHeight(127);
        Label1 = new TLabel(this);
        Label1->SetParent(this);
        Label1->SetBounds(16, 20, 80, 12);
        Label1->SetCaption(QStringLiteral("服务器端口："));
        Edit1 = new TEdit(this);
        Edit1->SetParent(this);
        Edit1->SetBounds(100, 16, 140, 20);
        Label2 = new TLabel(this);
        Label2->SetParent(this);
        Label2->SetBounds(16, 52, 80, 12);
        Label2->SetCaption(QStringLiteral("互联网密码:"));
        edServerWebPwd = new TEdit(this);
        edServerWebPwd->SetParent(this);
        edServerWebPwd->SetBounds(100, 48, 140, 20);
        edServerWebPwd->SetPasswordChar('*');
        BtnOK = new TButton(this);
        BtnOK->SetParent(this);
        BtnOK->SetBounds(84, 88, 75, 25);
        BtnOK->SetCaption(QStringLiteral("确定"));
        BtnOK->SetDefault(true);
        BtnOK->OnClick = TNotifyEvent(this, &TSetServerPortForm::BtnOKClick);
        BtnCanCel = new TButton(this);
        BtnCanCel->SetParent(this);
        BtnCanCel->SetBounds(165, 88, 75, 25);
        BtnCanCel->SetCaption(QStringLiteral("取消"));
        BtnCanCel->SetCancel(true);
        // Cancel needs no handler, as its modal result ends the dialog. OK has no preset result,
        // so its handler can keep the dialog open.
        BtnCanCel->SetModalResult(mrCancel);
    }
    Edit1->SetText(QString::number(server_->ReadServerPort()));
    std::string password;
    {
        // Copied out first, so that the edit field is filled after the lock is released.
        TSessionLockGuard guard;
        password = ServerWebPassword;
    }
    edServerWebPwd->SetText(QString::fromStdString(password));
}

void TSetServerPortForm::BtnOKClick(TObject*)
{
    const QString text = Edit1->Text();
    // An empty port leaves the dialog open without a message.
    if (text.isEmpty()) return;
    int32_t port = 0;
    // The range is tested only after the text has parsed as a number: 1 and 65535 pass, 0 and
    // 65536 are refused.
    if (!TryStrToInt(text.toStdString(), port) || port < 1 || port > 65535) {
        win::MessageBox(this, QString::fromUtf8(TextBadPort), QString(), win::MB_ICONEXCLAMATION);
        return;
    }
    const std::string password = edServerWebPwd->Text().toStdString();
    bool passwordChanged = false;
    {
        TSessionLockGuard guard;
        passwordChanged = password != ServerWebPassword;
    }
    // Stored together, whenever either of them changed.
    if (port != server_->ReadServerPort() || passwordChanged) {
        server_->WriteServerPort(port);
        server_->WriteScrambledValue(password, "ServerWebPwd");
        {
            // The stored value is written before the shared one, and the lock is taken for the
            // assignment alone.
            TSessionLockGuard guard;
            ServerWebPassword = password;
        }
        win::MessageBox(this, QString::fromUtf8(TextSettingsChanged), QString::fromUtf8(TextChangedCaption),
                        win::MB_ICONINFORMATION);
    }
    // Also reached when nothing changed; the dialog then closes without writing or telling
    // anything.
    SetModalResult(mrOk);
}
