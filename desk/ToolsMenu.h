// The external tools of the main window's tools submenu muTools: the settings item muToolSet,
// then one item per tool of Tools.ini in the program folder. GUI thread.
#pragma once

class TMainForm;

namespace vcl {
class TObject;
}

// Builds the tool items of the submenu again: every item but muToolSet goes, then one item per
// section Item1..Item<ItemCount> that exists and has a caption.
void LoadToolsMenu(TMainForm* form);
// The tools editor, then the submenu built again (whatever the editor's result).
void ShowToolsEditor(TMainForm* form);
// A tool item's click: starts the tool of the item's Tag with its parameters and folder, or
// reports that its file does not exist.
void RunToolsItem(vcl::TObject* Sender);
