/*
 * Runs mwserver as a child process on a temporary SQL root and a temporary program folder. The
 * constructor sets MW_SQL_ROOT in the test process, picks a port and writes it under both registry
 * roots before it calls Start, because the server reads its port from there. Execute and Rows go
 * past the server: each call opens a connection of its own to the named database, found through
 * the same SQL root. The destructor stops the process before it deletes the keys and puts the old
 * root back.
 */
#include "DeskServer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>

#include "platform/db/ADODB.h"
#include "platform/win/Registry.h"
#include "tests/transport/Loopback.h"
#include "transport/TcpChannel.h"

namespace desktest {

namespace {

constexpr const char* kServerKey = "\\Software\\Merrowline\\MWNova\\net";

std::unique_ptr<vcl::TADOConnection> connect(const std::string& database)
{
    auto connection = std::make_unique<vcl::TADOConnection>();
    connection->SetConnectionString("Provider=SQLOLEDB.1;Password=;User ID=sa;Initial Catalog=" + database + ";Data Source=(local)");
    connection->Open();
    return connection;
}

}  // namespace

TDeskServer::TDeskServer() : oldRoot_(qgetenv("MW_SQL_ROOT"))
{
    qputenv("MW_SQL_ROOT", sql_.path().toUtf8());
    QFile::link(QStringLiteral(MW_BIN_DIR "/Template"), home_.filePath(QStringLiteral("Template")));
    port_ = loopback::FreePort();
    // The server reads its port under the machine's key, the shell (network mode) under the user's.
    vcl::TRegistry reg;
    for (win::HKEY root : {win::HKEY_LOCAL_MACHINE, win::HKEY_CURRENT_USER}) {
        reg.SetRootKey(root);
        reg.OpenKey(kServerKey, true);
        reg.WriteString("ServerPort", std::to_string(port_));
        reg.WriteString("MWServer", "127.0.0.1");
        reg.CloseKey();
    }
    Start();
}

TDeskServer::~TDeskServer()
{
    Stop();
    vcl::TRegistry reg;
    for (win::HKEY root : {win::HKEY_LOCAL_MACHINE, win::HKEY_CURRENT_USER}) {
        reg.SetRootKey(root);
        reg.DeleteKey(kServerKey);
    }
    qputenv("MW_SQL_ROOT", oldRoot_);
}

void TDeskServer::Start()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The server inherits the rest of the test process's environment, MW_REGISTRY_DIR included,
    // which is how it finds the port written by the constructor. The display settings and dialog
    // answers are taken out so that those of the test do not reach it.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "MW_DIALOG_ANSWERS"}) env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("MW_HOME"), home_.path() + u'/');
    env.insert(QStringLiteral("MW_SQL_ROOT"), sql_.path());
    env.insert(QStringLiteral("MW_JOURNAL"), home_.filePath(QStringLiteral("journal.txt")));
    env.insert(QStringLiteral("MW_CATALOGUE_PAUSE_MS"), QStringLiteral("0"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(MW_BIN_DIR "/mwserver"), {});
    ASSERT_TRUE(process_.waitForStarted());
    const bool listening = loopback::WaitUntil([&] { return loopback::Listening(port_); }, 60000);
    // A failed ASSERT leaves only Start: the failure is recorded and the caller goes on, the
    // constructor included.
    ASSERT_TRUE(listening) << "mwserver did not start";
}

void TDeskServer::Stop()
{
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();  // SIGTERM; a process id of 0 would signal the whole group
    // A server that has not ended 30 seconds after SIGTERM is killed, so Stop does not leave it
    // running.
    if (!process_.waitForFinished(30000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

void TDeskServer::Kill()
{
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished();
}

void TDeskServer::Execute(const std::string& database, const std::vector<std::string>& statements) const
{
    auto connection = connect(database);
    for (const std::string& s : statements) connection->Execute(s);
}

std::vector<std::string> TDeskServer::Rows(const std::string& database, const std::string& query) const
{
    auto connection = connect(database);
    vcl::TADOQuery rows;
    rows.SetConnection(connection.get());
    rows.SQL().SetText(query);
    rows.Open();
    std::vector<std::string> out;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        // The separator goes before each field but the first, so an empty middle field still keeps
        // its place: "a||c".
        std::string line;
        for (int i = 0; i < rows.FieldCount(); ++i) line += (i ? "|" : "") + rows.Fields()[i]->AsString();
        out.push_back(line);
    }
    return out;
}

std::string TDeskServer::Value(const std::string& database, const std::string& query) const
{
    const std::vector<std::string> rows = Rows(database, query);
    // The whole first row, so a query with two columns gives "a|b". No row and an empty value both
    // give an empty string.
    return rows.empty() ? std::string() : rows.front();
}

}  // namespace desktest
