#include "platform/sqlserver/SqlLexer.h"

#include <algorithm>
#include <cctype>

#include <unicode/utf8.h>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/SqlError.h"

namespace sqlserver {
namespace {

bool isIdentStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool isIdentChar(unsigned char c) { return isIdentStart(c) || (c >= '0' && c <= '9') || c == '$'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Index just past a quoted run that starts at i with the quote character close, where the
// close character written twice stands for itself.
size_t skipQuoted(std::string_view s, size_t i, char close)
{
    ++i;
    while (i < s.size()) {
        if (s[i] == close) {
            if (i + 1 < s.size() && s[i + 1] == close) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return s.size();
}

// The bytes that name's first characters take, at most units UTF-16 units of them and never a
// character cut; more tells whether name has characters past them. A byte that is not UTF-8
// counts as a character of its own. Reads no more of name than those units can take.
size_t bytesOfUnits(std::string_view name, size_t units, bool& more)
{
    const auto* data = reinterpret_cast<const uint8_t*>(name.data());
    const auto end = static_cast<int32_t>(std::min(name.size(), units * 4 + 4));
    size_t used = 0;
    int32_t at = 0;
    while (at < end) {
        int32_t next = at;
        UChar32 c;
        U8_NEXT(data, next, end, c);
        const size_t width = c > 0xFFFF ? 2 : 1;
        if (used + width > units) {
            more = true;
            return static_cast<size_t>(at);
        }
        used += width;
        at = next;
    }
    more = static_cast<size_t>(at) < name.size();
    return static_cast<size_t>(at);
}

}  // namespace

std::vector<TToken> Tokenize(std::string_view s)
{
    std::vector<TToken> tokens;
    tokens.reserve(s.size() / 4 + 4);
    int32_t nextParam = 0;
    size_t i = 0;
    const size_t n = s.size();
    auto push = [&](TTokenKind kind, size_t start, size_t end) {
        tokens.push_back(TToken{kind, static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)});
    };
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
            continue;
        }
        const size_t start = i;
        if ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'') {
            push(TTokenKind::String, start, skipQuoted(s, i + 1, '\''));
        } else if ((c == 'X' || c == 'x') && i + 1 < n && s[i + 1] == '\'') {
            push(TTokenKind::Blob, start, skipQuoted(s, i + 1, '\''));
        } else if (isIdentStart(c)) {
            while (i < n && isIdentChar(static_cast<unsigned char>(s[i]))) ++i;
            push(TTokenKind::Word, start, i);
            continue;
        } else if (c == '\'') {
            push(TTokenKind::String, start, skipQuoted(s, i, '\''));
        } else if (c == '"') {
            push(TTokenKind::QuotedName, start, skipQuoted(s, i, '"'));
        } else if (c == '`') {
            push(TTokenKind::QuotedName, start, skipQuoted(s, i, '`'));
        } else if (c == '[') {
            push(TTokenKind::QuotedName, start, skipQuoted(s, i, ']'));
        } else if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(static_cast<unsigned char>(s[i + 1]))) ||
                   (c == '$' && i + 1 < n &&
                    (isDigit(static_cast<unsigned char>(s[i + 1])) ||
                     (s[i + 1] == '.' && i + 2 < n && isDigit(static_cast<unsigned char>(s[i + 2])))))) {
            // A number; with a currency sign before it, T-SQL's money constant ($12.34).
            if (c == '$') {
                ++i;
                while (i < n && isDigit(static_cast<unsigned char>(s[i]))) ++i;
                if (i < n && s[i] == '.') ++i;
                while (i < n && isDigit(static_cast<unsigned char>(s[i]))) ++i;
            } else if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
                i += 2;
                while (i < n && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
            } else {
                while (i < n && isDigit(static_cast<unsigned char>(s[i]))) ++i;
                if (i < n && s[i] == '.') {
                    ++i;
                    while (i < n && isDigit(static_cast<unsigned char>(s[i]))) ++i;
                }
                // T-SQL's float: the exponent's digits may be left out (1e is 1.0).
                if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                    ++i;
                    size_t j = i;
                    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
                    if (j < n && isDigit(static_cast<unsigned char>(s[j]))) {
                        i = j;
                        while (i < n && isDigit(static_cast<unsigned char>(s[i]))) ++i;
                    }
                }
            }
            push(TTokenKind::Number, start, i);
            continue;
        } else if (c == '?') {
            ++i;
            size_t digits = i;
            while (i < n && isDigit(static_cast<unsigned char>(s[i]))) ++i;
            push(TTokenKind::Parameter, start, i);
            if (i > digits) {
                int32_t number = vcl::StrToIntDef(s.substr(digits, i - digits), 1);
                tokens.back().param = number > 0 ? number - 1 : 0;
            } else {
                tokens.back().param = nextParam;
            }
            nextParam = std::max(nextParam, tokens.back().param + 1);
            continue;
        } else if (c == '@') {
            ++i;
            if (i < n && s[i] == '@') ++i;
            while (i < n && isIdentChar(static_cast<unsigned char>(s[i]))) ++i;
            push(TTokenKind::Variable, start, i);
            continue;
        } else if ((c == ':' || c == '$') && i + 1 < n && isIdentChar(static_cast<unsigned char>(s[i + 1]))) {
            ++i;
            while (i < n && isIdentChar(static_cast<unsigned char>(s[i]))) ++i;
            push(TTokenKind::NamedParameter, start, i);
            continue;
        } else if (c == ';') {
            push(TTokenKind::Semicolon, start, i + 1);
        } else {
            static constexpr std::string_view twoChar[] = {"<=", ">=", "<>", "!=", "==", "||", "<<", ">>", "->"};
            size_t len = 1;
            if (i + 1 < n) {
                for (std::string_view op : twoChar)
                    if (s.substr(i, 2) == op) len = 2;
                if (len == 2 && s.substr(i, 3) == "->>") len = 3;
            }
            push(TTokenKind::Operator, start, i + len);
        }
        i = start + tokens.back().len;
    }
    return tokens;
}

