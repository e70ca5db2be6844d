// The catalogue start-up on a temporary program folder, SQL instance and registry: first and
// later starts, the refresh from a newer template that keeps the account sets, its failure
// paths, the carry-over of an older catalogue, and the SQL login dialog driven by script.
#include <QApplication>
#include <QTest>
#include <algorithm>

#include "platform/win/IniFiles.h"
#include "platform/win/SysInfo.h"
#include "server/SetDBUser.h"
#include "tests/server/CatalogueTestSupport.h"

using namespace servertest;
using namespace std::chrono_literals;

namespace {

bool contains(const std::vector<std::string>& texts, const std::string& part)
{
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

const std::string kAttachCatalogueHead =
    "IF not EXISTS (SELECT name FROM master.dbo.sysdatabases            WHERE name = '" + P +
    "MWAccset') Exec sp_attach_single_file_db   '" + P + "MWAccset' , '";
const std::string kAttachSampleHead = "IF Not EXISTS (SELECT name FROM master.dbo.sysdatabases            WHERE name = '" +
                                      P + "Sample')  Exec sp_attach_single_file_db  '" + P + "Sample','";
const std::string kCloseRows = "Update Login set IsActive='F',LogoutTime = ? where (IsActive = 'T' or IsActive Is Null "
                               "or LogoutTime Is Null ) ";

TEST(AccSetCatalogueTest, ConnectionStringLeavesAnEmptyPasswordOut)
{
    struct Case {
        const char* password;
        const char* expected;
    } cases[] = {
        {"secret", "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Password=secret;Initial Catalog=master;"
                   "Data Source=HOST"},
        {"", "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Initial Catalog=master;Data Source=HOST"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TAccSetCatalogue::BuildConnectionString("HOST", "sa", "SQLOLEDB.1", "master", c.password), c.expected);
}

class AccSetCatalogue : public CatalogueFixture {};

TEST_F(AccSetCatalogue, FirstStartAttachesBothCopiesAndRecordsTheirTimes)
{
    auto start = Start();
    ASSERT_TRUE(start->Catalogue.OpenAccSetDatabase());
    EXPECT_TRUE(start->Catalogue.CatalogueOpened());
    EXPECT_TRUE(dialogs.Messages().empty());
    const std::vector<std::string> statements = Statements();

    const std::string catalogue = home + "Data/" + P + "MWACCSET";
    const std::string sample = home + "Data/" + P + "Sample.MDF";
    EXPECT_EQ(Query("select filename from master.dbo.sysdatabases where name in ('" + P + "MWAccset', '" + P +
                    "Sample') order by name"),
              (Rows{{catalogue}, {sample}}));
    // The copies keep the templates' times, which FileInfo.ini records.
    const std::string catalogueTime = TAccSetCatalogue::FileDateText(home + "Template/MWAccSet");
    const std::string sampleTime = TAccSetCatalogue::FileDateText(home + "Template/Sample.MDF");
    EXPECT_EQ(TAccSetCatalogue::FileDateText(catalogue), catalogueTime);
    vcl::TIniFile ini(home + "Data/FileInfo.ini");
    EXPECT_EQ(ini.ReadString("MWAccSet", "DateTime", ""), catalogueTime);
    EXPECT_EQ(ini.ReadString("Sample", "DateTime", ""), sampleTime);

    // Nothing to re-insert; the folder's quote is doubled in the attach statements.
    const std::string exists = "IF  EXISTS (SELECT name FROM master.dbo.sysdatabases  WHERE name = '";
    EXPECT_EQ(statements,
              (std::vector<std::string>{
                  exists + P + "RptCenter' )  drop database  " + P + "RptCenter",
                  exists + P + "UpgradeInfo')  drop database  " + P + "UpgradeInfo",
                  "use master",
                  " select *  From " + P + "MWACCSET.dbo.ACCSET  Where AccSetName  <> 'Sample' and AccsetName <> 'Sample2' ",
                  "SELECT name, filename FROM master.dbo.sysdatabases WHERE name = '" + P + "MWAccset'",
                  exists + P + "MWAccset')  drop database " + P + "MWAccset",
                  exists + P + "Sample')  drop database  " + P + "Sample ",
                  exists + P + "Sample2')  drop database  " + P + "Sample2 ",
                  kAttachCatalogueHead + Quoted(catalogue) + "'  ",
                  kAttachSampleHead + Quoted(sample) + "' ",
                  kCloseRows,
                  " delete from LockTable",
              }));

    // The pool has the server and login; the catalogue connection is on the catalogue.
    EXPECT_EQ(start->Pool.Server, win::ComputerName());
    EXPECT_EQ(start->Pool.User, "sa");
    EXPECT_EQ(start->Pool.Password, "");
    EXPECT_EQ(start->DatabaseName, P + "MWACCSET");
    EXPECT_EQ(start->AccSetDB.ConnectionString(),
              "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Initial Catalog=" + P +
                  "MWACCSET;Data Source=" + win::ComputerName());
    EXPECT_TRUE(start->Catalogue.OpenAccSetDatabase()) << "a second call returns at once";
}

TEST_F(AccSetCatalogue, AnUnchangedStartOnlyAttachesAndCleansUp)
{
    ASSERT_TRUE(Start()->Catalogue.OpenAccSetDatabase());
    Execute("insert into " + P + "MWAccSet.dbo.Login(GUID, IsActive) values('g1', 'T'), ('g2', 'F')");
    Execute("insert into " + P + "MWAccSet.dbo.Login(GUID, IsActive, LogoutTime) values('g3', 'F', '2024-01-01 "
            "00:00:00')");
    Execute("insert into " + P + "MWAccSet.dbo.LockTable(GUID) values('g1')");
    const std::string ini = IniText();
    instance->ClearStatementLog();

    ASSERT_TRUE(Start()->Catalogue.OpenAccSetDatabase());
    const std::vector<std::string> statements = Statements();
    ASSERT_EQ(statements.size(), 4u) << ::testing::PrintToString(statements);
    EXPECT_EQ(statements[0].rfind(kAttachCatalogueHead, 0), 0u);
    EXPECT_EQ(statements[1].rfind(kAttachSampleHead, 0), 0u);
    EXPECT_EQ(statements[2], kCloseRows);
    EXPECT_EQ(statements[3], " delete from LockTable");
    EXPECT_EQ(IniText(), ini);

    const Rows rows = Query("select GUID, IsActive, case when LogoutTime is not null then 1 else 0 end from " + P +
                            "MWAccSet.dbo.Login order by LogID");
    EXPECT_EQ(rows, (Rows{{"g1", "F", "1"}, {"g2", "F", "1"}, {"g3", "F", "1"}}));
    EXPECT_EQ(Query("select GUID from " + P + "MWAccSet.dbo.LockTable"), Rows{});
}

TEST_F(AccSetCatalogue, ANewerCatalogueTemplateKeepsTheAccountSets)
{
    ASSERT_TRUE(Start()->Catalogue.OpenAccSetDatabase());
    Execute("insert into " + P + "MWAccSet.dbo.AccSet(AccSetID, AccSetName, CorpName, LastOpenFlag, DelFlag, GuiD, "
            "PosFlag, AllowTransmit) values(77, 'A', '甲公司', 'T', 'T', '{GUID-A}', 'T', 'T')");
    Execute("create database " + P + "RptCenter");
    Execute("create database " + P + "UpgradeInfo");
    Touch("MWACCSET", 1h);
    instance->ClearStatementLog();

    ASSERT_TRUE(Start()->Catalogue.OpenAccSetDatabase());
    // The template's rows, then A with every column but its identity.
    EXPECT_EQ(Query("select AccSetID, AccSetName, CorpName, LastOpenFlag, DelFlag, GuiD, PosFlag, AllowTransmit from " +
                    P + "MWAccSet.dbo.AccSet order by AccSetID"),
              (Rows{{"1", "Sample", "演示帐套", "F", "F", "{6F1D2C3A-0B7E-4C55-9B1A-2E3D4C5B6A01}", "F", "F"},
                    {"2", "A", "甲公司", "T", "T", "{GUID-A}", "T", "T"}}));
    EXPECT_EQ(Query("select name from master.dbo.sysdatabases where name in ('" + P + "RptCenter', '" + P +
                    "UpgradeInfo')"),
              Rows{});
    EXPECT_EQ(sqltest::QueryFile(*instance, P + "MWAccSet", "select count(*) from sqlite_master where type = 'trigger'"), (Rows{{"1"}}))
        << "the triggers are on again";
    vcl::TIniFile ini(home + "Data/FileInfo.ini");
    EXPECT_EQ(ini.ReadString("MWAccSet", "DateTime", ""), TAccSetCatalogue::FileDateText(home + "Template/MWACCSET"));

    // The replaced catalogue has a dated copy in the backup folder.
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(home + "BackUp"))
        copies.push_back(entry.path().filename().string());
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(copies[0].rfind(P + "MWACCSET.", 0), 0u) << copies[0];
}

TEST_F(AccSetCatalogue, AReinsertThatFailsLosesNothing)
{
    ASSERT_TRUE(Start()->Catalogue.OpenAccSetDatabase());
    Execute("insert into " + P + "MWAccSet.dbo.AccSet(AccSetName, CorpName) values('A', 'Corp A'), ('B', 'Refused')");
    const std::string ini = IniText();
    // The new template's AccSet refuses one of the old rows.
    MakeCatalogueTemplate([](std::string script) {
        const std::string column = "CorpName      varchar(128) COLLATE Chinese_PRC_CI_AS,";
        script.replace(script.find(column), column.size(),
                       "CorpName      varchar(128) COLLATE Chinese_PRC_CI_AS CHECK (CorpName <> 'Refused'),");
        return script;
    });
    Touch("MWACCSET", 1h);

    auto start = Start();
    try {
        start->Catalogue.OpenAccSetDatabase();
        ADD_FAILURE() << "the start-up goes on";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("The INSERT statement conflicted with the CHECK constraint"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(start->Catalogue.CatalogueOpened());
    EXPECT_EQ(sqltest::QueryFile(*instance, P + "MWAccSet", "select count(*) from sqlite_master where type = 'trigger'"), (Rows{{"1"}}));
    EXPECT_EQ(IniText(), ini);

    // Every old set is in the backup copy.
    std::string copy;
    for (const auto& entry : std::filesystem::directory_iterator(home + "BackUp"))
        if (entry.path().filename().string().find("-wal") == std::string::npos) copy = entry.path().string();
    ASSERT_FALSE(copy.empty());
    Execute("exec sp_attach_single_file_db 'Rescued', '" + Quoted(copy) + "'");
    EXPECT_EQ(Query("select AccSetName from Rescued.dbo.AccSet order by AccSetID"),
              (Rows{{"Sample"}, {"A"}, {"B"}}));
}

TEST_F(AccSetCatalogue, ACatalogueThatCannotBeReadOrCopiedIsNotReplaced)
{
    ASSERT_TRUE(Start()->Catalogue.OpenAccSetDatabase());
    Execute("insert into " + P + "MWAccSet.dbo.Login(GUID, IsActive) values('g1', 'F')");
    Touch("MWACCSET", 1h);
    const std::string ini = IniText();

    // The account sets cannot be read: nothing is dropped.
    sqltest::RenameTableInFile(*instance, P + "MWAccSet", "AccSet", "AccSetMoved");
    ASSERT_TRUE(Start()->Catalogue.OpenAccSetDatabase());
    EXPECT_EQ(Query("select GUID from " + P + "MWAccSet.dbo.Login"), (Rows{{"g1"}}));
    EXPECT_EQ(IniText(), ini);

    // Read, but no copy can be made in the backup folder: nothing is dropped either.
    sqltest::RenameTableInFile(*instance, P + "MWAccSet", "AccSetMoved", "AccSet");
    std::filesystem::remove_all(home + "BackUp");
    std::ofstream(home + "BackUp") << "a file where the folder should be";
    ASSERT_TRUE(Start()->Catalogue.OpenAccSetDatabase());
    EXPECT_EQ(Query("select GUID from " + P + "MWAccSet.dbo.Login"), (Rows{{"g1"}}));

    // Once the copy can be made, the refresh happens.
    std::filesystem::remove(home + "BackUp");
    ASSERT_TRUE(Start()->Catalogue.OpenAccSetDatabase());
    EXPECT_EQ(Query("select GUID from " + P + "MWAccSet.dbo.Login"), Rows{});
    EXPECT_NE(IniText(), ini);
}

TEST_F(AccSetCatalogue, WithoutItsTemplateADatabaseStaysAsItIs)
{
    ASSERT_TRUE(Start()->Catalogue.OpenAccSetDatabase());
    Execute("insert into " + P + "MWAccSet.dbo.AccSet(AccSetName) values('A')");
    std::filesystem::remove(home + "Template/MWACCSET");
    std::filesystem::remove(home + "Template/Sample.MDF");
    std::filesystem::remove(home + "Data/FileInfo.ini");
    instance->ClearStatementLog();

    ASSERT_TRUE(Start()->Catalogue.OpenAccSetDatabase());
    EXPECT_FALSE(contains(Statements(), "drop database"));
    EXPECT_EQ(Query("select count(*) from " + P + "MWAccSet.dbo.AccSet where AccSetName = 'A'"), (Rows{{"1"}}));

    // With neither the template nor the database's file, the start-up fails naming the file.
    Execute("drop database " + P + "MWAccset");
    dialogs.Clear();
    EXPECT_FALSE(Start()->Catalogue.OpenAccSetDatabase());
    EXPECT_EQ(dialogs.Messages(), (std::vector<Said>{{"错误", "找不到数据库模板文件: " + home + "Template/MWACCSET"},
                                                     {"错误", "打开账套数据库失败!"}}));
}

// ---- carry-over ------------------------------------------------------------------------------

TEST_F(AccSetCatalogue, CarriesOverAnOlderCatalogueUnderFreeNames)
{
    ASSERT_TRUE(Start()->Catalogue.OpenAccSetDatabase());
    // The current catalogue: A (a point-of-sale set) and A_2, each with its database.
    Execute("insert into " + P + "MWAccSet.dbo.AccSet(AccSetName, PosFlag) values('A', 'T'), ('A_2', 'F')");
    Execute("create database " + P + "A");
    Execute("create database " + P + "A_2");
    // The older catalogue: A, B and C; C's database is gone, so its rename fails.
    const std::string oldFile = home + "Data/MW103_MWACCSET";
    ASSERT_TRUE(win::CopyFile((home + "Template/MWACCSET").c_str(), oldFile.c_str(), win::FALSE));
    Execute("exec sp_attach_single_file_db 'MW103_MWAccSet', '" + Quoted(oldFile) + "'");
    Execute("insert into MW103_MWAccSet.dbo.AccSet(AccSetName, CorpName, DelFlag, PosFlag) values"
            "('A', 'Corp A', 'F', 'T'), ('B', 'Corp B', NULL, NULL), ('C', 'Corp C', 'F', 'F')");
    Execute("create database MW103_A");
    Execute("create database MW103_B");

    auto start = Start();
    start->DatabaseName = "master";
    start->Catalogue.OpenCatalogueConnection();
    start->Catalogue.CarryOverAccountSets("MW103");

    struct Expected {
        std::string name, corp, delFlag, posFlag;
    };
    const Expected expected[] = {
        {"A", "NULL", "F", "T"},      {"A_2", "NULL", "F", "F"},  // the current sets
        {"A_3", "Corp A", "F", "F"},  // A and A_2 taken; PosFlag "T" taken already
        {"B", "Corp B", "F", "NULL"},  // the trigger filled DelFlag; no PosFlag
        {"C", "Corp C", "F", "F"},     // carried over although its database could not be renamed
    };
    const Rows rows = Query("select AccSetName, CorpName, DelFlag, PosFlag from " + P +
                            "MWAccSet.dbo.AccSet where AccSetName not like 'Sample%' order by AccSetID");
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], (std::vector<std::string>{expected[i].name, expected[i].corp, expected[i].delFlag,
                                                     expected[i].posFlag}));
    for (const char* name : {"A_3", "B"}) EXPECT_TRUE(instance->FindDatabase(P + name)) << name;
    for (const char* name : {"MW103_A", "MW103_B", "MW103_MWAccSet"}) EXPECT_FALSE(instance->FindDatabase(name)) << name;
    EXPECT_FALSE(std::filesystem::exists(oldFile)) << "the older catalogue is dropped";
}

TEST_F(AccSetCatalogue, ARefreshCarriesOverTheOlderCatalogue)
{
    ASSERT_TRUE(Start()->Catalogue.OpenAccSetDatabase());
    Execute("insert into " + P + "MWAccSet.dbo.AccSet(AccSetName) values('A')");
    Execute("create database " + P + "A");
    const std::string oldFile = home + "Data/MW103_MWACCSET";
    ASSERT_TRUE(win::CopyFile((home + "Template/MWACCSET").c_str(), oldFile.c_str(), win::FALSE));
    Execute("exec sp_attach_single_file_db 'MW103_MWAccSet', '" + Quoted(oldFile) + "'");
    Execute("insert into MW103_MWAccSet.dbo.AccSet(AccSetName, CorpName) values('A', 'Old A')");
    Execute("create database MW103_A");
    Touch("MWACCSET", 1h);

    ASSERT_TRUE(Start()->Catalogue.OpenAccSetDatabase());
    EXPECT_EQ(Query("select AccSetName, CorpName from " + P +
                    "MWAccSet.dbo.AccSet where AccSetName not like 'Sample%' order by AccSetID"),
              (Rows{{"A", "NULL"}, {"A_2", "Old A"}}));
    EXPECT_TRUE(instance->FindDatabase(P + "A_2"));
    EXPECT_FALSE(instance->FindDatabase("MW103_MWAccSet"));
}

// ---- the SQL login dialog --------------------------------------------------------------------

// Fills the login dialog and clicks "确定" once per entry.
Dialogs::FormAction Enter(std::vector<std::pair<std::string, std::string>> entries)
{
    return [entries](vcl::TCustomForm* form) {
        auto* dialog = dynamic_cast<TFSetDBUser*>(form);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->Caption(), QStringLiteral("数据库用户与密码"));
        EXPECT_EQ(dialog->edt_Pwd->PasswordChar(), u'*');
        for (const auto& [name, password] : entries) {
            dialog->edt_Name->SetText(QString::fromStdString(name));
            dialog->edt_Pwd->SetText(QString::fromStdString(password));
            dialog->btn_Enter->Click();
        }
    };
}

const Said kWrongLogin{"连接数据库错误！", "数据库用户名或密码错误,请更正！"};
const Said kNoSqlServer{"错误", "SQLSERVER未安装或未设置好登陆账号和密码!"};

TEST_F(AccSetCatalogue, ARefusedLoginAsksForOneAndStoresItScrambled)
{
    instance->SetPassword("sa", "right");
    dialogs.OnForm(Enter({{"sa", "wrong"}, {"sa", "right"}}));
    auto start = Start();
    ASSERT_TRUE(start->Catalogue.OpenAccSetDatabase());
    EXPECT_EQ(dialogs.Forms(), std::vector<std::string>{"数据库用户与密码"});
    EXPECT_EQ(dialogs.Messages(), (std::vector<Said>{kWrongLogin, {"错误", "用户名 或 密码输入错误！请重新登录。"}}));
    EXPECT_EQ(start->Pool.Password, "right");

    // Stored scrambled, and the next start connects with it.
    vcl::TRegistry registry;
    registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Merrowline", false));
    EXPECT_EQ(registry.GetDataType("SQLPassword"), vcl::rdBinary);
    char bytes[16] = {};
    ASSERT_EQ(registry.ReadBinaryData("SQLPassword", bytes, sizeof bytes), 5);
    EXPECT_EQ(std::string(bytes, 5), sharedsettings::ScrambleBytes("right"));
    EXPECT_EQ(ReadScrambled("SQLLogin"), "sa");
    dialogs.Clear();
    auto next = Start();
    ASSERT_TRUE(next->Catalogue.OpenAccSetDatabase());
    EXPECT_TRUE(dialogs.Messages().empty());
    EXPECT_EQ(next->LoginPassword, "right");
}

TEST_F(AccSetCatalogue, AnotherStoredLoginIsUsedAndAnEmptyNameIsRefused)
{
    instance->AddLogin("keeper", "");
    WriteScrambled("keeper", "SQLLogin");
    auto start = Start();
    ASSERT_TRUE(start->Catalogue.ConnectCatalogueServer());
    EXPECT_EQ(start->Pool.User, "keeper");
    EXPECT_EQ(start->AccSetDB.ConnectionString().find(";Password="), std::string::npos);

    instance->SetPassword("keeper", "k");
    dialogs.OnForm([](vcl::TCustomForm* form) {
        auto* dialog = dynamic_cast<TFSetDBUser*>(form);
        // Enter moves on from the name to the password and from there to "确定".
        QApplication::setActiveWindow(dialog->Widget());
        dialog->edt_Name->SetFocus();
        QTest::keyClick(dialog->edt_Name->Widget(), Qt::Key_Return);
        EXPECT_EQ(dialog->ActiveControl(), dialog->edt_Pwd);
        QTest::keyClick(dialog->edt_Pwd->Widget(), Qt::Key_Return);
        EXPECT_EQ(dialog->ActiveControl(), dialog->btn_Enter);
        dialog->btn_Enter->Click();  // no name
        dialog->Button1->Click();    // "取消"
    });
    auto refused = Start();
    EXPECT_FALSE(refused->Catalogue.OpenAccSetDatabase());
    EXPECT_EQ(dialogs.Messages(), (std::vector<Said>{kWrongLogin, {"提示", "用户名不能为空"}, kNoSqlServer}));
    EXPECT_EQ(refused->Pool.User, "") << "the pool is not touched";
}

TEST_F(AccSetCatalogue, ThreeFailedLoginsEndTheDialogWithoutAFourthTry)
{
    instance->SetPassword("sa", "right");
    dialogs.OnForm(Enter({{"sa", "p1"}, {"sa", "p2"}, {"sa", "p3"}, {"sa", "right"}}));
    auto start = Start();
    EXPECT_FALSE(start->Catalogue.OpenAccSetDatabase());
    const Said failed{"错误", "用户名 或 密码输入错误！请重新登录。"};
    EXPECT_EQ(dialogs.Messages(),
              (std::vector<Said>{kWrongLogin, failed, failed, failed, {"提示", "用户名或密码错误！\n 系统将退出。"},
                                 kNoSqlServer}));
    EXPECT_EQ(start->LoginPassword, "p3") << "the fourth entry was not tried";
    EXPECT_EQ(ReadScrambled("SQLPassword"), "");
}

}  // namespace
