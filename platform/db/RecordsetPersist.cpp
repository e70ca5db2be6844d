// The two persisted forms of a recordset.
//
// Binary form ("MWRS"): magic, version, columns, the row count and the total bytes of texts
// and binaries, then every row as a status byte followed
// by its record(s): modified rows carry the original record, then the current one; deleted
// rows carry their original record; other rows their current record. A record is the
// row's null bitmap followed by the non-null values (fixed-size values little-endian, texts
// and binaries as a varint length and the bytes).
//
// XML form: ADO's XML persistence format. An "xml" root with the s, dt, rs and z namespaces;
// s:Schema / s:ElementType / s:AttributeType (with s:datatype) describe the columns; rs:data
// holds z:row elements, and rs:insert, rs:update (rs:original, then the new row) and
// rs:delete hold pending changes. Nulls are missing attributes, also in the new row of an
// update, which carries every non-null current value.
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_map>

#include <pugixml.hpp>

#include "platform/db/RowStore.h"

namespace vcl {

namespace {

// Saves a row store as bytes and builds one from bytes. The caller names the form when saving,
// while loading tells it from the first bytes. Binary saving walks the store twice through the
// same layout code, first to count and then to store, so the store must not change in between. XML
// loading splits the text: a DOM reads the schema, and a scanner then fills the rows of the store
// made from it. Input that does not fit raises an engine error, and the partly filled store is
// dropped.
constexpr char kMagic[4] = {'M', 'W', 'R', 'S'};
// Version 2 differs from 1 only in BCD columns of more than 18 digits (see
// RowStore::IsWideBcd), whose values take 16 bytes instead of 8; a rowset without such a
// column is written as version 1, byte for byte as before.
constexpr uint16_t kVersion = 1;
constexpr uint16_t kWideVersion = 2;

// These bits are stored in the file, so their values must not change. The loader ignores the two
// bits that are free.
enum ColumnFlags : uint8_t {
    cfKey = 1,
    cfNullable = 2,
    cfWritable = 4,
    cfAutoIncrement = 8,
    cfFixedLength = 16,
    cfLong = 32,
};

// Raised for damaged binary data and also for input that is in neither form.
[[noreturn]] void badBinary() { RaiseEngineError(kErrInvalidPersisted, kHrFail); }
[[noreturn]] void badXml() { RaiseEngineError(kErrInvalidXml, kHrFail); }

// ---- binary writer ------------------------------------------------------------------------

// The binary form is counted first and then written into a buffer of exactly that size: the
// counting and the writing go through one description of the layout (writeBinary), once with a
// writer that only adds up sizes and once with one that stores bytes.

size_t varintSize(uint64_t v)
{
    // One byte carries seven bits: 127 takes one byte, 128 takes two. The count starts at 1
    // because zero takes a byte too.
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Offers the same members as PointerWriter, so that writeBinary() compiles with either. Each
// member must add exactly what its counterpart stores. Pointers are not read, and writeRecord()
// may pass null.
class CountingWriter {
public:
    void u8(uint8_t) { size_ += 1; }
    template <typename T>
    void fixed(T)
    {
        size_ += sizeof(T);
    }
    template <size_t N>
    void copy(const uint8_t*)
    {
        size_ += N;
    }
    void varint(uint64_t v) { size_ += varintSize(v); }
    void bytes(std::string_view b) { size_ += varintSize(b.size()) + b.size(); }
    void raw(const void*, size_t n) { size_ += n; }
    size_t written() const { return size_; }

private:
    size_t size_ = 0;
};

// Stores into memory that the count has sized; it never checks the end.
class PointerWriter {
public:
    explicit PointerWriter(char* out) : start_(out), p_(out) {}
    void u8(uint8_t v) { *p_++ = static_cast<char>(v); }
    template <typename T>
    void fixed(T v)
    {
        // Copied as bytes, because names of any length come before the value and p_ need not be
        // aligned for T.
        std::memcpy(p_, &v, sizeof v);
        p_ += sizeof v;
    }
    template <size_t N>
    void copy(const uint8_t* from)
    {
        std::memcpy(p_, from, N);
        p_ += N;
    }
    void varint(uint64_t v)
    {
        // The low seven bits come first, and the high bit says that more follow: 300 is stored as
        // AC 02. The number of bytes must agree with varintSize().
        while (v >= 0x80) {
            *p_++ = static_cast<char>((v & 0x7F) | 0x80);
            v >>= 7;
        }
        *p_++ = static_cast<char>(v);
    }
    void bytes(std::string_view b)
    {
        varint(b.size());
        if (b.empty()) return;  // an empty text of a store without texts has no heap at all
        std::memcpy(p_, b.data(), b.size());
        p_ += b.size();
    }
    void raw(const void* p, size_t n)
    {
        std::memcpy(p_, p, n);
        p_ += n;
    }
    size_t written() const { return static_cast<size_t>(p_ - start_); }

private:
    char* start_;
    char* p_;
};

// How each column's value lies in a record of the file and in a row image.
struct ColumnPlan {
    uint32_t offset;   // in the row image
    uint8_t size;      // bytes of a fixed-size value; 0 for texts and binaries
    uint8_t widen = 0; // version 1 files: a wide BCD value held in 8 bytes, at most scale 18;
                       // the power of ten that brings it to the column's scale, plus one
};

// Decides the version that goes into the header; one wide column is enough.
bool hasWideBcd(const RowStore& store)
{
    for (int c = 0; c < store.ColumnCount(); ++c)
        if (store.WideOf(c)) return true;
    return false;
}

// One entry per column, in column order, which is also the order of the null bits. The writer
// relies on the default version, as it stores the image's bytes unchanged; the loader passes the
// version of the file.
std::vector<ColumnPlan> columnPlan(const RowStore& store, uint16_t version = kWideVersion)
{
    std::vector<ColumnPlan> plan;
    for (int c = 0; c < store.ColumnCount(); ++c) {
        uint8_t size = 0;
        switch (store.SlotOf(c)) {
        case RowStore::Slot::Boolean:
            size = 1;
            break;
        case RowStore::Slot::Int32:
            size = 4;
            break;
        case RowStore::Slot::Int64:
        case RowStore::Slot::Currency:
        case RowStore::Slot::Bcd:
        case RowStore::Slot::Double:
        case RowStore::Slot::Date:
            size = 8;
            break;
        default:
            // Size 0 marks the remaining slots, whose image holds a heap offset and a length
            // instead of the value.
            break;
        }
        ColumnPlan p{store.OffsetOf(c), size};
        if (store.WideOf(c)) {
            if (version >= kWideVersion) {
                p.size = 16;
            } else {
                const int scale = store.Columns()[static_cast<size_t>(c)].Scale;
                // With a Scale of 20 and a ScaleOf() of 20, the file's value has 18 decimals, so
                // widen is 1 + 20 - 18 = 3 and readRecord() multiplies by 10 to the power of 2.
                // The added one keeps a factor of 1 apart from 0, which means that nothing is
                // widened.
                p.widen = static_cast<uint8_t>(1 + store.ScaleOf(c) - (scale > 18 ? 18 : scale));
            }
        }
        plan.push_back(p);
    }
    return plan;
}

// A record: the row image's null bitmap, then its non-null values as they lie in the image
// (fixed-size values are kept little-endian there too), texts and binaries from the heap.
// What a record without nulls holds besides its texts and binaries, and where their lengths
// lie: counting such a record reads nothing else.
struct RecordShape {
    std::vector<uint8_t> columnBits;  // per null-bitmap byte, the bits that are columns
    size_t fixedBytes = 0;
    std::vector<uint32_t> varOffsets;
};

// Computed once for all rows, since it depends on the columns alone.
RecordShape recordShape(const std::vector<ColumnPlan>& plan, size_t nullBytes)
{
    RecordShape shape;
    shape.columnBits.assign(nullBytes, 0);
    for (size_t c = 0; c < plan.size(); ++c) {
        // Column 10 is bit 2 of byte 1, so it adds the mask 4 there. Bits that belong to no column
        // stay clear.
        shape.columnBits[c >> 3] |= uint8_t(1u << (c & 7));
        if (plan[c].size)
            shape.fixedBytes += plan[c].size;
        else
            shape.varOffsets.push_back(plan[c].offset);
    }
    return shape;
}

// Writes one record and adds the lengths of its texts and binaries, without their length prefixes,
// to heapBytes. The counting writer has a shortcut for records without nulls; its size and its
// heapBytes must come out as the general loop below would give them.
template <class W>
void writeRecord(W& w, const uint8_t* image, size_t nullBytes, const std::vector<ColumnPlan>& plan,
                 const RecordShape& shape, const char* heap, uint64_t& heapBytes)
{
    if constexpr (std::is_same_v<W, CountingWriter>) {
        bool noNulls = true;
        // The mask leaves out bits beyond the last column, which say nothing about nulls.
        for (size_t b = 0; b < nullBytes; ++b) noNulls = noNulls && (image[b] & shape.columnBits[b]) == 0;
        if (noNulls) {
            // Bitmap and fixed-size values are added as one sum; the writer does not look at
            // image.
            w.raw(image, nullBytes + shape.fixedBytes);
            for (const uint32_t offset : shape.varOffsets) {
                uint32_t length;
                // In the image a text or binary is an 8-byte heap offset followed by a 4-byte
                // length.
                std::memcpy(&length, image + offset + 8, 4);
                heapBytes += length;
                w.raw(nullptr, varintSize(length) + length);
            }
            return;
        }
    }
    // The bitmap goes first because the reader needs it to know which values follow.
    w.raw(image, nullBytes);
    const size_t n = plan.size();
    for (size_t c = 0; c < n; ++c) {
        // A set bit means null, and a null value takes no space: a record whose 4-byte integer is
        // null is 4 bytes shorter.
        if ((image[c >> 3] >> (c & 7)) & 1) continue;
        const ColumnPlan& p = plan[c];
        switch (p.size) {
        case 1:
            w.template copy<1>(image + p.offset);
            break;
        case 4:
            w.template copy<4>(image + p.offset);
            break;
        case 8:
            w.template copy<8>(image + p.offset);
            break;
        case 16:
            w.template copy<16>(image + p.offset);
            break;
        default: {
            uint64_t offset;
            uint32_t length;
            std::memcpy(&offset, image + p.offset, 8);
            std::memcpy(&length, image + p.offset + 8, 4);
            heapBytes += length;
            // For an empty text no offset is added to heap, which may be null.
            w.bytes(length ? std::string_view(heap + offset, length) : std::string_view());
            break;
        }
        }
    }
}

// The whole form. The header's total of texts and binaries comes before the rows that make it
// up: it is written as 0 and left for the caller to fill in at heapSizeAt (an offset from the
// start) with heapBytes.
template <class W>
void writeBinary(W& w, const RowStore& store, size_t& heapSizeAt, uint64_t& heapBytes)
{
    // LoadRowStore() tells the binary form by these four bytes.
    w.raw(kMagic, 4);
    w.template fixed<uint16_t>(hasWideBcd(store) ? kWideVersion : kVersion);
    // Two bytes that loadBinary() reads and ignores; they keep the later fields in place.
    w.template fixed<uint16_t>(0);
    w.template fixed<uint32_t>(static_cast<uint32_t>(store.ColumnCount()));
    for (const TColumnInfo& c : store.Columns()) {
        w.bytes(c.Name);
        w.u8(c.DataType);
        w.template fixed<int32_t>(c.Size);
        w.u8(c.Precision);
        w.u8(c.Scale);
        // Packs the column's flags into one byte; loadBinary() takes them apart by the same
        // constants.
        w.u8(static_cast<uint8_t>((c.Key ? cfKey : 0) | (c.Nullable ? cfNullable : 0) | (c.Writable ? cfWritable : 0) |
                                  (c.AutoIncrement ? cfAutoIncrement : 0) | (c.FixedLength ? cfFixedLength : 0) |
                                  (c.Long ? cfLong : 0)));
        w.bytes(c.BaseCatalog);
        w.bytes(c.BaseTable);
        w.bytes(c.BaseColumn);
    }
    // Counts the rows in Order(), the very rows that the loop below writes.
    w.template fixed<uint32_t>(static_cast<uint32_t>(store.Order().size()));
    // The bytes of all texts and binaries, so that a loader can size its heap at once.
    heapSizeAt = w.written();
    // Takes the eight bytes that the caller fills in later. The total is known only after the last
    // row.
    w.template fixed<uint64_t>(0);
    const std::vector<ColumnPlan> plan = columnPlan(store);
    const size_t nullBytes = store.NullBytes();
    const RecordShape shape = recordShape(plan, nullBytes);
    const char* heap = store.HeapData();
    heapBytes = 0;
    // The loader appends rows as they come, so the order of the rows survives saving and loading.
    for (RowId row : store.Order()) {
        const uint8_t status = store.Status(row);
        w.u8(status);
        if (status & RowStore::StatusModified) {
            // The original must come first: the loader reads it into the row, saves it as the
            // original and then reads the current record over it.
            writeRecord(w, store.NullBitmap(row, true), nullBytes, plan, shape, heap, heapBytes);
            writeRecord(w, store.NullBitmap(row, false), nullBytes, plan, shape, heap, heapBytes);
        } else if (status & RowStore::StatusDeleted) {
            // A deleted row has a single record in the file, which the loader reads into the row
            // before it marks the row deleted.
            writeRecord(w, store.NullBitmap(row, true), nullBytes, plan, shape, heap, heapBytes);
        } else {
            writeRecord(w, store.NullBitmap(row, false), nullBytes, plan, shape, heap, heapBytes);
        }
    }
}

// ---- binary reader ------------------------------------------------------------------------

class ByteReader {
public:
    explicit ByteReader(std::string_view b) : b_(b) {}
    size_t remaining() const { return b_.size() - pos_; }
    uint8_t u8()
    {
        need(1);
        return static_cast<uint8_t>(b_[pos_++]);
    }
    template <typename T>
    T fixed()
    {
        need(sizeof(T));
        T v;
        std::memcpy(&v, b_.data() + pos_, sizeof v);
        pos_ += sizeof v;
        return v;
    }
    uint64_t varint()
    {
        uint64_t v = 0;
        // Ten bytes are the most a 64-bit value takes; if the tenth still says that more follow,
        // the data is refused. AC 02 gives 44 + 2 * 128 = 300.
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t b = u8();
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        badBinary();
    }
    std::string_view bytes()
    {
        const uint64_t n = varint();
        // Checked in 64 bits before n is used as a length.
        need(n);
        std::string_view s = b_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    const uint8_t* raw(size_t n)
    {
        need(n);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(b_.data() + pos_);
        pos_ += n;
        return p;
    }

private:
    void need(uint64_t n)
    {
        // Compares with what is left instead of adding n to pos_, a sum that could wrap around for
        // a huge n.
        if (n > remaining()) badBinary();
    }
    std::string_view b_;
    size_t pos_ = 0;
};

// Reads one record into a row image: the null bitmap as it is, then each non-null value
// into its slot (texts and binaries into the heap).
void readRecord(ByteReader& r, RowStore& store, uint8_t* image, const std::vector<ColumnPlan>& plan)
{
    const size_t nullBytes = store.NullBytes();
    // Has to be copied before the loop, which tests the null bits in the image.
    std::memcpy(image, r.raw(nullBytes), nullBytes);
    const size_t n = plan.size();
    for (size_t c = 0; c < n; ++c) {
        // The file holds nothing for a null value, so the reader does not move and the slot is
        // left as it was.
        if ((image[c >> 3] >> (c & 7)) & 1) continue;
        const ColumnPlan& p = plan[c];
        // Copies of a size known here, not a copy of any size for a few bytes.
        switch (p.size) {
        case 1:
            std::memcpy(image + p.offset, r.raw(1), 1);
            break;
        case 4:
            std::memcpy(image + p.offset, r.raw(4), 4);
            break;
        case 8:
            if (p.widen) {
                int64_t narrow;
                std::memcpy(&narrow, r.raw(8), 8);
                const Int128 factor = Pow10(p.widen - 1);
                // The value must leave room for the digits that the factor adds. With widen 3 the
                // factor is 100, two digits are kept free, and 12345 becomes 1234500.
                if (!FitsPrecision(narrow, TBcd::MaxDigits - (p.widen - 1))) badBinary();
                const Int128 wide = Int128(narrow) * factor;
                std::memcpy(image + p.offset, &wide, 16);
            } else {
                std::memcpy(image + p.offset, r.raw(8), 8);
            }
            break;
        case 16: {
            Int128 wide;
            std::memcpy(&wide, r.raw(16), 16);
            // Sixteen bytes can hold any bit pattern, so the number of digits is checked before
            // the value enters the image.
            if (!FitsPrecision(wide, TBcd::MaxDigits)) badBinary();
            std::memcpy(image + p.offset, &wide, 16);
            break;
        }
        default: {
            const std::string_view bytes = r.bytes();
            // The image keeps the length in 32 bits.
            if (bytes.size() > 0xFFFFFFFFu) badBinary();
            // The image gets an offset and not a pointer, so it stays right when the heap grows.
            const uint64_t offset = store.AppendHeap(bytes.data(), bytes.size());
            const uint32_t length = static_cast<uint32_t>(bytes.size());
            std::memcpy(image + p.offset, &offset, 8);
            std::memcpy(image + p.offset + 8, &length, 4);
            break;
        }
        }
    }
}

// Reads the fields in exactly the order in which writeBinary() writes them; a change to one needs
// the same change in the other.
std::shared_ptr<RowStore> loadBinary(std::string_view bytes)
{
    ByteReader r(bytes);
    // Skips the magic, which LoadRowStore() has already compared.
    r.raw(4);
    const uint16_t version = r.fixed<uint16_t>();
    if (version != kVersion && version != kWideVersion) badBinary();
    r.fixed<uint16_t>();
    const uint32_t columnCount = r.fixed<uint32_t>();
    // A column takes at least 12 bytes, so a count above the remaining bytes cannot be true.
    // Checking it first keeps a damaged count from sizing the vector.
    if (columnCount > r.remaining()) badBinary();
    std::vector<TColumnInfo> columns(columnCount);
    for (TColumnInfo& c : columns) {
        c.Name = std::string(r.bytes());
        const uint8_t type = r.u8();
        // Checked before the cast, so that DataType cannot hold a number outside the field types.
        if (type >= kFieldTypeCount) badBinary();
        c.DataType = static_cast<TFieldType>(type);
        c.Size = r.fixed<int32_t>();
        c.Precision = r.u8();
        c.Scale = r.u8();
        const uint8_t flags = r.u8();
        c.Key = flags & cfKey;
        c.Nullable = flags & cfNullable;
        c.Writable = flags & cfWritable;
        c.AutoIncrement = flags & cfAutoIncrement;
        c.FixedLength = flags & cfFixedLength;
        c.Long = flags & cfLong;
        c.BaseCatalog = std::string(r.bytes());
        c.BaseTable = std::string(r.bytes());
        c.BaseColumn = std::string(r.bytes());
    }
    auto store = std::make_shared<RowStore>(std::move(columns));
    const uint32_t rowCount = r.fixed<uint32_t>();
    // Sizes the reservation below; the rows themselves bring their own lengths.
    const uint64_t heapBytes = r.fixed<uint64_t>();
    // Every row takes at least its status and a null bitmap, and the heap's bytes are in
    // the file: checked before anything is sized by them.
    if (uint64_t(rowCount) * (1 + store->NullBytes()) > r.remaining() || heapBytes > r.remaining()) badBinary();
    store->Reserve(rowCount, heapBytes);
    // Built with the version of the file, since a version 1 file keeps wide BCD values in 8 bytes
    // that have to be widened.
    const std::vector<ColumnPlan> plan = columnPlan(*store, version);
    for (uint32_t i = 0; i < rowCount; ++i) {
        const uint8_t status = r.u8();
        // The status must be 0 or exactly one of the three states; combinations are refused.
        if (status != 0 && status != RowStore::StatusNew && status != RowStore::StatusModified &&
            status != RowStore::StatusDeleted)
            badBinary();
        uint8_t* image = store->AppendRawRow();
        readRecord(r, *store, image, plan);
        if (status == 0) continue;
        // AppendRawRow() gives the image and not the row's id, which is taken from the end of the
        // order, where the new row stands.
        const RowId row = static_cast<RowId>(store->Order().back());
        if (status == RowStore::StatusModified) {
            // The record just read is the original. Once it is saved, the second record is read
            // over the same image, so image must still be the row's current image after this call.
            store->SaveOriginal(row);
            readRecord(r, *store, image, plan);
        }
        // Set after the values, when the row is complete.
        store->SetLoadedStatus(row, status);
    }
    // Bytes after the last row mean that the counts in the header and the data do not agree.
    if (r.remaining() != 0) badBinary();
    return store;
}

// ---- XML writer ---------------------------------------------------------------------------

void appendEscaped(std::string& out, std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    // start is the first character not yet copied, so runs of plain characters are appended in one
    // piece: a<b becomes "a", then "&lt;", then "b" after the loop.
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const char* entity = nullptr;
        switch (c) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            entity = "&quot;";
            break;
        case '\'':
            entity = "&apos;";
            break;
        default:
            // Everything from 0x20 up passes unchanged, including the bytes of UTF-8 sequences.
            if (c >= 0x20) continue;
        }
        out.append(text.data() + start, i - start);
        if (entity) {
            out += entity;
        } else {
            // Control characters as character references, so that attribute-value
            // normalisation does not turn line breaks and tabs into blanks.
            out += "&#x";
            // The leading digit is left out when it is 0: a line feed becomes &#xA; and 31 becomes
            // &#x1F;.
            if (c >= 16) out += kHex[c >> 4];
            out += kHex[c & 15];
            out += ';';
        }
        start = i + 1;
    }
    out.append(text.data() + start, text.size() - start);
}

void appendInt(std::string& out, int64_t v)
{
    // The longest 64-bit integer has 20 characters with its sign.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(end - buf));
    (void)ec;
}

// Decimal text of Unscaled x 10^-scale with '.' as the point.
void appendScaled(std::string& out, int64_t unscaled, int scale)
{
    const bool negative = unscaled < 0;
    // Negated as an unsigned number, because the smallest int64 has no positive counterpart.
    uint64_t m = negative ? 0 - static_cast<uint64_t>(unscaled) : static_cast<uint64_t>(unscaled);
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, m);
    (void)ec;
    std::string digits(buf, static_cast<size_t>(end - buf));
    if (negative && m != 0) out += '-';
    if (scale <= 0) {
        out += digits;
        return;
    }
    while (digits.size() <= static_cast<size_t>(scale)) digits.insert(digits.begin(), '0');
    // The digits have been padded so that one is left before the point. 5 at scale 4 becomes 00005
    // and gives 0.0005; 12500 gives 1.2500, trimmed to 1.25; 20000 loses its whole fraction and
    // the point with it.
    std::string frac = digits.substr(digits.size() - static_cast<size_t>(scale));
    digits.resize(digits.size() - static_cast<size_t>(scale));
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += digits;
    if (!frac.empty()) {
        out += '.';
        out += frac;
    }
}

// The same for a value beyond 64 bits.
void appendScaled(std::string& out, Int128 unscaled, int scale)
{
    std::string text = TDecimal{unscaled, static_cast<uint8_t>(scale)}.ToString();
    // Zeros are trimmed only behind a point; those at the end of a whole number count.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    // Trimming can turn a negative zero such as "-0.00" into "-0", which is written as plain 0.
    out += text == "-0" ? "0" : text;
}

// For 0 to 99 only: a third digit would not come out as a digit.
void append2(std::string& out, int v)
{
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

// Writes the date for ftDate, the time for ftTime and both joined by T for the other types.
// parseIsoDateTime() reads these forms back.
void appendDateTime(std::string& out, double value, TFieldType type)
{
    int y, m, d, h, n, s, z;
    DecodeDateTime(value, y, m, d, h, n, s, z);
    if (type != ftTime) {
        char buf[8];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, y);
        (void)ec;
        // Pads the year to four digits, the fewest that parseIsoDateTime() accepts: 33 becomes
        // 0033.
        for (ptrdiff_t k = end - buf; k < 4; ++k) out += '0';
        out.append(buf, static_cast<size_t>(end - buf));
        out += '-';
        append2(out, m);
        out += '-';
        append2(out, d);
        if (type == ftDate) return;
        out += 'T';
    }
    append2(out, h);
    out += ':';
    append2(out, n);
    out += ':';
    append2(out, s);
    // Milliseconds appear when they are not zero, and then with three digits: 7 is written as
    // .007.
    if (z != 0) {
        out += '.';
        out += static_cast<char>('0' + z / 100);
        out += static_cast<char>('0' + z / 10 % 10);
        out += static_cast<char>('0' + z % 10);
    }
}

void appendHex(std::string& out, std::string_view bytes)
{
    static const char kHex[] = "0123456789abcdef";
    const size_t at = out.size();
    out.resize(at + bytes.size() * 2);
    // Taken after the resize, which may move the text.
    char* p = out.data() + at;
    for (unsigned char c : bytes) {
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 15];
    }
}

