// The server program's main form. It owns the whole server: the listening channel, the request
// adapter bound to it, the data service with its connection pool, and the catalogue connection.
// It keeps the service state (started and stopped on the main thread), admits client sessions
// and answers their session methods on the transport's threads, keeps the settings in the
// registry, and offers the operator's commands through its window and its notification-area
// icon. The window starts hidden.
//
// Threads and locks: the form's window, its labels, menus and dialogs belong to the main
// thread. The adapter's accept and close events run on the select loop, the session methods on
// the workers. The close event arrives with the channel's lock held; the order of the
// channel's lock, SessionLock and CatalogueLock among the server's locks is the table in
// transport/LockOrder.h. No thread waits for the main thread while it holds the channel's lock
// or SessionLock: counter changes reach the window through a posted message (RefreshCounters).
// SessionLock guards the sessions in memory only and is never held across SQL: the catalogue
// connection has a lock of its own (CatalogueLock), taken with neither of the others held, and
// the session methods' statements run on the catalogue queue's writer thread, so that no data
// call, no "accept" and not the select loop ever wait for the catalogue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dataservice/webdb.h"
#include "platform/core/DateUtils.h"
#include "platform/core/SyncObjs.h"
#include "platform/db/ADODB.h"
#include "platform/db/Variant.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/TrayIcon.h"
#include "server/AdmissionWatch.h"
#include "server/CatalogueQueue.h"
#include "server/Domain.h"
#include "transport/TcpChannel.h"

class TAccSetCatalogue;
class TOnLineForm;

// Window messages of the main form (the program's own numbers lie in the WM_USER range).
constexpr uint32_t MSG_ACTIVATE_INSTANCE = 2233;    // posted by a second instance: show the window
constexpr uint32_t MSG_APPLY_SERVICE_STATE = 2234;  // sent by RequestServiceState
constexpr uint32_t MSG_ACCOUNT_MAINTENANCE = 2235;  // sent by menuAccountUpdateClick
constexpr uint32_t MSG_REFRESH_COUNTERS = 2236;     // posted by RefreshCounters from other threads

// The push messages the server sends its clients: leave (empty body) and a text message.
inline constexpr const char* PushQuit = "Quit";
inline constexpr const char* PushMessage = "MSN";

// The key of the single-instance check: the main form's window class.
inline constexpr const char* ServerWindowClass = "Merrowline MWNovaCrestServer";

// The server's record of one client connection: made when the connection arrives, hung on its
// socket, admitted by "accept", released when the connection ends. Shared: a session method
// still running, or a catalogue job or a deferred "accept" still waiting, when its connection
// ends keeps the record alive until it is done. Fields set by "accept", "login", "logout" and
// CloseSession are read and written under SessionLock, except LogID; ID, MachineIP, Peer and
// ConnectPort are fixed when the record is made. The texts that reach the catalogue are kept
// cut to the size of their column there (whole UTF-8 characters only).
class TClientInfo : public std::enable_shared_from_this<TClientInfo> {
public:
    int32_t ID = 0;            // 1 for the first connection of the run, never reused
    std::string ClientGUID;    // the client program's identifier; at most 38 bytes
    std::string WebCardNo;     // an Internet client's card number
    std::string MachineIP;     // dotted IPv4 of the peer; empty when it cannot be read
    TPeerAddress Peer;         // the same as the key the catalogue queue's turns go by
    // The session's current Login row; 0 = none. The catalogue jobs' own: read and written only
    // by them, on the writer thread, in the order the session's methods posted them.
    int32_t LogID = 0;
    int32_t AccountID = 0;     // the account set the user works in; 0 = none
    std::string AccountName;   // at most 40 bytes
    std::string AccountUser;   // at most 40 bytes
    vcl::TDateTime LoginTime;  // the last "login"; the creation time at first
    std::string MachineUser;   // the client's system user; at most 40 bytes
    std::string MachineName;   // the client's computer name; at most 40 bytes
    int32_t ConnectPort = 3001;  // the peer's port; -1 when it cannot be read
    bool Accepted = false;     // passed the admission tests and counted
    bool IsWeb = false;        // came in over the Internet
    bool IsOneUser = false;    // a single-user point-of-sale client
    // Its "login" and "logout" calls whose answers wait for their catalogue statements; under
    // SessionLock.
    int WaitingAnswers = 0;
};

