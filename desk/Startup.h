// The entry of the desktop shell: one running client per desktop, the splash window, the
// public package and the thirteen business packages loaded in a fixed order, the message
// loop, and everything unloaded in reverse order at the end. GUI thread.
#pragma once

#include <string>

#include "platform/win/ModuleHandle.h"

struct TBusinessPackage {
    const char* File;
    const char* Load;    // the exported names of the entries, looked up exactly
    const char* Unload;
};

// In load order.
extern const TBusinessPackage BusinessPackages[13];

// The class of the main window: GetProductName(), cut to the 63 characters a class name holds.
std::string MainWindowClassName();

// The program: returns 0 on every path. The application object must exist.
int WinMain();
// The first start of a program folder that holds no packages.ini writes the settings of the
// installed product for the stand-ins of the maker's packages: the networked client of the
// server that the registry names ([Server] Use=1) in the Crest edition. A folder that holds
// one keeps it as it is. A file that cannot be written is reported on stderr; the program
// then runs on the stand-ins' defaults.
void WriteFirstStartSettings();
// False when another client runs on this desktop (it is told to come to the front); otherwise
// shows the splash window, reads the single-machine login and starts the messenger.
bool CheckBeforeStart();
// PubLoad, MainLoad, then the thirteen packages, each loaded and its load entry called. What a
// load or an entry raises goes on to the caller; the packages loaded so far stay recorded.
void LoadBusinessPackages();
// The loaded packages from the last to the first (unload entry, then unload), MainUnload,
// PubUnload.
void UnloadBusinessPackages();
// Calls the entry of that exact name without arguments and gives its result; 0 when the
// module has none. A null module ends the program (a misuse).
int CallPackageEntry(win::HMODULE module, const char* entry);
