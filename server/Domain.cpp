#include "server/Domain.h"

#include <charconv>
#include <cstring>
#include <filesystem>

#include "platform/core/Classes.h"
#include "platform/ui/Dialogs.h"
#include "platform/win/Modules.h"
#include "platform/win/Registry.h"
#include "server/Stringinput.h"

using namespace vcl;

namespace {

constexpr const char* kNetKey = "Software\\Merrowline\\MWNova\\net";
constexpr const char* kDomainValue = "DoMain";
constexpr const char* kDomainKeyValue = "DoMainKey";
constexpr const char* kServiceHostValue = "DomainServiceHost";
constexpr const char* kServicePortValue = "DomainServicePort";

constexpr const char* kLibrary = "domlease.dll";
constexpr const char* kLibraryMissing = "domlease.dll文件不存在或已被损坏";
constexpr const char* kNameTaken = "域名已被占用, 请重新申请其它域名.";
constexpr const char* kApplied = "域名申请成功.";
constexpr const char* kApplyFailed = "域名申请失败:";
constexpr const char* kSameDomain = "要申请的域名与当前域名相同.";
constexpr const char* kAskDomain = "请输入要注册的域名:";
constexpr const char* kNoDomain = "未申请域名";
constexpr const char* kCurrentDomain = "当前域名:";
constexpr const char* kApplyCaption = "申请域名(&D)";
constexpr const char* kBackupCaption = "备份域名(&D)";
constexpr const char* kSaveTitle = "请输入域名备份文件";
constexpr const char* kOpenTitle = "请输入域名备份文件名";
constexpr const char* kFilter = "域名备份文件 (*.dom)|*.DOM";
constexpr const char* kDefaultExt = "*.DOM";
constexpr const char* kHintCaption = "提示";
constexpr const char* kErrorCaption = "错误";
// The lines of a backup file.
constexpr const char* kDomainLine = "SERVERDOMAIN";
constexpr const char* kKeyLine = "DOMAINKEY";

constexpr size_t kKeyBuffer = 40;
constexpr size_t kMessageBuffer = 255;

using RegisterDomainFn = unsigned char (*)(const char* host, int port, const char* domain, char* key, char* message);
using UpdateIPFn = unsigned char (*)(const char* host, int port, const char* key, char* message);

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// Holds the settings' lock for a scope.
class TSettingsLock {
public:
    explicit TSettingsLock(const TDomainSettings& settings) : settings_(settings) { settings_.EnterLock(); }
    ~TSettingsLock() { settings_.LeaveLock(); }
    TSettingsLock(const TSettingsLock&) = delete;
    TSettingsLock& operator=(const TSettingsLock&) = delete;

private:
    const TDomainSettings& settings_;
};

// The library, loaded for one call and unloaded at the end of the scope.
class TDomainLibrary {
public:
    TDomainLibrary() : module_(win::LoadLibrary(kLibrary)) {}
    ~TDomainLibrary()
    {
        if (module_) win::FreeLibrary(module_);
    }
    TDomainLibrary(const TDomainLibrary&) = delete;
    TDomainLibrary& operator=(const TDomainLibrary&) = delete;

    template <typename F>
    F Entry(const char* name) const
    {
        return module_ ? reinterpret_cast<F>(win::GetProcAddress(module_, name)) : nullptr;
    }

private:
    win::HMODULE module_;
};

// The value of "name=value" lines found by name without regard to case: the first one, all
// that follows its first "=".
std::string valueOf(const TStringList& lines, const char* name)
{
    const QString wanted = text(name);
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string& line = lines[i];
        const size_t equals = line.find('=');
        if (equals != std::string::npos &&
            QString::fromStdString(line.substr(0, equals)).compare(wanted, Qt::CaseInsensitive) == 0)
            return line.substr(equals + 1);
    }
    return {};
}

}  // namespace

