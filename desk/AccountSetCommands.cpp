#include "desk/AccountSetCommands.h"

// Filled in with the account-set commands.
void AccountSetMenuCommand(int) {}
void AccountSetMenu2Command(int) {}
void RunAccountSetCommand(int, bool) {}
void RunUpgradePackage(int) {}