class TMwServerForm : public vcl::TForm {
public:
    // Builds the form (its form resource), then starts the server: settings, folders, the
    // catalogue, the service and the domain thread. When the catalogue cannot be opened it
    // tells the application to terminate and CatalogueOpened stays false. Main thread.
    explicit TMwServerForm(vcl::TComponent* owner);
    // Joins the domain thread, ends every connection (each session closed as its connection's
    // end closes it) and waits for the calls still running, then frees the form.
    ~TMwServerForm() override;

    // ---- Components of the form resource ------------------------------------------------
    TServerChannel* ServerChannel = nullptr;
    TRequestAdapter* RequestAdapter = nullptr;
    TDataService* DataService = nullptr;
    TConnectionPool* ConnectionPool = nullptr;
    vcl::TADOConnection* AccSetDB = nullptr;  // the catalogue; its users hold CatalogueLock
    vcl::TMWTrayIcon* TrayIcon1 = nullptr;

    vcl::TMainMenu* MainMenu1 = nullptr;
    vcl::TMenuItem* menuSystem = nullptr;  // "系统"
    vcl::TMenuItem* menuStart = nullptr;
    vcl::TMenuItem* menuStop = nullptr;
    vcl::TMenuItem* menuAccountUpdate = nullptr;
    vcl::TMenuItem* N4 = nullptr;  // hidden, no handler
    vcl::TMenuItem* menuSetPort = nullptr;
    vcl::TMenuItem* N21 = nullptr;
    vcl::TMenuItem* N6 = nullptr;
    vcl::TMenuItem* menuAbout = nullptr;  // "关于"
    vcl::TMenuItem* N16 = nullptr;
    vcl::TMenuItem* N17 = nullptr;
    vcl::TPopupMenu* PopupMenu1 = nullptr;
    vcl::TMenuItem* N7 = nullptr;
    vcl::TMenuItem* N8 = nullptr;
    vcl::TMenuItem* N9 = nullptr;
    vcl::TMenuItem* N11 = nullptr;

    vcl::TPanel* pnlHeader = nullptr;
    // The header pictures, one per edition, all hidden until start-up shows the build's.
    vcl::TImage* imgEditionA = nullptr;
    vcl::TImage* imgEditionG = nullptr;
    vcl::TImage* imgEditionH = nullptr;
    vcl::TImage* imgEditionI = nullptr;
    vcl::TImage* imgEditionD = nullptr;
    vcl::TImage* imgEditionF = nullptr;
    vcl::TImage* imgEditionE = nullptr;
    vcl::TImage* imgEditionB = nullptr;
    vcl::TImage* imgDefault = nullptr;

    vcl::TGroupBox* grpState = nullptr;  // "服务状态"
    vcl::TLabel* lblStateCaption = nullptr;
    vcl::TLabel* lblState = nullptr;
    vcl::TButton* btnState = nullptr;
    vcl::TGroupBox* grpClients = nullptr;  // "客户端连接"
    vcl::TLabel* lblActiveCaption = nullptr;
    vcl::TLabel* lblActiveCount = nullptr;
    vcl::TLabel* lblLocalCaption = nullptr;
    vcl::TLabel* lblLocalCount = nullptr;
    vcl::TLabel* lblRemoteCaption = nullptr;
    vcl::TLabel* lblRemoteCount = nullptr;
    vcl::TButton* btnClients = nullptr;
    vcl::TGroupBox* grpDomain = nullptr;  // "域名"
    vcl::TLabel* lbDomain = nullptr;
    vcl::TButton* btnRegisterDomain = nullptr;
    vcl::TButton* btnRestoreDomain = nullptr;
    vcl::TGroupBox* grpMaintain = nullptr;  // "系统维护"
    vcl::TLabel* lblPortCaption = nullptr;
    vcl::TLabel* lblPort = nullptr;
    vcl::TButton* btnAccMaintain = nullptr;
    vcl::TButton* btnSetPort = nullptr;
    vcl::TButton* btnLog = nullptr;

