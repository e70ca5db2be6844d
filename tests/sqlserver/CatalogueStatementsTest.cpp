// The fixed statements that the server program runs on the catalogue, as it writes them.
#include <cctype>

#include "tests/sqlserver/SqlFixture.h"

using namespace sqltest;
using F = TSqlFieldType;

namespace {

const std::string P = "MW103N_";

// What the ADO layer does to ":name" markers before the engine sees the text.
std::string adoMarkers(const std::string& sql)
{
    std::string out;
    for (size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] != ':') {
            out += sql[i];
            continue;
        }
        out += '?';
        while (i + 1 < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_')) ++i;
    }
    return out;
}

std::string ifExistsDrop(const std::string& name, const std::string& tail = "")
{
    return "IF  EXISTS (SELECT name FROM master.dbo.sysdatabases  WHERE name = '" + name + "')  drop database  " + name +
           tail;
}

class CatalogueStatementsTest : public SqlFixture {
protected:
    void SetUp() override
    {
        SqlFixture::SetUp();
        data_ = folder_ + "/Data/";
        std::filesystem::create_directories(data_);
        master_ = Connect();
    }
    void TearDown() override
    {
        master_.reset();
        SqlFixture::TearDown();
    }

    std::string copyTemplate(const std::string& name, const std::string& target)
    {
        std::filesystem::copy_file(std::string(MW_TEMPLATE_DIR) + "/" + name, data_ + target,
                                   std::filesystem::copy_options::overwrite_existing);
        return data_ + target;
    }

    std::string attachCatalogue()
    {
        const std::string target = copyTemplate("MWACCSET", P + "MWACCSET");
        master_->ExecuteNoRecords("IF not EXISTS (SELECT name FROM master.dbo.sysdatabases            WHERE name = '" +
                                  P + "MWAccset') Exec sp_attach_single_file_db   '" + P + "MWAccset' , '" + target +
                                  "'  ");
        return target;
    }

    std::string data_;
    std::unique_ptr<TSession> master_;
};

}  // namespace

TEST_F(CatalogueStatementsTest, FirstStartAttachesCopiesOfTheTemplates)
{
    instance_->SetStatementLog(true);
    const std::vector<std::string> drops{
        "IF  EXISTS (SELECT name FROM master.dbo.sysdatabases  WHERE name = '" + P + "RptCenter' )  drop database  " + P +
            "RptCenter",
        "IF  EXISTS (SELECT name FROM master.dbo.sysdatabases  WHERE name = '" + P + "UpgradeInfo')  drop database  " +
            P + "UpgradeInfo",
        "use master"};
    for (const std::string& sql : drops) master_->ExecuteNoRecords(sql);
    const std::string oldRows = " select *  From " + P +
                                "MWACCSET.dbo.ACCSET  Where AccSetName  <> 'Sample' and AccsetName <> 'Sample2' ";
    EXPECT_EQ(ErrorOf([&] { Query(*master_, oldRows); }), "Invalid object name '" + P + "MWACCSET.dbo.ACCSET'.");
    for (const std::string& sql : {ifExistsDrop(P + "MWAccset"), ifExistsDrop(P + "Sample", " "),
                                   ifExistsDrop(P + "Sample2", " ")})
        master_->ExecuteNoRecords(sql);

    const std::string catalogue = attachCatalogue();
    const std::string sample = copyTemplate("Sample.MDF", P + "Sample.MDF");
    const std::string attachSample = "IF Not EXISTS (SELECT name FROM master.dbo.sysdatabases            WHERE name = '" +
                                     P + "Sample')  Exec sp_attach_single_file_db  '" + P + "Sample'," + "'" + sample +
                                     "' ";
    master_->ExecuteNoRecords(attachSample);
    attachCatalogue();  // a second start finds it attached and does nothing
    master_->ExecuteNoRecords(attachSample);

    EXPECT_EQ(Query(*master_, "select filename from master.dbo.sysdatabases where name = '" + P + "mwaccset'"),
              (Rows{{catalogue}}));
    EXPECT_EQ(Query(*master_, oldRows), Rows{}) << "a fresh catalogue has only the demonstration sets";
    EXPECT_EQ(Query(*master_, " SELECT AccSetName FROM  " + P + "MWAccSet.dbo.AccSet order by 1"), (Rows{{"Sample"}}));
    EXPECT_EQ(Query(*master_, "select ItemValue from " + P + "Sample..SysInfo where ItemName = 'corpname'"),
              (Rows{{"演示帐套"}}));

    // The catalogue connection, and the clean-up of what earlier runs left open.
    auto accset = TSession::Open(PoolConnectionString(P + "MWACCSET"), instance_);
    accset->ExecuteNoRecords("insert into Login(GUID, IsActive) values('g1', 'T'), ('g2', 'F')");
    const std::string closeRows = "Update Login set IsActive='F',LogoutTime = :LogoutTime where (IsActive = 'T' or "
                                  "IsActive Is Null or LogoutTime Is Null ) ";
    EXPECT_EQ(accset->ExecuteNoRecords(adoMarkers(closeRows), {TValue::Text("2024-05-06 07:08:09")}), 2);
    EXPECT_EQ(Query(*accset, "select IsActive, LogoutTime from Login order by LogID"),
              (Rows{{"F", "2024-05-06 07:08:09"}, {"F", "2024-05-06 07:08:09"}}));
    accset->ExecuteNoRecords("insert into LockTable(GUID) values('g1')");
    EXPECT_EQ(accset->ExecuteNoRecords(" delete from LockTable"), 1);

    std::vector<TLogEntry> log = instance_->StatementLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].text, drops[0]) << "the engine received the statement as written";
    EXPECT_EQ(log[0].database, "master");
}

