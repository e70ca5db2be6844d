// The typer's expressions: operators, comparisons, arithmetic on exact and integer types,
// literals, parameters, column references, CASE and CAST.
#include "platform/sqlserver/SqlTyper.h"

#include <unicode/utf8.h>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/Collation.h"
#include "platform/sqlserver/SqlConvert.h"
#include "platform/sqlserver/SqlFunctionList.h"

namespace sqlserver::typing {

// Binding power of the binary operator at i; 0 when none.
int TTyper::binaryPower(uint32_t i) const
{
    if (i >= size()) return 0;
    if (word(i, "OR")) return 1;
    if (word(i, "AND")) return 2;
    if (word(i, "NOT") && (word(i + 1, "IN") || word(i + 1, "LIKE") || word(i + 1, "BETWEEN") ||
                           word(i + 1, "GLOB") || word(i + 1, "NULL")))
        return 4;
    if (word(i, "IS") || word(i, "IN") || word(i, "LIKE") || word(i, "GLOB") || word(i, "BETWEEN") ||
        word(i, "ISNULL") || word(i, "NOTNULL") || word(i, "MATCH") || word(i, "REGEXP"))
        return 4;
    if (op(i, "=") || op(i, "==") || op(i, "!=") || op(i, "<>")) return 4;
    if (op(i, "<") || op(i, ">") || op(i, "<=") || op(i, ">=")) return 5;
    if (op(i, "&") || op(i, "|") || op(i, "<<") || op(i, ">>")) return 6;
    if (op(i, "+") || op(i, "-")) return 7;
    if (op(i, "*") || op(i, "/") || op(i, "%")) return 8;
    if (op(i, "||") || op(i, "->") || op(i, "->>")) return 9;
    if (word(i, "COLLATE")) return 10;
    return 0;
}

int TTyper::parseExpr(uint32_t& i, int minPower)
{
    const TNesting nesting(*this);
    int left = parseUnary(i);
    while (true) {
        const int power = binaryPower(i);
        if (power == 0 || power <= minPower) break;
        left = parseBinary(i, left, power);
    }
    return left;
}

int TTyper::parseBinary(uint32_t& i, int left, int power)
{
    const uint32_t opAt = i;
    TExpr e;
    e.first = nodes_[static_cast<size_t>(left)].first;
    e.kids.push_back(left);
    if (word(i, "COLLATE")) {
        // The value as it is, compared and ordered in the collation: no rule of an exact value,
        // nor of any other number.
        const TSqlType t = nodes_[static_cast<size_t>(left)].type;
        if (internal_ || t.kind == TSqlKind::Text || t.kind == TSqlKind::Unknown || t.kind == TSqlKind::Null) take(left);
        else refuse(left, TRefusal::CollateType, {TypeWord(t)});
        e.op = "COLLATE";
        if (!isName(i + 1)) notRead(i + 1);
        // A client names SQL Server's collations; the typer's own view bodies the engine's.
        const char* engine = internal_ ? nullptr : EngineCollation(NameOf(sql_, t_[i + 1]));
        i += 2;
        e.last = i;
        e.type = nodes_[static_cast<size_t>(left)].type;
        // The typer's own view bodies name the engine's collations.
        const std::string named = NameOf(sql_, t_[i - 1]);
        TCollation explicitly;
        explicitly.label = TCollation::Explicit;
        explicitly.binary = engine ? std::string_view(engine) == "BINARY" : vcl::SameText(named, "BINARY");
        if (engine) explicitly.name = named;
        e.natural = naturalCode(explicitly.Engine());
        e.collation = collationIndex(explicitly);
        const int n = add(std::move(e));
        if (engine) {
            setText(n, emit(left) + " COLLATE " + engine);
            changed_ = true;
        }
        return n;
    }
    // What follows COLLATE is a comparison's or a condition's form.
    e.boolean = true;
    bool negated = false;
    if (word(i, "NOT")) {
        negated = true;
        ++i;
    }
    // SQLite's postfix tests for null are not T-SQL's.
    if (!internal_ && (word(i, "ISNULL") || word(i, "NOTNULL") || (word(i, "NULL") && word(opAt, "NOT"))))
        refuseSyntax(i);
    if (word(i, "ISNULL") || word(i, "NOTNULL") || (word(i, "NULL") && word(opAt, "NOT"))) {
        ++i;
        e.last = i;
        e.type = TSqlType::Of(TSqlKind::Int);
        take(left);
        return add(std::move(e));
    }
    if (word(i, "IS")) {
        ++i;
        if (word(i, "NOT")) ++i;
        // T-SQL's IS tests for null only; SQLite's compares any two values.
        if (!internal_ && !word(i, "NULL")) refuseSyntax(i < size() ? i : i - 1);
        if (word(i, "DISTINCT")) i += 2;
        e.kids.push_back(parseExpr(i, power));
        e.last = i;
        e.type = TSqlType::Of(TSqlKind::Int);
        compare(e.kids, false, nullptr);
        return add(std::move(e));
    }
    if (word(i, "IN")) {
        ++i;
        if (!op(i, "(")) notRead(i);
        ++i;
        if (word(i, "SELECT") || word(i, "VALUES")) {
            std::vector<TSqlType> columns;
            const int saved = compoundPops_;
            compoundPops_ = 0;
            TSelectList list;
            int sub = parseSelect(i, &columns, &list);
            compoundPops_ = saved;
            nodes_[static_cast<size_t>(sub)].type = columns.size() == 1 ? columns[0] : TSqlType{};
            inSubqueries_[sub] = std::move(list.heads);
            e.kids.push_back(sub);
        } else {
            // T-SQL's list holds one value at least.
            while (true) {
                e.kids.push_back(parseExpr(i));
                if (!op(i, ",")) break;
                ++i;
            }
        }
        expectOp(i, ")");
        e.last = i;
        e.type = TSqlType::Of(TSqlKind::Int);
        compare(e.kids, true, "equal to");
        return add(std::move(e));
    }
    if (word(i, "BETWEEN")) {
        ++i;
        e.kids.push_back(parseExpr(i, 4));
        if (!word(i, "AND")) notRead(i);
        ++i;
        e.kids.push_back(parseExpr(i, 4));
        e.last = i;
        e.type = TSqlType::Of(TSqlKind::Int);
        compare(e.kids, true, "greater than or equal to", "less than or equal to");
        return add(std::move(e));
    }
    // SQLite's other matches are not T-SQL.
    if (!internal_ && (word(i, "GLOB") || word(i, "MATCH") || word(i, "REGEXP"))) refuseSyntax(i);
    if (word(i, "LIKE") || word(i, "GLOB") || word(i, "MATCH") || word(i, "REGEXP")) {
        const bool like = word(i, "LIKE");
        ++i;
        e.kids.push_back(parseExpr(i, power));
        if (word(i, "ESCAPE")) {
            ++i;
            const uint32_t at = i;
            e.kids.push_back(parseExpr(i, power));
            // A constant escape is one character; a parameter's is the engine's to refuse.
            if (like && !internal_ && i == at + 1 && t_[at].kind == TTokenKind::String) {
                const std::string escape = StringOf(sql_, t_[at]);
                size_t characters = 0;
                for (unsigned char c : escape) characters += (c & 0xC0) != 0x80;
                if (characters != 1) refuse(e.kids.back(), TRefusal::InvalidEscape, {escape});
            }
        }
        e.last = i;
        e.type = TSqlType::Of(TSqlKind::Int);
        // Exact values are matched as their text.
        for (int k : e.kids) textOf(k);
        // National text matches with its trailing blanks; other text without them (like()). In a
        // binary collation characters match as they are (mw_blike, mw_bnlike).
        bool unicode = false;
        for (int k : e.kids) unicode = unicode || nodes_[static_cast<size_t>(k)].type.IsUnicode();
        const bool binary = like && combine({e.kids[0], e.kids[1]}, "like").binary;
        const int n = add(std::move(e));
        if (like && (unicode || binary)) {
            const std::vector<int> kids = nodes_[static_cast<size_t>(n)].kids;
            const std::string function = std::string(binary ? "mw_b" : "mw_") + (unicode ? "nlike(" : "like(");
            TText call = TText(negated ? "(NOT " : "(") + function + emit(kids[1]) + ", " + emit(kids[0]);
            if (kids.size() > 2) call += ", " + emit(kids[2]);
            setText(n, call + "))");
            changed_ = true;
        }
        if (like && !negated && !binary) likeRange(n);
        return n;
    }
    // SQLite's operators that T-SQL does not have: its lexer reads two operators, the second
    // one out of place.
    if (!internal_ && (op(i, "||") || op(i, "==") || op(i, "<<") || op(i, ">>") || op(i, "->") || op(i, "->>")))
        refuseNow(TRefusal::Syntax, {text(i).substr(1, 1)});
    const std::string o(text(i));
    ++i;
    if ((power == 4 || power == 5) && (word(i, "ALL") || word(i, "ANY") || word(i, "SOME")) && op(i + 1, "("))
        return quantified(i, std::move(e), o);
    const int right = parseExpr(i, power);
    e.kids.push_back(right);
    e.last = i;
    if (power <= 2) {
        // AND, OR: conditions.
        condition(left);
        condition(right);
        e.type = TSqlType::Of(TSqlKind::Int);
        return add(std::move(e));
    }
    if (power == 4 || power == 5) {
        e.type = TSqlType::Of(TSqlKind::Int);
        compare(e.kids, true, comparisonName(o));
        return add(std::move(e));
    }
    e.boolean = false;
    const int n = add(std::move(e));
    arithmetic(n, o);
    return n;
}

// value <op> ALL | ANY | SOME (subquery), at the quantifier: the value compared with each the
// subquery selects, as IN compares them, in three-valued logic: ALL is true over no rows, false
// when a comparison is, else unknown when one is; ANY is false over no rows, true when a
// comparison is, else unknown when one is. SQLite has neither: each comparison's outcome is
// counted over the subquery's rows, which a compound (first, of no rows) names whatever the
// subquery's own names are, so that the value reads none of them.
int TTyper::quantified(uint32_t& i, TExpr e, const std::string& o)
{
    const bool all = word(i, "ALL");
    i += 2;
    if (!word(i, "SELECT")) notRead(i);
    std::vector<TSqlType> columns;
    const int saved = compoundPops_;
    compoundPops_ = 0;
    TSelectList list;
    const int sub = parseSelect(i, &columns, &list);
    compoundPops_ = saved;
    if (columns.size() > 1) refuseNow(TRefusal::SubqueryColumns);
    nodes_[static_cast<size_t>(sub)].type = columns.size() == 1 ? columns[0] : TSqlType{};
    inSubqueries_[sub] = std::move(list.heads);
    e.kids.push_back(sub);
    expectOp(i, ")");
    e.last = i;
    e.type = TSqlType::Of(TSqlKind::Int);
    compare(e.kids, true, comparisonName(o));
    const int n = add(std::move(e));
    const std::vector<int> kids = nodes_[static_cast<size_t>(n)].kids;
    const TText compared = emit(kids[0]) + " " + o + " mw_v";
    const TText outcome = "CASE WHEN " + compared + " THEN 1 WHEN NOT (" + compared + ") THEN 0 END";
    setText(n, TText(all ? "(SELECT CASE WHEN min(mw_c) = 0 THEN 0" : "(SELECT CASE WHEN max(mw_c) = 1 THEN 1") +
                   " WHEN count(*) > count(mw_c) THEN NULL ELSE " + (all ? "1" : "0") + " END FROM (SELECT " +
                   outcome + " AS mw_c FROM (SELECT NULL AS mw_v WHERE 1 = 0 UNION ALL SELECT * FROM (" +
                   emit(kids[1]) + ") AS mw_s) AS mw_q) AS mw_o)");
    changed_ = true;
    return n;
}

// column LIKE 'prefix...' is also bounded by the prefix's range in the column's collation,
// so that an index on the column serves it: SQLite's own use of an index for LIKE stops
// at the server's like(). The range holds every text the pattern matches
// (LikePrefixRange), so the value is the LIKE's own.
void TTyper::likeRange(int n)
{
    const TExpr& e = nodes_[static_cast<size_t>(n)];
    const int column = e.kids[0];
    auto literal = [&](int k) {
        const TExpr& x = nodes_[static_cast<size_t>(k)];
        return x.last == x.first + 1 && t_[x.first].kind == TTokenKind::String && x.text < 0;
    };
    if (!isTextColumn(column) || !literal(e.kids[1]) || (e.kids.size() > 2 && !literal(e.kids[2]))) return;
    uint32_t escape = 0;
    if (e.kids.size() > 2) {
        const std::string written = StringOf(sql_, t_[nodes_[static_cast<size_t>(e.kids[2])].first]);
        const int32_t length = static_cast<int32_t>(written.size());
        int32_t at = 0;
        UChar32 c = 0;
        if (length > 0) U8_NEXT(reinterpret_cast<const uint8_t*>(written.data()), at, length, c);
        if (c <= 0 || at != length) return;  // like() refuses it
        escape = static_cast<uint32_t>(c);
    }
    std::string low, high;
    if (!LikePrefixRange(StringOf(sql_, t_[nodes_[static_cast<size_t>(e.kids[1])].first]), escape, low, high))
        return;
    const TText x = emit(column);
    setText(n, "(" + emit(n) + " AND " + x + " >= " + QuoteString(low) + " COLLATE NOCASE AND " + x + " < " +
                   QuoteString(high) + " COLLATE NOCASE)");
    changed_ = true;
}

// An exact operand as its text (LIKE, unknown functions).
void TTyper::textOf(int k)
{
    TExpr& kid = nodes_[static_cast<size_t>(k)];
    take(k);
    if (kid.type.kind == TSqlKind::Date) {
        // A date-time is its text in CAST's style, not its stored form.
        setText(k, convertTo(k, TSqlType::Of(TSqlKind::Text), convert::TMode::Cast));
    } else {
        if (!kid.type.IsExact() && kid.type.kind != TSqlKind::Float) return;
        setText(k, emitAs(k, TSqlType::Of(TSqlKind::Text)));
    }
    nodes_[static_cast<size_t>(k)].type = TSqlType::Of(TSqlKind::Text);
}

// SQL Server's name of a comparison operator in its messages.
const char* TTyper::comparisonName(std::string_view o)
{
    if (o == "<>" || o == "!=") return "not equal to";
    if (o == "<") return "less than";
    if (o == ">") return "greater than";
    if (o == "<=") return "less than or equal to";
    if (o == ">=") return "greater than or equal to";
    return "equal to";
}

// Operands compared with each other: exact ones at one scale; float with float; text that
// no column collates ignores case. text, ntext and image compare with nothing, themselves
// included (402): only IS NULL and LIKE read them.
void TTyper::compare(std::vector<int>& kids, bool textRule, const char* name, const char* lastName)
{
    for (int k : kids) take(k);
    auto typeWord = [](TSqlType t) { return t.kind == TSqlKind::Unknown ? "varchar" : TypeWord(t); };
    for (size_t k = 1; name && k < kids.size(); ++k) {
        const TSqlType a = nodes_[static_cast<size_t>(kids[0])].type, b = nodes_[static_cast<size_t>(kids[k])].type;
        if ((!a.IsLong() && !b.IsLong()) || a.kind == TSqlKind::Null || b.kind == TSqlKind::Null) continue;
        refuse(kids[k], TRefusal::IncompatibleTypes,
               {typeWord(a), typeWord(b), k + 1 == kids.size() && lastName ? lastName : name});
        return;
    }
    bool anyExact = false, anyFloat = false, anyText = false, anyTextColumn = false, anyNumber = false;
    int scale = 0;
    TSqlType common;
    for (int k : kids) {
        const TSqlType t = nodes_[static_cast<size_t>(k)].type;
        if (t.IsExact()) {
            anyExact = true;
            scale = std::max<int>(scale, t.scale);
            common = t;
        }
        if (t.kind == TSqlKind::Float) anyFloat = true;
        if (t.IsInteger() || t.IsExact() || t.kind == TSqlKind::Float) anyNumber = true;
        if (t.kind == TSqlKind::Text) anyText = true;
        if (isTextColumn(k)) anyTextColumn = true;
    }
    bool anyDate = false;
    for (int k : kids) anyDate = anyDate || nodes_[static_cast<size_t>(k)].type.kind == TSqlKind::Date;
    if (anyDate) {
        // A date-time is of the highest precedence: text meeting one is read as one (241 where
        // SQL Server reads no date), so that the stored forms compare in date order whatever
        // form the text was written in, and a number is days since 1900-01-01.
        for (int k : kids) {
            const TExpr& kid = nodes_[static_cast<size_t>(k)];
            if (kid.type.kind == TSqlKind::Text || (kid.type.kind == TSqlKind::Unknown && kid.kind == TExpr::Param) ||
                kid.type.IsInteger() || kid.type.IsExact() || kid.type.kind == TSqlKind::Float)
                setText(k, dateOf(k, TSqlType::Of(TSqlKind::Date)));
        }
        return;
    }
    // Past date-times, a parameter of no declared numeric type meets a number as the varchar the
    // data methods send it as.
    if (anyNumber)
        for (int k : kids)
            if (sentAsText(k)) nodes_[static_cast<size_t>(k)].type = TSqlType::Of(TSqlKind::Text);
    bool anyReal = false, anyDouble = false;
    for (int k : kids) {
        const TSqlType t = nodes_[static_cast<size_t>(k)].type;
        if (t.kind == TSqlKind::Float) (t.IsReal() ? anyReal : anyDouble) = true;
    }
    if (anyReal && !anyDouble) {
        // A real is of higher precedence than exact numbers, integers and text: they meet it as
        // reals, rounded to a float32 as the real was (a real column's 0.1 equals 0.1).
        for (int k : kids) {
            const TSqlType t = nodes_[static_cast<size_t>(k)].type;
            if (t.IsExact() || t.IsInteger() || t.kind == TSqlKind::Text)
                setText(k, valueAs(k, [&](int v) { return convertTo(v, TSqlType::Real(), convert::TMode::Cast); }));
        }
        return;
    }
    if (anyExact) {
        // One form for all: the wide one when a value of a wide decimal takes part, or a
        // literal or an operand brought to the comparison's scale may pass 64 bits; else a
        // 64-bit count at that scale (money's form, so that money and narrow decimal
        // columns compare as they are stored, by index).
        bool wide = false;
        for (int k : kids) {
            const TExpr& e = nodes_[static_cast<size_t>(k)];
            TDecimal scaled;
            if (e.kind == TExpr::Literal && (e.type.IsExact() || e.type.IsInteger()))
                wide = wide || !e.literal.TryRescale(scale, scaled) || scaled.Unscaled > INT64_MAX ||
                       scaled.Unscaled < INT64_MIN;
            else if (e.type.IsWide())
                wide = true;
            else if ((e.type.IsExact() && e.type.scale != scale) || e.type.IsInteger())
                wide = wide || asDecimal(e.type).precision - asDecimal(e.type).scale + scale > 18;
        }
        const TSqlType to = anyFloat ? TSqlType::Of(TSqlKind::Float)
                            : wide   ? TSqlType::Of(TSqlKind::Decimal, 38, scale)
                                     : TSqlType::Of(TSqlKind::Money, 19, scale);
        if (wide && !anyFloat && compareByAnchor(kids, scale)) return;
        if (wide && !anyFloat && compareByKeys(kids, scale)) return;
        // Text meets the exact operand of highest precedence in that one's type: beside a decimal
        // it is read as a decimal (no currency sign, no separators, 8114), even in money's form.
        bool decimalOperand = false;
        for (int k : kids) decimalOperand = decimalOperand || nodes_[static_cast<size_t>(k)].type.kind == TSqlKind::Decimal;
        for (int& k : kids) {
            const TSqlType t = nodes_[static_cast<size_t>(k)].type;
            const bool asItIs = t.IsExact() && t.scale == scale && !anyFloat && t.IsWide() == wide;
            if (asItIs && nodes_[static_cast<size_t>(k)].kind != TExpr::Literal) continue;
            if (t.kind == TSqlKind::Text && decimalOperand && to.kind == TSqlKind::Money) {
                changed_ = true;
                setText(k, valueAs(k, [&](int v) -> TText {
                    return "mw_xin(" + emit(v) + ", " + std::to_string(scale) + ", " + limits(to) + ", " +
                           overflowText("varchar", TSqlType::Of(TSqlKind::Decimal, 38, scale)) + ", " +
                           std::to_string(rangeKind(TSqlType::Of(TSqlKind::Decimal, 18, scale))) + ")";
                }));
                continue;
            }
            if (t.kind == TSqlKind::Text || t.kind == TSqlKind::Unknown || t.IsInteger() || t.IsExact() ||
                t.kind == TSqlKind::Float || t.kind == TSqlKind::Null) {
                setText(k, valueAs(k, [&](int v) { return emitAs(v, to); }));
            }
        }
        (void)common;
        return;
    }
    if (textMeetsInteger(kids)) return;
    // Text compares in the collation its operands' precedence gives.
    if (textRule && anyText && !anyNumber && !kids.empty()) {
        std::vector<int> compared = kids;
        // The subquery of an IN compares its values.
        for (int& k : compared)
            if (const auto in = inSubqueries_.find(k); in != inSubqueries_.end() && !in->second.empty() && in->second.front() >= 0)
                k = in->second.front();
        comparedIn(kids, combine(compared, name ? name : "equal to"));
    }
    (void)anyTextColumn;
}

// Money's and narrow decimals' columns keep their indexes where they meet values of more
// whole digits (money = decimal(18, 2)): when an operand is a narrow exact value at the
// comparison's scale, it stays as stored and the others come to its 64-bit form, those past
// the form's range as a number beyond every count, which keeps order and equality
// (mw_xclamp). It is kids[0] unless there are two. Only exact and integer values and
// numbers in the form's range take part; false, changing nothing, for any other operand.
bool TTyper::compareByAnchor(std::vector<int>& kids, int scale)
{
    int anchor = -1;
    for (size_t k = 0; k < kids.size(); ++k) {
        const TExpr& e = nodes_[static_cast<size_t>(kids[k])];
        if (e.kind == TExpr::Null) continue;
        if (e.kind == TExpr::Select || e.type.IsWide()) return false;
        if (e.kind == TExpr::Literal && (e.type.IsExact() || e.type.IsInteger())) {
            TDecimal scaled;
            if (!e.literal.TryRescale(scale, scaled) || scaled.Unscaled > INT64_MAX || scaled.Unscaled < INT64_MIN)
                return false;
            continue;
        }
        if (!e.type.IsExact() && !e.type.IsInteger()) return false;
        if (anchor < 0 && e.type.IsExact() && e.type.scale == scale && (k == 0 || kids.size() == 2))
            anchor = static_cast<int>(k);
    }
    if (anchor < 0) return false;
    const TSqlType form = TSqlType::Of(TSqlKind::Money, 19, scale);
    for (size_t k = 0; k < kids.size(); ++k) {
        const int n = kids[k];
        const TExpr& e = nodes_[static_cast<size_t>(n)];
        if (e.kind == TExpr::Null || static_cast<int>(k) == anchor) continue;
        if (e.kind == TExpr::Literal) {
            setText(n, emitAs(n, form));
            continue;
        }
        const bool counted = e.type.IsExact();
        setText(n, "mw_xclamp(" + emit(n) + ", " + std::to_string(counted ? e.type.scale : 0) + ", " +
                       std::to_string(scale) + ", " + (counted ? "1, " : "0, ") +
                       overflowText(counted ? "numeric" : "expression", TSqlType::Of(TSqlKind::Decimal, 38, scale)) +
                       ")");
    }
    changed_ = true;
    return true;
}

// Texts compared with integers (no float or exact value among them) are converted to the
// widest integer's type, as SQL Server converts a varchar: '001' = 1. True when done.
bool TTyper::textMeetsInteger(std::vector<int>& kids)
{
    bool anyText = false;
    TSqlType widest;
    for (int k : kids) {
        const TSqlType t = nodes_[static_cast<size_t>(k)].type;
        if (t.kind == TSqlKind::Text) anyText = true;
        else if (t.kind == TSqlKind::Float) return false;
        else if (t.IsInteger() && (!widest.IsInteger() || intRank(t.kind) > intRank(widest.kind)))
            widest = t;
    }
    if (!anyText || !widest.IsInteger()) return false;
    for (int k : kids) {
        if (nodes_[static_cast<size_t>(k)].type.kind != TSqlKind::Text) continue;
        // Beside bits alone text becomes a bit as SQL Server converts one ('true', 'false', a
        // number; 245 for anything else).
        setText(k, valueAs(k, [&](int v) {
            return widest.kind == TSqlKind::Bit ? convertTo(v, widest, convert::TMode::Cast) : textAsInteger(v, widest);
        }));
    }
    return true;
}

// Operands that may not all fit 38 digits at the comparison's scale (a wide decimal of few
// decimals beside one of many, or beside money or an integer) compare as 256-bit keys of
// their counts at that scale, exactly (mw_xkey). False, changing nothing, when they fit.
bool TTyper::compareByKeys(std::vector<int>& kids, int scale)
{
    bool needed = false;
    for (int k : kids) {
        const TExpr& e = nodes_[static_cast<size_t>(k)];
        TDecimal scaled;
        if (e.kind == TExpr::Literal && (e.type.IsExact() || e.type.IsInteger()))
            needed = needed || !e.literal.TryRescale(scale, scaled);
        else if (e.type.IsExact() || e.type.IsInteger())
            needed = needed || asDecimal(e.type).precision - asDecimal(e.type).scale + scale > 38;
    }
    if (!needed) return false;
    const std::string to = ", " + std::to_string(scale) + ", ";
    auto keyOf = [&](int v) -> TText {
        const TExpr& e = nodes_[static_cast<size_t>(v)];
        const TSqlType t = e.type;
        if (e.kind == TExpr::Literal && (t.IsExact() || t.IsInteger()))
            return "mw_xkey(" + QuoteString(e.literal.ToString()) + ", 0" + to + "0)";
        if (t.IsExact()) return "mw_xkey(" + emit(v) + ", " + std::to_string(t.scale) + to + "1)";
        return "mw_xkey(" + emit(v) + ", 0" + to + "0)";
    };
    for (int k : kids) {
        if (nodes_[static_cast<size_t>(k)].kind == TExpr::Null) continue;
        setText(k, valueAs(k, keyOf));
    }
    changed_ = true;
    return true;
}

TSqlType TTyper::arithmeticType(TSqlType a, TSqlType b, const std::string& o)
{
    if (a.kind == TSqlKind::Unknown || a.kind == TSqlKind::Null || a.kind == TSqlKind::Text) a = b;
    if (b.kind == TSqlKind::Unknown || b.kind == TSqlKind::Null || b.kind == TSqlKind::Text) b = a;
    const bool money = (a.kind == TSqlKind::Money || a.kind == TSqlKind::SmallMoney) &&
                       (b.kind == TSqlKind::Money || b.kind == TSqlKind::SmallMoney || b.IsInteger());
    const bool money2 = (b.kind == TSqlKind::Money || b.kind == TSqlKind::SmallMoney) && a.IsInteger();
    if (money || money2) {
        // Smallmoney ranks above the integers.
        if (a.kind != TSqlKind::Money && b.kind != TSqlKind::Money) return TSqlType::Of(TSqlKind::SmallMoney, 10, 4);
        return TSqlType::Of(TSqlKind::Money, 19, 4);
    }
    const TSqlType x = asDecimal(a), y = asDecimal(b);
    const int p1 = x.precision, s1 = x.scale, p2 = y.precision, s2 = y.scale;
    if (o == "+" || o == "-") {
        const int s = std::max(s1, s2);
        return decimalOf(s + std::max(p1 - s1, p2 - s2) + 1, s);
    }
    if (o == "*") return decimalOf(p1 + p2 + 1, s1 + s2);
    if (o == "/") {
        const int s = std::max(6, s1 + p2 + 1);
        return decimalOf(p1 - s1 + s2 + s, s);
    }
    return decimalOf(std::min(p1 - s1, p2 - s2) + std::max(s1, s2), std::max(s1, s2));  // %
}

void TTyper::arithmetic(int n, const std::string& o)
{
    const int l = nodes_[static_cast<size_t>(n)].kids[0], r = nodes_[static_cast<size_t>(n)].kids[1];
    TSqlType a = nodes_[static_cast<size_t>(l)].type, b = nodes_[static_cast<size_t>(r)].type;
    // An integer constant meeting a decimal is a decimal of its own digits, as SQL Server
    // types constants.
    auto constant = [&](int k, TSqlType& self, TSqlType other) {
        const TExpr& e = nodes_[static_cast<size_t>(k)];
        if (e.kind == TExpr::Literal && e.integerLiteral && other.kind == TSqlKind::Decimal)
            self = TSqlType::Of(TSqlKind::Decimal, e.literal.Digits(), 0);
    };
    constant(l, a, b);
    constant(r, b, a);
    // text, ntext and image take no operator, whatever meets them (the NULL constant is an int).
    const auto large = [](TSqlType t) { return t.IsLong() && (t.kind == TSqlKind::Text || t.kind == TSqlKind::Blob); };
    if (large(a) || large(b)) {
        take(l);
        take(r);
        const auto word = [](TSqlType t) { return t.kind == TSqlKind::Null ? "int" : TypeWord(t); };
        refuse(n, TRefusal::IncompatibleTypes, {word(a), word(b), operatorName(o)});
        nodes_[static_cast<size_t>(n)].type = large(a) ? a : b;
        return;
    }
    // Every path below that meets an exact operand computes it exactly, or refuses.
    if (a.IsExact() || b.IsExact()) {
        take(l);
        take(r);
    }
    auto set = [&](TSqlType type, std::optional<TText> text) {
        nodes_[static_cast<size_t>(n)].type = type;
        if (text) {
            setText(n, std::move(*text));
            changed_ = true;
        }
    };
    if (a.kind == TSqlKind::Date || b.kind == TSqlKind::Date) {
        // A date-time plus or minus a number is days later or earlier; minus a date-time, the
        // datetime of the difference (day 0 is 1900-01-01). Of the date-time's type (a datetime
        // where one meets the other); SqlDates computes it, 8115 past the type's range.
        take(l);
        take(r);
        const TSqlType other = a.kind == TSqlKind::Date ? b : a;
        // A value of no known type (a parameter bound as text or as a number) is read as a
        // date-time or as days, as the date functions read their operands.
        const bool number = other.IsExact() || other.IsInteger() || other.kind == TSqlKind::Float ||
                            other.kind == TSqlKind::Date || other.kind == TSqlKind::Null || other.kind == TSqlKind::Unknown;
        if ((o != "+" && o != "-") || !number ||
            (o == "-" && a.kind != TSqlKind::Date && a.kind != TSqlKind::Unknown)) {
            // Text meeting a date-time, or a number less a date-time: not served; * / % SQL
            // Server refuses (8117).
            if (o == "+" || o == "-")
                refuse(n, TRefusal::NotRun, {std::string(TypeWord(a)) + " " + o + " " + TypeWord(b)});
            else
                refuse(n, TRefusal::OperandType,
                       {TypeWord(a.kind == TSqlKind::Date ? a : b), operatorName(o)});
            return set(TSqlType::Of(TSqlKind::Date), std::nullopt);
        }
        const bool small = (a.kind != TSqlKind::Date || a.IsSmallDateTime()) && (b.kind != TSqlKind::Date || b.IsSmallDateTime());
        const TSqlType t = small ? TSqlType::SmallDateTime() : TSqlType::DateTime();
        // An exact number of days as a float: the date functions read text as a date.
        auto days = [&](int k) {
            const TSqlType x = nodes_[static_cast<size_t>(k)].type;
            return x.IsExact() ? emitAs(k, TSqlType::Of(TSqlKind::Float)) : emit(k);
        };
        return set(t, std::string(o == "+" ? "mw_date_add(" : "mw_date_sub(") + days(l) + ", " + days(r) + ", '" +
                          (small ? "smalldatetime" : "datetime") + "')");
    }
    // Past date-times (which read a parameter as a date-time or as days), a parameter of no
    // declared numeric type is what the data methods send it as: a varchar.
    for (int k : {l, r})
        if (sentAsText(k)) nodes_[static_cast<size_t>(k)].type = TSqlType::Of(TSqlKind::Text);
    if (a.kind == TSqlKind::Unknown) a = nodes_[static_cast<size_t>(l)].type;
    if (b.kind == TSqlKind::Unknown) b = nodes_[static_cast<size_t>(r)].type;
    const bool textual = o == "+" && (a.kind == TSqlKind::Text || b.kind == TSqlKind::Text) &&
                         !a.IsExact() && !b.IsExact() && !a.IsInteger() && !b.IsInteger() &&
                         a.kind != TSqlKind::Float && b.kind != TSqlKind::Float;
    if (textual) {
        take(l);
        take(r);
        // One pair of parentheses around a whole chain of concatenations: SQLite's parser
        // takes only so many nested ones.
        const TExpr& left = nodes_[static_cast<size_t>(l)];
        const TText x = emit(l);
        TText inner = (isTextOf(x, l, left.concatText) ? TText::Of(TPart::Kept, left.concat) : x) + " || " + emit(r);
        const int concat = keep(std::move(inner));
        // nvarchar where either side is Unicode, as data type precedence gives it.
        set(a.IsUnicode() || b.IsUnicode() ? TSqlType::Text(0, TSqlType::kUnicode) : TSqlType::Of(TSqlKind::Text),
            "(" + TText::Of(TPart::Kept, concat) + ")");
        const int collation = collationIndex(combine({l, r}, "add"));
        nodes_[static_cast<size_t>(n)].collation = collation;
        nodes_[static_cast<size_t>(n)].concat = concat;
        nodes_[static_cast<size_t>(n)].concatText = nodes_[static_cast<size_t>(n)].text;
        return;
    }
    if (o == "||") {
        // The typer's own concatenation, in a view's body it wrote.
        take(l);
        take(r);
        return set(TSqlType::Of(TSqlKind::Text), std::nullopt);
    }
    if (a.kind == TSqlKind::Float || b.kind == TSqlKind::Float) {
        // A real meeting no float gives a real, as data type precedence has it.
        const bool real = (a.kind != TSqlKind::Float || a.IsReal()) && (b.kind != TSqlKind::Float || b.IsReal());
        const TSqlType f = real ? TSqlType::Real() : TSqlType::Of(TSqlKind::Float);
        if (!integerOperator(o) || o == "%") {
            // T-SQL has no remainder of a float, nor its bits.
            refuse(n, TRefusal::IncompatibleTypes, {TypeWord(a), TypeWord(b), operatorName(o)});
            return set(f, std::nullopt);
        }
        take(l);
        take(r);
        if (real) {
            // Each operand a float32 and each step's result rounded to one (mw_rchain), so that a
            // chain of them gives what float32 arithmetic gives.
            TChainStep step;
            step.op = o[0];
            step.kind = TChainStep::Real;
            step.type = f;
            return chainStep(n, l, emitAs(l, f), emitAs(r, f), step);
        }
        // Text (a parameter's too) becomes a float as SQL Server converts a varchar (8114 where it
        // is no number).
        auto side = [&](int k) {
            const TSqlType t = nodes_[static_cast<size_t>(k)].type;
            if (t.kind == TSqlKind::Text) return convertTo(k, f, convert::TMode::Cast);
            return t.IsExact() ? emitAs(k, f) : emit(k);
        };
        // A division by zero fails (SQLite's gives null), and so does a result past float's range
        // (8115; SQLite's is infinite). The check of + - * wraps a whole chain of them once, its
        // operators written between their operands, so that a chain does not nest.
        if (o == "/") return set(f, "mw_fdiv(" + side(l) + ", " + side(r) + ")");
        const TExpr& left = nodes_[static_cast<size_t>(l)];
        const TText x = side(l);
        const int chain = keep((isTextOf(x, l, left.concatText) ? TText::Of(TPart::Kept, left.concat) : x) + " " + o +
                               " " + side(r));
        set(f, "mw_fcheck(" + TText::Of(TPart::Kept, chain) + ")");
        nodes_[static_cast<size_t>(n)].concat = chain;
        nodes_[static_cast<size_t>(n)].concatText = nodes_[static_cast<size_t>(n)].text;
        return;
    }
    if (a.IsExact() || b.IsExact()) {
        if (o == "%") return set(arithmeticType(a, b, o), exactRemainder(l, r, a, b));
        if (o != "+" && o != "-" && o != "*" && o != "/") {
            refuse(n, TRefusal::IncompatibleTypes, {TypeWord(a), TypeWord(b), "'" + o + "'"});
            return set(arithmeticType(a, b, "+"), std::nullopt);
        }
        const TSqlType t = arithmeticType(a, b, o);
        // Operands in their own representation: exact ones at their scale, integers at
        // scale 0, the rest as the other side's type.
        auto operand = [&](int k, TSqlType self, TSqlType other, TSqlType& as) -> TText {
            if (self.IsExact()) {
                as = self;
                if (t.kind != TSqlKind::Decimal) {
                    as = t;
                    return emitAs(k, t, "expression");
                }
                return nodes_[static_cast<size_t>(k)].kind == TExpr::Literal ? emitAs(k, self) : emit(k);
            }
            if (self.IsInteger()) {
                if (t.kind != TSqlKind::Decimal) {
                    as = t;
                    return emitAs(k, t, "expression");
                }
                as = asDecimal(self);
                return emit(k);
            }
            as = other.IsExact() ? other : t;
            return emitAs(k, as, "expression");
        };
        TSqlType la, ra;
        const TText x = operand(l, a, b, la);
        TText y = operand(r, b, a, ra);
        TChainStep step;
        step.op = o[0];
        step.type = t;
        step.from = la.scale;
        if (o == "+" || o == "-") {
            // The right operand at the sum's scale; the value so far is brought to it by the step.
            if (ra.scale != t.scale)
                y = "mw_xre(" + y + ", " + std::to_string(ra.scale) + ", " + std::to_string(t.scale) + ", " +
                    limits(t) + ", " + overflowText("expression", t) + ")";
        } else {
            step.shift = o == "*" ? la.scale + ra.scale - t.scale : t.scale - la.scale + ra.scale;
        }
        return chainStep(n, l, x, std::move(y), step);
    }
    {
        const TExpr& x = nodes_[static_cast<size_t>(l)];
        const TExpr& y = nodes_[static_cast<size_t>(r)];
        if ((x.untyped != TExpr::Typed && a.kind != TSqlKind::Text) || (y.untyped != TExpr::Typed && b.kind != TSqlKind::Text) ||
            x.untypedArithmetic || y.untypedArithmetic)
            nodes_[static_cast<size_t>(n)].untypedArithmetic = true;
    }
    if (integerOperator(o) && ((a.kind == TSqlKind::Text && b.IsInteger()) || (a.IsInteger() && b.kind == TSqlKind::Text))) {
        // The text is converted to the integer's type, as SQL Server converts a varchar there.
        take(l);
        take(r);
        const TSqlType w = a.IsInteger() ? a : b;
        const TSqlType t = w.kind == TSqlKind::Bit ? TSqlType::Of(TSqlKind::Int) : w;
        auto side = [&](int k, TSqlType self) {
            return self.kind == TSqlKind::Text ? textAsInteger(k, t) : emit(k);
        };
        TChainStep step;
        step.op = o[0];
        step.kind = TChainStep::Integer;
        step.type = t;
        return chainStep(n, l, side(l, a), side(r, b), step);
    }
    if (a.IsInteger() && b.IsInteger()) {
        take(l);
        take(r);
        const TSqlType t = intRank(a.kind) >= intRank(b.kind) ? a : b;
        // Arithmetic on two bits SQL Server refuses; their & and | are a bit.
        if (!internal_ && a.kind == TSqlKind::Bit && b.kind == TSqlKind::Bit && integerOperator(o))
            refuse(n, TRefusal::OperandType,
                   {"bit", operatorName(o)});
        const TSqlType w = t.kind == TSqlKind::Bit && integerOperator(o) ? TSqlType::Of(TSqlKind::Int) : t;
        if (integerOperator(o)) {
            nodes_[static_cast<size_t>(n)].type = w;
            TChainStep step;
            step.op = o[0];
            step.kind = TChainStep::Integer;
            step.type = w;
            return chainStep(n, l, emit(l), emit(r), step);
        }
        return set(w, std::nullopt);
    }
    const bool nullSide = a.kind == TSqlKind::Null || b.kind == TSqlKind::Null;
    if ((a.IsInteger() || b.IsInteger()) && (o != "+" || nullSide)) {
        // An integer with a value of no type (a parameter), which SQLite's arithmetic takes as
        // the number it is, or with NULL (null, + too); with a value of any other type no rule
        // reads, and the last pass refuses the statement.
        if (a.kind == TSqlKind::Unknown || b.kind == TSqlKind::Unknown || nullSide) {
            take(l);
            take(r);
        }
        return set(a.IsInteger() ? a : b, std::nullopt);
    }
    // Values of no known type meet as SQLite's arithmetic takes them; any other pair is no
    // operator's of T-SQL here (8117, naming the operand that is no number).
    const bool typedLeft = a.kind != TSqlKind::Unknown && a.kind != TSqlKind::Null;
    if (typedLeft || (b.kind != TSqlKind::Unknown && b.kind != TSqlKind::Null)) {
        const char* word = operatorName(o);
        refuse(n, TRefusal::OperandType, {TypeWord(typedLeft && !a.IsInteger() ? a : b), word});
    } else {
        take(l);
        take(r);
    }
    set(TSqlType{}, std::nullopt);
}

// Makes node n a step of arithmetic on its left operand l, whose text is x: the next step
// of l's chain when x is that chain's value as it stands, else the first of a chain.
void TTyper::chainStep(int n, int l, TText x, TText y, TChainStep step)
{
    const TExpr& left = nodes_[static_cast<size_t>(l)];
    if (left.chain >= 0 && chains_[static_cast<size_t>(left.chain)].kind == step.kind &&
        isTextOf(x, l, chains_[static_cast<size_t>(left.chain)].text)) {
        step.prev = l;
        step.length = chains_[static_cast<size_t>(left.chain)].length + 1;
        // The step that opens a call past the bound marks the chain (once: the rest follow it).
        if (step.length == kMaxChainCalls * chainCall_ + 1) refuse(n, TRefusal::NestedTooDeeply);
    } else {
        step.acc = keep(std::move(x));
    }
    step.operand = keep(std::move(y));
    chains_.push_back(step);
    TExpr& e = nodes_[static_cast<size_t>(n)];
    e.type = step.type;
    e.chain = static_cast<int>(chains_.size()) - 1;
    e.text = keep(TText::Of(TPart::Chain, n));
    chains_.back().text = e.text;
    changed_ = true;
}

// SQL Server's name of an operator in its messages.
const char* TTyper::operatorName(const std::string& o)
{
    if (o == "+") return "add";
    if (o == "-") return "subtract";
    if (o == "*") return "multiply";
    if (o == "/") return "divide";
    if (o == "%") return "modulo";
    if (o == "&") return "'&'";
    if (o == "|") return "'|'";
    return "'^'";
}

bool TTyper::integerOperator(const std::string& o)
{
    return o == "+" || o == "-" || o == "*" || o == "/" || o == "%";
}

// a % b with an exact operand: the remainder at the larger scale (mw_xmod), each operand
// in its own representation.
TText TTyper::exactRemainder(int l, int r, TSqlType a, TSqlType b)
{
    const TSqlType t = arithmeticType(a, b, "%");
    auto operand = [&](int k, TSqlType self, TSqlType other, int& scale) -> TText {
        if (self.IsExact()) {
            scale = self.scale;
            return nodes_[static_cast<size_t>(k)].kind == TExpr::Literal ? emitAs(k, self) : emit(k);
        }
        if (self.IsInteger()) {
            scale = 0;
            return emit(k);
        }
        const TSqlType as = other.IsExact() ? other : t;
        scale = as.scale;
        return emitAs(k, as, "expression");
    };
    int sl = 0, sr = 0;
    const TText x = operand(l, a, b, sl);
    const TText y = operand(r, b, a, sr);
    return "mw_xmod(" + x + ", " + std::to_string(sl) + ", " + y + ", " + std::to_string(sr) + ", " + limits(t) +
           ", " + overflowText("expression", t) + ")";
}

int TTyper::parseUnary(uint32_t& i)
{
    if (i >= size()) notRead(i);
    if (op(i, "-") || op(i, "+") || op(i, "~") || word(i, "NOT")) {
        TExpr e;
        e.first = i;
        const bool minus = op(i, "-");
        const bool negation = word(i, "NOT");
        ++i;
        const int operand = parseExpr(i, negation ? 3 : 9);
        e.kids.push_back(operand);
        e.last = i;
        // A sign keeps the value's type (its negation is an exact rule); NOT reads a condition;
        // ~ works on an integer's bits, no rule of an exact value.
        const TExpr& inner = nodes_[static_cast<size_t>(operand)];
        if (negation) condition(operand);
        else if (!op(e.first, "~")) take(operand);
        else if (inner.type.IsInteger() || inner.type.kind == TSqlKind::Unknown || inner.type.kind == TSqlKind::Null || internal_)
            take(operand);
        else
            e.op = "~";
        e.boolean = negation;
        // A text, date-time or binary value takes no sign (8117).
        if ((minus || op(e.first, "+")) && !internal_ &&
            (inner.type.kind == TSqlKind::Text || inner.type.kind == TSqlKind::Date || inner.type.kind == TSqlKind::Blob))
            refuse(operand, TRefusal::OperandType, {TypeWord(inner.type), minus ? "minus" : "plus"});
        if (!negation && !internal_ && (inner.type.kind == TSqlKind::Bit || (op(e.first, "~") && inner.type.kind == TSqlKind::Float))) {
            // ~ of a bit is the other bit; a sign of a bit, and ~ of a float, SQL Server refuses.
            if (!op(e.first, "~") || inner.type.kind == TSqlKind::Float)
                refuse(operand, TRefusal::OperandType,
                       {TypeWord(inner.type), minus ? "minus" : op(e.first, "~") ? "'~'" : "plus"});
            e.type = inner.type;
            e.text = keep("(1 - " + emit(operand) + ")");
            changed_ = true;
            return add(std::move(e));
        }
        e.type = negation ? TSqlType::Of(TSqlKind::Int) : inner.type;
        if (!negation && !op(e.first, "~") && untypedValue(inner)) e.untyped = minus ? TExpr::Negate : TExpr::Paren;
        e.untypedArithmetic = !negation && inner.untypedArithmetic;
        if (minus && inner.kind == TExpr::Literal) {
            e.kind = TExpr::Literal;
            e.literal = inner.literal;
            e.literal.Unscaled = -e.literal.Unscaled;
            e.integerLiteral = inner.integerLiteral;
            if (e.type.IsWide()) {
                e.text = keep(unitsText(e.literal.Unscaled, e.type));
                changed_ = true;
            }
        } else if (op(e.first, "~") && e.type.kind == TSqlKind::TinyInt) {
            // A tinyint's bits are its eight: SQLite's ~ works on 64.
            e.text = keep("(255 - " + emit(operand) + ")");
            changed_ = true;
        } else if (minus && e.type.kind == TSqlKind::TinyInt) {
            // A tinyint's negation is a smallint, which holds every one.
            e.type = TSqlType::Of(TSqlKind::SmallInt);
        } else if (minus && e.type.IsInteger() && e.type.kind != TSqlKind::Bit) {
            // SQLite negates in 64 bits (and the bigint minimum not at all): the type's range.
            e.text = keep("mw_ineg(" + emit(operand) + ", " + std::to_string(intKind(e.type)) + ")");
            changed_ = true;
        } else if (minus && (e.type.IsWide() || e.type.kind == TSqlKind::Money || e.type.kind == TSqlKind::SmallMoney)) {
            // SQLite's minus knows the INTEGER form only, and money's ranges are not
            // symmetric: the minimum's negation is past the maximum.
            e.text = keep("mw_xneg(" + emit(operand) + ", " + limits(e.type) + ", " + overflowText("expression", e.type) + ")");
            changed_ = true;
        }
        return add(std::move(e));
    }
    return parsePrimary(i);
}

int TTyper::literalNumber(uint32_t i)
{
    TExpr e;
    e.first = i;
    e.last = i + 1;
    const std::string_view s = text(i);
    if (!s.empty() && s[0] == '$') {
        // A money constant: money of its digits, at money's four places (past them rounded, as
        // SQL Server reads one), written as its count of units.
        TDecimal d, units;
        if (!TDecimal::TryParse(s.substr(1), d)) refuseNow(TRefusal::NumberOutOfRange, {s});
        if (!d.TryRescale(4, units) || units.Unscaled > INT64_MAX) refuseNow(TRefusal::ConstantOverflow, {"expression", "money"});
        e.kind = TExpr::Literal;
        e.literal = units;
        e.type = TSqlType::Of(TSqlKind::Money, 19, 4);
        e.text = keep(unitsText(units.Unscaled, e.type));
        changed_ = true;
        return add(std::move(e));
    }
    if (s.find_first_of("eExX") != std::string_view::npos) {
        e.type = TSqlType::Of(TSqlKind::Float);
        return add(std::move(e));
    }
    TDecimal d;
    if (!TDecimal::TryParse(s, d))
        refuseNow(TRefusal::NumberOutOfRange, {s});
    e.kind = TExpr::Literal;
    e.literal = d;
    const bool point = s.find('.') != std::string_view::npos;
    if (!point && d.Unscaled <= INT32_MAX) {
        e.integerLiteral = true;
        e.type = TSqlType::Of(TSqlKind::Int);
    } else {
        e.type = TSqlType::Of(TSqlKind::Decimal, std::max<int>(d.Digits(), d.Scale), d.Scale);
        if (d.Unscaled == 0) e.type.precision = static_cast<uint8_t>(std::max<int>(1, d.Scale));
        // Written as its count of units, as every exact value travels (a whole number of up
        // to 18 digits is its own count).
        if (d.Scale > 0 || e.type.IsWide()) {
            e.text = keep(unitsText(d.Unscaled, e.type));
            changed_ = true;
        }
    }
    return add(std::move(e));
}

int TTyper::parsePrimary(uint32_t& i)
{
    const TToken& tok = t_[i];
    TExpr e;
    e.first = i;
    switch (tok.kind) {
    case TTokenKind::Number: return literalNumber(i++);
    case TTokenKind::String: {
        // 'text' is a varchar of its length, N'text' an nvarchar (SQLite knows no N).
        ++i;
        e.last = i;
        const std::string value = StringOf(sql_, tok);
        const bool unicode = text(i - 1).front() != '\'';
        e.type = TSqlType::Text(std::max<int32_t>(1, static_cast<int32_t>(unicode ? convert::Utf16Length(value)
                                                                                   : convert::CodePageLength(value))),
                                unicode ? TSqlType::kUnicode : 0);
        if (unicode) {
            e.text = keep(std::string(text(i - 1).substr(1)));
            changed_ = true;
        }
        return add(std::move(e));
    }
    case TTokenKind::Blob:
        ++i;
        e.last = i;
        e.type = TSqlType::Of(TSqlKind::Blob);
        return add(std::move(e));
    case TTokenKind::NamedParameter: notRead(i);  // SQLite's :name and $name
    case TTokenKind::Variable:
        if (text(i).rfind("@@", 0) == 0) {
            // @@IDENTITY and @@TRANCOUNT are functions of the list (SqlFunctionList.h).
            const TFunctionRow* row = FindFunction(vcl::LowerCase(text(i)));
            if (!row) notRun(i, std::string(text(i)));
            ++i;
            e.last = i;
            e.name = row->name;
            if (row->fn == TFn::TranCount) e.type = TSqlType::Of(TSqlKind::Int);
            e.text = keep(std::string(row->engine) + "()");
            changed_ = true;
            return add(std::move(e));
        }
        [[fallthrough]];
    case TTokenKind::Parameter: {
        ++i;
        e.last = i;
        e.kind = TExpr::Param;
        e.hasParam = true;
        const TSqlType declared = declaredType(tok);
        // A variable read as the statement runs, row by row.
        const std::string value = tok.kind == TTokenKind::Variable && types_ && types_->liveVariables
                                      ? "mw_var(" + QuoteString(text(i - 1)) + ")"
                                      : std::string(text(i - 1));
        if (value.size() != text(i - 1).size()) {
            e.text = keep(value);
            changed_ = true;
        }
        if (!TParamTypes::Typed(declared)) {
            e.untyped = TExpr::Plain;
            return add(std::move(e));
        }
        e.type = declared;
        // An exact parameter is bound as its decimal text (brought to its type by the
        // engine); it meets the statement as a count of units of that type.
        if (declared.IsExact()) {
            e.text = keep("mw_xin(" + value + ", " + std::to_string(declared.scale) + ", " +
                          limits(declared) + ", " + overflowText("numeric", declared) + ")");
            changed_ = true;
        }
        return add(std::move(e));
    }
    default: break;
    }
    if (op(i, "(")) {
        ++i;
        if (word(i, "SELECT") || word(i, "VALUES") || word(i, "WITH")) {
            if (word(i, "WITH")) notRead(i);
            std::vector<TSqlType> columns;
            TSelectList list;
            const int saved = compoundPops_;
            compoundPops_ = 0;
            const int sub = parseSelect(i, &columns, &list);
            compoundPops_ = saved;
            expectOp(i, ")");
            e.kids.push_back(sub);
            e.last = i;
            e.kind = TExpr::Select;
            e.type = columns.size() == 1 ? columns[0] : TSqlType{};
            if (list.collations.size() == 1) e.collation = collationIndex(list.collations[0]);
            const int n = add(std::move(e));
            scalarSubquery(n, list);
            return n;
        }
        const int inner = parseExpr(i);
        // Parentheses hand on a condition as a condition, a value as a value.
        if (nodes_[static_cast<size_t>(inner)].boolean) condition(inner);
        else take(inner);
        if (op(i, ",")) notRead(i);  // row values
        expectOp(i, ")");
        e.kids.push_back(inner);
        e.last = i;
        const TExpr& in = nodes_[static_cast<size_t>(inner)];
        e.type = in.type;
        if (in.kind == TExpr::Literal || in.kind == TExpr::Column || in.kind == TExpr::Null) {
            e.kind = in.kind;
            e.literal = in.literal;
            e.integerLiteral = in.integerLiteral;
            e.name = in.name;
        }
        // A parameter in parentheses is the parameter still.
        if (in.untyped != TExpr::Typed) e.untyped = in.untyped == TExpr::Plain ? TExpr::Plain : TExpr::Paren;
        e.untypedArithmetic = in.untypedArithmetic;
        e.boolean = in.boolean;
        e.collation = in.collation;
        e.natural = in.natural;
        return add(std::move(e));
    }
    if (word(i, "NULL")) {
        ++i;
        e.last = i;
        e.kind = TExpr::Null;
        e.type = TSqlType::Of(TSqlKind::Null);
        return add(std::move(e));
    }
    if (word(i, "CASE")) return parseCase(i);
    if (word(i, "CAST") && op(i + 1, "(")) return parseCast(i);
    if (word(i, "EXISTS") && op(i + 1, "(")) {
        i += 2;
        std::vector<TSqlType> columns;
        const int saved = compoundPops_;
        compoundPops_ = 0;
        e.kids.push_back(parseSelect(i, &columns));
        compoundPops_ = saved;
        expectOp(i, ")");
        e.last = i;
        e.type = TSqlType::Of(TSqlKind::Int);
        e.boolean = true;
        return add(std::move(e));
    }
    // T-SQL's CURRENT_TIMESTAMP is GETDATE(): the local time, where SQLite's is UTC. SQLite's
    // CURRENT_DATE and CURRENT_TIME are not T-SQL's.
    if (word(i, "CURRENT_DATE") || word(i, "CURRENT_TIME")) refuseSyntax(i);
    if (word(i, "CURRENT_TIMESTAMP")) {
        ++i;
        e.last = i;
        e.type = TSqlType::Of(TSqlKind::Date);
        const int n = add(std::move(e));
        setText(n, "getdate()");
        return n;
    }
    if (t_[i].kind == TTokenKind::Word && op(i + 1, "(")) return parseCall(i);
    if (!isName(i) || reserved(i)) notRead(i);
    // [schema.][table.]column
    std::vector<std::string> parts{NameOf(sql_, t_[i])};
    ++i;
    while (op(i, ".") && isName(i + 1)) {
        parts.push_back(NameOf(sql_, t_[i + 1]));
        i += 2;
    }
    e.last = i;
    e.kind = TExpr::Column;
    e.name = parts.back();
    const std::string qualifier = parts.size() >= 2 ? parts[parts.size() - 2] : std::string();
    bool ambiguous = false;
    if (auto type = lookup(qualifier, parts.back(), ambiguous)) {
        // A whole term of ORDER BY may name a value of the list by its alias.
        if (ambiguous && !internal_ && !(orderTerm_ == e.first && endsOrderTerm(i) && namesValueOfList(parts[0])))
            refuseNow(TRefusal::AmbiguousColumn, {parts.back()});
        e.type = *type;
        e.scope = lookupScope_;
        // A view's column of text the typer wrote may be of no known type, but of its collation.
        if (e.type.kind == TSqlKind::Text || e.type.kind == TSqlKind::Unknown) {
            e.collation = collationIndex(lookupCollation_);
            e.natural = naturalCode(lookupNatural_);
        }
    } else if (unknownInScope(qualifier)) {
        // It may be a money column read bare; of a table not there yet, its type is read when
        // the statement runs.
        if (!deferNames_) notRead(i);
        e.deferred = true;
    } else if (parts.size() == 1 && namesValueOfList(parts[0])) {
        // SQLite reads the name of a value of the select list anywhere; T-SQL only as a whole
        // term of ORDER BY.
        if (!(orderTerm_ == e.first && endsOrderTerm(i))) {
            unresolved(TRefusal::InvalidColumn, {parts[0]});
            e.deferred = true;
        }
    } else if (!internal_ && !tableDefinition_) {
        if (parts.size() == 1 && vcl::SameText(parts[0], "DEFAULT")) notRun(e.first, "DEFAULT as a value");
        std::string written = parts[0];
        for (size_t k = 1; k < parts.size(); ++k) written += "." + parts[k];
        if (parts.size() > 1 && !scopeNamed(qualifier)) unresolved(TRefusal::UnboundIdentifier, {written});
        else unresolved(TRefusal::InvalidColumn, {parts.back()});
        e.deferred = true;
    }
    const uint32_t first = e.first;
    const bool found = e.scope >= 0;
    const int n = add(std::move(e));
    if (found) columnAt_[first] = n;
    return n;
}

// The type CAST and CONVERT name at i: a text or binary without a length is 30 long there; a
// name T-SQL does not have is refused (243).
TSqlType TTyper::typeAt(uint32_t& i)
{
    const uint32_t first = i;
    const TTypeName name = ReadTypeName(sql_, t_, i, size());
    i = name.end;
    const std::string& declared = name.text;
    const bool length = declared.find('(') != std::string::npos;
    CheckDeclaredType(declared, 0, lineOf(first));
    TSqlType type = TypeOfDeclared(declared);
    // A client names SQL Server's types; the typer's own view bodies write SQLite's (AS REAL).
    if (type.kind == TSqlKind::Unknown || (!internal_ && !IsSystemTypeName(declared)))
        refuseNow(TRefusal::UnknownType, {first < i ? source(first, i) : std::string(first < size() ? text(first) : "")});
    if ((type.kind == TSqlKind::Text || type.kind == TSqlKind::Blob) && !type.IsLong() && !length) type.length = 30;
    return type;
}

// The line of the statement token at is on, from 1.
int TTyper::lineOf(uint32_t at) const
{
    const size_t end = at < size() ? t_[at].pos : sql_.size();
    return 1 + static_cast<int>(std::count(sql_.begin(), sql_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

int TTyper::parseCast(uint32_t& i)
{
    TExpr e;
    e.first = i;
    i += 2;
    const int inner = parseExpr(i);
    if (!word(i, "AS")) notRead(i);
    ++i;
    const bool guid = word(i, "UNIQUEIDENTIFIER") && op(i + 1, ")");
    const TSqlType to = guid ? TSqlType{} : typeAt(i);
    if (guid) ++i;
    expectOp(i, ")");
    e.kids.push_back(inner);
    e.last = i;
    return guid ? castToGuid(std::move(e), inner) : castTo(std::move(e), inner, to);
}

// CAST or CONVERT to uniqueidentifier: of text (mw_guid reads it), as SQL Server converts no
// number or date-time to one (529). The value is the GUID's text, as the local server keeps a
// uniqueidentifier column's.
int TTyper::castToGuid(TExpr e, int inner)
{
    take(inner);
    const TSqlType from = nodes_[static_cast<size_t>(inner)].type;
    if (from.kind == TSqlKind::Blob) notRun(nodes_[static_cast<size_t>(inner)].first, "CAST of bytes to uniqueidentifier");
    if (from.kind != TSqlKind::Text && from.kind != TSqlKind::Unknown && from.kind != TSqlKind::Null)
        refuseNow(TRefusal::ExplicitConversion, {TypeWord(from), "uniqueidentifier"});
    if (from.IsLong()) refuseNow(TRefusal::ExplicitConversion, {TypeWord(from), "uniqueidentifier"});
    e.type = TSqlType::Text(36);
    e.text = keep("mw_guid(" + emit(inner) + ")");
    changed_ = true;
    return add(std::move(e));
}

int TTyper::castTo(TExpr e, int inner, TSqlType to)
{
    take(inner);
    const TSqlType from = nodes_[static_cast<size_t>(inner)].type;
    e.type = to;
    // Text made text keeps its collation.
    if (from.kind == TSqlKind::Text) e.collation = nodes_[static_cast<size_t>(inner)].collation;
    // The statement is written out again even where the value needs no conversion: SQLite
    // would read a CAST as written in its own way (CAST(x AS datetime) is a number).
    TText text = to.IsExact() ? emitAs(inner, to, from.IsExact() ? "numeric" : from.IsInteger() ? "int" : from.kind == TSqlKind::Float ? "float" : "numeric")
                              : convertTo(inner, to, convert::TMode::Cast);
    // A value that needs no conversion is still no column of a table: SQLite would describe a
    // column as written by its table (its declared type, its base column), so the cast holds it
    // under a sign, which changes nothing of it.
    const std::vector<TPart>& parts = text.Parts();
    const TExpr& x = nodes_[static_cast<size_t>(inner)];
    if (parts.size() == 1 && ((parts[0].kind == TPart::Source && parts[0].index == inner) ||
                              (parts[0].kind == TPart::Kept && parts[0].index == x.text && x.text >= 0)))
        text = "(+" + text + ")";
    e.text = keep(std::move(text));
    changed_ = true;
    return add(std::move(e));
}

int TTyper::parseCase(uint32_t& i)
{
    TExpr e;
    e.first = i;
    ++i;
    std::vector<int> operands;  // compared with each other (the CASE x WHEN y form)
    std::vector<int> results;
    if (!word(i, "WHEN")) {
        const int x = parseExpr(i);
        e.kids.push_back(x);
        operands.push_back(x);
    }
    while (word(i, "WHEN")) {
        ++i;
        const int w = parseExpr(i);
        e.kids.push_back(w);
        if (!operands.empty()) operands.push_back(w);
        else condition(w);
        if (!word(i, "THEN")) notRead(i);
        ++i;
        const int r = parseExpr(i);
        e.kids.push_back(r);
        results.push_back(r);
    }
    if (word(i, "ELSE")) {
        ++i;
        const int r = parseExpr(i);
        e.kids.push_back(r);
        results.push_back(r);
    }
    if (!word(i, "END")) notRead(i);
    ++i;
    e.last = i;
    if (!operands.empty()) {
        std::vector<int> copy = operands;
        compare(copy, true, "equal to");
    }
    e.type = unify(results);
    e.collation = collationIndex(combine(results, "CASE"));
    return add(std::move(e));
}

// A node that stands for node k's value as it is rendered, for a rule that rewrites what it is
// given (a comparison) while k's own text serves elsewhere.
int TTyper::copyOf(int k)
{
    TExpr copy = nodes_[static_cast<size_t>(k)];
    copy.kids.clear();
    copy.chain = -1;
    copy.concat = copy.concatText = -1;
    copy.refusal = -1;
    copy.text = keep(emit(k));
    return add(std::move(copy));
}

// The type of values that meet in one column (CASE, COALESCE, IIF, a compound's cores): the one
// of highest data type precedence, decimals widened to hold each, texts long enough for each;
// each value then written in that type, converted as SQL Server converts it (a text that is no
// number of an integer result fails with 245 when its branch is taken).
TSqlType TTyper::unify(const std::vector<int>& values)
{
    std::vector<TSqlType> types;
    for (int k : values) {
        take(k);
        types.push_back(nodes_[static_cast<size_t>(k)].type);
    }
    const TSqlType t = precedence(types);
    if (t.kind == TSqlKind::Unknown) return t;
    for (int k : values) {
        TExpr& v = nodes_[static_cast<size_t>(k)];
        if (v.type == t || v.kind == TExpr::Null || v.type.kind == TSqlKind::Null || !meets(k, t)) continue;
        // Untyped values (parameters) meet a number as it converts them; a text result takes them
        // as they are.
        if (v.type.kind == TSqlKind::Unknown && !t.IsExact() && t.kind != TSqlKind::Float) continue;
        // A text meeting texts keeps its value: the result's length holds each.
        if (v.type.kind == t.kind && (t.kind == TSqlKind::Text || t.kind == TSqlKind::Blob)) {
            v.type = t;
            continue;
        }
        if (t.IsExact() || (t.kind == TSqlKind::Float && v.type.kind != TSqlKind::Text)) {
            setText(k, emitAs(k, t));
        } else {
            const TText converted = convertTo(k, t, convert::TMode::Cast);
            if (!isTextOf(converted, k, v.text) && !(v.text < 0 && converted.Parts().size() == 1 &&
                                                     converted.Parts()[0].kind == TPart::Source))
                setText(k, converted);
        }
        // Written in t, the value is one of t for whatever converts it next.
        nodes_[static_cast<size_t>(k)].type = t;
    }
    return t;
}

bool TTyper::meets(int n, TSqlType to)
{
    const TSqlType from = nodes_[static_cast<size_t>(n)].type;
    if (!from.IsLong() && !to.IsLong()) return true;
    if ((from.kind == TSqlKind::Text || from.kind == TSqlKind::Blob) && from.kind == to.kind) return true;
    if (from.kind == TSqlKind::Unknown || from.kind == TSqlKind::Null || to.kind == TSqlKind::Unknown) return true;
    refuse(n, TRefusal::OperandClash, {TypeWord(from), TypeWord(to)});
    return false;
}

// The type of highest data type precedence among types (those of no type and null aside):
// date-times, float, real, decimal (and money, widened to hold each exact and integer type),
// money, smallmoney, the integers from bigint down to bit, then texts (national before the
// others, the longest length) and binaries.
TSqlType TTyper::precedence(const std::vector<TSqlType>& types)
{
    auto rank = [](TSqlType t) {
        switch (t.kind) {
        case TSqlKind::Date: return t.IsSmallDateTime() ? 22 : 23;
        case TSqlKind::Float: return t.IsReal() ? 20 : 21;
        case TSqlKind::Decimal: return 19;
        case TSqlKind::Money: return 18;
        case TSqlKind::SmallMoney: return 17;
        case TSqlKind::BigInt: return 16;
        case TSqlKind::Int: return 15;
        case TSqlKind::SmallInt: return 14;
        case TSqlKind::TinyInt: return 13;
        case TSqlKind::Bit: return 12;
        case TSqlKind::Text: return t.IsLong() ? (t.IsUnicode() ? 11 : 10) : t.IsUnicode() ? (t.IsFixed() ? 7 : 8) : (t.IsFixed() ? 5 : 6);
        case TSqlKind::Blob: return t.IsLong() ? 9 : t.IsFixed() ? 3 : 4;
        default: return 0;
        }
    };
    TSqlType top;
    int whole = 0, scale = 0, length = 0;
    bool exact = false, allMoney = true, unbounded = false, unicode = false, allFixed = true;
    for (const TSqlType v : types) {
        if (rank(v) == 0) continue;
        if (rank(v) > rank(top)) top = v;
        if (v.IsExact() || v.IsInteger()) {
            const TSqlType d = asDecimal(v);
            whole = std::max(whole, d.precision - d.scale);
            scale = std::max<int>(scale, d.scale);
        }
        if (v.IsExact()) exact = true;
        if (v.kind == TSqlKind::Decimal) allMoney = false;
        if (v.kind == TSqlKind::Text || v.kind == TSqlKind::Blob) {
            if (v.length <= 0) unbounded = true;
            length = std::max(length, v.length);
            unicode = unicode || v.IsUnicode();
            allFixed = allFixed && v.IsFixed();
        }
    }
    if (top.IsExact() && exact) {
        // Smallmoney ranks above the integers: met by them and itself alone, it stays smallmoney.
        if (allMoney && top.kind == TSqlKind::SmallMoney) return top;
        return allMoney ? TSqlType::Of(TSqlKind::Money, 19, 4) : decimalOf(whole + scale, scale);
    }
    if ((top.kind == TSqlKind::Text || top.kind == TSqlKind::Blob) && !top.IsLong()) {
        top.length = unbounded ? 0 : length;
        if (top.kind == TSqlKind::Text) top.flags = static_cast<uint8_t>((unicode ? TSqlType::kUnicode : 0) | (allFixed ? TSqlType::kFixed : 0));
    }
    return top;
}

// A value SQLite would turn into a number through a double: a parameter, text, or one
// of those under a sign, ABS or parentheses.
bool TTyper::untypedValue(const TExpr& x)
{
    if (x.untyped != TExpr::Typed) return true;
    return !x.untypedRound && !x.untypedArithmetic && x.kind != TExpr::Null && x.kind != TExpr::Literal &&
           (x.type.kind == TSqlKind::Unknown || x.type.kind == TSqlKind::Text);
}

bool TTyper::containsParam(int n) const
{
    const TExpr& e = nodes_[static_cast<size_t>(n)];
    for (uint32_t k = e.first; k < e.last; ++k)
        if (t_[k].kind == TTokenKind::Parameter || t_[k].kind == TTokenKind::Variable ||
            t_[k].kind == TTokenKind::NamedParameter)
            return true;
    return false;
}

// Whether name is one a value of the select list being read is named by (AS).
bool TTyper::namesValueOfList(const std::string& name) const
{
    if (internal_ || aliasScopes_.empty()) return false;
    for (const std::string& alias : aliasScopes_.back())
        if (vcl::SameText(alias, name)) return true;
    return false;
}

// Whether the token at i ends a term of ORDER BY.
bool TTyper::endsOrderTerm(uint32_t i) const
{
    return i >= size() || t_[i].kind == TTokenKind::Semicolon || op(i, ",") || op(i, ")") || word(i, "ASC") ||
           word(i, "DESC") || word(i, "COLLATE") || word(i, "NULLS") || word(i, "LIMIT") || word(i, "OFFSET") ||
           word(i, "UNION") || word(i, "EXCEPT") || word(i, "INTERSECT");
}

// A scalar subquery gives one value: a second row ends the statement (512) as the subquery
// runs, where SQLite would take the first. Its rows become one group of the engine's whose
// aggregate mw_single fails at the second; the value is the group's own column, so its type,
// affinity and form stay what the subquery gives. A subquery that cannot give a second row (an
// aggregate without GROUP BY, TOP 1) is written as it stands. A view's body read again for its
// types is not run, and a table's definition takes no subquery.
void TTyper::scalarSubquery(int n, const TSelectList& list)
{
    if (internal_ || tableDefinition_) return;
    const bool oneCore = list.heads.size() <= 1;
    // Grouped without GROUP BY (an aggregate in the list, or HAVING): one row or none.
    const bool oneGroup = oneCore && list.grouped && list.groupKeys.empty();
    bool topOne = false;
    if (oneCore && list.top >= 0) {
        const TExpr& top = nodes_[static_cast<size_t>(list.top)];
        topOne = top.kind == TExpr::Literal && top.integerLiteral && TDecimal::Compare(top.literal, TDecimal{1, 0}) <= 0;
    }
    if (oneGroup || topOne) return;
    setText(n, TText("(SELECT * FROM ") + TText::Of(TPart::Source, n) + " GROUP BY NULL HAVING mw_single())");
    changed_ = true;
}

}  // namespace sqlserver::typing
