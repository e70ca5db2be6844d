/*
 * Checks the buffer format that TCompress writes and TDecompress reads: the original length in
 * four little-endian bytes, then a zlib stream. Two helpers wrap the classes as string-to-string
 * functions, so a test can compress, alter the bytes and expand again. Intact buffers must match
 * zlib's own output and survive the round trip; damaged ones must end in EZipError.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "transport/Zipobj.h"

namespace {

std::string compress(const std::string& bytes)
{
    TCompress c(bytes.data(), static_cast<int32_t>(bytes.size()));
    return std::string(c.Buffer(), static_cast<size_t>(c.Length()));
}

std::string expand(const std::string& buffer)
{
    TDecompress d(buffer.data(), static_cast<int32_t>(buffer.size()));
    return std::string(d.Buffer(), static_cast<size_t>(d.Length()));
}

uint32_t lengthField(const std::string& buffer)
{
    uint32_t n = 0;
    // Without the unsigned char cast a byte from 0x80 up could sign-extend and fill the higher
    // bits: 100000 is stored as A0 86 01 00.
    for (int i = 0; i < 4; ++i) n |= uint32_t(static_cast<unsigned char>(buffer[i])) << (8 * i);
    return n;
}

}  // namespace

TEST(CompressedBuffer, LayoutIsLengthThenZlibStreamAtDefaultLevel)
{
    for (const std::string& input : {std::string(), std::string("a"), std::string(100000, 'x'), std::string("中文 text")}) {
        const std::string buffer = compress(input);
        EXPECT_EQ(lengthField(buffer), input.size());
        // The rest is exactly zlib's own stream of the input at the default level.
        uLongf size = compressBound(static_cast<uLong>(input.size()));
        std::string reference(size, '\0');
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(reference.data()), &size,
                            reinterpret_cast<const Bytef*>(input.data()), static_cast<uLong>(input.size()),
                            Z_DEFAULT_COMPRESSION),
                  Z_OK);
        // compress2 has by now lowered size from the upper bound to the bytes really written.
        EXPECT_EQ(buffer.substr(4), reference.substr(0, size));
        EXPECT_EQ(expand(buffer), input);
    }
}

TEST(CompressedBuffer, TrailingBytesAreIgnored)
{
    const std::string buffer = compress("payload");
    EXPECT_EQ(expand(buffer + "trailing garbage"), "payload");
}

TEST(CompressedBuffer, DamagedBuffersFailWithError)
{
    const std::string good = compress(std::string(5000, 'q') + "tail");
    std::string overstated = good;
    // The length 5004 is 0x138C, so the low byte goes from 0x8C to 0x8D without a carry.
    overstated[0] = static_cast<char>(overstated[0] + 1);  // one byte more than the stream holds
    std::string corrupt = good;
    // Offset 6 lies past the four length bytes and the two-byte zlib header, so the compressed
    // data itself is hit.
    corrupt[6] = static_cast<char>(corrupt[6] ^ 0x55);
    std::string negative = good;
    // Sets the top bit, which makes the length negative as a signed 32-bit number.
    negative[3] = static_cast<char>(0x80);
    const std::string cases[] = {good.substr(0, good.size() / 2), overstated, corrupt, negative, good.substr(0, 3),
                                 std::string("\x10\x00\x00\x00", 4) + "not zlib"};
    for (const std::string& bad : cases) {
        try {
            expand(bad);
            ADD_FAILURE() << "expanded a damaged buffer";
        } catch (const EZipError& e) {
            EXPECT_EQ(e.Message(), "error");
        }
    }
}

TEST(CompressedBuffer, StatedLengthAboveTheCeilingIsRefusedUnallocated)
{
    std::string huge = compress("x");
    // The length becomes 0x7FFFFFFF, the largest positive signed value, so a check for negative
    // lengths would not stop it.
    huge[0] = huge[1] = huge[2] = '\xff';
    huge[3] = 0x7f;
    EXPECT_THROW(expand(huge), EZipError);
}
