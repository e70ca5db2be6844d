// The menu bar's items as pop-up menus under tool buttons, and the list of child windows in
// the window menu's pop-up.
#include "desk/MainForm.h"
#include "packages/Zevcomp6/Xpmenu.h"

using namespace vcl;

namespace {

constexpr int kWindowMenuTag = 9999;
// Marks the end of the window menu's fixed items: whatever follows the item with this Tag belongs
// to the window list and is rebuilt.
constexpr int kNavBarTag = 907;

// Moves every item of from to the front of to, keeping their order.
void moveItems(TMenuItem* from, TMenuItem* to)
{
    // Walking backwards keeps the remaining indexes valid, and inserting at 0 keeps the order:
    // from A, B, C, first C goes in, then B before it, then A. Delete only detaches the item, it
    // does not free it.
    for (int i = from->Count() - 1; i >= 0; --i) {
        TMenuItem* item = from->Items(i);
        from->Delete(i);
        to->Insert(0, item);
    }
}

}  // namespace

void TMainForm::sbtnFileClick(TObject* Sender)
{
    // The top items of MainMenu that tool buttons name by their Tag.
    static constexpr const char* kTops[] = {"FileItem", "Edit1", "List1", "Activity1", "N12",
                                            "N57",      "S1",    "ReportItem", "Window1", "Help1"};
    auto* button = dynamic_cast<TControl*>(Sender);
    if (!button) return;
    const intptr_t tag = button->Tag;
    if (tag < 0 || tag >= static_cast<intptr_t>(std::size(kTops))) return;
    TMenuItem* top = MenuItemNamed(kTops[tag]);

    // The items are borrowed from the main menu and must go home before the old pop-up is deleted,
    // because a menu frees the items it still holds. They return only at the next click, so until
    // then the top item in MainMenu is empty.
    if (FMenuPopup && FPopupSource) {
        moveItems(FMenuPopup->Items(), FPopupSource);
        delete FMenuPopup;
        FMenuPopup = nullptr;
    }
    FMenuPopup = new TPopupMenu(this);
    // BuildWindowList recognises the window menu's pop-up by this copied Tag.
    FMenuPopup->Tag = top->Tag;
    moveItems(top, FMenuPopup->Items());
    FPopupSource = top;
    if (FMenuPopup->Tag == kWindowMenuTag) BuildWindowList();
    // Switched off and on so that the painter takes in the pop-up just made.
    XPMenu1->SetActive(false);
    XPMenu1->SetActive(true);
    const TPoint origin = ClientOrigin();
    // Screen position of the button's lower left corner: origin (100, 80) with Left 40, Top 0 and
    // Height 24 gives (140, 104).
    FMenuPopup->Popup(origin.X + button->Left(), origin.Y + button->Top() + button->Height());
}

void TMainForm::BuildWindowList()
{
    if (!FMenuPopup || FMenuPopup->Tag != kWindowMenuTag) return;
    TMenuItem* items = FMenuPopup->Items();
    int navBar = -1;
    for (int i = 0; i < items->Count(); ++i)
        if (items->Items(i)->Tag == kNavBarTag) navBar = i;
    for (int i = items->Count() - 1; i > navBar; --i) {
        TMenuItem* old = items->Items(i);
        items->Delete(i);
        // The pointer leaves windowListItems_ before the item is freed, so the vector holds no
        // dead items.
        std::erase(windowListItems_, old);
        delete old;  // the list's own items and separator; nothing else follows MenuNavBar
    }
    auto* line = new TMenuItem(this);
    line->SetCaption(QStringLiteral("-"));
    items->Add(line);
    windowListItems_.push_back(line);
    for (int i = 0; i < MDIChildCount(); ++i) {
        TCustomForm* child = MDIChildren(i);
        auto* item = new TMenuItem(this);
        // The Tag is the child's index at this moment; sbtnFileClick rebuilds the list for each
        // showing of the window menu.
        item->Tag = i;
        item->SetCaption(child->Caption());
        items->Add(item);
        item->OnClick = TNotifyEvent(this, &TMainForm::WindowListItemClick);
        item->SetChecked(child == Screen->ActiveForm() || child == ActiveMDIChild());
        windowListItems_.push_back(item);
    }
}

void TMainForm::WindowListItemClick(TObject* Sender)
{
    auto* clicked = static_cast<TMenuItem*>(Sender);
    if (FMenuPopup) {
        TMenuItem* items = FMenuPopup->Items();
        for (int i = items->Count() - 1; i >= 0; --i) {
            items->Items(i)->SetChecked(false);
            // Stops at the fixed items, so check marks above the navigation bar item stay as they
            // are.
            if (items->Items(i)->Tag == kNavBarTag) break;
        }
    }
    clicked->SetChecked(true);
    const int index = static_cast<int>(clicked->Tag);
    // The index is checked again because children may have closed since the list was built.
    if (index >= 0 && index < MDIChildCount()) {
        TCustomForm* child = MDIChildren(index);
        child->BringToFront();
        child->SetWindowState(wsNormal);
    }
}
