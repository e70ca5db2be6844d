// The shared row storage behind a recordset and its clones. Internal to the recordset
// engine and its persisted forms; other code goes through Recordset.
//
// Layout: every row has a fixed-size image (a null bitmap, then one slot per column: 1, 4,
// 8 or (decimals beyond 18 digits) 16 bytes for fixed-size types, 12 bytes (offset, length) into a byte heap for texts
// and binaries). A row's first change copies its image aside as the original; later writes
// of texts append to the heap, so original images keep pointing at the old bytes.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <deque>
#include <memory>
#include <utility>
#include <string_view>
#include <vector>

#include "platform/db/Recordset.h"

namespace vcl {

// Big blocks of row stores that were freed, kept for the next store on whatever thread: a
// recordset of megabytes then fills memory whose pages are already mapped, instead of making
// the system map and zero fresh pages for every query (costly, above all in virtual
// machines). One list for the process, so a query warms the memory of the next whichever
// worker runs it; at most kSpareBytes are kept, so a burst of big queries does not leave its
// peak behind. Big blocks are whole pages mapped on their own, never in the C heap, whose
// per-thread arenas would keep what they free: given back past the cap, they leave the
// process. A buffer growing row by row takes the largest block at once, and the blocks it
// grows out of are given back to the system, not kept: the list holds what stores end with.
// Any thread may call these.
namespace spare {
constexpr size_t kMinBytes = size_t(1) << 20;
constexpr size_t kSpareBytes = size_t(64) << 20;
// A new block of at least bytes (whole pages, zero), with its size. Raises std::bad_alloc.
void* Map(size_t bytes, size_t& size);
// The block moved to at least bytes (whole pages), its contents kept up to the smaller size:
// the system moves its pages, nothing is copied. Raises std::bad_alloc and keeps the block.
void* Remap(void* block, size_t size, size_t bytes, size_t& newSize);
// Gives a block back to the system.
void Unmap(void* block, size_t size);
// A kept block of at least bytes, with its size; null when none. The smallest that fits, or
// with largest the largest.
void* Take(size_t bytes, size_t& size, bool largest = false);
// Keeps a block (or gives it back to the system when the list holds enough already); at the
// cap a block displaces smaller kept ones, so the list keeps the largest blocks given.
void Give(void* block, size_t size);
}  // namespace spare

// A growable array of trivially copyable values for the row store's big buffers. Below a
// megabyte it lives in the C heap; from there on in a spare block.
template <class T>
class TPodBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    TPodBuffer() = default;
    ~TPodBuffer() { release(); }
    TPodBuffer(const TPodBuffer&) = delete;
    TPodBuffer& operator=(const TPodBuffer&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

    void reserve(size_t n)
    {
        if (n > capacity_) reallocate(n, false);
    }
    // New elements are zero bytes.
    void resize(size_t n)
    {
        if (n > capacity_) reallocate(std::max(n, capacity_ * 2), true);
        if (n > size_) std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
        size_ = n;
    }
    void push_back(const T& value)
    {
        if (size_ == capacity_) reallocate(capacity_ == 0 ? 16 : capacity_ * 2, true);
        std::memcpy(static_cast<void*>(data_ + size_), &value, sizeof(T));
        ++size_;
    }
    void append(const T* values, size_t count)
    {
        if (count == 0) return;
        if (size_ + count > capacity_) reallocate(std::max(size_ + count, capacity_ * 2), true);
        std::memcpy(static_cast<void*>(data_ + size_), values, count * sizeof(T));
        size_ += count;
    }
    void shrink_to_fit()
    {
        if (capacity_ > size_) reallocate(size_, false);
    }

private:
    static bool big(size_t bytes) { return bytes >= spare::kMinBytes; }
    size_t capacityBytes() const { return capacity_ * sizeof(T); }

    void release()
    {
        if (big(capacityBytes()))
            spare::Give(data_, capacityBytes());
        else
            std::free(data_);
    }

    // growing: the size goes up step by step, so its end is not known yet.
    void reallocate(size_t n, bool growing)
    {
        const size_t bytes = n * sizeof(T);
        const size_t kept = std::min(size_, n) * sizeof(T);
        if (n == 0) {
            release();
            data_ = nullptr;
            capacity_ = size_ = 0;
            return;
        }
        void* block = nullptr;
        size_t got = bytes;
        if (!big(bytes)) {
            if (big(capacityBytes())) {
                block = std::malloc(bytes);
                if (!block) throw std::bad_alloc();
                std::memcpy(block, static_cast<const void*>(data_), kept);
                spare::Give(data_, capacityBytes());
            } else {
                block = std::realloc(static_cast<void*>(data_), bytes);
                if (!block) throw std::bad_alloc();
            }
        } else if (bytes <= capacityBytes()) {
            block = spare::Remap(data_, capacityBytes(), bytes, got);
        } else if ((block = spare::Take(bytes, got, growing))) {
            if (kept > 0) std::memcpy(block, static_cast<const void*>(data_), kept);
            // A block grown out of would only lie in the list.
            if (big(capacityBytes()))
                spare::Unmap(data_, capacityBytes());
            else
                std::free(data_);
        } else if (big(capacityBytes())) {
            block = spare::Remap(data_, capacityBytes(), bytes, got);
        } else {
            block = spare::Map(bytes, got);
            if (kept > 0) std::memcpy(block, static_cast<const void*>(data_), kept);
            std::free(data_);
        }
        data_ = static_cast<T*>(block);
        capacity_ = got / sizeof(T);
        size_ = std::min(size_, n);
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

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
    // A BCD column whose values need more than 64 bits (a precision above 18, or none given)
    // keeps 16 bytes per value; the others keep 8, as the binary form has always held them.
    static bool IsWideBcd(const TColumnInfo& column);
    bool WideOf(int column) const { return layout_[static_cast<size_t>(column)].wide; }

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
    // A BCD slot's unscaled value (at the column's scale), whatever its width.
    Int128 BcdUnscaled(RowId row, int column, bool original = false) const
    {
        return WideOf(column) ? Fixed<Int128>(row, column, original) : Int128(Fixed<int64_t>(row, column, original));
    }
    // Stores a BCD value at the column's scale (rounded half away from zero); EConvertError
    // "BCD overflow" when it does not fit the column's slot.
    void SetBcd(RowId row, int column, const TBcd& value);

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
    // The byte heap that the (offset, length) slots of texts and binaries point into.
    const char* HeapData() const { return heap_.data(); }
    // Appends bytes to the heap and gives their offset, for a loader that writes the
    // (offset, length) slot itself.
    uint64_t AppendHeap(const char* bytes, size_t length)
    {
        const uint64_t offset = heap_.size();
        heap_.append(bytes, length);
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
        bool wide;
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
    TPodBuffer<uint8_t> images_;     // one image per row id
    TPodBuffer<uint8_t> originals_;  // original images
    TPodBuffer<char> heap_;          // text and binary bytes
    TPodBuffer<Row> rows_;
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
// The binary form's exact size, counted without writing it; and the form written into that
// many bytes at out (size must be what the count gave for the store as it is now).
size_t BinaryRowStoreSize(const RowStore& store);
void SaveBinaryRowStore(const RowStore& store, char* out, size_t size);
std::shared_ptr<RowStore> LoadRowStore(std::string_view bytes);

}  // namespace vcl
