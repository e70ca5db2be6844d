// The external tools of the main window's tools submenu (Tools.ini).
#pragma once

class TMainForm;

// Builds the tool items of the submenu again.
void LoadToolsMenu(TMainForm* form);
// The tools editor, then the submenu built again.
void ShowToolsEditor(TMainForm* form);
