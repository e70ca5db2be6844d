#include "platform/win/Modules.h"

#include <dirent.h>
#include <dlfcn.h>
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

namespace win {

struct TModuleRecord {
    std::string path;            // the shared object, or the resource folder of a module without code
    std::string resourceFolder;  // "<folder>/<name>.res", which may not exist
    void* library = nullptr;     // dlopen's handle; null for a module without code
    const TModuleExport* exports = nullptr;
    int loads = 0;
};

namespace {

std::recursive_mutex& modulesLock()
{
    // Recursive: a module's constructors may load modules while it is being loaded.
    static std::recursive_mutex lock;
    return lock;
}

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

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
    const std::string library = detail::ResolveCaseInsensitive(folder + ModuleFileName(name));
    const std::string resources = detail::ResolveCaseInsensitive(folder + baseName(name) + ".res");
    const bool hasCode = isFile(library);
    if (!hasCode && !isFolder(resources)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const std::string path = hasCode ? library : resources;

    std::lock_guard guard(modulesLock());
    for (auto& m : modules())
        if (m->path == path) {
            ++m->loads;
            return m.get();
        }
    auto record = std::make_unique<TModuleRecord>();
    record->path = path;
    record->resourceFolder = resources;
    record->loads = 1;
    if (hasCode) {
        record->library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!record->library) {
            const char* why = ::dlerror();
            lastModuleError = why ? why : "cannot load " + path;
            SetLastError(ERROR_BAD_FORMAT);
            return nullptr;
        }
        record->exports = static_cast<const TModuleExport*>(::dlsym(record->library, MW_MODULE_EXPORTS_SYMBOL));
    }
    modules().push_back(std::move(record));
    return modules().back().get();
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

namespace {

std::string findResource(win::HINSTANCE instance, const std::string& name, const char* type)
{
    std::string folder;
    {
        std::lock_guard guard(win::modulesLock());
        win::TModuleRecord* m = win::known(instance);
        if (!m || !type) return {};
        folder = m->resourceFolder;
    }
    const std::string typeFolder = win::detail::ResolveCaseInsensitive(folder + "/" + type);
    std::vector<std::string> matches;
    if (DIR* dir = ::opendir(typeFolder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string_view file = entry->d_name;
            if (SameText(file, name) || (file.size() > name.size() && file[name.size()] == '.' && SameText(file.substr(0, name.size()), name)))
                matches.emplace_back(file);
        }
        ::closedir(dir);
    }
    if (matches.empty()) return {};
    std::sort(matches.begin(), matches.end());
    return typeFolder + "/" + matches.front();
}

}  // namespace

TResourceStream::TResourceStream(win::HINSTANCE instance, int resId, const char* resType)
    : TResourceStream(instance, std::to_string(resId), resType)
{
}

TResourceStream::TResourceStream(win::HINSTANCE instance, const std::string& resName, const char* resType)
{
    const std::string file = findResource(instance, resName, resType);
    std::string bytes;
    if (file.empty() || !win::detail::ReadWholeFile(file, bytes)) throw EResNotFound("Resource " + resName + " not found");
    Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    SetPosition(0);
}

}  // namespace vcl
