#include "platform/win/Modules.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/Windows.h"
#include "platform/win/FileUtil.h"
#include "platform/win/ModuleExports.h"
#include "platform/win/ModuleList.h"

namespace win {

struct TModuleRecord {
    std::string path;         // the shared object
    void* library = nullptr;  // dlopen's handle; null while it is being opened
    uintptr_t loadAddress = 0;
    const TModuleExport* exports = nullptr;
    int loads = 0;
};

std::recursive_mutex& detail::ModulesLock()
{
    // Recursive: a module's constructors may load modules while it is being loaded.
    static std::recursive_mutex lock;
    return lock;
}

namespace {

std::recursive_mutex& modulesLock() { return detail::ModulesLock(); }

std::vector<std::unique_ptr<TModuleRecord>>& modules()
{
    static std::vector<std::unique_ptr<TModuleRecord>> list;
    return list;
}

TModuleRecord* known(HMODULE module)
{
    for (auto& m : modules())
        if (m.get() == module) return m.get();
    return nullptr;
}

thread_local std::string lastModuleError;

bool endsWithText(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && vcl::SameText(std::string_view(s).substr(s.size() - n), suffix);
}

// "Foo.dll" -> "Foo"; "libFoo.so" -> "Foo".
std::string baseName(const std::string& file)
{
    std::string name = detail::FileNameOf(file);
    if (endsWithText(name, ".so")) {
        name.resize(name.size() - 3);
        if (name.rfind("lib", 0) == 0) name.erase(0, 3);
    } else if (endsWithText(name, ".dll") || endsWithText(name, ".bpl")) {
        name.resize(name.size() - 4);
    }
    return name;
}

bool isFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ModuleFileName(const std::string& moduleName)
{
    std::string name = detail::FileNameOf(moduleName);
    if (endsWithText(name, ".so")) return name;
    return "lib" + baseName(name) + ".so";
}

HMODULE LoadLibrary(const char* moduleName)
{
    if (!moduleName || !*moduleName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string name = moduleName;
    const std::string folder = name.find('/') == std::string::npos ? ProgramFolder() : detail::FolderOf(name);
    const std::string path = detail::ResolveCaseInsensitive(folder + ModuleFileName(name));
    if (!isFile(path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }

    std::lock_guard guard(modulesLock());
    for (auto& m : modules())
        if (m->path == path) {
            ++m->loads;
            return m.get();
        }
    // Listed before it is opened, so that its static initializers find their own module.
    auto& list = modules();
    list.push_back(std::make_unique<TModuleRecord>());
    TModuleRecord* record = list.back().get();
    record->path = path;
    record->loads = 1;
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        list.erase(std::find_if(list.begin(), list.end(), [&](const auto& m) { return m.get() == record; }));
        const char* why = ::dlerror();
        lastModuleError = why ? why : "cannot load " + path;
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    link_map* map = nullptr;
    if (::dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map) record->loadAddress = map->l_addr;
    record->exports = static_cast<const TModuleExport*>(::dlsym(library, MW_MODULE_EXPORTS_SYMBOL));
    record->library = library;
    return record;
}

BOOL FreeLibrary(HMODULE module)
{
    std::unique_ptr<TModuleRecord> gone;
    {
        std::lock_guard guard(modulesLock());
        TModuleRecord* m = known(module);
        if (!m) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (--m->loads > 0) return TRUE;
        auto& list = modules();
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == m; });
        gone = std::move(*it);
        list.erase(it);
        if (gone->library) ::dlclose(gone->library);
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, const char* procName)
{
    std::lock_guard guard(modulesLock());
    TModuleRecord* m = known(module);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* address = nullptr;
    if (procName && m->library) {
        for (const TModuleExport* e = m->exports; e && e->Name; ++e)
            if (std::strcmp(e->Name, procName) == 0) {
                address = e->Address;
                break;
            }
        if (!address) address = ::dlsym(m->library, procName);
    }
    if (!address) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

std::string GetModuleName(HMODULE module)
{
    if (!module) {
        char buffer[4096];
        ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    std::lock_guard guard(modulesLock());
    TModuleRecord* m = known(module);
    return m ? m->path : std::string();
}

DWORD GetModuleFileName(HMODULE module, char* buffer, DWORD size)
{
    if (module) {
        std::lock_guard guard(modulesLock());
        if (!known(module)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
    }
    const std::string path = GetModuleName(module);
    if (size == 0 || !buffer) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const DWORD n = static_cast<DWORD>(std::min<size_t>(path.size(), size - 1));
    std::memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
    if (path.size() >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return n;
}

std::string LastModuleError() { return lastModuleError; }

HMODULE FindHInstance(const void* address)
{
    Dl_info info {};
    link_map* map = nullptr;
    if (!::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return nullptr;
    std::lock_guard guard(modulesLock());
    if (HMODULE module = detail::ModuleAt(map->l_addr)) return module;
    // A module still being opened (its static initializers run): known by the path it is
    // opened under, which the loader keeps as its name.
    for (auto& m : modules())
        if (!m->library && map->l_name && m->path == map->l_name) {
            m->loadAddress = map->l_addr;
            return m.get();
        }
    return nullptr;
}

uintptr_t detail::ModuleLoadAddress(HMODULE module)
{
    TModuleRecord* m = known(module);
    return m ? m->loadAddress : 0;
}

std::vector<uintptr_t> detail::ModuleLoadAddresses()
{
    std::vector<uintptr_t> addresses;
    for (auto& m : modules())
        if (m->loadAddress) addresses.push_back(m->loadAddress);
    return addresses;
}

HMODULE detail::ModuleAt(uintptr_t loadAddress)
{
    for (auto& m : modules())
        if (m->loadAddress && m->loadAddress == loadAddress) return m.get();
    return nullptr;
}

}  // namespace win

namespace vcl {

namespace {

void callEntry(win::HMODULE module, const char* name)
{
    if (auto entry = reinterpret_cast<void (*)()>(win::GetProcAddress(module, name))) entry();
}

}  // namespace

win::HMODULE LoadPackage(const std::string& name)
{
    win::HMODULE module = win::LoadLibrary(name.c_str());
    if (!module) {
        std::string reason = win::GetLastError() == win::ERROR_MOD_NOT_FOUND ? "The specified module could not be found."
                                                                           : win::LastModuleError();
        throw EPackageError("Can't load package " + name + ".\n" + reason);
    }
    try {
        callEntry(module, "Initialize");
    } catch (...) {
        win::FreeLibrary(module);
        throw;
    }
    return module;
}

void UnloadPackage(win::HMODULE module)
{
    callEntry(module, "Finalize");
    win::FreeLibrary(module);
}

}  // namespace vcl
