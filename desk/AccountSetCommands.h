// The account-set commands (new, open, close, backup, restore, maintenance, start), the
// dispatchers of the two small menus that carry most of them, and the help-file opener.
// GUI thread only; what a called service or QB_Upgrade raises goes on to the caller unless a
// command says otherwise.
#pragma once

#include <memory>
#include <string>

namespace vcl {
class TStringList;
}

// MainMenu1's dispatcher (an account set open, not started yet; also the full menu's Tag 219),
// and MainMenu2's (none open). A Tag without a row does nothing.
void AccountSetMenuCommand(int tag);
void AccountSetMenu2Command(int tag);
// The full menu's account-set commands: 101 new, 103 close, 110 backup, 111 restore, 112
// maintenance; posRunning: the POS front end's window was found when the command came.
void RunAccountSetCommand(int tag, bool posRunning);

// Command 102 in all three menus: the account-set selection (TMainForm::OpenAccountSet), once
// the server can be reached. When it cannot, the user is told so and the shell stays as it
// was: its windows, account set and menus.
void OpenAccountSetCommand();
// "CreateDatabase", then the menus of the account set, then "SetShopMenu".
void RunCreateDatabase();
// Closes the child windows and the account set (MainMenu2, the product caption, "LogoutSend");
// false when a child window refuses to close.
bool CloseAccountSet();

// Upgrade command codes of QB_Upgrade.
constexpr int UpgradeMaintenance = 0;
constexpr int UpgradeBackup = 1;
constexpr int UpgradeRestore = 2;
// The 16 key=value lines QB_Upgrade gets, from the public package's globals and the open
// account set.
std::unique_ptr<vcl::TStringList> UpgradeSettings();
// Loads QB_Upgrade for one call of Upgrade(command, settings) and unloads it again. A package
// that cannot be loaded, a missing entry or what the call raises goes on to the caller (the
// package unloaded first). Also the shell service "Upgrade".
void RunUpgradePackage(int command);

// Starts the open account set inside one server transaction on the default connection
// (MainMenu1 106).
void StartAccountSet();

