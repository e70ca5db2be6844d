// The account-set commands and the dispatchers of the two small menus.
#pragma once

// MainMenu1's dispatcher (an account set open, not started yet), and MainMenu2's (none open).
void AccountSetMenuCommand(int tag);
void AccountSetMenu2Command(int tag);
// The full menu's account-set commands: 101 new, 103 close, 110 backup, 111 restore, 112
// maintenance.
void RunAccountSetCommand(int tag, bool posRunning);
// Opens the edition's help file (desk/ShellStarts.cpp).
void ShowHelpFile();
// Runs the account-set maintenance package with a command: 0 maintenance, 1 backup, 2 restore.
void RunUpgradePackage(int command);