TEST_F(CatalogueStatementsTest, RefreshKeepsTheAccountSetsWithTheTriggersOff)
{
    const std::string catalogue = attachCatalogue();
    master_->ExecuteNoRecords("insert into " + P + "MWAccset.dbo.AccSet(AccSetName, CorpName) values('A', 'Corp A')");
    const std::string triggerSql =
        QueryFile(*instance_, P + "MWAccset", "select sql from sqlite_master where type = 'trigger'").at(0).at(0);

    master_->ExecuteNoRecords("use master");
    Rows old = Query(*master_, " select *  From " + P +
                                   "MWACCSET.dbo.ACCSET  Where AccSetName  <> 'Sample' and AccsetName <> 'Sample2' ");
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0][1], "A");
    EXPECT_EQ(old[0][4], "F") << "the template's trigger filled DelFlag";

    master_->ExecuteNoRecords(ifExistsDrop(P + "MWAccset"));
    EXPECT_FALSE(std::filesystem::exists(catalogue)) << "dropping deletes the file";
    EXPECT_FALSE(instance_->FindDatabase(P + "MWAccset"));

    attachCatalogue();
    master_->ExecuteNoRecords("ALTER TABLE " + P + "MWAccset.dbo.AccSet DISABLE TRIGGER All ");
    EXPECT_EQ(QueryFile(*instance_, P + "MWAccset", "select count(*) from sqlite_master where type = 'trigger'"),
              (Rows{{"0"}}));
    master_->ExecuteNoRecords("insert into " + P + "MWAccset.dbo.AccSet(AccSetName, CorpName) values(?, ?)",
                              {TValue::Text(old[0][1]), TValue::Text(old[0][2])});
    master_->ExecuteNoRecords("use master ");
    master_->ExecuteNoRecords("ALTER TABLE  " + P + "MWAccset.dbo.AccSet  ENABLE TRIGGER All ");

    EXPECT_EQ(Query(*master_, "select AccSetName, DelFlag from " + P + "MWAccSet.dbo.Accset where AccSetName = 'a'"),
              (Rows{{"A", "NULL"}}))
        << "the trigger did not run while disabled";
    EXPECT_EQ(QueryFile(*instance_, P + "MWAccset", "select sql from sqlite_master where type = 'trigger'"),
              (Rows{{triggerSql}}));
    master_->ExecuteNoRecords("insert into " + P + "MWAccset.dbo.AccSet(AccSetName) values('B')");
    EXPECT_EQ(Query(*master_, "select DelFlag from " + P + "MWAccset.dbo.AccSet where AccSetName = 'B'"),
              (Rows{{"F"}}))
        << "the trigger runs again";
}