// The value must not be null; writeRow() leaves nulls out before it calls this. What is written
// for a slot has to be readable by parseValue() for the same slot.
void appendValue(std::string& out, const RowStore& store, RowId row, int c, bool original)
{
    const TColumnInfo& col = store.Columns()[static_cast<size_t>(c)];
    switch (store.SlotOf(c)) {
    case RowStore::Slot::Boolean:
        out += store.Fixed<uint8_t>(row, c, original) ? "True" : "False";
        break;
    case RowStore::Slot::Int32:
        appendInt(out, store.Fixed<int32_t>(row, c, original));
        break;
    case RowStore::Slot::Int64:
        appendInt(out, store.Fixed<int64_t>(row, c, original));
        break;
    case RowStore::Slot::Double: {
        char buf[40];
        // Without a precision, to_chars gives the shortest text that reads back as the same
        // double, so 0.1 stays 0.1.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, store.Fixed<double>(row, c, original));
        (void)ec;
        out.append(buf, static_cast<size_t>(end - buf));
        break;
    }
    case RowStore::Slot::Date:
        appendDateTime(out, store.Fixed<double>(row, c, original), col.DataType);
        break;
    case RowStore::Slot::Currency:
        // The stored integer counts ten-thousandths: 12500 is written as 1.25.
        appendScaled(out, store.Fixed<int64_t>(row, c, original), 4);
        break;
    case RowStore::Slot::Bcd:
        // Wide values do not fit in 64 bits and take the overload for Int128.
        if (store.WideOf(c))
            appendScaled(out, store.BcdUnscaled(row, c, original), store.ScaleOf(c));
        else
            appendScaled(out, store.Fixed<int64_t>(row, c, original), store.ScaleOf(c));
        break;
    case RowStore::Slot::Binary:
        appendHex(out, store.Bytes(row, c, original));
        break;
    case RowStore::Slot::Text:
        // Free text may hold markup characters and needs escaping; the numbers, dates and hex
        // digits above cannot contain them.
        appendEscaped(out, store.Bytes(row, c, original));
        break;
    case RowStore::Slot::VariantValue:
        appendEscaped(out, VarToStr(store.Get(row, c, original)));
        break;
    }
}

