#include "platform/win/Resources.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win/ModuleList.h"

namespace win {

namespace {

// The note that mw_add_resources puts into a program or library: name "mwnova", type 1, and
// as its descriptor the distance (64 bits) from the descriptor to the resource table.
constexpr char noteName[] = "mwnova";
constexpr Elf64_Word noteType = 1;

struct TSearch {
    std::string_view name;
    std::string_view type;
    // Which objects to look into: the one at loadAddress, or (program) any that is not a module.
    bool program = false;
    uintptr_t loadAddress = 0;
    std::vector<uintptr_t> modules;
    std::optional<std::string_view> found;
};

size_t roundUp(size_t n, size_t alignment) { return (n + alignment - 1) / alignment * alignment; }

const TResourceEntry* findIn(const TResourceEntry* table, const TSearch& search)
{
    for (const TResourceEntry* e = table; e->Type; ++e)
        if (vcl::SameText(e->Type, search.type) && vcl::SameText(e->Name, search.name)) return e;
    return nullptr;
}

// Walks the notes of one loaded object for resource tables.
const TResourceEntry* searchObject(const dl_phdr_info& object, const TSearch& search)
{
    for (int i = 0; i < object.dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = object.dlpi_phdr[i];
        if (segment.p_type != PT_NOTE) continue;
        const size_t alignment = segment.p_align == 8 ? 8 : 4;
        const char* at = reinterpret_cast<const char*>(object.dlpi_addr + segment.p_vaddr);
        const char* end = at + segment.p_memsz;
        while (static_cast<size_t>(end - at) >= sizeof(Elf64_Nhdr)) {
            Elf64_Nhdr note;
            std::memcpy(&note, at, sizeof note);
            const size_t nameSize = roundUp(note.n_namesz, alignment);
            const size_t length = sizeof note + nameSize + roundUp(note.n_descsz, alignment);
            if (length > static_cast<size_t>(end - at)) break;
            const char* name = at + sizeof note;
            const char* desc = name + nameSize;
            if (note.n_type == noteType && note.n_namesz == sizeof noteName && note.n_descsz == sizeof(int64_t) &&
                std::memcmp(name, noteName, sizeof noteName) == 0) {
                int64_t distance;
                std::memcpy(&distance, desc, sizeof distance);
                if (const TResourceEntry* e = findIn(reinterpret_cast<const TResourceEntry*>(desc + distance), search))
                    return e;
            }
            at += length;
        }
    }
    return nullptr;
}

int visitObject(dl_phdr_info* object, size_t, void* data)
{
    auto& search = *static_cast<TSearch*>(data);
    if (search.program) {
        if (std::find(search.modules.begin(), search.modules.end(), object->dlpi_addr) != search.modules.end()) return 0;
    } else if (object->dlpi_addr != search.loadAddress) {
        return 0;
    }
    const TResourceEntry* e = searchObject(*object, search);
    if (!e) return 0;
    search.found = std::string_view(reinterpret_cast<const char*>(e->Data), e->Size);
    return 1;  // found: stop
}

}  // namespace

std::optional<std::string> LoadResourceBytes(HINSTANCE instance, std::string_view name, std::string_view type)
{
    TSearch search;
    search.name = name;
    search.type = type;
    std::lock_guard guard(detail::ModulesLock());
    if (instance) {
        search.loadAddress = detail::ModuleLoadAddress(instance);
        if (!search.loadAddress) return std::nullopt;
    } else {
        search.program = true;
        search.modules = detail::ModuleLoadAddresses();
    }
    // The program comes first in the loader's list, then the libraries in the order loaded.
    // The lock keeps the module loaded while its bytes are copied.
    ::dl_iterate_phdr(visitObject, &search);
    if (!search.found) return std::nullopt;
    return std::string(*search.found);
}

std::optional<std::string> LoadResourceBytes(HINSTANCE instance, int id, std::string_view type)
{
    return LoadResourceBytes(instance, std::to_string(id), type);
}

}  // namespace win

namespace vcl {

TResourceStream::TResourceStream(win::HINSTANCE instance, int resId, const char* resType)
    : TResourceStream(instance, std::to_string(resId), resType)
{
}

TResourceStream::TResourceStream(win::HINSTANCE instance, const std::string& resName, const char* resType)
{
    const auto bytes = win::LoadResourceBytes(instance, resName, resType ? resType : "");
    if (!bytes) {
        const std::string_view text = SResNotFound;
        const size_t at = text.find("%s");
        throw EResNotFound(std::string(text.substr(0, at)) + resName + std::string(text.substr(at + 2)));
    }
    Write(bytes->data(), static_cast<int64_t>(bytes->size()));
    SetPosition(0);
}

}  // namespace vcl
