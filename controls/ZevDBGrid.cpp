// The published grid, and the grid operations forms and the clipboard walks use directly:
// keeping the current record over a walk and making a frozen column current.
#include "controls/ZevDBGrid.h"

using namespace vcl;

namespace controls {

TZevDBGrid::TZevDBGrid(TComponent* owner) : TCustomDBGridEh(owner) { InitializeGridUnit(); }

// ---- the current record over a walk ------------------------------------------------------------

void TCustomDBGridEh::SaveBookmark()
{
    const int count = dataLink_->RecordCount();
    savedBookmarkOffset_ = dataLink_->ActiveRecord() - count / 2 + (count + 1) % 2;
    TDataSet* dataSet = dataLink_->DataSet();
    dataSet->MoveBy(-savedBookmarkOffset_);
    savedBookmark_ = dataSet->GetBookmark();
}

void TCustomDBGridEh::RestoreBookmark()
{
    TDataSet* dataSet = dataLink_->DataSet();
    dataSet->GotoBookmark(savedBookmark_);
    dataSet->MoveBy(savedBookmarkOffset_);
}

// ---- the current column --------------------------------------------------------------------------

void TCustomDBGridEh::SetCol(int value)
{
    if (value == Col()) return;
    if (value >= indicatorOffset_ && value < FixedCols()) {
        // The platform grid keeps fixed columns from becoming current; a frozen column may be.
        MoveColRow(value, Row(), true, false);
        return;
    }
    TCustomGrid::SetCol(value);
}

}  // namespace controls
