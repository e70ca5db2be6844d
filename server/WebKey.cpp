/*
 * Fetches the web key from an outside library and keeps the first one obtained. SessionLock is not
 * held during the library call, so two threads may both fetch a key.
 */
#include "server/WebKey.h"

#include <cstring>
#include <string>

#include "platform/win/Modules.h"
#include "settings/SharedSettings.h"
#include "server/Serverpublic.h"

namespace {

using TGetGuid = void (*)(const char* keyGuid, const char* tag, char* buffer);

bool haveWebKey()
{
    TSessionLockGuard guard;
    return !WebKey.empty();
}

}  // namespace

bool UpdateWebKey()
{
    if (haveWebKey()) return true;
    std::string keyGuid;
    {
        TSessionLockGuard guard;
        keyGuid = KeyGuid;
    }
    const win::HMODULE library = win::LoadLibrary((MainDirectory + "Sealkit.dll").c_str());
    if (!library) return false;
    if (auto getGuid = reinterpret_cast<TGetGuid>(win::GetProcAddress(library, "GetGuid"))) {
        // Zeroed, so a library that writes nothing leaves an empty text, which counts as no key.
        char buffer[32] = {};
        const std::string tag(sharedsettings::WebKeyTag);
        try {
            getGuid(keyGuid.c_str(), tag.c_str(), buffer);
        } catch (...) {
            buffer[0] = '\0';
        }
        buffer[sizeof buffer - 1] = '\0';  // at most 31 characters, whatever the library left
        TSessionLockGuard guard;
        // Tested again because another thread may have stored its key meanwhile.
        if (WebKey.empty()) WebKey = buffer;
    }
    win::FreeLibrary(library);
    return haveWebKey();
}
