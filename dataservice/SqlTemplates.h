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
