// The grid's column collection (keeping the grid's column widths in step, rebuilding itself
// from the dataset's fields) and the pass-through columns that write their settings to the
// fields while the grid has no persistent columns.
#include <algorithm>

#include "controls/DBGridEh.h"
#include "platform/core/Windows.h"

using namespace vcl;

namespace controls {

// ---- TPassthroughColumnTitle / TPassthroughColumn ----------------------------------------------

void TPassthroughColumnTitle::SetCaption(const QString& value)
{
    TZevColumn* column = Column();
    TCustomDBGridEh* grid = column ? column->GetGrid() : nullptr;
    TField* field = column ? column->Field() : nullptr;
    if (grid && grid->DataLink()->Active() && field) field->SetDisplayLabel(value.toStdString());
    else storeCaption(value);
}

TPassthroughColumn::TPassthroughColumn(TCollection* collection) : TZevColumn(collection) { recreateTitle(); }

TColumnTitleEh* TPassthroughColumn::CreateTitle() { return new TPassthroughColumnTitle(this); }

bool TPassthroughColumn::writesThrough() const
{
    TCustomDBGridEh* grid = GetGrid();
    return grid && grid->DataLink()->Active() && Field();
}

void TPassthroughColumn::SetAlignment(TAlignment value)
{
    if (writesThrough()) Field()->SetAlignment(value);
    else TZevColumn::SetAlignment(value);
}

void TPassthroughColumn::SetReadOnly(bool value)
{
    if (writesThrough()) Field()->SetReadOnly(value);
    else TZevColumn::SetReadOnly(value);
}

void TPassthroughColumn::SetIndex(int index)
{
    TCustomDBGridEh* grid = GetGrid();
    if (grid && Field()) {
        if (TField* target = grid->DataLink()->Fields(index)) Field()->SetIndex(target->Index());
    }
    TZevColumn::SetIndex(index);
}

void TPassthroughColumn::SetField(TField* value)
{
    if (value == boundField()) return;
    bindField(value);
    if (!value) setFieldNameText(QString());
    RestoreDefaults();
    SetInitWidth(Width());
}

void TPassthroughColumn::SetWidth(int value)
{
    TCustomDBGridEh* grid = GetGrid();
    TField* field = Field();
    if (grid && grid->HandleAllocated() && field && grid->UpdateFields()) {
        TCanvas* canvas = grid->Canvas();
        TFont saved;
        saved.Assign(*canvas->Font());
        canvas->Font()->Assign(*Font());
        const TTextMetric tm = canvas->TextMetrics();
        const int digit = std::max(1, canvas->TextWidth(QStringLiteral("0")));
        canvas->Font()->Assign(saved);
        field->SetDisplayWidth((value + tm.tmAveCharWidth / 2 - tm.tmOverhang - 3) / digit);
    }
    // A width the dataset's own layout brings is not kept as the column's own.
    if (grid && grid->LayoutFromDataSet() && !AssignedValues().Contains(cvWidth)) return;
    TZevColumn::SetWidth(value);
}

// ---- TDBGridColumnsEh ----------------------------------------------------------------------------

TDBGridColumnsEh::TDBGridColumnsEh(TCustomDBGridEh* grid, TItemClass itemClass)
    : TCollection(itemClass, grid), grid_(grid)
{
}

TDBGridColumnsEh::~TDBGridColumnsEh() = default;

TPersistent* TDBGridColumnsEh::GetOwner() const { return grid_; }

TZevColumn* TDBGridColumnsEh::Add()
{
    if (!grid_) return static_cast<TZevColumn*>(TCollection::Add());
    grid_->BeginLayout();
    TZevColumn* column = nullptr;
    try {
        column = static_cast<TZevColumn*>(TCollection::Add());
    } catch (...) {
        grid_->EndLayout();
        throw;
    }
    grid_->EndLayout();
    return column;
}

TZevColumn* TDBGridColumnsEh::Items(int index) const { return static_cast<TZevColumn*>(TCollection::Items(index)); }

void TDBGridColumnsEh::SetItems(int index, const TZevColumn& value) { Items(index)->Assign(value); }

TDBGridColumnsState TDBGridColumnsEh::State() const
{
    if (Count() == 0 || dynamic_cast<TPassthroughColumn*>(Items(0))) return csDefault;
    return csCustomized;
}

void TDBGridColumnsEh::SetState(TDBGridColumnsState value)
{
    if (value == State()) return;
    if (value == csCustomized) RebuildColumns();
    else Clear();
}

void TDBGridColumnsEh::RebuildColumns()
{
    TDataSet* ds = grid_ && grid_->DataSource() ? grid_->DataSource()->DataSet() : nullptr;
    if (!ds) {
        Clear();
        return;
    }
    grid_->BeginLayout();
    try {
        Clear();
        for (int i = 0; i < ds->FieldCount(); ++i) Add()->SetFieldName(QString::fromStdString(ds->Fields()[i]->FieldName()));
    } catch (...) {
        grid_->EndLayout();
        throw;
    }
    grid_->EndLayout();
}

void TDBGridColumnsEh::RestoreDefaults()
{
    BeginUpdate();
    try {
        for (int i = 0; i < Count(); ++i) Items(i)->RestoreDefaults();
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

bool TDBGridColumnsEh::ExistFooterValueType(TFooterValueType value) const
{
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Footer()->ValueType() == value) return true;
    return false;
}

void TDBGridColumnsEh::Update(TCollectionItem* item)
{
    // A collection the grid does not show (one being read from a stream) moves nothing.
    if (!grid_ || grid_->loading() || grid_->Columns() != this) return;
    if (item) {
        auto* column = static_cast<TZevColumn*>(item);
        const int raw = grid_->DataToRawColumn(column->Index());
        if (raw >= 0 && raw < grid_->ColCount()) {
            grid_->InvalidateCol(raw);
            if (!grid_->AutoFitColWidths()) {
                if (grid_->ColWidths(raw) == column->Width()) {
                    if (grid_->UseMultiTitle()) grid_->LayoutChanged();
                } else {
                    grid_->vcl::TCustomGrid::SetColWidths(raw, column->Visible() ? column->Width()
                                                               : (grid_->Options().Contains(dgColLines) ? -1 : 0));
                }
            } else if (grid_->ColWidths(raw) != -1) {
                const int old = column->InitWidth();
                const int gridWidth = grid_->ColWidths(raw);
                if (gridWidth != 0) column->SetInitWidth(win::MulDiv(old, column->Width(), gridWidth));
                if (raw != grid_->ColCount() - 1 && column->Index() + 1 < Count()) {
                    TZevColumn* next = Items(column->Index() + 1);
                    next->SetInitWidth(std::max(next->InitWidth() + old - column->InitWidth(), 0));
                }
                grid_->LayoutChanged();
            }
        }
    } else {
        grid_->LayoutChanged();
    }
    const int selected = grid_->GetSelectedIndex();
    if (selected >= 0 && selected < Count() && !Items(selected)->Visible() && !grid_->VisibleColumns().empty())
        grid_->SetSelectedIndex(grid_->VisibleColumns().front()->Index());
    grid_->InvalidateEditor();
}

void TDBGridColumnsEh::SaveToFile(const std::string& fileName) const
{
    TFileStream stream(fileName, fmCreate);
    SaveToStream(stream);
}

void TDBGridColumnsEh::LoadFromFile(const std::string& fileName)
{
    TFileStream stream(fileName, fmOpenRead);
    LoadFromStream(stream);
}

}  // namespace controls
