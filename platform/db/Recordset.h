// The recordset engine: ADO's client cursor. A Recordset is a cursor (position, filter) over
// a row store that its clones share: columns, rows with their current and original values
// and a status word, stable bookmarks, pending changes, and the chain of further result
// sets of a statement. Recordsets persist themselves in two forms (a binary form of our own
// and ADO's XML persistence form) and load either form back.
//
// Threads: a recordset and its clones are used by one thread at a time; nothing is shared
// between unrelated recordsets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/db/DBTypes.h"
#include "platform/db/Variant.h"

namespace vcl {

// A column of a recordset, as ADO describes a field.
struct TColumnInfo {
    TColumnInfo() = default;
    TColumnInfo(std::string name, TFieldType dataType, int32_t size = 0)
        : Name(std::move(name)), DataType(dataType), Size(size)
    {
    }

    std::string Name;
    TFieldType DataType = ftUnknown;
    int32_t Size = 0;        // characters or bytes for texts and binaries; 0 = not given
    uint8_t Precision = 0;   // digits of numbers
    uint8_t Scale = 0;       // decimals of BCD numbers
    std::string BaseCatalog;
    std::string BaseTable;
    std::string BaseColumn;
    bool Key = false;
    bool Nullable = true;
    bool Writable = true;    // ADO's updatable / unknown-updatable
    bool AutoIncrement = false;
    bool FixedLength = false;
    bool Long = false;       // a BLOB or memo column
};

// ADO's record status bits, as Recordset::Status reports them.
enum RecordStatusEnum : int {
    adRecOK = 0,
    adRecNew = 1,
    adRecModified = 2,
    adRecDeleted = 4,
    adRecUnmodified = 8,
};

// ADO's filter groups (Recordset::SetFilterGroup).
enum FilterGroupEnum : int {
    adFilterNone = 0,
    adFilterPendingRecords = 1,
    adFilterAffectedRecords = 2,
    adFilterFetchedRecords = 3,
    adFilterPredicate = 4,
    adFilterConflictingRecords = 5,
};

// ADO's special AbsolutePosition values.
enum PositionEnum : int { adPosUnknown = -1, adPosBOF = -2, adPosEOF = -3 };

class Recordset;
class RowStore;
class RowFilter;
using RecordsetPtr = std::shared_ptr<Recordset>;

// A row's identity: stable for the row's life, never reused within its store.
using RowId = uint32_t;
constexpr RowId kNoRow = 0xFFFFFFFFu;

// Writes pending rows to a database. UpdateBatch hands it the rows to apply, in recordset
// order; it applies each and calls AcceptRow for it. On a failure it raises, leaving the
// failed row and those after it pending.
class TBatchResolver {
public:
    virtual ~TBatchResolver() = default;
    virtual void ApplyUpdates(Recordset& recordset, const std::vector<RowId>& rows) = 0;
};

// Fills the rows of a new recordset quickly, one row at a time (a result set being read,
// a persisted file being loaded). Rows made by an appender are unchanged rows.
class TRowAppender {
public:
    explicit TRowAppender(Recordset& recordset);
    // Starts a new row with every column null.
    void BeginRow();
    void SetNull(int column);
    void SetBoolean(int column, bool value);
    void SetInt32(int column, int32_t value);
    void SetInt64(int column, int64_t value);
    void SetDouble(int column, double value);  // floats and date-times
    void SetCurrency(int column, Currency value);
    void SetBcd(int column, TBcd value);  // rescaled to the column's scale; "BCD overflow" beyond it
    void SetText(int column, std::string_view value);  // texts and binaries alike
    // Any value, converted to the column's type; Null and Empty leave it null.
    void SetValue(int column, const Variant& value);
    RowId EndRow();

private:
    RowStore& store_;
    RowId row_ = kNoRow;
};

// Frees the memory that the recordsets let go keep for the next ones (see RowStore.h); for
// measurements of a recordset's own memory.
void ReleaseSpareMemory();

class Recordset : public std::enable_shared_from_this<Recordset> {
public:
    // A new empty recordset with these columns, positioned at BOF/EOF.
    static RecordsetPtr Create(std::vector<TColumnInfo> columns);

