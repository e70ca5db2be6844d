#include <algorithm>

#include "platform/db/DB.h"

namespace vcl {

// ---- TDataSource ---------------------------------------------------------------------------

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource()
{
    SendFreeNotifications();
    for (TDataLink* link : std::vector<TDataLink*>(links_)) {
        link->dataSource_ = nullptr;
        link->UpdateState();
    }
    links_.clear();
    if (dataSet_) dataSet_->RemoveDataSource(this);
    dataSet_ = nullptr;
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == dataSet_) return;
    if (dataSet_) {
        // The links leave the old dataset before they meet the new one, even when both are
        // open, so that they take up the new dataset's fields and records.
        dataSet_->RemoveDataSource(this);
        dataSet_ = nullptr;
        SetState(dsInactive);
    }
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->AddDataSource(this);
    SetState(enabled_ && dataSet_ ? dataSet_->State() : dsInactive);
}

void TDataSource::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    SetState(enabled_ && dataSet_ ? dataSet_->State() : dsInactive);
}

void TDataSource::Edit()
{
    if (AutoEdit && state_ == dsBrowse && dataSet_) dataSet_->Edit();
}

void TDataSource::SetState(TDataSetState state)
{
    if (state_ == state) return;
    state_ = state;
    NotifyLinks(deUpdateState, 0);
    if (OnStateChange) OnStateChange(this);
}

void TDataSource::NotifyLinks(TDataEvent event, intptr_t info)
{
    for (TDataLink* link : std::vector<TDataLink*>(links_)) {
        // A handler may have removed a later link meanwhile.
        if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(event, info);
    }
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info)
{
    if (event == deUpdateState) {
        SetState(enabled_ && dataSet_ ? dataSet_->State() : dsInactive);
        return;
    }
    if (state_ == dsInactive) return;
    NotifyLinks(event, info);
    switch (event) {
    case deFieldChange:
        if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(info));
        break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        if (OnDataChange) OnDataChange(this, nullptr);
        break;
    case deUpdateRecord:
        if (OnUpdateData) OnUpdateData(this);
        break;
    default:
        break;
    }
}

// ---- TDataLink -----------------------------------------------------------------------------

TDataLink::TDataLink() = default;

TDataLink::~TDataLink()
{
    if (dataSource_) {
        auto& links = dataSource_->links_;
        links.erase(std::remove(links.begin(), links.end(), this), links.end());
        if (TDataSet* ds = dataSource_->DataSet()) ds->UpdateBufferCount();
        dataSource_ = nullptr;
    }
}

void TDataLink::SetDataSource(TDataSource* source)
{
    if (source == dataSource_) return;
    if (dataSource_) {
        auto& links = dataSource_->links_;
        links.erase(std::remove(links.begin(), links.end(), this), links.end());
        if (TDataSet* ds = dataSource_->DataSet()) ds->UpdateBufferCount();
    }
    dataSource_ = source;
    if (dataSource_) {
        dataSource_->links_.push_back(this);
        if (TDataSet* ds = dataSource_->DataSet()) ds->UpdateBufferCount();
    }
    UpdateState();
}

void TDataLink::UpdateState()
{
    const TDataSetState state = dataSource_ ? dataSource_->State() : dsInactive;
    SetActiveFlag(state != dsInactive);
    SetEditingFlag(state == dsEdit || state == dsInsert || state == dsSetKey);
}

void TDataLink::SetActiveFlag(bool active)
{
    if (active_ == active) return;
    active_ = active;
    if (active)
        UpdateRange();
    else
        firstRecord_ = 0;
    ActiveChanged();
}

void TDataLink::SetEditingFlag(bool editing)
{
    if (editing_ == editing) return;
    editing_ = editing;
    EditingChanged();
}

void TDataLink::UpdateRange()
{
    TDataSet* ds = DataSet();
    if (!ds) return;
    int low = ds->activeRecord_ - bufferCount_ + 1;
    if (low < 0) low = 0;
    int high = ds->bufferCount_ - bufferCount_;
    if (high > ds->activeRecord_) high = ds->activeRecord_;
    if (firstRecord_ < low) firstRecord_ = low;
    if (firstRecord_ > high) firstRecord_ = high;
    if (firstRecord_ < 0) firstRecord_ = 0;
}

