// The grid's layout pass: columns mapped to fields, money columns, row and title heights,
// tab stops and widths, automatic width fitting, and the rows (title, records, one filler
// row, footers).
#include <algorithm>
#include <vector>

#include "controls/DBGridEh.h"
#include "platform/core/Windows.h"

using namespace vcl;

namespace controls {

namespace {

// Recomputes the grid's geometry from its columns, options and data link. InternalLayout is the
// main path: it maps fields, binds or rebuilds the columns, settles the column counts, then sets
// row and title heights, column widths and the row count. Later steps read what earlier ones
// stored, such as titleOffset_, indicatorOffset_, visibleColumns_ and moneyFlag_, so their order
// matters. ColWidthsChanged runs the other way and carries widths from the platform grid back into
// the columns under the layout lock.
constexpr int kIndicatorWidth = 11;
const QString kMeasureText = QStringLiteral("Wg");

bool isMoneyField(const TField* field)
{
    switch (field->DataType()) {
    case ftCurrency:
    case ftBCD:
        return true;
    // A floating-point field counts as money when its own Currency flag is set; the two types
    // above count by type alone.
    case ftFloat:
        if (auto* f = dynamic_cast<const TFloatField*>(field)) return f->Currency;
        return false;
    default:
        return false;
    }
}

// A field that a lookup column cannot write through (its key field missing or read-only).
bool fieldReadOnly(TField* field)
{
    if (field->ReadOnly()) return true;
    if (!field->Lookup()) return false;
    TDataSet* ds = field->DataSet();
    // Without a key name, a dataset or a key field found by that name there is nothing to write
    // to, so the lookup field counts as read-only.
    if (field->KeyFields.empty() || !ds) return true;
    TField* key = ds->FindField(field->KeyFields);
    return !key || key->ReadOnly();
}

}  // namespace

// Appends to the mapping, so the caller clears it first. Customized columns bring their own field
// names, hidden columns included; otherwise the dataset's visible fields are mapped in dataset
// order, which needs a dataset and hence an active link.
void TCustomDBGridEh::DefineFieldMap()
{
    if (columns_->State() == csCustomized) {
        dataLink_->LenientMap = true;
        for (int i = 0; i < columns_->Count(); ++i) dataLink_->AddMapping(columns_->Items(i)->FieldName());
    } else {
        dataLink_->LenientMap = false;
        TDataSet* ds = dataLink_->DataSet();
        for (int i = 0; i < ds->FieldCount(); ++i) {
            TField* field = ds->Fields()[i];
            if (field->Visible()) dataLink_->AddMapping(QString::fromStdString(field->FieldName()));
        }
    }
}

// Brings the default columns in line with the mapping in two steps: columns whose field is no
// longer mapped go, then each mapped field gets its old column or a new one at its position.
// Columns that still match are reused, so what was set on them survives.
void TCustomDBGridEh::rebuildDefaultColumns()
{
    if (dataLink_->Active() || !dataLink_->DefaultFields()) {
        // Counting down keeps the indexes still to be visited valid while columns are freed.
        for (int i = columns_->Count() - 1; i >= 0; --i) {
            TZevColumn* column = columns_->Items(i);
            TField* field = column->Field();
            bool mapped = false;
            if (field) {
                for (int k = 0; k < dataLink_->MappedCount() && !mapped; ++k) mapped = dataLink_->Fields(k) == field;
            }
            if (!field || !mapped) Free(column);
        }
    } else {
        columns_->Clear();
    }
    // Three mapped fields want three columns. With nothing mapped and no column left, one column
    // is still made, so the grid is not left without any.
    const int wanted = std::max(dataLink_->MappedCount(), (dataLink_->MappedCount() == 0 && columns_->Count() == 0) ? 1 : 0);
    for (int k = 0; k < wanted; ++k) {
        TField* field = dataLink_->Fields(k);
        TZevColumn* column = nullptr;
        // Positions below k are settled, so the search starts at k. A field mapped twice thus gets
        // two columns instead of pulling the first one away.
        for (int j = k; j < columns_->Count() && !column; ++j)
            if (columns_->Items(j)->Field() == field) column = columns_->Items(j);
        if (!column) {
            column = new TPassthroughColumn(columns_.get());
            column->SetField(field);
        }
        column->SetIndex(k);
    }
}

void TCustomDBGridEh::InternalLayout()
{
    if (loading()) return;
    // A queued layout request is dropped, because this pass does its work.
    DiscardPendingMessage(this, CM_DEFERLAYOUT);

    // Persistent columns after pass-through ones: the pass-through ones go.
    bool passthroughSeen = false, customAfter = false;
    for (int i = 0; i < columns_->Count(); ++i) {
        if (dynamic_cast<TPassthroughColumn*>(columns_->Items(i))) passthroughSeen = true;
        else if (passthroughSeen) customAfter = true;
    }
    if (customAfter) {
        for (int i = columns_->Count() - 1; i >= 0; --i)
            if (dynamic_cast<TPassthroughColumn*>(columns_->Items(i))) Free(columns_->Items(i));
    }

    indicatorOffset_ = options_.Contains(dgIndicator) ? 1 : 0;
    // DefineFieldMap appends, so entries of the previous pass would otherwise stay in front of the
    // new ones. With an inactive link the map stays empty.
    dataLink_->ClearMapping();
    if (dataLink_->Active()) DefineFieldMap();

    if (columns_->State() == csCustomized) {
        for (int i = 0; i < columns_->Count(); ++i) columns_->Items(i)->SetField(nullptr);
    } else {
        rebuildDefaultColumns();
    }

    visibleColumns_.clear();
    for (int i = 0; i < columns_->Count(); ++i)
        if (columns_->Items(i)->Visible()) visibleColumns_.push_back(columns_->Items(i));
    // Hidden columns among or directly behind the frozen ones belong to the fixed part too. With
    // an indicator, frozenCols_ 1 and columns hidden, visible, hidden, visible, two are counted as
    // hidden and fixed becomes 1 + 2 + 1 = 4, so the second visible column is the first that
    // scrolls.
    int hidden = 0, i = 0, visibleSeen = 0;
    for (; i < columns_->Count() && visibleSeen < frozenCols_; ++i) {
        if (columns_->Items(i)->Visible()) ++visibleSeen;
        else ++hidden;
    }
    for (; i < columns_->Count() && !columns_->Items(i)->Visible(); ++i) ++hidden;
    if (visibleColumns_.empty()) --hidden;

    SetColCount(columns_->Count() + indicatorOffset_);
    int fixed = indicatorOffset_ + hidden;
    if (dataLink_->Active() || columns_->State() == csCustomized) fixed += frozenCols_;
    // At least one column has to stay outside the fixed part, hence the upper bound.
    SetFixedCols(std::clamp(fixed, 0, ColCount() - 1));
    titleOffset_ = options_.Contains(dgTitles) ? 1 : 0;

    // Comes before the title heights, which grow by CHNHeight once moneyFlag_ is set.
    applyMoneyRule();
    applyRowHeights(*Canvas());

    SetScrollBars(autoFitColWidths_ || !horzScrollBar_->Visible() ? ssNone : ssHorizontal);
    SetColumnAttributes();
    if (autoFitColWidths_) autoFitColumns();
    applyMoneyRule();
    // Replaces the measured title height from applyRowHeights when titleLines_ or titleHeight_
    // asks for a set one.
    applyFixedTitleHeight(*Canvas());
    applyMultiTitleHeight(*Canvas());

    SetColumnAttributes();
    // Read before the row work, then restored for row selection, though no further left than the
    // first column after the fixed ones.
    const int leftCol = LeftCol();
    UpdateRowCount();
    if (options_.Contains(dgRowSelect) && leftCol < ColCount()) SetLeftCol(std::max(leftCol, FixedCols()));
    UpdateActive();
    Invalidate();
    if (selection_->SelectionType() == gstColumns) {
        selection_->Columns()->Refresh();
        selection_->Refresh();
    }
}

// Unbound and hidden columns are passed over and keep their currency setting. One visible money
// column is enough to set moneyFlag_ for the whole grid.
void TCustomDBGridEh::applyMoneyRule()
{
    for (int i = 0; i < columns_->Count(); ++i) {
        TZevColumn* column = columns_->Items(i);
        TField* field = column->Field();
        if (!field || !column->Visible()) continue;
        column->setCurrency(drawCurrency_ && isMoneyField(field));
        moneyFlag_ = moneyFlag_ || column->Currency();
    }
}

// Finds the tallest title font, hidden columns included, and falls back to titleFont_ when there
// are no columns. The canvas is left with another font, so record text has to be measured before
// the call.
int TCustomDBGridEh::measureTitleHeight(TCanvas& canvas) const
{
    int height = 0;
    if (columns_->Count() == 0) {
        canvas.Font()->Assign(*titleFont_);
        height = canvas.TextHeight(kMeasureText);
    }
    for (int i = 0; i < columns_->Count(); ++i) {
        canvas.Font()->Assign(*columns_->Items(i)->Title()->Font());
        height = std::max(height, canvas.TextHeight(kMeasureText));
    }
    return height;
}

void TCustomDBGridEh::applyRowHeights(TCanvas& canvas)
{
    canvas.Font()->Assign(*Font());
    const int extra = options_.Contains(dgRowLines) ? 3 + GridLineWidth() : 3;
    const int line = std::max(1, canvas.TextHeight(kMeasureText));
    const TTextMetric tm = canvas.TextMetrics();
    // Explicit lines or height replace the measured row and take no extra: with tmHeight 13, no
    // external leading, rowLines_ 2 and rowHeight_ 4 the row is 13 * 2 + 4 = 30.
    int height = rowLines_ > 0 || rowHeight_ > 0 ? (tm.tmHeight + tm.tmExternalLeading) * rowLines_ + rowHeight_
                                                : line + extra;
    if (optionsEh_.Contains(dghFitRowHeightToText)) {
        const int q = (height - extra) / line, r = (height - extra) % line;
        height = (r <= line / 2 && q != 0) ? q * line + extra : (q + 1) * line + extra;
        // The fitted height is stored back as lines plus extra, so the next layout starts from it
        // and not from the old request.
        rowLines_ = (height - extra) / line;
        rowHeight_ = extra;
    }
    SetDefaultRowHeight(height);
    // Wrapping is turned on when the row is higher than one line with its leadings and the title
    // margin.
    wordWrap_ = tm.tmHeight + tm.tmExternalLeading + tm.tmInternalLeading + TitleTextMargin() < height;
    if (options_.Contains(dgTitles)) {
        int title = TitleTextMargin() + measureTitleHeight(canvas);
        if (moneyFlag_) title += currencyStyle_->CHNHeight();
        // Set after the default height, because setting that resets the heights of single rows.
        SetRowHeights(0, title);
    }
}

void TCustomDBGridEh::applyFixedTitleHeight(TCanvas& canvas)
{
    if (!options_.Contains(dgTitles) || (titleHeight_ == 0 && titleLines_ == 0)) return;
    // The title font with the tallest "Wg" gives the metrics.
    int tallest = -1;
    TTextMetric tm;
    auto consider = [&](const TFont* font) {
        canvas.Font()->Assign(*font);
        const int h = canvas.TextHeight(kMeasureText);
        if (h > tallest) {
            tallest = h;
            tm = canvas.TextMetrics();
        }
    };
    if (columns_->Count() == 0) consider(titleFont_.get());
    for (int i = 0; i < columns_->Count(); ++i) consider(columns_->Items(i)->Title()->Font());
    // Two title lines of 13, no external leading and titleHeight_ 5 give 26 + 5 + 2 = 33, before
    // the money header and the row line are added.
    titleHeightFull_ = titleLines_ * tm.tmHeight + tm.tmExternalLeading + titleHeight_ + 2;
    if (moneyFlag_) titleHeightFull_ += currencyStyle_->CHNHeight();
    if (options_.Contains(dgRowLines)) titleHeightFull_ += 1;
    SetRowHeights(0, titleHeightFull_);
}

// Shares the free width among the auto-fit columns in proportion to InitWidth. A column that does
// not take its share is fixed at the width it kept, and the others are shared out again in the
// next pass.
void TCustomDBGridEh::autoFitColumns()
{
    std::vector<bool> fixed(visibleColumns_.size(), false);
    int available = 0;
    // Each further pass needs a newly fixed column, so as many passes as visible columns are
    // enough.
    for (size_t pass = 0; pass < visibleColumns_.size(); ++pass) {
        UpdateScrollBar();
        int initSum = 0, others = 0;
        for (size_t i = 0; i < visibleColumns_.size(); ++i) {
            TZevColumn* column = visibleColumns_[i];
            if (column->AutoFitColWidth() && !fixed[i]) initSum += column->InitWidth();
            else others += column->Width();
        }
        available = std::max(std::max(ClientWidth(), minAutoFitWidth_) - others, 0);
        // Indicator and column lines are taken off first: a client width of 314 with an indicator,
        // lines and two auto-fit columns leaves 314 - 11 - 2 - 1 = 300.
        if (options_.Contains(dgIndicator)) available -= kIndicatorWidth;
        if (options_.Contains(dgColLines)) available -= static_cast<int>(visibleColumns_.size());
        if (options_.Contains(dgIndicator) && options_.Contains(dgColLines)) available -= 1;
        if (initSum == 0) break;
        bool refused = false;
        for (size_t i = 0; i < visibleColumns_.size(); ++i) {
            TZevColumn* column = visibleColumns_[i];
            if (!column->AutoFitColWidth() || fixed[i]) continue;
            // With 300 available and InitWidth 50 and 100, the shares are 100 and 200. If the
            // first column stops at 80, it is fixed and the second gets 220 in the next pass.
            const int wanted = win::MulDiv(column->InitWidth(), available, initSum);
            column->SetWidth(wanted);
            if (column->Width() != wanted) {
                fixed[i] = true;
                refused = true;
            }
        }
        if (!refused) break;
    }
    int total = 0;
    TZevColumn* last = nullptr;
    for (size_t i = 0; i < visibleColumns_.size(); ++i) {
        TZevColumn* column = visibleColumns_[i];
        if (!column->AutoFitColWidth() || fixed[i]) continue;
        total += column->Width();
        last = column;
    }
    // Rounding can leave pixels over: three equal columns in 100 get 33 each, and the last one
    // takes the missing pixel and becomes 34.
    if (last && total != available) last->SetWidth(std::max(last->Width() + available - total, 0));
    SetColumnAttributes();
}

// Pushes the columns' state down to the platform grid. The keyboard can stop at a column when it
// is visible, writable and bound to a field that is neither calculated nor read-only, on an active
// link.
void TCustomDBGridEh::SetColumnAttributes()
{
    for (int i = 0; i < columns_->Count(); ++i) {
        TZevColumn* column = columns_->Items(i);
        TField* field = column->Field();
        const int raw = DataToRawColumn(i);
        if (raw >= ColCount()) break;
        SetTabStops(raw, column->Visible() && !column->ReadOnly() && dataLink_->Active() && field &&
                             !field->Calculated() && !fieldReadOnly(field));
        // A hidden column gets -1 when column lines are drawn, which makes up for the line's own
        // pixel.
        TCustomGrid::SetColWidths(raw, column->Visible() ? column->Width() : (options_.Contains(dgColLines) ? -1 : 0));
    }
    if (options_.Contains(dgIndicator)) TCustomGrid::SetColWidths(0, kIndicatorWidth);
}

void TCustomDBGridEh::ColWidthsChanged()
{
    // The layout's own width writes come back here while the lock is held: they only update
    // the platform grid.
    if (!(dataLink_->Active() || columns_->State() == csCustomized) || !AcquireLayoutLock()) {
        TCustomGrid::ColWidthsChanged();
        return;
    }
    try {
        for (int i = 0; i < columns_->Count() && DataToRawColumn(i) < ColCount(); ++i) {
            TZevColumn* column = columns_->Items(i);
            const int raw = DataToRawColumn(i);
            // Every width is first cut to what its column allows, so the differences below are
            // taken from permitted widths. Hidden columns are left alone.
            if (ColWidths(raw) >= 0 && column->Visible()) TCustomGrid::SetColWidths(raw, column->AllowableWidth(ColWidths(raw)));
        }
        // Columns that gave or took a sized column's difference were not sized themselves.
        std::vector<bool> adjusted(static_cast<size_t>(columns_->Count()), false);
        for (int i = 0; i < columns_->Count() && DataToRawColumn(i) < ColCount(); ++i) {
            TZevColumn* column = columns_->Items(i);
            const int raw = DataToRawColumn(i);
            if (!column->Visible() || adjusted[static_cast<size_t>(i)] || column->Width() == ColWidths(raw)) continue;
            if (!autoFitColWidths_) {
                column->SetWidth(ColWidths(raw));
                continue;
            }
            // Positive when the column grew: from 100 to 130 gives 30, which the columns to the
            // right have to give up.
            const int delta = ColWidths(raw) - column->Width();
            if (optionsEh_.Contains(dghResizeWholeRightPart)) {
                // The auto-fit columns to the right keep the right part's width together.
                int rightSum = 0;
                for (int j = i + 1; j < columns_->Count(); ++j) {
                    TZevColumn* c = columns_->Items(j);
                    if (c->Visible() && c->AutoFitColWidth()) rightSum += c->Width();
                }
                // With a delta of 30 and right-hand widths of 60 and 90, the target is 120 and the
                // columns become 48 and 72. None goes below 1.
                const int target = std::max(rightSum - delta, 0);
                for (int j = i + 1; j < columns_->Count(); ++j) {
                    TZevColumn* c = columns_->Items(j);
                    if (!c->Visible() || !c->AutoFitColWidth() || rightSum <= 0) continue;
                    c->SetWidth(std::max(win::MulDiv(c->Width(), target, rightSum), 1));
                    adjusted[static_cast<size_t>(j)] = true;
                }
            } else {
                for (int j = i + 1; j < columns_->Count(); ++j) {
                    TZevColumn* next = columns_->Items(j);
                    if (!next->Visible()) continue;
                    // The next visible column alone pays: a width of 80 becomes 50 for a delta of
                    // 30, and it stops at 0.
                    next->SetWidth(std::max(next->Width() - delta, 0));
                    adjusted[static_cast<size_t>(j)] = true;
                    break;
                }
            }
            const int oldWidth = column->Width();
            column->SetWidth(ColWidths(raw));
            // InitWidth follows the drag, or the next fitting would undo it: 50 becomes 65 when
            // the width goes from 100 to 130. An old width of 0 has no ratio to apply.
            if (oldWidth > 0) column->SetInitWidth(win::MulDiv(column->InitWidth(), column->Width(), oldWidth));
        }
    } catch (...) {
        // The lock must be given back on failure too, or later calls could not acquire it.
        EndLayout();
        throw;
    }
    EndLayout();
    TCustomGrid::ColWidthsChanged();
    if (OnColWidthsChanged) OnColWidthsChanged(this);
}

// Takes raw grid positions and reorders the columns by data index. Positions outside the columns,
// such as the indicator, move nothing, but the event still fires.
void TCustomDBGridEh::ColumnMoved(int fromIndex, int toIndex)
{
    const int from = RawToDataColumn(fromIndex), to = RawToDataColumn(toIndex);
    if (from >= 0 && from < columns_->Count() && to >= 0 && to < columns_->Count())
        columns_->Items(from)->SetIndex(to);
    if (OnColumnMoved) OnColumnMoved(this, from, to);
}

// ---- rows ------------------------------------------------------------------------------------

void TCustomDBGridEh::resetRowHeights()
{
    const int title = RowHeights(0);
    SetDefaultRowHeight(DefaultRowHeight());
    if (titleOffset_ > 0) SetRowHeights(0, title);
}

// Also used for footers. Rows outside the grid are ignored and negative heights become 0.
void TCustomDBGridEh::setFillerRow(int row, int height)
{
    if (row < 0 || row >= RowCount()) return;
    SetRowHeights(row, std::max(height, 0));
}

// Splits the client height between records, one filler row and the footers. It first fits as many
// records as the window shows, then gives up records until the footers fit, and lets the filler
// take the pixels left over. Title and default row heights must be set before.
void TCustomDBGridEh::UpdateRowCount()
{
    const int T = titleOffset_;
    const int F = footerRowCount_;
    const int D = DefaultRowHeight();
    const int lineWidth = options_.Contains(dgRowLines) ? GridLineWidth() : 0;
    const int P = D + lineWidth;
    const bool footersShown = showFooter_ || !optionsEh_.Contains(dghFullRows);
    // With D 17, a line of 1 and two footers, P is 18 and H is 36; hidden footers need no room.
    const int H = footersShown ? P * F : 0;
    // The footer rows: as high as a record row, or none at all while footers are hidden.
    auto sizeFooters = [&] {
        for (int r = RowCount() - F; r < RowCount(); ++r) setFillerRow(r, footersShown ? D : 0);
    };

    // The grid must have more rows than fixed rows, so the count is raised before SetFixedRows.
    if (RowCount() < T + 1) SetRowCount(T + 1);
    SetFixedRows(T);
    TDataSet* ds = dataLink_->DataSet();
    if (!dataLink_->Active() || !ds || dataLink_->RecordCount() == 0) {
        // The current cell goes to the first record row before the rows below it disappear.
        if (Row() != T && RowCount() > T) MoveColRow(Col(), T, false, false);
        SetRowCount(T + 1);
        if (HandleAllocated()) resetRowHeights();
        if (F > 0) {
            const int spare = ClientHeight() - GridHeight();
            SetRowCount(RowCount() + F + 1);
            sizeFooters();
            // Row T + 1 lies between the blank record row and the footers. With spare 100 and H 36
            // it becomes 63 high; without room it is 0.
            setFillerRow(T + 1, H + 1 < spare ? spare - H - 1 : 0);
        }
        UpdateActive();
        return;
    }

    // A large count for the moment, so that VisibleRowCount is limited by the window's height and
    // not by the old number of rows.
    SetRowCount(1000);
    resetRowHeights();
    dataLink_->SetBufferCount(VisibleRowCount());
    const int records = dataLink_->RecordCount();
    SetRowCount(records + T);
    if (options_.Contains(dgRowSelect)) SetTopRow(FixedRows());

    if (F > 0) {
        const int spare = ClientHeight() - GridHeight();
        int filler = 0;
        // Only one record row is left: the grid holds one record, a filler and the footers.
        auto oneRecord = [&] {
            dataLink_->SetBufferCount(1);
            SetRowCount(T + 2 + F);
        };
        // Everything fits below the records, so none is given up.
        if (spare > H) {
            SetRowCount(RowCount() + F + 1);
            filler = spare - H - 1;
        } else if (spare <= D) {
            if (spare == 0 || spare == -1) {
                // The records fill the window exactly or run one pixel over. The last F + 1 of
                // them make room for filler and footers, so the row count stays as it is.
                const int buffer = dataLink_->BufferCount() - (F + 1);
                if (buffer <= 0) {
                    oneRecord();
                    filler = 0;
                } else {
                    dataLink_->SetBufferCount(buffer);
                    filler = spare == 0 ? D : D - 1;
                }
            } else {
                SetRowCount(RowCount() + 1);
                int buffer = dataLink_->BufferCount() - F;
                if (buffer <= 1) {
                    oneRecord();
                    const int title = T == 1 ? RowHeights(0) : 0;
                    filler = ClientHeight() - (lineWidth * (T + 2) + title + RowHeights(1) + H);
                } else {
                    if (spare == D) --buffer;
                    dataLink_->SetBufferCount(buffer);
                    filler = spare - 1;
                }
            }
        } else {
            if (P * records > H - spare) {
                // Some footers fit, but not all. With P 18, three footers (H 54) and spare 30, n
                // is 24 / 18 + 1 = 2 records given up and m is 31 % 18 = 13. The filler becomes
                // 11: 30 + 2 * 18 - 54 leaves 12, one of them for the line.
                const int n = (H - spare) / P + 1;
                // Measured before SetRowCount below, which changes GridHeight.
                const int m = (ClientHeight() - GridHeight() + 1) % P;
                SetRowCount(RowCount() + F - n + 1);
                const int buffer = records - n;
                if (buffer <= 0) {
                    oneRecord();
                    filler = 0;
                } else {
                    dataLink_->SetBufferCount(buffer);
                    filler = (m == 0 || m == 1) ? D - (1 - m) : m - 2;
                }
            } else {
                oneRecord();
                filler = 0;
            }
        }
        // Counts back from RowCount, so it must follow the last change of the row count.
        sizeFooters();
        setFillerRow(RowCount() - F - 1, filler);
    }
    UpdateActive();
}

}  // namespace controls
