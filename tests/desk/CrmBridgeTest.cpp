// The CRM and OA bridge called as the CRM and OA packages call it: every registered name through
// CallExternFunc with its list, LOOKUPSYSPARAM through CRM_Call itself; the answers under
// "Result" in their types, the business functions and bags they reach, the account-set
// descriptions, and the option lookup against a server.
#include <QTemporaryDir>
#include <mutex>

#include "ShellFixture.h"
#include "dataservice/host/DataHost.h"
#include "platform/db/ADODB.h"
#include "platform/db/DB.h"
#include "platform/win/Registry.h"
#include "tests/transport/Loopback.h"

using namespace vcl;
using desktest::AddressOf;
using desktest::LinesFit;

namespace {

class CrmBridge : public desktest::ShellTest {};

// The C++ type of the literal in a row picks the type the bridge reads: 2 arrives as an integer,
// false as a boolean, EncodeDate as a date. Sender is written 77LL because an object travels
// through these lists as a 64-bit address.
struct TItem {
    const char* Key;
    IVariant Value;
};

// One extern call: the name as a package writes it, the argument, the list.
struct TExternCase {
    const char* Name;
    const char* Argument;
    std::vector<TItem> List;
    // The expected lines leave out the bridge's own entry. A row that expects an empty vector
    // therefore says that the bridge answered by itself, without reaching a business package. One
    // row ends in * in place of an address that changes from run to run.
    std::vector<std::string> Journal;  // what reached the public package and the business packages
    std::string Result;                // the "Result" the list holds afterwards, as the journal writes it; "" for none
};

// Copies the answer into a list of its own, so that the input keys of the call don't show in the
// text. For an integer 1 DescribeList writes "{Result=VT_I4:1}", 16 characters; dropping the 8 in
// front and the closing brace leaves 7, "VT_I4:1".
std::string describeResult(TMWParamList& list)
{
    // A missing key is told apart from an answer that is empty, since the latter still shows its
    // type.
    if (!list.FindValue("Result")) return "";
    TMWParamList only;
    only.AddValue("Result", list.GetValue("Result"));
    const std::string all = DescribeList(&only);
    return all.substr(8, all.size() - 9);  // "{Result=" ... "}"
}

TEST_F(CrmBridge, EveryNameIsRegisteredInOrder)
{
    // This has to be an ASSERT: index 28 is read below, and a shorter table would be read past its
    // end.
    ASSERT_EQ(std::size(CrmFunctionNames), 29u);
    EXPECT_STREQ(CrmFunctionNames[0], "NEWSORDER");
    // Fixed positions catch a reordering that the count can't. A name put in at the front and
    // another dropped at the end would keep 29 entries but move MAINMENUHANDLER from 26 to 27.
    EXPECT_STREQ(CrmFunctionNames[26], "MAINMENUHANDLER");
    EXPECT_STREQ(CrmFunctionNames[28], "SHOWMODEDESIGNFORM");
    // NEWSORDER is served and does nothing; LOOKUPSYSPARAM is not registered.
    TMWParamList list;
    // The lower-case spelling shows that names match without regard to case. An answer of 0 means
    // the name was served, -1 that it is unknown.
    EXPECT_EQ(CallExternFunc("newsorder", "", &list), 0);
    EXPECT_TRUE(list.Values().empty());
    EXPECT_EQ(CallExternFunc("LOOKUPSYSPARAM", "", &list), -1);
}

// The rows run top to bottom and share state, so their order matters. The two GETNEWKEYVALUE rows
// draw 1 and then 2 from the same counter, REGISTERPRIVILEGEDFORM has to run before CRMFORM can be
// found as 31, and tblClient is opened before it is refreshed and closed.
TEST_F(CrmBridge, EveryRowReachesItsCallWithItsValues)
{
    // These settings decide the negative answers: module 26 is refused where 27 is granted,
    // GETUPRIVILEGEITEM is false for module 5, and CRMLOCK can't be taken while ACCLOCK can. In
    // the answers, -1 is the variant form of true and 0 of false.
    Settings("[Privileges]\nRefused=26\nRefusedModules=5\n[Locks]\nBusy=CRMLOCK\n");
    // The registered forms are a global list that outlives a test, so it is emptied first. The
    // entry is a name=id pair; the row asking for "clientform" finds 12 although the case differs.
    _RegisterPrivilegedForms.Clear();
    _RegisterPrivilegedForms.Add("ClientForm=12");
    const TDateTime begin = EncodeDate(2024, 1, 1), end = EncodeDate(2024, 1, 31);
    // The report functions get both dates under the keys they came with, while goodsid or clientid
    // is handed on as id. This shared text keeps the report rows down to what differs between
    // them.
    const std::string period = "begindate=date:2024-01-01 00:00:00,enddate=date:2024-01-31 00:00:00";
    TComponent report;
    // GETPRIVILEGEDFORM answers with the form's address as a 64-bit integer, known only at run
    // time, so the expected text is put together here. An unknown name answers with the same type
    // and 0, not with a missing Result.
    const std::string mainForm = "VT_I8:" + std::to_string(AddressOf(form));
    // In the combo rows the caption decides the button index, not PBIndex: 查找 with 0 goes out as
    // 2, 置空 with 4 as 1, 新增 with 3 as 3, and 编辑 causes no call. SHOWNOVABILLFORM passes MODAL on
    // only when the list holds it. The form name for newnovabillform comes from the argument and
    // reaches QB_Bill in upper case.
    const TExternCase cases[] = {
        {"HASNEWPRIVILEGE2", "", {{"iModID", 26}, {"PriType", 5}, {"hint", true}}, {"QB_Public|HasNewPrivilege2|26,5,true|false"}, "VT_BOOL:0"},
        {"hasnewprivilege2", "", {{"iModID", 27}, {"PriType", 1}, {"hint", false}}, {"QB_Public|HasNewPrivilege2|27,1,false|true"}, "VT_BOOL:-1"},
        {"SETLOCK", "", {{"FieldName", "ACCLOCK"}, {"value", true}, {"tip", false}}, {"QB_Public|SetLock|ACCLOCK,take,false|true"}, "VT_BOOL:-1"},
        {"SETLOCK", "", {{"FieldName", "CRMLOCK"}, {"value", true}, {"tip", true}}, {"QB_Public|SetLock|CRMLOCK,take,true|false"}, "VT_BOOL:0"},
        {"SETLOCK", "", {{"FieldName", "ACCLOCK"}, {"value", false}, {"tip", true}}, {"QB_Public|SetLock|ACCLOCK,free,true|true"}, "VT_BOOL:-1"},
        {"GETNEWKEYVALUE", "", {{"TableName", "crm_key18"}}, {}, "VT_I4:1"},
        {"GETNEWKEYVALUE", "", {{"TableName", "crm_key18"}}, {}, "VT_I4:2"},
        {"OPENLOOKUPDATASET", "", {{"asDataSet", "tblClient"}}, {"QB_DM|OPENLOOKUPTABLE|tblClient|null", "QB_DM|dataset open|tblClient|"}, ""},
        {"REFRESHLOOKUPDATASET", "", {{"asDataSet", "tblClient"}},
         {"QB_DM|REFRESHLOOKUPTABLE|tblClient|null", "QB_DM|dataset closed|tblClient|", "QB_DM|dataset open|tblClient|"}, ""},
        {"CLOSELOOKUPDATASET", "", {{"asDataSet", "tblClient"}}, {"QB_DM|CLOSELOOKUPTABLE|tblClient|null", "QB_DM|dataset closed|tblClient|"}, ""},
        {"PRODBLOOKUPGRIDCOMBOPBCLICK", "", {{"Sender", 77LL}, {"PBIndex", 0}, {"PBCaption", "查找"}, {"ModID", 7}},
         {"QB_Public|ProShowAddNewDlgByType|combo,2,查找,7|"}, ""},
        {"PRODBLOOKUPGRIDCOMBOPBCLICK", "", {{"Sender", 77LL}, {"PBIndex", 4}, {"PBCaption", "置空"}, {"ModID", 7}},
         {"QB_Public|ProShowAddNewDlgByType|combo,1,置空,7|"}, ""},
        {"PRODBLOOKUPGRIDCOMBOPBCLICK", "", {{"Sender", 77LL}, {"PBIndex", 3}, {"PBCaption", "新增"}, {"ModID", 7}},
         {"QB_Public|ProShowAddNewDlgByType|combo,3,新增,7|"}, ""},
        {"PRODBLOOKUPGRIDCOMBOPBCLICK", "", {{"Sender", 77LL}, {"PBIndex", 0}, {"PBCaption", "编辑"}, {"ModID", 7}}, {}, ""},
        {"GETPRIVILEGEDFORMID", "", {{"FormName", "clientform"}}, {}, "VT_I4:12"},
        {"GETPRIVILEGEDFORMID", "", {{"FormName", "NoForm"}}, {}, "VT_I4:0"},
        {"REGISTERPRIVILEGEDFORM", "", {{"FormName", "CrmForm"}, {"AFormClass", 4096}, {"iModID", 31}},
         {"QB_Public|RegisterPrivilegedForm|CrmForm,4096,31|"}, ""},
        {"GETPRIVILEGEDFORMID", "", {{"FormName", "CRMFORM"}}, {}, "VT_I4:31"},
        {"GETPRIVILEGEDFORM", "", {{"FormName", "mainform"}}, {}, mainForm},
        {"GETPRIVILEGEDFORM", "", {{"FormName", "NoForm"}}, {}, "VT_I8:0"},
        {"GETUPRIVILEGEITEM", "", {{"iModID", 5}, {"index", 2}}, {"QB_Public|GetUPrivilegeItem|5,2|false"}, "VT_BOOL:0"},
        {"GETNEWBILLCODE", "", {{"asTableName", "crm_bill"}, {"BillDate", EncodeDate(2024, 3, 5)}}, {}, "VT_BSTR:\"202403050001\""},
        {"SHOWNOVABILLFORM", "", {{"BillType", 1}, {"BillID", 2}}, {"QB_Bill|GOTOONEBILLBYTYPE||{BillID=int:2,BillType=int:1}"}, ""},
        {"SHOWNOVABILLFORM", "", {{"BillType", 1}, {"BillID", 2}, {"MODAL", false}},
         {"QB_Bill|GOTOONEBILLBYTYPE||{BillID=int:2,BillType=int:1,MODAL=bool:false}"}, ""},
        {"newnovabillform", "SaleBillForm", {}, {"QB_Bill|SHOWBILLFORM|SALEBILLFORM|null"}, ""},
        {"CRMSALEGAINREPORT", "", {{"begindate", begin}, {"enddate", end}, {"goodsid", 5}},
         {"QB_Report|SALEREPORT|DetailCostRptForm|{" + period + ",id=int:5}"}, ""},
        {"CRMGOODSANALYZED", "", {{"begindate", begin}, {"enddate", end}, {"name", "墨水"}},
         {"QB_Report|SALEREPORT|MastSaleAnalyseByGoodsForm|{" + period + ",name=text:\"墨水\"}"}, ""},
        {"CRMDEPOTQTY", "", {{"begindate", begin}, {"enddate", end}, {"goodsid", 6}},
         {"QB_Report|SHOWCRM_REPORTFORM|DETAILSTOCKRPT|{" + period + ",id=int:6}"}, ""},
        {"CRMREALDEPOTQTY", "", {{"begindate", begin}, {"enddate", end}, {"goodsid", 7}},
         {"QB_Report|SHOWCRM_REPORTFORM|DETAILREALSTOCKRPT|{" + period + ",id=int:7}"}, ""},
        {"CRMSIMPLEPROFITRPT", "", {{"begindate", begin}, {"enddate", end}, {"clientid", 8}},
         {"QB_Report|SHOWCRM_REPORTFORM|SIMPLEPROFITRPT|{" + period + ",id=int:8}"}, ""},
        {"CRMDETAILCOSTRPT", "", {{"begindate", begin}, {"enddate", end}, {"clientid", 9}},
         {"QB_Report|SHOWCRM_REPORTFORM|DETAILCOSTRPT|{" + period + ",id=int:9}"}, ""},
        {"CRMMASTSALEANALYSEBYCLIENTRPT", "", {{"begindate", begin}, {"enddate", end}, {"clientid", 10}},
         {"QB_Report|SHOWCRM_REPORTFORM|MASTSALEANALYSEBYCLIENTRPT|{" + period + ",id=int:10}"}, ""},
        {"CRMYEARRPTFORM", "", {{"begindate", begin}, {"enddate", end}, {"clientid", 11}},
         {"QB_Report|SHOWCRM_REPORTFORM|YEARRPTFORM|{" + period + ",id=int:11}"}, ""},
        {"CRMMASTSALEBYAREAFORM", "", {{"begindate", begin}, {"enddate", end}, {"clientid", 12}},
         {"QB_Report|SHOWCRM_REPORTFORM|MASTSALEBYAREAFORM|{" + period + ",id=int:12}"}, ""},
        {"MAINMENUHANDLER", "", {{"MenuID", 104}}, {"QB_System|ASOptionShowModal||null"}, ""},
        {"SHOWPRIVILEGEDFORM", "", {{"FormName", "CrmForm"}, {"PriType", 1}, {"IsModal", true}, {"hint", false}},
         {"QB_Public|ShowPrivilegedForm|CrmForm,1,modal,false|"}, "VT_I4:0"},
        {"SHOWMODEDESIGNFORM", "", {{"QRYREPORT", IVariant::ByReference(&report)}, {"REPORTTYPE", 2}},
         {"QB_Report|SHOWMODEDESIGNFORM||{QRYREPORT=object:*"}, ""},
    };
    for (const TExternCase& c : cases) {
        // A fresh list per row, so that a Result left by one call can't be taken for the answer of
        // the next.
        TMWParamList list;
        for (const TItem& item : c.List) list.AddValue(item.Key, item.Value);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the name in the
        // message tells which row it was.
        EXPECT_EQ(CallExternFunc(c.Name, c.Argument, &list), 0) << c.Name;
        std::vector<std::string> calls;
        // Nothing clears the journal between rows, so the comparison relies on Calls() handing out
        // just the lines added since it was last asked. The bridge's own entry is dropped here;
        // other tests in this class check it.
        for (const std::string& line : Calls())
            if (line.rfind("QB_ExtInterface|", 0) != 0) calls.push_back(line);
        EXPECT_TRUE(LinesFit(calls, c.Journal)) << c.Name;
        EXPECT_EQ(describeResult(list), c.Result) << c.Name;
    }
}

TEST_F(CrmBridge, LookupDatasetsAndTheBranchFlag)
{
    // The dataset and the data source of the business package, by address.
    TMWParamList dataset;
    dataset.AddValue("asDataSet", IVariant("tblGoods"));
    CallExternFunc("FINDLOOKUPDATASET", "", &dataset);
    EXPECT_EQ(dataset.GetValue("Result").Type(), win::VT_I8);
    // The list carries the pointer as a plain integer, so it is narrowed to pointer size before
    // the cast back. The object stays with the business package, and the test must not free it.
    auto* found = reinterpret_cast<TDataSet*>(static_cast<intptr_t>(dataset.GetValue("Result").ToInt64()));
    // Stops the test before a null pointer is dereferenced on the next line.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Name(), "tblGoods");
    TMWParamList source;
    source.AddValue("asDataSource", IVariant("tblGoods"));
    CallExternFunc("FINDLOOKUPDATASOURCE", "", &source);
    auto* ds = reinterpret_cast<TDataSource*>(static_cast<intptr_t>(source.GetValue("Result").ToInt64()));
    ASSERT_NE(ds, nullptr);
    // The two names have to lead to the same objects: a control bound to this source must show the
    // very dataset that FINDLOOKUPDATASET returns.
    EXPECT_EQ(ds->DataSet(), found);
    // The lookups for the dataset and the source hand QB_DM an empty list, written {}, whereas the
    // open, refresh and close rows of the table test hand it none, written null.
    EXPECT_TRUE(LinesFit(Calls(), {"QB_ExtInterface|CallExternFunc|FINDLOOKUPDATASET()|{asDataSet=VT_BSTR:\"tblGoods\"}",
                                   "QB_DM|GETLOOKUPDATASET|tblGoods|{}",
                                   "QB_ExtInterface|CallExternFunc|FINDLOOKUPDATASOURCE()|{asDataSource=VT_BSTR:\"tblGoods\"}",
                                   "QB_DM|GETLOOKUPDATASOURCE|tblGoods|{}"}));

    // In a branch account set the panel buttons keep the index they are given.
    Settings("[AccSet]\nBranch=1\n");
    // The branch flag takes effect when the account set is selected, so this follows Settings.
    // Clearing the journal afterwards keeps whatever the selection wrote out of the comparison.
    SelectAccountSetFromSettings();
    ClearJournal();
    // Outside a branch 查找 with index 0 went out as 2 and 置空 became 1; here 0 and 5 stay as given.
    // A null sender is written as null where the table rows show combo.
    DoLookupComboButton(nullptr, 0, "查找", 3);
    DoLookupComboButton(nullptr, 5, "置空", 3);
    EXPECT_TRUE(LinesFit(Calls(), {"QB_Public|ProShowAddNewDlgByType|null,0,查找,3|", "QB_Public|ProShowAddNewDlgByType|null,5,置空,3|"}));
}

TEST_F(CrmBridge, ConversionFailuresReachTheCaller)
{
    TMWParamList text;
    text.AddValue("iModID", IVariant("abc"));
    // "abc" has no integer value. The cast error has to leave CallExternFunc as it is, not turn
    // into a -1 that would read as an unknown name.
    EXPECT_THROW(CallExternFunc("HASNEWPRIVILEGE2", "", &text), EVariantTypeCastError);
    TMWParamList notByReference;
    notByReference.AddValue("QRYREPORT", IVariant(5));
    // QRYREPORT has to hold an object by reference, as the last row of the table test passes it; a
    // plain 5 is refused by the same kind of error.
    EXPECT_THROW(CallExternFunc("SHOWMODEDESIGNFORM", "", &notByReference), EVariantTypeCastError);
    _RegisterPrivilegedForms.Clear();
    _RegisterPrivilegedForms.Add("BadForm=x1");
    // The id is converted when the form is looked up, not when the entry is added, so "x1" raises
    // here and not on the line above.
    EXPECT_THROW(FindPrivilegedFormId("badform"), EConvertError);
    _RegisterPrivilegedForms.Add("EmptyForm=");
    // An entry with nothing after the = gives 0, the same answer as a form that isn't registered.
    // BadForm is still in the list and does no harm, because just the matching entry is converted.
    EXPECT_EQ(FindPrivilegedFormId("EmptyForm"), 0);
    // Without a list nothing is read or answered.
    EXPECT_EQ(CRM_Call("GETNEWKEYVALUE", "", nullptr), 0);
    EXPECT_EQ(CRM_Call("NEWNOVABILLFORM", "x", nullptr), 0);
    // What a business function raises goes through unchanged.
    Settings("[Raise]\nGOTOONEBILLBYTYPE=单据不存在\n");
    TMWParamList bill;
    bill.AddValue("BillType", IVariant(1));
    bill.AddValue("BillID", IVariant(2));
    // Written out instead of EXPECT_THROW because the message is compared too. ADD_FAILURE covers
    // the case where the call returns normally.
    try {
        CallExternFunc("SHOWNOVABILLFORM", "", &bill);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "单据不存在");
    }
}

