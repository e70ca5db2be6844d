/*
 * Lets the user edit the server name and port held by the shell, in a modal dialog.
 * ShowServerSettings builds the form, and its constructor fills both edits through shellValue. OK
 * runs btnOkClick, which checks the port and then hands both values back through setShellValue;
 * Cancel ends the dialog without a call to the shell. Until OK, a change lives in the edits alone.
 */
#include "packages/Business/ServerSettings.h"

#include <charconv>
#include <memory>

#include "packages/QB_Public/QB_Public.h"
#include "platform/ui/Dialogs.h"

using namespace vcl;

namespace {

const char16_t* const SCaption = u"服务器设置";
const char16_t* const SServerName = u"服务器名称：";
const char16_t* const SServerPort = u"服务器端口：";
// The shell takes an empty name for this computer, as every message names it.
const char16_t* const SEmptyServer = u"留空即本机（127.0.0.1）";
// The shell keeps the connection it has: the values are used when it connects next.
const char16_t* const STakesEffect = u"修改后的服务器名称和端口在下次连接服务器时生效：下次启动本程序时，或当前的连接断开后重新连接时。";
const char16_t* const SOk = u"确定";
const char16_t* const SCancel = u"取消";
const char* const SBadPort = "服务器端口应是1～65535之间的整数。";
const char* const SHintCaption = "提示";

// The answer comes back through the bag: the service gets the property's name as its argument, and
// the result is then read from the entry "RESULT".
std::string shellValue(const char* name)
{
    MWParams bag;
    GlobalCall("GETPROPERTYVALUE", name, &bag);
    return VarToStr(bag.GetValue("RESULT"));
}

// The bag entry is called "Server" for the port as well; the name argument tells which of the two
// values is meant.
void setShellValue(const char* name, const std::string& value)
{
    MWParams bag("Server", Variant(value));
    GlobalCall("SETSERVER", name, &bag);
}

// Takes the same top as the edit beside it and sits 4 pixels lower, which centres the 14 pixel
// label on the 22 pixel edit: for top 16 both have their middle at 27.
TLabel* label(TForm* form, int top, const char16_t* caption)
{
    auto* l = new TLabel(form);
    l->SetParent(form);
    l->SetBounds(16, top + 4, 84, 14);
    l->SetCaption(QString::fromUtf16(caption));
    return l;
}

TEdit* edit(TForm* form, const char* name, int top)
{
    auto* e = new TEdit(form);
    e->SetName(name);
    e->SetParent(form);
    e->SetBounds(104, top, 180, 22);
    return e;
}

}  // namespace

TServerSettingsForm::TServerSettingsForm(TComponent* owner) : TForm(owner)
{
    SetName("SetServerForm");
    SetCaption(QString::fromUtf16(SCaption));
    SetFormBorderStyle(bsDialog);
    SetPosition(poMainFormCenter);  // over the shell that asked for it
    SetClientWidth(444);
    SetClientHeight(156);
    Label1 = label(this, 16, SServerName);
    edServer = edit(this, "edServer", 16);
    lblServerHint = new TLabel(this);
    lblServerHint->SetName("lblServerHint");
    lblServerHint->SetParent(this);
    // Placed from the bounds of edServer, so the edit must exist by now: 104 + 180 + 8 puts the
    // hint at 292, and its 144 pixels end at 436, inside the client width of 444.
    lblServerHint->SetBounds(edServer->Left() + edServer->Width() + 8, 20, 144, 14);
    lblServerHint->SetCaption(QString::fromUtf16(SEmptyServer));
    lblServerHint->Font()->SetColor(clGrayText);
    Label2 = label(this, 48, SServerPort);
    edPort = edit(this, "edPort", 48);
    lblTakesEffect = new TLabel(this);
    lblTakesEffect->SetName("lblTakesEffect");
    lblTakesEffect->SetParent(this);
    lblTakesEffect->SetWordWrap(true);
    lblTakesEffect->SetBounds(16, 80, 412, 32);
    lblTakesEffect->SetCaption(QString::fromUtf16(STakesEffect));
    btnOk = new TButton(this);
    btnOk->SetName("btnOk");
    btnOk->SetParent(this);
    btnOk->SetBounds(268, 120, 75, 25);
    btnOk->SetCaption(QString::fromUtf16(SOk));
    btnOk->SetDefault(true);
    // OK has a handler but no modal result of its own, so a refused port can leave the dialog
    // open.
    btnOk->OnClick = TNotifyEvent(this, &TServerSettingsForm::btnOkClick);
    btnCancel = new TButton(this);
    btnCancel->SetName("btnCancel");
    btnCancel->SetParent(this);
    btnCancel->SetBounds(349, 120, 75, 25);
    btnCancel->SetCaption(QString::fromUtf16(SCancel));
    btnCancel->SetCancel(true);
    btnCancel->SetModalResult(mrCancel);
    edServer->SetText(QString::fromStdString(shellValue("SERVERNAME")));
    edPort->SetText(QString::fromStdString(shellValue("SERVERPORT")));
}

void TServerSettingsForm::btnOkClick(TObject*)
{
    const std::string text = edPort->Text().trimmed().toStdString();
    int port = 0;
    // Parsing stops at the first character that is no digit, so the end is compared too: "80a"
    // gives 80 but stops before the "a" and is refused. "70000" parses and fails the range check,
    // and a number too large for an int sets the error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
        ShowMsgBox(SBadPort, SHintCaption, win::MB_OK | win::MB_ICONWARNING);
        return;
    }
    // Nothing is written before the port has passed, so a refusal leaves the stored name unchanged
    // as well. The port is stored as the parsed number: "0080" becomes "80".
    setShellValue("SERVERNAME", edServer->Text().trimmed().toStdString());
    setShellValue("SERVERPORT", std::to_string(port));
    SetModalResult(mrOk);
}

int ShowServerSettings()
{
    std::unique_ptr<TServerSettingsForm> form(new TServerSettingsForm(Application));
    return form->ShowModal();
}
