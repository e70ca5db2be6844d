// A dataset over the recordset engine: the common base of the ADO datasets and the client
// dataset. Its fields are the recordset's columns; edits and posts go into the recordset's
// rows with their statuses; the recordset's cursor is the dataset's cursor.
#pragma once

#include "platform/db/DB.h"
#include "platform/db/Recordset.h"

namespace vcl {

class TRecordsetDataSet : public TDataSet {
public:
    explicit TRecordsetDataSet(TComponent* owner = nullptr);
    ~TRecordsetDataSet() override;

    // The recordset the dataset holds: the open one, or one handed over and not yet opened;
    // null otherwise. Moving its cursor directly does not move the dataset's active record.
    RecordsetPtr Recordset() const { return recordset_; }
    // Closes the dataset, takes the recordset and opens on it when it has columns; null
    // leaves the dataset closed.
    void SetRecordset(RecordsetPtr recordset);

    // Which rows the dataset shows while Filtered: a group (fgPendingRecords: the rows with
    // a pending insert, update or delete), or with fgUnassigned/fgNone the Filter text as a
    // criteria expression ("Name = 'a' AND Qty > 2").
    TFilterGroup FilterGroup() const { return filterGroup_; }
    void SetFilterGroup(TFilterGroup group);

    // Makes an empty recordset from FieldDefs (or from the fields when there are no field
    // definitions) and opens on it. Raises "Cannot perform this operation on an open
    // dataset" when open.
    void CreateDataSet();

    int RecNo() const override;
    // Raises EOleException outside 1..RecordCount.
    void SetRecNo(int value) override;
    int RecordCount() const override;
    bool BookmarkValid(const TBookmark& bookmark) const override;
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override;
    bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) override;
    Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) override;
    TUpdateStatus UpdateStatus() const override;
    bool FieldTextView(const TField* field, std::string_view& text) const override;

    // The row behind the active record (kNoRow while inserting or when empty).
    RowId ActiveRow() const;

protected:
    // The recordset to open on when none is held; raises by default.
    virtual RecordsetPtr CreateRecordset();
    // The field type a column gets.
    virtual TFieldType FieldTypeOf(const TColumnInfo& column) const { return column.DataType; }
    // After a record was posted into a row / a row was deleted.
    virtual void RowPosted(RowId row, bool inserted)
    {
        (void)row;
        (void)inserted;
    }
    virtual void RowDeleted(RowId row) { (void)row; }
    void ApplyRecordsetFilter();

    void InternalOpen() override;
    void InternalClose() override;
    void InternalInitFieldDefs() override;
    void InternalFieldsBound() override;
    void InternalFirst() override;
    void InternalLast() override;
    TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode) override;
    void InternalSetToRecord(const TRecordBuffer& buffer) override;
    void InternalGotoBookmark(const TBookmark& bookmark) override;
    TBookmark GetBookmarkData(const TRecordBuffer& buffer) const override;
    Variant GetRecordValue(const TRecordBuffer& buffer, int fieldIndex) const override;
    Variant GetOriginalRecordValue(const TRecordBuffer& buffer, int fieldIndex) const override;
    void InternalPost() override;
    void InternalDelete() override;
    void FilterChanged() override;

    RecordsetPtr recordset_;

private:
    bool findRow(const std::vector<TField*>& fields, const Variant& keyValues, TLocateOptions options, RowId& row) const;

    TFilterGroup filterGroup_ = fgUnassigned;
};

}  // namespace vcl
