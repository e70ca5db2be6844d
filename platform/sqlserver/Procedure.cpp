#include "platform/sqlserver/Procedure.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/FieldTypes.h"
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
    return proc;
}

TValue ConvertToType(const TValue& value, const std::string& declaredType)
{
    if (value.IsNull()) return value;
    const TTypeInfo info = MapDeclaredType(declaredType);
    using F = TSqlFieldType;
    switch (info.type) {
    case F::ftSmallint:
    case F::ftInteger:
    case F::ftWord:
    case F::ftLargeint:
    case F::ftAutoInc:
    case F::ftBoolean: {
        const bool bit = info.type == F::ftBoolean;
        int64_t number = 0;
        switch (value.Kind()) {
        case TValueKind::Integer: number = value.AsInteger(); break;
        case TValueKind::Float: number = static_cast<int64_t>(std::trunc(value.AsFloat())); break;
        default: {
            std::string text = vcl::Trim(value.Bytes());
            if (text.empty()) return TValue::Null();
            if (bit && vcl::SameText(text, "true")) number = 1;
            else if (bit && vcl::SameText(text, "false")) number = 0;
            else if (!vcl::TryStrToInt64(text, number)) throw ESqlError(texts::ConversionFailed(typeWord(declaredType)));
        }
        }
        return TValue::Integer(bit ? (number != 0 ? 1 : 0) : number);
    }
    case F::ftCurrency:
    case F::ftBCD: {
        // Money and decimals stay exact: rounded to the declared scale, never through a double
        // unless the value was one.
        vcl::TDecimal number;
        switch (value.Kind()) {
        case TValueKind::Decimal: number = value.AsDecimal(); break;
        case TValueKind::Integer: number = vcl::TDecimal{value.AsInteger(), 0}; break;
        case TValueKind::Float: {
            char text[400];
            std::snprintf(text, sizeof text, "%.*f", info.scale, value.AsFloat());
            if (!vcl::TDecimal::TryParse(text, number)) throw ESqlError(texts::ConversionFailed(typeWord(declaredType)));
            break;
        }
        default: {
            const std::string text = vcl::Trim(value.Bytes());
            if (text.empty()) return TValue::Null();
            if (!vcl::TDecimal::TryParse(text, number)) throw ESqlError(texts::ConversionFailed(typeWord(declaredType)));
        }
        }
        vcl::TDecimal scaled;
        const TSqlType type = TypeOfDeclared(declaredType);
        const bool money = type.kind == TSqlKind::Money || type.kind == TSqlKind::SmallMoney;
        if (!number.TryRescale(info.scale, scaled) ||
            (money ? (type.kind == TSqlKind::Money ? scaled.Unscaled < INT64_MIN || scaled.Unscaled > INT64_MAX
                                                   : scaled.Unscaled < INT32_MIN || scaled.Unscaled > INT32_MAX)
                   : !vcl::FitsPrecision(scaled.Unscaled, info.precision > 0 ? info.precision : 18)))
            throw ESqlError(std::string("Arithmetic overflow error converting numeric to data type ") + TypeWord(type) + ".");
        return TValue::Decimal(scaled);
    }
    case F::ftFloat: {
        if (value.Kind() == TValueKind::Float) return value;
        if (value.Kind() == TValueKind::Decimal) return TValue::Float(std::strtod(value.ToText().c_str(), nullptr));
        if (value.Kind() == TValueKind::Integer) return TValue::Float(static_cast<double>(value.AsInteger()));
        std::string text = vcl::Trim(value.Bytes());
        if (text.empty()) return TValue::Null();
        char* end = nullptr;
        double number = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size() || !std::isfinite(number))
            throw ESqlError(texts::ConversionFailed(typeWord(declaredType)));
        return TValue::Float(number);
    }
    case F::ftBytes:
    case F::ftVarBytes:
    case F::ftBlob:
        return value.Kind() == TValueKind::Blob ? value : TValue::Blob(value.ToText());
    case F::ftUnknown:
    case F::ftVariant:
        return value;
    default:
        return value.Kind() == TValueKind::Text ? value : TValue::Text(value.ToText());
    }
}

}  // namespace sqlserver