    // Loads a persisted recordset, recognising the form by its first bytes. Raises
    // EOleException when the bytes are neither form or are incomplete, EFOpenError when the
    // file cannot be read. The new recordset is positioned on its first row.
    static RecordsetPtr LoadFromFile(const std::string& fileName);
    static RecordsetPtr LoadFromStream(TStream& stream);
    static RecordsetPtr LoadFromBytes(std::string_view bytes);

    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // Persists every row with its status and original values (whatever the filter), and the
    // columns even when there are no rows. The file is replaced.
    void SaveToFile(const std::string& fileName, TPersistFormat format) const;
    void SaveToStream(TStream& stream, TPersistFormat format) const;
    std::string SaveToBytes(TPersistFormat format) const;
    // The binary form's exact size, counted without writing it; and the form written into that
    // many bytes at out, for a caller that places it in a buffer of its own. size must be what
    // BinarySize gave for the recordset as it is now.
    size_t BinarySize() const;
    void SaveBinaryTo(char* out, size_t size) const;

    // ---- columns ------------------------------------------------------------------------
    int FieldCount() const;
    const TColumnInfo& Column(int index) const;
    // Case-insensitive; -1 when there is none.
    int FindColumn(std::string_view name) const;

    // ---- position -----------------------------------------------------------------------
    bool Bof() const;
    bool Eof() const;
    void MoveFirst();
    void MoveLast();
    void MoveNext();
    void MovePrevious();
    // Moves by rows from the current one; beyond the ends it stops at BOF or EOF.
    void Move(int rows);
    // Puts the cursor before the first row (BOF) or after the last one (EOF).
    void MoveBeforeFirst();
    void MoveAfterLast();
    // The number of rows the filter shows.
    int RecordCount() const;
    // 1-based position in the filtered rows, or adPosBOF / adPosEOF / adPosUnknown.
    int AbsolutePosition() const;
    // Raises EOleException (the argument error) outside 1..RecordCount.
    void SetAbsolutePosition(int position);
    // The current row, kNoRow at BOF, EOF or on a row that has just been deleted.
    RowId CurrentRow() const;
    // Makes a row current; raises EOleException when the filter does not show it.
    void SetCurrentRow(RowId row);
    // Makes a row current when the filter shows it; otherwise puts the cursor just before
    // the next row that it shows (before the first row when the row is gone).
    void SeekRow(RowId row);

    // ---- filter -------------------------------------------------------------------------
    // A filter group (FilterGroupEnum); the cursor moves to the first row it shows.
    void SetFilterGroup(int group);
    // A criteria text ("Name = 'a' AND Qty > 2", [bracketed names], #dates#, LIKE with * or
    // %); an empty text removes the filter. Raises EOleException for a text it cannot read
    // or a column it does not know. The cursor moves to the first row shown.
    void SetFilter(std::string_view criteria);
    int FilterGroup() const { return filterGroup_; }
    const std::string& Filter() const { return criteria_; }
    // Whether a row passes this cursor's filter.
    bool RowVisible(RowId row) const;
    // The rows the filter shows, in order.
    std::vector<RowId> VisibleRows() const;

    // ---- values of the current row ------------------------------------------------------
    // Raise EOleException at BOF/EOF or on a deleted row (the no-current-record error), and
    // for a column index out of range.
    Variant Value(int column) const;
    Variant OriginalValue(int column) const;
    void SetValue(int column, const Variant& value);
    // The status word of the current row: adRecNew, adRecModified, adRecDeleted or
    // adRecUnmodified.
    int Status() const;

