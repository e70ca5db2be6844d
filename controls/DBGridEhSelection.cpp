// What the user has marked in the grid beyond the current cell, and the settings of the
// grid's scroll bars.
#include "controls/DBGridEh.h"

using namespace vcl;

namespace controls {

// ---- TDBGridEhSelection ------------------------------------------------------------------------

TDBGridEhSelection::TDBGridEhSelection(TCustomDBGridEh* grid) : grid_(grid) {}

TBookmarkListEh* TDBGridEhSelection::Rows() const { return grid_->SelectedRows(); }

void TDBGridEhSelection::SetSelectionType(TDBGridEhSelectionType value)
{
    if (value == selectionType_) return;
    selectionType_ = value;
    if (value == gstNon && grid_->Options().Contains(dgAlwaysShowEditor)) grid_->ShowEditor();
    else grid_->HideEditor();
}

void TDBGridEhSelection::Clear()
{
    auto finish = [this] {
        selectionType_ = gstNon;
        if (grid_->Options().Contains(dgAlwaysShowEditor)) grid_->ShowEditor();
    };
    try {
        switch (selectionType_) {
        case gstRecordBookmarks:
            if (Rows()) Rows()->Clear();
            break;
        case gstAll:
            grid_->Invalidate();
            break;
        default:
            break;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TDBGridEhSelection::SelectAll()
{
    if (selectionType_ == gstAll) return;
    if (selectionType_ != gstNon) Clear();
    selectionType_ = gstAll;
    grid_->Invalidate();
}

bool TDBGridEhSelection::DataCellSelected(int, const std::string& Bookmark) const
{
    switch (selectionType_) {
    case gstRecordBookmarks:
        return Rows() && Rows()->IndexOf(Bookmark) >= 0;
    case gstAll:
        return true;
    default:
        return false;
    }
}

void TDBGridEhSelection::LinkActive(bool Value)
{
    if (Rows()) Rows()->LinkActive(Value);
    Clear();
}

void TDBGridEhSelection::Refresh()
{
    if (selectionType_ == gstRecordBookmarks && Rows()) Rows()->Refresh();
}

void TDBGridEhSelection::UpdateState()
{
    if (selectionType_ == gstRecordBookmarks && Rows() && Rows()->Count() == 0) {
        selectionType_ = gstNon;
        grid_->Invalidate();
    }
}

// ---- TDBGridEhScrollBar ---------------------------------------------------------------------------

TDBGridEhScrollBar::TDBGridEhScrollBar(TCustomDBGridEh* grid, TScrollBarKind kind) : grid_(grid), kind_(kind) {}

void TDBGridEhScrollBar::Assign(const TPersistent& source)
{
    auto* other = dynamic_cast<const TDBGridEhScrollBar*>(&source);
    if (!other) return TPersistent::Assign(source);
    SetVisible(other->Visible());
    SetTracking(other->Tracking());
}

void TDBGridEhScrollBar::SetVisible(bool value)
{
    if (value == visible_) return;
    visible_ = value;
    if (kind_ == sbVertical) grid_->UpdateScrollBar();
    grid_->LayoutChanged();
}

bool TDBGridEhScrollBar::IsScrollBarVisible() const
{
    const int bar = kind_ == sbVertical ? SB_VERT : SB_HORZ;
    return visible_ && grid_->HandleAllocated() && grid_->ScrollBarVisible(bar);
}

}  // namespace controls
