// The main window's three menus as data: one row per menu item, in the order the items are
// made (desk/menus/MainMenus.tsv, built into MainFormMenus.cpp at build time).
#pragma once

#include <cstddef>

namespace desk {

struct TMenuRow {
    const char* Menu;     // "MainMenu", "MainMenu1", "MainMenu2"
    const char* Name;     // the item's component name (never empty)
    const char* Parent;   // the parent item's name; "" for a top item of the menu
    const char* Caption;  // "-" for a separator
    int Tag;
    bool Visible;         // as designed, before any layout
    const char* Handler;  // the published handler of its OnClick; "" for none
};

extern const TMenuRow MainFormMenuRows[];
extern const size_t MainFormMenuRowCount;

}  // namespace desk
