/*
 * Packs a block of bytes into a length-prefixed zlib stream and unpacks it again. Both directions
 * share the two little-endian helpers for the four-byte prefix, and zlib reads or writes from
 * offset 4 on. A result goes into buffer_ only after its checks pass, so a failure raises before
 * the member is touched. The two free functions read the same prefix but report bad input as zero
 * or an empty string.
 */
#include "transport/Zipobj.h"

#include <zlib.h>

#include <algorithm>

namespace {

void putInt32(char* at, uint32_t value)
{
    // Lowest byte first whatever the host's byte order: 300 (0x12C) is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t getInt32(const char* at)
{
    uint32_t value = 0;
    // The step through unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise be sign-extended and set every higher bit.
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

}  // namespace

// During construction the call reaches this class's Process, so a subclass's override does not run
// here.
TCompress::TCompress(const void* data, int32_t size) { TCompress::Process(data, size); }

void TCompress::Process(const void* data, int32_t size)
{
    if (size < 0) throw EZipError();
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw EZipError();
    // The worst-case size for these settings, so one deflate call with Z_FINISH can complete; any
    // result but Z_STREAM_END is a failure.
    const uLong bound = deflateBound(&z, static_cast<uLong>(size));
    std::string out(4 + bound, '\0');
    z.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + 4);
    z.avail_out = static_cast<uInt>(bound);
    const int rc = deflate(&z, Z_FINISH);
    const uLong produced = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw EZipError();
    out.resize(4 + produced);
    putInt32(out.data(), static_cast<uint32_t>(size));
    buffer_ = std::move(out);
}

TDecompress::TDecompress(const void* data, int32_t size) { TDecompress::Process(data, size); }

void TDecompress::Process(const void* data, int32_t size)
{
    const char* bytes = static_cast<const char*>(data);
    if (size < 4) throw EZipError();
    const int32_t stated = static_cast<int32_t>(getInt32(bytes));
    // Checked before anything is reserved. A prefix of 0x80000000 or more becomes negative in the
    // cast and is refused here too.
    if (stated < 0 || stated > MaxLength) throw EZipError();

    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK) throw EZipError();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes + 4));
    z.avail_in = static_cast<uInt>(size - 4);

    // The output grows as the stream really yields bytes, within one buffer of the stated
    // length whose pages are taken only as they are filled: a large stated length with a small
    // stream costs nothing before it fails, and no growth copies what came before.
    constexpr size_t step = 1 << 20;
    std::string out;
    size_t have = 0;
    try {
        out.reserve(static_cast<size_t>(stated));
        while (have < static_cast<size_t>(stated)) {
            // Grows only when full: a stated 2.5 MiB goes to 1, 2, then 2.5 MiB, within the
            // capacity reserved above.
            if (have == out.size()) out.resize(have + std::min(step, static_cast<size_t>(stated) - have));
            z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
            z.avail_out = static_cast<uInt>(out.size() - have);
            const int rc = inflate(&z, Z_NO_FLUSH);
            have = out.size() - z.avail_out;
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK) break;  // damaged data, or no progress possible (cut short)
        }
    } catch (...) {
        // Growing the string can throw, and zlib's state has no destructor to free it.
        inflateEnd(&z);
        throw;
    }
    inflateEnd(&z);
    // The loop's early exits all end here, judged by the byte count.
    if (have < static_cast<size_t>(stated)) throw EZipError();
    out.resize(static_cast<size_t>(stated));
    buffer_ = std::move(out);
}

size_t ExpansionSize(const void* data, size_t size)
{
    if (size < 4) return 0;
    const int32_t stated = static_cast<int32_t>(getInt32(static_cast<const char*>(data)));
    return stated < 0 || stated > TDecompress::MaxLength ? 0 : static_cast<size_t>(stated);
}

std::string ExpandPrefix(const void* data, int32_t size, size_t limit)
{
    const char* bytes = static_cast<const char*>(data);
    if (size < 4) return {};
    const int32_t stated = static_cast<int32_t>(getInt32(bytes));
    if (stated <= 0) return {};
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK) return {};
    // The smaller of the two: limit 200 with 5000 stated gives 200 bytes, with 50 stated gives 50.
    std::string out(std::min(limit, static_cast<size_t>(stated)), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes + 4));
    z.avail_in = static_cast<uInt>(size - 4);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // One call yields as much as the output holds unless the stream ends or is damaged first.
    inflate(&z, Z_SYNC_FLUSH);
    // Cuts off the unfilled tail, so inflate's return code is not needed.
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}
