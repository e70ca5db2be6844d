// The main form: start-up, the message map, the service state and the operator's commands.
#include "server/Serverform.h"

#include <QString>
#include <filesystem>
#include <optional>
#include <system_error>

#include "packages/QB_Upgrade/Upgrade.h"
#include "platform/core/Windows.h"
#include "platform/ui/Dialogs.h"
#include "platform/win/Messages.h"
#include "platform/win/Processes.h"
#include "platform/win/Registry.h"
#include "platform/win/SysInfo.h"
#include "server/AccSetCatalogue.h"
#include "server/Domain.h"
#include "server/ServerLog.h"
#include "server/Servermacro.h"
#include "server/Serverpublic.h"
#include "server/SetServerPort.h"
#include "server/WebKey.h"

using namespace vcl;

namespace {

const char* const TextServerRunning = "服务器已启动,请暂停服务器！";
const char* const TextStopCaption = "警告";
const char* const TextStopQuestionStart = "当前服务器共有";
const char* const TextStopQuestionEnd = "活动连接。\n是否断开所有连接？";
const char* const TextStateRunning = "启动中...";
const char* const TextStateStopped = "已停止...";
const char* const TextButtonStart = "启动(&R)";
const char* const TextButtonStop = "停止(&S)";
const char* const TextCaptionSuffix = "服务器";
// Follows the system's text when the channel cannot listen: the port it was to listen on.
const char* const TextPortLine = "服务器端口: ";
const char* const DomainKeyPath = "Software\\Merrowline\\MWNova\\net";

// Creates a folder and its missing parents; a failure shows later, where the folder is used.
void ForceFolder(const std::string& folder)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
}

// A string value of an open key; empty when it cannot be read.
std::string ReadOrEmpty(TRegistry& registry, const std::string& name)
{
    try {
        return registry.ReadString(name);
    } catch (const Exception&) {
        return {};
    }
}

// How long the session methods wait for their catalogue statements: MW_SESSION_WAIT_MS, else
// 30 s (a whole number of milliseconds up to a day).
int SessionWait()
{
    const std::optional<unsigned> ms = EnvironmentNumber<unsigned>("MW_SESSION_WAIT_MS");
    return ms && *ms <= 86400000u ? static_cast<int>(*ms) : 30000;
}

// How many "login" and "logout" calls of one connection may wait at once:
// MW_MAX_WAITING_SESSION_CALLS, else 32.
int MaxWaitingSessionCalls()
{
    const std::optional<unsigned> calls = EnvironmentNumber<unsigned>("MW_MAX_WAITING_SESSION_CALLS");
    return calls && *calls > 0 && *calls <= 1000000u ? static_cast<int>(*calls) : 32;
}

// A catalogue statement that could not be written, in the server's log.
void LogCatalogueFailure(const TCatalogueQueue::TFailure& failure)
{
    ServerLog("catalogue statement not written: " + failure.Session + ": " + failure.Statement + ": " + failure.Message);
}

}  // namespace

// ---- Start-up and the end -----------------------------------------------------------------

TMwServerForm::TMwServerForm(TComponent* owner)
    : TForm(owner), sessionWaitMs_(SessionWait()), maxWaitingAnswers_(MaxWaitingSessionCalls()), catalogueQueue_(std::make_unique<TCatalogueQueue>(LogCatalogueFailure))
{
    {
        TLoadingScope loading(this);
        CreateComponents();
    }
    // Connections that do not pass "accept" in time are closed, so idle ones cannot pile up.
    admissionWatch_ = std::make_unique<TAdmissionWatch>(TAdmissionWatch::DefaultTimeout(),
                                                        [this](uint64_t serial) { CloseIfUnadmitted(serial); });
    InitSessionLock();
    running_ = false;
    CatalogueOpened = false;
    const std::string webPassword = ReadScrambledValue("ServerWebPwd");
    {
        TSessionLockGuard guard;
        ServerWebPassword = webPassword;
    }
    DatabasePrefix = "MW" + std::to_string(servermacro::GetProductNumber()) +
                     (servermacro::IsNetworkBuild() ? "N" : "") + "_";
    SetServiceIcon("STOP");
    ServerChannel->SetActive(false);

    MainDirectory = win::ProgramFolder();
    DataDirectory = MainDirectory + "Data/";
    TemplateDirectory = MainDirectory + "Template/";
    TempDirectory = MainDirectory + "Temp/";
    BackupDirectory = MainDirectory + "BackUp/";
    ForceFolder(TempDirectory);
    ForceFolder(BackupDirectory);

    {
        TRegistry registry;
        registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
        if (registry.OpenKey(DomainKeyPath, true)) {
            ServerDomain = ReadOrEmpty(registry, "DoMain");
            DomainKey = ReadOrEmpty(registry, "DoMainKey");
        }
    }
    const TDomainService service = ReadDomainServiceSettings();
    DomainServiceHost = service.Host;
    DomainServicePort = service.Port;
    domain_ = std::make_unique<TDomainFeature>(this, lbDomain, btnRegisterDomain, DomainSettings(), MainDirectory);

    TGUID guid;
    CreateGUID(guid);
    const std::string braced = GUIDToString(guid);
    {
        TSessionLockGuard guard;
        KeyGuid = braced.substr(1, braced.size() - 2);
    }

    ShowHeaderPicture();
    SetCaption(QString::fromStdString(ProductTitle) + QString::fromUtf8(TextCaptionSuffix));
    TrayIcon1->SetHint(Caption());
    window_ = Handle();

    if (!OpenAccSetDatabase()) {
        Application->Terminate();
        return;
    }
    RequestServiceState(true);
    domainThread_ = std::make_unique<TDomainRefreshThread>(DomainSettings(), UpdateWebKey);
    TrayIcon1->SetPopupMenu(PopupMenu1);
    TrayIcon1->SetActive(true);
}