bool isXmlName(std::string_view name)
{
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Bytes from 0x80 up are parts of UTF-8 sequences and count as letters without a closer
        // look. A colon is not accepted, as it would read as a namespace prefix.
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!(letter || (i > 0 && other))) return false;
    }
    // Names beginning with "xml" are reserved.
    return !(name.size() >= 3 && SameText(name.substr(0, 3), "xml"));
}

// The attribute names of the columns in the z:row elements.
std::vector<std::string> rowAttributeNames(const RowStore& store)
{
    // The result is indexed by column. A name that XML does not allow, or that an earlier column
    // has taken, is replaced by "c" and the column's index: "Unit Price" as the third column
    // becomes c2. saveXml() then stores the real name in rs:name.
    std::vector<std::string> names;
    const auto& columns = store.Columns();
    for (size_t i = 0; i < columns.size(); ++i) {
        std::string name = columns[i].Name;
        bool usable = isXmlName(name);
        for (size_t k = 0; usable && k < i; ++k)
            if (names[k] == name) usable = false;
        names.push_back(usable ? name : "c" + std::to_string(i));
    }
    return names;
}

// What goes into a column's s:datatype element. fixed and isLong can add to the column's own flags
// but do not clear them.
struct XmlType {
    const char* type;
    const char* dbtype;  // may be null
    int maxLength;       // -1: the column's Size
    int precision;       // -1: the column's Precision; 0: none
    bool fixed;
    bool isLong;
};

