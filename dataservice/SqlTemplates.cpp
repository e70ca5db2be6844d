#include "dataservice/SqlTemplates.h"

#include "platform/core/SysUtils.h"

namespace {

const char* const TextInsertOldValue = "新增记录不支持OldValue";

bool isTerminator(char c)
{
    return c == ' ' || c == ',' || c == ')' || c == '\r' || c == '\n' || c == '\t' || c == '\0';
}

}  // namespace

void HexEncode(const void* source, char* destination, int32_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(source);
    for (int32_t i = 0; i < count; ++i) {
        destination[2 * i] = digits[bytes[i] >> 4];
        destination[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
}

std::string HexEncode(std::string_view bytes)
{
    std::string out(bytes.size() * 2, '\0');
    HexEncode(bytes.data(), out.data(), static_cast<int32_t>(bytes.size()));
    return out;
}

std::string QuoteSqlText(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

std::string BuildTemplateStatement(std::string_view templateText, TTemplateKind kind, const TLiteralOf& literalOf)
{
    // In UTF-8 a ':' byte is always the character itself, so a byte search respects
    // multi-byte characters.
    const std::string work = vcl::LowerCase(templateText);
    std::string statement;
    statement.reserve(work.size() + 64);
    size_t at = 0;
    for (;;) {
        const size_t colon = work.find(':', at);
        if (colon == std::string::npos) break;
        size_t end = colon + 1;
        while (end < work.size() && !isTerminator(work[end])) ++end;
        const std::string reference = work.substr(colon, end - colon);
        const bool oldReference = reference.find(":old_") != std::string::npos;
        if (oldReference && kind == TTemplateKind::Insert) throw vcl::Exception(TextInsertOldValue);
        const std::string fieldName = reference.substr(oldReference ? 5 : 1);
        const bool oldValue = kind == TTemplateKind::Delete || (kind == TTemplateKind::Update && oldReference);
        statement.append(work, at, colon - at);
        statement += literalOf(fieldName, oldValue);
        at = end;
    }
    statement.append(work, at, std::string::npos);
    return statement;
}
