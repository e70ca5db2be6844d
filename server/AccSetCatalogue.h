// The account-set catalogue on the local SQL Server: the start-up that connects to the server
// (asking for a new SQL login when the stored one is refused), makes sure the catalogue and
// the demonstration database exist and are as new as the files of the template folder, carries
// the account sets of an older catalogue over, opens the catalogue connection for the rest of
// the program and closes what earlier runs left open in it.
//
// Everything here runs on the main thread while the main form is being built, before the
// service starts, with the main form's catalogue lock held.
#pragma once

#include <functional>
#include <string>

#include "platform/db/ADODB.h"

class TConnectionPool;

// The process's SQL Server connection settings, which the catalogue fills: the server (the
// local computer's name), the login and its password, and the database the catalogue
// connection names ("master" while connecting and provisioning, then the catalogue).
struct TSqlConnectionSettings {
    std::string& ServerName;
    std::string& LoginName;
    std::string& LoginPassword;
    std::string& DatabaseName;
};

// What the catalogue takes from the program.
struct TCatalogueEnvironment {
    TSqlConnectionSettings Sql;
    // Folders of the program, each ending in "/": the attached database files and
    // "FileInfo.ini"; the template database files; dated copies of a replaced catalogue.
    std::string DataDirectory;
    std::string TemplateDirectory;
    std::string BackupDirectory;
    // The prefix of every database name ("MW103N_") and the build's product number.
    std::string DatabasePrefix;
    int ProductNumber = 103;
    // Each of the two pauses that give the server time to release dropped files and to finish
    // attaching (3,000 ms; tests use 0).
    unsigned PauseMs = 3000;
    // The scrambled registry values "SQLLogin" and "SQLPassword": read (the empty text when
    // missing) and stored (true once written).
    std::function<std::string(const std::string& valueName)> ReadScrambledValue;
    std::function<bool(const std::string& text, const std::string& valueName)> WriteScrambledValue;
};

// The catalogue start-up for one catalogue connection (AccSetDB) and the connection pool that
// gets the server and login once connected. Neither is owned; both outlive this object.
class TAccSetCatalogue {
public:
    TAccSetCatalogue(vcl::TADOConnection& accSetDB, TConnectionPool& pool, TCatalogueEnvironment environment);
    TAccSetCatalogue(const TAccSetCatalogue&) = delete;
    TAccSetCatalogue& operator=(const TAccSetCatalogue&) = delete;

    // The whole start-up: connect, provision, open AccSetDB on the catalogue, close the Login
    // rows earlier runs left open and empty LockTable. True when the catalogue is open (at
    // once when it was opened before). Shows its own message and gives false when it cannot
    // connect or provision; an error of any other statement (a drop, the trigger statements,
    // the copy of the account-set rows, opening the catalogue, the clean-up) is raised.
    bool OpenAccSetDatabase();
    // Fills the connection settings (computer name, stored login or "sa", stored password),
    // opens AccSetDB on "master" and, on success, gives the pool server, login and password.
    // A refused login shows its message and the login dialog; false when that ends without a
    // tested login, or for any other failure to connect (after its message). The pool is not
    // touched on a false path.
    bool ConnectCatalogueServer();
    // Refreshes, copies and attaches the catalogue and the demonstration database from the
    // templates, keeping the account sets of a replaced catalogue. False (after its message)
    // when attaching fails with an error that is not about the log file, or when a database
    // has neither its file nor its template.
    bool ProvisionCatalogue();
    // Moves the account sets of the catalogue oldPrefix + "_MWAccSet" into the current one,
    // renaming their databases, then drops the old catalogue (not "MW202N"'s). Renames and
    // drops that fail are ignored.
    void CarryOverAccountSets(const std::string& oldPrefix);

    // "Provider=<provider>;Persist Security Info=False;User ID=<user>[;Password=<password>]
    // ;Initial Catalog=<database>;Data Source=<server>" (the password part only when it is
    // not empty).
    static std::string BuildConnectionString(const std::string& server, const std::string& user,
                                             const std::string& provider, const std::string& database,
                                             const std::string& password);
    // The connection string of the current settings, provider "SQLOLEDB.1".
    std::string CatalogueConnectionString() const;
    // Closes AccSetDB, sets its connection string to CatalogueConnectionString and opens it;
    // raises what opening raises.
    void OpenCatalogueConnection();
    // A file's last-write time in local time as "yyyy-mm-dd hh:nn:ss"; the current time when
    // the file does not exist. The name is found without regard to case.
    static std::string FileDateText(const std::string& path);

    bool CatalogueOpened() const { return catalogueOpened_; }
    TSqlConnectionSettings& Settings() { return environment_.Sql; }
    // Stores a login the login dialog tested: the scrambled "SQLLogin" and "SQLPassword".
    void StoreLogin(const std::string& name, const std::string& password);

private:
    void execute(const std::string& sql);
    void pause() const;
    void refreshCatalogue(vcl::TADOQuery& oldRows);
    void dropDemonstrationDatabases();
    bool copyTemplate(const std::string& templateName, const std::string& fileName, const std::string& logName,
                      std::string& copiedDate);
    bool attach(const std::string& statement);
    void reinsertAccountSets(vcl::TADOQuery& oldRows, vcl::TADOQuery& newRows);
    bool databaseExists(const std::string& name, std::string* file = nullptr);
    bool backUpCatalogue(const std::string& file);

    vcl::TADOConnection& accSetDB_;
    TConnectionPool& pool_;
    TCatalogueEnvironment environment_;
    bool catalogueOpened_ = false;
};
