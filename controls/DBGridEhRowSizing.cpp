// Row heights (in pixels or text lines, and the height the user drags), the switching of
// auto-fit widths, the frozen columns' count, and the sizing of the frozen columns by their
// right edge in the title area with its inverting feedback line.
#include <algorithm>

#include "controls/DBGridEh.h"

using namespace vcl;

namespace controls {

namespace {

// The text whose height is a row's line height.
const QString kRowMeasureText = QStringLiteral("Wg");
// The least width of the frozen sizing zone: thin grid lines are hard to hit.
constexpr int kFrozenHotZone = 7;

}  // namespace

// ---- row heights -----------------------------------------------------------------------------

void TCustomDBGridEh::SetRowHeight(int value)
{
    value = std::max(value, 0);
    if (value == rowHeight_) return;
    rowHeight_ = value;
    LayoutChanged();
}

void TCustomDBGridEh::SetRowLines(int value)
{
    value = std::max(value, 0);
    if (value == rowLines_) return;
    rowLines_ = value;
    LayoutChanged();
}

void TCustomDBGridEh::SetRowSizingAllowed(bool value)
{
    if (value == rowSizingAllowed_) return;
    rowSizingAllowed_ = value;
    TGridOptions options = TCustomGrid::Options();
    if (value) options << goRowSizing;
    else options >> goRowSizing;
    TCustomGrid::SetOptions(options);
}

void TCustomDBGridEh::RowHeightsChanged()
{
    if (userRowSizing_) {
        userRowSizing_ = false;
        const int last = footerRowCount_ > 0 ? RowCount() - footerRowCount_ - 1 : RowCount();
        for (int row = titleOffset_; row < last && row < RowCount(); ++row) {
            if (RowHeights(row) == DefaultRowHeight()) continue;
            // The dragged row's height becomes every row's height.
            rowLines_ = 0;
            SetRowHeight(RowHeights(row));
            UpdateScrollBar();
            break;
        }
    }
    TCustomGrid::RowHeightsChanged();
}

int TCustomDBGridEh::StdDefaultRowHeight()
{
    TCanvas* canvas = Canvas();
    canvas->Font()->Assign(*Font());
    int height = canvas->TextHeight(kRowMeasureText) + 3;
    if (options_.Contains(dgRowLines)) height += GridLineWidth();
    return height;
}

// ---- widths ------------------------------------------------------------------------------------

void TCustomDBGridEh::SetColWidths(int index, int value)
{
    TCustomGrid::SetColWidths(index, value);
    LayoutChanged();
}

void TCustomDBGridEh::SetAutoFitColWidths(bool value)
{
    if (value == autoFitColWidths_) return;
    autoFitColWidths_ = value;
    if (designing()) return;
    columns_->BeginUpdate();
    try {
        for (int i = 0; i < columns_->Count(); ++i) {
            TZevColumn* column = columns_->Items(i);
            // The widths before fitting are kept, and given back when fitting ends.
            if (value && !loading()) column->SetInitWidth(column->Width());
            else if (!value) column->SetWidth(column->InitWidth());
        }
    } catch (...) {
        columns_->EndUpdate();
        throw;
    }
    columns_->EndUpdate();
    SetScrollBars(value ? ssNone : ssHorizontal);
    LayoutChanged();
}

void TCustomDBGridEh::SetMinAutoFitWidth(int value)
{
    minAutoFitWidth_ = value;
    LayoutChanged();
}

void TCustomDBGridEh::SetFrozenCols(int value)
{
    // A negative count would leave the platform grid with fewer fixed columns than the
    // indicator takes: it counts as none. The same count again lays out again too.
    frozenCols_ = std::max(value, 0);
    LayoutChanged();
}

// ---- frozen sizing -----------------------------------------------------------------------------

void TCustomDBGridEh::CalcFrozenSizingState(int X, int Y, TDBGridEhState& State, int& Index, int& SizingPos,
                                            int& SizingOfs) const
{
    State = dgsNormal;
    Index = -1;
    TGridOptions options = TCustomGrid::Options();
    if (designing()) options += DesignOptionsBoost;
    if (!options.Contains(goColSizing)) return;

    const int line = GridLineWidth();
    int titleBottom = 0;
    for (int row = 0; row < titleOffset_ && row < RowCount(); ++row) titleBottom += RowHeights(row) + line;
    if (Y >= titleBottom) return;

    int T = 0;
    for (int col = 0; col < indicatorOffset_ && col < ColCount(); ++col) T += ColWidths(col) + line;

    const int zone = line <= 6 ? kFrozenHotZone : line;
    const int offset = line <= 6 ? (kFrozenHotZone - line) / 2 : 0;
    const int gridWidth = GridWidth();
    for (int col = indicatorOffset_; col < FixedCols(); ++col) {
        T += ColWidths(col);
        if (T > gridWidth) {
            Index = col;
            break;
        }
        if (X >= T - offset && X < T + zone - offset) {
            State = dgsColSizing;
            SizingPos = T;
            SizingOfs = T - X;
            Index = col;
            return;
        }
        T += line;
    }
    // Frozen columns wider than the window are sized by the client's right edge.
    const int clientWidth = ClientWidth();
    if (T > gridWidth && gridWidth == clientWidth && X >= clientWidth - offset && X <= clientWidth) {
        State = dgsColSizing;
        SizingPos = clientWidth;
        SizingOfs = clientWidth - X;
    }
}

bool TCustomDBGridEh::FrozenSizing(int X, int Y) const
{
    if (gridStateEh_ != dgsNormal) return true;
    TDBGridEhState state = dgsNormal;
    int index = -1, pos = 0, ofs = 0;
    CalcFrozenSizingState(X, Y, state, index, pos, ofs);
    return state != dgsNormal;
}

void TCustomDBGridEh::DrawSizingLine(int GridWidth, int GridHeight)
{
    TCanvas* canvas = Canvas();
    TPen saved;
    saved.Assign(*canvas->Pen());
    try {
        canvas->Pen()->SetStyle(psDot);
        canvas->Pen()->SetMode(pmXor);
        canvas->Pen()->SetWidth(1);
        canvas->Pen()->SetColor(clWhite);
        if (GridState() == gsRowSizing) {
            canvas->MoveTo(0, sizingPos_);
            canvas->LineTo(GridWidth, sizingPos_);
        } else {
            canvas->MoveTo(frozenSizingPos_, 0);
            canvas->LineTo(frozenSizingPos_, GridHeight);
        }
    } catch (...) {
        canvas->Pen()->Assign(saved);
        throw;
    }
    canvas->Pen()->Assign(saved);
}

void TCustomDBGridEh::DrawSizingLine(const TGridDrawInfo& info)
{
    if (GridState() == gsRowSizing) DrawSizingLine(GridWidth(), GridHeight());
    else TCustomGrid::DrawSizingLine(info);
}

void TCustomDBGridEh::frozenSizingMove(int X)
{
    DrawSizingLine(GridWidth(), GridHeight());
    frozenSizingPos_ = frozenSizingOfs_ + X;
    DrawSizingLine(GridWidth(), GridHeight());
}

void TCustomDBGridEh::frozenSizingEnd()
{
    DrawSizingLine(GridWidth(), GridHeight());
    const int index = frozenSizingIndex_;
    frozenSizingIndex_ = -1;
    if (index < 0 || index >= ColCount()) return;
    int before = 0;
    for (int col = 0; col < index; ++col) before += ColWidths(col) + GridLineWidth();
    const int width = frozenSizingPos_ - before;
    if (width <= 1) return;
    const int dataCol = RawToDataColumn(index);
    if (dataCol >= 0 && dataCol < columns_->Count()) columns_->Items(dataCol)->SetWidth(width);
    else SetColWidths(index, width);
}

}  // namespace controls
