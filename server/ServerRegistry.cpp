// The main form's settings in the registry: the listening port and the scrambled values.
#include <QString>

#include "platform/win/Registry.h"
#include "settings/SharedSettings.h"
#include "server/Serverform.h"
#include "server/Servermacro.h"

using namespace vcl;

namespace {

const char* const NetKey = "Software\\Merrowline\\MWNova\\net";
const char* const ScrambledKey = "SOFTWARE\\Merrowline";
const char* const PortValue = "ServerPort";
// Scrambled values are read back up to this many bytes.
constexpr int ScrambledValueLimit = 128;

void WritePort(win::HKEY root, int port)
{
    TRegistry registry;
    registry.SetRootKey(root);
    registry.OpenKey(NetKey, true);
    registry.WriteString(PortValue, std::to_string(port));
}

}  // namespace

int TMwServerForm::ReadServerPort()
{
    TRegistry registry;
    registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
    registry.OpenKey(NetKey, true);
    std::string text;
    try {
        text = registry.ReadString(PortValue);
    } catch (const ERegistryException&) {
        // A value of another type reads as no number.
    }
    const sharedsettings::TPortSetting setting = sharedsettings::ParsePortSetting(text);
    if (setting.WriteDefault) registry.WriteString(PortValue, std::to_string(setting.Port));
    return setting.Port;
}

void TMwServerForm::WriteServerPort(int port)
{
    WritePort(win::HKEY_LOCAL_MACHINE, port);
    ServerChannel->SetPort(port);
    lblPort->SetCaption(QString::number(port));
    if (servermacro::IsOneUserBuild()) WritePort(win::HKEY_CURRENT_USER, port);
}

int TMwServerForm::ReadBinaryValue(const std::string& key, const std::string& name, int size, void* buffer)
{
    TRegistry registry;
    registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey(key, true)) return 0;
    try {
        return registry.ReadBinaryData(name, buffer, size);
    } catch (const ERegistryException&) {
        // Another type, or longer than the buffer: not a value of ours.
        return 0;
    }
}

void TMwServerForm::WriteBinaryValue(const std::string& key, const std::string& name, int count, const void* bytes)
{
    TRegistry registry;
    registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
    registry.OpenKey(key, true);
    registry.WriteBinaryData(name, bytes, count);
}

std::string TMwServerForm::ReadScrambledValue(const std::string& name)
{
    char buffer[ScrambledValueLimit];
    const int count = ReadBinaryValue(ScrambledKey, name, ScrambledValueLimit, buffer);
    if (count <= 0) return {};
    return sharedsettings::ScrambleBytes(std::string_view(buffer, static_cast<size_t>(count)));
}

bool TMwServerForm::WriteScrambledValue(const std::string& text, const std::string& name)
{
    const std::string scrambled = sharedsettings::ScrambleBytes(text);
    WriteBinaryValue(ScrambledKey, name, static_cast<int>(scrambled.size()), scrambled.data());
    return true;
}