// The lists the two packages get: their keys, types and values.
TEST_F(CrmBridge, AccountSetDescriptions)
{
    // The start date the packages get isn't set here; it is derived. StartYear=2023 and
    // StartMonth=7 have to come out as 2023-07-01 00:00:00.
    Settings("[Globals]\nUserName=张三\nUserID=7\nSysManager=0\nNewBillTime=2024-03-05 08:30:00\n[AccSet]\nCorpID=3\nCorpName=华东公司\n"
             "ShopID=4\nStartYear=2023\nStartMonth=7\nCurrAccYear=2024\nCurrAccMonth=2\nPosYear=2024\nPosMonth=3\nIsBand=1\n"
             "Database=MW103N_9\n[Product]\nProductID=103\nProductionName=MWNova\n");
    SelectAccountSetFromSettings();
    // Of the two descriptions, only the OA one carries the login and password. The journal masks
    // the password as ***, so the expected text does as well.
    g_asSQLLogin = "sa";
    g_asSQLPassword = "pw";
    ClearJournal();
    GlobalCall("SETCRMSYSINFO", "", nullptr);
    GlobalCall("sysinfoload", "", nullptr);
    // The folders depend on where the test runs, so they are taken from the globals and not
    // written out.
    const std::string dir = g_asCurrDirectory;
    // The journal lists keys in sorted order, which is why this run can be shared as one piece of
    // text. It serves the CRM description alone: in the OA list BackupDirectory, CorpID and
    // CorpName fall in between.
    const std::string common = "AccountFileName=VT_BSTR:\"MW103N_9\",CompanyName=VT_BSTR:\"华东公司\",CurrAccMonth=VT_I4:2,CurrAccYear=VT_I4:2024,"
                               "CurrDirectory=VT_BSTR:\"" + dir + "\",DataDirectory=VT_BSTR:\"" + g_asDataDirectory + "\",IsBand=VT_I4:1,";
    const std::string crm = "{" + common + "NewBillTime=VT_DATE:2024-03-05 08:30:00,PosMonth=VT_I4:3,PosYear=VT_I4:2024,ProductID=VT_I4:103,"
                            "ProductionName=VT_BSTR:\"MWNova\",ShopID=VT_I4:4,StartDate=VT_DATE:2023-07-01 00:00:00,StartMonth=VT_I4:7,"
                            "StartYear=VT_I4:2023,SysManager=VT_I4:0,TempDirectory=VT_BSTR:\"" + g_asTempDirectory +
                            "\",UserID=VT_I4:7,UserName=VT_BSTR:\"张三\"}";
    // Some values go to the OA package under two keys: the database as AccSetName and
    // AccountFileName, the company as CompanyName and CorpName. The shop key is spelled ShopId
    // here but ShopID in the CRM list, and both spellings have to stay.
    const std::string oa = "{AccSetName=VT_BSTR:\"MW103N_9\",AccountFileName=VT_BSTR:\"MW103N_9\",BackupDirectory=VT_BSTR:\"" +
                           g_asBackupDirectory + "\",CompanyName=VT_BSTR:\"华东公司\",CorpID=VT_I4:3,CorpName=VT_BSTR:\"华东公司\","
                           "CurrAccMonth=VT_I4:2,CurrAccYear=VT_I4:2024,CurrDirectory=VT_BSTR:\"" + dir + "\",DataDirectory=VT_BSTR:\"" +
                           g_asDataDirectory + "\",IsBand=VT_I4:1,IsNovaWeave=VT_I4:1,MainDBDir=VT_BSTR:\"" + g_asMainDBDir +
                           "\",PosMonth=VT_I4:3,PosYear=VT_I4:2024,ProductID=VT_I4:103,ProductionName=VT_BSTR:\"MWNova\",SQLLogin=VT_BSTR:\"sa\","
                           "SQLPassword=***,ShopId=VT_I4:4,StartDate=VT_DATE:2023-07-01 00:00:00,StartMonth=VT_I4:7,StartYear=VT_I4:2023,"
                           "SysManager=VT_I4:0,TempDirectory=VT_BSTR:\"" + g_asTempDirectory + "\",UserID=VT_I4:7,UserName=VT_BSTR:\"张三\"}";
    // Each description is expected twice, as the bridge receives it and as the package does, which
    // shows that the bridge hands the list on unchanged.
    EXPECT_TRUE(LinesFit(Calls(), {"QB_ExtInterface|CallExternFunc|SETCRMSYSINFO()|" + crm, "QB_CRM|SETCRMSYSINFO||" + crm,
                                   "QB_ExtInterface|CallExternFunc|SYSINFOLOAD()|" + oa, "QB_oa|SYSINFOLOAD||" + oa}));
}

