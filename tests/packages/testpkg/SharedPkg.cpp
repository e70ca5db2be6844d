// A runtime package for the package tests: it uses the platform of the program that loads
// it, through the shared libraries, and answers what it sees.
#include <typeinfo>

#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/ui/Forms.h"
#include "platform/win/Modules.h"

extern "C" {

void Initialize() { vcl::RegisterComponents("Shared package", {"TSharedThing"}); }

vcl::TApplication* PackageApplication() { return vcl::Application; }

// A list of the program's: reads one of its values and adds a line.
int TakeList(vcl::TStringList* list)
{
    list->Add("Seen=" + list->Values("Goods"));
    return list->Count();
}

// Raises the platform's EConvertError for a text that is no integer.
int ParseInPackage(const char* text) { return vcl::StrToInt(text); }

// Calls back into the program and tells which platform exception came back: 1 EAbort, 2 any
// other vcl::Exception, 0 none.
int CallProgram(void (*callback)())
{
    try {
        callback();
    } catch (const vcl::EAbort&) {
        return 1;
    } catch (const vcl::Exception&) {
        return 2;
    }
    return 0;
}

// Addresses of platform objects as the package's code sees them.
void PlatformIdentity(const void** out)
{
    out[0] = &typeid(vcl::Exception);
    out[1] = &typeid(vcl::TComponent);
    out[2] = &vcl::Application;
    out[3] = reinterpret_cast<const void*>(&vcl::RegisterComponents);
    out[4] = reinterpret_cast<const void*>(&win::LoadLibrary);
}

}  // extern "C"
