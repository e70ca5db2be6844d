// For the authors of programs and modules: the table of resources that mw_add_resources
// (CMake) compiles into a program or library. Reading resources: Resources.h.
#pragma once

namespace win {

// One resource; a null Type ends a table.
struct TResourceEntry {
    const char* Type;
    const char* Name;
    const unsigned char* Data;
    unsigned long Size;
};

}  // namespace win
