// The typer's rewritten text: written out once, without recursion, from its parts; chains of
// arithmetic as calls of the exact functions; a value converted to another type as SQL Server
// converts it.
#include "platform/sqlserver/SqlTyper.h"

#include <cstdio>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/SqlFunctionList.h"
#include "platform/sqlserver/Sqlite.h"

namespace sqlserver::typing {

namespace {

// value, of type from, converted to type to as SQL Server converts it when the statement runs.
TText convertCall(const TText& value, TSqlType from, TSqlType to, convert::TMode mode)
{
    return "mw_cvt(" + value + ", " + QuoteString(TypeDeclaration(from)) + ", " + QuoteString(TypeDeclaration(to)) +
           ", " + std::to_string(static_cast<int>(mode)) + ")";
}

}  // namespace

std::string TTyper::source(uint32_t first, uint32_t last) const
{
    if (first >= last) return {};
    const size_t from = t_[first].pos;
    return sql_.substr(from, t_[last - 1].pos + t_[last - 1].len - from);
}

// Whether text is the node's text as a chain step or a concatenation made it.
bool TTyper::isTextOf(const TText& text, int n, int made) const
{
    const std::vector<TPart>& parts = text.Parts();
    return made >= 0 && nodes_[static_cast<size_t>(n)].text == made && parts.size() == 1 &&
           parts[0].kind == TPart::Kept && parts[0].index == made;
}

// Writes text out, without recursion: a chain of n operators nests its nodes n deep.
std::string TTyper::render(TText text)
{
    struct TFrame {
        TPart::TKind kind;  // Kept or Source
        int index;
        size_t next = 0;
        size_t at = 0;  // Source: the end of what is written of the node's text
    };
    std::string out;
    std::vector<TFrame> stack;
    auto push = [&](TPart::TKind kind, int index) {
        if (kind == TPart::Chain) {
            kind = TPart::Kept;
            index = keep(chainText(index));
        }
        if (kind == TPart::Source) {
            const TExpr& e = nodes_[static_cast<size_t>(index)];
            if (e.first >= e.last) return;
            stack.push_back(TFrame{kind, index, 0, t_[e.first].pos});
        } else {
            stack.push_back(TFrame{kind, index, 0, 0});
        }
    };
    push(TPart::Kept, keep(std::move(text)));
    while (!stack.empty()) {
        TFrame& f = stack.back();
        if (f.kind == TPart::Kept) {
            const std::vector<TPart>& parts = texts_[static_cast<size_t>(f.index)];
            if (f.next == parts.size()) {
                stack.pop_back();
                continue;
            }
            const TPart& part = parts[f.next++];
            if (part.kind == TPart::Literal) {
                out += part.literal;
                continue;
            }
            const TPart::TKind kind = part.kind;
            const int index = part.index;
            push(kind, index);
            continue;
        }
        const TExpr& e = nodes_[static_cast<size_t>(f.index)];
        while (f.next < e.kids.size() &&
               nodes_[static_cast<size_t>(e.kids[f.next])].first >= nodes_[static_cast<size_t>(e.kids[f.next])].last)
            ++f.next;
        if (f.next == e.kids.size()) {
            const size_t end = t_[e.last - 1].pos + t_[e.last - 1].len;
            out.append(sql_, f.at, end - f.at);
            stack.pop_back();
            continue;
        }
        const int k = e.kids[f.next++];
        const TExpr& kid = nodes_[static_cast<size_t>(k)];
        out.append(sql_, f.at, t_[kid.first].pos - f.at);
        f.at = t_[kid.last - 1].pos + t_[kid.last - 1].len;
        if (kid.text >= 0) push(TPart::Kept, kid.text);
        else push(TPart::Source, k);
    }
    return out;
}

// The text of a chain of arithmetic ending at node n: one call of the exact or integer
// function for a step alone, as SqlExact.cpp has them; longer chains (and reals' of any length)
// one call of mw_xchain, mw_ichain or mw_rchain per chainCall_ steps, each call the next one's value so far, so that SQLite
// reads nested calls only a few deep however long the chain.
TText TTyper::chainText(int n) const
{
    std::vector<const TChainStep*> steps;
    for (int k = n; k >= 0;) {
        const TChainStep& step = chains_[static_cast<size_t>(nodes_[static_cast<size_t>(k)].chain)];
        steps.push_back(&step);
        k = step.prev;
    }
    std::reverse(steps.begin(), steps.end());
    const TText acc = TText::Of(TPart::Kept, steps.front()->acc);
    auto operand = [](const TChainStep* step) { return TText::Of(TPart::Kept, step->operand); };
    const TChainStep::TKind kind = steps.front()->kind;
    if (steps.size() == 1 && kind != TChainStep::Real) {
        const TChainStep& s = *steps.front();
        const std::string o(1, s.op);
        if (kind == TChainStep::Integer)
            return "mw_iop(" + acc + ", " + operand(&s) + ", '" + o + "', " + std::to_string(intKind(s.type)) + ")";
        const std::string tail = ", " + limits(s.type) + ", " + overflowText("expression", s.type) + ")";
        if (s.op == '*' || s.op == '/')
            return std::string(s.op == '*' ? "mw_xmul(" : "mw_xdiv(") + acc + ", " + operand(&s) + ", " +
                   std::to_string(s.shift) + tail;
        TText left = acc;
        if (s.from != s.type.scale)
            left = "mw_xre(" + acc + ", " + std::to_string(s.from) + ", " + std::to_string(s.type.scale) + tail;
        return std::string(s.op == '+' ? "mw_xadd(" : "mw_xsub(") + left + ", " + operand(&s) + tail;
    }
    const size_t calls = (steps.size() + static_cast<size_t>(chainCall_) - 1) / static_cast<size_t>(chainCall_);
    TText out;
    for (size_t c = calls; c-- > 0;) {
        // The steps in the call's own words: exact "<op><from>,<to>,<shift>,<kind>,<precision>"
        // (the value so far rescaled from one scale to the other before + and -), integer
        // "<op><kind>", real "<op>".
        std::string spec;
        const size_t first = c * static_cast<size_t>(chainCall_);
        const size_t last = std::min(steps.size(), first + static_cast<size_t>(chainCall_));
        for (size_t k = first; k < last; ++k) {
            const TChainStep& s = *steps[k];
            spec += s.op;
            if (kind == TChainStep::Real) continue;
            if (kind == TChainStep::Integer) {
                spec += std::to_string(intKind(s.type));
                continue;
            }
            const bool sum = s.op == '+' || s.op == '-';
            spec += std::to_string(s.from) + "," + std::to_string(sum ? s.type.scale : s.from) + "," +
                    std::to_string(s.shift) + "," + std::to_string(rangeKind(s.type)) + "," +
                    std::to_string(s.type.kind == TSqlKind::Decimal ? s.type.precision : 38) + " ";
        }
        out += std::string(kind == TChainStep::Integer ? "mw_ichain('" : kind == TChainStep::Real ? "mw_rchain('" : "mw_xchain('") +
               spec + "', ";
    }
    out += acc;
    for (size_t c = 0; c < calls; ++c) {
        const size_t first = c * static_cast<size_t>(chainCall_);
        const size_t last = std::min(steps.size(), first + static_cast<size_t>(chainCall_));
        for (size_t k = first; k < last; ++k) out += ", " + operand(steps[k]);
        out += ")";
    }
    return out;
}

// The node's value written in the representation of type to (exact types: counts of
// units at to's scale), converted as SQL Server converts.
TText TTyper::emitAs(int n, TSqlType to, const char* from)
{
    const TExpr& e = nodes_[static_cast<size_t>(n)];
    const TSqlType t = e.type;
    const TExpr::TKind kind = e.kind;
    if (to.IsExact()) {
        if (kind == TExpr::Null) return "NULL";
        if (t.kind == TSqlKind::Date) {
            // Its stored form is no number, and SQL Server's reading of a date-time as one is not
            // served: refused, not read as text that fails to be a number.
            refuse(n, TRefusal::DateToExact, {TypeWord(t), TypeWord(to)});
            return emit(n);
        }
        if (t.kind == TSqlKind::Blob) {
            // Bytes become no number: the conversion refuses them as it runs (a null stays null).
            changed_ = true;
            return convertCall(emit(n), t, to, convert::TMode::Cast);
        }
        if (kind == TExpr::Literal && (t.IsExact() || t.IsInteger())) {
            TDecimal scaled;
            if (!e.literal.TryRescale(to.scale, scaled) || !fits(scaled.Unscaled, to)) {
                refuse(n, TRefusal::ConstantOverflow, {from ? from : t.IsInteger() ? "expression" : "numeric", TypeWord(to)});
                return "NULL";
            }
            changed_ = true;
            return unitsText(scaled.Unscaled, to);
        }
        if (e.untypedArithmetic) {
            refuse(n, TRefusal::ParameterArithmetic);
            return emit(n);
        }
        if (e.untyped == TExpr::Paren || e.untyped == TExpr::Negate || e.untyped == TExpr::Abs) {
            // The sign and ABS on the value once it is exact, as SQLite would through a double.
            changed_ = true;
            const TExpr::TUntyped untyped = e.untyped;
            const TText inner = emitAs(e.kids[0], to, from);
            if (untyped == TExpr::Paren) return "(" + inner + ")";
            if (to.IsWide())
                return std::string(untyped == TExpr::Abs ? "mw_xabs(" : "mw_xneg(") + inner + ", " + limits(to) +
                       ", " + overflowText("expression", to) + ")";
            if (untyped == TExpr::Abs) return "abs(" + inner + ")";
            return "mw_xsub(0, " + inner + ", " + limits(to) + ", " + overflowText("expression", to) + ")";
        }
        if (e.untypedRound) {
            // SQLite's round would go through a double; round the value exactly at to's scale.
            changed_ = true;
            const int digits = e.kids[1];
            return "mw_xround(" + emitAs(e.kids[0], to, from) + ", " + std::to_string(to.scale) + ", " +
                   emit(digits) + ", " + limits(to) + ", " + overflowText("expression", to) + ")";
        }
        if (t.IsExact()) {
            // As it is when every value of t is one of to in the same form.
            if (t.scale == to.scale && t.IsWide() == to.IsWide() &&
                ((t.kind == to.kind && (t.kind != TSqlKind::Decimal || t.precision <= to.precision)) ||
                 wider(to, t)))
                return emit(n);
            changed_ = true;
            return "mw_xre(" + emit(n) + ", " + std::to_string(t.scale) + ", " + std::to_string(to.scale) + ", " +
                   limits(to) + ", " + overflowText(from ? from : "numeric", to) + ")";
        }
        changed_ = true;
        const char* source = from ? from : t.IsInteger() ? "expression" : t.kind == TSqlKind::Float ? "float" : "numeric";
        return "mw_xin(" + emit(n) + ", " + std::to_string(to.scale) + ", " + limits(to) + ", " +
               overflowText(source, to) + ")";
    }
    if (to.IsReal() && !t.IsReal() && kind != TExpr::Null && t.kind != TSqlKind::Null && t.kind != TSqlKind::Unknown)
        // A float32, rounded as SQL Server converts to one.
        return convertTo(n, to, convert::TMode::Cast);
    if (to.kind == TSqlKind::Text && t.kind == TSqlKind::Float) {
        // A float as text: six digits at most, as SQL Server converts one (style 0).
        changed_ = true;
        return "mw_ftext(" + emit(n) + ")";
    }
    if (!t.IsExact()) return emit(n);
    changed_ = true;
    if (to.kind == TSqlKind::Float) return "mw_xreal(" + emit(n) + ", " + std::to_string(t.scale) + ")";
    // Any value but zero is a bit of 1.
    if (to.kind == TSqlKind::Bit) return "mw_xbit(" + emit(n) + ")";
    if (to.IsInteger())
        // Money rounds to a whole number as SQL Server converts it; decimals are cut.
        return "mw_xint(" + emit(n) + ", " + std::to_string(t.scale) + ", " + std::to_string(intKind(to)) +
               (isMoney(t) ? ", 1)" : ")");
    // Text: money with two places (as CAST and every implicit conversion of it to varchar
    // give it), decimals with every place.
    return "mw_xtext(" + emit(n) + ", " + std::to_string(t.scale) + (isMoney(t) ? ", 2)" : ")");
}

// The node's value converted to type to as SQL Server converts it (CAST, a store, an
// assignment: mode), in to's form: every pair of types passes here. Exact targets and sources
// keep their exact functions (emitAs); integers their range checks; the rest that SQLite does not
// convert as SQL Server does goes through mw_cvt (convert::Convert).
TText TTyper::convertTo(int n, TSqlType to, convert::TMode mode)
{
    const TExpr& e = nodes_[static_cast<size_t>(n)];
    const TSqlType from = e.type;
    if (to.kind == TSqlKind::Unknown || to.kind == TSqlKind::Null || e.kind == TExpr::Null) return emit(n);
    if (from == to) return emit(n);
    if ((mode == convert::TMode::Store || mode == convert::TMode::Assign) && refusedImplicitly(n, to)) return emit(n);
    auto general = [&]() -> TText {
        changed_ = true;
        return convertCall(emit(n), from, to, mode);
    };
    if (to.kind == TSqlKind::Date) {
        // datetime holds every smalldatetime as it is.
        if (from.kind == TSqlKind::Date && !to.IsSmallDateTime()) return emit(n);
        return dateOf(n, to);
    }
    if (from.kind == TSqlKind::Date && to.kind == TSqlKind::Float && !to.IsReal()) {
        changed_ = true;
        return "mw_date_float(" + emit(n) + ")";
    }
    if (from.kind == TSqlKind::Date && (to.kind == TSqlKind::Int || to.kind == TSqlKind::BigInt)) {
        changed_ = true;
        return "mw_date_int(" + emit(n) + ")";
    }
    if (to.IsExact()) return emitAs(n, to);
    // An exact value's own rules make numbers and text of it; bytes of it are the general
    // conversion's to refuse, as of every other number.
    if (from.IsExact() && to.kind != TSqlKind::Blob) {
        // Text of an exact value past its length fails; an unbounded one is its text.
        if (to.kind == TSqlKind::Text && to.length != 0 && to.length != TSqlType::kMax) return general();
        if (to.kind == TSqlKind::Float && to.IsReal()) return general();
        return emitAs(n, to);
    }
    switch (to.kind) {
    case TSqlKind::Bit:
    case TSqlKind::TinyInt:
    case TSqlKind::SmallInt:
    case TSqlKind::Int:
    case TSqlKind::BigInt:
        if (from.kind == TSqlKind::Blob || from.kind == TSqlKind::Date) return general();
        if (!needsIntegerConversion(from, to)) return emit(n);
        return integerOf(n, to, mode == convert::TMode::Store ? "mw_icheck" : "mw_icast");
    case TSqlKind::Float:
        if (from.kind == TSqlKind::Float && (!to.IsReal() || from.IsReal())) return emit(n);
        // An integer as SQLite's REAL, so that arithmetic on it is a float's.
        if (from.IsInteger() && !to.IsReal()) {
            changed_ = true;
            return "CAST(" + emit(n) + " AS REAL)";
        }
        return general();
    case TSqlKind::Text: {
        const bool bounded = to.length > 0;
        if (from.kind == TSqlKind::Date) return dateText(n, 0, to);
        if (from.kind == TSqlKind::Text) {
            // Text fits another text when nothing is cut or padded.
            const bool cut = bounded && mode != convert::TMode::Store &&
                             (from.length == 0 || from.length == TSqlType::kMax || from.length > to.length ||
                              (from.IsUnicode() && !to.IsUnicode()));
            // char and nchar are padded to their length.
            if (!cut && !(to.IsFixed() && bounded)) return emit(n);
            return general();
        }
        if (from.kind == TSqlKind::Unknown && mode == convert::TMode::Store && !to.IsFixed()) return emit(n);
        if (bounded || from.kind == TSqlKind::Unknown) return general();
        if (from.kind == TSqlKind::Float) return emitAs(n, to);
        changed_ = true;
        return "CAST(" + emit(n) + " AS TEXT)";
    }
    case TSqlKind::Blob:
        if (from.kind == TSqlKind::Blob && (to.length <= 0 || (from.length > 0 && from.length <= to.length && !to.IsFixed())))
            return emit(n);
        if ((from.kind == TSqlKind::Unknown || from.kind == TSqlKind::Blob) && mode == convert::TMode::Store) return emit(n);
        return general();
    default: return emit(n);
    }
}

// Whether node n's value may not be stored or assigned into type to without a CAST or CONVERT
// (SQL Server's 257: a date-time becomes a number only when told); marks the node refused.
bool TTyper::refusedImplicitly(int n, TSqlType to)
{
    const TSqlType from = nodes_[static_cast<size_t>(n)].type;
    if (from.kind != TSqlKind::Date || !(to.IsInteger() || to.IsExact() || to.kind == TSqlKind::Float)) return false;
    refuse(n, TRefusal::ImplicitConversion, {TypeWord(from), TypeWord(to)});
    return true;
}

// The node's value as a datetime or smalldatetime (to), in the stored form, read as SQL Server
// converts its type (SqlDates' mw_date): text in the forms SQL Server reads, or 241 or 242; a
// number as days. A value of no declared type is read as text is.
TText TTyper::dateOf(int n, TSqlType to)
{
    const TSqlType from = nodes_[static_cast<size_t>(n)].type;
    const std::string target = to.IsSmallDateTime() ? "'smalldatetime'" : "'datetime'";
    changed_ = true;
    if (from.kind == TSqlKind::Text)
        return "mw_date(" + emit(n) + ", " + target + ", '" + (from.IsUnicode() ? "nvarchar" : "varchar") + "')";
    if (from.kind == TSqlKind::Date) return "mw_date(" + emit(n) + ", " + target + ", '" + TypeWord(from) + "')";
    if (from.IsExact() || from.IsInteger() || from.kind == TSqlKind::Float)
        return "mw_date(" + daysOf(n) + ", " + target + ", '" + TypeWord(from) + "')";
    return "mw_date(" + emit(n) + ", " + target + ")";
}

// A date-time as text in a style of CONVERT (SqlDates' mw_date_text; CAST and every implicit
// conversion write style 0, 'Mar  4 2026 12:00AM'), cut to the text's length as SQL Server cuts it.
TText TTyper::dateText(int n, int style, TSqlType to)
{
    changed_ = true;
    TText styled = "mw_date_text(" + emit(n) + ", " + std::to_string(style) + ")";
    if (to.IsFixed() && to.length > 0)
        return convertCall(styled, TSqlType::Text(TSqlType::kMax), to, convert::TMode::Cast);
    if (to.length > 0 && to.length != TSqlType::kMax)
        styled = "substr(" + styled + ", 1, " + std::to_string(to.length) + ")";
    return styled;
}

// A number of days as the date functions take one: an exact value as its decimal text, others as
// they are.
TText TTyper::daysOf(int n)
{
    const TSqlType from = nodes_[static_cast<size_t>(n)].type;
    if (!from.IsExact()) return emit(n);
    return "mw_xtext(" + emit(n) + ", " + std::to_string(from.scale) + ")";
}

// Node k's value as an int, as SQL Server converts an argument that is an int (ROUND's
// places, SUBSTRING's start): money rounded, decimals and floats cut, text read as a varchar
// is, 8115 past int's range.
TText TTyper::asInteger(int k)
{
    take(k);
    const TSqlType t = nodes_[static_cast<size_t>(k)].type;
    const TSqlType to = TSqlType::Of(TSqlKind::Int);
    if (t.IsExact()) return emitAs(k, to);
    // Bytes become no number: the conversion refuses them.
    if (t.kind == TSqlKind::Blob) return convertTo(k, to, convert::TMode::Cast);
    if (!needsIntegerConversion(t, to)) return emit(k);
    return integerOf(k, to, "mw_icast");
}

// Whether a value of type from needs converting to be one of the integer type to: one of a
// narrower integer type, or null, does not.
bool TTyper::needsIntegerConversion(TSqlType from, TSqlType to)
{
    if (from.kind == TSqlKind::Null) return false;
    if (to.kind == TSqlKind::Bit) return from.kind != TSqlKind::Bit;
    return !(from.IsInteger() && intRank(from.kind) <= intRank(to.kind));
}

// Node k, not exact, converted to the integer type to by function (mw_icast as CAST converts,
// mw_icheck as a store does); to a bit by mw_bit.
TText TTyper::integerOf(int k, TSqlType to, const char* function)
{
    changed_ = true;
    if (to.kind == TSqlKind::Bit) return "mw_bit(" + emit(k) + ")";
    return std::string(function) + "(" + emit(k) + ", " + std::to_string(intKindOf(k, to)) + ")";
}

bool TTyper::fits(vcl::Int128 v, TSqlType to)
{
    if (to.kind == TSqlKind::Money) return v >= INT64_MIN && v <= INT64_MAX;
    if (to.kind == TSqlKind::SmallMoney) return v >= INT32_MIN && v <= INT32_MAX;
    return vcl::FitsPrecision(v, to.precision) && (to.IsWide() || (v >= INT64_MIN && v <= INT64_MAX));
}

// A count of units written as a value of type t is written.
std::string TTyper::unitsText(vcl::Int128 v, TSqlType t)
{
    return t.IsWide() ? exact::WideLiteral(v) : int128Text(v);
}

// Whether a value of type from always fits type to at the same scale.
bool TTyper::wider(TSqlType to, TSqlType from)
{
    if (to.kind == TSqlKind::Money) return from.kind == TSqlKind::SmallMoney || (from.kind == TSqlKind::Decimal && from.precision <= 18);
    if (to.kind == TSqlKind::Decimal) return asDecimal(from).precision <= to.precision;
    return false;
}

std::string TTyper::declaredText(TSqlType t)
{
    if (t.kind == TSqlKind::Money) return "money";
    if (t.kind == TSqlKind::SmallMoney) return "smallmoney";
    return "decimal(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
}

// A column's default converted to its type: a constant evaluated now and written as its value
// (SQLite stores a default as it is written, and every writer gets it whatever functions it
// has); one that reads the time or the connection, or whose conversion fails, as an expression
// that SQLite evaluates at each insert (and fails there, as SQL Server's does).
std::string TTyper::defaultOf(int n, TSqlType type)
{
    const std::string value = render(convertTo(n, type, convert::TMode::Store));
    const TExpr& e = nodes_[static_cast<size_t>(n)];
    bool constant = true;
    for (uint32_t k = e.first; k < e.last && constant; ++k)
        if (t_[k].kind == TTokenKind::Word && op(k + 1, "(")) {
            const TFunctionRow* row = FindFunction(vcl::LowerCase(text(k)));
            constant = row && !(row->properties & TFunctionRow::kNotConstant);
        } else if (t_[k].kind == TTokenKind::Variable) {
            constant = false;
        }
    if (!constant) return "(" + value + ")";
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT " + value;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        switch (sqlite3_column_type(stmt, 0)) {
        case SQLITE_INTEGER: out = "(" + std::to_string(sqlite3_column_int64(stmt, 0)) + ")"; break;
        case SQLITE_FLOAT: {
            char number[40];
            std::snprintf(number, sizeof number, "%.17g", sqlite3_column_double(stmt, 0));
            out = std::string("(") + number + ")";
            break;
        }
        case SQLITE_TEXT: out = QuoteString(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))); break;
        case SQLITE_NULL: out = "NULL"; break;
        default: break;
        }
    }
    sqlite3_finalize(stmt);
    return out.empty() ? "(" + value + ")" : out;
}