    // ---- rows by identity (for datasets and resolvers) ----------------------------------
    Variant RowValue(RowId row, int column) const;
    // The value as read from the database; Null for a new row.
    Variant RowOriginalValue(RowId row, int column) const;
    bool RowIsNull(RowId row, int column) const;
    int RowStatus(RowId row) const;
    // Whether the row still exists (deleted rows exist until their deletion is applied).
    bool RowExists(RowId row) const;
    // Whether the current value differs from the original one.
    bool RowValueChanged(RowId row, int column) const;
    // Writes values into a row: a row read from the database becomes modified (its
    // original values are kept from the first change); a new row stays new. The value is
    // converted to the column's type (raising the conversion's error).
    void WriteRowValue(RowId row, int column, const Variant& value);
    // Adds a new row (status new, every column null) before `before`, or at the end for
    // kNoRow. Gives its identity.
    RowId InsertRow(RowId before);
    // Deletes a row: a new row goes at once; any other becomes deleted (its original
    // values kept) until the deletion is applied or cancelled.
    void DeleteRow(RowId row);
    // 1-based position of a row among those the filter shows; 0 when not shown.
    int RowPosition(RowId row) const;
    // -1, 0, 1 by the rows' order in the recordset.
    int CompareRows(RowId a, RowId b) const;

    // ---- pending changes ----------------------------------------------------------------
    // Every row, deleted ones included, in recordset order.
    const std::vector<RowId>& AllRows() const;
    // Rows with a pending insert, update or delete, in recordset order.
    std::vector<RowId> PendingRows() const;
    int PendingCount() const;
    // Marks a row's change applied: new and modified rows become unchanged (their current
    // values are now the original ones); a deleted row goes.
    void AcceptRow(RowId row);
    // Undoes a row's change: a new row goes, a modified row gets its original values back,
    // a deleted row returns.
    void CancelRow(RowId row);
    // Applies the pending rows: through the resolver when one is set, else by accepting
    // them locally. arCurrent: the current row; arFiltered: the rows the filter shows;
    // arAll and arAllChapters: every pending row.
    void UpdateBatch(TAffectRecords affect = arAll);
    void CancelBatch(TAffectRecords affect = arAll);
    void SetResolver(std::shared_ptr<TBatchResolver> resolver);
    std::shared_ptr<TBatchResolver> Resolver() const;

    // ---- clones and further result sets ------------------------------------------------
    // A new cursor on the same rows, without a filter, on the first row.
    RecordsetPtr Clone() const;
    // Hands out the next further result set of the statement that made this recordset
    // (each one once, in order), or null when there is none. recordsAffected is the count
    // recorded with that result set (for null: the final count, once), -1 when none was.
    RecordsetPtr NextRecordset(int& recordsAffected);
    // Appends a further result set to the chain, with the rows that the statements before it
    // changed (-1: none reported).
    void AppendNextRecordset(RecordsetPtr next, int recordsAffected = -1);
    // The rows that the statements after the last result set changed.
    void SetFinalRecordsAffected(int recordsAffected);

    // Bytes held by the rows, their values and indexes (for measurements).
    size_t MemoryUsage() const;

    RowStore& Store() const { return *store_; }

private:
    friend class TRowAppender;
    explicit Recordset(std::shared_ptr<RowStore> store);

    enum class Where : uint8_t { Bof, Eof, Row, Crack };
    const std::vector<RowId>& view() const;
    void sync() const;
    void moveToIndex(size_t index);
    void moveToFirstVisible();
    RowId requireCurrent() const;
    std::vector<RowId> affected(TAffectRecords affect) const;

    std::shared_ptr<RowStore> store_;
    int filterGroup_ = adFilterNone;
    std::string criteria_;
    std::shared_ptr<RowFilter> filter_;
    // The filtered rows, rebuilt when the store's version moves on.
    mutable std::vector<RowId> view_;
    mutable uint64_t viewVersion_ = ~0ull;
    mutable uint64_t viewDataVersion_ = ~0ull;
    mutable bool viewIsOrder_ = false;
    // Position: on a row, or at a crack before view()[pos_] after that row went.
    mutable Where where_ = Where::Bof;
    mutable RowId current_ = kNoRow;
    mutable size_t pos_ = 0;
};

}  // namespace vcl
