// The main form with the features of their own units: the catalogue it provisions at start,
// the domain it shows and refreshes whenever the service starts, and the about box of N17.
#include <filesystem>

#include "platform/sqlserver/SqlInstance.h"
#include "server/About.h"
#include "server/AccSetCatalogue.h"
#include "tests/packages/HttpResponder.h"
#include "tests/server/ServerFixture.h"

using namespace servertest;
using httptest::HttpResponder;

namespace {

const std::string NetKey = "Software\\Merrowline\\MWNova\\net";

class ServerformFeatures : public ServerTest {
protected:
    std::shared_ptr<sqlserver::TSqlInstance> Instance() { return sqlserver::TSqlInstance::Open((env_->Root() / "sql").string()); }
};

TEST_F(ServerformFeatures, TheCatalogueIsProvisionedAtStartAndLeftAsItIsAfterwards)
{
    StartServer();
    ASSERT_TRUE(server_->CatalogueOpened);
    const std::filesystem::path data = env_->Home() / "Data";
    const std::string ini = ReadFile(data / "FileInfo.ini");
    EXPECT_NE(ini.find("[MWAccSet]\nDateTime=" +
                       TAccSetCatalogue::FileDateText((env_->Home() / "Template" / "MWACCSET").string())),
              std::string::npos)
        << ini;
    EXPECT_NE(ini.find("[Sample]\nDateTime="), std::string::npos) << ini;
    EXPECT_EQ(FirstColumn(*OpenDatabase("MW103N_Sample"), "select ItemValue from SysInfo where ItemName = 'CorpName'"),
              "演示帐套;");
    StopServer();

    auto instance = Instance();
    instance->SetStatementLog(true);
    StartServer();
    ASSERT_TRUE(server_->CatalogueOpened);
    std::vector<std::string> statements;
    for (const sqlserver::TLogEntry& entry : instance->StatementLog()) statements.push_back(entry.text);
    ASSERT_EQ(statements.size(), 4u) << ::testing::PrintToString(statements);
    EXPECT_EQ(statements[0].rfind("IF not EXISTS (SELECT name FROM master.dbo.sysdatabases", 0), 0u);
    EXPECT_EQ(statements[1].rfind("IF Not EXISTS (SELECT name FROM master.dbo.sysdatabases", 0), 0u);
    EXPECT_EQ(statements[2].rfind("Update Login set IsActive='F'", 0), 0u);
    EXPECT_EQ(statements[3], " delete from LockTable");
    EXPECT_EQ(ReadFile(data / "FileInfo.ini"), ini);
    instance->SetStatementLog(false);
}

TEST_F(ServerformFeatures, TheDomainIsShownAndRefreshedWhenTheServiceStarts)
{
    HttpResponder service([](const std::string&) { return HttpResponder::Answer{200, "ok"}; });
    std::filesystem::create_symlink(std::filesystem::path(MW_BIN_DIR) / "libdomlease.so", env_->Home() / "libdomlease.so");
    WriteRegistryString(NetKey, "DomainServiceHost", "127.0.0.1");
    WriteRegistryString(NetKey, "DomainServicePort", std::to_string(service.Port()));
    WriteRegistryString(NetKey, "DoMain", "shop.example");
    WriteRegistryString(NetKey, "DoMainKey", "K-3");

    StartServer();
    ASSERT_TRUE(server_->Running());
    EXPECT_EQ(Label(server_->lbDomain), "当前域名:shop.example");
    EXPECT_EQ(Label(server_->btnRegisterDomain), "备份域名(&D)");
    EXPECT_EQ(service.Requests(), std::vector<std::string>{"GET /update?key=K-3 HTTP/1.0"});

    // Every start of the service refreshes the address again.
    server_->RequestServiceState(false);
    server_->RequestServiceState(true);
    EXPECT_EQ(service.Requests().size(), 2u);
}

TEST_F(ServerformFeatures, WithoutADomainTheGroupOffersToApplyForOne)
{
    StartServer();
    EXPECT_EQ(Label(server_->lbDomain), "未申请域名");
    EXPECT_EQ(Label(server_->btnRegisterDomain), "申请域名(&D)");
    EXPECT_EQ(DomainServiceHost, "localhost");
    EXPECT_EQ(DomainServicePort, 7000);
}

TEST_F(ServerformFeatures, N17ShowsANewAboutBoxOwnedByTheMainWindow)
{
    StartServer();
    auto boxes = [&] {
        std::vector<TAboutForm*> found;
        for (int i = 0; i < server_->ComponentCount(); ++i)
            if (auto* box = dynamic_cast<TAboutForm*>(server_->Components(i))) found.push_back(box);
        return found;
    };
    server_->N17->Click();
    ASSERT_EQ(boxes().size(), 1u);
    TAboutForm* box = boxes()[0];
    EXPECT_TRUE(box->Visible());
    EXPECT_EQ(box->Lab_Version->Caption(), QStringLiteral("版本：8.6"));
    EXPECT_EQ(box->lblBuildDate->Caption().toStdString(),
              "版本日期：" + BuildDateText(vcl::Application->ExeName().toStdString()));
    box->Close();
    EXPECT_FALSE(box->Visible()) << "closing only hides it";
    server_->N17->Click();
    EXPECT_EQ(boxes().size(), 2u);
}

}  // namespace
