// The typer's function calls. A call is admitted from one list, each name with the rule that
// types it and rewrites what meets an exact value; any other name is refused as SQL Server
// refuses a function it does not have, so that no function of SQLite's own (or one of the
// engine's exact functions written by a client) receives a stored count. Names T-SQL shares
// with SQLite but means otherwise have T-SQL's meaning here (LOG, CHAR).
#include "platform/sqlserver/SqlTyper.h"

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/SqlFunctionList.h"

namespace sqlserver::typing {

namespace {

using TFunctionRule = TFunctionRow;

[[noreturn]] void refuseArguments(const TFunctionRule& rule)
{
    const std::string least = std::to_string(rule.least), most = std::to_string(rule.most);
    if (rule.most < 0) throw ESqlError(RefusalText(TRefusal::ArgumentsAtLeast, {rule.name, least}));
    if (rule.least == rule.most) throw ESqlError(RefusalText(TRefusal::Arguments, {rule.name, least}));
    throw ESqlError(RefusalText(TRefusal::ArgumentsRange, {rule.name, least, most}));
}

}  // namespace

int TTyper::parseCall(uint32_t& i)
{
    TExpr e;
    e.first = i;
    const std::string written = NameOf(sql_, t_[i]);
    const std::string name = vcl::LowerCase(written);
    e.name = name;
    i += 2;
    const TFunctionRule* rule = nullptr;
    if (name != "convert") {
        rule = FindFunction(name);
        // RAISE is SQLite's, of the triggers it runs, and only there.
        if (rule && rule->fn == TFn::Raise && !trigger_) rule = nullptr;
        // mw_float, mw_add and mw_sub are only in the bodies of views stored by earlier builds,
        // whose statement shim wrote CONVERT(float, ...) so.
        if (rule && (rule->fn == TFn::ShimFloat || rule->fn == TFn::ShimDate) && !internal_) rule = nullptr;
        // A view's body as the typer wrote it calls the engine's functions, and no others.
        if (!rule && !(internal_ && name.rfind("mw_", 0) == 0))
            refuseNow(IsUnservedFunction(name) ? TRefusal::UnservedFunction : TRefusal::UnknownFunction, {written});
    }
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
            if (word(i, "UNIQUEIDENTIFIER") && op(i + 1, ",")) {
                i += 2;
                const int inner = parseExpr(i);
                expectOp(i, ")");
                e.kids.push_back(inner);
                e.last = i;
                e.name.clear();
                return castToGuid(std::move(e), inner);
            }
            const TSqlType to = typeAt(i);
            expectOp(i, ",");
            const int inner = parseExpr(i);
            // A style: of a date-time written as text only, a number written out.
            int style = -1;
            if (op(i, ",")) {
                const uint32_t comma = i++;
                const bool number = i < size() && t_[i].kind == TTokenKind::Number && text(i).size() <= 3 &&
                                    text(i).find_first_not_of("0123456789") == std::string_view::npos;
                if (!number || nodes_[static_cast<size_t>(inner)].type.kind != TSqlKind::Date || to.kind != TSqlKind::Text)
                    notRun(comma, "CONVERT with a style");
                style = std::stoi(std::string(text(i)));
                ++i;
            }
            expectOp(i, ")");
            e.kids.push_back(inner);
            e.last = i;
            e.text = -1;
            e.name.clear();
            if (style >= 0) {
                // The style's text (SqlDates), cut to the text's length.
                take(inner);
                e.type = to;
                e.text = keep(dateText(inner, style, to));
                return add(std::move(e));
            }
            // CONVERT is no function of SQLite's: the call is always written anew.
            changed_ = true;
            TExpr c = e;
            return castTo(std::move(c), inner, to);
        }
        if (rule && rule->fn == TFn::Raise && (word(i, "IGNORE") || word(i, "ROLLBACK") || word(i, "ABORT") || word(i, "FAIL"))) {
            // RAISE's first argument is a word of SQLite's trigger program, as it stands.
            TExpr how;
            how.first = i++;
            how.last = i;
            how.type = TSqlType::Text(0);
            args.push_back(add(std::move(how)));
            if (op(i, ",")) ++i;
        }
        if (rule && ((rule->fn == TFn::DatePart && name != "year" && name != "month" && name != "day" && name != "isdate") ||
                     (rule->fn == TFn::DateDiff && !(internal_ && t_[i].kind == TTokenKind::String)))) {
            // The datepart is a word (day, dd, month...), which the date functions take as text;
            // SqlDates refuses one it does not know (155).
            if (!(i < size() && t_[i].kind == TTokenKind::Word && op(i + 1, ","))) notRead(i);
            TExpr part;
            part.first = i++;
            part.last = i;
            part.type = TSqlType::Text(0);
            part.text = keep(TText(QuoteString(vcl::LowerCase(text(part.first)))));
            changed_ = true;
            args.push_back(add(std::move(part)));
            ++i;
        }
        while (!op(i, ")")) {
            args.push_back(parseExpr(i));
            if (!op(i, ",")) break;
            ++i;
        }
    }
    if (word(i, "FILTER") || word(i, "OVER")) notRead(i);
    expectOp(i, ")");
    if (rule && (static_cast<int>(args.size()) < rule->least || (rule->most >= 0 && static_cast<int>(args.size()) > rule->most)))
        refuseArguments(*rule);
    // A window function: T-SQL's OVER (...) after the call.
    const bool windowed = word(i, "OVER");
    if (windowed && distinct) refuseNow(TRefusal::DistinctOver);
    if (rule && (rule->fn == TFn::Ranking || rule->fn == TFn::Distribution || rule->fn == TFn::Handed)) {
        // These compute over an ordered window and nothing else.
        if (!windowed) refuseNow(TRefusal::NeedsOver, {name});
        bool ordered = false;
        const uint32_t close = op(i + 1, "(") ? skipBalanced(i + 2, {}) : i;
        for (uint32_t k = i + 2; k < close && !ordered; ++k) ordered = word(k, "ORDER") && word(k + 1, "BY");
        if (!ordered) refuseNow(TRefusal::NeedsOrderedOver, {name});
    }
    if (!windowed && rule && (rule->fn == TFn::Sum || rule->fn == TFn::MinMax || rule->fn == TFn::Count)) {
        ++aggregates_;
        e.aggregate = true;
        for (int k : args)
            if (!internal_ && (readsAggregate(k) || readsSubquery(k))) refuse(k, TRefusal::AggregateOfAggregate);
    }
    e.kids = args;
    e.last = i;
    // Functions that hand on a value hand on arithmetic SQLite did on a parameter.
    if (rule && (rule->fn == TFn::Abs || rule->fn == TFn::Round || rule->fn == TFn::Coalesce ||
                 rule->fn == TFn::IsNull || rule->fn == TFn::NullIf || rule->fn == TFn::MinMax))
        for (int k : args)
            if (nodes_[static_cast<size_t>(k)].untypedArithmetic) e.untypedArithmetic = true;
    // The functions that read a float read a parameter of no declared numeric type as the varchar
    // it is sent as, as operators do (ABS hands it on to take the exact type it meets).
    if (rule && (rule->fn == TFn::CeilingFloor || rule->fn == TFn::Log) && !args.empty() &&
        sentAsText(args[0]))
        nodes_[static_cast<size_t>(args[0])].type = TSqlType::Of(TSqlKind::Text);
    const TSqlType a = args.empty() ? TSqlType{} : nodes_[static_cast<size_t>(args[0])].type;
    auto call = [&](TText text) {
        e.text = keep(std::move(text));
        changed_ = true;
    };
    auto takeAll = [&] {
        for (int k : args) take(k);
    };
    // A bit is no number to sum, average, order or round, as SQL Server has it.
    if (a.kind == TSqlKind::Bit && !internal_) {
        if (rule && (rule->fn == TFn::Sum || rule->fn == TFn::MinMax)) refuse(args[0], TRefusal::OperandType, {"bit", name});
        if (rule && (rule->fn == TFn::Abs || rule->fn == TFn::Round || rule->fn == TFn::CeilingFloor))
            refuse(args[0], TRefusal::ArgumentType, {"bit", "1", name});
    }
    // SUM and AVG add numbers only (8117).
    if (rule && rule->fn == TFn::Sum && !internal_ &&
        (a.kind == TSqlKind::Text || a.kind == TSqlKind::Date || a.kind == TSqlKind::Blob))
        refuse(args[0], TRefusal::OperandType, {TypeWord(a), name});
    // MAX and MIN compare, which text, ntext and image are not (8117).
    if (rule && rule->fn == TFn::MinMax && !internal_ && a.IsLong()) refuse(args[0], TRefusal::OperandType, {TypeWord(a), name});
    if (!rule) {
        // The typer's own forms in a view's body: types it marked, and values it wrote.
        takeAll();
        if (name == "mw_xtype" && args.size() == 2 && t_[nodes_[static_cast<size_t>(args[1])].first].kind == TTokenKind::String) {
            const std::string_view quoted = text(nodes_[static_cast<size_t>(args[1])].first);
            e.type = TypeOfDeclared(quoted.substr(1, quoted.size() >= 2 ? quoted.size() - 2 : 0));
        }
        const int n = add(std::move(e));
        return windowClauses(i, n);
    }
    switch (rule->fn) {
    case TFn::Sum:
        take(args[0]);
        if (a.IsExact()) {
            const std::string d = distinct ? "d(" : "(";
            if (name == "avg") {
                e.type = a.kind == TSqlKind::Decimal ? TSqlType::Of(TSqlKind::Decimal, 38, std::max<int>(a.scale, 6))
                                                     : TSqlType::Of(TSqlKind::Money, 19, 4);
                call("mw_xavg" + d + emit(args[0]) + ", " + std::to_string(e.type.scale - a.scale) + ", " +
                     limits(e.type) + ", " + overflowText("expression", e.type) + ")");
            } else {
                e.type = a.kind == TSqlKind::Decimal ? TSqlType::Of(TSqlKind::Decimal, 38, a.scale)
                                                     : TSqlType::Of(TSqlKind::Money, 19, 4);
                call("mw_xsum" + d + emit(args[0]) + ", " + limits(e.type) + ", " + overflowText("expression", e.type) +
                     ")");
            }
        } else if (a.IsInteger() && !nodes_[static_cast<size_t>(args[0])].hasParam && !containsParam(args[0])) {
            // In int (bigint for bigints) as SQL Server keeps them: past its range on the way
            // the sum overflows; the average is cut toward zero.
            e.type = a.kind == TSqlKind::BigInt ? a : TSqlType::Of(TSqlKind::Int);
            const std::string range = e.type.kind == TSqlKind::BigInt ? "5, 19, " : "4, 10, ";
            call("mw_x" + name + (distinct ? "d(" : "(") + emit(args[0]) + (name == "avg" ? ", 0, " : ", ") + range +
                 overflowText("expression", e.type) + ")");
        } else if (name == "sum" && a.IsInteger()) {
            e.type = a.kind == TSqlKind::BigInt ? a : TSqlType::Of(TSqlKind::Int);
        } else if (a.kind == TSqlKind::Float && !windowed) {
            // A float's sum or average past float's range fails (8115) where SQLite's is infinite.
            e.type = TSqlType::Of(TSqlKind::Float);
            call("mw_fcheck(" + name + "(" + (distinct ? "DISTINCT " : "") + emit(args[0]) + "))");
        }
        break;
    case TFn::MinMax:
        // The least and greatest of one type's values are those of their counts.
        take(args[0]);
        e.type = a;
        if (a.kind == TSqlKind::Text) orderedIn(args[0], collationOf(args[0]));
        break;
    case TFn::Count:
        // Counting distinct values compares them, which text, ntext and image are not.
        if (distinct && a.IsLong() && (a.kind == TSqlKind::Text || a.kind == TSqlKind::Blob) && !internal_) {
            refuse(args[0], TRefusal::CountDistinctLong, {TypeWord(a)});
            break;
        }
        takeAll();
        e.type = TSqlType::Of(TSqlKind::Int);
        if (distinct && a.kind == TSqlKind::Text) orderedIn(args[0], collationOf(args[0]));
        break;
    case TFn::Abs:
        // Of a number, in its type; text is read as a float, as SQL Server converts it there
        // (8114 where it is no number); a date-time or binary value is none of its arguments.
        if (a.kind == TSqlKind::Date || a.kind == TSqlKind::Blob) {
            refuse(args[0], TRefusal::ArgumentType, {TypeWord(a), "1", name});
            break;
        }
        take(args[0]);
        e.type = a;
        if (a.kind == TSqlKind::Text) {
            e.type = TSqlType::Of(TSqlKind::Float);
            call("abs(" + convertTo(args[0], e.type, convert::TMode::Cast) + ")");
        } else if (a.IsWide() || a.kind == TSqlKind::Money || a.kind == TSqlKind::SmallMoney)
            call("mw_xabs(" + emit(args[0]) + ", " + limits(a) + ", " + overflowText("expression", a) + ")");
        else if (a.IsInteger() && a.kind != TSqlKind::Bit && a.kind != TSqlKind::TinyInt)
            // The minimum's is past the type's range (SQLite's passes int's, or fails in its words).
            call("mw_iabs(" + emit(args[0]) + ", " + std::to_string(intKind(a)) + ")");
        if (untypedValue(nodes_[static_cast<size_t>(args[0])])) e.untyped = TExpr::Abs;
        break;
    case TFn::Round: {
        // Of a number: text, a date-time or a binary value is none of its arguments (SQL Server
        // converts none of them here; a parameter sent as text takes the type it meets). The
        // places (and the function) are ints, as SQL Server converts them.
        const bool textValue = a.kind == TSqlKind::Text && !nodes_[static_cast<size_t>(args[0])].hasParam && !containsParam(args[0]);
        if (a.kind == TSqlKind::Date || a.kind == TSqlKind::Blob || textValue) {
            refuse(args[0], TRefusal::ArgumentType, {TypeWord(a), "1", name});
            break;
        }
        take(args[0]);
        const TText places = asInteger(args[1]);
        const std::string function = args.size() > 2 ? render(asInteger(args[2])) : std::string();
        if (a.IsExact()) {
            // Money of either size rounds to money.
            e.type = a.kind == TSqlKind::SmallMoney ? TSqlType::Of(TSqlKind::Money, 19, 4) : a;
            call("mw_xround(" + emit(args[0]) + ", " + std::to_string(a.scale) + ", " + places + ", " + limits(e.type) +
                 ", " + overflowText("expression", e.type) + (function.empty() ? "" : ", " + function) + ")");
        } else if (a.IsInteger()) {
            // To tens, hundreds... for negative places, in the range of int (bigint).
            e.type = a.kind == TSqlKind::BigInt ? a : TSqlType::Of(TSqlKind::Int);
            call("mw_iround(" + emit(args[0]) + ", " + places + ", " + std::to_string(intKind(e.type)) +
                 (function.empty() ? "" : ", " + function) + ")");
        } else if (a.kind == TSqlKind::Float) {
            // At the float's shortest decimal form, half away from zero, before the point too.
            e.type = a;
            call("mw_fround(" + emit(args[0]) + ", " + places + (function.empty() ? "" : ", " + function) + ")");
        } else {
            e.type = a;
            e.untypedRound = args.size() == 2 && (a.kind == TSqlKind::Unknown || a.kind == TSqlKind::Text);
            if (nodes_[static_cast<size_t>(args[1])].text >= 0 || !function.empty())
                call("mw_fround(" + emit(args[0]) + ", " + places + (function.empty() ? "" : ", " + function) + ")");
        }
        break;
    }
    case TFn::CeilingFloor:
        take(args[0]);
        if (a.IsExact()) {
            // The whole number above or below, of the value's type: a decimal keeps its digits.
            e.type = a.kind == TSqlKind::Decimal ? TSqlType::Of(TSqlKind::Decimal, a.precision, 0) : a;
            call(std::string(name == "ceiling" ? "mw_xceiling(" : "mw_xfloor(") + emit(args[0]) + ", " +
                 std::to_string(a.scale) + ", " + std::to_string(e.type.scale) + ", " + limits(e.type) + ", " +
                 overflowText("expression", e.type) + ")");
        } else if (a.IsInteger()) {
            e.type = a;
            call(emit(args[0]));
        } else if (a.kind == TSqlKind::Date || a.kind == TSqlKind::Blob) {
            refuse(args[0], TRefusal::ArgumentType, {TypeWord(a), "1", name});
        } else {
            // A float, or text read as one (8114 where it is no number).
            e.type = TSqlType::Of(TSqlKind::Float);
            if (a.kind == TSqlKind::Text) call(name + "(" + convertTo(args[0], e.type, convert::TMode::Cast) + ")");
        }
        break;
    case TFn::IsNull:
        // Of the first value's type, the replacement converted to it (cut to its length, a text
        // that is no number of it failing), whatever the types but a date-time for a number, which
        // only a CAST or CONVERT makes one, as for LAG's default and a store (257).
        e.type = a.kind != TSqlKind::Null && a.kind != TSqlKind::Unknown ? a : unify(args);
        takeAll();
        if (meets(args[1], e.type)) refusedImplicitly(args[1], e.type);
        call("ifnull(" + (e.type.IsExact() || e.type.kind == TSqlKind::Float ? emitAs(args[0], e.type) : emit(args[0])) + ", " +
             convertTo(args[1], e.type, convert::TMode::Cast) + ")");
        break;
    case TFn::Coalesce: e.type = unify(args); break;
    case TFn::NullIf: {
        // a when it differs from b, else null: compared as SQL Server compares them, on copies of
        // the two, so that the value given is a's own.
        e.type = a;
        takeAll();
        std::vector<int> copies{copyOf(args[0]), copyOf(args[1])};
        compare(copies, true, "equal to");
        call("CASE WHEN " + emit(copies[0]) + " = " + emit(copies[1]) + " THEN NULL ELSE " + emit(args[0]) + " END");
        break;
    }
    case TFn::Iif: {
        condition(args[0]);
        e.type = unify({args[1], args[2]});
        call("CASE WHEN " + emit(args[0]) + " THEN " + emit(args[1]) + " ELSE " + emit(args[2]) + " END");
        break;
    }
    case TFn::Log:
        // A date-time or binary value is none of its arguments.
        if (a.kind == TSqlKind::Date || a.kind == TSqlKind::Blob) {
            refuse(args[0], TRefusal::ArgumentType, {TypeWord(a), "1", name});
            break;
        }
        take(args[0]);
        e.type = TSqlType::Of(TSqlKind::Float);
        // LOG is the natural logarithm; either fails for a value not above zero (3623).
        call(std::string(rule->engine) + "(" +
             (a.kind == TSqlKind::Text ? convertTo(args[0], e.type, convert::TMode::Cast) : emitAs(args[0], e.type)) + ")");
        break;
    case TFn::Text: {
        // nvarchar when a Unicode text takes part, as SQL Server gives it.
        bool unicode = false;
        for (size_t k = 0; k < args.size(); ++k) {
            const TSqlType t = nodes_[static_cast<size_t>(args[k])].type;
            // The text functions take no text, ntext or image, wherever it stands (8116).
            if (t.IsLong() && (t.kind == TSqlKind::Text || t.kind == TSqlKind::Blob)) {
                refuse(args[k], TRefusal::ArgumentType, {TypeWord(t), std::to_string(k + 1), name});
                break;
            }
            unicode = unicode || t.IsUnicode();
            textOf(args[k]);
        }
        e.type = unicode ? TSqlType::Text(0, TSqlType::kUnicode) : TSqlType::Of(TSqlKind::Text);
        // Case maps one UTF-16 unit to one, of a varchar within its code page (MapCase), where
        // SQLite's own upper() and lower() map ASCII alone.
        if (*rule->engine && !args.empty())
            call(std::string(rule->engine) + "(" + emit(args[0]) + (unicode ? ")" : ", 1)"));
        break;
    }
    case TFn::Len:
        // LEN takes no text, ntext or image (8116).
        if (a.IsLong() && (a.kind == TSqlKind::Text || a.kind == TSqlKind::Blob))
            refuse(args[0], TRefusal::ArgumentType, {TypeWord(a), "1", name});
        textOf(args[0]);
        e.type = TSqlType::Of(TSqlKind::Int);
        // National text counts UTF-16 units (a character past the Basic Multilingual Plane is
        // two); a varchar its characters, a double-byte one of the code page one.
        if (a.IsUnicode()) call(std::string(rule->engine) + "(" + emit(args[0]) + ")");
        else call("length(rtrim(" + emit(args[0]) + "))");
        break;
    case TFn::DataLength: {
        // A number takes the bytes of its type; text and bytes their own.
        take(args[0]);
        e.type = TSqlType::Of(TSqlKind::Int);
        int bytes = 0;
        switch (a.kind) {
        case TSqlKind::Bit:
        case TSqlKind::TinyInt: bytes = 1; break;
        case TSqlKind::SmallInt: bytes = 2; break;
        case TSqlKind::Int:
        case TSqlKind::SmallMoney: bytes = 4; break;
        case TSqlKind::BigInt:
        case TSqlKind::Money: bytes = 8; break;
        case TSqlKind::Float: bytes = a.IsReal() ? 4 : 8; break;
        case TSqlKind::Date: bytes = a.IsSmallDateTime() ? 4 : 8; break;
        case TSqlKind::Decimal: bytes = a.precision <= 9 ? 5 : a.precision <= 19 ? 9 : a.precision <= 28 ? 13 : 17; break;
        default: break;
        }
        // A text variable meets other values as a varchar, but its bytes are its declared type's.
        TSqlType measured = a;
        if (const TExpr& arg = nodes_[static_cast<size_t>(args[0])];
            measured.kind == TSqlKind::Unknown && arg.kind == TExpr::Param && arg.last == arg.first + 1)
            measured = declaredType(t_[arg.first]);
        // char(n) and nchar(n) are padded to their length.
        if (measured.kind == TSqlKind::Text && measured.IsFixed() && measured.length > 0 &&
            measured.length != TSqlType::kMax)
            bytes = measured.length * (measured.IsUnicode() ? 2 : 1);
        if (bytes > 0)
            call("CASE WHEN " + emit(args[0]) + " IS NULL THEN NULL ELSE " + std::to_string(bytes) + " END");
        else
            call(std::string(rule->engine) + "(" + emit(args[0]) + (measured.IsUnicode() ? ", 1)" : ")"));
        break;
    }
    case TFn::Substring:
        // Of text or bytes, not of a number or a date-time (SQL Server converts none of them here).
        if (a.kind != TSqlKind::Text && a.kind != TSqlKind::Blob && a.kind != TSqlKind::Unknown && a.kind != TSqlKind::Null) {
            refuse(args[0], TRefusal::ArgumentType, {TypeWord(a), "1", name});
            break;
        }
        e.type = a.kind == TSqlKind::Blob           ? TSqlType::Of(TSqlKind::Blob)
                 : a.IsUnicode()                    ? TSqlType::Text(0, TSqlType::kUnicode)
                                                    : TSqlType::Of(TSqlKind::Text);
        textOf(args[0]);
        // National text's places are UTF-16 units.
        call(std::string(rule->engine) + "(" + emit(args[0]) + ", " + asInteger(args[1]) + ", " + asInteger(args[2]) +
             (a.IsUnicode() ? ", 1)" : ")"));
        break;
    case TFn::Char:
        if (a.kind == TSqlKind::Blob || a.kind == TSqlKind::Date) {
            refuse(args[0], TRefusal::ArgumentType, {TypeWord(a), "1", name});
            break;
        }
        e.type = TSqlType::Of(TSqlKind::Text);
        call(std::string(rule->engine) + "(" + asInteger(args[0]) + ")");
        break;
    case TFn::GetDate: e.type = TSqlType::Of(TSqlKind::Date); break;
    case TFn::DateDiff:
        // Dates of text (or of numbers of days); an exact value is no rule's here.
        for (size_t k = 0; k < args.size(); ++k)
            if (!nodes_[static_cast<size_t>(args[k])].type.IsExact()) take(args[k]);
        e.type = TSqlType::Of(TSqlKind::Int);
        break;
    case TFn::DatePart: {
        // A date-time's part, or the date-time a number of parts later (SqlDates): of a date-time,
        // or of text or a parameter read as one. A whole number is days since 1900-01-01 as SQL
        // Server converts it (the engine's functions read an integer so, and refuse one past
        // datetime's range); a fraction of a day would round to datetime's ticks in a way the
        // local server does not guess, and ISDATE reads a number as its text: refused in the
        // local server's words.
        const int date = args.back();
        const TSqlType d = nodes_[static_cast<size_t>(date)].type;
        if (d.kind == TSqlKind::Blob) refuse(date, TRefusal::ArgumentType, {TypeWord(d), std::to_string(args.size()), name});
        if (d.IsExact() || d.kind == TSqlKind::Float || (d.IsInteger() && name == "isdate"))
            refuse(date, TRefusal::NumberAsDate, {TypeWord(d), name});
        takeAll();
        const TText dateText = emit(date);
        if (name == "dateadd") {
            // The number is an int, a fraction cut off; whether money's is cut or rounded there
            // the local server does not guess.
            const TSqlKind n = nodes_[static_cast<size_t>(args[1])].type.kind;
            if (n == TSqlKind::Money || n == TSqlKind::SmallMoney)
                notRun(nodes_[static_cast<size_t>(args[1])].first, "DATEADD with a money number");
            e.type = d.kind == TSqlKind::Date ? d : TSqlType::DateTime();
            call("mw_dateadd(" + emit(args[0]) + ", " + asInteger(args[1]) + ", " + dateText + ", '" +
                 TypeWord(e.type) + "')");
        } else if (name == "isdate") {
            e.type = TSqlType::Of(TSqlKind::Int);
            call("mw_isdate(" + emit(date) + ")");
        } else if (name == "datename") {
            e.type = TSqlType::Text(30, TSqlType::kUnicode);
            call("mw_datename(" + emit(args[0]) + ", " + dateText + ")");
        } else {
            e.type = TSqlType::Of(TSqlKind::Int);
            call("mw_datepart(" + (args.size() == 2 ? emit(args[0]) : TText("'" + name + "'")) + ", " + dateText + ")");
        }
        break;
    }
    case TFn::Identity: break;
    case TFn::TranCount: e.type = TSqlType::Of(TSqlKind::Int); break;
    case TFn::Ranking:
        if (!args.empty()) {
            if (a.kind != TSqlKind::Unknown && a.kind != TSqlKind::Null && (!a.IsInteger() || a.kind == TSqlKind::Bit)) {
                refuse(args[0], TRefusal::ArgumentType, {TypeWord(a), "1", name});
                break;
            }
            take(args[0]);
            call(name + "(" + asInteger(args[0]) + ")");
        }
        e.type = TSqlType::Of(TSqlKind::BigInt);
        break;
    case TFn::Distribution: e.type = TSqlType::Of(TSqlKind::Float); break;
    case TFn::Handed:
    {
        // Values handed on from other rows, in their own form; a default in the value's, as a
        // replacement meets ISNULL's value. An offset below 0 fails as the statement runs.
        takeAll();
        e.type = a;
        if (args.size() == 3 && meets(args[2], a)) refusedImplicitly(args[2], a);
        if (args.size() >= 2) {
            const TText offset = asInteger(args[1]);
            call(name + "(" + emit(args[0]) + ", CASE WHEN " + offset + " < 0 THEN mw_fail(" +
                 QuoteString(RefusalText(TRefusal::NegativeOffset)) + ") ELSE " + offset + " END" +
                 (args.size() == 3 ? ", " + convertTo(args[2], a, convert::TMode::Cast) : TText()) + ")");
        }
        break;
    }
    case TFn::ShimFloat:
        takeAll();
        e.type = TSqlType::Of(TSqlKind::Float);
        if (a.IsExact()) call("mw_float(" + emitAs(args[0], e.type) + (args.size() > 1 ? ", " + emit(args[1]) : TText()) + ")");
        break;
    case TFn::ShimDate: {
        // Exact values are numbers of days there, as floats.
        takeAll();
        const TSqlType f = TSqlType::Of(TSqlKind::Float);
        if (a.IsExact() || nodes_[static_cast<size_t>(args[1])].type.IsExact())
            call(name + "(" + emitAs(args[0], f) + ", " + emitAs(args[1], f) + ")");
        break;
    }
    case TFn::Raise:
        for (int k : args) textOf(k);
        break;
    }
    // Text made of text keeps its collation (of the values that meet, by precedence); text
    // made of other values is the default's.
    if (e.type.kind == TSqlKind::Text) {
        switch (rule->fn) {
        case TFn::MinMax:
        case TFn::Handed:
        case TFn::Substring: e.collation = nodes_[static_cast<size_t>(args[0])].collation; break;
        case TFn::IsNull: e.collation = collationIndex(combine(args, "isnull")); break;
        case TFn::Coalesce: e.collation = collationIndex(combine(args, "CASE")); break;
        case TFn::NullIf: e.collation = nodes_[static_cast<size_t>(args[0])].collation; break;
        case TFn::Iif: e.collation = collationIndex(combine({args[1], args[2]}, "CASE")); break;
        case TFn::Text: e.collation = collationIndex(combine(args, name.c_str())); break;
        default: break;
        }
    }
    const int n = add(std::move(e));
    return windowClauses(i, n);
}

