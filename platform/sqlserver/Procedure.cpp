#include "platform/sqlserver/Procedure.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/FieldTypes.h"
#include "platform/sqlserver/SqlDates.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlTyping.h"

namespace sqlserver {
namespace {

[[noreturn]] void badDefinition(const std::string& near)
{
    throw ESqlError("Incorrect syntax near '" + near + "' in the procedure definition.");
}

std::string typeWord(const std::string& declared)
{
    std::string base = vcl::LowerCase(vcl::Trim(declared));
    if (size_t open = base.find('('); open != std::string::npos) base = vcl::Trim(base.substr(0, open));
    return base;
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
        uint32_t typeStart = i;
        while (i < paramsEnd && t[i].kind == TTokenKind::Word && !word(i, "OUTPUT") && !word(i, "OUT") &&
               !word(i, "READONLY") && !word(i, "VARYING")) {
            ++i;
            if (op(i, "(")) {
                while (i < paramsEnd && !op(i, ")")) ++i;
                ++i;
                break;
            }
        }
        if (i == typeStart) badDefinition(text(i));
        decl.type = s.substr(t[typeStart].pos, t[i - 1].pos + t[i - 1].len - t[typeStart].pos);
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
    for (const TNode& node : proc->body->nodes)
        if (node.kind == TNodeKind::Declare) CheckDeclaredType(node.type);
    return proc;
}

namespace {

// The name of a converted value's type in SQL Server's overflow text.
const char* sourceWord(const TValue& value)
{
    const TSqlType type = value.Type();
    if (type.IsExact() || type.kind == TSqlKind::Float) return TypeWord(type);
    if (type.kind != TSqlKind::Unknown) return "expression";
    switch (value.Kind()) {
    case TValueKind::Float: return "float";
    case TValueKind::Decimal: return "numeric";
    default: return "expression";
    }
}

[[noreturn]] void overflow(const char* from, TSqlType to)
{
    throw ESqlError(std::string("Arithmetic overflow error converting ") + from + " to data type " + TypeWord(to) + ".");
}

bool fitsInteger(vcl::Int128 v, TSqlKind kind)
{
    switch (kind) {
    case TSqlKind::TinyInt: return v >= 0 && v <= 255;
    case TSqlKind::SmallInt: return v >= INT16_MIN && v <= INT16_MAX;
    case TSqlKind::Int: return v >= INT32_MIN && v <= INT32_MAX;
    default: return v >= INT64_MIN && v <= INT64_MAX;
    }
}

// Integers as SQL Server converts to them: a decimal and a float lose their fraction, money
// is rounded half away from zero; text must spell a whole number.
TValue toInteger(const TValue& value, TSqlType to, const std::string& word)
{
    const bool bit = to.kind == TSqlKind::Bit;
    vcl::Int128 number = 0;
    switch (value.Kind()) {
    case TValueKind::Integer: number = value.AsInteger(); break;
    case TValueKind::Float: {
        const double d = std::trunc(value.AsFloat());
        if (!std::isfinite(d) || d < -9.3e18 || d > 9.3e18) overflow("float", to);
        number = static_cast<vcl::Int128>(d);
        break;
    }
    case TValueKind::Decimal: {
        const vcl::TDecimal d = value.AsDecimal();
        const TSqlKind from = value.Type().kind;
        number = from == TSqlKind::Money || from == TSqlKind::SmallMoney ? vcl::DivRound(d.Unscaled, vcl::Pow10(d.Scale))
                                                                         : d.Unscaled / vcl::Pow10(d.Scale);
        break;
    }
    default: {
        std::string text = vcl::Trim(value.Bytes());
        if (text.empty()) return TValue::Null();
        int64_t parsed = 0;
        if (bit && vcl::SameText(text, "true")) parsed = 1;
        else if (bit && vcl::SameText(text, "false")) parsed = 0;
        else if (!vcl::TryStrToInt64(text, parsed)) throw ESqlError(texts::ConversionFailed(word));
        number = parsed;
    }
    }
    if (bit) return TValue::Integer(number != 0 ? 1 : 0).SetType(to);
    if (!fitsInteger(number, to.kind)) overflow(sourceWord(value), to);
    return TValue::Integer(static_cast<int64_t>(number)).SetType(to);
}

// Money and decimals stay exact: rounded to the type's scale, never through a double unless
// the value was one.
TValue toExact(const TValue& value, TSqlType to, const std::string& word)
{
    vcl::TDecimal number;
    switch (value.Kind()) {
    case TValueKind::Decimal: number = value.AsDecimal(); break;
    case TValueKind::Integer: number = vcl::TDecimal{value.AsInteger(), 0}; break;
    case TValueKind::Float:
        // At its shortest decimal form, half away from zero, as a statement converts a float
        // (0.125 to two places is 0.13, not the binary value's 0.12).
        if (!std::isfinite(value.AsFloat())) throw ESqlError(texts::ConversionFailed(word));
        if (!vcl::TDecimal::TryFromDouble(value.AsFloat(), to.scale, number))
            overflow(sourceWord(value), to);
        break;
    default: {
        const std::string text = vcl::Trim(value.Bytes());
        if (text.empty()) return TValue::Null();
        if (!vcl::TDecimal::TryParse(text, number)) throw ESqlError(texts::ConversionFailed(word));
    }
    }
    vcl::TDecimal scaled;
    const bool fits =
        number.TryRescale(to.scale, scaled) &&
        (to.kind == TSqlKind::Money        ? scaled.Unscaled >= INT64_MIN && scaled.Unscaled <= INT64_MAX
         : to.kind == TSqlKind::SmallMoney ? scaled.Unscaled >= INT32_MIN && scaled.Unscaled <= INT32_MAX
                                           : vcl::FitsPrecision(scaled.Unscaled, to.precision));
    if (!fits) overflow(value.Type().kind == TSqlKind::Unknown || value.Kind() == TValueKind::Text ? "numeric" : sourceWord(value), to);
    return TValue::Decimal(scaled).SetType(to);
}

TValue toFloat(const TValue& value, const std::string& word)
{
    const TSqlType to = TSqlType::Of(TSqlKind::Float);
    switch (value.Kind()) {
    case TValueKind::Float: return TValue(value).SetType(to);
    case TValueKind::Decimal: return TValue::Float(std::strtod(value.ToText().c_str(), nullptr)).SetType(to);
    case TValueKind::Integer: return TValue::Float(static_cast<double>(value.AsInteger())).SetType(to);
    default: break;
    }
    std::string text = vcl::Trim(value.Bytes());
    if (text.empty()) return TValue::Null();
    char* end = nullptr;
    double number = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(number)) throw ESqlError(texts::ConversionFailed(word));
    return TValue::Float(number).SetType(to);
}

// A numeric type's conversion; false for the other kinds.
bool convertNumber(const TValue& value, TSqlType to, const std::string& word, TValue& out)
{
    if (to.IsInteger()) out = toInteger(value, to, word);
    else if (to.IsExact()) out = toExact(value, to, word);
    else if (to.kind == TSqlKind::Float) out = toFloat(value, word);
    else return false;
    return true;
}

// datetime and smalldatetime through the one reader of dates: a text as SQL Server reads it
// (241, 242), a number as days since 1900-01-01 (8115); the stored form.
TValue toDate(const TValue& value, dates::TKind kind, TSqlType type)
{
    dates::TDate d;
    bool fits = true;
    switch (value.Kind()) {
    case TValueKind::Text: d = dates::ReadOrRaise(value.Bytes(), kind); break;
    case TValueKind::Integer: fits = dates::FromDays(value.AsInteger(), kind, d); break;
    case TValueKind::Float: fits = dates::FromDays(value.AsFloat(), kind, d); break;
    case TValueKind::Decimal: fits = dates::FromDays(value.AsDecimal(), kind, d); break;
    case TValueKind::Blob:
        throw ESqlError(std::string("The local server does not convert binary data to ") + dates::KindWord(kind) + ".");
    case TValueKind::Null: return TValue::Null().SetType(type);
    }
    if (!fits) throw ESqlError(texts::DateArithmeticOverflow(dates::KindWord(kind)));
    return TValue::Text(dates::StoredText(d)).SetType(type);
}


}  // namespace

TValue ConvertToType(const TValue& value, TSqlType type)
{
    if (value.IsNull()) return TValue::Null().SetType(type);
    TValue out;
    if (convertNumber(value, type, TypeWord(type), out)) return out;
    if (type.kind == TSqlKind::Date)
        return toDate(value, type.IsSmallDateTime() ? dates::TKind::SmallDateTime : dates::TKind::DateTime, type);
    return TValue(value).SetType(type);
}

TValue ConvertToType(const TValue& value, const std::string& declaredType)
{
    const TTypeInfo info = MapDeclaredType(declaredType);
    using F = TSqlFieldType;
    TSqlType type = TypeOfDeclared(declaredType);
    switch (info.type) {
    case F::ftSmallint:
    case F::ftInteger:
    case F::ftWord:
    case F::ftLargeint:
    case F::ftAutoInc:
        if (!type.IsInteger()) type = TSqlType::Of(TSqlKind::BigInt);
        break;
    case F::ftBoolean: type = TSqlType::Of(TSqlKind::Bit); break;
    case F::ftCurrency:
    case F::ftBCD:
        if (!type.IsExact()) type = TSqlType::Of(TSqlKind::Decimal, info.precision > 0 ? info.precision : 18, info.scale);
        break;
    case F::ftFloat: type = TSqlType::Of(TSqlKind::Float); break;
    default: break;
    }
    if (value.IsNull()) return TValue::Null().SetType(type);
    TValue out;
    if (convertNumber(value, type, typeWord(declaredType), out)) return out;
    if (dates::TKind kind; dates::KindOfDeclared(declaredType, kind)) return toDate(value, kind, type);
    switch (info.type) {
    case F::ftBytes:
    case F::ftVarBytes:
    case F::ftBlob:
        return (value.Kind() == TValueKind::Blob ? TValue(value) : TValue::Blob(value.ToText())).SetType(type);
    case F::ftUnknown:
    case F::ftVariant:
        return value;
    default:
        return (value.Kind() == TValueKind::Text ? TValue(value) : TValue::Text(value.ToText())).SetType(type);
    }
}

}  // namespace sqlserver
