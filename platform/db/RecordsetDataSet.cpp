/*
 * Presents a recordset as a dataset: navigation calls move the recordset's own cursor, and a
 * record buffer carries just a row identity in Ref, through which values are read from the shared
 * row store. Opening uses the recordset already handed over or asks CreateRecordset for one, then
 * applies the dataset's filter to it. Edits wait in the buffer's Edit and Changed arrays until a
 * post writes them to the row, where they stay pending in the recordset. Field numbers count from
 * 1 and columns from 0. Code that moves the recordset's cursor directly must resync afterwards, so
 * that the buffers follow.
 */
#include "platform/db/RecordsetDataSet.h"

#include <cstring>

#include "platform/db/DBConsts.h"
#include "platform/db/RowStore.h"

namespace vcl {

using namespace dbconsts;

namespace {

// A bookmark is the four raw bytes of the row identity. As identities are not reused within a
// store, a bookmark to a vanished row cannot come to mean another row.
TBookmark encodeRow(RowId row)
{
    TBookmark b(4, '\0');
    std::memcpy(b.data(), &row, 4);
    return b;
}

// Checks the length alone, so callers must still ask the recordset about the row. On false, row is
// left unset.
bool decodeRow(const TBookmark& b, RowId& row)
{
    if (b.size() != 4) return false;
    std::memcpy(&row, b.data(), 4);
    return true;
}

bool isTextType(TFieldType t)
{
    return t == ftString || t == ftWideString || t == ftFixedChar || t == ftMemo || t == ftFmtMemo || t == ftGuid ||
           t == ftOraClob;
}

// Groups without an ADO counterpart here, fgNone and fgUnassigned among them, become adFilterNone
// and so show the rows unfiltered.
int adoFilterGroup(TFilterGroup group)
{
    switch (group) {
    case fgPendingRecords:
        return adFilterPendingRecords;
    case fgAffectedRecords:
        return adFilterAffectedRecords;
    case fgFetchedRecords:
        return adFilterFetchedRecords;
    case fgPredicate:
        return adFilterPredicate;
    case fgConflictingRecords:
        return adFilterConflictingRecords;
    default:
        return adFilterNone;
    }
}

}  // namespace

TRecordsetDataSet::TRecordsetDataSet(TComponent* owner) : TDataSet(owner) {}

// Closing has to start here, while virtual calls still reach this class's overrides; in the base
// destructor they no longer would.
TRecordsetDataSet::~TRecordsetDataSet() { CloseForDestroy(); }

// Close comes first because InternalClose drops recordset_, which would otherwise be the new one.
// A recordset without columns is kept but not opened, and null just leaves the dataset closed.
void TRecordsetDataSet::SetRecordset(RecordsetPtr recordset)
{
    Close();
    recordset_ = std::move(recordset);
    if (recordset_ && recordset_->FieldCount() > 0) Open();
}

// The fallback InternalOpen uses when no recordset was handed over; a descendant that can fetch
// its own data overrides it.
RecordsetPtr TRecordsetDataSet::CreateRecordset()
{
    DatabaseError(SNoDataProvider, this);
}

void TRecordsetDataSet::CreateDataSet()
{
    CheckInactive();
    std::vector<TColumnInfo> columns;
    auto add = [&](const std::string& name, TFieldType type, int size, int precision, bool required, bool readOnly,
                   bool fixed) {
        TColumnInfo c;
        c.Name = name;
        c.DataType = type;
        switch (type) {
        case ftBCD:
        case ftFMTBcd:
            // For BCD types the size is the number of decimals, held to 0..18: -1 gives 0 and 25
            // gives 18. A precision that is not given becomes 18.
            c.Scale = static_cast<uint8_t>(size < 0 ? 0 : (size > 18 ? 18 : size));
            c.Precision = static_cast<uint8_t>(precision > 0 ? precision : 18);
            break;
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftBytes:
        case ftVarBytes:
        case ftGuid:
            c.Size = type == ftGuid ? 38 : size;
            break;
        default:
            break;
        }
        c.Nullable = !required;
        c.Writable = !readOnly;
        c.FixedLength = fixed || type == ftFixedChar || type == ftBytes;
        c.AutoIncrement = type == ftAutoInc;
        c.Long = type == ftBlob || type == ftMemo || type == ftGraphic || type == ftFmtMemo;
        columns.push_back(std::move(c));
    };
    // Field definitions take precedence; the field objects are used when there are none.
    if (FieldDefs().Count() > 0) {
        for (int i = 0; i < FieldDefs().Count(); ++i) {
            const TFieldDef& d = FieldDefs()[i];
            add(d.Name, d.DataType, d.Size, d.Precision, d.Required(), d.Attributes & faReadonly, d.Attributes & faFixed);
        }
    } else {
        for (int i = 0; i < Fields().Count(); ++i) {
            TField* f = Fields()[i];
            // Calculated and lookup fields have no stored value, so they get no column.
            if (f->FieldKind() != fkData) continue;
            int precision = 0;
            if (auto* b = dynamic_cast<TBCDField*>(f)) precision = b->Precision;
            add(f->FieldName(), f->DataType(), f->Size(), precision, f->Required(), false, false);
        }
    }
    // Set before Open, so that InternalOpen finds this recordset and does not call
    // CreateRecordset.
    recordset_ = Recordset::Create(std::move(columns));
    Open();
}

// ---- the cursor ----------------------------------------------------------------------------

void TRecordsetDataSet::InternalOpen()
{
    if (!recordset_) recordset_ = CreateRecordset();
    ApplyRecordsetFilter();
}

// Lets go of this dataset's reference alone: the rows live on if the recordset or a clone is held
// elsewhere. The next open without a new recordset goes to CreateRecordset.
void TRecordsetDataSet::InternalClose() { recordset_.reset(); }

void TRecordsetDataSet::InternalInitFieldDefs()
{
    TFieldDefs& defs = FieldDefs();
    for (int i = 0; i < recordset_->FieldCount(); ++i) {
        const TColumnInfo& c = recordset_->Column(i);
        // Result sets may repeat a column name; the dataset needs them apart.
        std::string name = c.Name;
        // Each try starts again from the column's own name, so three columns called Name become
        // Name, Name_1 and Name_2, not Name_1_2.
        for (int k = 1; defs.IndexOf(name) >= 0; ++k) name = c.Name + "_" + std::to_string(k);
        TFieldDef* def = defs.AddFieldDef();
        def->Name = name;
        def->DataType = FieldTypeOf(c);
        switch (def->DataType) {
        case ftBCD:
        case ftFMTBcd:
            def->Size = c.Scale;
            def->Precision = c.Precision;
            break;
        case ftFloat:
            // Precisions 1 to 15 are kept; a missing one (0) or a larger one such as 17 becomes
            // 15.
            def->Precision = c.Precision > 0 && c.Precision <= 15 ? c.Precision : 15;
            break;
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftBytes:
        case ftVarBytes:
            def->Size = c.Size;
            break;
        case ftGuid:
            def->Size = 38;
            break;
        default:
            break;
        }
        if (!c.Writable) def->Attributes |= faReadonly;
        // A value is demanded from the user just where the user can supply it: read-only and
        // auto-increment columns are left out even when they are not nullable.
        if (!c.Nullable && c.Writable && !c.AutoIncrement) def->Attributes |= faRequired;
        if (c.FixedLength) def->Attributes |= faFixed;
    }
}

void TRecordsetDataSet::InternalFieldsBound()
{
    for (int i = 0; i < Fields().Count(); ++i) {
        TField* f = Fields()[i];
        // Fields without a positive number are not backed by a column, and the index below would
        // be out of range for them.
        if (f->FieldNo() <= 0) continue;
        const TColumnInfo& c = recordset_->Column(f->FieldNo() - 1);
        if (c.Key) f->ProviderFlags |= pfInKey;
        // An origin already set is kept. Otherwise table Orders with an empty base column and the
        // name Id gives Orders.Id.
        if (f->Origin.empty() && !c.BaseTable.empty())
            f->Origin = c.BaseTable + "." + (c.BaseColumn.empty() ? c.Name : c.BaseColumn);
    }
}

// First and last put the cursor outside the rows, not on one, so that the following gmNext or
// gmPrior fetch yields the first or last row.
void TRecordsetDataSet::InternalFirst() { recordset_->MoveBeforeFirst(); }
void TRecordsetDataSet::InternalLast() { recordset_->MoveAfterLast(); }

TGetResult TRecordsetDataSet::GetRecord(TRecordBuffer& buffer, TGetMode mode)
{
    vcl::Recordset& rs = *recordset_;
    switch (mode) {
    case gmCurrent: {
        const RowId row = rs.CurrentRow();
        // There is no current row at BOF, at EOF or where the row has just been deleted.
        if (row == kNoRow) return grError;
        buffer.Ref = row;
        break;
    }
    case gmNext:
        // Tested before and after the move: the first test keeps a cursor at the end where it is,
        // the second catches stepping off the last row. gmPrior mirrors this.
        if (rs.Eof()) return grEOF;
        rs.MoveNext();
        if (rs.Eof()) return grEOF;
        buffer.Ref = rs.CurrentRow();
        break;
    case gmPrior:
        if (rs.Bof()) return grBOF;
        rs.MovePrevious();
        if (rs.Bof()) return grBOF;
        buffer.Ref = rs.CurrentRow();
        break;
    }
    buffer.Flag = bfCurrent;
    return grOK;
}

void TRecordsetDataSet::InternalSetToRecord(const TRecordBuffer& buffer)
{
    switch (buffer.Flag) {
    case bfBOF:
        recordset_->MoveBeforeFirst();
        break;
    case bfEOF:
        recordset_->MoveAfterLast();
        break;
    default:
        // SeekRow is used because the buffered row may since have gone or been filtered out. It
        // then stops before the next row shown, where SetCurrentRow would raise.
        if (buffer.Ref >= 0)
            recordset_->SeekRow(static_cast<RowId>(buffer.Ref));
        else
            recordset_->MoveBeforeFirst();
        break;
    }
}

void TRecordsetDataSet::InternalGotoBookmark(const TBookmark& bookmark)
{
    RowId row;
    // The decoding must come first, as it sets row. A row that the filter hides counts as not
    // found, just like a malformed bookmark.
    if (!decodeRow(bookmark, row) || !recordset_->RowVisible(row)) DatabaseError(SRecordNotFound, this);
    recordset_->SetCurrentRow(row);
}

TBookmark TRecordsetDataSet::GetBookmarkData(const TRecordBuffer& buffer) const
{
    return buffer.Ref >= 0 ? encodeRow(static_cast<RowId>(buffer.Ref)) : TBookmark();
}

Variant TRecordsetDataSet::GetRecordValue(const TRecordBuffer& buffer, int fieldIndex) const
{
    if (buffer.Ref < 0 || !recordset_) return Variant::Null();
    const RowStore& store = recordset_->Store();
    const RowId row = static_cast<RowId>(buffer.Ref);
    // A buffer can outlast its row, for instance when a clone deletes it, so the row is checked at
    // each read.
    if (!store.Exists(row)) return Variant::Null();
    return store.Get(row, fieldIndex);
}

bool TRecordsetDataSet::FieldTextView(const TField* field, std::string_view& text) const
{
    // Gives a view straight into the store's bytes, sparing a Variant, and declines whenever the
    // buffer might hold edited values or the column is not stored as text. Use the view before
    // anything writes to the store, as a write may move the bytes.
    if (State() != dsBrowse || !recordset_ || field->DataSet() != this || field->FieldNo() <= 0) return false;
    const TRecordBuffer* buffer = ActiveBufferPtr();
    if (!buffer || buffer->Ref < 0 || buffer->Flag != bfCurrent || !buffer->Edit.empty()) return false;
    const RowStore& store = recordset_->Store();
    const RowId row = static_cast<RowId>(buffer->Ref);
    const int column = field->FieldNo() - 1;
    if (!store.Exists(row) || store.SlotOf(column) != RowStore::Slot::Text) return false;
    // Null also succeeds, with an empty view, so a caller cannot tell it from an empty text here.
    text = store.IsNull(row, column) ? std::string_view() : store.Bytes(row, column);
    return true;
}

Variant TRecordsetDataSet::GetOriginalRecordValue(const TRecordBuffer& buffer, int fieldIndex) const
{
    if (buffer.Ref < 0 || !recordset_ || !recordset_->RowExists(static_cast<RowId>(buffer.Ref))) return Variant::Null();
    return recordset_->RowOriginalValue(static_cast<RowId>(buffer.Ref), fieldIndex);
}

void TRecordsetDataSet::InternalPost()
{
    TRecordBuffer& buf = *ActiveBufferPtr();
    vcl::Recordset& rs = *recordset_;
    RowStore& store = rs.Store();
    const size_t n = buf.Edit.size();
    if (State() == dsInsert) {
        // For an insert, Ref names the row to insert before. When there is no such row, or it has
        // gone meanwhile, the new row is added at the end.
        const RowId before = buf.Flag == bfInserted && buf.Ref >= 0 && rs.RowExists(static_cast<RowId>(buf.Ref))
                                 ? static_cast<RowId>(buf.Ref)
                                 : kNoRow;
        const RowId row = rs.InsertRow(before);
        try {
            for (size_t i = 0; i < n; ++i)
                if (buf.Changed[i]) rs.WriteRowValue(row, static_cast<int>(i), buf.Edit[i]);
        } catch (...) {
            // One value failing to convert removes the whole new row, so no half-filled row is
            // left behind.
            rs.CancelRow(row);
            throw;
        }
        RowPosted(row, true);
        // The filter may hide the row just posted; SeekRow copes with that where SetCurrentRow
        // would raise.
        rs.SeekRow(row);
        return;
    }
    const RowId row = static_cast<RowId>(buf.Ref);
    // Decides how a failed post is undone. CancelRow goes back to the original values, which is
    // right only for a row without earlier changes. If Qty was read as 5, posted as 7, and a post
    // writing 9 then fails on another column, the row must return to 7, not 5.
    const bool wasClean = rs.RowStatus(row) == adRecUnmodified;
    std::vector<std::pair<int, Variant>> previous;
    try {
        for (size_t i = 0; i < n; ++i) {
            if (!buf.Changed[i]) continue;
            // Saved before the write, so that the old value is on record whichever write fails.
            previous.emplace_back(static_cast<int>(i), store.Get(row, static_cast<int>(i)));
            rs.WriteRowValue(row, static_cast<int>(i), buf.Edit[i]);
        }
    } catch (...) {
        // Leave the row as it was before this post.
        if (wasClean)
            rs.CancelRow(row);
        else
            for (const auto& [column, value] : previous) store.Set(row, column, value);
        throw;
    }
    if (!previous.empty()) RowPosted(row, false);
    rs.SeekRow(row);
}

void TRecordsetDataSet::InternalDelete()
{
    // The identity is taken before the deletion. A new row is gone by the time RowDeleted is told
    // of it, while a row read from the database still exists, marked deleted.
    const RowId row = static_cast<RowId>(ActiveBufferPtr()->Ref);
    recordset_->DeleteRow(row);
    RowDeleted(row);
}

// ---- filters -------------------------------------------------------------------------------

void TRecordsetDataSet::ApplyRecordsetFilter()
{
    if (!recordset_) return;
    // A filter group takes precedence over the criteria text, and neither applies while Filtered
    // is off.
    if (!Filtered())
        recordset_->SetFilterGroup(adFilterNone);
    else if (filterGroup_ != fgUnassigned && filterGroup_ != fgNone)
        recordset_->SetFilterGroup(adoFilterGroup(filterGroup_));
    else
        recordset_->SetFilter(Filter());
}

void TRecordsetDataSet::FilterChanged()
{
    ApplyRecordsetFilter();
    // The recordset has moved its own cursor by now; First brings the dataset's buffers along.
    First();
}

void TRecordsetDataSet::SetFilterGroup(TFilterGroup group)
{
    if (group == filterGroup_) return;
    filterGroup_ = group;
    // While closed or unfiltered the group is just remembered, and ApplyRecordsetFilter picks it
    // up later.
    if (Active() && Filtered()) {
        CheckBrowseMode();
        FilterChanged();
    }
}

// ---- positions and bookmarks ---------------------------------------------------------------

RowId TRecordsetDataSet::ActiveRow() const
{
    const TRecordBuffer* buf = ActiveBufferPtr();
    // The flag matters: an insert buffer's Ref can name the neighbouring row, which is not the
    // active one.
    if (!recordset_ || !buf || buf->Flag != bfCurrent || buf->Ref < 0) return kNoRow;
    return static_cast<RowId>(buf->Ref);
}

int TRecordsetDataSet::RecNo() const
{
    if (State() == dsInsert) return -1;
    const RowId row = ActiveRow();
    if (row == kNoRow) return -1;
    const int position = recordset_->RowPosition(row);
    // RowPosition gives 0 for a row the filter hides, which is reported as -1.
    return position > 0 ? position : -1;
}

void TRecordsetDataSet::SetRecNo(int value)
{
    CheckBrowseMode();
    if (value == RecNo()) return;
    DoBeforeScroll();
    recordset_->SetAbsolutePosition(value);
    Resync(rmCenter);
    DoAfterScroll();
}

int TRecordsetDataSet::RecordCount() const
{
    CheckActive();
    return recordset_->RecordCount();
}

bool TRecordsetDataSet::BookmarkValid(const TBookmark& bookmark) const
{
    RowId row;
    return recordset_ && decodeRow(bookmark, row) && recordset_->RowVisible(row);
}

int TRecordsetDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const
{
    // An empty bookmark sorts before a filled one, and two empty ones are equal.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    RowId x, y;
    if (!recordset_ || !decodeRow(a, x) || !decodeRow(b, y)) return TDataSet::CompareBookmarks(a, b);
    return recordset_->CompareRows(x, y);
}

TUpdateStatus TRecordsetDataSet::UpdateStatus() const
{
    const RowId row = ActiveRow();
    // While inserting there is no stored row to ask, so the dataset's state answers.
    if (row == kNoRow || !recordset_->RowExists(row)) return State() == dsInsert ? usInserted : usUnmodified;
    const int status = recordset_->RowStatus(row);
    if (status & adRecNew) return usInserted;
    if (status & adRecModified) return usModified;
    if (status & adRecDeleted) return usDeleted;
    return usUnmodified;
}

// ---- search --------------------------------------------------------------------------------

bool TRecordsetDataSet::findRow(const std::vector<TField*>& fields, const Variant& keyValues, TLocateOptions options,
                                RowId& found) const
{
    // Scans the shown rows in order and stops at the first match. It leaves the cursor alone,
    // which lets Lookup share it with Locate.
    const RowStore& store = recordset_->Store();
    std::vector<int> columns;
    std::vector<bool> text;
    for (TField* f : fields) {
        columns.push_back(f->FieldNo() - 1);
        text.push_back(isTextType(f->DataType()));
    }
    auto keyAt = [&](size_t i) -> Variant {
        if (fields.size() == 1 && !keyValues.IsArray()) return keyValues;
        // Missing keys count as Null: with three fields and two values, the third column is
        // compared with Null.
        return i < keyValues.Items().size() ? keyValues.Items()[i] : Variant::Null();
    };
    std::vector<Variant> keys;
    for (size_t i = 0; i < fields.size(); ++i) keys.push_back(keyAt(i));
    for (RowId row : recordset_->VisibleRows()) {
        bool match = true;
        for (size_t i = 0; i < columns.size() && match; ++i)
            match = KeyMatches(store.Get(row, columns[i]), keys[i], text[i], options);
        if (match) {
            found = row;
            return true;
        }
    }
    return false;
}

bool TRecordsetDataSet::Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options)
{
    CheckBrowseMode();
    const std::vector<TField*> fields = GetFieldList(keyFields);
    // The recordset knows nothing of an OnFilterRecord handler, so its visible rows could include
    // ones the handler rejects. The base class does the search then, and also when a key field has
    // no column.
    bool dataOnly = !(Filtered() && OnFilterRecord);
    for (TField* f : fields) dataOnly = dataOnly && f->FieldNo() > 0;
    if (!dataOnly) return TDataSet::Locate(keyFields, keyValues, options);
    RowId row;
    // A failed search returns before any scroll event, with the position unchanged.
    if (!findRow(fields, keyValues, options, row)) return false;
    DoBeforeScroll();
    recordset_->SetCurrentRow(row);
    Resync(rmExact | rmCenter);
    DoAfterScroll();
    return true;
}

Variant TRecordsetDataSet::Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields)
{
    CheckActive();
    const std::vector<TField*> fields = GetFieldList(keyFields);
    const std::vector<TField*> results = GetFieldList(resultFields);
    bool dataOnly = !(Filtered() && OnFilterRecord);
    for (TField* f : fields) dataOnly = dataOnly && f->FieldNo() > 0;
    for (TField* f : results) dataOnly = dataOnly && f->FieldNo() > 0;
    if (!dataOnly) return TDataSet::Lookup(keyFields, keyValues, resultFields);
    RowId row;
    // No options are passed, and no match gives Null. The dataset stays on its record and no
    // scroll events fire.
    if (!findRow(fields, keyValues, 0, row)) return Variant::Null();
    const RowStore& store = recordset_->Store();
    // One result field gives its plain value; several give an array in the order of resultFields.
    if (results.size() == 1) return store.Get(row, results[0]->FieldNo() - 1);
    std::vector<Variant> values;
    for (TField* f : results) values.push_back(store.Get(row, f->FieldNo() - 1));
    return Variant::Array(std::move(values));
}

}  // namespace vcl