    // ---- Fields -------------------------------------------------------------------------
    // "MW" + product number + "N" in a network build + "_": MW103N_.
    std::string DatabasePrefix;
    // The catalogue is open (start-up succeeded that far). Main thread.
    bool CatalogueOpened = false;
    // The service runs. Main thread.
    bool Running() const { return running_; }

    // ---- Service state (main thread) ----------------------------------------------------
    // Stores run in RequestedState and sends MSG_APPLY_SERVICE_STATE to the form, so that
    // ApplyServiceState has run when it returns. An error it raised (the port cannot be
    // opened) has then been shown by the application's exception display.
    void RequestServiceState(bool run);
    // Establishes RequestedState: starts the channel on the stored port, or (after the
    // operator's Yes when sessions are accepted) says "Quit" to every client, waits 1.5 s,
    // stops the channel and empties the pool; then shows the state and the counters. Raises
    // the transport's text when the channel cannot be opened (the stopped state is shown).
    void ApplyServiceState();
    // Stops the service without asking, as a Yes would, and terminates the application: what
    // the end signals (SIGINT, SIGTERM) do.
    void StopForEnd();

    // ---- Settings in the registry (main thread) -----------------------------------------
    // The stored listening port: "0", "00" and numbers outside 1..65535 give 3001 with the
    // text kept; a text that is no number gives 3001 and "3001" is written back.
    int ReadServerPort();
    // Stores the port (also for the current user in a one-user build), sets the channel's
    // port and shows it. Raises the registry's error when it cannot be written.
    void WriteServerPort(int port);
    // The scrambled values hold the text's UTF-8 bytes (this platform's 8-bit code page), so
    // the 128-byte limit counts bytes, not characters: a Chinese character takes 3 of them, and
    // a password of Chinese characters reaches the limit sooner (42 characters).
    // A scrambled binary value under HKLM "SOFTWARE\Merrowline", unscrambled; "" when missing
    // (or not a binary value of at most 128 bytes).
    std::string ReadScrambledValue(const std::string& name);
    // Stores text scrambled as a binary value under HKLM "SOFTWARE\Merrowline"; true once
    // written. Raises the registry's error when it cannot be written.
    bool WriteScrambledValue(const std::string& text, const std::string& name);
    // At most size bytes of a binary value of an HKLM key into buffer; the count read (0 when
    // the value is missing, is no binary value or is longer than size).
    int ReadBinaryValue(const std::string& key, const std::string& name, int size, void* buffer);
    void WriteBinaryValue(const std::string& key, const std::string& name, int count, const void* bytes);

    // ---- The catalogue (main thread, during start-up) -----------------------------------
    // Connects to the local SQL Server with the stored login (asking for another when it is
    // refused), refreshes the catalogue and the demonstration database from the templates,
    // opens AccSetDB on the catalogue and closes what earlier runs left open (TAccSetCatalogue);
    // shows why and gives false when it cannot connect or attach; the error of any other
    // statement is raised. A second call gives true at once. The two pauses of the refresh
    // last MW_CATALOGUE_PAUSE_MS milliseconds each when that is set (3,000 otherwise).
    bool OpenAccSetDatabase();
    std::string BuildConnectionString(const std::string& server, const std::string& user, const std::string& provider,
                                      const std::string& database, const std::string& password);
    std::string CatalogueConnectionString();

