// Cell drawing of the grid: the plain look of titles, records, the filler row and footers
// (the grid's full painting, with money cells, check boxes, images and 3-D edges, builds on
// the same cell rectangles).
#include "controls/DBGridEh.h"

using namespace vcl;

namespace controls {

void TCustomDBGridEh::DrawCell(int col, int row, const TRect& rect, TGridDrawState state)
{
    TCanvas* canvas = Canvas();
    const int dataCol = RawToDataColumn(col);
    TZevColumn* column = dataCol >= 0 && dataCol < columns_->Count() ? columns_->Items(dataCol) : nullptr;
    const int fillerRow = footerRowCount_ > 0 ? RowCount() - footerRowCount_ - 1 : RowCount();

    if (row < titleOffset_) {
        canvas->Brush()->SetColor(column ? column->Title()->Color() : FixedColor());
        canvas->Font()->Assign(column ? *column->Title()->Font() : *titleFont_);
        TRect textRect = rect;
        if (column && column->Currency() && moneyFlag_) textRect.Bottom -= currencyStyle_->CHNHeight();
        WriteTextEh(canvas, textRect, true, 2, 2, column ? column->Title()->Caption() : QString(),
                    column ? column->Title()->Alignment() : taLeftJustify, tlTop, false, false, 0, 0);
        if (column && column->Currency() && moneyFlag_ && textRect.Bottom < rect.Bottom)
            currencyStyle_->paintHead(canvas, TRect(rect.Left, textRect.Bottom, rect.Right, rect.Bottom));
        return;
    }
    if (col < indicatorOffset_) {
        canvas->Brush()->SetColor(FixedColor());
        canvas->FillRect(rect);
        if (row == Row()) indicatorRow_ = row;
        return;
    }
    if (row >= fillerRow || !column) {
        canvas->Brush()->SetColor(row > fillerRow ? footerColor_ : Color());
        canvas->FillRect(rect);
        return;
    }
    const int record = row - titleOffset_;
    canvas->Font()->Assign(*column->Font());
    canvas->Brush()->SetColor(record % 2 == 0 ? colorSingle_ : colorDouble_);
    if (state.Contains(gdSelected) && options_.Contains(dgAlwaysShowSelection)) {
        canvas->Brush()->SetColor(clHighlight);
        canvas->Font()->SetColor(clHighlightText);
    }
    QString text;
    if (dataLink_->Active() && record < dataLink_->RecordCount()) {
        const int saved = dataLink_->ActiveRecord();
        dataLink_->SetActiveRecord(record);
        text = column->DisplayText();
        if (column->Currency() && moneyFlag_) currencyStyle_->paintBody(canvas, text, rect, state.Contains(gdSelected));
        dataLink_->SetActiveRecord(saved);
        if (column->Currency() && moneyFlag_) return;
    }
    WriteTextEh(canvas, rect, true, 2, 2, text, column->Alignment(), tlTop, false, column->EndEllipsis(), 0, 0);
}

}  // namespace controls
