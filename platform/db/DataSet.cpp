#include <algorithm>

#include "platform/db/DB.h"
#include "platform/db/DBConsts.h"

namespace vcl {

using namespace dbconsts;

void DatabaseError(const std::string& message, const TComponent* component)
{
    if (component && !component->Name().empty()) throw EDatabaseError(component->Name() + ": " + message);
    throw EDatabaseError(message);
}

namespace {

bool isEditMode(TDataSetState s) { return s == dsEdit || s == dsInsert || s == dsSetKey; }

bool isTextType(TFieldType t)
{
    return t == ftString || t == ftWideString || t == ftFixedChar || t == ftMemo || t == ftFmtMemo || t == ftGuid ||
           t == ftOraClob;
}

std::vector<std::string> splitNames(std::string_view names)
{
    std::vector<std::string> out;
    for (size_t pos = 0; pos < names.size();) {
        std::string name = ExtractFieldName(names, pos);
        if (!name.empty()) out.push_back(std::move(name));
    }
    return out;
}

}  // namespace

std::string ExtractFieldName(std::string_view fields, size_t& pos)
{
    if (pos >= fields.size()) return {};
    size_t end = fields.find(';', pos);
    if (end == std::string_view::npos) end = fields.size();
    std::string name = Trim(fields.substr(pos, end - pos));
    pos = end < fields.size() ? end + 1 : end;
    return name;
}

// ---- construction --------------------------------------------------------------------------

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) { fields_.dataSet_ = this; }

TDataSet::~TDataSet()
{
    // Subclasses close in their own destructors (CloseForDestroy); what is left here is to
    // let go of data sources and of fields that others own.
    destroying_ = true;
    state_ = dsInactive;
    for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) {
        source->dataSet_ = nullptr;
        source->SetState(dsInactive);
    }
    dataSources_.clear();
    // Fields we own are destroyed after this body, as our components; none of them may
    // reach back into the dataset then.
    for (TField* field : fields_.list_) field->dataSet_ = nullptr;
    fields_.list_.clear();
}

void TDataSet::CloseForDestroy()
{
    destroying_ = true;
    if (Active()) {
        try {
            SetActive(false);
        } catch (...) {
            // A destructor has no one to report to; the cursor is released below anyway.
        }
    }
}

// ---- open and close ------------------------------------------------------------------------

void TDataSet::SetActive(bool value)
{
    if (value == Active()) return;
    if (value) {
        DoBeforeOpen();
        OpenCursor();
        SetState(dsBrowse);
        DoAfterOpen();
        if (!IsEmpty()) DoAfterScroll();
    } else {
        if (!destroying_) DoBeforeClose();
        SetState(dsInactive);
        CloseCursor();
        if (!destroying_) DoAfterClose();
    }
}

void TDataSet::OpenCursor()
{
    try {
        InternalOpen();
        fieldDefs_.Clear();
        InternalInitFieldDefs();
        defaultFields_ = fields_.Count() == 0;
        if (defaultFields_) CreateFields();
        BindFields(true);
        InternalFieldsBound();
        int wanted = 1;
        for (TDataSource* source : dataSources_)
            for (TDataLink* link : source->links_) wanted = std::max(wanted, link->bufferCount_);
        bufferCount_ = wanted;
        buffers_.clear();
        slots_.clear();
        resizeBuffers(static_cast<size_t>(bufferCount_) + 1);
        ClearBuffers();
        InternalFirst();
        GetNextRecords();
        bof_ = true;
        UpdateCursorPos();
    } catch (...) {
        CloseCursor();
        throw;
    }
}

void TDataSet::CloseCursor()
{
    try {
        InternalClose();
    } catch (...) {
        ClearBuffers();
        buffers_.clear();
        slots_.clear();
        if (defaultFields_) DestroyFields();
        throw;
    }
    ClearBuffers();
    buffers_.clear();
    slots_.clear();
    bufferCount_ = 0;
    BindFields(false);
    if (defaultFields_) DestroyFields();
    defaultFields_ = false;
}