// A constant written as a count of units of type: SQLite stores a default as it is
// written, and every writer gets it whether or not it has the exact functions.
std::string TTyper::constantOf(int n, TSqlType type)
{
    const std::string value = render(emitAs(n, type));
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT " + value;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        notRead(nodes_[static_cast<size_t>(n)].first);
    }
    const int rc = sqlite3_step(stmt);
    std::string out;
    if (rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_INTEGER)
        out = "(" + std::to_string(sqlite3_column_int64(stmt, 0)) + ")";
    else if (TDecimal wide; rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_BLOB && type.IsWide() &&
                            exact::DecodeStored(sqlite3_column_value(stmt, 0), type.scale, wide))
        out = exact::WideLiteral(wide.Unscaled);  // a wide decimal's count in its 16-byte form
    else if (rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_NULL)
        out = "NULL";
    std::string error = rc == SQLITE_ROW ? std::string() : sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    if (!error.empty()) throw ESqlError(error);
    if (out.empty()) notRead(nodes_[static_cast<size_t>(n)].first);
    return out;
}

// Node k in collation c: SQLite orders and compares an expression's text by its bytes, and a
// column's by the column's, unless it is told.
TText TTyper::collated(int k, const TCollation& c)
{
    const TExpr& e = nodes_[static_cast<size_t>(k)];
    if (e.last == e.first + 1) return emit(k) + " COLLATE " + c.Engine();
    return "(" + emit(k) + ") COLLATE " + c.Engine();
}

