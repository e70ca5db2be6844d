#include "platform/xml/Base64.h"

#include <sodium.h>

#include "platform/core/SysUtils.h"

namespace vcl {

std::string EncodeString(std::string_view bytes)
{
    const size_t length = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(length, '\0');
    sodium_bin2base64(text.data(), length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(length - 1);  // the terminating zero
    return text;
}

std::string DecodeString(std::string_view text)
{
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        throw EConvertError("Invalid Base64 text");
    }
    bytes.resize(length);
    return bytes;
}

}  // namespace vcl