// fieldTypeOf() is the way back, and the pairs given here must lead it to the right type. Some
// types share a pair: ftOraClob comes back as ftMemo, while ftAutoInc is told from ftInteger by
// rs:autoincrement.
XmlType xmlTypeOf(const TColumnInfo& c)
{
    switch (c.DataType) {
    case ftString:
        return {"string", "str", -1, 0, false, false};
    case ftFixedChar:
        return {"string", "str", -1, 0, true, false};
    case ftWideString:
        return {"string", nullptr, -1, 0, false, false};
    case ftMemo:
    case ftOraClob:
        return {"string", "str", 2147483647, 0, false, true};
    case ftFmtMemo:
        return {"string", nullptr, 2147483647, 0, false, true};
    case ftGuid:
        return {"uuid", nullptr, 16, 0, true, false};
    case ftSmallint:
        return {"i2", nullptr, 2, 5, true, false};
    case ftWord:
        return {"ui2", nullptr, 2, 5, true, false};
    case ftInteger:
    case ftAutoInc:
        return {"int", nullptr, 4, 10, true, false};
    case ftLargeint:
        return {"i8", nullptr, 8, 19, true, false};
    case ftBoolean:
        return {"boolean", nullptr, 2, 0, true, false};
    case ftFloat:
        return {"float", nullptr, 8, 15, true, false};
    case ftCurrency:
        return {"number", "currency", 8, 19, true, false};
    case ftBCD:
        return {"number", "numeric", 19, -1, true, false};
    case ftFMTBcd:
        return {"number", "decimal", 19, -1, true, false};
    case ftDate:
        return {"date", nullptr, 6, 0, true, false};
    case ftTime:
        return {"time", nullptr, 6, 0, true, false};
    case ftDateTime:
        return {"dateTime", "timestamp", 16, 23, true, false};
    case ftTimeStamp:
        return {"dateTime", "variantdate", 16, 0, true, false};
    case ftBytes:
        return {"bin.hex", nullptr, -1, 0, true, false};
    case ftVarBytes:
        return {"bin.hex", nullptr, -1, 0, false, false};
    case ftVariant:
        return {"string", "variant", -1, 0, false, false};
    default:
        // Types without a case of their own are written as long binaries and come back as ftBlob.
        return {"bin.hex", nullptr, 2147483647, 0, false, true};
    }
}

// The value is escaped, but the name is written as it stands and must be a valid attribute name.
void appendAttr(std::string& out, const char* name, std::string_view value)
{
    out += ' ';
    out += name;
    out += "=\"";
    appendEscaped(out, value);
    out += '"';
}

