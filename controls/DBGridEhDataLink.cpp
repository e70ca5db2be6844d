// The grid's data link (the map from grid columns to dataset fields, and the dataset's
// notifications turned into calls on the grid) and the list of selected records.
#include <algorithm>

#include "controls/DBGridEh.h"
#include "platform/db/DBConsts.h"

using namespace vcl;

namespace controls {

// ---- TGridDataLinkEh -----------------------------------------------------------------------------

TGridDataLinkEh::TGridDataLinkEh(TCustomDBGridEh* grid) : grid_(grid) {}

TGridDataLinkEh::~TGridDataLinkEh() { ClearMapping(); }

bool TGridDataLinkEh::AddMapping(const QString& FieldName)
{
    if (mappedCount_ >= kMaxMapSize) RaiseGridOperationError(dbconsts::STooManyColumns);
    TDataSet* ds = DataSet();
    TField* field = nullptr;
    if (ds) field = LenientMap ? ds->FindField(FieldName.toStdString()) : ds->FieldByName(FieldName.toStdString());
    if (mappedCount_ == mapCapacity_) {
        int capacity = mapCapacity_ == 0 ? 8 : mapCapacity_ * 2;
        capacity = std::min(std::max(capacity, mappedCount_ + 1), kMaxMapSize);
        fieldMap_.resize(static_cast<size_t>(capacity));
        mapCapacity_ = capacity;
    }
    if (field) {
        fieldMap_[static_cast<size_t>(mappedCount_++)] = field->Index();
        field->FreeNotification(grid_);
    } else {
        fieldMap_[static_cast<size_t>(mappedCount_++)] = -1;
    }
    return true;
}

void TGridDataLinkEh::ClearMapping()
{
    fieldMap_.clear();
    fieldMap_.shrink_to_fit();
    mappedCount_ = 0;
    mapCapacity_ = 0;
}

int TGridDataLinkEh::GetMappedIndex(int ColIndex) const
{
    if (ColIndex < 0 || ColIndex >= mappedCount_) return -1;
    return fieldMap_[static_cast<size_t>(ColIndex)];
}

TField* TGridDataLinkEh::Fields(int ColIndex) const
{
    const int index = GetMappedIndex(ColIndex);
    TDataSet* ds = DataSet();
    if (index < 0 || !ds || index >= ds->FieldCount()) return nullptr;
    return ds->Fields()[index];
}

bool TGridDataLinkEh::DefaultFields() const
{
    TDataSet* ds = DataSet();
    if (!ds) return true;
    bool result = ds->DefaultFields();
    if (LenientMap && std::find(fieldMap_.begin(), fieldMap_.begin() + mappedCount_, -1) != fieldMap_.begin() + mappedCount_)
        result = false;
    return result;
}

void TGridDataLinkEh::Reset()
{
    if (modified_) RecordChanged(nullptr);
    else if (TDataSet* ds = DataSet()) ds->Cancel();
}

void TGridDataLinkEh::ActiveChanged() { grid_->LinkActive(Active()); }

void TGridDataLinkEh::DataSetChanged()
{
    grid_->DataChanged();
    modified_ = false;
}

void TGridDataLinkEh::DataSetScrolled(int distance)
{
    grid_->Scroll(distance);
    grid_->Invalidate();
    if (grid_->OnHideEditor) grid_->OnHideEditor(grid_);
    if (TWinControl* shown = grid_->ShownCustomControl()) {
        shown->Hide();
        grid_->SetShownCustomControl(nullptr, -1);
    }
}

void TGridDataLinkEh::EditingChanged() { grid_->EditingChanged(); }

void TGridDataLinkEh::RecordChanged(TField* field)
{
    grid_->RecordChanged(field);
    modified_ = false;
}

void TGridDataLinkEh::LayoutChanged()
{
    const bool saved = grid_->LayoutFromDataSet();
    grid_->SetLayoutFromDataSet(true);
    try {
        grid_->LayoutChanged();
    } catch (...) {
        grid_->SetLayoutFromDataSet(saved);
        throw;
    }
    grid_->SetLayoutFromDataSet(saved);
    TDataLink::LayoutChanged();
}

void TGridDataLinkEh::FocusControl(TField*& field)
{
    if (!field) return;
    grid_->SetSelectedField(field);
    if (grid_->GetSelectedField() == field && grid_->AcquireFocus()) {
        field = nullptr;
        grid_->ShowEditor();
    }
}

void TGridDataLinkEh::UpdateData()
{
    inUpdateData_ = true;
    try {
        if (modified_) grid_->UpdateData();
    } catch (...) {
        // The edit stays pending: the typed text is neither written nor lost.
        inUpdateData_ = false;
        throw;
    }
    inUpdateData_ = false;
    modified_ = false;
}

// ---- TBookmarkListEh ------------------------------------------------------------------------------

TBookmarkListEh::TBookmarkListEh(TCustomDBGridEh* grid) : grid_(grid) {}

TBookmarkListEh::~TBookmarkListEh()
{
    bookmarks_.clear();
    changed();
}

TDataSet* TBookmarkListEh::dataSet() const { return grid_->DataLink()->DataSet(); }

void TBookmarkListEh::changed()
{
    cacheItem_.clear();
    cacheIndex_ = -1;
}

void TBookmarkListEh::insert(int index, const std::string& item)
{
    bookmarks_.insert(bookmarks_.begin() + index, item);
    changed();
}

void TBookmarkListEh::remove(int index)
{
    bookmarks_.erase(bookmarks_.begin() + index);
    changed();
}

void TBookmarkListEh::Clear()
{
    if (bookmarks_.empty()) return;
    bookmarks_.clear();
    changed();
    if (grid_->Selection()) grid_->Selection()->UpdateState();
    grid_->Invalidate();
}

int TBookmarkListEh::Compare(const std::string& Item1, const std::string& Item2) const
{
    return dataSet()->CompareBookmarks(Item1, Item2);
}

std::string TBookmarkListEh::CurrentRow() const
{
    if (!linkActive_) RaiseGridOperationError(dbconsts::SDataSetClosed);
    return dataSet()->Bookmark();
}

bool TBookmarkListEh::Find(const std::string& Item, int& Index) const
{
    if (Item == cacheItem_ && cacheIndex_ >= 0) {
        Index = cacheIndex_;
        return cacheFound_;
    }
    bool found = false;
    int low = 0, high = Count() - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int c = Compare(bookmarks_[static_cast<size_t>(middle)], Item);
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (c == 0) {
                found = true;
                low = middle;
            }
        }
    }
    Index = low;
    cacheItem_ = Item;
    cacheIndex_ = low;
    cacheFound_ = found;
    return found;
}

