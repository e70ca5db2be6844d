// The main form's form resource: its components, their settings and layout, its menus and the
// bindings of its events.
#include <QString>

#include "platform/ui/Graphics.h"
#include "server/Serverform.h"

using namespace vcl;

namespace {

TLabel* AddLabel(TWinControl* parent, int left, int top, const QString& caption)
{
    auto* label = new TLabel(parent->Owner());
    label->SetParent(parent);
    label->SetLeft(left);
    label->SetTop(top);
    label->SetCaption(caption);
    return label;
}

TButton* AddButton(TWinControl* parent, int left, int top, int width, const QString& caption, TNotifyEvent onClick)
{
    auto* button = new TButton(parent->Owner());
    button->SetParent(parent);
    button->SetBounds(left, top, width, 25);
    button->SetCaption(caption);
    button->OnClick = std::move(onClick);
    return button;
}

TGroupBox* AddGroup(TWinControl* parent, int left, int top, int width, int height, const QString& caption)
{
    auto* group = new TGroupBox(parent->Owner());
    group->SetParent(parent);
    group->SetBounds(left, top, width, height);
    group->SetCaption(caption);
    return group;
}

TMenuItem* AddItem(TMenuItem* parent, const QString& caption, TNotifyEvent onClick = {})
{
    auto* item = new TMenuItem(parent->GetParentMenu());
    item->SetCaption(caption);
    item->OnClick = std::move(onClick);
    parent->Add(item);
    return item;
}

// A header picture: hidden, its picture from the program's resources.
TImage* AddHeaderPicture(TWinControl* parent, const char* resourceName)
{
    auto* image = new TImage(parent->Owner());
    image->SetVisible(false);
    image->SetParent(parent);
    image->Picture()->Bitmap()->LoadFromResourceName(nullptr, resourceName);
    return image;
}

}  // namespace

void TMwServerForm::CreateComponents()
{
    SetFormBorderStyle(bsSingle);
    SetBorderIcons(TBorderIcons{biSystemMenu, biMinimize});
    SetPosition(poScreenCenter);
    Font()->SetCharset(GB2312_CHARSET);
    Font()->SetName(QStringLiteral("宋体"));
    Font()->SetHeight(-12);
    OnClose = TCloseEvent(this, &TMwServerForm::FormClose);

    ServerChannel = new TServerChannel(this);
    RequestAdapter = new TRequestAdapter(this);
    RequestAdapter->SetChannel(ServerChannel);
    RequestAdapter->OnRequest = TRequestEvent(this, &TMwServerForm::RequestAdapterRequest);
    // The session methods answer at once (a handshake that waits for the catalogue defers its
    // reply): none waits for a running place, so a newcomer's "accept" is answered however many
    // calls the admitted clients keep running.
    RequestAdapter->SetRequestPriority(TCallPriority::Immediate);
    RequestAdapter->OnAccept = [this](TCustomTcpSocket* socket) { RequestAdapterAccept(socket); };
    RequestAdapter->OnClose = [this](TCustomTcpSocket* socket) { RequestAdapterClose(socket); };
    ServerChannel->OnRefusal = [this](const std::string& method, const std::string& request) {
        return RefusalReply(method, request);
    };
    ConnectionPool = new TConnectionPool(this);
    ConnectionPool->Database = "master";
    DataService = new TDataService(this);
    DataService->SetConnectionPool(ConnectionPool);
    DataService->SetAdapter(RequestAdapter);
    DataService->SetAdmissionCheck([this](TCustomTcpSocket* socket) { return IsAdmitted(socket); });
    AccSetDB = new TADOConnection(this);
    AccSetDB->LoginPrompt = false;
    AccSetDB->KeepConnection = false;

    CreateMenus();
    // The client area lies below the menu bar, which the window has once it is made.
    HandleNeeded();
    SetClientWidth(521);
    SetClientHeight(415);
    TrayIcon1 = new TMWTrayIcon(this);
    TrayIcon1->Hide = true;
    TrayIcon1->RestoreOn = arNone;
    TrayIcon1->PopupMenuOn = arRightClick;
    TrayIcon1->OnRestore = TNotifyEvent(this, &TMwServerForm::TrayIcon1Restore);

    pnlHeader = new TPanel(this);
    pnlHeader->SetParent(this);
    pnlHeader->SetBounds(0, 0, 521, 72);
    pnlHeader->SetAlign(alTop);
    pnlHeader->SetBevelOuter(bvNone);
    imgEditionA = AddHeaderPicture(pnlHeader, "HEADER_A");
    imgEditionG = AddHeaderPicture(pnlHeader, "HEADER_G");
    imgEditionH = AddHeaderPicture(pnlHeader, "HEADER_H");
    imgEditionI = AddHeaderPicture(pnlHeader, "HEADER_I");
    imgEditionD = AddHeaderPicture(pnlHeader, "HEADER_D");
    imgEditionF = AddHeaderPicture(pnlHeader, "HEADER_F");
    imgEditionE = AddHeaderPicture(pnlHeader, "HEADER_E");
    imgEditionB = AddHeaderPicture(pnlHeader, "HEADER_B");
    imgDefault = AddHeaderPicture(pnlHeader, "HEADER_DEFAULT");

    grpState = AddGroup(this, 8, 82, 248, 120, QStringLiteral("服务状态"));
    lblStateCaption = AddLabel(grpState, 16, 32, QStringLiteral("当前状态:"));
    lblState = AddLabel(grpState, 92, 32, QStringLiteral("已停止..."));
    btnState = AddButton(grpState, 16, 74, 100, QStringLiteral("启动(&R)"), TNotifyEvent(this, &TMwServerForm::btnStateClick));

    grpClients = AddGroup(this, 264, 82, 249, 120, QStringLiteral("客户端连接"));
    lblActiveCaption = AddLabel(grpClients, 16, 24, QStringLiteral("已连接的用户数:"));
    lblActiveCount = AddLabel(grpClients, 170, 24, QStringLiteral("0"));
    lblLocalCaption = AddLabel(grpClients, 16, 44, QStringLiteral("来自局域网用户数为:"));
    lblLocalCount = AddLabel(grpClients, 170, 44, QStringLiteral("0"));
    lblRemoteCaption = AddLabel(grpClients, 16, 64, QStringLiteral("来自Internet用户数为:"));
    lblRemoteCount = AddLabel(grpClients, 170, 64, QStringLiteral("0"));
    btnClients = AddButton(grpClients, 16, 86, 120, QStringLiteral("在线用户(&C)..."),
                           TNotifyEvent(this, &TMwServerForm::btnClientsClick));

    grpDomain = AddGroup(this, 8, 210, 248, 196, QStringLiteral("域名"));
    lbDomain = AddLabel(grpDomain, 16, 32, QStringLiteral("未申请域名"));
    btnRegisterDomain = AddButton(grpDomain, 16, 74, 110, QStringLiteral("申请域名(&D)"),
                                  TNotifyEvent(this, &TMwServerForm::btnRegisterDomainClick));
    btnRestoreDomain = AddButton(grpDomain, 16, 110, 110, QStringLiteral("引入域名(&B)"),
                                 TNotifyEvent(this, &TMwServerForm::btnRestoreDomainClick));

    grpMaintain = AddGroup(this, 264, 210, 249, 196, QStringLiteral("系统维护"));
    lblPortCaption = AddLabel(grpMaintain, 16, 32, QStringLiteral("服务器端口:"));
    lblPort = AddLabel(grpMaintain, 100, 32, QString());
    btnAccMaintain = AddButton(grpMaintain, 16, 74, 130, QStringLiteral("帐套维护(&M)..."),
                               TNotifyEvent(this, &TMwServerForm::menuAccountUpdateClick));
    btnSetPort = AddButton(grpMaintain, 16, 110, 130, QStringLiteral("网络设置(&T)..."),
                           TNotifyEvent(this, &TMwServerForm::menuSetPortClick));
    btnLog = AddButton(grpMaintain, 16, 146, 130, QStringLiteral("登陆日志(&L)..."),
                       TNotifyEvent(this, &TMwServerForm::btnLogClick));
}