void TDataSet::CheckActive() const
{
    if (!Active()) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive()
{
    if (Active()) DatabaseError(SDataSetOpen, this);
}

void TDataSet::SetReadOnly(bool readOnly)
{
    readOnly_ = readOnly;
    if (Active()) DataEvent(deUpdateState, 0);
}

void TDataSet::CheckCanModify() const
{
    if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
}

void TDataSet::SetState(TDataSetState value)
{
    if (state_ == value) return;
    state_ = value;
    modified_ = false;
    DataEvent(deUpdateState, 0);
}

// ---- fields --------------------------------------------------------------------------------

void TDataSet::CreateFields()
{
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        const TFieldDef& def = fieldDefs_[i];
        if (def.Attributes & faHiddenCol) continue;
        def.CreateField(this, this);
    }
}

void TDataSet::DestroyFields()
{
    for (TField* field : std::vector<TField*>(fields_.list_)) {
        if (field->Owner() == this) delete field;
    }
}

void TDataSet::BindFields(bool binding)
{
    calcFieldCount_ = 0;
    for (TField* field : fields_.list_) {
        if (!binding) {
            field->fieldNo_ = 0;
            field->calcIndex_ = -1;
            continue;
        }
        if (field->fieldKind_ == fkData || field->fieldKind_ == fkInternalCalc) {
            const TFieldDef* def = fieldDefs_.FindDef(field->FieldName());
            if (!def) DatabaseError(Fmt(SFieldNotFound, {field->FieldName()}), this);
            const TFieldType a = field->DataType(), b = def->DataType;
            const bool compatible = a == b || (isTextType(a) && isTextType(b)) ||
                                    ((a == ftInteger || a == ftAutoInc) && (b == ftInteger || b == ftAutoInc)) ||
                                    (a == ftBlob && (b == ftGraphic || b == ftTypedBinary)) ||
                                    ((a == ftDateTime || a == ftTimeStamp) && (b == ftDateTime || b == ftTimeStamp));
            if (!compatible)
                DatabaseError(Fmt(SFieldTypeMismatch, {field->FieldName(), FieldTypeName(a), FieldTypeName(b)}), this);
            field->fieldNo_ = def->FieldNo();
            field->calcIndex_ = -1;
        } else {
            if (field->fieldKind_ == fkLookup &&
                (!field->LookupDataSet || field->KeyFields.empty() || field->LookupKeyFields.empty() ||
                 field->LookupResultField.empty()))
                DatabaseError(Fmt(SLookupInfoError, {field->DisplayName()}), this);
            field->fieldNo_ = -1;
            field->calcIndex_ = calcFieldCount_++;
        }
    }
}

TField* TDataSet::FieldByName(std::string_view name) const { return fields_.FieldByName(name); }

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const
{
    std::vector<TField*> list;
    for (const std::string& name : splitNames(names)) list.push_back(FieldByName(name));
    return list;
}

void TDataSet::GetFieldNames(TStringList& list) const
{
    list.Clear();
    if (fields_.Count() > 0) {
        for (TField* f : fields_.list_) list.Add(f->FieldName());
    } else {
        for (int i = 0; i < fieldDefs_.Count(); ++i) list.Add(fieldDefs_[i].Name);
    }
}

Variant TDataSet::FieldValues(std::string_view names) const
{
    const std::vector<TField*> list = GetFieldList(names);
    if (list.size() == 1) return list[0]->Value();
    std::vector<Variant> values;
    for (TField* f : list) values.push_back(f->Value());
    return Variant::Array(std::move(values));
}

void TDataSet::SetFieldValues(std::string_view names, const Variant& value)
{
    const std::vector<TField*> list = GetFieldList(names);
    if (list.size() == 1) {
        list[0]->SetValue(value);
        return;
    }
    for (size_t i = 0; i < list.size(); ++i)
        list[i]->SetValue(i < value.Items().size() ? value.Items()[i] : Variant::Null());
}

// ---- field values --------------------------------------------------------------------------

