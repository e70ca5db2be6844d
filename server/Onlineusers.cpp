#include "server/Onlineusers.h"

#include <QFontMetrics>
#include <QString>
#include <algorithm>

#include "platform/core/DateUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/win/SysInfo.h"
#include "server/Commandinfo.h"
#include "server/ServerGrid.h"
#include "server/Serverform.h"

using namespace vcl;

namespace {

const char* const TextCaption = "在线用户";
const char* const TextInputCaption = "信息发送窗口";
const char* const TextInputPrompt = "请输入发送信息";
const char* const SenderToOne = "Server";
const char* const SenderToAll = "服务器";

// The list's fields; ID and ACCOUNTID are not shown.
constexpr servergrid::TFieldSpec ListFields[] = {
    {"ID", ftInteger, 0, ""},
    {"MACHINEUSER", ftString, 40, "网络用户名"},
    {"ACCOUNTUSER", ftString, 40, "帐套用户"},
    {"MACHINENAME", ftString, 40, "计算机名称"},
    {"ACCOUNTID", ftInteger, 0, "帐套编号"},
    {"MACHINEIP", ftString, 20, "计算机IP"},
    {"ACCOUNTNAME", ftString, 40, "帐套名称"},
    {"LOGINTIME", ftString, 20, "登录时间"},
};

constexpr servergrid::TColumnSpec GridColumns[] = {{"MACHINENAME", 86}, {"MACHINEIP", 73},   {"LOGINTIME", 99},
                                                   {"ACCOUNTNAME", 98}, {"ACCOUNTUSER", 90}, {"MACHINEUSER", 78}};
constexpr int LoginTimeColumn = 2;
// The widest login time the list shows, and the grid's text offset in a cell, on each side.
const char* const WidestLoginTime = "0000-00-00 00:00:00";
constexpr int CellTextOffset = 2;

}  // namespace

TOnLineForm::TOnLineForm(TComponent* owner, TMwServerForm& server) : TForm(owner), server_(server)
{
    {
        TLoadingScope loading(this);
        createComponents();
    }
    RefreshList();
}

void TOnLineForm::createComponents()
{
    SetCaption(QString::fromUtf8(TextCaption));
    SetBorderIcons(TBorderIcons{biSystemMenu});
    SetPosition(poScreenCenter);
    SetBounds(0, 0, 566, 377);

    cdsOnLine = new TClientDataSet(this);
    cdsOnLine->SetName("cdsOnLine");
    servergrid::CreateFields(ListFields, this, cdsOnLine);
    cdsOnLine->LogChanges = false;
    DataSource1 = new TDataSource(this);
    DataSource1->SetName("DataSource1");
    DataSource1->SetDataSet(cdsOnLine);

    const servergrid::TPanelButton<TOnLineForm> buttons[] = {
        {&TOnLineForm::btnDisOne, "btnDisOne", "断开指定用户", 8, 97, &TOnLineForm::btnDisOneClick},
        {&TOnLineForm::btnDisAll, "btnDisAll", "断所有用户", 111, 97, &TOnLineForm::btnDisAllClick},
        {&TOnLineForm::btnSendMsg, "btnSendMsg", "发送消息", 214, 97, &TOnLineForm::btnSendMsgClick},
        {&TOnLineForm::btnBorcastMsg, "btnBorcastMsg", "信息广播", 317, 97, &TOnLineForm::btnBorcastMsgClick},
        {&TOnLineForm::btnOK, "btnOK", "确定(&O)", 467, 83, &TOnLineForm::btnOKClick, true},
    };
    Panel1 = servergrid::CreateButtonPanel(this, buttons);

    MwbDbGrid1 = servergrid::CreateListGrid(this, DataSource1, GridColumns);
    servergrid::SetWindowFont(*MwbDbGrid1->Font());
    // 99 pixels hold no whole date and time in the faces this platform has for 宋体 at 12
    // pixels (the narrowest needs 110): the column is as wide as the time needs, seconds
    // included.
    const int timeWidth =
        QFontMetrics(MwbDbGrid1->Font()->ToQFont()).horizontalAdvance(QString::fromLatin1(WidestLoginTime));
    controls::TZevColumn* loginTime = MwbDbGrid1->Columns()->Items(LoginTimeColumn);
    loginTime->SetWidth(std::max(loginTime->Width(), timeWidth + 2 * CellTextOffset));
    MwbDbGrid1->SetOptions(controls::TDBGridOptions{
        controls::dgTitles, controls::dgColumnResize, controls::dgColLines, controls::dgRowLines, controls::dgTabs,
        controls::dgRowSelect, controls::dgAlwaysShowSelection, controls::dgConfirmDelete, controls::dgCancelOnExit});
}

