// The menu command dispatcher: every command of the full main menu is the Tag of its item;
// HandleMenuCommand turns a Tag into its action (the Tag table, shellcommands/MenuTags.h). GUI thread.
#pragma once

#include <string>

// Runs the command of a Tag. A command whose menu item is hidden (and not one of the items
// exempt from that test) is refused with a message; a Tag without an action does nothing.
// What a called service or the shell's own code raises goes on to the caller.
void HandleMenuCommand(int tag);

// Whether the operator may not run the command of this Tag because a menu item of it is hidden.
bool IsRefusedByHiddenItem(int tag);

// The web address of a command, from section "Web" of System.ini in the program folder.
std::string CommandWebAddress(int tag);

// Whether the CRM has actions whose reminder time has come for the operator (every one for
// the system manager); raises what the query raises.
bool HasDueCrmActions();
// The statement HasDueCrmActions runs.
std::string DueCrmActionsStatement();
