/*
 * Keeps a table of rows in memory and gives cursors over it. A store holds rows as fixed-width
 * images, with text and binary contents in a shared heap, and tracks pending edits by a status and
 * a saved earlier image. A Recordset adds its own position and filter to a store that its clones
 * share, so it finds its place again after changes made through another cursor. Two version
 * counters in the store tell cached views and positions when to rebuild. Edits stay pending until
 * accepted, cancelled or handed to a resolver, while a small pool recycles memory blocks.
 */
#include "platform/db/Recordset.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/db/RowStore.h"

namespace vcl {

const char* const kErrNoCurrentRecord =
    "BOF 或 EOF 中有一个是“真”，或者当前的记录已被删除，所需的操作要求一个当前的记录。";
const char* const kErrArguments = "参数类型不正确，或不在可以接受的范围之内，或与其他参数冲突。";
const char* const kErrItemNotFound = "在对应所需名称或序数的集合中，未找到项目。";
const char* const kErrDeletedRow = "行句柄引用了一个已被删除的行或被标记为删除的行。";
const char* const kErrInvalidXml = "无法创建记录集。源 XML 不完整或无效。";
const char* const kErrInvalidPersisted = "无法创建记录集。持久化的数据不完整或无效。";

// Does not return, and callers rely on that: the Bof case of MovePrevious ends with this call and
// has no break.
void RaiseEngineError(const char* message, int32_t code) { throw EOleException(message, code, "ADODB.Recordset"); }

const char* FieldTypeName(TFieldType type)
{
    // Indexed by the numeric value of TFieldType, so the names must stay in the order of that
    // enum. A surplus name fails to compile, but a missing one would leave a null pointer at the
    // end of the table.
    static const char* const kNames[kFieldTypeCount] = {
        "Unknown",  "String",    "SmallInt",  "Integer",     "Word",     "Boolean",   "Float",      "Currency",
        "BCD",      "Date",      "Time",      "DateTime",    "Bytes",    "VarBytes",  "AutoInc",    "Blob",
        "Memo",     "Graphic",   "FmtMemo",   "ParadoxOle",  "dBaseOle", "TypedBinary", "Cursor",   "FixedChar",
        "WideString", "Largeint", "ADT",      "Array",       "Reference", "DataSet",  "OraBlob",    "OraClob",
        "Variant",  "Interface", "IDispatch", "Guid",        "TimeStamp", "FMTBcd"};
    return type < kFieldTypeCount ? kNames[type] : "Unknown";
}

// ---- RowStore ------------------------------------------------------------------------------

namespace {

// The fields are copied to and from a row image one by one, as eight and then four bytes, because
// the struct itself may be padded to sixteen. That is also why the assertion below adds the field
// sizes instead of taking the size of the struct.
struct VarSlot {
    uint64_t offset;
    uint32_t length;
};
static_assert(sizeof(uint64_t) + sizeof(uint32_t) == 12);
constexpr uint32_t kVarSlotSize = 12;

uint32_t slotSize(RowStore::Slot slot)
{
    switch (slot) {
    case RowStore::Slot::Boolean:
        return 1;
    case RowStore::Slot::Int32:
        return 4;
    case RowStore::Slot::Int64:
    case RowStore::Slot::Double:
    case RowStore::Slot::Date:
    case RowStore::Slot::Currency:
    // A decimal counts here in its narrow form; the RowStore constructor puts kWideBcdSize in its
    // place for wide columns.
    case RowStore::Slot::Bcd:
        return 8;
    default:
        return kVarSlotSize;
    }
}

constexpr uint32_t kWideBcdSize = 16;

// A variant kept in a binary slot: one kind byte, then its payload.
std::string packVariant(const Variant& v)
{
    std::string out(1, static_cast<char>(v.GetKind()));
    auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    switch (v.GetKind()) {
    case Variant::Kind::Boolean: {
        const char b = v.ToBoolean() ? 1 : 0;
        put(&b, 1);
        break;
    }
    case Variant::Kind::Integer: {
        const int32_t i = v.ToInt32();
        put(&i, 4);
        break;
    }
    case Variant::Kind::Int64: {
        const int64_t l = v.ToInt64();
        put(&l, 8);
        break;
    }
    case Variant::Kind::Double:
    case Variant::Kind::Date: {
        // A date is reduced to the double behind it, so the kind byte alone tells it from an
        // ordinary Double when it is read back.
        const double d = v.GetKind() == Variant::Kind::Date ? v.ToDateTime().Val : v.ToDouble();
        put(&d, 8);
        break;
    }
    case Variant::Kind::Currency: {
        const int64_t c = v.ToCurrency().Val;
        put(&c, 8);
        break;
    }
    case Variant::Kind::Bcd: {
        // Eight bytes and the scale, as always; a value beyond 64 bits takes sixteen.
        const TBcd b = v.ToBcd();
        // The payload length records which form was used: 9 bytes for the narrow one, 17 for the
        // wide one. For example 12.34 with scale 2 becomes 1234 in eight bytes, followed by a byte
        // holding 2. unpackVariant tells the two forms apart by that length.
        if (b.FitsInt64()) {
            const int64_t narrow = static_cast<int64_t>(b.Unscaled);
            put(&narrow, 8);
        } else {
            put(&b.Unscaled, 16);
        }
        put(&b.Scale, 1);
        break;
    }
    case Variant::Kind::String:
    case Variant::Kind::Bytes:
        out += v.Text();
        break;
    default:
        // Assigns the whole buffer, replacing the kind byte written at the top, so that a kind
        // without a case of its own is stored as text and comes back as a String.
        out = std::string(1, static_cast<char>(Variant::Kind::String)) + VarToStr(v);
        break;
    }
    return out;
}

Variant unpackVariant(std::string_view bytes)
{
    // No bytes at all, not even a kind, reads as Null.
    if (bytes.empty()) return Variant::Null();
    const auto kind = static_cast<Variant::Kind>(bytes[0]);
    const char* p = bytes.data() + 1;
    const size_t n = bytes.size() - 1;
    // n counts the payload without the kind byte. A payload that is too short raises instead of
    // reading past the end of the view.
    auto get = [&](void* dst, size_t size) {
        if (n < size) RaiseEngineError(kErrInvalidPersisted, kHrFail);
        std::memcpy(dst, p, size);
    };
    switch (kind) {
    case Variant::Kind::Boolean: {
        char b = 0;
        get(&b, 1);
        return Variant(b != 0);
    }
    case Variant::Kind::Integer: {
        int32_t i = 0;
        get(&i, 4);
        return Variant(i);
    }
    case Variant::Kind::Int64: {
        int64_t l = 0;
        get(&l, 8);
        return Variant(static_cast<long long>(l));
    }
    case Variant::Kind::Double: {
        double d = 0;
        get(&d, 8);
        return Variant(d);
    }
    case Variant::Kind::Date: {
        double d = 0;
        get(&d, 8);
        return Variant(TDateTime(d));
    }
    case Variant::Kind::Currency: {
        int64_t c = 0;
        get(&c, 8);
        return Variant(Currency{c});
    }
    case Variant::Kind::Bcd: {
        TBcd b;
        // Seventeen bytes are a 16-byte value and its scale, nine are an 8-byte value and its
        // scale. Another length cannot come from packVariant and is refused.
        if (n == 17) {
            get(&b.Unscaled, 16);
        } else {
            if (n != 9) RaiseEngineError(kErrInvalidPersisted, kHrFail);
            int64_t narrow = 0;
            get(&narrow, 8);
            b.Unscaled = narrow;
        }
        // The scale is the last byte in both forms, so one expression serves them.
        b.Scale = static_cast<uint8_t>(p[n - 1]);
        // The scale and the digits come from stored bytes, so both are held to MaxDigits before a
        // value is built from them.
        if (b.Scale > TBcd::MaxDigits || !FitsPrecision(b.Unscaled, TBcd::MaxDigits))
            RaiseEngineError(kErrInvalidPersisted, kHrFail);
        return Variant(b);
    }
    case Variant::Kind::Bytes:
        return Variant::FromBytes(std::string(p, n));
    // Text written by packVariant arrives here, and so does a kind byte that has no case above.
    default:
        return Variant(std::string(p, n));
    }
}

}  // namespace

// Chooses the storage form of a column. The choice fixes the width of its slot, the conversion
// done in Set and the kind of Variant that Get returns. Types not listed are kept as raw bytes and
// come back as Bytes values.
RowStore::Slot RowStore::SlotFor(TFieldType type)
{
    switch (type) {
    case ftBoolean:
        return Slot::Boolean;
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
        return Slot::Int32;
    case ftLargeint:
        return Slot::Int64;
    case ftFloat:
        return Slot::Double;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return Slot::Date;
    case ftCurrency:
        return Slot::Currency;
    case ftBCD:
    case ftFMTBcd:
        return Slot::Bcd;
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo:
    case ftGuid:
    case ftOraClob:
        return Slot::Text;
    case ftVariant:
        return Slot::VariantValue;
    default:
        return Slot::Binary;
    }
}

bool RowStore::IsWideBcd(const TColumnInfo& column)
{
    // A signed 64-bit integer can hold 18 decimal digits whatever they are, but not 19. A column
    // with precision 18 and scale 4 therefore takes eight bytes and one with precision 19 takes
    // sixteen. A precision of 0 sets no bound, so it gets the wide form too.
    return (column.DataType == ftBCD || column.DataType == ftFMTBcd) &&
           (column.Precision == 0 || column.Precision > 18 || column.Scale > 18);
}

void RowStore::SetBcd(RowId row, int column, const TBcd& value)
{
    const ColumnLayout& l = layout_[static_cast<size_t>(column)];
    // The row stores the unscaled number alone, and Get attaches the scale of the column, so the
    // value has to be brought to that scale first. For example 1.5, held as 15 with scale 1,
    // becomes 15000 in a column of scale 4.
    const TBcd b = value.Scale == l.scale ? value : value.Rescaled(l.scale);
    if (l.wide) {
        SetFixed<Int128>(row, column, b.Unscaled);
    } else {
        // Checked before the slot is written, so a value that does not fit leaves the old one in
        // place.
        if (!b.FitsInt64()) throw EConvertError("BCD overflow");
        SetFixed<int64_t>(row, column, static_cast<int64_t>(b.Unscaled));
    }
}

RowStore::RowStore(std::vector<TColumnInfo> columns) : columns_(std::move(columns))
{
    // An image starts with one null bit per column, rounded up to whole bytes: nine columns need
    // two. The minimum of one byte keeps width_ above zero even without columns, which the
    // division in SaveOriginal depends on.
    nullBytes_ = (columns_.size() + 7) / 8;
    if (nullBytes_ == 0) nullBytes_ = 1;
    size_t offset = nullBytes_;
    // Widest slots first keeps the fixed parts naturally packed.
    layout_.resize(columns_.size());
    // Slots follow the null bytes in column order, with no padding. An Integer and a String column
    // give offsets 1 and 5 and a width of 17. Offsets can therefore be unaligned, and slots have
    // to be read and written through memcpy.
    for (size_t i = 0; i < columns_.size(); ++i) {
        const Slot slot = SlotFor(columns_[i].DataType);
        const bool wide = slot == Slot::Bcd && IsWideBcd(columns_[i]);
        // The scale is cut to what the chosen slot width can represent, 18 for the narrow form and
        // MaxDigits for the wide one.
        const uint8_t limit = wide ? TBcd::MaxDigits : 18;
        const uint8_t scale = columns_[i].Scale > limit ? limit : columns_[i].Scale;
        layout_[i] = ColumnLayout{static_cast<uint32_t>(offset), slot, scale, wide};
        offset += wide ? kWideBcdSize : slotSize(slot);
    }
    width_ = offset;
}

// Sets aside capacity without adding rows. A caller that knows the row count and the text volume
// avoids repeated growth while loading.
void RowStore::Reserve(size_t rows, size_t heapBytes)
{
    images_.reserve(rows * width_);
    rows_.reserve(rows);
    order_.reserve(rows);
    heap_.reserve(heapBytes);
}

RowId RowStore::newRow()
{
    // Row ids are positions in rows_ and have to stay below kNoRow, which stands for no row. Ids
    // are not given out again after a row is gone, so the limit counts the rows created, not those
    // still present.
    if (rows_.size() >= kNoRow - 1) RaiseEngineError(kErrArguments, kHrArguments);
    const RowId id = static_cast<RowId>(rows_.size());
    rows_.push_back(Row{});
    images_.resize(images_.size() + width_);
    // Sets the null bit of each column, so a row starts out entirely null and a column that is not
    // filled in stays that way. Storing a value clears its bit.
    std::memset(images_.data() + size_t(id) * width_, 0xFF, nullBytes_);
    // Cached views and the position table compare this counter, so it has to rise whenever the
    // order or the status of rows changes.
    ++structureVersion_;
    return id;
}

RowId RowStore::AppendRow()
{
    const RowId id = newRow();
    order_.push_back(id);
    return id;
}

RowId RowStore::InsertRowBefore(RowId before)
{
    // Without a usable reference row the new one goes to the end instead of raising.
    if (before == kNoRow || !Exists(before)) return AppendRow();
    // The position has to be looked up before newRow. OrderIndex stamps its table with the current
    // version, and a table built after newRow had raised it would pass for current although the
    // insertion below shifts the rows.
    const size_t at = OrderIndex(before);
    const RowId id = newRow();
    order_.insert(order_.begin() + static_cast<ptrdiff_t>(at), id);
    return id;
}

// Answers from orderPos_, the inverse of order_, which is rebuilt in full on the first lookup
// after a structural change and then serves in constant time. A row that has left the order gives
// kNoRow.
size_t RowStore::OrderIndex(RowId row) const
{
    if (orderPosVersion_ != structureVersion_ || orderPos_.size() < rows_.size()) {
        orderPos_.assign(rows_.size(), kNoRow);
        for (size_t i = 0; i < order_.size(); ++i) orderPos_[order_[i]] = static_cast<uint32_t>(i);
        orderPosVersion_ = structureVersion_;
    }
    return row < orderPos_.size() ? orderPos_[row] : kNoRow;
}

// The result points into the heap and not into a copy, so it must not be kept across a SetBytes
// call, which may move the heap as it grows. The original image uses the same heap, through its
// own offset and length.
std::string_view RowStore::Bytes(RowId row, int column, bool original) const
{
    VarSlot slot;
    std::memcpy(&slot.offset, image(row, original) + layout_[static_cast<size_t>(column)].offset, 8);
    std::memcpy(&slot.length, image(row, original) + layout_[static_cast<size_t>(column)].offset + 8, 4);
    return std::string_view(heap_.data() + slot.offset, slot.length);
}

void RowStore::SetBytes(RowId row, int column, std::string_view bytes)
{
    // The length field of a slot has 32 bits.
    if (bytes.size() > 0xFFFFFFFFu) RaiseEngineError(kErrArguments, kHrArguments);
    // New contents are appended and the old bytes are left where they are, because a saved
    // original image may still refer to them. Copying an image of fixed width is then enough to
    // save or restore text as well.
    const uint64_t offset = heap_.size();
    heap_.append(bytes.data(), bytes.size());
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    uint8_t* img = mutableImage(row);
    std::memcpy(img + layout_[static_cast<size_t>(column)].offset, &offset, 8);
    std::memcpy(img + layout_[static_cast<size_t>(column)].offset + 8, &length, 4);
    setNullBit(img, column, false);
}

Variant RowStore::Get(RowId row, int column, bool original) const
{
    if (IsNull(row, column, original)) return Variant::Null();
    const ColumnLayout& l = layout_[static_cast<size_t>(column)];
    switch (l.slot) {
    case Slot::Boolean:
        return Variant(Fixed<uint8_t>(row, column, original) != 0);
    case Slot::Int32:
        return Variant(Fixed<int32_t>(row, column, original));
    case Slot::Int64:
        return Variant(static_cast<long long>(Fixed<int64_t>(row, column, original)));
    case Slot::Double:
        return Variant(Fixed<double>(row, column, original));
    case Slot::Date:
        return Variant(TDateTime(Fixed<double>(row, column, original)));
    case Slot::Currency:
        return Variant(Currency{Fixed<int64_t>(row, column, original)});
    case Slot::Bcd:
        // The slot holds just the unscaled number; the scale comes from the column layout, to
        // which SetBcd has already adjusted the value.
        return Variant(TBcd{BcdUnscaled(row, column, original), l.scale});
    case Slot::Text:
        return Variant(std::string(Bytes(row, column, original)));
    case Slot::Binary:
        return Variant::FromBytes(std::string(Bytes(row, column, original)));
    case Slot::VariantValue:
        return unpackVariant(Bytes(row, column, original));
    }
    return Variant::Null();
}

// Converts the value to the storage form of the column. It leaves the row status and the version
// counters alone: edits by a user go through Write, which looks after both, while loading code can
// call this directly.
void RowStore::Set(RowId row, int column, const Variant& value)
{
    if (value.IsClear()) {
        SetNull(row, column);
        return;
    }
    const ColumnLayout& l = layout_[static_cast<size_t>(column)];
    switch (l.slot) {
    case Slot::Boolean:
        SetFixed<uint8_t>(row, column, value.ToBoolean() ? 1 : 0);
        break;
    case Slot::Int32:
        SetFixed<int32_t>(row, column, value.ToInt32());
        break;
    case Slot::Int64:
        SetFixed<int64_t>(row, column, value.ToInt64());
        break;
    case Slot::Double:
        SetFixed<double>(row, column, value.ToDouble());
        break;
    case Slot::Date:
        SetFixed<double>(row, column, value.ToDateTime().Val);
        break;
    case Slot::Currency:
        SetFixed<int64_t>(row, column, value.ToCurrency().Val);
        break;
    case Slot::Bcd:
        SetBcd(row, column, value.ToBcd());
        break;
    case Slot::Text:
    case Slot::Binary:
        // String and Bytes values already hold their contents as bytes and are stored unchanged.
        // Other kinds are turned into text first, so the number 42 ends up as two characters in a
        // text column.
        if (value.GetKind() == Variant::Kind::String || value.GetKind() == Variant::Kind::Bytes)
            SetBytes(row, column, value.Text());
        else
            SetBytes(row, column, value.ToString());
        break;
    case Slot::VariantValue:
        SetBytes(row, column, packVariant(value));
        break;
    }
}

void RowStore::SaveOriginal(RowId row)
{
    Row& r = rows_[row];
    // The first saved image wins. Later edits must not replace it, or the values the row had
    // before the pending change would be lost.
    if (r.original != kNoOriginal) return;
    uint32_t index;
    // Slots given back by Accept, Cancel and Delete are used again before the buffer grows.
    // Otherwise the next index is the number of images held: with a width of 17 and 34 bytes in
    // use it is 2.
    if (!freeOriginals_.empty()) {
        index = freeOriginals_.back();
        freeOriginals_.pop_back();
    } else {
        index = static_cast<uint32_t>(originals_.size() / width_);
        originals_.resize(originals_.size() + width_);
    }
    std::memcpy(originals_.data() + size_t(index) * width_, images_.data() + size_t(row) * width_, width_);
    r.original = index;
}

// The entry for edits that have to stay pending. A row that is new or already modified is just
// overwritten; the first edit of an unchanged row saves its image beforehand.
void RowStore::Write(RowId row, int column, const Variant& value)
{
    Row& r = rows_[row];
    if (r.gone || (r.status & StatusDeleted)) RaiseEngineError(kErrDeletedRow, kHrDeletedRow);
    if (r.status == 0) {
        SaveOriginal(row);
        rows_[row].status = StatusModified;
        // The order is the same as before, but the row now belongs to the view of pending records,
        // so cached views have to be rebuilt.
        ++structureVersion_;
    }
    Set(row, column, value);
    ++dataVersion_;
}

// Like InsertRowBefore, but marks the row as new. Its removal then leaves nothing pending, and it
// has no original values.
RowId RowStore::InsertNew(RowId before)
{
    const RowId id = InsertRowBefore(before);
    rows_[id].status = StatusNew;
    ++dataVersion_;
    return id;
}

// A row that was never accepted disappears at once. An existing one stays in the order, marked as
// deleted, so that PendingRows still reports it until Accept removes it or Cancel brings it back.
void RowStore::Delete(RowId row)
{
    Row& r = rows_[row];
    if (r.gone || (r.status & StatusDeleted)) RaiseEngineError(kErrDeletedRow, kHrDeletedRow);
    if (r.status & StatusNew) {
        r.gone = true;
        order_.erase(order_.begin() + static_cast<ptrdiff_t>(OrderIndex(row)));
    } else {
        // A deletion discards the row's edits: what stays pending is the original row.
        if (r.original != kNoOriginal) {
            std::memcpy(images_.data() + size_t(row) * width_, originals_.data() + size_t(r.original) * width_,
                        width_);
            freeOriginals_.push_back(r.original);
            r.original = kNoOriginal;
        }
        r.status = StatusDeleted;
        // While this count is above zero, view cannot hand out the plain order and has to leave
        // out the deleted rows.
        ++deletedCount_;
    }
    // Raised after the erase above on purpose: the lookup inside that erase stamped the position
    // table with the old version, and this makes the table stale now that the rows have moved up.
    ++structureVersion_;
    ++dataVersion_;
}

// Makes the current state of a row the settled one: a deletion takes effect, and an edited or new
// row keeps its values and drops the saved image. The data version stays, since no value of a
// surviving row changes.
void RowStore::Accept(RowId row)
{
    Row& r = rows_[row];
    if (r.gone || r.status == 0) return;
    if (r.status & StatusDeleted) {
        r.gone = true;
        --deletedCount_;
        order_.erase(order_.begin() + static_cast<ptrdiff_t>(OrderIndex(row)));
    }
    if (r.original != kNoOriginal) {
        freeOriginals_.push_back(r.original);
        r.original = kNoOriginal;
    }
    r.status = 0;
    ++structureVersion_;
}

// Takes back what is pending on a row. A new row disappears, a modified one gets its saved image
// again, and a deleted one merely loses its mark, because Delete has already restored its image.
void RowStore::Cancel(RowId row)
{
    Row& r = rows_[row];
    if (r.gone || r.status == 0) return;
    if (r.status & StatusNew) {
        r.gone = true;
        order_.erase(order_.begin() + static_cast<ptrdiff_t>(OrderIndex(row)));
    } else {
        if (r.status & StatusDeleted) --deletedCount_;
        if (r.original != kNoOriginal) {
            std::memcpy(images_.data() + size_t(row) * width_, originals_.data() + size_t(r.original) * width_,
                        width_);
            freeOriginals_.push_back(r.original);
            r.original = kNoOriginal;
        }
    }
    r.status = 0;
    ++structureVersion_;
    ++dataVersion_;
}

// Gives memory back where the slack is worth a reallocation, that is above a quarter of the size
// plus 64 elements. A vector of 1000 elements is shrunk once its capacity exceeds 1314.
void RowStore::Compact()
{
    auto shrink = [](auto& v) {
        if (v.capacity() > v.size() + v.size() / 4 + 64) v.shrink_to_fit();
    };
    shrink(images_);
    shrink(heap_);
    shrink(rows_);
    shrink(order_);
}

// Adds up capacities, not sizes, so reserved but unused room counts. Memory that the column
// descriptions own elsewhere, such as long names, is not included.
size_t RowStore::MemoryUsage() const
{
    return sizeof(*this) + images_.capacity() + originals_.capacity() + heap_.capacity() +
           rows_.capacity() * sizeof(Row) + order_.capacity() * sizeof(RowId) +
           orderPos_.capacity() * sizeof(uint32_t) + freeOriginals_.capacity() * sizeof(uint32_t) +
           columns_.capacity() * sizeof(TColumnInfo) + layout_.capacity() * sizeof(ColumnLayout);
}

// ---- spare blocks ---------------------------------------------------------------------------

namespace spare {
namespace {

// Holds the address and mapped size of the blocks kept for reuse. The byte total is the sum of
// those sizes, so Take and Give change both together.
struct TSpares {
    std::mutex lock;
    std::vector<std::pair<void*, size_t>> blocks;  // under lock
    size_t bytes = 0;                               // under lock
};

TSpares& spares()
{
    // Never destroyed: recordsets freed during the program's exit still give their blocks.
    static TSpares* list = new TSpares;
    return *list;
}

size_t wholePages(size_t bytes)
{
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to a multiple of the page size: with pages of 4096 bytes, 5000 becomes 8192, while
    // 0 stays 0.
    return (bytes + page - 1) / page * page;
}

}  // namespace

// Returns zero-filled pages. The rounded length goes into size, and the caller has to keep it,
// since Unmap, Remap and Give need the mapped length and not the one asked for.
void* Map(size_t bytes, size_t& size)
{
    size = wholePages(bytes);
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return block;
}

void* Remap(void* block, size_t size, size_t bytes, size_t& newSize)
{
    const size_t wanted = wholePages(bytes);
    // The kernel may move the mapping but keeps its contents, so growing needs no copy by hand.
    // After success the old address must not be used; after a failure the old block is still
    // mapped and still belongs to the caller.
    void* moved = ::mremap(block, size, wanted, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    newSize = wanted;
    return moved;
}

void Unmap(void* block, size_t size) { ::munmap(block, size); }

// Picks the smallest kept block that is big enough, or the biggest one when largest is set. From
// blocks of 64K, 256K and 1M, a request for 100K gets the 256K block, or the 1M block with
// largest. A null result means that nothing fits. Ownership passes to the caller, and the block
// still holds what its former user left in it, unlike fresh pages from Map.
void* Take(size_t bytes, size_t& size, bool largest)
{
    TSpares& list = spares();
    std::lock_guard guard(list.lock);
    // An index equal to the number of blocks means that none has been found yet.
    size_t best = list.blocks.size();
    for (size_t i = 0; i < list.blocks.size(); ++i) {
        const size_t have = list.blocks[i].second;
        if (have < bytes) continue;
        if (best == list.blocks.size() || (largest ? have > list.blocks[best].second : have < list.blocks[best].second))
            best = i;
    }
    if (best == list.blocks.size()) return nullptr;
    void* block = list.blocks[best].first;
    size = list.blocks[best].second;
    list.blocks.erase(list.blocks.begin() + static_cast<ptrdiff_t>(best));
    list.bytes -= size;
    return block;
}

void Give(void* block, size_t size)
{
    TSpares& list = spares();
    std::vector<std::pair<void*, size_t>> unmapped;  // unmapped once the lock is let go
    {
        std::lock_guard guard(list.lock);
        // At the cap a block displaces smaller kept ones, the smallest first. What stays is then
        // the largest blocks given, whatever order the stores ended in (concurrent queries end
        // in any order, and the kept set, so the resident size at rest, would follow it), and
        // the blocks kept are those that cost the most pages to map afresh.
        while (list.bytes + size > kSpareBytes) {
            auto smallest = std::min_element(list.blocks.begin(), list.blocks.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; });
            // Stops once the smallest kept block is no smaller than the one given. As an example,
            // with a cap of 100 and blocks of 10, 40 and 50 kept, giving one of 45 displaces the
            // 10 and the 40, and 50 and 45 remain.
            if (smallest == list.blocks.end() || smallest->second >= size) break;
            list.bytes -= smallest->second;
            unmapped.push_back(*smallest);
            list.blocks.erase(smallest);
        }
        if (list.bytes + size <= kSpareBytes) {
            list.blocks.emplace_back(block, size);
            list.bytes += size;
        } else {
            unmapped.emplace_back(block, size);
        }
    }
    for (const auto& [b, s] : unmapped) Unmap(b, s);
}

}  // namespace spare

void ReleaseSpareMemory()
{
    // A request for zero bytes is met by whichever block is left, so the loop runs until the pool
    // is empty. The lock is taken anew for each block and is not held while it is unmapped.
    size_t size = 0;
    while (void* block = spare::Take(0, size)) spare::Unmap(block, size);
}

// ---- TRowAppender --------------------------------------------------------------------------

TRowAppender::TRowAppender(Recordset& recordset) : store_(*recordset.store_) {}

// Starts a row that is null throughout, so a caller may skip its null columns. The row belongs to
// the store from this moment on, not from EndRow, and it carries no mark as new.
void TRowAppender::BeginRow() { row_ = store_.AppendRow(); }
void TRowAppender::SetNull(int column) { store_.SetNull(row_, column); }
// The typed setters name the storage type themselves and do not look at the type of the column, so
// the caller has to pick the one that matches it. SetValue converts by the column instead and
// suits values whose kind is not known beforehand.
void TRowAppender::SetBoolean(int column, bool value) { store_.SetFixed<uint8_t>(row_, column, value ? 1 : 0); }
void TRowAppender::SetInt32(int column, int32_t value) { store_.SetFixed<int32_t>(row_, column, value); }
void TRowAppender::SetInt64(int column, int64_t value) { store_.SetFixed<int64_t>(row_, column, value); }
void TRowAppender::SetDouble(int column, double value) { store_.SetFixed<double>(row_, column, value); }
void TRowAppender::SetCurrency(int column, Currency value) { store_.SetFixed<int64_t>(row_, column, value.Val); }

void TRowAppender::SetBcd(int column, TBcd value) { store_.SetBcd(row_, column, value); }

void TRowAppender::SetText(int column, std::string_view value) { store_.SetBytes(row_, column, value); }
void TRowAppender::SetValue(int column, const Variant& value) { store_.Set(row_, column, value); }

// Hands back the id of the finished row and forgets it, so a setter called before the next
// BeginRow has no valid row to write to.
RowId TRowAppender::EndRow()
{
    const RowId row = row_;
    row_ = kNoRow;
    return row;
}

// ---- Recordset -----------------------------------------------------------------------------

Recordset::Recordset(std::shared_ptr<RowStore> store) : store_(std::move(store)) {}
Recordset::~Recordset() = default;

RecordsetPtr Recordset::Create(std::vector<TColumnInfo> columns)
{
    return RecordsetPtr(new Recordset(std::make_shared<RowStore>(std::move(columns))));
}

RecordsetPtr Recordset::LoadFromBytes(std::string_view bytes)
{
    RecordsetPtr rs(new Recordset(LoadRowStore(bytes)));
    // Leaves the cursor on the first row, or at the end when the rowset has none.
    rs->MoveFirst();
    return rs;
}

RecordsetPtr Recordset::LoadFromFile(const std::string& fileName)
{
    // A big file is mapped rather than read: a persisted rowset is parsed once, straight from
    // the page cache. The files loaded here are the caller's own transfer files, which
    // nothing truncates while they are read. A small one is read: mapping and unmapping it
    // would cost more than the copy.
    constexpr size_t mapFrom = 128 * 1024;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    struct stat st {};
    // A file whose size is unknown or reported as zero can be neither mapped nor read by size, so
    // it goes through the general file reader.
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        return LoadFromBytes(ReadFileBytes(fileName));
    }
    if (static_cast<size_t>(st.st_size) < mapFrom) {
        std::string bytes(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            // A read may be interrupted by a signal or deliver less than asked for. The loop
            // carries on in both cases and ends early just at the end of the file or on a real
            // error.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        bytes.resize(got);  // what could not be read makes an incomplete rowset
        return LoadFromBytes(bytes);
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // MAP_POPULATE loads the pages up front instead of one fault at a time during parsing. The
    // descriptor can be closed right afterwards, because a mapping outlives it.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return LoadFromBytes(ReadFileBytes(fileName));
    // Unmaps on leaving the function, also when parsing raises. The loaded store therefore must
    // not keep pointers into the mapped bytes.
    struct Unmap {
        void* p;
        size_t n;
        ~Unmap() { ::munmap(p, n); }
    } unmap{mapped, size};
    return LoadFromBytes(std::string_view(static_cast<const char*>(mapped), size));
}

RecordsetPtr Recordset::LoadFromStream(TStream& stream)
{
    std::string bytes;
    // Takes what lies between the current position and the end of the stream, not the whole
    // stream. A position at or beyond the end gives an empty input.
    const int64_t size = stream.Size() - stream.Position();
    bytes.resize(static_cast<size_t>(size > 0 ? size : 0));
    if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return LoadFromBytes(bytes);
}

std::string Recordset::SaveToBytes(TPersistFormat format) const { return SaveRowStore(*store_, format); }

// Goes with SaveBinaryTo: a caller can ask for the size, provide its own buffer and have it filled
// without a string in between.
size_t Recordset::BinarySize() const { return BinaryRowStoreSize(*store_); }

void Recordset::SaveBinaryTo(char* out, size_t size) const { SaveBinaryRowStore(*store_, out, size); }

void Recordset::SaveToFile(const std::string& fileName, TPersistFormat format) const
{
    WriteFileBytes(fileName, SaveToBytes(format));
}

void Recordset::SaveToStream(TStream& stream, TPersistFormat format) const
{
    const std::string bytes = SaveToBytes(format);
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

int Recordset::FieldCount() const { return store_->ColumnCount(); }

// Also serves as the range check for column numbers: several methods below call it and ignore the
// result, just to raise on a bad index before the store is touched.
const TColumnInfo& Recordset::Column(int index) const
{
    if (index < 0 || index >= FieldCount()) RaiseEngineError(kErrItemNotFound, kHrItemNotFound);
    return store_->Columns()[static_cast<size_t>(index)];
}

int Recordset::FindColumn(std::string_view name) const
{
    // The comparison ignores case, and the first match wins when names are repeated.
    const auto& columns = store_->Columns();
    for (size_t i = 0; i < columns.size(); ++i)
        if (SameText(columns[i].Name, name)) return static_cast<int>(i);
    return -1;
}

// Decides whether a row shows under the current filter. The pending group includes deleted rows,
// since a deletion is a pending change too, while the ordinary view hides them and then applies
// the criteria. The conflict group shows no rows.
bool Recordset::RowVisible(RowId row) const
{
    const RowStore& s = *store_;
    if (!s.Exists(row)) return false;
    const uint8_t status = s.Status(row);
    switch (filterGroup_) {
    case adFilterPendingRecords:
        return status != 0;
    case adFilterConflictingRecords:
        return false;
    default:
        if (status & RowStore::StatusDeleted) return false;
        return !filter_ || filter_->Matches(s, row);
    }
}

// Gives the visible rows in store order. With nothing to leave out it returns the order of the
// store itself, without a copy; otherwise it returns a cached list. The reference is good until
// the store or the filter changes, so code that edits while iterating needs VisibleRows, which
// copies.
const std::vector<RowId>& Recordset::view() const
{
    const RowStore& s = *store_;
    if (filterGroup_ != adFilterPendingRecords && filterGroup_ != adFilterConflictingRecords && !filter_ &&
        s.DeletedCount() == 0) {
        viewIsOrder_ = true;
        return s.Order();
    }
    const uint64_t version = s.StructureVersion();
    // An edited value can make a row start or stop matching the criteria, so data changes count
    // when there are some. Without criteria they cannot affect the view and must not cause a
    // rebuild.
    const uint64_t dataVersion = filter_ ? s.DataVersion() : 0;
    if (!viewIsOrder_ && viewVersion_ == version && viewDataVersion_ == dataVersion) return view_;
    view_.clear();
    for (RowId r : s.Order())
        if (RowVisible(r)) view_.push_back(r);
    viewVersion_ = version;
    viewDataVersion_ = dataVersion;
    viewIsOrder_ = false;
    return view_;
}

std::vector<RowId> Recordset::VisibleRows() const { return view(); }

// Brings pos_ back in line with the view after rows have come or gone, possibly through a clone.
// The row is looked for where it was, then up to two places away, then by its order index, and
// last by a full scan. If it is no longer visible, the cursor becomes a crack, a gap between rows,
// with pos_ at the row that moved up. In A, B, C with B deleted, pos_ stays 1, which is now C.
void Recordset::sync() const
{
    if (where_ != Where::Row) {
        if (where_ == Where::Crack) pos_ = std::min(pos_, view().size());
        return;
    }
    const std::vector<RowId>& v = view();
    if (pos_ < v.size() && v[pos_] == current_) return;
    for (size_t d = 1; d <= 2; ++d) {
        if (pos_ + d < v.size() && v[pos_ + d] == current_) {
            pos_ += d;
            return;
        }
        // pos_ is unsigned, so the comparison with d has to come first to keep the subtraction
        // from wrapping around.
        if (pos_ >= d && pos_ - d < v.size() && v[pos_ - d] == current_) {
            pos_ -= d;
            return;
        }
    }
    // viewIsOrder_ is current here because view has been called above. In that state a position in
    // the store order is also a position in the view.
    if (viewIsOrder_ && store_->Exists(current_)) {
        pos_ = store_->OrderIndex(current_);
        return;
    }
    auto it = std::find(v.begin(), v.end(), current_);
    if (it != v.end()) {
        pos_ = static_cast<size_t>(it - v.begin());
        return;
    }
    where_ = Where::Crack;
    current_ = kNoRow;
    pos_ = std::min(pos_, v.size());
}

void Recordset::moveToIndex(size_t index)
{
    // An index past the last row is not an error: it puts the cursor at the end. MoveNext counts
    // on that when it leaves the last row.
    const std::vector<RowId>& v = view();
    if (index >= v.size()) {
        where_ = Where::Eof;
        current_ = kNoRow;
        pos_ = v.size();
        return;
    }
    where_ = Where::Row;
    pos_ = index;
    current_ = v[index];
}

void Recordset::moveToFirstVisible()
{
    if (view().empty()) {
        where_ = Where::Eof;
        current_ = kNoRow;
        pos_ = 0;
    } else {
        moveToIndex(0);
    }
}

bool Recordset::Bof() const
{
    sync();
    // An empty view counts as both beginning and end, whatever where_ says.
    return view().empty() || where_ == Where::Bof;
}

bool Recordset::Eof() const
{
    sync();
    return view().empty() || where_ == Where::Eof;
}

void Recordset::MoveFirst() { moveToFirstVisible(); }

void Recordset::MoveLast()
{
    const size_t n = view().size();
    if (n == 0)
        moveToFirstVisible();
    else
        moveToIndex(n - 1);
}

// Leaving the last row leads to the end without an error; moving on from there raises.
void Recordset::MoveNext()
{
    sync();
    switch (where_) {
    case Where::Bof:
        moveToIndex(0);
        break;
    case Where::Row:
        moveToIndex(pos_ + 1);
        break;
    case Where::Crack:
        // The row after the gap has already taken the index of the lost one, so adding 1 here
        // would skip it.
        moveToIndex(pos_);
        break;
    case Where::Eof:
        RaiseEngineError(kErrNoCurrentRecord, kHrNoCurrentRecord);
    }
}

void Recordset::MovePrevious()
{
    sync();
    size_t base;
    switch (where_) {
    case Where::Bof:
        RaiseEngineError(kErrNoCurrentRecord, kHrNoCurrentRecord);
    case Where::Row:
    case Where::Crack:
        base = pos_;
        break;
    default:
        // From the end the base is the row count, so the step below lands on the last row.
        base = view().size();
        break;
    }
    if (base == 0) {
        where_ = Where::Bof;
        current_ = kNoRow;
        pos_ = 0;
    } else {
        moveToIndex(base - 1);
    }
}

// Turns the state into an index, adds the offset and clamps: the beginning counts as -1 and the
// end as the row count. Unlike MoveNext and MovePrevious it does not raise at the ends. The sum is
// done in long long so that a large offset cannot overflow.
void Recordset::Move(int rows)
{
    sync();
    const long long n = static_cast<long long>(view().size());
    long long target;
    switch (where_) {
    case Where::Bof:
        target = -1 + rows;
        break;
    case Where::Eof:
        target = n + rows;
        break;
    case Where::Crack:
        // In a gap the row at pos_ is itself one step forward, so forward moves count one less.
        // With pos_ 3, moving by 1 gives index 3, by 2 gives 4, and by -1 gives 2.
        target = static_cast<long long>(pos_) + rows - (rows > 0 ? 1 : 0);
        break;
    default:
        target = static_cast<long long>(pos_) + rows;
        break;
    }
    if (target < 0) {
        where_ = Where::Bof;
        current_ = kNoRow;
        pos_ = 0;
    } else {
        moveToIndex(static_cast<size_t>(target));
    }
}

void Recordset::MoveBeforeFirst()
{
    where_ = Where::Bof;
    current_ = kNoRow;
    pos_ = 0;
}

void Recordset::MoveAfterLast()
{
    where_ = Where::Eof;
    current_ = kNoRow;
    pos_ = view().size();
}

int Recordset::RecordCount() const { return static_cast<int>(view().size()); }

int Recordset::AbsolutePosition() const
{
    sync();
    switch (where_) {
    case Where::Bof:
        return view().empty() ? adPosEOF : adPosBOF;
    case Where::Eof:
        return adPosEOF;
    case Where::Crack:
        return adPosUnknown;
    default:
        // Positions seen by callers start at 1, as SetAbsolutePosition and RowPosition also
        // expect.
        return static_cast<int>(pos_) + 1;
    }
}

void Recordset::SetAbsolutePosition(int position)
{
    if (position < 1 || position > RecordCount()) RaiseEngineError(kErrArguments, kHrArguments);
    moveToIndex(static_cast<size_t>(position - 1));
}

RowId Recordset::CurrentRow() const
{
    sync();
    return where_ == Where::Row ? current_ : kNoRow;
}

void Recordset::SetCurrentRow(RowId row)
{
    const int position = RowPosition(row);
    // Zero means the row is gone or hidden by the filter, and the cursor cannot stand on such a
    // row.
    if (position == 0) RaiseEngineError(kErrArguments, kHrArguments);
    moveToIndex(static_cast<size_t>(position - 1));
}

// Goes to a row, or to where it would be if it is hidden. A hidden row leaves the cursor in the
// gap before the next visible row in store order, so that MoveNext arrives there; with no such row
// the cursor goes to the end. An id that no longer exists puts it before the first row.
void Recordset::SeekRow(RowId row)
{
    if (RowVisible(row)) {
        SetCurrentRow(row);
        return;
    }
    if (!store_->Exists(row)) {
        MoveBeforeFirst();
        return;
    }
    const std::vector<RowId>& order = store_->Order();
    size_t i = store_->OrderIndex(row) + 1;
    while (i < order.size() && !RowVisible(order[i])) ++i;
    if (i >= order.size()) {
        MoveAfterLast();
        return;
    }
    const int position = RowPosition(order[i]);
    where_ = Where::Crack;
    current_ = kNoRow;
    pos_ = static_cast<size_t>(position - 1);
}

int Recordset::RowPosition(RowId row) const
{
    if (!RowVisible(row)) return 0;
    const std::vector<RowId>& v = view();
    // The cheap answers come first: the order index when the view is the plain order, then the
    // cursor's own place. The linear scan is left for other rows of a filtered view.
    if (viewIsOrder_) return static_cast<int>(store_->OrderIndex(row)) + 1;
    if (where_ == Where::Row && pos_ < v.size() && v[pos_] == row) return static_cast<int>(pos_) + 1;
    auto it = std::find(v.begin(), v.end(), row);
    return it == v.end() ? 0 : static_cast<int>(it - v.begin()) + 1;
}

// Compares places in the store order and pays no attention to the filter, so hidden rows can be
// compared as well. Rows that no longer exist sort after the existing ones and equal to one
// another.
int Recordset::CompareRows(RowId a, RowId b) const
{
    const size_t x = store_->Exists(a) ? store_->OrderIndex(a) : size_t(kNoRow);
    const size_t y = store_->Exists(b) ? store_->OrderIndex(b) : size_t(kNoRow);
    return x < y ? -1 : (x > y ? 1 : 0);
}

void Recordset::SetFilterGroup(int group)
{
    filterGroup_ = group;
    criteria_.clear();
    filter_.reset();
    // A version that the counter does not reach, so the next call of view rebuilds the list.
    // Without it, a list made under the previous filter could pass for current.
    viewVersion_ = ~0ull;
    viewIsOrder_ = false;
    moveToFirstVisible();
}

void Recordset::SetFilter(std::string_view criteria)
{
    std::shared_ptr<RowFilter> parsed;
    const std::string text = Trim(criteria);
    // Parsed before a member is changed: if the criteria raise an error, the former filter and
    // position remain. Blank criteria leave parsed empty and so remove the filter.
    if (!text.empty()) parsed = RowFilter::Parse(text, *store_);
    // Criteria and a filter group exclude each other; SetFilterGroup clears the criteria in the
    // same way.
    filterGroup_ = adFilterNone;
    criteria_ = text;
    filter_ = std::move(parsed);
    viewVersion_ = ~0ull;
    viewIsOrder_ = false;
    moveToFirstVisible();
}

RowId Recordset::requireCurrent() const
{
    const RowId row = CurrentRow();
    if (row == kNoRow) RaiseEngineError(kErrNoCurrentRecord, kHrNoCurrentRecord);
    return row;
}

Variant Recordset::Value(int column) const
{
    const RowId row = requireCurrent();
    Column(column);
    return store_->Get(row, column);
}

Variant Recordset::OriginalValue(int column) const { return RowOriginalValue(requireCurrent(), column); }

void Recordset::SetValue(int column, const Variant& value) { WriteRowValue(requireCurrent(), column, value); }

int Recordset::Status() const { return RowStatus(requireCurrent()); }

Variant Recordset::RowValue(RowId row, int column) const
{
    if (!store_->Exists(row)) RaiseEngineError(kErrDeletedRow, kHrDeletedRow);
    Column(column);
    return store_->Get(row, column);
}

Variant Recordset::RowOriginalValue(RowId row, int column) const
{
    if (!store_->Exists(row)) RaiseEngineError(kErrDeletedRow, kHrDeletedRow);
    Column(column);
    // A new row has had no earlier values, so Null is given instead of its present ones.
    if (store_->Status(row) & RowStore::StatusNew) return Variant::Null();
    return store_->Get(row, column, true);
}

bool Recordset::RowIsNull(RowId row, int column) const
{
    if (!store_->Exists(row)) RaiseEngineError(kErrDeletedRow, kHrDeletedRow);
    return store_->IsNull(row, column);
}

int Recordset::RowStatus(RowId row) const
{
    if (!store_->Exists(row)) RaiseEngineError(kErrDeletedRow, kHrDeletedRow);
    const uint8_t s = store_->Status(row);
    // Zero is reported as the unmodified constant; other status bits are passed on as numbers, so
    // the bits of RowStore have to agree with the record status constants that callers compare
    // against.
    return s == 0 ? static_cast<int>(adRecUnmodified) : static_cast<int>(s);
}

bool Recordset::RowExists(RowId row) const { return store_->Exists(row); }

// Compares contents, so a column set back to its earlier value counts as unchanged. In a new row
// the columns that hold a value count as changed. A row without a saved image has no changes, and
// that includes a deleted one, since Delete drops its edits.
bool Recordset::RowValueChanged(RowId row, int column) const
{
    if (!store_->Exists(row)) return false;
    const uint8_t s = store_->Status(row);
    if (s & RowStore::StatusNew) return !store_->IsNull(row, column);
    if (!store_->HasOriginal(row)) return false;
    const bool n1 = store_->IsNull(row, column, true), n2 = store_->IsNull(row, column);
    // Two nulls are equal and a null differs from a value. This is settled first because the slot
    // of a null column holds no meaningful content to compare.
    if (n1 || n2) return n1 != n2;
    const RowStore::Slot slot = store_->SlotOf(column);
    // Variable-length slots are compared as bytes in the heap, which spares building two Variants
    // with copies of the text.
    if (slot == RowStore::Slot::Text || slot == RowStore::Slot::Binary || slot == RowStore::Slot::VariantValue)
        return store_->Bytes(row, column, true) != store_->Bytes(row, column);
    return store_->Get(row, column, true) != store_->Get(row, column);
}

void Recordset::WriteRowValue(RowId row, int column, const Variant& value)
{
    if (!store_->Exists(row)) RaiseEngineError(kErrDeletedRow, kHrDeletedRow);
    Column(column);
    store_->Write(row, column, value);
}

RowId Recordset::InsertRow(RowId before) { return store_->InsertNew(before); }

void Recordset::DeleteRow(RowId row)
{
    if (!store_->Exists(row)) RaiseEngineError(kErrDeletedRow, kHrDeletedRow);
    store_->Delete(row);
}

// Includes rows marked as deleted but not yet accepted, whatever the filter of this cursor.
const std::vector<RowId>& Recordset::AllRows() const { return store_->Order(); }

// Returns a copy, so rows may be accepted or cancelled while going through the result, although
// both can change the order of the store.
std::vector<RowId> Recordset::PendingRows() const
{
    std::vector<RowId> rows;
    for (RowId r : store_->Order())
        if (store_->Status(r) != 0) rows.push_back(r);
    return rows;
}

int Recordset::PendingCount() const
{
    int n = 0;
    for (RowId r : store_->Order())
        if (store_->Status(r) != 0) ++n;
    return n;
}

void Recordset::AcceptRow(RowId row)
{
    // An id whose row is already gone is passed over without an error, so a list of rows collected
    // earlier can be worked through to its end.
    if (store_->Exists(row)) store_->Accept(row);
}

void Recordset::CancelRow(RowId row)
{
    if (store_->Exists(row)) store_->Cancel(row);
}

// Collects the rows before the batch methods change them. For arFiltered the view decides, so
// under an ordinary filter deleted rows are left out, whereas under the pending group they take
// part. Without a current row, arCurrent gives an empty list.
std::vector<RowId> Recordset::affected(TAffectRecords affect) const
{
    std::vector<RowId> rows;
    switch (affect) {
    case arCurrent: {
        const RowId row = CurrentRow();
        if (row != kNoRow && store_->Status(row) != 0) rows.push_back(row);
        break;
    }
    case arFiltered:
        for (RowId r : view())
            if (store_->Status(r) != 0) rows.push_back(r);
        break;
    default:
        rows = PendingRows();
        break;
    }
    return rows;
}

void Recordset::UpdateBatch(TAffectRecords affect)
{
    const std::vector<RowId> rows = affected(affect);
    // With a resolver the rows are left as they are here, and the resolver is handed this cursor
    // and the list to act on. Without one there is nowhere to write to, and the changes are simply
    // accepted.
    if (store_->resolver) {
        store_->resolver->ApplyUpdates(*this, rows);
    } else {
        for (RowId r : rows) AcceptRow(r);
    }
}

void Recordset::CancelBatch(TAffectRecords affect)
{
    for (RowId r : affected(affect)) CancelRow(r);
}

// Kept in the store and not in the cursor, so clones share one resolver.
void Recordset::SetResolver(std::shared_ptr<TBatchResolver> resolver) { store_->resolver = std::move(resolver); }
std::shared_ptr<TBatchResolver> Recordset::Resolver() const { return store_->resolver; }

// The clone sees the same rows and pending edits, and a change made through either cursor shows in
// both. Its position is its own, and the filter is not carried over.
RecordsetPtr Recordset::Clone() const
{
    RecordsetPtr clone(new Recordset(store_));
    clone->MoveFirst();
    return clone;
}

// Hands out the queued results in order, one per call, and clones draw from the same queue. Once
// it is empty the result is null, and the final count is reported a single time; later calls give
// -1.
RecordsetPtr Recordset::NextRecordset(int& recordsAffected)
{
    if (store_->nextRecordsets.empty()) {
        recordsAffected = store_->finalRecordsAffected;
        store_->finalRecordsAffected = -1;
        return nullptr;
    }
    // The pair is moved into local variables first, because pop_front destroys the element it came
    // from.
    auto [next, affected] = std::move(store_->nextRecordsets.front());
    store_->nextRecordsets.pop_front();
    recordsAffected = affected;
    return next;
}

void Recordset::AppendNextRecordset(RecordsetPtr next, int recordsAffected)
{
    store_->nextRecordsets.emplace_back(std::move(next), recordsAffected);
}

void Recordset::SetFinalRecordsAffected(int recordsAffected) { store_->finalRecordsAffected = recordsAffected; }

// Counts the shared store in full, so adding up the figures of several clones counts it more than
// once.
size_t Recordset::MemoryUsage() const { return store_->MemoryUsage() + sizeof(*this) + view_.capacity() * sizeof(RowId); }

}  // namespace vcl