    // ---- Sessions -----------------------------------------------------------------------
    // Adapter events: accept and close on the select loop (close under the channel lock), a
    // request for a method the data service does not serve on its worker. Errors inside are
    // swallowed.
    void RequestAdapterAccept(TCustomTcpSocket* socket);
    void RequestAdapterClose(TCustomTcpSocket* socket);
    void RequestAdapterRequest(const std::string& method, const std::string& request, std::string& result);
    // The session methods, on the request's worker. The caller holds the record, which a
    // shared pointer owns. "accept" closes the sessions this client had (by its ClientGUID) and
    // then decides once no statement of its earlier sessions waits in the catalogue queue: it
    // waits for them first (at most SessionWaitMs), and refuses when they are still not written
    // by then (not counted, the connection stays open and may try again). "login" and "logout"
    // post their statements and answer once they have run or after SessionWaitMs; a row that
    // cannot be written within that time is written once the catalogue frees.
    // Waiting holds no thread, running place or lock: the handler defers its reply
    // (TRequestAdapter::Defer) and returns; the catalogue queue's callback completes it (an
    // "accept" decides there first, under the channel's lock and SessionLock) once both locks
    // are let go. A connection that ends meanwhile gets no reply. Outside the adapter's
    // handlers nothing is waited for.
    void HandleAccept(TClientInfo& session, const std::string& request, std::string& result);
    // The text "accept" answers, scrambled for an Internet client; takes SessionLock.
    std::string AcceptReply(bool accepted, const std::string& error, bool isWeb);
    // The first call of a connection the transport refused (the select loop, under the
    // channel's lock): "accept" is refused with the reason in its own text, a data method gets
    // the reason as its fault, any other call the transport's fault body.
    std::string RefusalReply(const std::string& method, const std::string& request);
    // Past MaxWaitingAnswers of the connection's "login" and "logout" calls waiting for their
    // statements, another is refused at once: it changes and posts nothing and answers
    // "本连接等待写入的登录、注销请求已达上限,请稍后再试。".
    void HandleLogin(TClientInfo& session, const std::string& request, std::string& result);
    void HandleLogout(TClientInfo& session, std::string& result);
    std::string ListActiveClients(TClientInfo& session);
    void RelayMessage(TClientInfo& session, const std::string& request);
    std::string ServerWebInfo();
    // Uncounts an accepted session and clears Accepted at once, and posts the statements that
    // close its Login row and delete its LockTable rows; nothing for a session that is not
    // accepted. Takes SessionLock; waits for nothing.
    void CloseSession(TClientInfo& session);
    // Another accepted session (another ClientGUID) has the same card number. Under the
    // channel's lock.
    bool IsWebCardLoggedIn(const TClientInfo& session);
    // Whether a connection's session is accepted (the data service's admission check). Under
    // the channel's lock; takes SessionLock, which no path holds across SQL.
    bool IsAdmitted(TCustomTcpSocket* socket);
    // The catalogue connection's lock: every use of AccSetDB outside the catalogue queue's jobs
    // (the start-up, the login log and its query) holds it, with neither the channel's lock nor
    // SessionLock held.
    vcl::TCriticalSection& CatalogueLock() { return catalogueQueue_->Lock(); }
    // How long a session method waits for its catalogue statements, and the stop of the service
    // for those of the sessions it ended: MW_SESSION_WAIT_MS when set, else 30,000.
    int SessionWaitMs() const { return sessionWaitMs_; }
    // How many "login" and "logout" calls of one connection may wait for their statements at
    // once: MW_MAX_WAITING_SESSION_CALLS when set (a positive whole number), else 32. A client
    // waits for each answer; only a flood of them reaches the bound.
    int MaxWaitingAnswers() const { return maxWaitingAnswers_; }
    // How many catalogue statements of the sessions could not be written in the end (a failure
    // of the database, or given up at the end of the program while the catalogue was busy);
    // each one is written to the server's log (ServerLog) with its session, the statement and
    // the engine's message. Any thread.
    uint64_t CatalogueFailures() const { return catalogueQueue_->Failures(); }
    // How many catalogue jobs of a client (its ClientGUID) have not run yet. Any thread.
    size_t CatalogueJobsOf(const std::string& clientGuid) const { return catalogueQueue_->Queued(clientGuid); }
    // The push message "Quit" to every accepted session, then a pause of 1,500 ms. Takes the
    // channel's lock and SessionLock; pauses after leaving them.
    void DisconnectAll();
    // Shows the counters and rebuilds the open online-users window's list: at once on the main
    // thread; from any other thread it posts the work to the form and returns without waiting
    // (dropped once the form is gone; a window closed meanwhile is not touched).
    void RefreshCounters();
    // Calls f(socket, record) for every accepted session, in the order of the channel's client
    // list, holding the channel's lock and then SessionLock for the whole walk; f must not
    // wait for another thread. An error raised by f ends the walk and reaches the caller
    // (both locks left). Main thread.
    void ForEachAcceptedSession(const std::function<void(TCustomTcpSocket*, const TClientInfo&)>& f);
    // The online-users window while btnClientsClick shows it; null otherwise. Main thread.
    TOnLineForm* OnlineForm() const { return onlineForm_; }

