// The background refresh: it obtains a web key that was missing at start-up, and ends when
// its stop event is set.
#include "ServerFixture.h"
#include "platform/win/Modules.h"
#include "server/DomainThread.h"
#include "server/ServerSettings.h"

using namespace servertest;

TEST(DomainThread, ObtainsAMissingWebKeyAndEndsOnItsStopEvent)
{
    TServerEnvironment env(false);
    InitServerGlobals();
    MainDirectory = env.Home().string() + "/";
    KeyGuid = "6F1D2C3A-0B7E-4C55-9B1A-2E3D4C5B6A01";
    vcl::TEvent stop(false, false);
    auto webKey = [] {
        TSessionLockGuard guard;
        return WebKey;
    };
    {
        TDomainRefreshThread thread(stop, 5);
        thread.Start();
        env.AddSealkit();  // the library appears while the program runs
        EXPECT_TRUE(loopback::WaitUntil([&] { return !webKey().empty(); }));
        stop.SetEvent();
        EXPECT_EQ(thread.WaitFor(), 1);
    }
    // The key is Sealkit's for this run's GUID and the build's tag.
    const win::HMODULE sealkit = win::LoadLibrary((MainDirectory + "Sealkit.dll").c_str());
    auto getGuid = reinterpret_cast<void (*)(const char*, const char*, char*)>(win::GetProcAddress(sealkit, "GetGuid"));
    char expected[32] = {};
    getGuid(KeyGuid.c_str(), std::string(serversettings::WebKeyTag).c_str(), expected);
    win::FreeLibrary(sealkit);
    EXPECT_EQ(webKey(), expected);
    InitServerGlobals();
}
