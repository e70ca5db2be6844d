// The grid's painting: the paint pass over the fixed corner, the title band, the fixed columns
// and the data area with their grid lines; every kind of cell (indicator, titles with sort
// markers, images and grouped titles, records with money, check boxes, key images and owner
// drawing, footers, the filler row's stripes); the 3-D edges; the flat look's window frame;
// the picture of an up-down button.
#include <algorithm>
#include <optional>

#include "controls/DBGridEh.h"
#include "platform/ui/WinGdi.h"

using namespace vcl;

namespace controls {

namespace {

// The colour of a multi-selected row and of selected titles and footers, with white text.
constexpr TColor kDarkSelection = 0x404040;

bool sameColor(TColor a, TColor b) { return ColorToRGB(a) == ColorToRGB(b); }

}  // namespace

// What the painting of one cell works with.
struct TCustomDBGridEh::TCellPaint {
    int col = 0, row = 0;  // grid column and row
    int C = 0, R = 0;      // data column, record row
    int F = 0;             // footer rows
    int filler = 0;        // the filler row's record row
    TRect cell;            // the cell as given
    TRect rect;            // the cell, inset by 1 for a 3-D cell
    TGridDrawState state;
    bool is3D = false;
    int X = 2, Y = 2;      // frame offset and text offset
    bool selectedLook = false;
    bool pressed = false;
    bool moneyHead = false;
    TRect moneyStrip;
    TZevColumn* column = nullptr;
};

// ---- draw information ------------------------------------------------------------------------

void TCustomDBGridEh::CalcFixedInfoEh(TGridDrawInfoEh& DrawInfo) const
{
    TGridDrawInfo base;
    CalcFixedInfo(base);
    static_cast<TGridAxisDrawInfo&>(DrawInfo.Horz) = base.Horz;
    static_cast<TGridAxisDrawInfo&>(DrawInfo.Vert) = base.Vert;
    DrawInfo.Horz.FrozenExtent = 0;
    for (int i = std::max(0, FixedCols() - frozenCols_); i < FixedCols(); ++i)
        DrawInfo.Horz.FrozenExtent += ColWidths(i) + DrawInfo.Horz.EffectiveLineWidth;
    DrawInfo.Vert.FrozenExtent = 0;
    DrawInfo.Horz.FooterExtent = DrawInfo.Vert.FooterExtent = 0;
}

void TCustomDBGridEh::CalcDrawInfoXYEh(TGridDrawInfoEh& DrawInfo, int Width, int Height) const
{
    CalcFixedInfoEh(DrawInfo);
    auto calcAxis = [](TGridAxisDrawInfoEh& axis, int extent, int footers) {
        axis.FooterExtent = 0;
        const int firstFooter = axis.GridCellCount - footers;
        int footerStart = 0;
        CalcAxisDrawInfo(axis, extent, [&](int cell, int start) {
            if (footers > 0 && cell >= firstFooter && footerStart == 0) footerStart = start;
        });
        if (footers > 0 && axis.LastFullVisibleCell >= firstFooter)
            for (int i = std::max(firstFooter, 0); i <= axis.LastFullVisibleCell; ++i)
                axis.FooterExtent += axis.GetExtent(i) + axis.EffectiveLineWidth;
        if (footerStart > 0) axis.FooterExtent = axis.GridBoundary - footerStart;
    };
    calcAxis(DrawInfo.Horz, Width, 0);
    calcAxis(DrawInfo.Vert, Height, footerRowCount_);
}

void TCustomDBGridEh::CalcDrawInfoEh(TGridDrawInfoEh& DrawInfo) const
{
    CalcDrawInfoXYEh(DrawInfo, ClientWidth(), ClientHeight());
}

// ---- the paint pass ----------------------------------------------------------------------------

void TCustomDBGridEh::Paint()
{
    TCanvas* canvas = Canvas();
    TGridDrawInfoEh info;
    CalcDrawInfoEh(info);
    const TGridAxisDrawInfoEh& h = info.Horz;
    const TGridAxisDrawInfoEh& v = info.Vert;
    const TGridOptions gridOptions = TCustomGrid::Options();

    if (h.EffectiveLineWidth > 0 || v.EffectiveLineWidth > 0) {
        const bool footerBand = optionsEh_.Contains(dghFooter3D) || footerColor_ == clBtnFace;
        const int F = footerBand ? v.FooterExtent : 0;
        const TColor fixedLine = flat_ && !flatDarkLines_ ? clGray : clBlack;
        const TColor dataLine = sameColor(Color(), clSilver) ? clGray : clSilver;
        const bool fh = gridOptions.Contains(goFixedHorzLine), fv = gridOptions.Contains(goFixedVertLine);
        const bool dh = gridOptions.Contains(goHorzLine), dv = gridOptions.Contains(goVertLine);
        drawLines(fh, fv, 0, 0, TRect(0, 0, h.FixedBoundary, v.FixedBoundary), fixedLine, FixedColor(), info);
        drawLines(fh, fv, LeftCol(), 0, TRect(h.FixedBoundary, 0, h.GridBoundary, v.FixedBoundary), fixedLine,
                  FixedColor(), info);
        drawLines(fh, fv, 0, TopRow(), TRect(0, v.FixedBoundary, h.FixedBoundary, v.GridBoundary), fixedLine,
                  FixedColor(), info);
        if (frozenCols_ > 0 && !optionsEh_.Contains(dghFrozen3D))
            drawLines(fh, fv, FixedCols() - frozenCols_, TopRow(),
                      TRect(h.FixedBoundary - h.FrozenExtent, v.FixedBoundary, h.FixedBoundary - 1, v.GridBoundary - F),
                      dataLine, Color(), info);
        drawLines(dh, dv, LeftCol(), TopRow(), TRect(h.FixedBoundary, v.FixedBoundary, h.GridBoundary, v.GridBoundary),
                  dataLine, Color(), info);
        if (footerBand) {
            drawLines(dh, dv, LeftCol(), RowCount() - footerRowCount_,
                      TRect(h.FixedBoundary, v.GridBoundary - v.FooterExtent, h.GridBoundary, v.GridBoundary), fixedLine,
                      FixedColor(), info);
            if (dh) {
                // The footer band is closed at the top across the frozen columns too.
                const int y = v.GridBoundary - v.FooterExtent - 1;
                canvas->MoveTo(h.FixedBoundary - h.FrozenExtent, y);
                canvas->LineTo(h.GridBoundary, y);
            }
        }
    }

    paintCells(0, 0, TRect(0, 0, h.FixedBoundary, v.FixedBoundary), FixedColor(), {gdFixed}, info);
    paintCells(LeftCol(), 0, TRect(h.FixedBoundary, 0, h.GridBoundary, v.FixedBoundary), FixedColor(), {gdFixed}, info);
    paintCells(0, TopRow(), TRect(0, v.FixedBoundary, h.FixedBoundary, v.GridBoundary), FixedColor(), {gdFixed}, info);
    paintCells(LeftCol(), TopRow(), TRect(h.FixedBoundary, v.FixedBoundary, h.GridBoundary, v.GridBoundary), Color(), {},
               info);

    canvas->Brush()->SetStyle(bsSolid);
    canvas->Brush()->SetColor(Color());
    if (h.GridBoundary < ClientWidth()) canvas->FillRect(TRect(h.GridBoundary, 0, ClientWidth(), v.GridBoundary));
    if (v.GridBoundary < ClientHeight()) canvas->FillRect(TRect(0, v.GridBoundary, ClientWidth(), ClientHeight()));

    if (options_.Contains(dgTitles) && useMultiTitle_ && headTree_)
        headTree_->DoForAllNode([this](THeadTreeNode* node) { ClearPainted(node); });

    if (!designing() && options_.Contains(dgRowSelect) && defaultDrawingEh_ && Focused()) {
        canvas->Font()->SetColor(clWindowText);
        canvas->Brush()->SetColor(clWindow);
        TGridRect selection = TCustomGrid::Selection();
        selection.Left -= frozenCols_;
        TRect focus;
        GridRectToScreenRect(selection, focus, false);
        canvas->DrawFocusRect(focus);
    }
}

void TCustomDBGridEh::drawLines(bool doHorz, bool doVert, int col, int row, const TRect& bounds, TColor lineColor,
                                TColor drawColor, const TGridDrawInfoEh& info)
{
    if (bounds.Left == bounds.Right || bounds.Top == bounds.Bottom) return;
    // The area ends the lines here, not the last cell that fits whole: they go on to the last cell.
    const auto horz = [&] {
        DrawAxisLines(info.Horz, col, 0, bounds, info.Horz.GridCellCount - 1, doVert ? lineColor : drawColor);
    };
    const auto vert = [&] {
        DrawAxisLines(info.Vert, row, 1, bounds, info.Vert.GridCellCount - 1, doHorz ? lineColor : drawColor);
    };
    if (!doHorz) {
        vert();
        horz();
    } else {
        horz();
        vert();
    }
}

void TCustomDBGridEh::paintCells(int ACol, int ARow, const TRect& bounds, TColor color, TGridDrawState base,
                                 const TGridDrawInfoEh& info)
{
    TCanvas* canvas = Canvas();
    const TRect clip = canvas->ClipRect();
    const bool focused = IsActiveControl();
    const TGridRect selection = TCustomGrid::Selection();
    const TGridOptions gridOptions = TCustomGrid::Options();
    TRect where;
    where.Top = bounds.Top;
    for (int row = ARow; where.Top < bounds.Bottom && row < RowCount(); ++row) {
        where.Left = bounds.Left;
        where.Bottom = where.Top + RowHeights(row);
        const bool rowVisible = where.Bottom > clip.Top && where.Top < clip.Bottom;
        for (int col = ACol; rowVisible && where.Left < bounds.Right && col < ColCount(); ++col) {
            where.Right = where.Left + ColWidths(col);
            if (where.Right > where.Left && where.Right > clip.Left && where.Left < clip.Right) {
                TGridDrawState state = base;
                if (focused && row == Row() && col == Col()) state << gdFocused;
                if (col >= selection.Left && col <= selection.Right && row >= selection.Top && row <= selection.Bottom)
                    state << gdSelected;
                const bool editorOver = state.Contains(gdFocused) && gridOptions.Contains(goEditing) && EditorMode() &&
                                        !designing();
                if (!editorOver) {
                    if (designing()) {
                        const bool highlight = state.Contains(gdSelected) &&
                                               (!state.Contains(gdFocused) || gridOptions.Contains(goRowSelect) ||
                                                gridOptions.Contains(goDrawFocusSelected));
                        canvas->Brush()->SetColor(highlight ? clHighlight : color);
                        if (highlight) canvas->Font()->SetColor(clHighlightText);
                        canvas->FillRect(where);
                    }
                    const bool hadClip = canvas->HasClipRegion();
                    const QRegion savedClip = canvas->ClipRegion();
                    const TRect cellRect = where;
                    if (!PaintStep([&] { DrawCell(col, row, cellRect, state); })) {
                        // The cell keeps its background; the failure is reported after the paint.
                        if (hadClip) canvas->SetClipRegion(savedClip);
                        else canvas->ResetClip();
                        canvas->Pen()->SetMode(pmCopy);
                        canvas->Brush()->SetStyle(bsSolid);
                        canvas->Brush()->SetColor(cellBackground(col, row));
                        canvas->FillRect(cellRect);
                    }
                }
            }
            where.Left = where.Right + info.Horz.EffectiveLineWidth;
        }
        where.Top = where.Bottom + info.Vert.EffectiveLineWidth;
    }
}

TColor TCustomDBGridEh::cellBackground(int col, int row) const
{
    const int R = row - titleOffset_, C = RawToDataColumn(col);
    if (C < 0 || R < 0) return FixedColor();
    if (footerRowCount_ > 0 && R > fillerRow())
        return C < columns_->Count() ? columns_->Items(C)->UsedFooter(R - fillerRow() - 1)->Color() : footerColor_;
    if (R >= fillerRow() && footerRowCount_ > 0) return Color();
    return R % 2 == 1 ? colorDouble_ : colorSingle_;
}

int TCustomDBGridEh::fillerRow() const { return RowCount() - footerRowCount_ - 1 - titleOffset_; }

// ---- one cell ------------------------------------------------------------------------------------

bool TCustomDBGridEh::cellIs3D(int col, int row, TGridDrawState state) const
{
    const int R = row - titleOffset_, C = RawToDataColumn(col), F = footerRowCount_, filler = fillerRow();
    const bool fixed = state.Contains(gdFixed);
    const TDBGridEhOptions o = optionsEh_;
    return (fixed && o.Contains(dghFixed3D) && (F == 0 || R != filler) && (C < 0 || R < 0)) ||
           (o.Contains(dghFooter3D) && F > 0 && R > filler) ||
           (o.Contains(dghData3D) && !fixed && (F <= 0 || R <= filler)) ||
           (o.Contains(dghFixed3D) && (o.Contains(dghData3D) || o.Contains(dghFrozen3D)) && F > 0 && R == filler && C < 0) ||
           (o.Contains(dghFrozen3D) && fixed && C >= 0 && R >= 0);
}

void TCustomDBGridEh::DrawCell(int col, int row, const TRect& rect, TGridDrawState state)
{
    if (rect.Left >= rect.Right) return;
    TCanvas* canvas = Canvas();
    canvas->Brush()->SetStyle(bsSolid);
    if (loading()) {
        canvas->Brush()->SetColor(Color());
        canvas->FillRect(rect);
        return;
    }
    TCellPaint c;
    c.col = col;
    c.row = row;
    c.cell = c.rect = rect;
    c.state = state;
    c.R = row - titleOffset_;
    c.C = RawToDataColumn(col);
    c.F = footerRowCount_;
    c.filler = fillerRow();
    c.moneyStrip = TRect(rect.Left, rect.Bottom - currencyStyle_->CHNHeight(), rect.Right, rect.Bottom);
    c.is3D = cellIs3D(col, row, state);
    if (c.is3D) c.rect.Inflate(-1, -1);
    c.X = c.is3D ? 1 : 2;
    c.Y = flat_ ? c.X - 1 : c.X;

    if (state.Contains(gdFixed) && c.C < 0) {
        drawIndicatorCell(c);
    } else if (c.C < columns_->Count()) {
        c.column = columns_->Items(c.C);
        if (state.Contains(gdFixed) && c.R < 0) {
            canvas->Font()->Assign(*c.column->Title()->Font());
            canvas->Brush()->SetColor(c.column->Title()->Color());
        } else {
            canvas->Font()->Assign(*c.column->Font());
            canvas->Brush()->SetColor(c.R % 2 == 1 ? colorDouble_ : colorSingle_);
        }
        const int records = dataLink_->Active() ? dataLink_->RecordCount() : 0;
        if (c.R < 0) {
            drawTitleCell(c);
        } else if (!dataLink_->Active()) {
            canvas->FillRect(c.rect);
        } else if (c.R < records || c.F == 0) {
            drawRecordCell(c);
        } else if (c.R > c.filler) {
            drawFooterCell(c);
        } else {
            if (columnSelectedLook(c.column)) {
                canvas->Brush()->SetColor(clHighlight);
                canvas->Font()->SetColor(clHighlightText);
                c.selectedLook = true;
            }
            canvas->FillRect(c.rect);
        }
        // The null row: no dataset, or the one empty record row of an empty dataset.
        TDataSet* ds = dataLink_->DataSet();
        const bool recordArea = c.R >= 0 && (c.F == 0 || c.R < c.filler);
        const bool nullRow = recordArea && (!ds || (ds->Active() && ds->IsEmpty() &&
                                                     c.R == RowCount() - c.F - titleOffset_ - 2));
        if (nullRow) {
            if (c.column->OnOwnerDrawCell) c.column->OnOwnerDrawCell(c.column, c.rect, 0, 0, QString(), true);
            else if (c.column->Currency() && drawCurrency_) currencyStyle_->paintBody(canvas, QString(), c.rect, false);
        }
    } else {
        canvas->Brush()->SetColor(cellBackground(col, row));
        canvas->FillRect(c.rect);
    }

    // For every cell: the edge, the groups above a title, the money head, the empty rows.
    if (c.is3D) {
        c.rect = c.cell;
        // Under grouped titles a title's edge frames its own band; the groups frame theirs.
        if (THeadTreeNode* leaf = c.R < 0 && c.C >= 0 && useMultiTitle_ ? leafOf(c.C) : nullptr; leaf && leaf->Parent && leaf->Parent->Parent)
            c.rect.Top = leafBandTop(c.cell, leaf);
        DrawEdgeEh(canvas, c.rect, true, true, c.selectedLook, c.pressed);
    }
    if (c.R < 0 && c.C >= 0 && c.column && useMultiTitle_) {
        canvas->Font()->Assign(*titleFont_);
        canvas->Brush()->SetColor(c.selectedLook ? kDarkSelection : FixedColor());
        if (c.selectedLook) canvas->Font()->SetColor(clWhite);
        THeadTreeNode* leaf = leafOf(c.C);
        if (leaf && leaf->Parent && leaf->Parent->Parent) drawTitleGroups(c, leaf);
    }
    if (c.moneyHead) currencyStyle_->paintHead(canvas, c.moneyStrip);
    if (optionsEh_.Contains(dghFullRows) && c.F > 0 && c.R == c.filler) {
        const TColor line = sameColor(Color(), clSilver) ? clGray : clSilver;
        FullDrawGrid(c.rect, dataLink_->DataSet() ? dataLink_->RecordCount() : 0, c.C >= 0 ? c.column : nullptr, line);
    }
}

void TCustomDBGridEh::drawIndicatorCell(TCellPaint& c)
{
    TCanvas* canvas = Canvas();
    TColor brush = FixedColor();
    if (c.F > 0 && c.R == c.filler && !optionsEh_.Contains(dghFrozen3D)) brush = Color();
    if (!dataLink_->Active()) {
        canvas->Brush()->SetColor(brush);
        canvas->FillRect(c.rect);
        return;
    }
    const int records = dataLink_->RecordCount();
    const int active = dataLink_->ActiveRecord();
    bool multi = false;
    if (c.R >= 0 && (c.R < records || c.F == 0)) {
        if (options_.Contains(dgMultiSelect) && c.R < records) {
            TActiveRecordScope scope(*dataLink_, c.R);
            multi = bookmarks_->CurrentRowSelected();
        }
    } else {
        multi = selection_->SelectionType() == gstAll;
    }
    if (multi) {
        brush = kDarkSelection;
        c.selectedLook = true;
    }
    canvas->Brush()->SetColor(brush);
    canvas->FillRect(c.rect);
    if (c.R != active) return;
    int index = 0;
    switch (dataLink_->DataSet()->State()) {
    case dsBrowse: index = multi ? 5 : 0; break;
    case dsEdit: index = 1; break;
    case dsInsert: index = 2; break;
    default: index = 0; break;
    }
    TCustomImageList* images = indicators_.get();
    images->SetBkColor(multi ? kDarkSelection : FixedColor());
    images->Draw(canvas, c.rect.Right - images->Width() - c.X, (c.rect.Top + c.rect.Bottom - images->Height()) / 2, index);
    indicatorRow_ = c.R + titleOffset_;
}

void TCustomDBGridEh::drawTitleCell(TCellPaint& c)
{
    TCanvas* canvas = Canvas();
    TZevColumn* column = c.column;
    TColumnTitleEh* title = column->Title();
    c.pressed = titleTracking_ && titlePressed_ && pressedCol_ == c.col;
    TRect textRect = c.rect;
    QString caption;
    THeadTreeNode* leaf = useMultiTitle_ ? leafOf(c.C) : nullptr;
    if (leaf) {
        textRect.Top = textRect.Bottom - leaf->Height + 3;
        if (moneyFlag_) textRect.Top -= currencyStyle_->CHNHeight();
        if (moneyFlag_ && column->Currency()) textRect.Bottom -= currencyStyle_->CHNHeight();
        caption = leaf->Text;
    } else {
        caption = title->Caption();
    }
    c.moneyHead = drawCurrency_ && moneyFlag_ && column->Currency();

    if (column->OnOwnerDrawTitle) {
        column->OnOwnerDrawTitle(column, c.rect, c.X, c.Y, caption, false);
        return;
    }
    const bool images = titleImages_ && title->ImageIndex() != -1;
    const int imageWidth = images ? titleImages_->Width() : 0;
    if (images) caption.clear();
    TSortMarkerEh marker = title->SortMarker();
    TColor background = canvas->Brush()->Color();
    if (column->Field() && OnGetBtnParams) {
        OnGetBtnParams(this, column, canvas->Font(), background, marker, c.pressed);
        canvas->Brush()->SetColor(background);
    }
    const bool fixedTitleHeight = titleHeight_ != 0 || titleLines_ != 0;
    const int offset = c.pressed ? ((useMultiTitle_ || fixedTitleHeight) ? 2 : 1) : 0;
    textRect.Offset(0, offset);

    // The sort marker and its number take the right of the title.
    bool drawMarker = marker != smNoneEh, drawNumber = false;
    int numberWidth = 0;
    const QString number = QString::number(title->SortIndex());
    if (drawMarker) {
        textRect.Right -= 16;
        if (sortMarkedColumns_.size() > 1) {
            canvas->Font()->Assign(*SortMarkerFont());
            numberWidth = canvas->TextWidth(number);
            textRect.Right -= numberWidth;
            drawNumber = true;
        }
        if (textRect.Width() < imageWidth) {
            textRect.Right += 14 - numberWidth;
            drawMarker = false;
            if (textRect.Width() < imageWidth) {
                textRect.Right += numberWidth + 2;
                drawNumber = false;
            }
        }
    }
    canvas->Font()->Assign(*title->Font());
    if (column->Field() && OnGetBtnParams) {
        OnGetBtnParams(this, column, canvas->Font(), background, marker, c.pressed);
        canvas->Brush()->SetColor(background);
    }
    if (columnSelectedLook(column)) {
        canvas->Brush()->SetColor(kDarkSelection);
        canvas->Font()->SetColor(clWhite);
        c.selectedLook = true;
    }
    if (textRect.Right < c.rect.Right) canvas->FillRect(TRect(textRect.Right, c.rect.Top, c.rect.Right, c.rect.Bottom));
    if (useMultiTitle_) {
        WriteTextEh(canvas, textRect, false, c.X, c.Y, caption, taCenter, tlCenter, true, title->EndEllipsis(), offset,
                    offset);
    } else if (fixedTitleHeight) {
        WriteTextEh(canvas, textRect, false, c.X, c.Y, caption, title->Alignment(), tlCenter, true, title->EndEllipsis(),
                    offset, offset);
    } else {
        TRect narrowed = textRect;
        narrowed.Left += offset;
        narrowed.Right -= offset;
        WriteTextEh(canvas, narrowed, false, c.X, c.Y, caption, title->Alignment(), tlTop, false, title->EndEllipsis(),
                    offset, offset);
    }
    if (images) {
        titleImages_->SetBkColor(canvas->Brush()->Color());
        drawImage(titleImages_, title->ImageIndex(), textRect, useMultiTitle_ ? taCenter : title->Alignment(), offset);
    }
    TCustomImageList* markers = sortMarkerImages_.get();
    const int markerY = (c.rect.Top + c.rect.Bottom - markers->Height()) / 2 + offset;
    if (drawMarker) {
        markers->SetBkColor(clNone);
        markers->Draw(canvas, c.rect.Right + offset - markers->Width() - numberWidth - 2, markerY,
                      marker == smDownEh ? 0 : 1);
    }
    if (drawNumber) {
        const TColor brush = canvas->Brush()->Color();
        canvas->Font()->Assign(*SortMarkerFont());
        if (c.selectedLook) canvas->Font()->SetColor(clWhite);
        canvas->Brush()->SetStyle(bsClear);
        canvas->TextOut(c.rect.Right - numberWidth - 2 + offset, markerY - 1, number);
        canvas->Brush()->SetStyle(bsSolid);
        canvas->Brush()->SetColor(brush);
        canvas->Font()->Assign(*titleFont_);
    }
}

void TCustomDBGridEh::drawRecordCell(TCellPaint& c)
{
    TCanvas* canvas = Canvas();
    TZevColumn* column = c.column;
    const bool inBuffer = c.R < dataLink_->RecordCount();
    std::optional<TActiveRecordScope> scope;
    if (inBuffer) scope.emplace(*dataLink_, c.R);
    TField* field = column->Field();

    if (column->AlwaysShowEditButton()) {
        const TCellEditStyle style = TDBGridInplaceEdit::ColumnCellEditStyle(column);
        if (style != cesPlain) {
            TRect button(c.rect.Right - editButtonWidth_, c.rect.Top, c.rect.Right, c.rect.Bottom);
            if (c.is3D) button.Inflate(1, 1);
            if (style == cesUpDown) canvas->StretchDraw(button, UpDownBitmap());
            else PaintEditButton(canvas, style, button, true, false);
            c.rect.Right -= editButtonWidth_;
        }
    }

    QString text;
    if (field && inBuffer) {
        if (column->HasKeyList() && column->KeyList()->Count() > 0) {
            const int picks = column->HasPickList() ? column->PickList()->Count() : 0;
            const int n = column->KeyList()->IndexOf(QString::fromStdString(field->Text()));
            if (n >= 0 && n < picks) text = column->PickList()->Strings(n);
            else if (column->NotInKeyListIndex() >= 0 && column->NotInKeyListIndex() < picks)
                text = column->PickList()->Strings(column->NotInKeyListIndex());
        } else if (field->DataType() == ftMemo && drawMemoText_) {
            text = QString::fromStdString(field->AsString());
        } else if (column->Currency()) {
            text = QString::number(field->AsFloat(), 'f', currencyStyle_->Digits());
        } else {
            text = QString::fromStdString(field->DisplayText());
        }
    }

    if (HighlightCell(c.C, c.R, text, c.state)) {
        canvas->Brush()->SetColor(clHighlight);
        canvas->Font()->SetColor(clHighlightText);
        c.selectedLook = true;
    }
    TColor background = canvas->Brush()->Color();
    GetCellParams(column, canvas->Font(), background, c.state);
    canvas->Brush()->SetColor(background);

    if (defaultDrawingEh_) {
        if (column->OnOwnerDrawCell) {
            column->OnOwnerDrawCell(column, c.rect, c.X, c.Y, text, false);
        } else if (column->Currency() && drawCurrency_) {
            currencyStyle_->paintBody(canvas, text, c.rect, c.state.Contains(gdSelected));
        } else {
            switch (column->GetColumnType()) {
            case ctKeyImageList: {
                canvas->FillRect(c.rect);
                if (column->ImageList() && field && inBuffer) {
                    int index = column->KeyList()->IndexOf(QString::fromStdString(field->Text()));
                    if (index < 0) index = column->NotInKeyListIndex();
                    if (index >= 0 && index < column->ImageList()->Count()) {
                        column->ImageList()->SetBkColor(canvas->Brush()->Color());
                        drawImage(column->ImageList(), index, c.rect, taCenter, 0);
                    }
                }
                break;
            }
            case ctCheckboxes:
                canvas->FillRect(c.rect);
                if (inBuffer) drawCheckBox(c, column);
                break;
            default:
                WriteTextEh(canvas, c.rect, true, c.X, c.Y, text, column->Alignment(), tlTop,
                            column->WordWrap() && wordWrap_, column->EndEllipsis(), 0, 0);
                break;
            }
        }
    }
    if (columns_->State() == csDefault) DrawDataCell(c.rect, field, c.state);
    DrawColumnCell(c.rect, c.C, column, c.state);
    scope.reset();

    TCustomForm* form = GetParentForm(this);
    if (defaultDrawingEh_ && c.state.Contains(gdSelected) &&
        (options_.Contains(dgAlwaysShowSelection) || c.state.Contains(gdFocused)) && !designing() &&
        !options_.Contains(dgRowSelect) && updateLock_ == 0 && form && form->ActiveControl() == this)
        canvas->DrawFocusRect(c.rect);
}

void TCustomDBGridEh::drawCheckBox(TCellPaint& c, TZevColumn* column)
{
    if (optionsEh_.Contains(dghFullRows) && c.F <= 0) {
        const bool records = dataLink_->RecordCount() > 0;
        const int limit = options_.Contains(dgTitles) ? (records ? RowCount() - 1 : RowCount() - 2)
                                                      : (records ? RowCount() : RowCount() - 1);
        if (c.R >= limit) return;
    }
    TCanvas* canvas = Canvas();
    const TCheckBoxState state = column->GetCheckboxState();
    TBitmap* check = column->GlyphCheck();
    TBitmap* uncheck = column->GlyphUnCheck();
    if ((!check || check->Empty()) && (!uncheck || uncheck->Empty())) {
        const int w = CheckGlyphWidth(), h = CheckGlyphHeight();
        TRect box = Bounds((c.rect.Left + c.rect.Right - w) / 2, (c.rect.Top + c.rect.Bottom - h) / 2, w, h);
        unsigned flags = win::DFCS_BUTTONCHECK;
        if (state == cbChecked) flags |= win::DFCS_CHECKED;
        else if (state == cbGrayed) flags |= win::DFCS_BUTTON3STATE | win::DFCS_CHECKED;
        const bool hadClip = canvas->HasClipRegion();
        const QRegion saved = canvas->ClipRegion();
        canvas->IntersectClipRect(c.rect);
        win::DrawFrameControl(canvas, &box, win::DFC_BUTTON, flags);
        if (hadClip) canvas->SetClipRegion(saved);
        else canvas->ResetClip();
        return;
    }
    TBitmap* glyph = state == cbChecked ? check : uncheck;
    if (!glyph || glyph->Empty()) return;
    glyph->SetTransparent(true);
    const int x = (c.rect.Left + c.rect.Right - glyph->Width()) / 2, y = (c.rect.Top + c.rect.Bottom - glyph->Height()) / 2;
    canvas->Draw(x, y, glyph);
}

void TCustomDBGridEh::drawFooterCell(TCellPaint& c)
{
    TCanvas* canvas = Canvas();
    TZevColumn* column = c.column;
    const int footerRow = c.R - c.filler - 1;
    TColumnFooterEh* footer = column->UsedFooter(footerRow);
    canvas->Font()->Assign(*footer->Font());
    canvas->Brush()->SetColor(footer->Color());
    if (defaultDrawingEh_) {
        TColor background = canvas->Brush()->Color();
        TAlignment alignment = footer->Alignment();
        QString text = GetFooterValue(footerRow, column);
        GetFooterParams(c.C, footerRow, column, canvas->Font(), background, alignment, c.state, text);
        canvas->Brush()->SetColor(background);
        if (columnSelectedLook(column)) {
            canvas->Brush()->SetColor(clHighlight);
            canvas->Font()->SetColor(clHighlightText);
            c.selectedLook = true;
        }
        if (column->Currency() && drawCurrency_) {
            const QString name = footer->FieldName().isEmpty() ? column->FieldName() : footer->FieldName();
            TDataSet* ds = dataLink_->DataSet();
            TField* field = ds ? ds->FindField(name.toStdString()) : nullptr;
            QString sum;
            if (field) {
                TDBSum* aggregate = sumList_->SumCollection()->GetSumByOpAndFName(goSum, name);
                sum = QString::number(aggregate ? aggregate->SumValue().ToDouble() : 0.0, 'f', currencyStyle_->Digits());
            }
            currencyStyle_->paintBody(canvas, sum, c.rect, c.state.Contains(gdSelected));
        } else {
            WriteTextEh(canvas, c.rect, true, c.X, c.Y, text, alignment, tlTop, footer->WordWrap() && wordWrap_,
                        footer->EndEllipsis(), 0, 0);
        }
    }
    if (OnDrawFooterCell) OnDrawFooterCell(this, c.C, footerRow, column, c.rect, c.state);
}

void TCustomDBGridEh::drawTitleGroups(TCellPaint& c, THeadTreeNode* leaf)
{
    TCanvas* canvas = Canvas();
    const bool rowLines = options_.Contains(dgRowLines), colLines = options_.Contains(dgColLines);
    // The groups stand on the leaf's own band at the bottom of the cell (above the money head).
    TRect cell = c.cell;
    cell.Top = leafBandTop(c.cell, leaf);
    THeadTreeNode* node = leaf;
    for (THeadTreeNode* group = node->Parent; group && group->Parent; node = group, group = group->Parent) {
        // The group spans its children; this node is one of them.
        int left = cell.Left;
        for (THeadTreeNode* child = group->FirstChild; child && child != node; child = child->Next)
            left -= child->Width + (colLines ? 1 : 0);
        TRect area(left, cell.Top - group->Height - (rowLines ? 1 : 0), left + group->Width, cell.Top);
        if (!group->Drawn) {
            // Clipped to the band being painted: the fixed columns or the scrolling ones.
            TGridDrawInfo info;
            CalcDrawInfo(info);
            const bool fixedBand = c.col < FixedCols();
            const int bandLeft = fixedBand ? 0 : info.Horz.FixedBoundary;
            const int bandRight = fixedBand ? info.Horz.FixedBoundary : info.Horz.GridBoundary;
            const bool cutLeft = area.Left < bandLeft, cutRight = area.Right > bandRight;
            TRect clipped = area;
            clipped.Left = std::max(clipped.Left, bandLeft);
            clipped.Right = std::min(clipped.Right, bandRight);
            if (cutRight && (c.col != FixedCols() - 1 || LeftCol() == FixedCols())) clipped.Right += 1;
            if (c.state.Contains(gdFixed) && optionsEh_.Contains(dghFixed3D)) clipped.Inflate(0, -1);
            TRect textArea = clipped;
            if (!cutLeft) {
                canvas->FillRect(TRect(clipped.Left, clipped.Top, clipped.Left + 2, clipped.Bottom));
                textArea.Left += 2;
            }
            if (!cutRight) {
                canvas->FillRect(TRect(clipped.Right - 2, clipped.Top, clipped.Right, clipped.Bottom));
                textArea.Right -= 2;
            }
            WriteTextEh(canvas, textArea, false, 0, 0, group->Text, taCenter, tlCenter, true,
                        leaf->Column ? leaf->Column->Title()->EndEllipsis() : false, 0, 0);
            group->Drawn = true;
            if (c.state.Contains(gdFixed) && optionsEh_.Contains(dghFixed3D)) {
                TRect edge = clipped;
                edge.Inflate(0, 1);
                DrawEdgeEh(canvas, edge, !cutRight, !cutLeft, c.selectedLook, false);
            }
            if (rowLines) {
                canvas->Pen()->SetColor(flat_ && !flatDarkLines_ ? clGray : clBlack);
                canvas->MoveTo(area.Left, area.Bottom);
                canvas->LineTo(area.Right, area.Bottom);
            }
        }
        cell = area;
    }
}

void TCustomDBGridEh::drawImage(TCustomImageList* images, int index, const TRect& rect, TAlignment alignment, int offset)
{
    TCanvas* canvas = Canvas();
    int x;
    switch (alignment) {
    case taRightJustify: x = rect.Right + offset - images->Width(); break;
    case taCenter: x = offset + (rect.Left + rect.Right - images->Width()) / 2; break;
    default: x = rect.Left + offset; break;
    }
    const int y = (rect.Top + rect.Bottom - images->Height()) / 2;
    const TRect image = Bounds(x, y, images->Width(), images->Height());
    TRect inside;
    if (IntersectRect(inside, image, rect) && inside == image) {
        images->Draw(canvas, x, y, index);
        return;
    }
    const bool hadClip = canvas->HasClipRegion();
    const QRegion saved = canvas->ClipRegion();
    canvas->IntersectClipRect(rect);
    images->Draw(canvas, x, y, index);
    if (hadClip) canvas->SetClipRegion(saved);
    else canvas->ResetClip();
}

bool TCustomDBGridEh::columnSelectedLook(const TZevColumn* column) const
{
    const TDBGridEhSelectionType type = selection_->SelectionType();
    return type == gstAll || (type == gstColumns && column && selection_->Columns()->Contains(column));
}

int TCustomDBGridEh::leafBandTop(const TRect& cell, const THeadTreeNode* leaf) const
{
    return cell.Bottom - leaf->Height + 3 - (moneyFlag_ ? currencyStyle_->CHNHeight() : 0);
}

THeadTreeNode* TCustomDBGridEh::leafOf(int dataCol) const
{
    return dataCol >= 0 && dataCol < static_cast<int>(leaves_.size()) ? leaves_[static_cast<size_t>(dataCol)] : nullptr;
}

// ---- the filler row's stripes, selection colours, public cell writers -------------------------

void TCustomDBGridEh::FullDrawGrid(const TRect& ARect, int StartRowNo, TZevColumn* Column, TColor LineColor)
{
    TCanvas* canvas = Canvas();
    const int pitch = DefaultRowHeight() + (options_.Contains(dgRowLines) ? 1 : 0);
    const int n = pitch > 0 ? ARect.Height() / pitch : 0;
    if (StartRowNo != 0) ++StartRowNo;
    for (int k = 1; k <= n + 1; ++k) {
        // The last stripe is cut at the cell's bottom.
        const TRect sub(ARect.Left, ARect.Top + (k - 1) * pitch, ARect.Right, std::min(ARect.Bottom, ARect.Top + k * pitch));
        if (sub.Top >= sub.Bottom) break;
        canvas->Brush()->SetColor((StartRowNo + k) % 2 == 1 ? colorDouble_ : colorSingle_);
        if (Column) {
            if (Column->OnOwnerDrawCell) Column->OnOwnerDrawCell(Column, sub, 0, 0, QString(), true);
            else if (Column->Currency() && drawCurrency_) currencyStyle_->paintBody(canvas, QString(), sub, false);
            else canvas->FillRect(sub);
            canvas->Pen()->SetColor(LineColor);
        } else {
            canvas->Brush()->SetColor(FixedColor());
            canvas->FillRect(sub);
            canvas->Pen()->SetColor(clGray);
        }
        canvas->MoveTo(sub.Left, sub.Top - 1);
        canvas->LineTo(sub.Right, sub.Top - 1);
    }
    if (footerRowCount_ > 0 && options_.Contains(dgRowLines)) {
        canvas->Pen()->SetColor(LineColor);
        canvas->MoveTo(ARect.Left, ARect.Bottom - 1);
        canvas->LineTo(ARect.Right, ARect.Bottom - 1);
    }
}

bool TCustomDBGridEh::HighlightCell(int DataCol, int DataRow, const QString&, TGridDrawState AState)
{
    if (options_.Contains(dgMultiSelect) && dataLink_->Active())
        return selection_->DataCellSelected(DataCol, dataLink_->DataSet()->GetBookmark());
    const bool rowSelect = options_.Contains(dgRowSelect);
    const bool currentRow = DataRow + titleOffset_ == Row();
    return (AState.Contains(gdSelected) || (currentRow && rowSelect)) &&
           (options_.Contains(dgAlwaysShowSelection) || (IsActiveControl() && optionsEh_.Contains(dghHighlightFocus))) &&
           (updateLock_ == 0 || rowSelect);
}

void TCustomDBGridEh::DefaultDrawDataCell(const TRect& Rect, TField* Field, TGridDrawState)
{
    const TAlignment alignment = Field ? Field->Alignment() : taLeftJustify;
    const QString text = Field ? QString::fromStdString(Field->DisplayText()) : QString();
    WriteCellText(Canvas(), Rect, 2, 2, text, alignment);
}

void TCustomDBGridEh::DefaultDrawColumnCell(const TRect& Rect, int, TZevColumn* Column, TGridDrawState)
{
    TField* field = Column->Field();
    QString text;
    if (field) {
        if (field->DataType() == ftMemo && drawMemoText_) text = QString::fromStdString(field->AsString());
        else text = QString::fromStdString(field->DisplayText());
    }
    // The 3-D footer look insets the rectangle by its edge; otherwise the text sits where the
    // grid's own plain cells put it.
    const bool edged = optionsEh_.Contains(dghFooter3D);
    TRect r = Rect;
    if (edged) r.Inflate(-1, -1);
    const int x = edged ? 1 : 2;
    const int y = flat_ ? x - 1 : x;
    WriteTextEh(Canvas(), r, true, x, y, text, Column->Alignment(), tlTop, Column->WordWrap() && wordWrap_,
                Column->EndEllipsis(), 0, 0);
}

void TCustomDBGridEh::DrawDataCell(const TRect& Rect, TField* Field, TGridDrawState State)
{
    if (OnDrawDataCell) OnDrawDataCell(this, Rect, Field, State);
}

void TCustomDBGridEh::DrawColumnCell(const TRect& Rect, int DataCol, TZevColumn* Column, TGridDrawState State)
{
    if (OnDrawColumnCell) OnDrawColumnCell(this, Rect, DataCol, Column, State);
}

void TCustomDBGridEh::GetCellParams(TZevColumn* Column, TFont* AFont, TColor& Background, TGridDrawState State)
{
    if (OnGetCellParams) OnGetCellParams(this, Column, AFont, Background, State);
}

void TCustomDBGridEh::GetFooterParams(int DataCol, int Row, TZevColumn* Column, TFont* AFont, TColor& Background,
                                      TAlignment& Alignment, TGridDrawState State, QString& Text)
{
    if (OnGetFooterParams) OnGetFooterParams(this, DataCol, Row, Column, AFont, Background, Alignment, State, Text);
}

// ---- edges, the flat frame, the up-down picture -------------------------------------------------

void TCustomDBGridEh::DrawEdgeEh(TCanvas* ACanvas, const TRect& ARect, bool First, bool Second, bool Down, bool Pressed)
{
    const unsigned edge = Down || Pressed ? win::BDR_SUNKENINNER : win::BDR_RAISEDINNER;
    TRect r = ARect;
    if (!flat_) {
        if (First && Second) {
            win::DrawEdge(ACanvas, &r, edge, win::BF_RECT);
        } else {
            win::DrawEdge(ACanvas, &r, edge, win::BF_TOP | (Second ? win::BF_LEFT : 0u));
            r = ARect;
            win::DrawEdge(ACanvas, &r, edge, win::BF_BOTTOM | (First ? win::BF_RIGHT : 0u));
        }
        return;
    }
    ACanvas->FillRect(TRect(ARect.Left, ARect.Bottom - 1, ARect.Right, ARect.Bottom));
    if (First) ACanvas->FillRect(TRect(ARect.Right - 1, ARect.Top, ARect.Right, ARect.Bottom));
    win::DrawEdge(ACanvas, &r, edge, win::BF_TOP | (Second ? win::BF_LEFT : 0u));
}

void TCustomDBGridEh::SetFlat(bool value)
{
    if (value == flat_) return;
    flat_ = value;
    if (HandleAllocated()) RecreateWnd();
    LayoutChanged();
    Invalidate();
}

void TCustomDBGridEh::CreateParams(TCreateParams& params)
{
    TCustomGrid::CreateParams(params);
    if (flat_ && Ctl3D()) {
        params.Style &= ~WS_BORDER;
        params.ExStyle &= ~WS_EX_CLIENTEDGE;
        flatFrameWidth_ = BorderStyle() == bsSingle ? 1 : 0;
    } else {
        flatFrameWidth_ = 0;
    }
}

void TCustomDBGridEh::wmNCCalcSize(TMessage& message)
{
    TCustomGrid::Dispatch(message);
    auto* r = reinterpret_cast<TRect*>(message.LParam);
    if (r) r->Inflate(-flatFrameWidth_, -flatFrameWidth_);
}

void TCustomDBGridEh::wmNCPaint(TMessage& message)
{
    TCustomGrid::Dispatch(message);
    auto* canvas = reinterpret_cast<TCanvas*>(message.LParam);
    if (!canvas || !flat_ || BorderStyle() != bsSingle || !Ctl3D()) return;
    TRect r(0, 0, Width(), Height());
    win::DrawEdge(canvas, &r, win::BDR_SUNKENOUTER, win::BF_TOPLEFT);
    win::DrawEdge(canvas, &r, win::BDR_SUNKENOUTER, win::BF_BOTTOMRIGHT);
}

TBitmap* TCustomDBGridEh::UpDownBitmap()
{
    if (upDownBitmap_ && upDownBitmap_->Height() != DefaultRowHeight()) upDownBitmap_.reset();
    if (!upDownBitmap_) {
        auto bitmap = std::make_unique<TBitmap>(editButtonWidth_, DefaultRowHeight());
        // A control of its own, freed also when painting it raises.
        std::unique_ptr<TUpDown> upDown(new TUpDown(nullptr));
        upDown->SetVisible(false);
        upDown->SetParent(this);
        upDown->SetBounds(Width(), 0, editButtonWidth_, DefaultRowHeight());
        upDown->SetVisible(true);
        upDown->PaintTo(bitmap->Canvas(), 0, 0);
        upDownBitmap_ = std::move(bitmap);
    }
    return upDownBitmap_.get();
}

}  // namespace controls
