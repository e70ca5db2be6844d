// For the authors of modules that the suite loads by name (runtime packages and outside
// libraries): the table that maps entry names which are not C identifiers ("@SysLoad$qv",
// "@Upgrade$qip19Classes@TStringList") to the functions behind them. GetProcAddress looks a
// name up in this table first, then among the module's plain exported symbols.
//
//     extern "C" int SysLoad();
//     MW_MODULE_EXPORTS(MW_EXPORT("@SysLoad$qv", SysLoad), MW_EXPORT("@SysUnload$qv", SysUnload));
//
// A runtime package may also export the plain functions "Initialize" and "Finalize"
// (void()), which LoadPackage and UnloadPackage call, as the package loader does.
#pragma once

namespace win {

struct TModuleExport {
    const char* Name;
    void* Address;
};

}  // namespace win

// The symbol under which a module's table is found.
#define MW_MODULE_EXPORTS_SYMBOL "MwModuleExports"

#define MW_EXPORT(name, function) \
    win::TModuleExport { name, reinterpret_cast<void*>(&function) }

// Defines the module's table; the list ends with a null entry.
#define MW_MODULE_EXPORTS(...)                                                                  \
    extern "C" __attribute__((visibility("default"))) const win::TModuleExport MwModuleExports[] = { \
        __VA_ARGS__, win::TModuleExport{nullptr, nullptr}}