void RefuseLongIdentifiers(std::string_view text, const std::vector<TToken>& tokens)
{
    for (size_t k = 0; k < tokens.size(); ++k) {
        const TToken& token = tokens[k];
        std::string_view name;
        std::string unquoted;
        switch (token.kind) {
        case TTokenKind::Word: {
            // #t and ##t, a temporary table's name, are one name with their marks.
            size_t from = token.pos;
            for (size_t j = k; j > 0 && IsOp(text, tokens[j - 1], "#") && tokens[j - 1].pos + 1 == from; --j)
                from = tokens[j - 1].pos;
            name = text.substr(from, token.pos + token.len - from);
            break;
        }
        case TTokenKind::QuotedName:
            // Its quotes take a byte each: only a longer one may hold more characters.
            if (token.len <= kMaxIdentifierLength + 1) continue;
            unquoted = NameOf(text, token);
            name = unquoted;
            break;
        case TTokenKind::Variable: name = TokenText(text, token); break;
        case TTokenKind::NamedParameter: name = TokenText(text, token).substr(1); break;
        default: continue;
        }
        // A character takes at least one byte.
        if (name.size() <= kMaxIdentifierLength) continue;
        bool more = false;
        const size_t cut = bytesOfUnits(name, kMaxIdentifierLength, more);
        if (more) throw ESqlError(texts::IdentifierTooLong(name.substr(0, cut)));
    }
}

namespace texts {

std::string IdentifierTooLong(std::string_view identifier)
{
    bool more = false;
    const std::string_view start = identifier.substr(0, bytesOfUnits(identifier, kMaxIdentifierLength, more));
    return "The identifier that starts with '" + std::string(start) + "' is too long. Maximum length is 128.";
}

}  // namespace texts

bool IsWord(std::string_view text, const TToken& token, std::string_view keyword)
{
    return token.kind == TTokenKind::Word && vcl::SameText(TokenText(text, token), keyword);
}

