// The menus of each edition and mode, and the menus of the open account set.
#include "desk/MainForm.h"

using namespace vcl;

// Filled in with the edition menu layouts.
void TMainForm::ApplyPosAndNetworkItems(bool, bool) {}
void TMainForm::ApplyEditionLayout() {}
void TMainForm::ApplyAccountMenus() {}
void TMainForm::RestoreMenuVisibility() {}
void TMainForm::RestoreItemVisibility(TMenuItem*) {}
