// The typer's function calls: aggregates, the functions it types, window clauses.
#include "platform/sqlserver/SqlTyper.h"

#include "platform/core/SysUtils.h"

namespace sqlserver::typing {

int TTyper::parseCall(uint32_t& i)
{
    TExpr e;
    e.first = i;
    const std::string name = vcl::LowerCase(NameOf(sql_, t_[i]));
    i += 2;
    bool distinct = false;
    std::vector<int> args;
    if (op(i, "*")) {
        ++i;
    } else if (!op(i, ")")) {
        if (word(i, "DISTINCT")) {
            distinct = true;
            ++i;
        }
        if (name == "convert") {
            // CONVERT(type, value [, style])
            const uint32_t typeFirst = i;
            const TSqlType to = typeAt(i);
            const std::string typeText = source(typeFirst, i);
            expectOp(i, ",");
            const int inner = parseExpr(i);
            if (op(i, ",")) throw TNotRead{};
            expectOp(i, ")");
            e.kids.push_back(inner);
            e.last = i;
            if (to.kind == TSqlKind::Unknown || to.kind == TSqlKind::Date || to.kind == TSqlKind::Blob)
                throw TNotRead{};
            e.text = -1;
            TExpr c = e;
            const int n = castTo(std::move(c), inner, to, typeText);
            if (nodes_[static_cast<size_t>(n)].text < 0) {
                setText(n, "CAST(" + emit(inner) + " AS " + typeText + ")");
                changed_ = true;
            }
            return n;
        }
        while (true) {
            args.push_back(parseExpr(i));
            if (!op(i, ",")) break;
            ++i;
        }
    }
    if (word(i, "FILTER") || word(i, "OVER")) throw TNotRead{};
    expectOp(i, ")");
    // A window function: the exact sums and averages have no window form, and an average of
    // integers is rewritten into two aggregates that OVER cannot follow.
    const bool windowed =
        word(i, "OVER") || (word(i, "FILTER") && op(i + 1, "(") && word(skipBalanced(i + 2, {}) + 1, "OVER"));
    if (windowed && (name == "sum" || name == "avg" || name == "total") && !args.empty() &&
        (nodes_[static_cast<size_t>(args[0])].type.IsExact() || name == "avg"))
        throw TNotRead{};
    e.kids = args;
    e.last = i;
    // Functions that hand on a value hand on arithmetic SQLite did on a parameter.
    if (name == "abs" || name == "round" || name == "coalesce" || name == "ifnull" || name == "isnull" ||
        name == "nullif" || name == "min" || name == "max")
        for (int k : args)
            if (nodes_[static_cast<size_t>(k)].untypedArithmetic) e.untypedArithmetic = true;
    const TSqlType a = args.empty() ? TSqlType{} : nodes_[static_cast<size_t>(args[0])].type;
    auto call = [&](TText text) {
        e.text = keep(std::move(text));
        changed_ = true;
    };
    if ((name == "sum" || name == "avg" || name == "total") && args.size() == 1 && a.IsExact()) {
        const std::string d = distinct ? "d(" : "(";
        if (name == "avg") {
            e.type = a.kind == TSqlKind::Decimal ? TSqlType::Of(TSqlKind::Decimal, 38, std::max<int>(a.scale, 6))
                                                 : TSqlType::Of(TSqlKind::Money, 19, 4);
            call("mw_xavg" + d + emit(args[0]) + ", " + std::to_string(e.type.scale - a.scale) + ", " +
                 limits(e.type) + ", " + overflowText("expression", e.type) + ")");
        } else {
            e.type = a.kind == TSqlKind::Decimal ? TSqlType::Of(TSqlKind::Decimal, 38, a.scale)
                                                 : TSqlType::Of(TSqlKind::Money, 19, 4);
            call("mw_xsum" + d + emit(args[0]) + ", " + limits(e.type) + ", " + overflowText("expression", e.type) + ")");
        }
    } else if ((name == "sum" || name == "avg") && args.size() == 1 && a.IsInteger() &&
               !nodes_[static_cast<size_t>(args[0])].hasParam && !containsParam(args[0])) {
        // In int (bigint for bigints) as SQL Server keeps them: past its range on the way
        // the sum overflows; the average is cut toward zero.
        e.type = a.kind == TSqlKind::BigInt ? a : TSqlType::Of(TSqlKind::Int);
        const std::string range = e.type.kind == TSqlKind::BigInt ? "5, 19, " : "4, 10, ";
        call("mw_x" + name + (distinct ? "d(" : "(") + emit(args[0]) + (name == "avg" ? ", 0, " : ", ") + range +
             overflowText("expression", e.type) + ")");
    } else if (name == "sum" && args.size() == 1 && a.IsInteger()) {
        e.type = a.kind == TSqlKind::BigInt ? a : TSqlType::Of(TSqlKind::Int);
    } else if ((name == "min" || name == "max") && args.size() == 1) {
        e.type = a;
        if (a.kind == TSqlKind::Text && !isTextColumn(args[0])) {
            setText(args[0], collated(args[0]));
            changed_ = true;
        }
    } else if (name == "count") {
        e.type = TSqlType::Of(TSqlKind::Int);
        if (distinct && a.kind == TSqlKind::Text && !isTextColumn(args[0])) {
            setText(args[0], collated(args[0]));
            changed_ = true;
        }
    } else if (name == "abs" && args.size() == 1) {
        e.type = a;
        if (a.IsWide() || a.kind == TSqlKind::Money || a.kind == TSqlKind::SmallMoney)
            call("mw_xabs(" + emit(args[0]) + ", " + limits(a) + ", " + overflowText("expression", a) + ")");
        if (untypedValue(nodes_[static_cast<size_t>(args[0])])) e.untyped = TExpr::Abs;
    } else if (name == "round" && args.size() >= 2 && a.IsExact()) {
        e.type = a;
        const TExpr& digits = nodes_[static_cast<size_t>(args[1])];
        call("mw_xround(" + emit(args[0]) + ", " + std::to_string(a.scale) + ", " + emit(args[1]) + ", " +
             limits(a) + ", " + overflowText("expression", a) + (args.size() > 2 ? ", " + emit(args[2]) : "") +
             ")");
        (void)digits;
    } else if (name == "round" && (args.size() == 2 || args.size() == 3) && a.IsInteger()) {
        // To tens, hundreds... for negative digits, in the range of int (bigint).
        e.type = a.kind == TSqlKind::BigInt ? a : TSqlType::Of(TSqlKind::Int);
        call("mw_iround(" + emit(args[0]) + ", " + emit(args[1]) + ", " + std::to_string(intKind(e.type)) +
             (args.size() > 2 ? ", " + emit(args[2]) : "") + ")");
    } else if (name == "round" && !args.empty()) {
        e.type = a;
        e.untypedRound = args.size() == 2 && (a.kind == TSqlKind::Unknown || a.kind == TSqlKind::Text);
    } else if (name == "coalesce" || name == "ifnull" || name == "isnull") {
        e.type = name == "isnull" && !args.empty() && a.kind != TSqlKind::Null && a.kind != TSqlKind::Unknown ? a : unify(args);
        if (name == "isnull") {
            if (args.size() != 2) throw TNotRead{};
            if (e.type.IsExact() || e.type.kind == TSqlKind::Float) {
                call("ifnull(" + emitAs(args[0], e.type) + ", " + emitAs(args[1], e.type) + ")");
            } else {
                call("ifnull(" + emit(args[0]) + ", " + emit(args[1]) + ")");
            }
        }
    } else if (name == "nullif" && args.size() == 2) {
        e.type = a;
        std::vector<int> copy = args;
        compare(copy, true);
    } else if (name == "mw_xtype" && args.size() == 2 && t_[nodes_[static_cast<size_t>(args[1])].first].kind == TTokenKind::String) {
        // A view's exact column, marked with its type when the view was made.
        const std::string_view quoted = text(nodes_[static_cast<size_t>(args[1])].first);
        e.type = TypeOfDeclared(quoted.substr(1, quoted.size() >= 2 ? quoted.size() - 2 : 0));
    } else if (name == "mw_float") {
        e.type = TSqlType::Of(TSqlKind::Float);
        if (a.IsExact()) call("mw_xreal(" + emit(args[0]) + ", " + std::to_string(a.scale) + ")");
    } else if ((name == "lag" || name == "lead" || name == "first_value" || name == "last_value" ||
                name == "nth_value") &&
               !args.empty()) {
        // Values handed on from other rows, in their own form; a default in the value's.
        e.type = a;
        if ((name == "lag" || name == "lead") && args.size() == 3 && (a.IsExact() || a.kind == TSqlKind::Float))
            call(name + "(" + emit(args[0]) + ", " + emit(args[1]) + ", " + emitAs(args[2], a) + ")");
    } else if (name == "row_number" || name == "rank" || name == "dense_rank" || name == "ntile") {
        e.type = TSqlType::Of(TSqlKind::BigInt);
    } else if (name == "percent_rank" || name == "cume_dist") {
        e.type = TSqlType::Of(TSqlKind::Float);
    } else {
        if (textFunction(name)) e.type = TSqlType::Of(TSqlKind::Text);
        for (int k : args) textOf(k);
    }
    const int n = add(std::move(e));
    return windowClauses(i, n);
}

// FILTER (WHERE expr) and OVER (PARTITION BY ... ORDER BY ... [frame]) after a call: a
// node over the call and the clauses' expressions. A window named in a WINDOW clause is not
// read, nor a RANGE frame of offsets (a distance in the keys' values, counts of units for
// an exact key).
int TTyper::windowClauses(uint32_t& i, int call)
{
    if (!word(i, "FILTER") && !word(i, "OVER")) return call;
    TExpr w;
    w.first = nodes_[static_cast<size_t>(call)].first;
    w.type = nodes_[static_cast<size_t>(call)].type;
    w.kids.push_back(call);
    if (word(i, "FILTER")) {
        ++i;
        expectOp(i, "(");
        if (!word(i, "WHERE")) throw TNotRead{};
        ++i;
        w.kids.push_back(parseExpr(i));
        expectOp(i, ")");
    }
    if (word(i, "OVER")) {
        ++i;
        expectOp(i, "(");
        if (word(i, "PARTITION") && word(i + 1, "BY")) {
            i += 2;
            while (true) {
                w.kids.push_back(parseExpr(i));
                if (!op(i, ",")) break;
                ++i;
            }
        }
        if (word(i, "ORDER") && word(i + 1, "BY")) {
            i += 2;
            while (true) {
                w.kids.push_back(parseExpr(i));
                if (word(i, "ASC") || word(i, "DESC")) ++i;
                if (word(i, "NULLS")) i += 2;
                if (!op(i, ",")) break;
                ++i;
            }
        }
        if (word(i, "ROWS") || word(i, "RANGE") || word(i, "GROUPS")) {
            const bool range = word(i, "RANGE");
            const uint32_t end = skipBalanced(i, {});
            for (uint32_t k = i + 1; range && k < end; ++k)
                if (!(word(k, "BETWEEN") || word(k, "AND") || word(k, "UNBOUNDED") || word(k, "PRECEDING") ||
                      word(k, "FOLLOWING") || word(k, "CURRENT") || word(k, "ROW") || word(k, "EXCLUDE") ||
                      word(k, "NO") || word(k, "OTHERS") || word(k, "TIES") || word(k, "GROUP")))
                    throw TNotRead{};
            i = end;
        }
        expectOp(i, ")");
    }
    w.last = i;
    return add(std::move(w));
}

// Functions whose value is text, so that it compares and orders in the server's collation.
bool TTyper::textFunction(const std::string& name)
{
    for (const char* f : {"upper", "lower", "ltrim", "rtrim", "trim", "substr", "substring", "replace"})
        if (name == f) return true;
    return false;
}

}  // namespace sqlserver::typing