// The collation of text values that meet, by SQL Server's precedence: an explicit one before
// a column's before the default; two explicit ones, or two columns', that differ do not
// resolve (468, in the words of the operation). Values of other types than text (or no known
// type) take no part.
TCollation TTyper::combine(const std::vector<int>& values, const char* operation) const
{
    TCollation out;
    bool any = false;
    for (int k : values) {
        const TExpr& e = nodes_[static_cast<size_t>(k)];
        if (e.type.kind != TSqlKind::Text && e.type.kind != TSqlKind::Unknown) continue;
        const TCollation& c = collationOf(k);
        if (!any || c.label > out.label) {
            out = c;
            any = true;
        } else if (c.label == out.label && c.label != TCollation::Default && !c.Same(out) && !internal_) {
            refuseNow(TRefusal::CollationConflict, {c.Name(), out.Name(), operation});
        }
    }
    return out;
}

// Operands compared (kids[0] with each other) in collation c: SQLite takes the first's when it
// has one, else the second's of a pair; else it is told on the first.
void TTyper::comparedIn(const std::vector<int>& kids, const TCollation& c)
{
    if (kids.empty()) return;
    const std::string_view engine = c.Engine();
    auto natural = [&](int k) { return naturalOf(k); };
    const char* first = natural(kids[0]);
    if (first && engine == first) return;
    if (!first && kids.size() == 2 && natural(kids[1]) && engine == natural(kids[1])) return;
    setText(kids[0], collated(kids[0], c));
    nodes_[static_cast<size_t>(kids[0])].natural = naturalCode(c.Engine());
    changed_ = true;
}

// One value sorted, grouped, made distinct or given to MIN or MAX, in collation c.
void TTyper::orderedIn(int k, const TCollation& c)
{
    const char* natural = naturalOf(k);
    if (natural && std::string_view(natural) == c.Engine()) return;
    setText(k, collated(k, c));
    nodes_[static_cast<size_t>(k)].natural = naturalCode(c.Engine());
    changed_ = true;
}

// A text value converted to integer type t as SQL Server converts a varchar (mw_itext).
TText TTyper::textAsInteger(int k, TSqlType t)
{
    changed_ = true;
    return "mw_itext(" + emit(k) + ", " + std::to_string(intKindOf(k, t)) + ")";
}

}  // namespace sqlserver::typing
