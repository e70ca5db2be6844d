#include "platform/sqlserver/Procedure.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/FieldTypes.h"
#include "platform/sqlserver/SqlConvert.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlTyping.h"

namespace sqlserver {
namespace {

[[noreturn]] void badDefinition(const std::string& near)
{
    throw ESqlError("Incorrect syntax near '" + near + "' in the procedure definition.");
}

bool constraintWord(std::string_view s, const TToken& t)
{
    for (std::string_view w : {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT", "COLLATE",
                               "IDENTITY", "REFERENCES", "FOREIGN", "INDEX", "ROWGUIDCOL"})
        if (IsWord(s, t, w)) return true;
    return false;
}

// A variable's declared type checked as SQL Server checks it when the procedure is made: a
// table variable's columns each numbered by its place in the table, any other variable by its
// place among the parameters and variables (ordinal).
void checkVariableType(const std::string& type, int ordinal)
{
    const std::vector<TToken> t = Tokenize(type);
    const size_t n = t.size();
    if (n == 0 || !IsWord(type, t[0], "TABLE")) return CheckDeclaredType(type, ordinal);
    if (n < 2 || !IsOp(type, t[1], "(")) badDefinition(n < 2 ? type : std::string(TokenText(type, t[1])));
    auto source = [&](size_t first, size_t last) {
        return type.substr(t[first].pos, t[last - 1].pos + t[last - 1].len - t[first].pos);
    };
    int column = 0;
    for (size_t k = 2; k < n;) {
        // One definition: up to its comma, or the parenthesis that closes the table.
        size_t end = k;
        for (int depth = 0; end < n && !(depth == 0 && (IsOp(type, t[end], ",") || IsOp(type, t[end], ")"))); ++end) {
            if (IsOp(type, t[end], "(")) ++depth;
            else if (IsOp(type, t[end], ")")) --depth;
        }
        if (end > k && IsName(t[k]) && !constraintWord(type, t[k])) {
            ++column;
            size_t last = k + 1;
            while (last < end && IsName(t[last]) && !constraintWord(type, t[last])) ++last;
            if (last < end && IsOp(type, t[last], "(")) {
                while (last < end && !IsOp(type, t[last], ")")) ++last;
                last = std::min(last + 1, end);
            }
            if (last > k + 1) CheckDeclaredType(source(k + 1, last), column);
        }
        k = end + 1;
    }
}

}  // namespace

const TProcParamDecl* TProcedure::Find(const std::string& wanted) const
{
    std::string_view key = wanted;
    if (!key.empty() && key.front() == '@') key.remove_prefix(1);
    for (const TProcParamDecl& p : params)
        if (vcl::SameText(std::string_view(p.name).substr(1), key)) return &p;
    return nullptr;
}

std::shared_ptr<const TProcedure> ParseProcedure(std::string definition)
{
    auto proc = std::make_shared<TProcedure>();
    proc->definition = std::move(definition);
    const std::string& s = proc->definition;
    const std::vector<TToken> t = Tokenize(s);
    const uint32_t n = static_cast<uint32_t>(t.size());
    auto word = [&](uint32_t i, std::string_view w) { return i < n && IsWord(s, t[i], w); };
    auto op = [&](uint32_t i, std::string_view o) { return i < n && IsOp(s, t[i], o); };
    auto text = [&](uint32_t i) { return i < n ? std::string(TokenText(s, t[i])) : std::string("end of text"); };

    uint32_t i = 0;
    if (!(word(0, "CREATE") || word(0, "ALTER")) || !(word(1, "PROC") || word(1, "PROCEDURE"))) badDefinition(text(0));
    i = 2;
    if (i >= n || !IsName(t[i])) badDefinition(text(i));
    proc->name = NameOf(s, t[i++]);
    while (op(i, ".") && i + 1 < n && IsName(t[i + 1])) {  // db.dbo.name or dbo.name: the last part
        proc->name = NameOf(s, t[i + 1]);
        i += 2;
    }
    if (t.size() > i && t[i].kind == TTokenKind::Semicolon) i += 2;  // ";1" numbered procedures
    // The parameter list ends at the AS that begins the body.
    bool parens = op(i, "(");
    if (parens) ++i;
    int depth = 0;
    uint32_t asAt = n;
    for (uint32_t j = i; j < n; ++j) {
        if (op(j, "(")) ++depth;
        else if (op(j, ")")) --depth;
        else if (depth <= 0 && word(j, "AS") && !(j > i && t[j - 1].kind == TTokenKind::Variable)) {
            asAt = j;
            break;
        }
    }
    if (asAt == n) badDefinition(text(n - 1));
    uint32_t paramsEnd = asAt;
    depth = 0;
    for (uint32_t j = i; j < asAt; ++j) {
        if (op(j, "(")) ++depth;
        else if (op(j, ")")) --depth;
        else if (depth <= 0 && word(j, "WITH")) {
            paramsEnd = j;  // WITH RECOMPILE and the like
            break;
        }
    }
    if (parens) {
        while (paramsEnd > i && !op(paramsEnd - 1, ")")) --paramsEnd;
        if (paramsEnd == i) badDefinition(text(i));
        --paramsEnd;
    }
    while (i < paramsEnd) {
        if (t[i].kind != TTokenKind::Variable) badDefinition(text(i));
        TProcParamDecl decl;
        decl.name = std::string(TokenText(s, t[i++]));
        if (word(i, "AS")) ++i;
        if (i >= paramsEnd || !IsName(t[i]) || word(i, "OUTPUT") || word(i, "OUT") || word(i, "READONLY") ||
            word(i, "VARYING"))
            badDefinition(text(i));
        const TTypeName type = ReadTypeName(s, t, i, paramsEnd);
        decl.type = type.text;
        i = type.end;
        CheckDeclaredType(decl.type, static_cast<int>(proc->params.size()) + 1);
        if (word(i, "VARYING")) ++i;
        if (op(i, "=")) {
            uint32_t start = ++i;
            int d = 0;
            while (i < paramsEnd) {
                if (op(i, "(")) ++d;
                else if (op(i, ")")) --d;
                else if (d == 0 && (op(i, ",") || word(i, "OUTPUT") || word(i, "OUT") || word(i, "READONLY"))) break;
                ++i;
            }
            if (i == start) badDefinition(text(i));
            decl.defaultValue = ParseBatch(s.substr(t[start].pos, t[i - 1].pos + t[i - 1].len - t[start].pos),
                                           TParseMode::Expression);
        }
        while (word(i, "OUTPUT") || word(i, "OUT") || word(i, "READONLY")) {
            if (!word(i, "READONLY")) decl.output = true;
            ++i;
        }
        if (proc->Find(decl.name)) throw ESqlError("The variable name '" + decl.name + "' has already been declared.");
        proc->params.push_back(std::move(decl));
        if (i < paramsEnd) {
            if (!op(i, ",")) badDefinition(text(i));
            ++i;
        }
    }
    const size_t bodyStart = asAt + 1 < n ? t[asAt + 1].pos : s.size();
    proc->body = ParseBatch(s.substr(bodyStart), TParseMode::Body);
    // Variables are numbered after the parameters, in the order they are declared.
    int ordinal = static_cast<int>(proc->params.size());
    for (const TNode& node : proc->body->nodes)
        if (node.kind == TNodeKind::Declare) checkVariableType(node.type, ++ordinal);
    return proc;
}

TValue ConvertToType(const TValue& value, TSqlType type)
{
    if (value.IsNull()) return TValue::Null().SetType(type);
    if (!type.IsInteger() && !type.IsExact() && type.kind != TSqlKind::Float && type.kind != TSqlKind::Date)
        return TValue(value).SetType(type);
    return convert::Convert(value, value.Type(), type, convert::TMode::Assign);
}

TValue ConvertToType(const TValue& value, const std::string& declaredType, convert::TMode mode)
{
    const TSqlType type = TypeOfDeclared(declaredType);
    if (type.kind == TSqlKind::Unknown) return value;
    return convert::Convert(value, value.Type(), type, mode);
}

}  // namespace sqlserver