bool IsOp(std::string_view text, const TToken& token, std::string_view op)
{
    return token.kind == TTokenKind::Operator && TokenText(text, token) == op;
}

std::string NameOf(std::string_view text, const TToken& token)
{
    std::string_view raw = TokenText(text, token);
    if (token.kind != TTokenKind::QuotedName || raw.size() < 2) return std::string(raw);
    const char open = raw.front();
    const char close = open == '[' ? ']' : open;
    std::string name;
    std::string_view inner = raw.substr(1, raw.back() == close ? raw.size() - 2 : raw.size() - 1);
    for (size_t i = 0; i < inner.size(); ++i) {
        name += inner[i];
        if (inner[i] == close && i + 1 < inner.size() && inner[i + 1] == close) ++i;
    }
    return name;
}

std::string StringOf(std::string_view text, const TToken& token)
{
    std::string_view raw = TokenText(text, token);
    if (!raw.empty() && raw.front() != '\'') raw.remove_prefix(1);  // N'...'
    if (raw.size() < 2) return {};
    std::string_view inner = raw.substr(1, raw.back() == '\'' ? raw.size() - 2 : raw.size() - 1);
    std::string value;
    for (size_t i = 0; i < inner.size(); ++i) {
        value += inner[i];
        if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return value;
}

std::string QuoteName(std::string_view name)
{
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    quoted += '"';
    return quoted;
}

std::string QuoteString(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    quoted += '\'';
    return quoted;
}

TTypeName ReadTypeName(std::string_view text, const std::vector<TToken>& tokens, uint32_t first, uint32_t end)
{
    // Longest first, so that a spelling is never cut to one it begins with.
    static constexpr struct {
        std::string_view words[3];
        std::string_view name;
    } kSpellings[] = {
        {{"NATIONAL", "CHARACTER", "VARYING"}, "nvarchar"},
        {{"NATIONAL", "CHAR", "VARYING"}, "nvarchar"},
        {{"NATIONAL", "CHARACTER"}, "nchar"},
        {{"NATIONAL", "CHAR"}, "nchar"},
        {{"NATIONAL", "TEXT"}, "ntext"},
        {{"CHARACTER", "VARYING"}, "varchar"},
        {{"CHAR", "VARYING"}, "varchar"},
        {{"BINARY", "VARYING"}, "varbinary"},
        {{"DOUBLE", "PRECISION"}, "float"},
        {{"CHARACTER"}, "char"},
        {{"INTEGER"}, "int"},
        {{"DEC"}, "decimal"},
    };
    TTypeName out;
    out.end = first;
    end = std::min(end, static_cast<uint32_t>(tokens.size()));
    if (first >= end || !IsName(tokens[first])) return out;
    const std::string name = NameOf(text, tokens[first]);
    for (const auto& spelling : kSpellings) {
        uint32_t k = 0;
        bool match = true;
        for (std::string_view w : spelling.words) {
            if (w.empty()) break;
            // The first word in brackets too ([integer]); the others only bare.
            match = first + k < end && (k == 0 ? name.size() == w.size() && vcl::SameText(name, w)
                                               : IsWord(text, tokens[first + k], w));
            if (!match) break;
            ++k;
        }
        if (match) {
            out.text = spelling.name;
            out.end = first + k;
            break;
        }
    }
    if (out.end == first) {
        out.text = name;
        out.end = first + 1;
    }
    if (out.end < end && IsOp(text, tokens[out.end], "(")) {
        uint32_t close = out.end;
        int depth = 0;
        for (; close < end; ++close) {
            if (IsOp(text, tokens[close], "(")) ++depth;
            else if (IsOp(text, tokens[close], ")") && --depth == 0) break;
        }
        const uint32_t last = std::min(close, end - 1);
        const size_t from = tokens[out.end].pos;
        out.text += text.substr(from, tokens[last].pos + tokens[last].len - from);
        out.end = last + 1;
    }
    return out;
}

}  // namespace sqlserver
