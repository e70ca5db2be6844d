// The shared row storage behind a recordset and its clones. Internal to the recordset
// engine and its persisted forms; other code goes through Recordset.
//
// Layout: every row has a fixed-size image (a null bitmap, then one slot per column: 1, 4
// or 8 bytes for fixed-size types, 12 bytes (offset, length) into a byte heap for texts
// and binaries). A row's first change copies its image aside as the original; later writes
// of texts append to the heap, so original images keep pointing at the old bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <string_view>
#include <vector>

#include "platform/db/Recordset.h"

namespace vcl {

class RowStore {
public:
    enum class Slot : uint8_t { Boolean, Int32, Int64, Double, Date, Currency, Bcd, Text, Binary, VariantValue };
    enum : uint8_t { StatusNew = 1, StatusModified = 2, StatusDeleted = 4 };
    static constexpr uint32_t kNoOriginal = 0xFFFFFFFFu;

    explicit RowStore(std::vector<TColumnInfo> columns);

    const std::vector<TColumnInfo>& Columns() const { return columns_; }
    // A column's declared size, for a reader that learns it from the rows it filled in.
    void SetColumnSize(int column, int32_t size) { columns_[static_cast<size_t>(column)].Size = size; }
    int ColumnCount() const { return static_cast<int>(columns_.size()); }
    Slot SlotOf(int column) const { return layout_[static_cast<size_t>(column)].slot; }
    static Slot SlotFor(TFieldType type);

    // ---- rows ---------------------------------------------------------------------------
    // A row with every column null, clean, at the end of the order.
    RowId AppendRow();
    RowId InsertRowBefore(RowId before);
    bool Exists(RowId row) const { return row < rows_.size() && !rows_[row].gone; }
    uint8_t Status(RowId row) const { return rows_[row].status; }
    bool HasOriginal(RowId row) const { return rows_[row].original != kNoOriginal; }
    const std::vector<RowId>& Order() const { return order_; }
    size_t DeletedCount() const { return deletedCount_; }
    size_t RowCapacity() const { return rows_.size(); }
    void Reserve(size_t rows, size_t heapBytes);

    // ---- values -------------------------------------------------------------------------
    // Reads the current image, or the original one (which for a row without a separate
    // original is the current one).
    bool IsNull(RowId row, int column, bool original = false) const
    {
        const uint8_t* img = image(row, original);
        return (img[column >> 3] >> (column & 7)) & 1;
    }
    Variant Get(RowId row, int column, bool original = false) const;
    // Raw slot access for the persisted forms and the appender (no status change).
    template <typename T>
    T Fixed(RowId row, int column, bool original = false) const
    {
        T v;
        std::memcpy(&v, image(row, original) + layout_[static_cast<size_t>(column)].offset, sizeof v);
        return v;
    }
    std::string_view Bytes(RowId row, int column, bool original = false) const;

    void SetNull(RowId row, int column) { setNullBit(mutableImage(row), column, true); }
    template <typename T>
    void SetFixed(RowId row, int column, T value)
    {
        uint8_t* img = mutableImage(row);
        std::memcpy(img + layout_[static_cast<size_t>(column)].offset, &value, sizeof value);
        setNullBit(img, column, false);
    }
    void SetBytes(RowId row, int column, std::string_view bytes);
    // Converts and stores any value; Null and Empty store null.
    void Set(RowId row, int column, const Variant& value);

    // ---- changes ------------------------------------------------------------------------
    // Writes a value with the status rules: a clean row keeps its original image and
    // becomes modified; a new row stays new.
    void Write(RowId row, int column, const Variant& value);
    RowId InsertNew(RowId before);
    void Delete(RowId row);
    void Accept(RowId row);
    void Cancel(RowId row);
    // Marks a freshly filled row's status (persisted forms), keeping a copy of the current
    // image as the original when asked.
    void SetStatus(RowId row, uint8_t status) { rows_[row].status = status; }
    void SaveOriginal(RowId row);
    // Sets every column of the current image to null (loaders, after SaveOriginal).
    void ClearRow(RowId row) { std::memset(mutableImage(row), 0xFF, nullBytes_); }
    // The status of a row just filled by a loader, counting deleted rows.
    void SetLoadedStatus(RowId row, uint8_t status)
    {
        rows_[row].status = status;
        if (status & StatusDeleted) ++deletedCount_;
        ++structureVersion_;
    }
    // The null bitmap that starts a row image (bit set = null), for the persisted forms.
    const uint8_t* NullBitmap(RowId row, bool original) const { return image(row, original); }
    void SetNullBitmap(RowId row, const uint8_t* bits) { std::memcpy(mutableImage(row), bits, nullBytes_); }
    size_t NullBytes() const { return nullBytes_; }
    uint8_t ScaleOf(int column) const { return layout_[static_cast<size_t>(column)].scale; }
    // Gives back the spare capacity a load left behind.
    void Compact();
    // Bulk loading: a new clean row at the end of the order whose image (all null) the
    // loader fills in place; the pointer holds until the next row is added.
    uint8_t* AppendRawRow()
    {
        const RowId id = AppendRow();
        return images_.data() + size_t(id) * width_;
    }
    uint32_t OffsetOf(int column) const { return layout_[static_cast<size_t>(column)].offset; }
    // Appends bytes to the heap and gives their offset, for a loader that writes the
    // (offset, length) slot itself.
    uint64_t AppendHeap(const char* bytes, size_t length)
    {
        const uint64_t offset = heap_.size();
        heap_.insert(heap_.end(), bytes, bytes + length);
        return offset;
    }