// Writes one z:row element from the original or the current values. names must be the list that
// the schema was written with, since the loader matches attributes to columns by it.
void writeRow(std::string& out, const RowStore& store, const std::vector<std::string>& names, RowId row,
              bool original)
{
    out += "<z:row";
    const int n = store.ColumnCount();
    for (int c = 0; c < n; ++c) {
        if (store.IsNull(row, c, original)) continue;
        out += ' ';
        out += names[static_cast<size_t>(c)];
        out += "=\"";
        appendValue(out, store, row, c, original);
        out += '"';
    }
    out += "/>\n";
}

std::string saveXml(const RowStore& store)
{
    // Made once and used for both the schema and the rows, so that the two agree.
    const std::vector<std::string> names = rowAttributeNames(store);
    std::string out;
    out.reserve(1024 + store.ColumnCount() * 512);
    out +=
        "<xml xmlns:s=\"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882\" "
        "xmlns:dt=\"uuid:C2F41010-65B3-11d1-A29F-00AA00C14882\" "
        "xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\">\n"
        "<s:Schema id=\"RowsetSchema\">\n"
        "<s:ElementType name=\"row\" content=\"eltOnly\" rs:updatable=\"true\">\n";
    const auto& columns = store.Columns();
    for (size_t i = 0; i < columns.size(); ++i) {
        const TColumnInfo& c = columns[i];
        out += "<s:AttributeType";
        appendAttr(out, "name", names[i]);
        // Written only when the attribute name had to differ; readSchema() otherwise takes the
        // name itself.
        if (names[i] != c.Name) appendAttr(out, "rs:name", c.Name);
        appendAttr(out, "rs:number", std::to_string(i + 1));
        if (c.Nullable) appendAttr(out, "rs:nullable", "true");
        if (c.Writable) appendAttr(out, "rs:writeunknown", "true");
        if (!c.BaseCatalog.empty()) appendAttr(out, "rs:basecatalog", c.BaseCatalog);
        if (!c.BaseTable.empty()) appendAttr(out, "rs:basetable", c.BaseTable);
        if (!c.BaseColumn.empty()) appendAttr(out, "rs:basecolumn", c.BaseColumn);
        if (c.Key) appendAttr(out, "rs:keycolumn", "true");
        // The type is written as "int" for both integer kinds, so this attribute is what makes the
        // column load as ftAutoInc again.
        if (c.AutoIncrement || c.DataType == ftAutoInc) appendAttr(out, "rs:autoincrement", "true");
        out += ">\n<s:datatype";
        const XmlType t = xmlTypeOf(c);
        appendAttr(out, "dt:type", t.type);
        if (t.dbtype) appendAttr(out, "rs:dbtype", t.dbtype);
        // A string column of Size 30 gets 30; an integer gets the fixed 4 from xmlTypeOf().
        appendAttr(out, "dt:maxLength", std::to_string(t.maxLength < 0 ? c.Size : t.maxLength));
        if (c.DataType == ftBCD || c.DataType == ftFMTBcd || c.DataType == ftDateTime)
            appendAttr(out, "rs:scale", std::to_string(c.DataType == ftDateTime ? 3 : c.Scale));
        const int precision = t.precision < 0 ? c.Precision : t.precision;
        if (precision > 0) appendAttr(out, "rs:precision", std::to_string(precision));
        if (t.fixed || c.FixedLength) appendAttr(out, "rs:fixedlength", "true");
        if (t.isLong || c.Long) appendAttr(out, "rs:long", "true");
        // A nullable column has rs:nullable instead, so the loader finds one of the two for each
        // column.
        if (!c.Nullable) appendAttr(out, "rs:maybenull", "false");
        out += "/>\n</s:AttributeType>\n";
    }
    out += "<s:extends type=\"rs:rowbase\"/>\n</s:ElementType>\n</s:Schema>\n<rs:data>\n";
    // The text is sized once from what its first rows take, so that it does not grow again
    // and again (each time into fresh memory).
    constexpr size_t sampleRows = 64;
    const size_t dataStart = out.size();
    size_t written = 0;
    for (RowId row : store.Order()) {
        // True once, before the 65th row; shorter rowsets do not get here. If 64 rows took 12800
        // characters, a row counts as 200, and for 1000 rows the other 936 get 936 * 200 * 9 / 8 =
        // 210600 more, an eighth above the estimate.
        if (written++ == sampleRows) {
            const size_t perRow = (out.size() - dataStart) / sampleRows;
            out.reserve(out.size() + (store.Order().size() - sampleRows) * perRow * 9 / 8 + 64);
        }
        const uint8_t status = store.Status(row);
        if (status & RowStore::StatusNew) {
            out += "<rs:insert>\n";
            // An inserted row has no original, so its current values are enough.
            writeRow(out, store, names, row, false);
            out += "</rs:insert>\n";
        } else if (status & RowStore::StatusModified) {
            out += "<rs:update>\n<rs:original>\n";
            // The original goes first and inside its own element; RowScanner::rows() needs it
            // before the new row.
            writeRow(out, store, names, row, true);
            out += "</rs:original>\n";
            writeRow(out, store, names, row, false);
            out += "</rs:update>\n";
        } else if (status & RowStore::StatusDeleted) {
            out += "<rs:delete>\n";
            // The original values are the ones that identify the row to be deleted.
            writeRow(out, store, names, row, true);
            out += "</rs:delete>\n";
        } else {
            writeRow(out, store, names, row, false);
        }
    }
    out += "</rs:data>\n</xml>";
    return out;
}

// ---- XML reader ---------------------------------------------------------------------------

bool attrTrue(const pugi::xml_node& node, const char* name)
{
    const pugi::xml_attribute a = node.attribute(name);
    // A missing attribute counts as false, and so does any text other than "true", whose case does
    // not matter.
    return a && SameText(a.value(), "true");
}

int attrInt(const pugi::xml_node& node, const char* name, int fallback)
{
    const pugi::xml_attribute a = node.attribute(name);
    if (!a) return fallback;
    int32_t v = 0;
    // Schema numbers are read leniently: text that is not a number gives the fallback, where a bad
    // value in a row raises.
    return TryStrToInt(a.value(), v) ? v : fallback;
}

// Accepts more spellings than xmlTypeOf() writes, such as i4 or r8. The order of the tests matters
// for strings: variant comes before long, and long before fixed.
TFieldType fieldTypeOf(std::string_view type, std::string_view dbtype, bool isLong, bool fixed, bool autoinc)
{
    auto is = [](std::string_view a, const char* b) { return SameText(a, b); };
    if (is(type, "string")) {
        if (is(dbtype, "variant")) return ftVariant;
        const bool ansi = is(dbtype, "str");
        if (isLong) return ansi ? ftMemo : ftFmtMemo;
        if (ansi) return fixed ? ftFixedChar : ftString;
        return ftWideString;
    }
    // One XML type serves two field types; the column's autoincrement flag decides.
    if (is(type, "int") || is(type, "i4") || is(type, "ui4")) return autoinc ? ftAutoInc : ftInteger;
    if (is(type, "i2") || is(type, "i1") || is(type, "ui1")) return ftSmallint;
    if (is(type, "ui2")) return ftWord;
    if (is(type, "i8") || is(type, "ui8")) return ftLargeint;
    if (is(type, "boolean")) return ftBoolean;
    if (is(type, "float") || is(type, "r8") || is(type, "r4")) return ftFloat;
    if (is(type, "number")) {
        if (is(dbtype, "currency")) return ftCurrency;
        if (is(dbtype, "decimal")) return ftFMTBcd;
        // A number without a known dbtype is taken as ftBCD.
        return ftBCD;
    }
    if (is(type, "date")) return ftDate;
    if (is(type, "time")) return ftTime;
    if (is(type, "dateTime") || is(type, "dateTime.tz")) return is(dbtype, "variantdate") ? ftTimeStamp : ftDateTime;
    if (is(type, "uuid")) return ftGuid;
    if (is(type, "bin.hex") || is(type, "bin.base64")) {
        if (isLong) return ftBlob;
        return fixed ? ftBytes : ftVarBytes;
    }
    // An unknown type fails the load, as its values could not be read.
    badXml();
}