// OVER (PARTITION BY ... ORDER BY ... [frame]) after a call: a node over the call and the
// clauses' expressions. The frame is T-SQL's: ROWS with offsets, RANGE with UNBOUNDED and
// CURRENT ROW only; SQLite's own forms (FILTER, a named window, GROUPS, EXCLUDE, NULLS) are
// not T-SQL.
int TTyper::windowClauses(uint32_t& i, int call)
{
    if (!word(i, "OVER")) return call;
    TExpr w;
    w.first = nodes_[static_cast<size_t>(call)].first;
    w.type = nodes_[static_cast<size_t>(call)].type;
    w.kids.push_back(take(call));
    ++i;
    expectOp(i, "(");
    if (word(i, "PARTITION") && word(i + 1, "BY")) {
        i += 2;
        while (true) {
            w.kids.push_back(take(parseExpr(i)));
            unsorted({nodes_[static_cast<size_t>(w.kids.back())].type});
            if (nodes_[static_cast<size_t>(w.kids.back())].type.kind == TSqlKind::Text)
                orderedIn(w.kids.back(), collationOf(w.kids.back()));
            if (!op(i, ",")) break;
            ++i;
        }
    }
    if (word(i, "ORDER") && word(i + 1, "BY")) {
        i += 2;
        while (true) {
            w.kids.push_back(take(parseExpr(i)));
            unsorted({nodes_[static_cast<size_t>(w.kids.back())].type});
            if (nodes_[static_cast<size_t>(w.kids.back())].type.kind == TSqlKind::Text)
                orderedIn(w.kids.back(), collationOf(w.kids.back()));
            if (word(i, "ASC") || word(i, "DESC")) ++i;
            if (!op(i, ",")) break;
            ++i;
        }
    }
    if (word(i, "ROWS") || word(i, "RANGE")) {
        const bool range = word(i, "RANGE");
        const uint32_t end = skipBalanced(i, {});
        for (uint32_t k = i + 1; k < end; ++k) {
            const bool offset = !range && t_[k].kind == TTokenKind::Number && text(k).find_first_not_of("0123456789") == std::string_view::npos;
            if (!(offset || word(k, "BETWEEN") || word(k, "AND") || word(k, "UNBOUNDED") || word(k, "PRECEDING") ||
                  word(k, "FOLLOWING") || word(k, "CURRENT") || word(k, "ROW")))
                notRead(k);
        }
        i = end;
    }
    expectOp(i, ")");
    w.last = i;
    return add(std::move(w));
}

}  // namespace sqlserver::typing
