// The address of the client's server in the registry: the key of the net settings under
// HKEY_CURRENT_USER in network mode, HKEY_LOCAL_MACHINE otherwise.
#include "desk/MainForm.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/win/Registry.h"
#include "settings/SharedSettings.h"

using namespace vcl;

namespace {

constexpr const char* kServerKey = "Software\\Merrowline\\MWNova\\net";
constexpr const char* kPortValue = "ServerPort";
constexpr const char* kServerValue = "MWServer";
constexpr const char* kThisComputer = ".";

// The registry opened at the server key of the mode's root (the key is made when missing).
class TServerKey {
public:
    TServerKey()
    {
        reg_.SetRootKey(IsNetWork() ? win::HKEY_CURRENT_USER : win::HKEY_LOCAL_MACHINE);
        reg_.OpenKey(kServerKey, true);
    }
    TRegistry* operator->() { return &reg_; }

private:
    TRegistry reg_;
};

}  // namespace

int TMainForm::ReadServerPort()
{
    TServerKey key;
    const sharedsettings::TPortSetting setting = sharedsettings::ParsePortSetting(key->ReadString(kPortValue));
    if (setting.WriteDefault) key->WriteString(kPortValue, std::to_string(setting.Port));
    return setting.Port;
}

void TMainForm::WriteServerPort(int port)
{
    TServerKey key;
    key->WriteString(kPortValue, std::to_string(port));
}

std::string TMainForm::ReadServerName()
{
    if (!IsNetWork()) return kThisComputer;
    TServerKey key;
    return key->ReadString(kServerValue);
}

void TMainForm::WriteServerName(const std::string& name)
{
    TServerKey key;
    key->WriteString(kServerValue, name);
}
