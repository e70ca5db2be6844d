// The Internet domain: the name under which Internet clients find the server at a dynamic-
// domain service, applied for and shown in the main window, backed up to and restored from a
// ".dom" file, and kept pointing at the server's address: whenever it is shown and, from a
// background thread, at a fixed interval. The service's client is the library "domlease.dll",
// loaded by name for each call.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/SyncObjs.h"
#include "platform/core/Thread.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

// The domain settings of the process. ServerDomain and DomainKey change on the main thread
// inside the lock that EnterLock and LeaveLock take and leave (the server's session lock);
// other threads read them inside it.
struct TDomainSettings {
    std::string& ServerDomain;
    std::string& DomainKey;
    void (*EnterLock)();
    void (*LeaveLock)();
    // The dynamic-domain service.
    std::string ServiceHost = "localhost";
    int ServicePort = 7000;
};

// The service's host and port from the values "DomainServiceHost" and "DomainServicePort" of
// HKLM "Software\Merrowline\MWNova\net" ("localhost" and 7000 when missing or unusable).
struct TDomainService {
    std::string Host = "localhost";
    int Port = 7000;
};
TDomainService ReadDomainServiceSettings();

// The main window's domain group: the label that shows the domain and the button that applies
// for one or backs it up (both owned by the main form, which outlives this object). GUI
// thread only; the calls to the library block it for at most the library's time limit.
class TDomainFeature {
public:
    // programFolder (ending in "/") holds the default folder of backup files.
    TDomainFeature(vcl::TCustomForm* mainForm, vcl::TLabel* lbDomain, vcl::TButton* btnRegisterDomain,
                   TDomainSettings settings, std::string programFolder);

    // With the caption "申请域名(&D)" asks for a name and applies for it; otherwise backs the
    // domain up to a file the operator chooses.
    void btnRegisterDomainClick(vcl::TObject* Sender);
    // Restores the domain from a backup file the operator chooses: both values or nothing.
    void btnRestoreDomainClick(vcl::TObject* Sender);
    // Applies for a domain at the service and says how it went; true only when a key was
    // stored (in the settings and the registry).
    bool ApplyForDomain(const std::string& domain);
    // Shows the domain (or that none is registered) and refreshes its address at the service.
    void ShowDomainState();

private:
    std::string backupFolder() const;
    void storeDomain(const std::string& domain, const std::string& key);

    vcl::TCustomForm* mainForm_;
    vcl::TLabel* lbDomain_;
    vcl::TButton* btnRegisterDomain_;
    TDomainSettings settings_;
    std::string programFolder_;
};

// Tells the service the server's address for key through the library, if it is there.
// Failures are not reported. Any thread.
void RefreshDomainAddress(const std::string& host, int port, const std::string& key);

// The background refresh, running from the end of start-up to the end of the program: every
// interval (3,000,000 ms: 50 minutes) it obtains the web key of Internet clients when still
// missing (updateWebKey) and refreshes the registered domain's address. Starts at once, one
// step below normal priority; the destructor stops it and waits for it (a call to the service
// in progress ends within the library's time limit).
class TDomainRefreshThread : public vcl::TThread {
public:
    static constexpr uint32_t DefaultInterval = 3000000;

    TDomainRefreshThread(TDomainSettings settings, std::function<bool()> updateWebKey,
                         uint32_t intervalMs = DefaultInterval);
    ~TDomainRefreshThread() override;

    // Wakes the thread and lets it end.
    void Stop();

protected:
    void Execute() override;

private:
    TDomainSettings settings_;
    std::function<bool()> updateWebKey_;
    const uint32_t interval_;
    vcl::TEvent stopEvent_;  // auto-reset, not signalled
};