    // ---- Commands -----------------------------------------------------------------------
    // Deletes every Login row after the operator's OK (Cancel deletes nothing); false only when
    // refused, with a message, because the service runs. The delete's error is raised. Main
    // thread.
    bool ClearLoginLog();
    // Account-set maintenance through QB_Upgrade with the settings list of the build.
    void RunAccountMaintenance(int command);

    // Handlers of the window, the menus and the tray icon (main thread).
    void menuStartClick(vcl::TObject* sender);
    void menuStopClick(vcl::TObject* sender);
    void btnStateClick(vcl::TObject* sender);
    void FormClose(vcl::TObject* sender, vcl::TCloseAction& action);
    void N6Click(vcl::TObject* sender);
    void N7Click(vcl::TObject* sender);
    void TrayIcon1Restore(vcl::TObject* sender);
    void menuAccountUpdateClick(vcl::TObject* sender);
    void menuSetPortClick(vcl::TObject* sender);
    void N16Click(vcl::TObject* sender);

    // The features that live in units of their own: the online-users window (btnClients),
    // the login log (btnLog, N21), the Internet domain (the 域名 group, refreshed by
    // ShowDomainState while the service runs) and the about box (N17). Bound by the form
    // resource; main thread.
    void btnClientsClick(vcl::TObject* sender);
    void btnLogClick(vcl::TObject* sender);
    void N21Click(vcl::TObject* sender);
    void ShowDomainState();
    void btnRegisterDomainClick(vcl::TObject* sender);
    void btnRestoreDomainClick(vcl::TObject* sender);
    void N17Click(vcl::TObject* sender);

protected:
    void CreateParams(vcl::TCreateParams& params) override;
    void Dispatch(vcl::TMessage& message) override;

private:
    // The domain settings of the process as the domain feature and its thread take them.
    TDomainSettings DomainSettings();
    // The form resource: components, settings, layout, menus, event bindings.
    void CreateComponents();
    void CreateMenus();
    void ShowHeaderPicture();
    void SetServiceIcon(const char* name);
    void ShowServiceState();
    void ShowCounters();

    void WMActivateInstance(vcl::TMessage& message);
    void WMQueryEndSession(vcl::TMessage& message);
    void WMApplyServiceState(vcl::TMessage& message);
    void StartAccountMaintenance(vcl::TMessage& message);