bool parseDigits(const char*& p, int count, int& value)
{
    value = 0;
    for (int i = 0; i < count; ++i, ++p) {
        // Exactly count digits are needed. The terminating null is not a digit, so a short text
        // stops here without reading further.
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
    }
    return true;
}

bool parseIsoTime(const char*& p, double& time)
{
    int h, n, s = 0, ms = 0;
    // Each operand moves p, so the tests have to run in this order. Seconds may be missing: 10:30
    // is accepted.
    if (!parseDigits(p, 2, h) || *p++ != ':' || !parseDigits(p, 2, n)) return false;
    if (*p == ':') {
        ++p;
        if (!parseDigits(p, 2, s)) return false;
        if (*p == '.') {
            ++p;
            int digits = 0;
            while (*p >= '0' && *p <= '9') {
                // Digits after the third are passed over without rounding, and missing ones are
                // filled up below: .5 gives 500 and .123456 gives 123.
                if (digits < 3) ms = ms * 10 + (*p - '0');
                ++digits;
                ++p;
            }
            for (; digits < 3; ++digits) ms *= 10;
        }
    }
    TDateTime t;
    if (!TryEncodeTime(h, n, s, ms, t)) return false;
    time = t.Val;
    return true;
}

bool parseIsoDateTime(const char* p, TFieldType type, double& value)
{
    // Date and time are kept apart because a TDateTime before day zero counts its time away from
    // zero: 1899-12-29T06:00 is day -1 and becomes -1.25, not -0.75.
    double date = 0, time = 0;
    // A colon in third place means that there is no date part. p[0] and p[1] are tested first so
    // that a shorter text is not read past its end. An ftTime value with a date in front takes the
    // other way.
    const bool timeOnly = type == ftTime && p[0] && p[1] && p[2] == ':';
    if (!timeOnly) {
        bool negative = false;
        // The sign is read just to refuse the value below.
        if (*p == '-') negative = true, ++p;
        int y = 0, digits = 0;
        while (*p >= '0' && *p <= '9') y = y * 10 + (*p++ - '0'), ++digits;
        int m, d;
        if (digits < 4 || negative || *p++ != '-' || !parseDigits(p, 2, m) || *p++ != '-' || !parseDigits(p, 2, d))
            return false;
        TDateTime dt;
        if (!TryEncodeDate(y, m, d, dt)) return false;
        date = dt.Val;
        if (*p == 'T' || *p == ' ') {
            ++p;
            if (!parseIsoTime(p, time)) return false;
        }
    } else if (!parseIsoTime(p, time)) {
        return false;
    }
    // Time zones (dateTime.tz) are not kept.
    value = date >= 0 ? date + time : date - time;
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Stores one attribute value; the text is null-terminated after its `len` bytes.
void parseValue(RowStore& store, RowId row, int c, const char* text, size_t len)
{
    // The number parsers stop at end, while the comparisons of booleans and the date parser rely
    // on the terminating null.
    const char* end = text + len;
    switch (store.SlotOf(c)) {
    case RowStore::Slot::Boolean: {
        bool b;
        // Besides the words, 1 and -1 count as true and 0 as false; any other text raises.
        if (SameText(text, "true") || std::strcmp(text, "1") == 0 || std::strcmp(text, "-1") == 0)
            b = true;
        else if (SameText(text, "false") || std::strcmp(text, "0") == 0)
            b = false;
        else
            badXml();
        store.SetFixed<uint8_t>(row, c, b ? 1 : 0);
        break;
    }
    case RowStore::Slot::Int32: {
        int32_t v;
        auto [p, ec] = std::from_chars(text, end, v);
        // The whole text must be used up, so "12a" and an empty text raise, and so does a number
        // outside the range of the type.
        if (ec != std::errc() || p != end) badXml();
        store.SetFixed<int32_t>(row, c, v);
        break;
    }
    case RowStore::Slot::Int64: {
        int64_t v;
        auto [p, ec] = std::from_chars(text, end, v);
        if (ec != std::errc() || p != end) badXml();
        store.SetFixed<int64_t>(row, c, v);
        break;
    }
    case RowStore::Slot::Double: {
        double v;
        auto [p, ec] = std::from_chars(text, end, v);
        if (ec != std::errc() || p != end) badXml();
        store.SetFixed<double>(row, c, v);
        break;
    }
    case RowStore::Slot::Date: {
        double v;
        if (!parseIsoDateTime(text, store.Columns()[static_cast<size_t>(c)].DataType, v)) badXml();
        store.SetFixed<double>(row, c, v);
        break;
    }
    case RowStore::Slot::Currency: {
        TDecimal d;
        // Brought to four decimals and then checked against the limits of int64. The test for 19
        // digits is not enough, because 9999999999999999999 has 19 digits and is still too large.
        if (!TDecimal::TryParse(std::string_view(text, len), d) || !d.TryRescale(4, d) ||
            !FitsPrecision(d.Unscaled, 19) || d.Unscaled > std::numeric_limits<int64_t>::max() ||
            d.Unscaled < std::numeric_limits<int64_t>::min())
            badXml();
        store.SetFixed<int64_t>(row, c, static_cast<int64_t>(d.Unscaled));
        break;
    }
    case RowStore::Slot::Bcd: {
        TDecimal d;
        if (!TDecimal::TryParse(std::string_view(text, len), d)) badXml();
        store.SetBcd(row, c, TBcd::FromDecimal(d));
        break;
    }
    case RowStore::Slot::Binary: {
        // Two hex digits make one byte: "4f6B" gives the bytes 4F and 6B. An odd length cannot be
        // complete.
        if (len % 2 != 0) badXml();
        std::string bytes(len / 2, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) {
            const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
            if (hi < 0 || lo < 0) badXml();
            bytes[i] = static_cast<char>(hi * 16 + lo);
        }
        store.SetBytes(row, c, bytes);
        break;
    }
    case RowStore::Slot::Text:
        store.SetBytes(row, c, std::string_view(text, len));
        break;
    case RowStore::Slot::VariantValue:
        // The XML holds just the text of a variant, not the type it had, so the value comes back
        // as a string.
        store.Set(row, c, Variant(std::string(text, len)));
        break;
    }
}

// Appends a code point as UTF-8.
void appendUtf8(std::string& out, uint32_t cp)
{
    // The size of the code point decides the number of bytes; the first byte tells that number and
    // the others carry six bits each. 20AC becomes E2 82 AC.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x110000) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Values from 0x110000 up are not code points.
        badXml();
    }
}

// Reads the data section (from "<rs:data" to the end of the text) row by row, without a
// DOM: the rows of a rowset outnumber everything else in it by far.
class RowScanner {
public:
    RowScanner(std::string_view text, RowStore& store, std::vector<std::string> names)
        : s_(text), store_(store), names_(std::move(names))
    {
        // emplace keeps an entry that is already there, so with two equal names the first column
        // is found.
        for (size_t i = 0; i < names_.size(); ++i) index_.emplace(names_[i], static_cast<int>(i));
    }