TMwServerForm::~TMwServerForm()
{
    domainThread_.reset();  // wakes the thread and joins it
    // The sessions end while the form still exists: the close events use it, and so do the
    // calls still running, which the adapter waits for.
    ServerChannel->SetActive(false);
    admissionWatch_.reset();  // no connection is accepted any more
    // The statements of the sessions just ended are written while the catalogue still exists,
    // and before the adapter goes: the end of every wait completes a deferred reply through it.
    // A session method still running afterwards finds its session closed and posts nothing.
    catalogueQueue_->Stop();
    DataService->EndDeferredReplies();
    delete RequestAdapter;
    RequestAdapter = nullptr;
    window_ = 0;
}

void TMwServerForm::CreateParams(TCreateParams& params)
{
    TForm::CreateParams(params);
    params.WinClassName = QString::fromUtf8(ServerWindowClass);
}

void TMwServerForm::ShowHeaderPicture()
{
    using namespace servermacro;
    TImage* picture = IsEditionA()   ? imgEditionA
                      : IsEditionG() ? imgEditionG
                      : IsEditionH() ? imgEditionH
                      : IsEditionI() ? imgEditionI
                      : IsEditionD() ? imgEditionD
                      : IsEditionF() ? imgEditionF
                      : IsEditionE() ? imgEditionE
                      : IsEditionB() ? imgEditionB
                                     : imgDefault;
    picture->SetAlign(alClient);
    picture->SetVisible(true);
}

void TMwServerForm::SetServiceIcon(const char* name)
{
    Application->Icon()->LoadFromResourceName(nullptr, name);
    TrayIcon1->SetIcon(*Application->Icon());
}

// ---- The message map ----------------------------------------------------------------------

void TMwServerForm::Dispatch(TMessage& message)
{
    switch (message.Msg) {
    case win::WM_QUERYENDSESSION:
        WMQueryEndSession(message);
        return;
    case MSG_ACTIVATE_INSTANCE:
        WMActivateInstance(message);
        return;
    case MSG_APPLY_SERVICE_STATE:
        WMApplyServiceState(message);
        return;
    case MSG_ACCOUNT_MAINTENANCE:
        StartAccountMaintenance(message);
        return;
    case MSG_REFRESH_COUNTERS:
        counterRefreshPosted_ = false;
        ShowCounters();
        return;
    default:
        TForm::Dispatch(message);
    }
}

void TMwServerForm::WMActivateInstance(TMessage&)
{
    Show();
    Application->Restore();
}

void TMwServerForm::WMQueryEndSession(TMessage& message)
{
    RequestServiceState(false);
    if (running_) {
        message.Result = 0;
        return;
    }
    Application->Terminate();
    message.Result = 1;
}

void TMwServerForm::WMApplyServiceState(TMessage&) { ApplyServiceState(); }

// ---- The service state --------------------------------------------------------------------

void TMwServerForm::RequestServiceState(bool run)
{
    RequestedState = run ? 1 : 0;
    win::SendMessage(Handle(), MSG_APPLY_SERVICE_STATE, run ? 1 : 0, 0);
}

bool TMwServerForm::ConfirmStop()
{
    int sessions = 0;
    {
        TSessionLockGuard guard;
        sessions = SessionCounters.All;
    }
    if (sessions == 0 || stopConfirmed_) return true;
    const QString question = QString::fromUtf8(TextStopQuestionStart) + QString::number(sessions) +
                             QString::fromUtf8(TextStopQuestionEnd);
    return win::MessageBox(this, question, QString::fromUtf8(TextStopCaption), win::MB_YESNO | win::MB_ICONWARNING) ==
           win::IDYES;
}

