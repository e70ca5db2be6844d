// mwserver for the shell's tests: a SQL Server instance of the test's own (the catalogue and
// the Sample account set from the templates, attached at the server's start), the server
// program on a free port, and the registry of this test process pointing the public package
// at it. The test process sees the same instance (MW_SQL_ROOT) and reads and writes the
// account set's rows directly.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <string>
#include <vector>

namespace desktest {

class TDeskServer {
public:
    // The database of the Sample account set.
    static constexpr const char* SampleDatabase = "MW103N_Sample";

    TDeskServer();
    ~TDeskServer();
    TDeskServer(const TDeskServer&) = delete;
    TDeskServer& operator=(const TDeskServer&) = delete;

    // Starts mwserver (again) and waits until it takes connections; Stop ends it as the
    // operator's stop does (every client hears "Quit"); Kill ends it without a word.
    void Start();
    void Stop();
    void Kill();
    int Port() const { return port_; }
    std::string SqlRoot() const { return sql_.path().toStdString(); }

    // Runs statements in a database of the instance, directly.
    void Execute(const std::string& database, const std::vector<std::string>& statements) const;
    // The rows of a query, each "value|value|...".
    std::vector<std::string> Rows(const std::string& database, const std::string& query) const;
    std::string Value(const std::string& database, const std::string& query) const;

private:
    QTemporaryDir sql_;
    QTemporaryDir home_;
    QProcess process_;
    QByteArray oldRoot_;
    int port_ = 0;
};

}  // namespace desktest