TEST_F(CatalogueStatementsTest, CarriesOverAnOlderCatalogue)
{
    attachCatalogue();
    const std::string old = "MW103";
    const std::string oldFile = copyTemplate("MWACCSET", old + "_MWACCSET");
    master_->ExecuteNoRecords("exec sp_attach_single_file_db '" + old + "_MWAccSet', '" + oldFile + "'");
    master_->ExecuteNoRecords("insert into " + old + "_MWAccSet.dbo.AccSet(AccSetName, CorpName, PosFlag) "
                              "values('A', 'Corp A', 'T')");
    master_->ExecuteNoRecords("create database " + old + "_A");
    master_->ExecuteNoRecords("insert into " + P + "MWAccSet.dbo.AccSet(AccSetName, PosFlag) values('A', 'T')");

    EXPECT_EQ(Query(*master_, " SELECT name FROM master.dbo.sysdatabases  WHERE name = '" + old + "_MWAccSet' "),
              (Rows{{old + "_MWAccSet"}}));
    Rows carried = Query(*master_, " select * from " + old + "_MWAccSet.dbo.AccSet " +
                                       "  where AccSetName <> 'Sample' and AccSetName <> 'Sample2' ");
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(Query(*master_, "select * from " + P + "MWAccSet.dbo.Accset where posflag ='t'").size(), 1u);
    EXPECT_EQ(Query(*master_, " SELECT *  FROM  " + P + "MWAccSet.dbo.AccSet ").size(), 2u) << "Sample and A";

    master_->ExecuteNoRecords("sp_renamedb '" + old + "_A', '" + P + "A_2'");
    EXPECT_FALSE(instance_->FindDatabase(old + "_A"));
    ASSERT_TRUE(instance_->FindDatabase(P + "A_2"));
    master_->ExecuteNoRecords("insert into " + P + "MWAccSet.dbo.AccSet(AccSetName, CorpName, PosFlag) "
                              "values('A_2', ?, 'F')",
                              {TValue::Text(carried[0][2])});
    master_->ExecuteNoRecords("delete from " + old + "_MWAccSet.dbo.AccSet where AccSetID = ?",
                              {TValue::Text(carried[0][0])});
    master_->ExecuteNoRecords("drop database " + old + "_MWAccSet");
    EXPECT_FALSE(std::filesystem::exists(oldFile));
    EXPECT_EQ(Query(*master_, "select CorpName from " + P + "MWAccSet..AccSet where AccSetName = 'A_2'"),
              (Rows{{"Corp A"}}));

    // A name with a quote, doubled as the server writes it.
    master_->ExecuteNoRecords("exec sp_renamedb '" + P + "A_2', 'O''Neil'");
    EXPECT_TRUE(instance_->FindDatabase("O'Neil"));
}

TEST_F(CatalogueStatementsTest, RecordsLoginsAndShowsTheLoginLog)
{
    attachCatalogue();
    auto accset = TSession::Open(PoolConnectionString(P + "MWACCSET"), instance_);
    const std::string insert =
        " Insert into Login (GUID,MachineUser,AccountUser,MachineName,AccountID,LoginTime,IsActive,MachineIP,"
        "ConnectPort)   Values(:GUID,:MachineUser,:AccountUser,:MachineName,:AccountID,:LoginTime,:IsActive,"
        ":MachineIP,:ConnectPort) ";
    auto login = [&](const char* guid, int64_t account) {
        accset->ExecuteNoRecords(adoMarkers(insert),
                                 {TValue::Text(guid), TValue::Text("winuser"), TValue::Text("clerk"),
                                  TValue::Text("PC-7"), TValue::Integer(account), TValue::Text("2024-05-06 08:00:00"),
                                  TValue::Text("T"), TValue::Text("192.168.1.7"), TValue::Integer(49152)});
        return Query(*accset, "select max(logid) as MaxLogID from Login ").at(0).at(0);
    };
    EXPECT_EQ(login("{G1}", 1), "1");
    EXPECT_EQ(login("{G2}", 99), "2");

    const std::string closeRow = " Update Login set IsActive='F',LogoutTime=:LogoutTime where LogID = :LogID and "
                                 "IsActive='T' ";
    EXPECT_EQ(accset->ExecuteNoRecords(adoMarkers(closeRow), {TValue::Text("2024-05-06 09:00:00"), TValue::Integer(1)}),
              1);
    EXPECT_EQ(accset->ExecuteNoRecords(adoMarkers(closeRow), {TValue::Text("2024-05-06 09:00:00"), TValue::Integer(0)}),
              0);
    accset->ExecuteNoRecords("insert into LockTable(GUID, TableName) values('{G1}', 'Voucher'), ('{G2}', 'Bill')");
    EXPECT_EQ(accset->ExecuteNoRecords(adoMarkers(" delete from LockTable where GUID = :GUID "), {TValue::Text("{g1}")}),
              1);

    TCursor log = accset->Execute("select a.*,b.CorpName      from LOGIN a left join AccSet b on a.AccountID = "
                                  "b.AccsetID  order by LogID desc ");
    struct Expect {
        const char* name;
        F type;
        int size;
    };
    const Expect fields[] = {{"LogID", F::ftAutoInc, 0},      {"MachineUser", F::ftString, 40},
                             {"AccountUser", F::ftString, 40}, {"MachineName", F::ftString, 40},
                             {"AccountID", F::ftInteger, 0},   {"LoginTime", F::ftString, 20},
                             {"MachineIP", F::ftString, 20},   {"ConnectPort", F::ftInteger, 0},
                             {"LogoutTime", F::ftString, 20},  {"CorpName", F::ftString, 128}};
    for (const Expect& e : fields) {
        auto it = std::find_if(log.Columns().begin(), log.Columns().end(),
                               [&](const TColumn& c) { return vcl::SameText(c.name, e.name); });
        ASSERT_NE(it, log.Columns().end()) << e.name;
        EXPECT_EQ(it->type, e.type) << e.name;
        EXPECT_EQ(it->size, e.size) << e.name;
    }
    EXPECT_TRUE(log.Columns().at(0).key);
    EXPECT_EQ(log.Columns().back().baseTable, "AccSet");
    Rows rows = ReadAll(log);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].front(), "2") << "newest first";
    EXPECT_EQ(rows[0].back(), "NULL") << "an account set that is not in AccSet has no company name";
    EXPECT_EQ(rows[1].back(), "演示帐套");

    EXPECT_EQ(accset->ExecuteNoRecords(" delete from dbo.LOGIN "), 2);
}

