// The published grid, and making a frozen column current.
#include "controls/ZevDBGrid.h"

using namespace vcl;

namespace controls {

TZevDBGrid::TZevDBGrid(TComponent* owner) : TCustomDBGridEh(owner) { InitializeGridUnit(); }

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
