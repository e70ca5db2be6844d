// Process-wide settings and state of the server program, its session lock, and its message
// box. Plain globals, set up before main runs (InitServerGlobals). Those that change once the
// service runs (ServerWebPassword, WebKey, SessionCounters) are read and written only under
// SessionLock; the others are set on the main thread during start-up, before any client
// thread exists, and only read afterwards.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

extern std::string ProductTitle;       // caption of ShowServerMessage; start of the window caption
extern const std::string VersionNumber;  // "8.6"
// The program folder with a trailing "/", and the folders under it (each with a trailing "/").
extern std::string MainDirectory;
extern std::string DataDirectory;
extern std::string TemplateDirectory;
extern std::string TempDirectory;
extern std::string BackupDirectory;
extern std::string CurrDirectory;      // stays empty
extern std::string IBServerDirectory;  // read from the registry by main
// The SQL Server the catalogue and the connection pool use; set while the catalogue opens.
extern std::string SqlLoginName;  // "sa" until then
extern std::string SqlLoginPassword;
extern std::string SqlServerName;
extern std::string SqlDatabaseName;
// The password Internet clients must send; under SessionLock.
extern std::string ServerWebPassword;
// The dynamic-domain service and the domain registered there.
extern std::string DomainServiceHost;
extern int DomainServicePort;
extern std::string ServerDomain;
extern std::string DomainKey;
// The per-run key GUID: 36 characters, upper-case hexadecimal digits and hyphens.
extern std::string KeyGuid;
// The key that scrambles the handshake replies of Internet clients; empty until obtained;
// under SessionLock.
extern std::string WebKey;
// The service state ApplyServiceState is to establish: 1 running, 0 stopped. Main thread.
extern uint8_t RequestedState;

// The accepted sessions, counted once when accepted and once down when closed; under
// SessionLock. A session belongs to the first category that fits: one-user, Internet, local.
struct TSessionCounters {
    int All = 0;
    int Local = 0;
    int Internet = 0;
    int OneUser = 0;
};
extern TSessionCounters SessionCounters;

// Sets every value above to its initial value (runs before main; tests run it again to
// start afresh).
void InitServerGlobals();
// Nothing to release: the values free themselves at exit.
void FreeServerGlobals();

// SessionLock: the process-wide, re-entrant lock of the session records, the counters and
// every walk over the connected clients (its place in the lock order, after the channel's
// lock: transport/LockOrder.h). It guards memory only: no path holds it across SQL or a wait
// for another thread, so the data methods' admission check may take it on every call. Made
// once by InitSessionLock (before main, and idempotent) and never destroyed, so threads still
// running at exit may use it.
void InitSessionLock();
void EnterSessionLock();
void LeaveSessionLock();

// Holds SessionLock for a scope.
class TSessionLockGuard {
public:
    TSessionLockGuard() { EnterSessionLock(); }
    ~TSessionLockGuard() { LeaveSessionLock(); }
    TSessionLockGuard(const TSessionLockGuard&) = delete;
    TSessionLockGuard& operator=(const TSessionLockGuard&) = delete;
};

// A message box owned by the application window: the text, ProductTitle as caption, an OK
// button. Main thread; returns when the operator has closed it.
void ShowServerMessage(const std::string& text);