    // Moves on with every change of rows, order or statuses; and with every value write.
    uint64_t StructureVersion() const { return structureVersion_; }
    uint64_t DataVersion() const { return dataVersion_; }
    // Position of a row in the order; an index kept per structure version.
    size_t OrderIndex(RowId row) const;

    std::shared_ptr<TBatchResolver> resolver;
    // Further result sets of the statement, each with the count of the statements before it.
    std::deque<std::pair<RecordsetPtr, int>> nextRecordsets;
    int finalRecordsAffected = -1;

    size_t MemoryUsage() const;

private:
    struct ColumnLayout {
        uint32_t offset;
        Slot slot;
        uint8_t scale;
    };
    struct Row {
        uint32_t original = kNoOriginal;  // index of the original image
        uint8_t status = 0;
        bool gone = false;
    };

    const uint8_t* image(RowId row, bool original) const
    {
        const Row& r = rows_[row];
        if (original && r.original != kNoOriginal) return originals_.data() + size_t(r.original) * width_;
        return images_.data() + size_t(row) * width_;
    }
    uint8_t* mutableImage(RowId row) { return images_.data() + size_t(row) * width_; }
    static void setNullBit(uint8_t* img, int column, bool null)
    {
        if (null)
            img[column >> 3] |= uint8_t(1u << (column & 7));
        else
            img[column >> 3] &= uint8_t(~(1u << (column & 7)));
    }
    RowId newRow();

    std::vector<TColumnInfo> columns_;
    std::vector<ColumnLayout> layout_;
    size_t width_ = 0;
    size_t nullBytes_ = 0;
    std::vector<uint8_t> images_;     // one image per row id
    std::vector<uint8_t> originals_;  // original images
    std::vector<char> heap_;          // text and binary bytes
    std::vector<Row> rows_;
    std::vector<RowId> order_;        // every existing row, deleted ones included
    size_t deletedCount_ = 0;
    std::vector<uint32_t> freeOriginals_;
    uint64_t structureVersion_ = 1;
    uint64_t dataVersion_ = 1;
    mutable std::vector<uint32_t> orderPos_;  // row id -> index in order_
    mutable uint64_t orderPosVersion_ = 0;
};

// A criteria filter over a store's rows (RecordsetFilter.cpp).
class RowFilter {
public:
    virtual ~RowFilter() = default;
    // Raises EOleException for a text it cannot read or a column the store does not have.
    static std::shared_ptr<RowFilter> Parse(std::string_view criteria, const RowStore& store);
    virtual bool Matches(const RowStore& store, RowId row) const = 0;
};

// The engine's error texts, as ADO words them on the system.
extern const char* const kErrNoCurrentRecord;
extern const char* const kErrArguments;
extern const char* const kErrItemNotFound;
extern const char* const kErrDeletedRow;
extern const char* const kErrInvalidXml;
extern const char* const kErrInvalidPersisted;
[[noreturn]] void RaiseEngineError(const char* message, int32_t code);
constexpr int32_t kHrNoCurrentRecord = int32_t(0x800A0BCD);
constexpr int32_t kHrArguments = int32_t(0x800A0BB9);
constexpr int32_t kHrItemNotFound = int32_t(0x800A0CC1);
constexpr int32_t kHrDeletedRow = int32_t(0x80040E23);
constexpr int32_t kHrFail = int32_t(0x80004005);

// Reads and writes the persisted forms (RecordsetPersist.cpp).
std::string SaveRowStore(const RowStore& store, TPersistFormat format);
std::shared_ptr<RowStore> LoadRowStore(std::string_view bytes);

}  // namespace vcl
