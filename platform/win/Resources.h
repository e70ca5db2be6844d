// Resources of the program and of the modules it loads: pictures, icons, cursors and data
// found by type and by name or integer id, as the system's resource API finds them.
//
// Resources are compiled into the program or library that owns them (CMake:
// mw_add_resources(<target> <TYPE> <NAME> <FILE> ...)), so they travel with it and cannot go
// missing from a folder: a picture pack is a library holding nothing but resources. Each
// program or library carries a table of its resources that the loader finds through an ELF
// note; nothing is registered at start-up, so resources can be read from any static
// initializer.
//
// Whose resources: a module loaded by LoadLibrary/LoadPackage has those compiled into its
// own shared object; the program (a null instance) has those of the executable and of the
// libraries it started with (the platform libraries, linked controls), the executable's
// first. HInstance() names the module of the calling code, as the VCL's HInstance does.
//
// Types, matched without regard to case like names: RT_BITMAP holds .bmp files (or another
// picture format that the GUI reads), RT_ICON .ico files, RT_CURSOR .cur files (with their
// hot spot), RT_RCDATA any bytes; a type of one's own ("BMP") holds what its users agree on.
// A resource named by an integer id is found under the id's decimal text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/win/ModuleResources.h"
#include "platform/win/Modules.h"

namespace win {

inline constexpr const char* RT_BITMAP = "BITMAP";
inline constexpr const char* RT_ICON = "ICON";
inline constexpr const char* RT_CURSOR = "CURSOR";
inline constexpr const char* RT_RCDATA = "RCDATA";

// A copy of the bytes of a resource of instance (null: the program); nullopt when it has
// none of that type and name, or instance is no loaded module. Any thread.
std::optional<std::string> LoadResourceBytes(HINSTANCE instance, std::string_view name, std::string_view type);
std::optional<std::string> LoadResourceBytes(HINSTANCE instance, int id, std::string_view type);

}  // namespace win

namespace vcl {

// Raised by TResourceStream.
class EResNotFound : public Exception {
public:
    using Exception::Exception;
};

// Its text, %s being the resource's name or id.
inline constexpr const char* SResNotFound = "Resource %s not found";

// A copy of one resource's bytes, positioned at its start. Raises EResNotFound when
// instance (null: the program) has no such resource.
class TResourceStream : public TMemoryStream {
public:
    TResourceStream(win::HINSTANCE instance, int resId, const char* resType);
    TResourceStream(win::HINSTANCE instance, const std::string& resName, const char* resType);
};

}  // namespace vcl
