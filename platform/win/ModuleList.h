// The list of modules that LoadLibrary keeps, for the units of this folder that look into
// the loaded modules (resources). Internal to platform/win.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win/Modules.h"

namespace win::detail {

// Guards the list; a module is never unloaded while it is held. The functions below need it.
std::recursive_mutex& ModulesLock();

// Where the loader placed a loaded module's shared object (its link map's l_addr, which
// dl_iterate_phdr reports as dlpi_addr); 0 for an unknown handle.
uintptr_t ModuleLoadAddress(HMODULE module);
// The same of every loaded module.
std::vector<uintptr_t> ModuleLoadAddresses();
// The loaded module placed at loadAddress; null when none is.
HMODULE ModuleAt(uintptr_t loadAddress);

}  // namespace win::detail
