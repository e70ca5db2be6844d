// A runtime package for the module tests: entries under names that are not C identifiers,
// the package's initialisation and finalisation, and a plain exported function.
#include "platform/win/ModuleExports.h"
#include "platform/win/Modules.h"
#include "platform/win/Resources.h"

namespace {
int initialized = 0;
int* finalizedCounter = nullptr;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void Initialize() { ++initialized; }

__attribute__((visibility("default"))) void Finalize()
{
    --initialized;
    if (finalizedCounter) ++*finalizedCounter;
}

__attribute__((visibility("default"))) int InitCount() { return initialized; }

__attribute__((visibility("default"))) void CountFinalizeIn(int* counter) { finalizedCounter = counter; }

}  // extern "C"

namespace {
int TestLoad() { return 4711; }
int Upgrade(int command, void* settings) { return settings ? command * 10 : -1; }
}  // namespace

MW_MODULE_EXPORTS(MW_EXPORT("@TestLoad$qv", TestLoad), MW_EXPORT("@Upgrade$qip19Classes@TStringList", Upgrade));

// The package's own module and resource, as its code sees them, now and while it was opened.
namespace {
struct TSeen {
    win::HINSTANCE instance = win::HInstance();
    std::string greeting = win::LoadResourceBytes(instance, "Greeting", win::RT_RCDATA).value_or("");
};
const TSeen seenAtStart;
}  // namespace

extern "C" {
__attribute__((visibility("default"))) win::HINSTANCE PackageInstance() { return win::HInstance(); }
__attribute__((visibility("default"))) win::HINSTANCE InstanceAtStart() { return seenAtStart.instance; }
__attribute__((visibility("default"))) const char* GreetingAtStart() { return seenAtStart.greeting.c_str(); }
}  // extern "C"