void TMwServerForm::CreateMenus()
{
    MainMenu1 = new TMainMenu(this);
    TMenuItem* root = MainMenu1->Items();
    menuSystem = AddItem(root, QStringLiteral("系统"));
    menuStart = AddItem(menuSystem, QStringLiteral("启动服务"), TNotifyEvent(this, &TMwServerForm::menuStartClick));
    menuStop = AddItem(menuSystem, QStringLiteral("暂停服务"), TNotifyEvent(this, &TMwServerForm::menuStopClick));
    AddItem(menuSystem, QStringLiteral("-"));
    menuAccountUpdate =
        AddItem(menuSystem, QStringLiteral("帐套维护"), TNotifyEvent(this, &TMwServerForm::menuAccountUpdateClick));
    N4 = AddItem(menuSystem, QStringLiteral("数据库主路径"));
    N4->SetVisible(false);
    menuSetPort = AddItem(menuSystem, QStringLiteral("网络设置"), TNotifyEvent(this, &TMwServerForm::menuSetPortClick));
    N21 = AddItem(menuSystem, QStringLiteral("清空登录日记"), TNotifyEvent(this, &TMwServerForm::N21Click));
    AddItem(menuSystem, QStringLiteral("-"));
    N6 = AddItem(menuSystem, QStringLiteral("退出"), TNotifyEvent(this, &TMwServerForm::N6Click));
    menuAbout = AddItem(root, QStringLiteral("关于"));
    N16 = AddItem(menuAbout, QStringLiteral("帮助"), TNotifyEvent(this, &TMwServerForm::N16Click));
    N16->SetShortCut(TextToShortCut(QStringLiteral("F1")));
    N17 = AddItem(menuAbout, QStringLiteral("关于"), TNotifyEvent(this, &TMwServerForm::N17Click));
    SetMenu(MainMenu1);

    PopupMenu1 = new TPopupMenu(this);
    TMenuItem* popup = PopupMenu1->Items();
    N7 = AddItem(popup, QStringLiteral("显示窗口"), TNotifyEvent(this, &TMwServerForm::N7Click));
    N8 = AddItem(popup, QStringLiteral("启动服务"), TNotifyEvent(this, &TMwServerForm::menuStartClick));
    N9 = AddItem(popup, QStringLiteral("暂停服务"), TNotifyEvent(this, &TMwServerForm::menuStopClick));
    AddItem(popup, QStringLiteral("-"));
    N11 = AddItem(popup, QStringLiteral("退出"), TNotifyEvent(this, &TMwServerForm::N6Click));
}
