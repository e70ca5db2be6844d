// The handle of a module loaded by name (Modules.h), for headers that only pass it on.
#pragma once

namespace win {

struct TModuleRecord;
using HMODULE = TModuleRecord*;
using HINSTANCE = HMODULE;

}  // namespace win
