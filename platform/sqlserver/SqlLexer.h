// Tokens of T-SQL and SQLite text, as far as the statement shim needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sqlserver {

enum class TTokenKind : uint8_t {
    Word,            // a bare identifier or keyword
    QuotedName,      // [name], "name" or `name`
    String,          // 'text' or N'text'
    Number,
    Blob,            // X'0A1B'
    Parameter,       // ? or ?NNN
    Variable,        // @name or @@name
    NamedParameter,  // :name or $name
    Operator,        // one punctuation or operator token: ( ) , . = <= <> || ...
    Semicolon,
};

// One token: where it lies in the text. Whitespace and comments lie between tokens.
struct TToken {
    TTokenKind kind;
    uint32_t pos;
    uint32_t len;
    int32_t param = -1;  // for Parameter: the 0-based index of the value it takes
};

// Splits text into tokens. Never fails: an unterminated quote or comment runs to the end of
// the text, and a byte that starts no token becomes an Operator of its own, so that the
// engine reports the error in its own words.
std::vector<TToken> Tokenize(std::string_view text);

// SQL Server's longest name, in characters (UTF-16 units).
constexpr size_t kMaxIdentifierLength = 128;
// Raises ESqlError with texts::IdentifierTooLong for the first name among tokens that is longer
// than SQL Server takes: a bare, bracketed or quoted name (its quotes off), a variable (its @
// counted), a temporary table's (its # counted), a named parameter's. Strings, bytes and
// comments have no such bound.
void RefuseLongIdentifiers(std::string_view text, const std::vector<TToken>& tokens);

// The token's text as written.
inline std::string_view TokenText(std::string_view text, const TToken& token)
{
    return text.substr(token.pos, token.len);
}

// True for a Word token equal to keyword without regard to ASCII case.
bool IsWord(std::string_view text, const TToken& token, std::string_view keyword);
// True for an Operator token that is exactly op.
bool IsOp(std::string_view text, const TToken& token, std::string_view op);
// True for Word and QuotedName tokens.
inline bool IsName(const TToken& token)
{
    return token.kind == TTokenKind::Word || token.kind == TTokenKind::QuotedName;
}
// The name a Word or QuotedName token stands for, quotes removed and doubled quotes undone.
std::string NameOf(std::string_view text, const TToken& token);
// A type name as a declaration writes it, read from token first (up to end): a word or a
// bracketed name, or one of SQL Server's spellings of more words (double precision, national
// character varying...), and the parentheses of its length or precision when they follow.
// text is the name in SQL Server's own spelling (integer is int, dec is decimal, character
// varying is varchar...; brackets off, any other name as written) with the parentheses as
// written; end is the token after it (first when no name is there).
struct TTypeName {
    std::string text;
    uint32_t end = 0;
};
TTypeName ReadTypeName(std::string_view text, const std::vector<TToken>& tokens, uint32_t first, uint32_t end);

// The text a String token stands for ('it''s' gives it's; N'x' gives x).
std::string StringOf(std::string_view text, const TToken& token);

// "name" in double quotes, with inner double quotes doubled: an identifier SQLite reads as
// exactly that name.
std::string QuoteName(std::string_view name);
// 'text' in single quotes with inner quotes doubled.
std::string QuoteString(std::string_view text);

}  // namespace sqlserver