int TDataLink::ActiveRecord() const
{
    TDataSet* ds = DataSet();
    if (!active_ || !ds) return 0;
    return ds->activeRecord_ - firstRecord_;
}

void TDataLink::SetActiveRecord(int value)
{
    TDataSet* ds = DataSet();
    if (active_ && ds) ds->activeRecord_ = value + firstRecord_;
}

void TDataLink::SetBufferCount(int value)
{
    if (value < 1) value = 1;
    if (bufferCount_ == value) return;
    bufferCount_ = value;
    if (active_) {
        UpdateRange();
        DataSet()->UpdateBufferCount();
        UpdateRange();
    }
}

int TDataLink::RecordCount() const
{
    TDataSet* ds = DataSet();
    if (!active_ || !ds) return 0;
    int n = ds->recordCount_ - firstRecord_;
    if (n > bufferCount_) n = bufferCount_;
    return n < 0 ? 0 : n;
}

bool TDataLink::Edit()
{
    if (!ReadOnly && dataSource_) dataSource_->Edit();
    return editing_;
}

void TDataLink::UpdateRecord()
{
    updating_ = true;
    try {
        UpdateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

bool TDataLink::MoveBy(int distance)
{
    TDataSet* ds = DataSet();
    return ds && ds->MoveBy(distance) != 0;
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info)
{
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!active_) return;
    TDataSet* ds = DataSet();
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
        break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
        // The dataset's window moved by -info records; keep ours on the same records and
        // then move it as far as needed to hold the active record. That move is the
        // distance this link scrolled.
        int count = 0;
        if (ds && ds->State() != dsSetKey) {
            const int active = ds->activeRecord_;
            const int first = firstRecord_ + static_cast<int>(info);
            const int last = first + bufferCount_ - 1;
            if (active > last)
                count = active - last;
            else if (active < first)
                count = active - first;
            firstRecord_ = first + count;
            if (firstRecord_ < 0) firstRecord_ = 0;
        }
        if (event == deDataSetChange)
            DataSetChanged();
        else if (event == deDataSetScroll)
            DataSetScrolled(count);
        else
            LayoutChanged();
        break;
    }
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    case deFocusControl:
        FocusControl(*reinterpret_cast<TField**>(info));
        break;
    default:
        break;
    }
}

// ---- TFieldDataLink ------------------------------------------------------------------------

void TFieldDataLink::SetFieldName(const std::string& name)
{
    if (fieldName_ == name) return;
    fieldName_ = name;
    UpdateField();
}

void TFieldDataLink::UpdateField()
{
    if (Active() && !fieldName_.empty()) {
        field_ = nullptr;
        SetField(DataSet()->FieldByName(fieldName_));
    } else {
        SetField(nullptr);
    }
}

void TFieldDataLink::SetField(TField* field)
{
    if (field_ == field) return;
    field_ = field;
    EditingChanged();
    RecordChanged(nullptr);
}

bool TFieldDataLink::CanModify() const { return !ReadOnly && (!field_ || field_->CanModify()); }

bool TFieldDataLink::Edit()
{
    if (CanModify()) TDataLink::Edit();
    return fieldEditing_;
}

void TFieldDataLink::ActiveChanged()
{
    UpdateField();
    if (OnActiveChange) OnActiveChange(this);
}

void TFieldDataLink::EditingChanged()
{
    const bool editing = TDataLink::Editing() && CanModify();
    if (fieldEditing_ == editing) return;
    fieldEditing_ = editing;
    if (OnEditingChange) OnEditingChange(this);
}

void TFieldDataLink::FocusControl(TField*& field)
{
    if (field && field == field_ && OnFocusRequest && OnFocusRequest(this)) field = nullptr;
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* field)
{
    if (!field || field == field_) {
        if (OnDataChange) OnDataChange(this);
        modified_ = false;
    }
}

void TFieldDataLink::UpdateData()
{
    if (modified_) {
        if (field_ && OnUpdateData) OnUpdateData(this);
        modified_ = false;
    }
}

}  // namespace vcl