    // Reads "<rs:data>" ... "</rs:data>" and then the end tag of the root element.
    void run(std::string_view rootName)
    {
        std::string_view name;
        // The attributes of rs:data are ignored. A tag that closes itself has no rows and no end
        // tag, so rows() is skipped.
        const bool empty = startTag(name, [](std::string_view, std::string_view) {});
        if (name != "rs:data") badXml();
        if (!empty) rows();
        skipMisc();
        // The root element was opened in the schema part, which this scanner does not see, so its
        // name is passed in and must match here.
        if (!consume("</") || readName() != rootName) badXml();
        skipSpace();
        if (!consume(">")) badXml();
        skipMisc();
        // After the root's end tag, nothing may follow but white space, comments and processing
        // instructions.
        if (pos_ != s_.size()) badXml();
    }

private:
    bool atEnd() const { return pos_ >= s_.size(); }
    void skipSpace()
    {
        while (!atEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
    }
    bool consume(std::string_view what)
    {
        // pos_ never goes beyond the end of the text, so substr cannot throw; near the end it
        // gives a shorter piece, which does not match.
        if (s_.substr(pos_, what.size()) != what) return false;
        pos_ += what.size();
        return true;
    }
    void skipPast(std::string_view end)
    {
        const size_t at = s_.find(end, pos_);
        if (at == std::string_view::npos) badXml();
        pos_ = at + end.size();
    }
    // White space, comments and processing instructions.
    void skipMisc()
    {
        for (;;) {
            skipSpace();
            if (consume("<!--"))
                skipPast("-->");
            else if (consume("<?"))
                skipPast("?>");
            else
                return;
        }
    }
    std::string_view readName()
    {
        const size_t start = pos_;
        while (!atEnd()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>' || c == '=') break;
            ++pos_;
        }
        // An empty name means that something else stands where a name must be.
        if (pos_ == start) badXml();
        return s_.substr(start, pos_ - start);
    }
    // An attribute value with its references resolved and its white space normalised.
    std::string_view readValue()
    {
        if (atEnd()) badXml();
        const char quote = s_[pos_++];
        if (quote != '"' && quote != '\'') badXml();
        const size_t end = s_.find(quote, pos_);
        if (end == std::string_view::npos) badXml();
        const std::string_view raw = s_.substr(pos_, end - pos_);
        pos_ = end + 1;
        // A value with nothing to resolve is returned as a view into the text, without a copy.
        if (raw.find_first_of("&<\t\r\n") == std::string_view::npos) return raw;
        // From here on the result lies in scratch_ and is valid until the next call.
        scratch_.clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c == '<') badXml();
            // A carriage return and line feed count as one line break: the first is dropped and
            // the second becomes the blank.
            if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
            if (c == '\t' || c == '\r' || c == '\n') {
                scratch_ += ' ';
                continue;
            }
            if (c != '&') {
                scratch_ += c;
                continue;
            }
            const size_t semi = raw.find(';', i);
            if (semi == std::string_view::npos) badXml();
            // The resolved character is appended directly and not looked at again: &#xA; stays a
            // line feed, and &amp;lt; gives the text &lt; and not a bracket.
            const std::string_view ref = raw.substr(i + 1, semi - i - 1);
            if (ref == "lt")
                scratch_ += '<';
            else if (ref == "gt")
                scratch_ += '>';
            else if (ref == "amp")
                scratch_ += '&';
            else if (ref == "quot")
                scratch_ += '"';
            else if (ref == "apos")
                scratch_ += '\'';
            else if (ref.size() > 1 && ref[0] == '#') {
                uint32_t cp = 0;
                const bool hex = ref[1] == 'x' || ref[1] == 'X';
                const std::string_view digits = ref.substr(hex ? 2 : 1);
                auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
                // The digits must be there and be used up to the last one, so "&#x;" and "&#12z;"
                // raise.
                if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) badXml();
                appendUtf8(scratch_, cp);
            } else {
                badXml();
            }
            // Continues behind the semicolon, as the loop adds one.
            i = semi;
        }
        return scratch_;
    }
    // Reads a start tag at '<'; gives its name and whether it closes itself, and hands each
    // attribute to onAttribute.
    template <typename F>
    bool startTag(std::string_view& name, F&& onAttribute)
    {
        if (!consume("<")) badXml();
        name = readName();
        for (;;) {
            skipSpace();
            if (consume("/>")) return true;
            if (consume(">")) return false;
            const std::string_view attr = readName();
            skipSpace();
            if (!consume("=")) badXml();
            skipSpace();
            // The value may lie in scratch_, so the callback has to use or copy it before it
            // returns.
            onAttribute(attr, readValue());
        }
    }

    // Sets the columns that have an attribute and leaves the others alone. The row must therefore
    // start with all its values null: a new row, or one just cleared.
    void fill(RowId row, bool& empty)
    {
        std::string_view name;
        // Rows usually name their attributes in schema order, so the next column is tried before
        // the index. With columns A, B and C and a null B, C does not match B at 1, is looked up
        // as 2, and expect becomes 3.
        size_t expect = 0;
        empty = startTag(name, [&](std::string_view attr, std::string_view value) {
            int column = -1;
            if (expect < names_.size() && names_[expect] == attr) {
                column = static_cast<int>(expect);
            } else {
                auto it = index_.find(std::string(attr));
                if (it == index_.end()) return;  // not in the schema: ignored
                column = it->second;
            }
            expect = static_cast<size_t>(column) + 1;
            // Copied because parseValue() needs a null behind the text, which a view into the
            // input does not have. The member keeps its memory from value to value.
            value_.assign(value.data(), value.size());
            parseValue(store_, row, column, value_.c_str(), value_.size());
        });
    }

    // The children of rs:data, up to its end tag.
    void rows()
    {
        std::vector<std::string_view> open;  // elements opened inside rs:data
        RowId updated = kNoRow;              // the row of an rs:update waiting for its new values
        for (;;) {
            // Text between elements carries nothing.
            const size_t lt = s_.find('<', pos_);
            if (lt == std::string_view::npos) badXml();
            pos_ = lt;
            if (consume("<!--")) {
                skipPast("-->");
                continue;
            }
            if (consume("<?")) {
                skipPast("?>");
                continue;
            }
            if (consume("</")) {
                const std::string_view name = readName();
                skipSpace();
                if (!consume(">")) badXml();
                // With no element open, the end tag can only be that of rs:data.
                if (open.empty()) {
                    if (name != "rs:data") badXml();
                    return;
                }
                if (name != open.back()) badXml();
                // An update that ends without a new row must not leave its row waiting for the
                // next one.
                if (name == "rs:update") updated = kNoRow;
                open.pop_back();
                continue;
            }
            // A start tag: a row, or a grouping element.
            const size_t tagStart = pos_;
            consume("<");
            const std::string_view name = readName();
            // The name was only looked at; startTag() wants to begin at the bracket again.
            pos_ = tagStart;
            if (name != "z:row") {
                std::string_view ignored;
                const bool empty = startTag(ignored, [](std::string_view, std::string_view) {});
                // An element that closes itself has no end tag to wait for. Elements of any other
                // name are entered too, and a row directly inside one is loaded as an unchanged
                // row.
                if (!empty) open.push_back(name);
                continue;
            }
            // The innermost open element decides what a row means.
            const std::string_view context = open.empty() ? std::string_view() : open.back();
            bool empty = true;
            if (context == "rs:update") {
                // The new row of an update needs its original before it, which also rules out a
                // second new row.
                if (updated == kNoRow) badXml();
                // The new row leaves out null values. Without clearing, a column changed from 5 to
                // null would keep the 5 of the original.
                store_.ClearRow(updated);
                fill(updated, empty);
                updated = kNoRow;
            } else {
                const RowId row = store_.AppendRow();
                // Filled before the status is set, as the cases below act on a row that already
                // has its values.
                fill(row, empty);
                if (context == "rs:insert") {
                    store_.SetLoadedStatus(row, RowStore::StatusNew);
                } else if (context == "rs:delete") {
                    store_.SetLoadedStatus(row, RowStore::StatusDeleted);
                } else if (context == "rs:original") {
                    // The row holds the original values at this moment, so they are saved now; the
                    // new row of the update then replaces the current ones.
                    store_.SaveOriginal(row);
                    store_.SetLoadedStatus(row, RowStore::StatusModified);
                    updated = row;
                }
            }
            // A row with a separate end tag is kept open so that the tag finds its match.
            if (!empty) open.push_back("z:row");
        }
    }

    std::string_view s_;
    size_t pos_ = 0;
    RowStore& store_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, int> index_;
    // Written by readValue(), while value_ belongs to fill(). They must be two strings, because
    // fill() copies from a view that may point into this one.
    std::string scratch_;
    std::string value_;
};