int TBookmarkListEh::IndexOf(const std::string& Item) const
{
    int index = -1;
    return Find(Item, index) ? index : -1;
}

const std::string& TBookmarkListEh::Items(int Index) const
{
    if (Index < 0 || Index >= Count()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    return bookmarks_[static_cast<size_t>(Index)];
}

bool TBookmarkListEh::CurrentRowSelected() const
{
    int index = 0;
    return Find(CurrentRow(), index);
}

void TBookmarkListEh::SetCurrentRowSelected(bool Value)
{
    const std::string current = CurrentRow();
    int index = 0;
    if (Find(current, index) == Value) return;
    if (Value) insert(index, current);
    else remove(index);
    InvalidateGridRow(grid_, grid_->Row());
    TDBGridEhSelection* selection = grid_->Selection();
    if (selection->SelectionType() != gstRecordBookmarks && Count() > 0) {
        selection->Clear();
        selection->SetSelectionType(gstRecordBookmarks);
    }
    selection->UpdateState();
}

void TBookmarkListEh::LinkActive(bool Value)
{
    Clear();
    if (grid_->Selection()) grid_->Selection()->UpdateState();
    linkActive_ = Value;
}

void TBookmarkListEh::Delete()
{
    TDataSet* ds = dataSet();
    // Bookmarks of records removed by another path would stop the walk halfway.
    for (int i = Count() - 1; i >= 0; --i)
        if (!ds->BookmarkValid(bookmarks_[static_cast<size_t>(i)])) remove(i);
    ds->DisableControls();
    try {
        for (int i = Count() - 1; i >= 0; --i) {
            ds->GotoBookmark(bookmarks_[static_cast<size_t>(i)]);
            ds->Delete();
            remove(i);
        }
    } catch (...) {
        ds->EnableControls();
        grid_->Selection()->UpdateState();
        throw;
    }
    ds->EnableControls();
    grid_->Selection()->UpdateState();
}

bool TBookmarkListEh::Refresh()
{
    TDataSet* ds = dataSet();
    bool removed = false;
    auto finish = [&] {
        grid_->Selection()->UpdateState();
        ds->UpdateCursorPos();
        if (removed) grid_->Invalidate();
    };
    try {
        ds->CheckBrowseMode();
        for (int i = Count() - 1; i >= 0; --i) {
            if (!ds->BookmarkValid(bookmarks_[static_cast<size_t>(i)])) {
                remove(i);
                removed = true;
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return removed;
}

void TBookmarkListEh::SelectAll()
{
    if (!linkActive_) return;
    TDataSet* ds = dataSet();
    ds->DisableControls();
    try {
        const std::string saved = ds->Bookmark();
        ds->First();
        while (!ds->Eof()) {
            SetCurrentRowSelected(true);
            ds->Next();
        }
        ds->GotoBookmark(saved);
    } catch (...) {
        ds->EnableControls();
        throw;
    }
    ds->EnableControls();
}

}  // namespace controls
