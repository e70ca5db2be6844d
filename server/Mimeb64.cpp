#include "server/Mimeb64.h"

#include "platform/xml/Base64.h"

void XorStream(vcl::TMemoryStream& stream, std::string_view key)
{
    const int64_t size = stream.Size();
    if (!key.empty()) {
        char* bytes = stream.Memory();
        for (int64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(bytes[i] ^ key.front());
    }
    stream.Seek(0, vcl::soEnd);
}

std::string MimeEncodeStream(vcl::TMemoryStream& stream) { return vcl::EncodeString(stream.View()); }
