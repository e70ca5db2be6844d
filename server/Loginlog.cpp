#include "server/Loginlog.h"

#include <QString>

#include "server/Serverform.h"
#include "server/Serverpublic.h"

using namespace vcl;

namespace {

const char* const TextCaption = "操作日志";
const char* const WindowFont = "宋体";
const char* const SqlLog = "select a.*,b.CorpName \n"
                           "     from LOGIN a left join AccSet b on a.AccountID = b.AccsetID\n"
                           "  order by LogID desc ";

// The query's fields: name, kind, size, display label (the grid's titles).
struct TLogField {
    const char* name;
    TFieldType type;
    int size;
    const char* label;
};
constexpr TLogField LogFields[] = {
    {"LOGID", ftAutoInc, 0, "登录编号"},       {"MACHINEUSER", ftString, 40, "网络用户名"},
    {"ACCOUNTUSER", ftString, 40, "帐套用户"}, {"MACHINENAME", ftString, 40, "计算机名称"},
    {"ACCOUNTID", ftInteger, 0, "帐套编号"},   {"MACHINEIP", ftString, 20, "计算机IP"},
    {"CONNECTPORT", ftInteger, 0, "连接端口"}, {"LOGINTIME", ftString, 20, "登录时间"},
    {"LOGOUTTIME", ftString, 20, "下网时间"},  {"CorpName", ftString, 128, "帐套名称"},
};

// The grid's columns: field and width (0: the grid's default width).
constexpr std::pair<const char*, int> GridColumns[] = {{"CorpName", 113},   {"LOGINTIME", 119},   {"LOGOUTTIME", 0},
                                                       {"MACHINEUSER", 78}, {"MACHINENAME", 79}, {"MACHINEIP", 73}};

void SetWindowFont(TFont& font)
{
    font.SetName(QString::fromUtf8(WindowFont));
    font.SetCharset(GB2312_CHARSET);
    font.SetHeight(-12);
}

}  // namespace

TLogForm::TLogForm(TComponent* owner, TMwServerForm& server) : TForm(owner), server_(server)
{
    {
        TLoadingScope loading(this);
        createComponents();
    }
    openLog();
}

void TLogForm::createComponents()
{
    SetCaption(QString::fromUtf8(TextCaption));
    SetPosition(poScreenCenter);
    SetBounds(0, 0, 633, 362);
    SetWindowFont(*Font());

    qryLog = new TADOQuery(this);
    qryLog->SetName("qryLog");
    qryLog->SetConnection(server_.AccSetDB);
    qryLog->SetLockType(ltReadOnly);
    qryLog->EnableBCD = false;
    qryLog->SQL().SetText(SqlLog);
    for (const TLogField& f : LogFields) {
        TField* field = CreateFieldForType(f.type, this, f.name);
        if (f.size) field->SetSize(f.size);
        field->SetDisplayLabel(f.label);
        field->SetDataSet(qryLog);
    }
    DataSource1 = new TDataSource(this);
    DataSource1->SetName("DataSource1");
    DataSource1->SetDataSet(qryLog);

    Panel1 = new TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetParent(this);
    Panel1->SetAlign(alBottom);
    Panel1->SetHeight(41);
    Panel1->SetCaption(QString());
    Button1 = new TButton(this);
    Button1->SetName("Button1");
    Button1->SetParent(Panel1);
    Button1->SetBounds(8, 8, 75, 25);
    Button1->SetCaption(QStringLiteral("清除日志"));
    Button1->OnClick = TNotifyEvent(this, &TLogForm::Button1Click);
    btnClose = new TButton(this);
    btnClose->SetName("btnClose");
    btnClose->SetParent(Panel1);
    btnClose->SetBounds(ClientWidth() - 83, 8, 75, 25);
    btnClose->SetAnchors(TAnchors{akRight, akBottom});
    btnClose->SetCaption(QStringLiteral("关闭"));
    btnClose->OnClick = TNotifyEvent(this, &TLogForm::btnCloseClick);

    MwbDbGrid1 = new controls::TZevDBGrid(this);
    MwbDbGrid1->SetName("MwbDbGrid1");
    MwbDbGrid1->SetParent(this);
    MwbDbGrid1->SetAlign(alClient);
    SetWindowFont(*MwbDbGrid1->TitleFont());
    SetWindowFont(*MwbDbGrid1->FooterFont());
    MwbDbGrid1->SetDataSource(DataSource1);
    MwbDbGrid1->SetReadOnly(true);
    MwbDbGrid1->WriteTitleHeight(20);
    MwbDbGrid1->SetEditActions({});
    for (const auto& [name, width] : GridColumns) {
        controls::TZevColumn* column = MwbDbGrid1->Columns()->Add();
        column->SetFieldName(QString::fromUtf8(name));
        if (width) column->SetWidth(width);
        column->Title()->SetAlignment(taCenter);
    }
}

void TLogForm::openLog()
{
    TSessionLockGuard guard;
    qryLog->Close();
    qryLog->Open();
}

void TLogForm::btnCloseClick(TObject*) { Close(); }

void TLogForm::Button1Click(TObject*)
{
    if (server_.ClearLoginLog()) openLog();
}