const TRecordBuffer* TDataSet::CurrentReadBuffer() const
{
    if (state_ == dsCalcFields || state_ == dsFilter) return calcBuffer_;
    if (activeRecord_ < recordCount_) return &slot(activeRecord_);
    return nullptr;
}

TRecordBuffer* TDataSet::ActiveBufferPtr()
{
    return activeRecord_ < recordCount_ ? &slot(activeRecord_) : nullptr;
}

const TRecordBuffer* TDataSet::ActiveBufferPtr() const
{
    return activeRecord_ < recordCount_ ? &slot(activeRecord_) : nullptr;
}

Variant TDataSet::GetFieldValue(const TField* field) const
{
    const TRecordBuffer* buf = CurrentReadBuffer();
    if (!buf) return Variant::Null();
    if (field->calcIndex_ >= 0) {
        const size_t i = static_cast<size_t>(field->calcIndex_);
        return i < buf->Calc.size() ? buf->Calc[i] : Variant::Null();
    }
    if (field->fieldNo_ <= 0) return Variant::Null();
    const size_t index = static_cast<size_t>(field->fieldNo_ - 1);
    if (!buf->Edit.empty()) return index < buf->Edit.size() ? buf->Edit[index] : Variant::Null();
    if (buf->Flag != bfCurrent) return Variant::Null();
    return GetRecordValue(*buf, static_cast<int>(index));
}

Variant TDataSet::GetStateFieldValue(TDataSetState state, const TField* field) const
{
    if (state != dsOldValue) return GetFieldValue(field);
    const TRecordBuffer* buf = CurrentReadBuffer();
    if (!buf || field->fieldNo_ <= 0) return field->calcIndex_ >= 0 ? GetFieldValue(field) : Variant::Null();
    if (buf->Flag != bfCurrent) return Variant::Null();
    return GetOriginalRecordValue(*buf, field->fieldNo_ - 1);
}

