#include "desk/ToolsMenu.h"

// Filled in with the tools menu.
void LoadToolsMenu(TMainForm*) {}
void ShowToolsEditor(TMainForm*) {}