void TMwServerForm::ApplyServiceState()
{
    const bool wanted = RequestedState != 0;
    if (running_ != wanted) {
        if (wanted) {
            try {
                ServerChannel->SetPort(ReadServerPort());
                try {
                    ServerChannel->SetActive(true);
                } catch (const Exception& e) {
                    // The system's text (with its line end) says what failed, not on which port.
                    std::string text = e.Message();
                    text.erase(text.find_last_not_of("\r\n") + 1);
                    throw Exception(text + "\n" + TextPortLine + std::to_string(ServerChannel->Port()));
                }
            } catch (...) {
                // The stopped state is shown before the error goes to the exception display.
                ShowServiceState();
                RefreshCounters();
                throw;
            }
            running_ = true;
            SetServiceIcon("RUN");
            lblPort->SetCaption(QString::number(ReadServerPort()));
        } else if (ConfirmStop()) {
            DisconnectAll();
            ServerChannel->SetActive(false);
            ConnectionPool->Clear();
            // Every session has ended: its row is closed before the service counts as stopped
            // (once the pool let go of the clients' transactions, the catalogue is free).
            catalogueQueue_->Drain(sessionWaitMs_);
            SetServiceIcon("STOP");
            running_ = false;
        }
    }
    ShowServiceState();
    RefreshCounters();
}

void TMwServerForm::ShowServiceState()
{
    lblState->SetCaption(QString::fromUtf8(running_ ? TextStateRunning : TextStateStopped));
    btnState->SetCaption(QString::fromUtf8(running_ ? TextButtonStop : TextButtonStart));
    menuStart->SetEnabled(!running_);
    N8->SetEnabled(!running_);
    menuStop->SetEnabled(running_);
    N9->SetEnabled(running_);
    if (running_) {
        UpdateWebKey();
        ShowDomainState();
    }
}

void TMwServerForm::StopForEnd()
{
    stopConfirmed_ = true;
    RequestServiceState(false);
    stopConfirmed_ = false;
    Application->Terminate();
}

// ---- Handlers -----------------------------------------------------------------------------

void TMwServerForm::menuStartClick(TObject*) { RequestServiceState(true); }

void TMwServerForm::menuStopClick(TObject*) { RequestServiceState(false); }

void TMwServerForm::btnStateClick(TObject*) { RequestServiceState(btnState->Caption() == QString::fromUtf8(TextButtonStart)); }

void TMwServerForm::FormClose(TObject*, TCloseAction& action)
{
    action = caNone;
    TrayIcon1->HideMainForm();
}

void TMwServerForm::N6Click(TObject*)
{
    RequestServiceState(false);
    if (running_) return;
    Close();
    Application->Terminate();
}

void TMwServerForm::N7Click(TObject*)
{
    Show();
    Application->Restore();
}

void TMwServerForm::TrayIcon1Restore(TObject*) { Show(); }

void TMwServerForm::menuAccountUpdateClick(TObject*) { win::SendMessage(Handle(), MSG_ACCOUNT_MAINTENANCE, 0, 0); }

void TMwServerForm::StartAccountMaintenance(TMessage&)
{
    if (running_)
        ShowServerMessage(TextServerRunning);
    else
        RunAccountMaintenance(0);
}

void TMwServerForm::menuSetPortClick(TObject*)
{
    if (running_) {
        ShowServerMessage(TextServerRunning);
        return;
    }
    std::unique_ptr<TSetServerPortForm> dialog(new TSetServerPortForm(this));
    dialog->ShowModal();
}

void TMwServerForm::N16Click(TObject*)
{
    using namespace servermacro;
    std::string file;
    if (IsProduct201() || IsEditionE() || IsEditionF() || IsEditionA() || IsEditionD() || IsEditionG() ||
        IsEditionH() || IsEditionI())
        file = "MWNovaServer.chm";
    else if (IsEditionB())
        file = "MWBusinessServer.chm";
    else
        file = Application->Title().toStdString() + ".chm";
    // A missing help file is not reported.
    win::ShellExecute(Handle(), "open", (MainDirectory + file).c_str(), nullptr, nullptr, win::SW_SHOWNORMAL);
}

// ---- Account-set maintenance --------------------------------------------------------------

void TMwServerForm::RunAccountMaintenance(int command)
{
    const std::string product = std::to_string(servermacro::GetProductNumber());
    TStringList settings;
    settings.Add("asMainDBDir=" + MainDirectory);
    settings.Add("asCurrDirectory=" + CurrDirectory);
    settings.Add("asDataDirectory=" + DataDirectory);
    settings.Add("asTemplateDirectory=" + TemplateDirectory);
    settings.Add("asTempDirectory=" + TempDirectory);
    settings.Add("asBackupDirectory=" + BackupDirectory);
    settings.Add("asSQLLogin=" + SqlLoginName);
    settings.Add("asSQLPassword=" + SqlLoginPassword);
    settings.Add("asAppVersion=" + std::string(servermacro::IsNetworkBuild() ? "1-" : "0-") + product);
    settings.Add("asProductionName=" + ProductTitle);
    settings.Add("asVersionNumber=" + VersionNumber);
    settings.Add("asAccSetName=");
    settings.Add("asCorpName=");
    settings.Add("IsNetWork=True");
    settings.Add("asProductID=" + product);
    settings.Add("IBServerDirectory=" + IBServerDirectory);
    Upgrade(command, &settings);
}