// Month 13 gives no first day for StartDate, so building the list raises an error before the
// bridge is called. The empty journal proves that neither package got a half-filled description.
TEST_F(CrmBridge, AStartMonthThatMakesNoDateSendsNothing)
{
    Settings("[AccSet]\nStartYear=2024\nStartMonth=13\n");
    SelectAccountSetFromSettings();
    ClearJournal();
    EXPECT_THROW(GlobalCall("SETCRMSYSINFO", "", nullptr), EConvertError);
    EXPECT_THROW(GlobalCall("SYSINFOLOAD", "", nullptr), EConvertError);
    EXPECT_TRUE(LinesFit(Calls(), {}));
}

// ---- Against a server ---------------------------------------------------------------------------

// A SQL Server instance of the test's own, its account set with the CRM's options, and a data
// server on loopback that admits the client.
class CrmAgainstServer : public desktest::ShellTest {
protected:
    // The order matters. The SQL root is set before the first connection opens, and the data
    // server listens and stands in the registry before the shell starts with Use=1.
    void SetUp() override
    {
        oldRoot_ = qgetenv("MW_SQL_ROOT");
        qputenv("MW_SQL_ROOT", root_.path().toUtf8());
        TADOConnection admin;
        admin.SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=master;Data Source=(local)");
        admin.Open();
        admin.Execute("create database MW103N_CRM18");
        // The connection was opened on master; without this the table would be created there.
        admin.Execute("use MW103N_CRM18");
        admin.Execute("create table crmv_options (OptionName varchar(50) primary key, OptionValue varchar(200))");
        // In an SQL literal a doubled quote stands for one, so the names stored are O'Brien and x'
        // or '1'='1. The row O is there to catch a lookup that cuts the name at its quote: it
        // would answer "short" instead of "quoted".
        admin.Execute("insert into crmv_options values ('O''Brien', 'quoted')");
        admin.Execute("insert into crmv_options values ('O', 'short')");
        admin.Execute("insert into crmv_options values ('x'' or ''1''=''1', 'injected')");
        admin.Execute("insert into crmv_options values ('RemindDays', '3')");
        // Answers the client's accept request with Key=value lines separated by CRLF. For other
        // methods the reply is left as it came in.
        host_.Adapter().OnRequest = TRequestEvent([](const std::string& method, const std::string&, std::string& reply) {
            if (method == "accept") reply = "Accepted=T\r\nDataPath=/srv/\r\nSQLLogin=sa\r\nSQLPassword=\r\nErrorMsg=";
        });
        // The port is picked at run time, so the registry entry below has to be written from the
        // same variable.
        const int port = loopback::FreePort();
        host_.Start(port);
        TRegistry reg;
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        // The second argument lets the key be created when it isn't there yet.
        reg.OpenKey("\\Software\\Merrowline\\MWNova\\net", true);
        reg.WriteString("ServerPort", std::to_string(port));
        reg.WriteString("MWServer", "127.0.0.1");
        // The statements under [Queries] are what the CRM and OA packages run on the connection
        // handed to them; the last test checks their results.
        OpenShell("[Server]\nUse=1\n[AccSet]\nDatabase=MW103N_CRM18\n[Queries]\nSETWEBCON=select count(*) from crmv_options\n"
                  "OPENOACON=select OptionValue from crmv_options where OptionName = 'RemindDays'\n");
        SelectAccountSetFromSettings();
        ClearJournal();
    }
    void TearDown() override
    {
        // The shell is a client of the data server, so it is closed while the server still runs.
        CloseShell();
        host_.Stop();
        qputenv("MW_SQL_ROOT", oldRoot_);
    }

