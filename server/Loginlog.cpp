#include "server/Loginlog.h"

#include <QString>

#include "server/ServerGrid.h"
#include "server/Serverform.h"
#include "server/Serverpublic.h"

using namespace vcl;

namespace {

const char* const TextCaption = "操作日志";
const char* const SqlLog = "select a.*,b.CorpName \n"
                           "     from LOGIN a left join AccSet b on a.AccountID = b.AccsetID\n"
                           "  order by LogID desc ";

// The query's fields, with the display labels the grid's titles show.
constexpr servergrid::TFieldSpec LogFields[] = {
    {"LOGID", ftAutoInc, 0, "登录编号"},       {"MACHINEUSER", ftString, 40, "网络用户名"},
    {"ACCOUNTUSER", ftString, 40, "帐套用户"}, {"MACHINENAME", ftString, 40, "计算机名称"},
    {"ACCOUNTID", ftInteger, 0, "帐套编号"},   {"MACHINEIP", ftString, 20, "计算机IP"},
    {"CONNECTPORT", ftInteger, 0, "连接端口"}, {"LOGINTIME", ftString, 20, "登录时间"},
    {"LOGOUTTIME", ftString, 20, "下网时间"},  {"CorpName", ftString, 128, "帐套名称"},
};

constexpr servergrid::TColumnSpec GridColumns[] = {{"CorpName", 113},   {"LOGINTIME", 119},   {"LOGOUTTIME", 0},
                                                   {"MACHINEUSER", 78}, {"MACHINENAME", 79}, {"MACHINEIP", 73}};

}  // namespace

TLogForm::TLogForm(TComponent* owner, TMwServerForm& server) : TForm(owner), server_(server)
{
    {
        TLoadingScope loading(this);
        createComponents();
    }
    try {
        openLog();
    } catch (...) {
        releaseLog();
        throw;
    }
}

void TLogForm::createComponents()
{
    SetCaption(QString::fromUtf8(TextCaption));
    SetPosition(poScreenCenter);
    SetBounds(0, 0, 633, 362);
    servergrid::SetWindowFont(*Font());

    qryLog = new TADOQuery(this);
    qryLog->SetName("qryLog");
    {
        std::lock_guard catalogue(server_.CatalogueLock());
        qryLog->SetConnection(server_.AccSetDB);
    }
    qryLog->SetLockType(ltReadOnly);
    qryLog->EnableBCD = false;
    qryLog->SQL().SetText(SqlLog);
    servergrid::CreateFields(LogFields, this, qryLog);
    DataSource1 = new TDataSource(this);
    DataSource1->SetName("DataSource1");
    DataSource1->SetDataSet(qryLog);

    const servergrid::TPanelButton<TLogForm> buttons[] = {
        {&TLogForm::Button1, "Button1", "清除日志", 8, 75, &TLogForm::Button1Click},
        {&TLogForm::btnClose, "btnClose", "关闭", ClientWidth() - 83, 75, &TLogForm::btnCloseClick, true},
    };
    Panel1 = servergrid::CreateButtonPanel(this, buttons);

    MwbDbGrid1 = servergrid::CreateListGrid(this, DataSource1, GridColumns);
    for (int i = 0; i < MwbDbGrid1->Columns()->Count(); ++i) MwbDbGrid1->Columns()->Items(i)->Title()->SetAlignment(taCenter);
}

TLogForm::~TLogForm() { releaseLog(); }

void TLogForm::releaseLog()
{
    std::lock_guard catalogue(server_.CatalogueLock());
    try {
        qryLog->Close();
    } catch (...) {
        // Raises nothing (it serves the destructor); the query is let go all the same.
    }
    qryLog->SetConnection(nullptr);
}

void TLogForm::openLog()
{
    std::lock_guard catalogue(server_.CatalogueLock());
    qryLog->Close();
    qryLog->Open();
}

void TLogForm::btnCloseClick(TObject*) { Close(); }

void TLogForm::Button1Click(TObject*)
{
    if (server_.ClearLoginLog()) openLog();
}
