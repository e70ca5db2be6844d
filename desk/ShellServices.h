// The shell's side towards the business packages: MainLoad, run right after the public
// package's PubLoad and before any business package loads, and MainUnload.
#pragma once

#include <string>

class MWParams;

// Installs the main window's exception handler, registers the shell's services and the CRM
// bridge, and ends the processes that MWProcess.txt lists.
void MainLoad();
// Does nothing (the registrations end with the public package).
void MainUnload();

// The one handler behind the shell's service names.
long Main_Call(const std::string& name, const std::string& argument, MWParams* params);
void RegisterCrmFunctions();
void KillListedProcesses();