void TOnLineForm::RefreshList()
{
    cdsOnLine->DisableControls();
    try {
        if (cdsOnLine->Active()) cdsOnLine->Close();
        cdsOnLine->CreateDataSet();
        server_.ForEachAcceptedSession([&](TCustomTcpSocket*, const TClientInfo& session) {
            cdsOnLine->Append();
            cdsOnLine->FieldByName("ID")->SetAsInteger(session.ID);
            cdsOnLine->FieldByName("MACHINENAME")->SetAsString(session.MachineName);
            cdsOnLine->FieldByName("MACHINEUSER")->SetAsString(session.MachineUser);
            cdsOnLine->FieldByName("ACCOUNTNAME")->SetAsString(session.AccountName);
            cdsOnLine->FieldByName("ACCOUNTUSER")->SetAsString(session.AccountUser);
            cdsOnLine->FieldByName("LOGINTIME")->SetAsString(DateTimeToStr(session.LoginTime));
            cdsOnLine->FieldByName("MACHINEIP")->SetAsString(session.MachineIP);
            cdsOnLine->Post();
        });
        cdsOnLine->First();
    } catch (...) {
        // The rows made so far stay; the row being made goes.
        if (cdsOnLine->Active() && cdsOnLine->State() == dsInsert) cdsOnLine->Cancel();
        if (cdsOnLine->Active()) cdsOnLine->First();
        cdsOnLine->EnableControls();
        throw;
    }
    cdsOnLine->EnableControls();
}

void TOnLineForm::btnOKClick(TObject*) { SetModalResult(mrOk); }

void TOnLineForm::btnDisAllClick(TObject*) { server_.DisconnectAll(); }

void TOnLineForm::btnDisOneClick(TObject*)
{
    if (cdsOnLine->IsEmpty()) return;
    sendTo(cdsOnLine->FieldByName("ID")->AsInteger(), PushQuit, {});
}

void TOnLineForm::btnSendMsgClick(TObject*)
{
    if (cdsOnLine->IsEmpty()) return;
    const int id = cdsOnLine->FieldByName("ID")->AsInteger();
    QString text;
    if (!askMessage(text)) return;
    sendTo(id, PushMessage, messageBody(SenderToOne, text));
}

void TOnLineForm::btnBorcastMsgClick(TObject*)
{
    QString text;
    if (!askMessage(text)) return;
    sendTo(-1, PushMessage, messageBody(SenderToAll, text));
}

void TOnLineForm::sendTo(int id, const char* method, const std::string& body)
{
    server_.ForEachAcceptedSession([&](TCustomTcpSocket* socket, const TClientInfo& session) {
        // A send that fails (the client went meanwhile) is not reported.
        if (id == -1 || session.ID == id) server_.RequestAdapter->Send(socket, method, body);
    });
}

bool TOnLineForm::askMessage(QString& text)
{
    text.clear();
    return InputQuery(QString::fromUtf8(TextInputCaption), QString::fromUtf8(TextInputPrompt), text);
}

std::string TOnLineForm::messageBody(const char* senderName, const QString& text)
{
    // The body is name=value lines: a line break in the text would end the message early and
    // start a line of its own.
    QString oneLine = text;
    oneLine.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::string body = SessionLine("SenderName", senderName);
    char name[256];
    win::DWORD size = sizeof(name);
    if (win::GetComputerName(name, &size)) body += SessionLine("SenderMachine", std::string(name, size));
    return body + SessionLine("Message", oneLine.toStdString());
}
