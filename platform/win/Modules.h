// Modules loaded by name at run time: outside libraries (LoadLibrary), runtime packages
// (LoadPackage) and their entries (GetProcAddress). Their resources: Resources.h.
//
// Names: a module named "Foo.dll" or "Foo.bpl" (any case of the extension; a name without
// extension too) is the shared object "libFoo.so"; a name ending in ".so" is taken as it is.
// A name without a folder is looked up in the program folder (win::ProgramFolder()), a name
// with one in that folder; the file is found there without regard to the case of its name.
//
// Loading a module that is loaded already gives the same handle and counts one more load;
// each load is undone by one FreeLibrary. Any thread may load and free modules.
#pragma once

#include <string>

#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/win/ModuleHandle.h"
#include "platform/win/WinTypes.h"

namespace win {

// An entry of a module; cast it to the entry's real type before calling it (this type casts
// to any function type without a warning).
using FARPROC = void (*)();

// The shared object's file name for a module name ("QB_CRM.bpl" -> "libQB_CRM.so").
std::string ModuleFileName(const std::string& moduleName);

// Loads a module; null when it cannot be found (ERROR_MOD_NOT_FOUND) or loaded
// (ERROR_BAD_FORMAT; the loader's text is then in LastModuleError()).
HMODULE LoadLibrary(const char* moduleName);
// Undoes one load; the module is unloaded with its last one. FALSE for an unknown handle.
BOOL FreeLibrary(HMODULE module);
// The entry of that exact (case-sensitive) name: from the module's table of entry names, else
// its exported symbol; null when there is none (ERROR_PROC_NOT_FOUND).
FARPROC GetProcAddress(HMODULE module, const char* procName);
// The full path of a loaded module's file; of the program itself for a null module. Copies at most size - 1 bytes and a terminating
// zero; gives the length copied, or size with ERROR_INSUFFICIENT_BUFFER when it was cut.
DWORD GetModuleFileName(HMODULE module, char* buffer, DWORD size);
// The same path as a text; "" for an unknown handle.
std::string GetModuleName(HMODULE module);
// Why the last LoadLibrary of the calling thread that found a file could not load it.
std::string LastModuleError();

// The module loaded by LoadLibrary whose code or data holds address; null for the program
// and the libraries it started with (and for an address of no module).
HMODULE FindHInstance(const void* address);

namespace detail {
// One per program or library (hidden): its address tells whose code asks.
inline const char ModuleAnchor __attribute__((visibility("hidden"))) = 0;
}  // namespace detail

// The module of the calling code: null in the program, the package's handle in a package.
__attribute__((visibility("hidden"))) inline HINSTANCE HInstance() { return FindHInstance(&detail::ModuleAnchor); }

}  // namespace win

namespace vcl {

// Raised by LoadPackage: "Can't load package <name>.\n<reason>".
class EPackageError : public Exception {
public:
    using Exception::Exception;
};

// Loads a runtime package and calls its "Initialize" entry when it has one. When the package
// cannot be loaded, raises EPackageError naming it; an exception of "Initialize" unloads the
// package again and goes on to the caller.
win::HMODULE LoadPackage(const std::string& name);
// Calls the package's "Finalize" entry when it has one, then unloads it. What the package
// made (forms, components of its classes) must be freed first: its code goes with it.
void UnloadPackage(win::HMODULE module);

}  // namespace vcl