TDomainService ReadDomainServiceSettings()
{
    TDomainService service;
    TRegistry registry(win::KEY_READ);
    registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!registry.OpenKeyReadOnly(kNetKey)) return service;
    try {
        if (registry.ValueExists(kServiceHostValue)) {
            const std::string host = registry.ReadString(kServiceHostValue);
            if (!host.empty()) service.Host = host;
        }
        if (registry.GetDataType(kServicePortValue) == rdInteger) {
            const int port = registry.ReadInteger(kServicePortValue);
            if (port >= 1 && port <= 65535) service.Port = port;
        } else if (registry.ValueExists(kServicePortValue)) {
            const std::string value = registry.ReadString(kServicePortValue);
            int port = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (error == std::errc() && end == value.data() + value.size() && port >= 1 && port <= 65535)
                service.Port = port;
        }
    } catch (const ERegistryException&) {
        // A value of another type keeps its default.
    }
    return service;
}

void RefreshDomainAddress(const std::string& host, int port, const std::string& key)
{
    TDomainLibrary library;
    if (auto updateIP = library.Entry<UpdateIPFn>("UpdateIP")) {
        char message[kMessageBuffer] = {};
        updateIP(host.c_str(), port, key.c_str(), message);
    }
}

// ---- the main window's domain group --------------------------------------------------------

TDomainFeature::TDomainFeature(TCustomForm* mainForm, TLabel* lbDomain, TButton* btnRegisterDomain,
                               TDomainSettings settings, std::string programFolder)
    : mainForm_(mainForm),
      lbDomain_(lbDomain),
      btnRegisterDomain_(btnRegisterDomain),
      settings_(std::move(settings)),
      programFolder_(std::move(programFolder))
{
}

void TDomainFeature::ShowDomainState()
{
    std::string domain, key;
    {
        TSettingsLock lock(settings_);
        domain = settings_.ServerDomain;
        key = settings_.DomainKey;
    }
    if (domain.empty() || key.empty()) {
        lbDomain_->SetCaption(text(kNoDomain));
        btnRegisterDomain_->SetCaption(text(kApplyCaption));
        return;
    }
    lbDomain_->SetCaption(text(kCurrentDomain) + QString::fromStdString(domain));
    btnRegisterDomain_->SetCaption(text(kBackupCaption));
    RefreshDomainAddress(settings_.ServiceHost, settings_.ServicePort, key);
}

void TDomainFeature::storeDomain(const std::string& domain, const std::string& key)
{
    {
        TSettingsLock lock(settings_);
        settings_.ServerDomain = domain;
        settings_.DomainKey = key;
    }
    TRegistry registry;
    registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey(kNetKey, true)) throw ERegistryException(std::string("Failed to create key ") + kNetKey);
    registry.WriteString(kDomainValue, domain);
    registry.WriteString(kDomainKeyValue, key);
}

bool TDomainFeature::ApplyForDomain(const std::string& domain)
{
    TDomainLibrary library;
    auto registerDomain = library.Entry<RegisterDomainFn>("RegisterDomain");
    if (!registerDomain) {
        win::MessageBox(nullptr, text(kLibraryMissing), text(kErrorCaption), win::MB_ICONERROR);
        return false;
    }
    char key[kKeyBuffer] = {};
    char message[kMessageBuffer] = {};
    if (!registerDomain(settings_.ServiceHost.c_str(), settings_.ServicePort, domain.c_str(), key, message)) {
        // The buffers end in a zero whatever the library left in them.
        message[kMessageBuffer - 1] = '\0';
        win::MessageBox(nullptr, text(kApplyFailed) + QString::fromUtf8(message), text(kErrorCaption),
                        win::MB_ICONINFORMATION);
        return false;
    }
    key[kKeyBuffer - 1] = '\0';
    if (!*key) {
        win::MessageBox(nullptr, text(kNameTaken), text(kHintCaption), win::MB_ICONINFORMATION);
        return false;
    }
    storeDomain(domain, key);
    win::MessageBox(nullptr, text(kApplied), text(kHintCaption), win::MB_ICONINFORMATION);
    return true;
}

