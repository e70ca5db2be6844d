#include "dataservice/SqlTemplates.h"

#include "platform/core/SysUtils.h"
#include "platform/db/ADODB.h"
#include "platform/db/DB.h"
#include "platform/db/Recordset.h"

namespace {

const char* const TextInsertOldValue = "新增记录不支持OldValue";
const char* const TextUpdateBlobOldValue = "Blob字段不支持OldValue";
const char* const TextDeleteBlob = "删除不支持Blob字段";
const char* const TextRowNotFound = "无法为更新定位行。一些值可能已在最后一次读取后已更改。";

bool isQuotedText(vcl::TFieldType type)
{
    switch (type) {
    case vcl::ftSmallint:
    case vcl::ftInteger:
    case vcl::ftWord:
    case vcl::ftFloat:
    case vcl::ftCurrency:
    case vcl::ftBCD:
    case vcl::ftAutoInc:
    case vcl::ftLargeint:
    case vcl::ftFMTBcd:
    case vcl::ftBoolean:
        return false;
    default:
        // Text, dates, fixed-width text and every other kind go between quotes: a value read
        // from the database must never become SQL of its own.
        return true;
    }
}

bool isBinary(vcl::TFieldType type) { return type == vcl::ftBytes || type == vcl::ftBlob || type == vcl::ftVarBytes; }

// Date-times are written as the engine keeps them, to the millisecond, whatever the regional
// settings: the field's own text drops the milliseconds, and the time at midnight.
bool isDateTime(vcl::TFieldType type) { return type == vcl::ftDateTime || type == vcl::ftTimeStamp; }

std::string quoted(std::string_view text) { return "'" + QuoteSqlText(text) + "'"; }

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

std::string SqlLiteral(const vcl::TField& field, bool oldValue, vcl::TMemoryStream& stream, const char* oldBinaryFault)
{
    const vcl::TFieldType type = field.DataType();
    if (oldValue) {
        const vcl::Variant old = field.OldValue();
        if (vcl::VarIsNull(old) || vcl::VarIsEmpty(old)) return "NULL";
        if (isBinary(type)) throw vcl::Exception(oldBinaryFault);
        if (type == vcl::ftBoolean) return old.ToBoolean() ? "1" : "0";
        if (isDateTime(type)) return quoted(vcl::SqlDateTimeText(old.ToDateTime()));
        const std::string text = vcl::VarToStr(old);
        return isQuotedText(type) ? quoted(text) : text;
    }
    if (field.IsNull()) return "NULL";
    if (type == vcl::ftBlob) {
        stream.Clear();
        static_cast<const vcl::TBlobField&>(field).SaveToStream(stream);
        std::string literal = "0x" + HexEncode(stream.View());
        stream.Clear();
        return literal;
    }
    if (type == vcl::ftBytes || type == vcl::ftVarBytes) return "0x" + HexEncode(field.AsString());
    if (type == vcl::ftBoolean) return field.AsBoolean() ? "1" : "0";
    if (isDateTime(type)) return quoted(vcl::SqlDateTimeText(field.AsDateTime()));
    return isQuotedText(type) ? quoted(field.AsString()) : field.AsString();
}

void ApplyUpdateTemplates(vcl::TCustomADODataSet& query, const std::string& insertCommand,
                          const std::string& updateCommand, const std::string& deleteCommand,
                          vcl::TADOConnection& connection, vcl::TMemoryStream& stream)
{
    query.SetFiltered(false);
    query.SetFilterGroup(vcl::fgPendingRecords);
    query.SetFiltered(true);
    query.First();
    vcl::RecordsetPtr recordset = query.Recordset();
    recordset->MoveFirst();
    int counter = 1;
    while (!query.Eof()) {
        const int status = recordset->Status();
        const std::string* templateText = nullptr;
        TTemplateKind kind = TTemplateKind::Insert;
        const char* oldBinaryFault = TextUpdateBlobOldValue;
        if (status & vcl::adRecNew) {
            templateText = &insertCommand;
        } else if (status & vcl::adRecModified) {
            kind = TTemplateKind::Update;
            templateText = &updateCommand;
        } else if (status & vcl::adRecDeleted) {
            kind = TTemplateKind::Delete;
            templateText = &deleteCommand;
            oldBinaryFault = TextDeleteBlob;
        }
        // A record that carries no change of any kind has no template: it is passed over.
        if (templateText) {
            const std::string statement = BuildTemplateStatement(
                *templateText, kind, [&](const std::string& name, bool oldValue) {
                    return SqlLiteral(*query.FieldByName(name), oldValue, stream, oldBinaryFault);
                });
            int affected = 0;
            connection.Execute(statement, affected, {vcl::eoExecuteNoRecords});
            if (affected < 1) throw vcl::Exception(TextRowNotFound);
        }
        query.Next();
        ++counter;
        try {
            recordset->SetAbsolutePosition(counter);
        } catch (...) {
            // Past the last pending record the position cannot be set; the walk ends anyway.
        }
    }
}
