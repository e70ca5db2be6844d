/*
 * Defines the process-wide settings and the lock that guards the changing ones. A static
 * initialiser, placed below the definitions because initialisers in one unit run in that order,
 * makes the lock and then fills in the values before main. InitServerGlobals can run again later
 * to restore the same starting state.
 */
#include "server/Serverpublic.h"

#include <QString>

#include "platform/core/SyncObjs.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "server/Servermacro.h"

std::string ProductTitle;
const std::string VersionNumber = "8.6";
std::string MainDirectory;
std::string DataDirectory;
std::string TemplateDirectory;
std::string TempDirectory;
std::string BackupDirectory;
std::string CurrDirectory;
std::string IBServerDirectory;
std::string SqlLoginName;
std::string SqlLoginPassword;
std::string SqlServerName;
std::string SqlDatabaseName;
std::string ServerWebPassword;
std::string DomainServiceHost;
int DomainServicePort = 0;
std::string ServerDomain;
std::string DomainKey;
std::string KeyGuid;
std::string WebKey;
uint8_t RequestedState = 0;
TSessionCounters SessionCounters;

namespace {

// The dynamic-domain service the server registers its domain with, until the registry's
// "DomainServiceHost" says otherwise (Domain.h).
const char* const DefaultDomainServiceHost = "localhost";

std::once_flag sessionLockMade;
vcl::TCriticalSection* sessionLock = nullptr;

// The unit's start: the values exist before main.
const bool initialised = [] {
    // Must come first: InitServerGlobals takes the session lock near its end, and EnterSessionLock
    // uses the pointer without testing it.
    InitSessionLock();
    InitServerGlobals();
    return true;
}();

}  // namespace

void InitServerGlobals()
{
    ProductTitle = servermacro::GetProductTitle();
    MainDirectory.clear();
    DataDirectory.clear();
    TemplateDirectory.clear();
    TempDirectory.clear();
    BackupDirectory.clear();
    CurrDirectory.clear();
    IBServerDirectory.clear();
    SqlLoginName = "sa";
    SqlLoginPassword.clear();
    SqlServerName.clear();
    SqlDatabaseName.clear();
    DomainServiceHost = DefaultDomainServiceHost;
    DomainServicePort = 7000;
    ServerDomain.clear();
    DomainKey.clear();
    KeyGuid.clear();
    RequestedState = 0;
    // The lock covers only the values below, which change while the service runs; those above are
    // written without it.
    TSessionLockGuard guard;
    ServerWebPassword.clear();
    WebKey.clear();
    SessionCounters = {};
}

void FreeServerGlobals() {}

void InitSessionLock()
{
    // Never deleted: a thread that outlives main may still take it.
    std::call_once(sessionLockMade, [] { sessionLock = new vcl::TCriticalSection; });
}

void EnterSessionLock() { sessionLock->Enter(); }

void LeaveSessionLock() { sessionLock->Leave(); }

void ShowServerMessage(const std::string& text)
{
    // Both strings are read as UTF-8, so text in another encoding would show garbled.
    vcl::Application->MessageBox(QString::fromStdString(text), QString::fromStdString(ProductTitle), win::MB_OK);
}