    // Asks the stop question when sessions are accepted; true to stop.
    bool ConfirmStop();
    // The session record hung on a connection (null: none). Under the channel's lock, which
    // keeps the connection; the session itself is read under SessionLock.
    static std::shared_ptr<TClientInfo> SessionOf(TCustomTcpSocket* socket);
    // Calls f(socket, record) for every connected socket that carries a record, in the
    // order of the channel's client list. Under the channel's lock and SessionLock; an
    // error on one socket skips that socket.
    template <typename F>
    void ForEachSession(F&& f);
    // Closes the connection of that serial when it has not been admitted; the admission
    // watch's thread.
    void CloseIfUnadmitted(uint64_t serial);
    // One pass of "accept" under the channel's lock and SessionLock: closes the sessions of the
    // same ClientGUID, then gives the ticket of that client's statements still queued, unless
    // waitedOut; else decides (refusing when such statements are still queued), writes the
    // reply into result, counts and gives 0. Also 0, with no reply, when the connection has
    // ended or is ending. A later pass after the wait runs the whole pass again.
    struct TAcceptFields;
    TCatalogueQueue::TTicket admit(TClientInfo& session, const TAcceptFields& fields, bool waitedOut,
                                   std::string& result);
    // The deferred "accept": waits for earlier (at most until deadline) without a thread, then
    // runs the next pass of admit, and completes the reply once a pass has decided.
    void admitWhenWritten(const std::shared_ptr<TClientInfo>& session, const std::shared_ptr<const TAcceptFields>& fields,
                          TDeferredReply reply, std::chrono::steady_clock::time_point deadline,
                          TCatalogueQueue::TTicket earlier);
    // The deferred answer of "login" and "logout": the empty reply once the ticket's
    // statements have run or SessionWaitMs has passed; at once when nothing was posted.
    // post gives the ticket; the session's place among those waiting is given back once
    // answered (at once when nothing was posted or post raised).
    void answerWhenWritten(const std::shared_ptr<TClientInfo>& session,
                           const std::function<TCatalogueQueue::TTicket()>& post);
    // Takes a place among the session's waiting answers; false (result holding the refusal)
    // past MaxWaitingAnswers. Takes SessionLock.
    bool mayWait(TClientInfo& session, std::string& result);
    // The session's changes of "login" and "logout" under SessionLock, with their statements
    // posted; the ticket to wait for (0: nothing posted).
    TCatalogueQueue::TTicket postLogin(TClientInfo& session, const std::string& request);
    TCatalogueQueue::TTicket postLogout(TClientInfo& session);
    // Statements of the catalogue jobs, under the catalogue lock on the writer thread: a
    // statement with parameters; closing a Login row at a time (a step of the job, false when
    // it failed); a new Login row of those values, giving its LogID.
    using TCatalogueParams = std::vector<std::pair<std::string, vcl::Variant>>;
    void ExecCatalogue(const std::string& sql, const TCatalogueParams& params);
    bool closeLoginRow(TCatalogueQueue::TSteps& steps, int32_t logId, const std::string& logoutTime);
    int32_t insertLoginRow(const TCatalogueParams& row);

    bool running_ = false;
    const std::thread::id mainThread_ = std::this_thread::get_id();
    bool stopConfirmed_ = false;  // the next stop needs no question (an end signal)
    std::atomic<win::HWND> window_{0};  // the form's handle on the message bus, for posting
    std::atomic<bool> counterRefreshPosted_{false};
    std::atomic<int32_t> connectionNumber_{0};  // raised on the select loop only
    const int sessionWaitMs_;
    const int maxWaitingAnswers_;
    // Made with the form; stopped by the destructor while AccSetDB still exists. Its failures
    // go to the server's log.
    const std::unique_ptr<TCatalogueQueue> catalogueQueue_;
    std::unique_ptr<TAccSetCatalogue> catalogue_;
    std::unique_ptr<TDomainFeature> domain_;
    std::unique_ptr<TDomainRefreshThread> domainThread_;
    std::unique_ptr<TAdmissionWatch> admissionWatch_;
    TOnLineForm* onlineForm_ = nullptr;  // not owned: shown and freed by btnClientsClick
};