void TDataSet::SetFieldValue(TField* field, const Variant& value)
{
    if (state_ == dsCalcFields) {
        if (!field->Calculated() || !calcBuffer_) DatabaseError(SNotEditing, this);
        TRecordBuffer* buf = const_cast<TRecordBuffer*>(calcBuffer_);
        buf->Calc[static_cast<size_t>(field->calcIndex_)] = value;
        return;
    }
    if (!isEditMode(state_)) DatabaseError(SNotEditing, this);
    TRecordBuffer& buf = slot(activeRecord_);
    if (field->calcIndex_ >= 0) {
        buf.Calc[static_cast<size_t>(field->calcIndex_)] = value;
    } else if (field->fieldNo_ > 0) {
        const size_t index = static_cast<size_t>(field->fieldNo_ - 1);
        buf.Edit[index] = value;
        buf.Changed[index] = true;
    }
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TDataSet::InitRecord(TRecordBuffer& buffer)
{
    buffer.Ref = -1;
    buffer.Flag = bfCurrent;
    buffer.Edit.assign(static_cast<size_t>(DataFieldCount()), Variant::Null());
    buffer.Changed.assign(static_cast<size_t>(DataFieldCount()), false);
    buffer.Calc.assign(static_cast<size_t>(calcFieldCount_), Variant::Null());
}

void TDataSet::GetCalcFields(TRecordBuffer& buffer)
{
    if (!HasCalcFields()) return;
    buffer.Calc.assign(static_cast<size_t>(calcFieldCount_), Variant::Null());
    const TDataSetState saved = state_;
    const TRecordBuffer* savedBuffer = calcBuffer_;
    state_ = dsCalcFields;
    calcBuffer_ = &buffer;
    try {
        for (TField* field : fields_.list_) {
            if (field->fieldKind_ != fkLookup || !field->LookupDataSet || !field->LookupDataSet->Active()) continue;
            const Variant keys = FieldValues(field->KeyFields);
            buffer.Calc[static_cast<size_t>(field->calcIndex_)] =
                field->LookupDataSet->Lookup(field->LookupKeyFields, keys, field->LookupResultField);
        }
        if (OnCalcFields) OnCalcFields(this);
    } catch (...) {
        state_ = saved;
        calcBuffer_ = savedBuffer;
        throw;
    }
    state_ = saved;
    calcBuffer_ = savedBuffer;
}

bool TDataSet::RecordAccepted(TRecordBuffer& buffer)
{
    if (!filtered_ || !OnFilterRecord) return true;
    const TDataSetState saved = state_;
    const TRecordBuffer* savedBuffer = calcBuffer_;
    state_ = dsFilter;
    calcBuffer_ = &buffer;
    bool accept = true;
    try {
        OnFilterRecord(this, accept);
    } catch (...) {
        state_ = saved;
        calcBuffer_ = savedBuffer;
        throw;
    }
    state_ = saved;
    calcBuffer_ = savedBuffer;
    return accept;
}

// ---- the record window ---------------------------------------------------------------------

void TDataSet::ClearBuffers()
{
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = true;
    eof_ = true;
}

void TDataSet::ActivateBuffers()
{
    recordCount_ = 1;
    activeRecord_ = 0;
    currentRecord_ = 0;
    bof_ = false;
    eof_ = false;
}

void TDataSet::resizeBuffers(size_t count)
{
    if (count < slots_.size()) {
        // The slots kept take the buffers in their order.
        std::vector<TRecordBuffer> kept;
        kept.reserve(count);
        for (size_t i = 0; i < count; ++i) kept.push_back(std::move(buffers_[slots_[i]]));
        buffers_ = std::move(kept);
        slots_.resize(count);
        for (size_t i = 0; i < count; ++i) slots_[i] = static_cast<uint32_t>(i);
        return;
    }
    while (slots_.size() < count) {
        slots_.push_back(static_cast<uint32_t>(buffers_.size()));
        buffers_.emplace_back();
    }
}

void TDataSet::MoveBuffer(int from, int to)
{
    if (from == to) return;
    auto b = slots_.begin();
    if (from < to)
        std::rotate(b + from, b + from + 1, b + to + 1);
    else
        std::rotate(b + to, b + from, b + from + 1);
}

void TDataSet::SetCurrentRecord(int index)
{
    if (currentRecord_ != index) {
        InternalSetToRecord(slot(index));
        currentRecord_ = index;
    }
}

void TDataSet::UpdateCursorPos()
{
    if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}


bool TDataSet::GetNextRecord()
{
    TGetMode mode = gmNext;
    if (recordCount_ > 0) {
        SetCurrentRecord(recordCount_ - 1);
        if (state_ == dsInsert && currentRecord_ == activeRecord_ && ActiveBufferPtr()->Flag == bfCurrent)
            mode = gmCurrent;
    }
    TRecordBuffer& spare = slot(recordCount_);
    bool ok = false;
    for (;;) {
        if (GetRecord(spare, mode) != grOK) break;
        spare.Edit.clear();
        spare.Changed.clear();
        GetCalcFields(spare);
        if (RecordAccepted(spare)) {
            ok = true;
            break;
        }
        mode = gmNext;
    }
    if (ok) {
        if (recordCount_ == 0)
            ActivateBuffers();
        else if (recordCount_ < bufferCount_)
            ++recordCount_;
        else
            MoveBuffer(0, recordCount_);
        currentRecord_ = recordCount_ - 1;
    } else {
        CursorPosChanged();
    }
    return ok;
}

bool TDataSet::GetPriorRecord()
{
    if (recordCount_ > 0) SetCurrentRecord(0);
    TRecordBuffer& spare = slot(recordCount_);
    bool ok = false;
    for (;;) {
        if (GetRecord(spare, gmPrior) != grOK) break;
        spare.Edit.clear();
        spare.Changed.clear();
        GetCalcFields(spare);
        if (RecordAccepted(spare)) {
            ok = true;
            break;
        }
    }
    if (ok) {
        if (recordCount_ == 0) {
            ActivateBuffers();
        } else {
            MoveBuffer(recordCount_, 0);
            if (recordCount_ < bufferCount_) {
                ++recordCount_;
                ++activeRecord_;
            }
        }
        currentRecord_ = 0;
    } else {
        CursorPosChanged();
    }
    return ok;
}

int TDataSet::GetNextRecords()
{
    int n = 0;
    while (recordCount_ < bufferCount_ && GetNextRecord()) ++n;
    return n;
}

int TDataSet::GetPriorRecords()
{
    int n = 0;
    while (recordCount_ < bufferCount_ && GetPriorRecord()) ++n;
    return n;
}

void TDataSet::SetBufferCount(int value)
{
    if (value < 1) value = 1;
    if (value == bufferCount_) return;
    if (value < bufferCount_ && recordCount_ > value) {
        // Keep a window of `value` records that holds the active one, starting as near as
        // possible to where the links' windows start.
        int start = activeRecord_;
        for (TDataSource* source : dataSources_)
            for (TDataLink* link : source->links_) start = std::min(start, link->firstRecord_);
        start = std::max(start, activeRecord_ - value + 1);
        start = std::max(0, std::min(start, recordCount_ - value));
        for (int i = 0; i < start; ++i) MoveBuffer(0, static_cast<int>(slots_.size()) - 1);
        recordCount_ = std::min(recordCount_ - start, value);
        activeRecord_ -= start;
        currentRecord_ = (currentRecord_ >= start && currentRecord_ - start < recordCount_) ? currentRecord_ - start : -1;
        for (TDataSource* source : dataSources_)
            for (TDataLink* link : source->links_) link->firstRecord_ = std::max(0, link->firstRecord_ - start);
    }
    resizeBuffers(static_cast<size_t>(value) + 1);
    bufferCount_ = value;
    if (Active() && recordCount_ > 0 && state_ != dsInsert) {
        GetNextRecords();
        const int added = GetPriorRecords();
        if (added > 0)
            for (TDataSource* source : dataSources_)
                for (TDataLink* link : source->links_) link->firstRecord_ += added;
        UpdateCursorPos();
    }
}

void TDataSet::UpdateBufferCount()
{
    if (!Active()) return;
    int wanted = 1;
    for (TDataSource* source : dataSources_)
        for (TDataLink* link : source->links_) wanted = std::max(wanted, link->bufferCount_);
    SetBufferCount(wanted);
}

// ---- navigation ----------------------------------------------------------------------------

void TDataSet::First()
{
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
    } catch (...) {
        bof_ = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    bof_ = true;
    UpdateCursorPos();
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

void TDataSet::Last()
{
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalLast();
        GetPriorRecord();
        GetPriorRecords();
    } catch (...) {
        eof_ = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    eof_ = true;
    UpdateCursorPos();
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

int TDataSet::MoveBy(int distance)
{
    CheckBrowseMode();
    int result = 0;
    DoBeforeScroll();
    if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        bof_ = false;
        eof_ = false;
        int scrollCount = 0;
        try {
            while (distance > 0) {
                if (activeRecord_ < recordCount_ - 1) {
                    ++activeRecord_;
                } else {
                    const bool full = recordCount_ >= bufferCount_;
                    if (GetNextRecord()) {
                        if (full)
                            --scrollCount;
                        else
                            activeRecord_ = recordCount_ - 1;
                    } else {
                        eof_ = true;
                        break;
                    }
                }
                --distance;
                ++result;
            }
            while (distance < 0) {
                if (activeRecord_ > 0) {
                    --activeRecord_;
                } else {
                    const bool full = recordCount_ >= bufferCount_;
                    if (GetPriorRecord()) {
                        if (full) ++scrollCount;
                    } else {
                        bof_ = true;
                        break;
                    }
                }
                ++distance;
                --result;
            }
        } catch (...) {
            DataEvent(deDataSetScroll, scrollCount);
            throw;
        }
        UpdateCursorPos();
        DataEvent(deDataSetScroll, scrollCount);
        DoAfterScroll();
    }
    return result;
}

void TDataSet::Resync(unsigned mode)
{
    TRecordBuffer& spare = slot(recordCount_);
    auto get = [&](TGetMode m) {
        for (;;) {
            if (GetRecord(spare, m) != grOK) return false;
            spare.Edit.clear();
            spare.Changed.clear();
            GetCalcFields(spare);
            if (RecordAccepted(spare)) return true;
            if (m == gmCurrent) return false;
        }
    };
    if (mode & rmExact) {
        CursorPosChanged();
        if (!get(gmCurrent)) DatabaseError(SRecordNotFound, this);
    } else if (!get(gmCurrent) && !get(gmNext) && !get(gmPrior)) {
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
        return;
    }
    int count = (mode & rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
    MoveBuffer(recordCount_, 0);
    ActivateBuffers();
    try {
        while (count > 0 && GetPriorRecord()) --count;
        GetNextRecords();
        GetPriorRecords();
    } catch (...) {
        DataEvent(deDataSetChange, 0);
        throw;
    }
    UpdateCursorPos();
    DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh()
{
    CheckBrowseMode();
    if (BeforeRefresh) BeforeRefresh(this);
    UpdateCursorPos();
    InternalRefresh();
    Resync(0);
    if (AfterRefresh) AfterRefresh(this);
}

// ---- editing -------------------------------------------------------------------------------

void TDataSet::CheckOperation(void (TDataSet::*operation)(), TDataSetErrorEvent& errorEvent)
{
    for (;;) {
        try {
            (this->*operation)();
            return;
        } catch (EDatabaseError& e) {
            TDataAction action = daFail;
            if (errorEvent) errorEvent(this, e, action);
            if (action == daFail) throw;
            if (action == daAbort) throw EAbort(SOperationAborted);
        }
    }
}

void TDataSet::Edit()
{
    if (state_ == dsEdit || state_ == dsInsert) return;
    if (recordCount_ == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    if (BeforeEdit) BeforeEdit(this);
    CheckOperation(&TDataSet::InternalEdit, OnEditError);
    TRecordBuffer& buf = slot(activeRecord_);
    const int n = DataFieldCount();
    buf.Edit.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) buf.Edit[static_cast<size_t>(i)] = GetRecordValue(buf, i);
    buf.Changed.assign(static_cast<size_t>(n), false);
    GetCalcFields(buf);
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    if (AfterEdit) AfterEdit(this);
}

void TDataSet::BeginInsertAppend()
{
    CheckBrowseMode();
    CheckCanModify();
    if (BeforeInsert) BeforeInsert(this);
    DoBeforeScroll();
}

void TDataSet::EndInsertAppend()
{
    SetState(dsInsert);
    try {
        DoOnNewRecord();
    } catch (...) {
        UpdateCursorPos();
        if (TRecordBuffer* b = ActiveBufferPtr()) b->Edit.clear(), b->Changed.clear();
        SetState(dsBrowse);
        Resync(0);
        throw;
    }
    modified_ = false;
    DataEvent(deDataSetChange, 0);
    if (AfterInsert) AfterInsert(this);
    DoAfterScroll();
}

void TDataSet::Insert()
{
    BeginInsertAppend();
    const int64_t oldRef = recordCount_ > 0 ? slot(activeRecord_).Ref : -1;
    MoveBuffer(recordCount_, activeRecord_);
    TRecordBuffer& buf = slot(activeRecord_);
    InitRecord(buf);
    if (recordCount_ == 0) {
        buf.Flag = bfBOF;
    } else {
        buf.Flag = bfInserted;
        buf.Ref = oldRef;
    }
    if (recordCount_ < bufferCount_) ++recordCount_;
    CursorPosChanged();
    InternalInsert();
    GetCalcFields(buf);
    EndInsertAppend();
}

void TDataSet::Append()
{
    BeginInsertAppend();
    ClearBuffers();
    TRecordBuffer& buf = slot(0);
    InitRecord(buf);
    buf.Flag = bfEOF;
    recordCount_ = 1;
    bof_ = false;
    GetPriorRecords();
    InternalInsert();
    GetCalcFields(slot(activeRecord_));
    EndInsertAppend();
}

void TDataSet::CheckRequiredFields()
{
    for (TField* field : fields_.list_) {
        if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull()) {
            field->FocusControl();
            DatabaseError(Fmt(SFieldRequired, {field->DisplayName()}));
        }
    }
}

void TDataSet::Post()
{
    UpdateRecord();
    if (state_ != dsEdit && state_ != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    if (BeforePost) BeforePost(this);
    if (CheckRequiredOnPost()) CheckRequiredFields();
    CheckOperation(&TDataSet::InternalPost, OnPostError);
    if (TRecordBuffer* b = ActiveBufferPtr()) b->Edit.clear(), b->Changed.clear();
    SetState(dsBrowse);
    Resync(0);
    if (AfterPost) AfterPost(this);
}

void TDataSet::Cancel()
{
    if (state_ != dsEdit && state_ != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    if (BeforeCancel) BeforeCancel(this);
    const bool scrollEvents = state_ == dsInsert;
    if (scrollEvents) DoBeforeScroll();
    UpdateCursorPos();
    InternalCancel();
    if (TRecordBuffer* b = ActiveBufferPtr()) b->Edit.clear(), b->Changed.clear();
    SetState(dsBrowse);
    Resync(0);
    if (AfterCancel) AfterCancel(this);
    if (scrollEvents) DoAfterScroll();
}

void TDataSet::Delete()
{
    CheckActive();
    if (state_ == dsInsert || state_ == dsSetKey) {
        Cancel();
        return;
    }
    if (recordCount_ == 0) DatabaseError(SDataSetEmpty, this);
    DataEvent(deCheckBrowseMode, 0);
    if (BeforeDelete) BeforeDelete(this);
    DoBeforeScroll();
    UpdateCursorPos();
    CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
    if (TRecordBuffer* b = ActiveBufferPtr()) b->Edit.clear(), b->Changed.clear();
    SetState(dsBrowse);
    Resync(0);
    if (AfterDelete) AfterDelete(this);
    DoAfterScroll();
}

void TDataSet::SetFields(std::initializer_list<Variant> values)
{
    if (!isEditMode(state_)) Edit();
    int i = 0;
    for (const Variant& v : values) {
        if (i >= fields_.Count()) break;
        if (!v.IsEmpty()) fields_.list_[static_cast<size_t>(i)]->SetValue(v);
        ++i;
    }
}

void TDataSet::AppendRecord(std::initializer_list<Variant> values)
{
    Append();
    SetFields(values);
    Post();
}

void TDataSet::InsertRecord(std::initializer_list<Variant> values)
{
    Insert();
    SetFields(values);
    Post();
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    DataEvent(deCheckBrowseMode, 0);
    switch (state_) {
    case dsEdit:
    case dsInsert:
        UpdateRecord();
        if (modified_)
            Post();
        else
            Cancel();
        break;
    case dsSetKey:
        Post();
        break;
    default:
        break;
    }
}

void TDataSet::UpdateRecord()
{
    if (!isEditMode(state_)) DatabaseError(SNotEditing, this);
    DataEvent(deUpdateRecord, 0);
}

// ---- bookmarks -----------------------------------------------------------------------------

bool TDataSet::BookmarkAvailable() const
{
    const TRecordBuffer* buf = ActiveBufferPtr();
    return (state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && buf && buf->Flag == bfCurrent;
}

TBookmark TDataSet::GetBookmark() const
{
    if (!BookmarkAvailable()) return {};
    return GetBookmarkData(*ActiveBufferPtr());
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    if (bookmark.empty()) return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark);
    Resync(rmExact | rmCenter);
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) const { return !bookmark.empty(); }

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const
{
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- search --------------------------------------------------------------------------------

bool TDataSet::KeyMatches(const Variant& fieldValue, const Variant& key, bool textField, TLocateOptions options)
{
    if (key.IsClear()) return fieldValue.IsClear();
    if (fieldValue.IsClear()) return false;
    try {
        if (textField) {
            std::string value = fieldValue.ToString();
            const std::string wanted = VarToStr(key);
            if (options & loPartialKey) {
                if (value.size() < wanted.size()) return false;
                value.resize(wanted.size());
            }
            return (options & loCaseInsensitive) ? SameText(value, wanted) : value == wanted;
        }
        return VarCompareValue(fieldValue, key) == vrEqual;
    } catch (const Exception&) {
        return false;
    }
}

bool TDataSet::GenericLocate(const std::vector<TField*>& fields, const Variant& keyValues, TLocateOptions options)
{
    auto keyAt = [&](size_t i) -> const Variant& {
        if (fields.size() == 1 && !keyValues.IsArray()) return keyValues;
        static const Variant null = Variant::Null();
        return i < keyValues.Items().size() ? keyValues.Items()[i] : null;
    };
    auto matches = [&] {
        for (size_t i = 0; i < fields.size(); ++i)
            if (!KeyMatches(fields[i]->Value(), keyAt(i), isTextType(fields[i]->DataType()), options)) return false;
        return true;
    };
    First();
    while (!Eof()) {
        if (matches()) return true;
        Next();
    }
    return false;
}

bool TDataSet::Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options)
{
    CheckBrowseMode();
    const std::vector<TField*> fields = GetFieldList(keyFields);
    const TBookmark saved = GetBookmark();
    DisableControls();
    bool found = false;
    try {
        found = GenericLocate(fields, keyValues, options);
        if (!found && !saved.empty()) GotoBookmark(saved);
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
    return found;
}

Variant TDataSet::Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields)
{
    CheckBrowseMode();
    const std::vector<TField*> fields = GetFieldList(keyFields);
    const TBookmark saved = GetBookmark();
    DisableControls();
    Variant result = Variant::Null();
    try {
        if (GenericLocate(fields, keyValues, 0)) result = FieldValues(resultFields);
        if (!saved.empty()) GotoBookmark(saved);
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
    return result;
}

// ---- filtering -----------------------------------------------------------------------------

void TDataSet::SetFilter(const std::string& text)
{
    if (text == filterText_) return;
    filterText_ = text;
    if (Active() && filtered_) {
        CheckBrowseMode();
        FilterChanged();
    }
}

void TDataSet::SetFiltered(bool filtered)
{
    if (filtered == filtered_) return;
    filtered_ = filtered;
    if (Active()) {
        CheckBrowseMode();
        FilterChanged();
    }
}

// ---- events and links ----------------------------------------------------------------------

void TDataSet::DoBeforeOpen()
{
    if (BeforeOpen) BeforeOpen(this);
}
void TDataSet::DoAfterOpen()
{
    if (AfterOpen) AfterOpen(this);
}
void TDataSet::DoBeforeClose()
{
    if (BeforeClose) BeforeClose(this);
}
void TDataSet::DoAfterClose()
{
    if (AfterClose) AfterClose(this);
}
void TDataSet::DoBeforeScroll()
{
    if (BeforeScroll) BeforeScroll(this);
}
void TDataSet::DoAfterScroll()
{
    if (AfterScroll) AfterScroll(this);
}
void TDataSet::DoOnNewRecord()
{
    if (OnNewRecord) OnNewRecord(this);
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info)
{
    if (event == deFieldChange) {
        TField* field = reinterpret_cast<TField*>(info);
        if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) modified_ = true;
        if (AutoCalcFields && HasCalcFields() && isEditMode(state_)) {
            if (TRecordBuffer* b = ActiveBufferPtr()) GetCalcFields(*b);
        }
    }
    if (!ControlsDisabled()) {
        for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->DataEvent(event, info);
    } else if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange) {
        enableEvent_ = deLayoutChange;
    }
}

void TDataSet::DisableControls()
{
    if (disableCount_ == 0) {
        disableState_ = state_;
        enableEvent_ = deDataSetChange;
    }
    ++disableCount_;
}

void TDataSet::EnableControls()
{
    if (disableCount_ == 0) return;
    if (--disableCount_ == 0) {
        if (disableState_ != state_) DataEvent(deUpdateState, 0);
        if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(enableEvent_, 0);
    }
}

void TDataSet::AddDataSource(TDataSource* source)
{
    dataSources_.push_back(source);
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source)
{
    dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source), dataSources_.end());
    UpdateBufferCount();
}

}  // namespace vcl
