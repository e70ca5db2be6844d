#include "platform/xml/Base64.h"

#include <array>
#include <cstdint>

#include "platform/core/SysUtils.h"

// A table codec: rowsets of many megabytes pass through here on every data call, and the
// constant-time codecs made for secrets are an order of magnitude slower on bulk data.

namespace vcl {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kSkip = 64;      // a blank or line break, passed over
constexpr uint8_t kInvalid = 255;  // "=" included: padding is read apart

constexpr std::array<uint8_t, 256> decodingTable()
{
    std::array<uint8_t, 256> table{};
    table.fill(kInvalid);
    for (uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    for (char c : {' ', '\t', '\r', '\n'}) table[static_cast<unsigned char>(c)] = kSkip;
    return table;
}

constexpr std::array<uint8_t, 256> kDecoding = decodingTable();

[[noreturn]] void invalidText() { throw EConvertError("Invalid Base64 text"); }

}  // namespace

std::string EncodeString(std::string_view bytes)
{
    std::string text((bytes.size() + 2) / 3 * 4, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* out = text.data();
    size_t rest = bytes.size();
    for (; rest >= 3; rest -= 3, in += 3, out += 4) {
        const uint32_t group = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
        out[0] = kAlphabet[group >> 18];
        out[1] = kAlphabet[(group >> 12) & 63];
        out[2] = kAlphabet[(group >> 6) & 63];
        out[3] = kAlphabet[group & 63];
    }
    if (rest > 0) {
        const uint32_t group = uint32_t(in[0]) << 16 | (rest == 2 ? uint32_t(in[1]) << 8 : 0);
        out[0] = kAlphabet[group >> 18];
        out[1] = kAlphabet[(group >> 12) & 63];
        out[2] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        out[3] = '=';
    }
    return text;
}

std::string DecodeString(std::string_view text)
{
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    char* out = bytes.data();
    uint32_t pending = 0;  // bits read and not yet written, the newest lowest
    int bits = 0;
    size_t i = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    for (; i < text.size(); ++i) {
        // Whole groups between line breaks take the short way.
        while (bits == 0 && i + 4 <= text.size()) {
            const uint32_t a = kDecoding[in[i]], b = kDecoding[in[i + 1]], c = kDecoding[in[i + 2]], d = kDecoding[in[i + 3]];
            if ((a | b | c | d) >= 64) break;
            const uint32_t group = a << 18 | b << 12 | c << 6 | d;
            out[0] = static_cast<char>(group >> 16);
            out[1] = static_cast<char>(group >> 8);
            out[2] = static_cast<char>(group);
            out += 3;
            i += 4;
        }
        if (i == text.size()) break;
        const uint8_t value = kDecoding[in[i]];
        if (value < 64) {
            pending = (pending << 6 | value) & 0x3fff;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                *out++ = static_cast<char>(pending >> bits);
            }
        } else if (value != kSkip) {
            break;
        }
    }
    // What the last group left: none, or 4 or 2 bits, all zero, then its two or one "=".
    if (bits == 6 || (pending & ((1u << bits) - 1)) != 0) invalidText();
    int padding = bits == 4 ? 2 : bits == 2 ? 1 : 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=' && padding > 0) --padding;
        else if (kDecoding[static_cast<unsigned char>(c)] != kSkip) invalidText();
    }
    if (padding != 0) invalidText();
    bytes.resize(static_cast<size_t>(out - bytes.data()));
    return bytes;
}

}  // namespace vcl
