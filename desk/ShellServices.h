// The shell's side towards the business packages: MainLoad, run right after the public
// package's PubLoad and before any business package loads, MainUnload, and Main_Call, the one
// handler behind the shell's 47 service names. GUI thread only: the packages call the services
// synchronously from their own code on that thread.
#pragma once

#include <string>

#include "desk/CrmBridge.h"

class MWParams;

// Installs the main window's exception handler, registers the shell's services and the CRM
// bridge, and ends the processes that MWProcess.txt lists. The main window must exist.
void MainLoad();
// Does nothing (the registrations end with the public package).
void MainUnload();

// The handler of the shell's services. The name and the argument count after upper-casing
// ASCII letters; a name without a row does nothing. Returns 0, or E_FAIL when one of the
// services that need a bag (GETCOMPONENTREF ... SETMENUITEMCAPTION) gets none. What a called
// main-window member, business function or package raises goes on to the caller; so do the
// conversion errors of a port text (SETSERVER), a command number (Upgrade) and an
// authentication setting (SendMWEmail).
long Main_Call(const std::string& name, const std::string& argument, MWParams* params);

// The service names in the order they are registered.
extern const char* const ShellServiceNames[47];

// Ends every running process of this user whose program file name a line of MWProcess.txt (in
// the program folder) names: the line, lower-cased, equals the name lower-cased with ASCII
// rules (lines are taken as they stand, blanks included). The client's own process is never
// ended. A missing or unreadable file ends nothing.
void KillListedProcesses();

