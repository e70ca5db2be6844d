#include "platform/dbui/DBGrids.h"

#include <algorithm>

#include "platform/ui/WinGdi.h"

namespace vcl {

namespace {

// The grid options a data grid option set stands for.
TGridOptions gridOptionsOf(TDBGridOptions o)
{
    TGridOptions g;
    if (o.Contains(dgColLines)) g << goFixedVertLine << goVertLine;
    if (o.Contains(dgRowLines)) g << goFixedHorzLine << goHorzLine;
    if (o.Contains(dgColumnResize)) g << goColSizing;
    if (o.Contains(dgTabs)) g << goTabs;
    if (o.Contains(dgRowSelect)) g << goRowSelect;
    else g << goDrawFocusSelected;
    return g;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TColumnTitle, TColumn

QString TColumnTitle::Caption() const
{
    if (captionSet_) return caption_;
    TField* field = column_->Field();
    return field ? QString::fromStdString(field->DisplayLabel()) : QString::fromStdString(column_->FieldName());
}

void TColumnTitle::SetCaption(const QString& value)
{
    caption_ = value;
    captionSet_ = true;
    if (TCustomDBGrid* grid = column_->Grid()) grid->Invalidate();
}

TColumn::TColumn(TCollection* collection) : TCollectionItem(collection), title_(std::make_unique<TColumnTitle>(this)) {}

TColumn::~TColumn() = default;

TCustomDBGrid* TColumn::Grid() const
{
    auto* columns = dynamic_cast<TDBGridColumns*>(Collection());
    return columns ? columns->Grid() : nullptr;
}

void TColumn::SetFieldName(const std::string& value)
{
    fieldName_ = value;
    Changed(false);
}

TField* TColumn::Field() const
{
    TCustomDBGrid* grid = Grid();
    TDataSet* ds = grid ? grid->DataLink()->DataSet() : nullptr;
    return ds && !fieldName_.empty() ? ds->FindField(fieldName_) : nullptr;
}

int TColumn::Width() const
{
    if (width_ >= 0) return width_;
    TField* field = Field();
    TCustomDBGrid* grid = Grid();
    if (!field || !grid) return 64;
    const int average = grid->Font()->AverageCharWidth();
    int w = field->DisplayWidth() * average + 4;
    if (grid->Options().Contains(dgTitles)) {
        TBitmap measure(1, 1);
        measure.Canvas()->Font()->Assign(*grid->Font());
        w = std::max(w, measure.Canvas()->TextWidth(Title()->Caption()) + 4);
    }
    return w;
}

void TColumn::SetWidth(int value)
{
    width_ = std::max(0, value);
    Changed(false);
}

void TColumn::SetVisible(bool value)
{
    visible_ = value;
    Changed(true);
}

TAlignment TColumn::Alignment() const
{
    if (alignmentSet_) return alignment_;
    TField* field = Field();
    return field ? field->Alignment() : taLeftJustify;
}

void TColumn::SetAlignment(TAlignment value)
{
    alignment_ = value;
    alignmentSet_ = true;
    Changed(false);
}

// ---------------------------------------------------------------------------------------------
// TDBGridColumns

TDBGridColumns::TDBGridColumns(TCustomDBGrid* grid) : TCollection(&TCollection::ItemClassOf<TColumn>), grid_(grid) {}

TDBGridColumns::~TDBGridColumns()
{
    internal_ = true;
    Clear();
}

void TDBGridColumns::Notify(TCollectionItem* item, TCollectionNotification action)
{
    TCollection::Notify(item, action);
    // A column added by hand makes the set the user's.
    if (action == cnAdded && !internal_) customized_ = true;
}

void TDBGridColumns::Update(TCollectionItem* item)
{
    TCollection::Update(item);
    if (!internal_ && grid_) grid_->LayoutChanged();
}

TColumn* TDBGridColumns::Add()
{
    if (!internal_ && !customized_) {
        internal_ = true;
        Clear();
        internal_ = false;
        customized_ = true;
    }
    return static_cast<TColumn*>(TCollection::Add());
}

void TDBGridColumns::RebuildColumns()
{
    customized_ = false;
    if (grid_) grid_->LayoutChanged();
}

// ---------------------------------------------------------------------------------------------
// TGridDataLink

void TGridDataLink::ActiveChanged() { grid_->LinkActive(Active()); }
void TGridDataLink::DataSetChanged() { grid_->DataChanged(); }
void TGridDataLink::DataSetScrolled(int distance) { grid_->Scroll(distance); }
void TGridDataLink::LayoutChanged() { grid_->LayoutChanged(); }
void TGridDataLink::RecordChanged(TField* field) { grid_->RecordChanged(field); }
void TGridDataLink::EditingChanged() { grid_->Invalidate(); }

// ---------------------------------------------------------------------------------------------
// TCustomDBGrid

TCustomDBGrid::TCustomDBGrid(TComponent* owner)
    : TCustomGrid(owner),
      dataLink_(std::make_unique<TGridDataLink>(this)),
      columns_(std::make_unique<TDBGridColumns>(this)),
      options_{dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgTabs, dgConfirmDelete,
               dgCancelOnExit}
{
    TCustomGrid::SetScrollBars(ssHorizontal);
    TCustomGrid::SetOptions(gridOptionsOf(options_));
    defaultRowHeight();
    layout();
}

TCustomDBGrid::~TCustomDBGrid()
{
    dataLink_->SetDataSource(nullptr);
    columns_.reset();
}

void TCustomDBGrid::SetDataSource(TDataSource* value)
{
    if (value == dataLink_->DataSource()) return;
    dataLink_->SetDataSource(value);
    if (value) value->FreeNotification(this);
    layout();
}

void TCustomDBGrid::SetOptions(TDBGridOptions value)
{
    if (value == options_) return;
    const TDBGridOptions layoutOptions{dgTitles, dgIndicator, dgRowLines, dgColLines};
    const bool relayout = !((value * layoutOptions) == (options_ * layoutOptions));
    options_ = value;
    TCustomGrid::SetOptions(gridOptionsOf(value));
    if (relayout) {
        defaultRowHeight();
        layout();
    }
    Invalidate();
}

void TCustomDBGrid::SetScrollBars(TScrollStyle value)
{
    dbScrollBars_ = value;
    const bool horz = value == ssHorizontal || value == ssBoth;
    TCustomGrid::SetScrollBars(horz ? ssHorizontal : ssNone);
    updateVertBar();
}

int TCustomDBGrid::SelectedIndex() const { return std::max(0, Col() - IndicatorOffset()); }

void TCustomDBGrid::SetSelectedIndex(int value)
{
    const int col = value + IndicatorOffset();
    if (col >= FixedCols() && col < ColCount()) MoveColRow(col, Row(), true, true);
}

TField* TCustomDBGrid::SelectedField() const
{
    const int i = SelectedIndex();
    return i < columns_->Count() ? columns_->Items(i)->Field() : nullptr;
}

int TCustomDBGrid::VisibleDataRowCount() const
{
    const int rowHeight = DefaultRowHeight() + (options_.Contains(dgRowLines) ? GridLineWidth() : 0);
    int height = ClientHeight();
    if (options_.Contains(dgTitles)) height -= rowHeight;
    return std::max(1, rowHeight > 0 ? height / rowHeight : 1);
}

void TCustomDBGrid::defaultRowHeight()
{
    TBitmap measure(1, 1);
    measure.Canvas()->Font()->Assign(*Font());
    SetDefaultRowHeight(measure.Canvas()->TextHeight(QStringLiteral("Wg")) + 3);
}

void TCustomDBGrid::layout()
{
    if (layingOut_) return;
    layingOut_ = true;
    struct Done {
        bool& f;
        ~Done() { f = false; }
    } done{layingOut_};
    TDataSet* ds = dataLink_->Active() ? dataLink_->DataSet() : nullptr;
    if (!columns_->Customized()) {
        columns_->internal_ = true;
        columns_->BeginUpdate();
        columns_->Clear();
        if (ds) {
            for (int i = 0; i < ds->FieldCount(); ++i) {
                TField* f = ds->Fields()[i];
                if (f->Visible()) columns_->Add()->SetFieldName(f->FieldName());
            }
        }
        columns_->EndUpdate();
        columns_->internal_ = false;
    }
    std::vector<TColumn*> shown;
    for (int i = 0; i < columns_->Count(); ++i)
        if (columns_->Items(i)->Visible()) shown.push_back(columns_->Items(i));
    const int indicator = IndicatorOffset();
    SetColCount(std::max<int>(1, static_cast<int>(shown.size())) + indicator);
    SetFixedCols(indicator);
    if (indicator) SetColWidths(0, 11);
    for (size_t i = 0; i < shown.size(); ++i) SetColWidths(static_cast<int>(i) + indicator, shown[i]->Width());
    updateRowCount();
    Invalidate();
}

void TCustomDBGrid::updateRowCount()
{
    const int titles = TitleOffset();
    if (dataLink_->Active()) dataLink_->SetBufferCount(VisibleDataRowCount());
    const int records = dataLink_->Active() ? dataLink_->RecordCount() : 0;
    SetRowCount(titles + std::max(1, records));
    SetFixedRows(titles);
    updateActive();
    updateVertBar();
}

void TCustomDBGrid::updateActive()
{
    if (!dataLink_->Active()) return;
    const int row = TitleOffset() + dataLink_->ActiveRecord();
    if (row < RowCount() && row != Row()) MoveColRow(Col(), row, true, false);
    if (TopRow() != FixedRows()) SetTopRow(FixedRows());
}

void TCustomDBGrid::updateVertBar()
{
    if (!HandleAllocated()) return;
    const bool vert = dbScrollBars_ == ssVertical || dbScrollBars_ == ssBoth;
    TDataSet* ds = dataLink_->Active() ? dataLink_->DataSet() : nullptr;
    TScrollInfo si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    const int count = ds ? ds->RecordCount() : 0;
    const int page = dataLink_->Active() ? dataLink_->BufferCount() : 1;
    if (vert && ds && ds->IsSequenced() && count > page) {
        si.nMin = 0;
        si.nMax = count - 1;
        si.nPage = static_cast<unsigned>(page);
        si.nPos = std::max(0, ds->RecNo() - 1 - dataLink_->ActiveRecord());
    } else {
        si.nMin = si.nMax = si.nPos = 0;
        si.nPage = 0;
    }
    SetScrollInfo(SB_VERT, si, true);
}

void TCustomDBGrid::UpdateScrollRange()
{
    TCustomGrid::UpdateScrollRange();
    updateVertBar();
}

void TCustomDBGrid::InitWidget()
{
    TCustomGrid::InitWidget();
    updateRowCount();
}

void TCustomDBGrid::Notification(TComponent* component, TOperation operation)
{
    TCustomGrid::Notification(component, operation);
    if (operation == TOperation::opRemove && dataLink_ && component == dataLink_->DataSource()) SetDataSource(nullptr);
}

void TCustomDBGrid::LinkActive(bool) { layout(); }

void TCustomDBGrid::DataChanged()
{
    updateRowCount();
    Invalidate();
}

void TCustomDBGrid::Scroll(int)
{
    updateActive();
    updateVertBar();
    Invalidate();
}

void TCustomDBGrid::LayoutChanged() { layout(); }

void TCustomDBGrid::RecordChanged(TField*) { Invalidate(); }

void TCustomDBGrid::ColWidthsChanged()
{
    TCustomGrid::ColWidthsChanged();
    if (layingOut_) return;
    // A width the user dragged becomes the column's own.
    std::vector<TColumn*> shown;
    for (int i = 0; i < columns_->Count(); ++i)
        if (columns_->Items(i)->Visible()) shown.push_back(columns_->Items(i));
    columns_->internal_ = true;
    for (size_t i = 0; i < shown.size(); ++i) {
        const int w = ColWidths(static_cast<int>(i) + IndicatorOffset());
        if (w != shown[i]->Width()) shown[i]->SetWidth(w);
    }
    columns_->internal_ = false;
}

bool TCustomDBGrid::rowIsCurrent(int row) const { return dataLink_->Active() && row - TitleOffset() == dataLink_->ActiveRecord(); }

void TCustomDBGrid::DrawCell(int col, int row, const TRect& rect, TGridDrawState state)
{
    TCanvas* c = Canvas();
    const int dataCol = col - IndicatorOffset();
    std::vector<TColumn*> shown;
    for (int i = 0; i < columns_->Count(); ++i)
        if (columns_->Items(i)->Visible()) shown.push_back(columns_->Items(i));
    TColumn* column = dataCol >= 0 && dataCol < static_cast<int>(shown.size()) ? shown[static_cast<size_t>(dataCol)] : nullptr;
    if (row < TitleOffset()) {
        if (column) c->TextRect(rect, rect.Left + 2, rect.Top + 2, column->Title()->Caption());
        return;
    }
    if (!dataLink_->Active() || row - TitleOffset() >= dataLink_->RecordCount()) return;
    if (dataCol < 0) {
        // The indicator: an arrow at the current record.
        if (rowIsCurrent(row)) {
            const int cx = rect.Left + rect.Width() / 2, cy = rect.Top + rect.Height() / 2;
            c->Brush()->SetColor(clBlack);
            c->Pen()->SetColor(clBlack);
            const TPoint arrow[3] = {{cx - 2, cy - 4}, {cx + 2, cy}, {cx - 2, cy + 4}};
            c->Polygon(arrow, 3);
        }
        return;
    }
    if (!column) return;
    const bool highlight = rowIsCurrent(row) && (options_.Contains(dgRowSelect) || state.Contains(gdFocused)) &&
                           (IsActiveControl() || options_.Contains(dgAlwaysShowSelection));
    c->Font()->Assign(*Font());
    c->Brush()->SetColor(highlight ? clHighlight : Color());
    if (highlight) c->Font()->SetColor(clHighlightText);
    c->FillRect(rect);
    TField* field = column->Field();
    if (!field) return;
    const int old = dataLink_->ActiveRecord();
    dataLink_->SetActiveRecord(row - TitleOffset());
    QString text;
    PaintStep([&] { text = QString::fromStdString(field->DisplayText()); });
    dataLink_->SetActiveRecord(old);
    const int width = c->TextWidth(text);
    int x = rect.Left + 2;
    if (column->Alignment() == taRightJustify) x = rect.Right - width - 3;
    else if (column->Alignment() == taCenter) x = rect.Left + (rect.Width() - width) / 2;
    c->TextRect(rect, x, rect.Top + 2, text);
}

void TCustomDBGrid::CellClick(TColumn* column)
{
    if (OnCellClick) OnCellClick(column);
}

void TCustomDBGrid::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    const TGridCoord cell = MouseCoord(x, y);
    pressedCell_ = {-1, -1};
    const bool onRecord = cell.Y >= TitleOffset() && cell.X >= 0 && dataLink_->Active();
    if (!onRecord || (Sizing(x, y) && options_.Contains(dgColumnResize))) {
        if (acquireFocus_) TCustomGrid::MouseDown(button, shift, x, y);
        else TCustomControl::MouseDown(button, shift, x, y);
        return;
    }
    if (acquireFocus_ && !ComponentState.Contains(csDesigning) && CanFocus()) SetFocus();
    if (button == mbLeft) {
        pressedCell_ = cell;
        const int distance = cell.Y - TitleOffset() - dataLink_->ActiveRecord();
        if (distance != 0) dataLink_->DataSet()->MoveBy(distance);
        if (cell.X >= IndicatorOffset()) SetSelectedIndex(cell.X - IndicatorOffset());
    }
    TCustomControl::MouseDown(button, shift, x, y);
}

void TCustomDBGrid::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    const TGridCoord pressed = pressedCell_;
    pressedCell_ = {-1, -1};
    if (pressed.X < 0) {
        TCustomGrid::MouseUp(button, shift, x, y);
        return;
    }
    TCustomControl::MouseUp(button, shift, x, y);
    const TGridCoord cell = MouseCoord(x, y);
    if (button != mbLeft || !(cell == pressed) || cell.X < IndicatorOffset()) return;
    const int index = cell.X - IndicatorOffset();
    int shown = -1;
    for (int i = 0; i < columns_->Count(); ++i) {
        if (columns_->Items(i)->Visible() && ++shown == index) {
            CellClick(columns_->Items(i));
            return;
        }
    }
}

void TCustomDBGrid::KeyDown(TKey& key, TShiftState shift)
{
    TCustomControl::KeyDown(key, shift);
    TDataSet* ds = dataLink_->Active() ? dataLink_->DataSet() : nullptr;
    if (!ds || key == 0) return;
    switch (key) {
    case VK_UP: ds->Prior(); break;
    case VK_DOWN: ds->Next(); break;
    case VK_PRIOR: ds->MoveBy(-VisibleDataRowCount()); break;
    case VK_NEXT: ds->MoveBy(VisibleDataRowCount()); break;
    case VK_HOME:
        if (shift.Contains(ssCtrl)) ds->First();
        else SetSelectedIndex(0);
        break;
    case VK_END:
        if (shift.Contains(ssCtrl)) ds->Last();
        else SetSelectedIndex(ColCount() - 1 - IndicatorOffset());
        break;
    case VK_LEFT: SetSelectedIndex(SelectedIndex() - 1); break;
    case VK_RIGHT: SetSelectedIndex(SelectedIndex() + 1); break;
    default: return;
    }
    key = 0;
}

bool TCustomDBGrid::DoMouseWheelDown(TShiftState shift, TPoint mousePos)
{
    if (TCustomControl::DoMouseWheelDown(shift, mousePos)) return true;
    if (dataLink_->Active()) dataLink_->DataSet()->Next();
    return true;
}

bool TCustomDBGrid::DoMouseWheelUp(TShiftState shift, TPoint mousePos)
{
    if (TCustomControl::DoMouseWheelUp(shift, mousePos)) return true;
    if (dataLink_->Active()) dataLink_->DataSet()->Prior();
    return true;
}

void TCustomDBGrid::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case WM_VSCROLL: {
        TDataSet* ds = dataLink_->Active() ? dataLink_->DataSet() : nullptr;
        if (!ds) return;
        switch (LoWord(m.WParam)) {
        case SB_LINEUP: ds->Prior(); break;
        case SB_LINEDOWN: ds->Next(); break;
        case SB_PAGEUP: ds->MoveBy(-VisibleDataRowCount()); break;
        case SB_PAGEDOWN: ds->MoveBy(VisibleDataRowCount()); break;
        case SB_TOP: ds->First(); break;
        case SB_BOTTOM: ds->Last(); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: {
            TScrollInfo si;
            GetScrollInfo(SB_VERT, si);
            if (ds->IsSequenced()) ds->SetRecNo(std::clamp(si.nTrackPos + 1, 1, std::max(1, ds->RecordCount())));
            break;
        }
        default: break;
        }
        return;
    }
    case CM_FONTCHANGED:
        TCustomGrid::Dispatch(m);
        defaultRowHeight();
        layout();
        return;
    case WM_SIZE:
        TCustomGrid::Dispatch(m);
        updateRowCount();
        return;
    default: TCustomGrid::Dispatch(m); return;
    }
}

}  // namespace vcl
