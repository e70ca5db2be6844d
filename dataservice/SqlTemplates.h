// Update command templates: SQL texts with :name and :old_name field references that the
// server fills with SQL literals of a record's values, one statement per pending record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The kind of change a template writes.
enum class TTemplateKind { Insert, Update, Delete };

// Writes 2 x count hexadecimal digits (upper case) of the bytes at source into destination,
// and no terminator. A count of 0 or less writes nothing.
void HexEncode(const void* source, char* destination, int32_t count);
// The same into a new text.
std::string HexEncode(std::string_view bytes);

// text with every single quote doubled.
std::string QuoteSqlText(std::string_view text);

// Gives the SQL literal of one field reference: the field's name as written (lower case),
// and whether the old value is meant. Raises what the lookup or the literal rules raise.
using TLiteralOf = std::function<std::string(const std::string& fieldName, bool oldValue)>;

// Builds the statement of one record from a template: the template is lower-cased (ASCII
// letters; other bytes are kept), every reference from its ":" up to the first blank, comma,
// closing parenthesis, CR, LF, tab or zero character is replaced by literalOf's text, and
// the search goes on after the inserted literal. An old-value reference (one containing
// ":old_") in an insert template raises "新增记录不支持OldValue"; in a delete template every
// reference stands for the old value.
std::string BuildTemplateStatement(std::string_view templateText, TTemplateKind kind, const TLiteralOf& literalOf);

namespace vcl {
class TCustomADODataSet;
class TADOConnection;
class TField;
class TMemoryStream;
}  // namespace vcl

// The SQL literal of a field's current value (oldValue false) or old value in the record at
// hand: NULL; a quoted, quote-doubled text for every type that is not a number or boolean
// (a date-time's is its SqlDateTimeText, milliseconds kept); a 0x hexadecimal literal of a blob's or byte string's bytes (current values only); 1 or 0 for
// a boolean; the number's text. An old value of a binary field raises oldBinaryFault.
std::string SqlLiteral(const vcl::TField& field, bool oldValue, vcl::TMemoryStream& stream,
                       const char* oldBinaryFault);

// Writes the dataset's pending records to the connection one by one through the three
// templates, in the order of the pending rows (filter group of pending records). A statement
// that affects fewer than one row raises "无法为更新定位行。一些值可能已在最后一次读取后已更改。".
// The dataset is left filtered to its pending records.
void ApplyUpdateTemplates(vcl::TCustomADODataSet& query, const std::string& insertCommand,
                          const std::string& updateCommand, const std::string& deleteCommand,
                          vcl::TADOConnection& connection, vcl::TMemoryStream& stream);