    // Holds the database files. Being declared first, it is destroyed last, after the data server
    // object.
    QTemporaryDir root_;
    QByteArray oldRoot_;
    TDataHost host_;
};

// Calls CRM_Call directly, since CallExternFunc answers -1 for this name. If the name were pasted
// into the statement, O'Brien would break its quoting and x' or '1'='1 would match more than its
// own row.
TEST_F(CrmAgainstServer, LookupSysParamBindsTheName)
{
    struct TCase {
        const char* Name;
        const char* Value;
    };
    for (const TCase& c : {TCase{"O'Brien", "quoted"}, TCase{"O", "short"}, TCase{"x' or '1'='1", "injected"}, TCase{"Nobody", ""}}) {
        TMWParamList list;
        list.AddValue("Name", IVariant(c.Name));
        EXPECT_EQ(CRM_Call("lookupsysparam", "", &list), 0);
        // An option that doesn't exist still answers, with an empty text; the type check tells
        // that from a null.
        EXPECT_EQ(list.GetValue("Result").Type(), win::VT_BSTR) << c.Name;
        EXPECT_EQ(static_cast<std::string>(list.GetValue("Result")), c.Value) << c.Name;
    }
}

TEST_F(CrmAgainstServer, TheCrmAndOaPackagesQueryOnTheConnectionTheyAreGiven)
{
    GlobalCall("OPENCRMCON", "", nullptr);
    GlobalCall("OPENOACON", "", nullptr);
    // Keeps just the lines of the two packages, so that the comparison doesn't depend on what
    // others write during the calls.
    std::vector<std::string> mine;
    for (const std::string& l : Calls())
        if (l.rfind("QB_CRM|", 0) == 0 || l.rfind("QB_oa|", 0) == 0) mine.push_back(l);
    // The connection travels as a 64-bit address, under CON for the CRM and Con for the OA. The
    // first query counts the four options that SetUp inserted, the second reads RemindDays, 3.
    EXPECT_TRUE(LinesFit(mine, {"QB_CRM|SETWEBCON||{CON=VT_I8:*", "QB_CRM|connection|SETWEBCON|connected",
                                "QB_CRM|query|select count(*) from crmv_options|rows=1 first=4", "QB_oa|OPENOACON||{Con=VT_I8:*",
                                "QB_oa|connection|OPENOACON|connected",
                                "QB_oa|query|select OptionValue from crmv_options where OptionName = 'RemindDays'|rows=1 first=3"}));
}

}  // namespace