TEST_F(CatalogueStatementsTest, PooledConnectionsSwitchBetweenRequests)
{
    attachCatalogue();
    master_->ExecuteNoRecords("IF Not EXISTS (SELECT name FROM master.dbo.sysdatabases WHERE name = '" + P +
                              "Sample')  Exec sp_attach_single_file_db  '" + P + "Sample','" +
                              copyTemplate("Sample.MDF", P + "Sample.MDF") + "' ");
    auto pooled = TSession::Open(PoolConnectionString("master"), instance_);
    for (int request = 0; request < 3; ++request) {
        pooled->ExecuteNoRecords("use [" + P + "Sample]");
        EXPECT_EQ(Query(*pooled, "select count(*) from SysInfo"), (Rows{{"3"}}));
        EXPECT_NE(ErrorOf([&] { master_->ExecuteNoRecords("drop database " + P + "Sample"); }).find("currently in use"),
                  std::string::npos);
        pooled->ExecuteNoRecords("use [master]");
    }
    master_->ExecuteNoRecords("drop database " + P + "Sample");
    EXPECT_EQ(ErrorOf([&] { pooled->ExecuteNoRecords("use [" + P + "Sample]"); }), texts::NoSuchDatabase(P + "Sample"));
}

TEST_F(CatalogueStatementsTest, TheTemplatesHoldTheirColumnsToTheirDeclaredLengths)
{
    attachCatalogue();
    master_->ExecuteNoRecords("Exec sp_attach_single_file_db '" + P + "Sample','" +
                              copyTemplate("Sample.MDF", P + "Sample.MDF") + "'");
    std::string chinese;  // 20 characters: 40 bytes in the code page
    for (int i = 0; i < 20; ++i) chinese += "机";
    auto accset = TSession::Open(PoolConnectionString(P + "MWACCSET"), instance_);
    const std::string login = "insert into Login(GUID, MachineName) values('g', ?)";
    for (const std::string& fits : {std::string(40, 'm'), chinese})
        EXPECT_EQ(accset->ExecuteNoRecords(login, {TValue::Text(fits)}), 1);
    for (const std::string& tooLong : {std::string(41, 'm'), chinese + "机", std::string(2 << 20, 'm')})
        EXPECT_EQ(ErrorOf([&] { accset->ExecuteNoRecords(login, {TValue::Text(tooLong)}); }), texts::StringTruncated);
    EXPECT_EQ(Query(*accset, "select count(*) from Login"), (Rows{{"2"}}));

    auto sample = TSession::Open(PoolConnectionString(P + "Sample"), instance_);
    EXPECT_EQ(ErrorOf([&] { sample->ExecuteNoRecords("update SysInfo set ItemValue = ?", {TValue::Text(std::string(201, 'v'))}); }),
              texts::StringTruncated);
    EXPECT_EQ(Query(*sample, "select ItemValue from SysInfo where ItemName = 'CorpName'"), (Rows{{"演示帐套"}}));
}
