// What the shell starts or ends outside itself: the edition's help file, the processes that
// MWProcess.txt lists, and the version text the shell hands to outside packages.
#pragma once

#include <string>

// The help file of the installed edition, in the program folder: "MWNovaMain.chm" for the
// editions of the main line, "MWBusiness.chm" for the barter edition, else the application's
// title followed by ".chm".
std::string HelpFilePath();
// Opens it through the platform's opener, never a shell.
void ShowHelpFile();

// "1-" in network mode, else "0-", followed by the product id: "1-103".
std::string AppVersionText();
