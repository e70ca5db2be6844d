// Sort marking (the list of sort-marked columns in sort order) and the tooltips of the grid: a
// title's own hint, or the whole text of a title or cell that its cell cuts, shown over the
// cell in the font the cell is drawn with.
#include <algorithm>

#include "controls/DBGridEh.h"
#include "platform/ui/WinGdi.h"

using namespace vcl;

namespace controls {

// ---- sort marking -----------------------------------------------------------------------------

void TCustomDBGridEh::SetSortMarkedColumns()
{
    // The titles' sort indexes count from 1, so index 1 lands in slot 0. With indexes 0, 2 and 1
    // on columns A, B and C the list becomes C, B.
    sortMarkedColumns_.clear();
    for (int i = 0; i < columns_->Count(); ++i) {
        TZevColumn* column = columns_->Items(i);
        const int index = column->Title()->SortIndex();
        if (index <= 0) continue;
        // The list grows to the highest index met so far, so the columns may come in any order. An
        // index no column has leaves a null entry; of two columns with the same index the later
        // one stays.
        if (static_cast<int>(sortMarkedColumns_.size()) < index) sortMarkedColumns_.resize(static_cast<size_t>(index), nullptr);
        sortMarkedColumns_[static_cast<size_t>(index - 1)] = column;
    }
}

// ---- tooltips ------------------------------------------------------------------------------------

TFont* TCustomDBGridEh::ToolTipFont()
{
    // Kept by the grid, because cmHintShow passes the bare pointer on in HintData and the hint
    // window still needs it after that call has returned.
    if (!tooltipFont_) tooltipFont_ = std::make_unique<TFont>();
    return tooltipFont_.get();
}

TRect TToolTipsWindow::CalcHintRect(int maxWidth, const QString& hint, void* data)
{
    // The font is set before the base class works out the rectangle. The colour comes after
    // Assign, which would otherwise bring in the cell's own text colour.
    if (auto* font = static_cast<TFont*>(data)) Font()->Assign(*font);
    Font()->SetColor(clWindowText);
    return THintWindow::CalcHintRect(maxWidth, hint, data);
}

void TCustomDBGridEh::cmHintShow(TMessage& message)
{
    TCustomGrid::Dispatch(message);
    auto* info = reinterpret_cast<THintInfo*>(message.LParam);
    if (message.Result != 0 || !info) return;

    const TPoint at = info->CursorPos;
    const TGridCoord cell = MouseCoord(at.X, at.Y);
    const int dataCol = RawToDataColumn(cell.X);
    if (cell.X < indicatorOffset_ || cell.Y < 0 || dataCol >= columns_->Count()) return;
    TZevColumn* column = columns_->Items(dataCol);
    TColumnTitleEh* title = column->Title();
    const bool titleRow = cell.Y == titleOffset_ - 1;

    if (titleRow && !title->Hint().isEmpty()) {
        info->HintStr = GetShortHint(title->Hint());
        info->CursorRect = CellRect(cell.X, cell.Y);
        return;
    }
    const bool recordRow = cell.Y >= titleOffset_ && cell.Y < titleOffset_ + DataRowCount();
    const bool wanted = (titleRow && title->ToolTips()) || (recordRow && dataLink_->Active() && column->ToolTips());
    // Holding Ctrl suppresses these tooltips, but not a title's own hint, which has already
    // returned above.
    if (!wanted || KeyboardShiftState().Contains(ssCtrl)) return;

    TCanvas* canvas = Canvas();
    TRect R = CellRect(cell.X, cell.Y);
    int right = R.Left + column->Width();  // the whole column, also where the window cuts it
    QString text;
    bool multiLine = false;
    TAlignment alignment = taLeftJustify;
    TFont* font = ToolTipFont();
    if (titleRow) {
        const int marking = title->GetSortMarkingWidth();
        if (marking > 2) {
            R.Right -= marking - 2;
            right -= marking - 2;
        }
        if (useMultiTitle_) {
            THeadTreeNode* leaf = leafOf(dataCol);
            if (!leaf) return;
            text = leaf->Text;
            // R shrinks to the leaf's own part at the bottom of the title cell: with a bottom of
            // 60 and a leaf height of 20 it starts at 41.
            R.Top = R.Bottom - leaf->Height + 1;
            if (at.Y < R.Top) return;  // over a group band
        } else {
            text = title->Caption();
        }
        multiLine = useMultiTitle_ || titleHeight_ != 0 || titleLines_ != 0;
        alignment = title->Alignment();
        font->Assign(*title->Font());
        canvas->Font()->Assign(*font);
    } else {
        TActiveRecordScope record(*dataLink_, cell.Y - titleOffset_);
        text = column->Field() ? column->DisplayText() : QString();
        if (column->AlwaysShowEditButton() && TDBGridInplaceEdit::ColumnCellEditStyle(column) != cesPlain) {
            right = R.Left + column->Width() - editButtonWidth_;
            R.Right = std::min(R.Right, right);
        }
        multiLine = column->WordWrap() && wordWrap_;
        alignment = column->Alignment();
        font->Assign(*column->Font());
        // GetCellParams may change the font, so it runs before the text is measured; the
        // background is not used afterwards.
        TColor background = canvas->Brush()->Color();
        GetCellParams(column, font, background, TGridDrawState());
        canvas->Font()->Assign(*font);
    }

    const int margin = multiLine ? 2 : 0;
    // The width left for text: a cell 100 wide gives 98 for a single line and 96 for wrapped text.
    TRect box(0, 0, R.Right - R.Left - margin - 2, 0);
    const int boxWidth = box.Right;
    unsigned flags = win::DT_CALCRECT | win::DT_NOPREFIX;
    if (multiLine) flags |= win::DT_WORDBREAK;
    win::DrawText(canvas, text, -1, &box, flags);
    const int w = box.Right - box.Left;
    // DT_CALCRECT has resized the box to the text. Wrapped text can still come out wider than
    // boxWidth when a single word is too long for the line.
    const bool fits = boxWidth >= w && R.Height() - TitleTextMargin() + 1 >= box.Bottom - box.Top;
    const int dy = flat_ ? 2 : 1;
    // Right-aligned text may be short enough for the visible part and still end beyond it, when
    // the window cuts the column.
    const bool cutAtRight = alignment == taRightJustify && R.Right < right - 2;
    if (fits && !cutAtRight) {
        info->HintStr.clear();
        return;
    }
    info->HintStr = text;
    info->CursorRect = R;
    info->HintWindowClass = [](TComponent* owner) -> THintWindow* { return new TToolTipsWindow(owner); };
    info->HintData = font;
    if (multiLine) info->HintMaxWidth = R.Right - R.Left - 4;
    TPoint pos;
    switch (alignment) {
    case taLeftJustify:
        pos = {R.Left - 1, R.Top - dy};
        break;
    case taRightJustify:
        pos = {right - w - 6, R.Top - dy};
        break;
    default:
        // Centres the text on the whole column: with edges 100 and 200 and a text width of 120
        // this gives 200 + 60 - 120 - 48 - 5 = 87.
        pos = {right + w / 2 - w - (right - R.Left - 4) / 2 - 5, R.Top - dy};
        break;
    }
    info->HintPos = ClientToScreen(pos);
}

}  // namespace controls