// The default folder of backup files: the program folder's "backup" folder, whatever the
// case of its name (the start-up makes it as "BackUp"), created when missing.
std::string TDomainFeature::backupFolder() const
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(programFolder_, ec))
        if (entry.is_directory(ec) &&
            QString::fromStdString(entry.path().filename().string()).compare(u"backup", Qt::CaseInsensitive) == 0)
            return entry.path().string() + "/";
    const std::string folder = programFolder_ + "backup/";
    std::filesystem::create_directories(folder, ec);
    return folder;
}

void TDomainFeature::btnRegisterDomainClick(TObject*)
{
    if (btnRegisterDomain_->Caption() == text(kApplyCaption)) {
        const std::string domain = InputString(text(kAskDomain), false).toStdString();
        if (domain.empty()) return;
        std::string current;
        {
            TSettingsLock lock(settings_);
            current = settings_.ServerDomain;
        }
        if (domain == current) {
            win::MessageBox(mainForm_, text(kSameDomain), text(kErrorCaption), win::MB_ICONINFORMATION);
            return;
        }
        if (ApplyForDomain(domain)) ShowDomainState();
        return;
    }

    TSaveDialog dialog(Application);
    dialog.Title = text(kSaveTitle);
    dialog.Filter = text(kFilter);
    dialog.DefaultExt = text(kDefaultExt);
    dialog.InitialDir = QString::fromStdString(backupFolder());
    dialog.Options = dialog.Options + TOpenOptions{ofOverwritePrompt, ofPathMustExist};
    if (!dialog.Execute()) return;
    TStringList lines;
    {
        TSettingsLock lock(settings_);
        lines.Add(std::string(kDomainLine) + "=" + settings_.ServerDomain);
        lines.Add(std::string(kKeyLine) + "=" + settings_.DomainKey);
    }
    lines.SaveToFile(dialog.FileName.toStdString());
}

void TDomainFeature::btnRestoreDomainClick(TObject*)
{
    TOpenDialog dialog(Application);
    dialog.Title = text(kOpenTitle);
    dialog.Filter = text(kFilter);
    dialog.DefaultExt = text(kDefaultExt);
    dialog.InitialDir = QString::fromStdString(backupFolder());
    dialog.Options = dialog.Options + TOpenOptions{ofFileMustExist};
    if (!dialog.Execute()) return;
    TStringList lines;
    lines.LoadFromFile(dialog.FileName.toStdString());
    const std::string domain = valueOf(lines, kDomainLine);
    const std::string key = valueOf(lines, kKeyLine);
    if (domain.empty() || key.empty()) return;
    storeDomain(domain, key);
    ShowDomainState();
}

// ---- the background refresh ------------------------------------------------------------------

TDomainRefreshThread::TDomainRefreshThread(TDomainSettings settings, std::function<bool()> updateWebKey,
                                           uint32_t intervalMs)
    : settings_(std::move(settings)), updateWebKey_(std::move(updateWebKey)), interval_(intervalMs)
{
    SetPriority(tpLower);
    Start();
}

TDomainRefreshThread::~TDomainRefreshThread()
{
    Stop();
    WaitFor();
}

void TDomainRefreshThread::Stop()
{
    Terminate();
    stopEvent_.SetEvent();
}

void TDomainRefreshThread::Execute()
{
    while (!Terminated() && stopEvent_.WaitFor(interval_) == TWaitResult::wrTimeout) {
        if (updateWebKey_) updateWebKey_();
        std::string domain, key;
        {
            TSettingsLock lock(settings_);
            domain = settings_.ServerDomain;
            key = settings_.DomainKey;
        }
        if (!domain.empty() && !key.empty()) RefreshDomainAddress(settings_.ServiceHost, settings_.ServicePort, key);
    }
    ReturnValue = 1;
}