// Fills names along with the columns, one for each, so that names[i] is the attribute that holds
// column i in the rows.
std::vector<TColumnInfo> readSchema(const pugi::xml_node& root, std::vector<std::string>& names)
{
    // A missing child gives an empty node, whose children are empty too, so one test covers both
    // levels.
    const pugi::xml_node elementType = root.child("s:Schema").child("s:ElementType");
    if (!elementType) badXml();
    std::vector<TColumnInfo> columns;
    for (pugi::xml_node a = elementType.first_child(); a; a = a.next_sibling()) {
        // Other children, such as the s:extends that saveXml() writes, describe no column.
        if (std::strcmp(a.name(), "s:AttributeType") != 0) continue;
        TColumnInfo c;
        names.emplace_back(a.attribute("name").value());
        const pugi::xml_attribute realName = a.attribute("rs:name");
        c.Name = realName ? realName.value() : names.back();
        pugi::xml_node dt = a.child("s:datatype");
        if (!dt) dt = a;  // the type may also be given on the AttributeType itself
        const std::string_view type = dt.attribute("dt:type").value();
        const std::string_view dbtype = dt.attribute("rs:dbtype").value();
        const bool isLong = attrTrue(dt, "rs:long") || attrTrue(a, "rs:long");
        const bool fixed = attrTrue(dt, "rs:fixedlength");
        c.AutoIncrement = attrTrue(a, "rs:autoincrement");
        // A column without a type is read as a string.
        c.DataType = fieldTypeOf(type.empty() ? std::string_view("string") : type, dbtype, isLong, fixed,
                                 c.AutoIncrement);
        c.Size = attrInt(dt, "dt:maxLength", 0);
        // Long columns carry a length in the file that is not kept as their Size; a negative
        // length also becomes 0.
        if (c.DataType == ftMemo || c.DataType == ftFmtMemo || c.DataType == ftBlob || c.Size < 0) c.Size = 0;
        // Replaces the 16 that the file gives for a uuid.
        if (c.DataType == ftGuid) c.Size = 38;
        c.Precision = static_cast<uint8_t>(attrInt(dt, "rs:precision", 0));
        // Other types may have a scale as well, as saveXml() writes for ftDateTime; it is ignored.
        c.Scale = c.DataType == ftBCD || c.DataType == ftFMTBcd ? static_cast<uint8_t>(attrInt(dt, "rs:scale", 0)) : 0;
        c.FixedLength = fixed;
        c.Long = isLong;
        // The first of these attributes that is present decides, even when it says false. If none
        // is there, the default of TColumnInfo stays.
        if (a.attribute("rs:nullable"))
            c.Nullable = attrTrue(a, "rs:nullable");
        else if (dt.attribute("rs:maybenull"))
            c.Nullable = attrTrue(dt, "rs:maybenull");
        else if (a.attribute("rs:maybenull"))
            c.Nullable = attrTrue(a, "rs:maybenull");
        // saveXml() writes rs:writeunknown; rs:write is accepted as well.
        c.Writable = attrTrue(a, "rs:write") || attrTrue(a, "rs:writeunknown");
        c.BaseCatalog = a.attribute("rs:basecatalog").value();
        c.BaseTable = a.attribute("rs:basetable").value();
        c.BaseColumn = a.attribute("rs:basecolumn").value();
        c.Key = attrTrue(a, "rs:keycolumn");
        columns.push_back(std::move(c));
    }
    return columns;
}

// The name of the first element of an XML text (the document element).
std::string_view rootElementName(std::string_view text)
{
    size_t i = 0;
    for (;;) {
        i = text.find('<', i);
        // Also makes sure that a character follows the bracket before it is read.
        if (i == std::string_view::npos || i + 1 >= text.size()) badXml();
        const char c = text[i + 1];
        // Declarations and processing instructions are passed over: after <?xml version="1.0"?>
        // the name comes from the next tag.
        if (c != '?' && c != '!') break;
        ++i;
    }
    size_t end = i + 1;
    while (end < text.size() && text[end] != ' ' && text[end] != '>' && text[end] != '/' && text[end] != '\t' &&
           text[end] != '\r' && text[end] != '\n')
        ++end;
    return text.substr(i + 1, end - i - 1);
}

std::shared_ptr<RowStore> loadXml(std::string_view bytes)
{
    // The schema is everything before the data section; closed with the root's end tag it
    // is a document of its own, small enough for the DOM.
    const size_t data = bytes.find("<rs:data");
    const std::string_view rootName = rootElementName(bytes);
    // A text without a data section is parsed as a whole and gives a store with columns and no
    // rows.
    std::string head(data == std::string_view::npos ? bytes : bytes.substr(0, data));
    if (data != std::string_view::npos) head += "</" + std::string(rootName) + ">";
    pugi::xml_document doc;
    // The document is parsed inside head's own memory, so head must stay alive and unchanged while
    // the nodes are used. It is declared before doc and is destroyed after it.
    if (!doc.load_buffer_inplace(head.data(), head.size(), pugi::parse_default, pugi::encoding_utf8)) badXml();
    std::vector<std::string> names;
    // The store needs its columns first, because the scanner puts each value into the slot of its
    // column.
    auto store = std::make_shared<RowStore>(readSchema(doc.document_element(), names));
    if (data == std::string_view::npos) return store;

    // Serves the reservation alone. The count can be higher than the number of rows, since an
    // update has two z:row elements and ends up as one row.
    size_t rows = 0;
    for (size_t p = bytes.find("<z:row", data); p != std::string_view::npos; p = bytes.find("<z:row", p + 6)) ++rows;
    store->Reserve(rows, 0);
    RowScanner scanner(bytes.substr(data), *store, std::move(names));
    scanner.run(rootName);
    store->Compact();
    return store;
}

}  // namespace

// Walks all rows without storing anything. The result holds as long as the store is unchanged.
size_t BinaryRowStoreSize(const RowStore& store)
{
    CountingWriter counter;
    size_t heapSizeAt = 0;
    uint64_t heapBytes = 0;
    writeBinary(counter, store, heapSizeAt, heapBytes);
    return counter.written();
}

// out must have room for size bytes, and size must be what BinaryRowStoreSize() gives for this
// store. Nothing checks the end during the writing; the assertion compares the two afterwards.
void SaveBinaryRowStore(const RowStore& store, char* out, size_t size)
{
    PointerWriter writer(out);
    size_t heapSizeAt = 0;
    uint64_t heapBytes = 0;
    writeBinary(writer, store, heapSizeAt, heapBytes);
    // Puts the total where writeBinary() left zeros. Copied as bytes, since this place need not be
    // aligned.
    std::memcpy(out + heapSizeAt, &heapBytes, sizeof heapBytes);
    assert(writer.written() == size);
    (void)size;
}

std::string SaveRowStore(const RowStore& store, TPersistFormat format)
{
    // Any format other than pfXML gives the binary form.
    if (format == pfXML) return saveXml(store);
    std::string out(BinaryRowStoreSize(store), '\0');
    SaveBinaryRowStore(store, out.data(), out.size());
    return out;
}

std::shared_ptr<RowStore> LoadRowStore(std::string_view bytes)
{
    // The binary form is tried first; its magic must stand at the very beginning.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), kMagic, 4) == 0) return loadBinary(bytes);
    size_t i = 0;
    // Passes over a UTF-8 byte order mark, and the loop below passes over blanks, to find the
    // first character that matters.
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
        i = 3;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) <= ' ') ++i;
    // i is used for this test only; loadXml() gets the whole input and finds the root element
    // itself.
    if (i < bytes.size() && bytes[i] == '<') return loadXml(bytes);
    // Reached by input in neither form, including empty input.
    badBinary();
}

}  // namespace vcl
