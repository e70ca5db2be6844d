// Compressed buffers: a 32-bit little-endian uncompressed length followed by one zlib stream
// (default level, 15-bit window, memory level 8).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/SysUtils.h"

// A compression or expansion failure; its message is "error".
class EZipError : public vcl::Exception {
public:
    EZipError() : vcl::Exception("error") {}
};

// Compresses size bytes at data into a CompressedBuffer when constructed; raises EZipError
// when zlib fails. The object owns the result.
class TCompress {
public:
    TCompress(const void* data, int32_t size);
    virtual ~TCompress() = default;
    TCompress(const TCompress&) = delete;
    TCompress& operator=(const TCompress&) = delete;

    int32_t Length() const { return static_cast<int32_t>(buffer_.size()); }
    const char* Buffer() const { return buffer_.data(); }
    // Hands the buffer over without copying it; the object is empty afterwards.
    std::string Take() { return std::move(buffer_); }

protected:
    virtual void Process(const void* data, int32_t size);

private:
    std::string buffer_;
};

// Expands a CompressedBuffer of size bytes at data when constructed, into one buffer of the stated
// length whose memory is used only as the bytes come, so that expanding takes no more memory
// than its result (nothing is copied as it grows). Raises EZipError when
// the buffer is shorter than its length field, the length is negative or above MaxLength,
// the zlib stream is damaged, or it ends before the stated length; bytes after the stream,
// and anything the stream holds beyond the stated length, are ignored.
class TDecompress {
public:
    // Expanded sizes above this are refused rather than allocated: the length comes from the
    // network.
    static constexpr int32_t MaxLength = 256 * 1024 * 1024;

    TDecompress(const void* data, int32_t size);
    virtual ~TDecompress() = default;
    TDecompress(const TDecompress&) = delete;
    TDecompress& operator=(const TDecompress&) = delete;

    int32_t Length() const { return static_cast<int32_t>(buffer_.size()); }
    const char* Buffer() const { return buffer_.data(); }
    // Hands the expanded bytes over without copying them; the object is empty afterwards.
    std::string Take() { return std::move(buffer_); }

protected:
    virtual void Process(const void* data, int32_t size);

private:
    std::string buffer_;
};

// The most TDecompress of these bytes takes: the stated length when it is one it expands, else 0
// (it fails at once).
size_t ExpansionSize(const void* data, size_t size);

// The first bytes of a CompressedBuffer's expanded text, at most limit of them: as many as the
// stream yields, so that a look at the start of a large body costs no more than that start.
// Empty when the buffer is shorter than its length field or the stream is damaged before
// anything comes out. Raises nothing.
std::string ExpandPrefix(const void* data, int32_t size, size_t limit);
