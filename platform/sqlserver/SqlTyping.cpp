#include "platform/sqlserver/SqlTyping.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <unicode/utf8.h>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/Collation.h"
#include "platform/sqlserver/FieldTypes.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlLexer.h"
#include "platform/sqlserver/Sqlite.h"

namespace sqlserver {

using vcl::TDecimal;

TSqlType TypeOfDeclared(std::string_view declared)
{
    const std::string upper = vcl::UpperCase(vcl::Trim(declared));
    if (upper.empty()) return {};
    auto starts = [&](std::string_view w) { return upper.rfind(w, 0) == 0; };
    if (starts("SMALLMONEY")) return TSqlType::Of(TSqlKind::SmallMoney, 10, 4);
    if (starts("MONEY")) return TSqlType::Of(TSqlKind::Money, 19, 4);
    if (starts("DECIMAL") || starts("NUMERIC") || starts("DEC(") || upper == "DEC") {
        const TTypeInfo info = MapDeclaredType(declared);
        return TSqlType::Of(TSqlKind::Decimal, info.precision > 0 ? info.precision : 18, info.scale);
    }
    if (starts("TINYINT")) return TSqlType::Of(TSqlKind::TinyInt);
    if (starts("SMALLINT")) return TSqlType::Of(TSqlKind::SmallInt);
    if (starts("BIGINT") || starts("INTEGER")) return TSqlType::Of(TSqlKind::BigInt);
    if (upper == "INT" || starts("INT ") || starts("INT(")) return TSqlType::Of(TSqlKind::Int);
    if (starts("BIT")) return TSqlType::Of(TSqlKind::Bit);
    if (starts("FLOAT") || starts("REAL") || starts("DOUBLE")) return TSqlType::Of(TSqlKind::Float);
    if (starts("DATE") || starts("SMALLDATETIME") || starts("TIME")) return TSqlType::Of(TSqlKind::Date);
    if (upper.find("CHAR") != std::string::npos || upper.find("TEXT") != std::string::npos ||
        upper.find("CLOB") != std::string::npos)
        return TSqlType::Of(TSqlKind::Text);
    if (upper.find("BINARY") != std::string::npos || upper == "IMAGE" || upper == "BLOB")
        return TSqlType::Of(TSqlKind::Blob);
    return {};
}

const char* TypeWord(TSqlType type)
{
    switch (type.kind) {
    case TSqlKind::Money: return "money";
    case TSqlKind::SmallMoney: return "smallmoney";
    case TSqlKind::Decimal: return "numeric";
    case TSqlKind::Float: return "float";
    case TSqlKind::Bit: return "bit";
    case TSqlKind::TinyInt: return "tinyint";
    case TSqlKind::SmallInt: return "smallint";
    case TSqlKind::Int: return "int";
    case TSqlKind::BigInt: return "bigint";
    case TSqlKind::Text: return "varchar";
    default: return "expression";
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// Thrown where the statement leaves the part of SQL the typer reads: the statement then runs
// as it stands.
struct TNotRead {};

// The range (and so the form) the exact functions give a result of type t (SqlExact.cpp).
int rangeKind(TSqlType t)
{
    return t.kind == TSqlKind::Money ? 1 : t.kind == TSqlKind::SmallMoney ? 2 : t.IsWide() ? 3 : 0;
}
int intKind(TSqlType t)
{
    switch (t.kind) {
    case TSqlKind::TinyInt: return 1;
    case TSqlKind::SmallInt: return 2;
    case TSqlKind::Int: return 3;
    default: return 4;
    }
}
int intRank(TSqlKind k) { return static_cast<int>(k) - static_cast<int>(TSqlKind::Bit); }
// An integer type as a decimal, for arithmetic with decimals.
TSqlType asDecimal(TSqlType t)
{
    switch (t.kind) {
    case TSqlKind::Bit: return TSqlType::Of(TSqlKind::Decimal, 1, 0);
    case TSqlKind::TinyInt: return TSqlType::Of(TSqlKind::Decimal, 3, 0);
    case TSqlKind::SmallInt: return TSqlType::Of(TSqlKind::Decimal, 5, 0);
    case TSqlKind::Int: return TSqlType::Of(TSqlKind::Decimal, 10, 0);
    case TSqlKind::BigInt: return TSqlType::Of(TSqlKind::Decimal, 19, 0);
    case TSqlKind::Money: return TSqlType::Of(TSqlKind::Decimal, 19, 4);
    case TSqlKind::SmallMoney: return TSqlType::Of(TSqlKind::Decimal, 10, 4);
    default: return t;
    }
}

TSqlType decimalOf(int p, int s)
{
    if (p > 38) {
        const int whole = p - s;
        s = std::min(s, std::max(38 - whole, 6));
        p = 38;
    }
    return TSqlType::Of(TSqlKind::Decimal, p, s);
}

std::string overflowText(const char* from, TSqlType to)
{
    return QuoteString(std::string("Arithmetic overflow error converting ") + from + " to data type " + TypeWord(to) +
                       ".");
}

std::string limits(TSqlType t)
{
    return std::to_string(rangeKind(t)) + ", " + std::to_string(t.kind == TSqlKind::Decimal ? t.precision : 38);
}

// Thrown where typing must stop for the whole statement (nesting too deep, the command's
// time-out): never taken for a statement the typer cannot read.
struct TStop : ESqlError {
    using ESqlError::ESqlError;
};

// Rewritten text in parts: literal text, a node as written with its operands' rewrites, a
// kept rewrite, or a chain of arithmetic. A rewrite that wraps an operand refers to the
// operand's text instead of copying it, so that writing a statement costs its length however
// its expressions nest; the statement is written out once, at the end.
struct TPart {
    enum TKind : uint8_t { Literal, Source, Kept, Chain };
    TKind kind = Literal;
    int index = -1;  // Source, Chain: a node; Kept: a kept text
    std::string literal;
};

class TText {
public:
    TText() = default;
    TText(const char* text) { append(text); }
    TText(const std::string& text) { append(text); }
    static TText Of(TPart::TKind kind, int index)
    {
        TText t;
        t.parts_.push_back(TPart{kind, index, {}});
        return t;
    }
    TText& operator+=(const TText& other)
    {
        for (const TPart& part : other.parts_) {
            if (part.kind == TPart::Literal) append(part.literal);
            else parts_.push_back(part);
        }
        return *this;
    }
    friend TText operator+(TText a, const TText& b)
    {
        a += b;
        return a;
    }
    const std::vector<TPart>& Parts() const { return parts_; }
    std::vector<TPart>&& Take() { return std::move(parts_); }

private:
    void append(std::string_view text)
    {
        if (text.empty()) return;
        if (!parts_.empty() && parts_.back().kind == TPart::Literal) parts_.back().literal += text;
        else parts_.push_back(TPart{TPart::Literal, -1, std::string(text)});
    }
    std::vector<TPart> parts_;
};

// One operator of a chain of arithmetic on exact types (mw_xadd, mw_xsub, mw_xmul, mw_xdiv)
// or on integers (mw_iop): the value so far, op, the right operand.
struct TChainStep {
    char op = '+';
    bool integer = false;
    uint8_t from = 0;  // exact: the scale of the value so far
    int shift = 0;     // exact * and /: the digits the product or quotient moves
    TSqlType type;     // the step's result type
    int prev = -1;     // the node of the chain's step before; -1 for its first
    int acc = -1;      // the first step: its left operand's text (kept)
    int operand = -1;  // the right operand's text (kept)
    int text = -1;     // the node's text as the step made it (kept)
};

struct TExpr {
    enum TKind { Other, Column, Literal, Param, Null, Select };
    TKind kind = Other;
    uint32_t first = 0, last = 0;
    std::vector<int> kids;
    TSqlType type;
    int text = -1;    // the rewrite, when there is one (a kept text)
    int chain = -1;   // a step of a chain of arithmetic (TTyper::chains_)
    int concat = -1;  // text + text: the concatenation inside its parentheses (a kept text)
    int concatText = -1;  // ...and the node's text as it made it
    bool textColumn = false;
    bool hasParam = false;
    TDecimal literal;      // Literal numbers
    bool integerLiteral = false;
    bool untypedRound = false;  // ROUND of a parameter or text: typed by what it meets
    // The value is a parameter's (or text's) under ABS, a sign or parentheses: SQLite would
    // compute it through a double, so it takes the exact type it meets.
    enum TUntyped : uint8_t { Typed, Plain, Negate, Abs, Paren };
    TUntyped untyped = Typed;
    bool untypedArithmetic = false;  // arithmetic on a parameter with no exact operand
    std::string name;                // Column: the column's name
};

struct TTable {
    std::string alias;  // the name it is known by in the statement
    std::vector<std::pair<std::string, TSqlType>> columns;
};

class TTyper {
public:
    TTyper(sqlite3* db, const std::string& sql, std::optional<Clock::time_point> deadline,
           const TParamTypes* types = nullptr)
        : db_(db), sql_(sql), t_(Tokenize(sql)), types_(types), deadline_(deadline), tables_(&ownTables_)
    {
        // Operands of one call of a chain's function: SQLite takes so many arguments, less
        // the steps and the value so far.
        const int arguments = sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, -1);
        chainCall_ = std::clamp(arguments - 2, 1, 100);
    }

    TTypedStatement Run()
    {
        TTypedStatement out;
        out.sql = sql_;
        if (t_.empty()) {
            out.read = true;
            return out;
        }
        try {
            uint32_t i = 0;
            int root = -1;
            if (word(0, "WITH")) {
                root = parseWith(i, &out.columns);
            } else if (word(0, "SELECT") || word(0, "VALUES")) {
                root = parseSelect(i, &out.columns);
            } else if (word(0, "INSERT") || word(0, "REPLACE")) {
                root = parseInsert(i);
            } else if (word(0, "UPDATE")) {
                root = parseUpdate(i);
            } else if (word(0, "DELETE")) {
                root = parseDelete(i);
            } else if (word(0, "CREATE") && word(1, "VIEW")) {
                root = parseCreateView(i);
            } else if (word(0, "CREATE") && word(1, "TRIGGER")) {
                root = parseCreateTrigger(i);
            } else if (word(0, "CREATE") && word(1, "TABLE")) {
                root = parseCreateTable(i);
            } else if (word(0, "ALTER") && word(1, "TABLE")) {
                root = parseAlterTable(i);
            } else if (word(0, "CREATE") && (word(1, "INDEX") || (word(1, "UNIQUE") && word(2, "INDEX")))) {
                root = parseCreateIndex(i);
            } else {
                return out;
            }
            if (i < size() && t_[i].kind != TTokenKind::Semicolon) throw TNotRead{};
            out.read = true;
            collateTextItems();
            if (changed_) out.sql = render(emit(root));
        } catch (const TNotRead&) {
            if (exactDefinition_)
                throw ESqlError("The local server cannot read a DEFAULT or CHECK of this table, which has money or "
                                "decimal columns that it would then compare or store inexactly.");
            if (definition_ && namesExactTable())
                throw ESqlError("The local server cannot type this definition's statements, and they name money or "
                                "decimal columns that it would then compute inexactly; write them as SELECT, INSERT, "
                                "UPDATE or DELETE statements it reads.");
            if (exactTarget_)
                throw ESqlError("The local server cannot write this statement's values into money or decimal columns "
                                "exactly; write them with INSERT ... VALUES, INSERT ... SELECT or UPDATE ... SET.");
            out.columns.clear();
            out.sql = sql_;
            out.read = false;
        }
        out.schemas = std::move(schemas_);
        return out;
    }

    bool ReadSchema() const { return readSchema_; }

private:
    uint32_t size() const { return static_cast<uint32_t>(t_.size()); }
    bool word(uint32_t i, std::string_view w) const { return i < size() && IsWord(sql_, t_[i], w); }
    bool op(uint32_t i, std::string_view o) const { return i < size() && IsOp(sql_, t_[i], o); }
    std::string_view text(uint32_t i) const { return TokenText(sql_, t_[i]); }
    bool isName(uint32_t i) const { return i < size() && IsName(t_[i]); }
    void expectOp(uint32_t& i, std::string_view o)
    {
        if (!op(i, o)) throw TNotRead{};
        ++i;
    }

    int add(TExpr e)
    {
        if ((nodes_.size() & 1023) == 0) checkDeadline();
        nodes_.push_back(std::move(e));
        return static_cast<int>(nodes_.size()) - 1;
    }

    void checkDeadline() const
    {
        if (deadline_ && Clock::now() >= *deadline_) throw TStop(texts::QueryTimeout);
    }

    // Every recursion of the parser passes parseExpr or parseSelect, which hold one of these:
    // past the bound the statement is refused, before the stack can run out.
    class TNesting {
    public:
        explicit TNesting(TTyper& typer) : typer_(typer)
        {
            if (typer_.nesting_ >= kMaxTypingNesting) throw TStop(texts::NestedTooDeeply);
            ++typer_.nesting_;
        }
        ~TNesting() { --typer_.nesting_; }
        TNesting(const TNesting&) = delete;
        TNesting& operator=(const TNesting&) = delete;

    private:
        TTyper& typer_;
    };

    // ---- emission -------------------------------------------------------------------

    std::string source(uint32_t first, uint32_t last) const
    {
        if (first >= last) return {};
        const size_t from = t_[first].pos;
        return sql_.substr(from, t_[last - 1].pos + t_[last - 1].len - from);
    }

    int keep(TText text)
    {
        texts_.push_back(text.Take());
        return static_cast<int>(texts_.size()) - 1;
    }

    void setText(int n, TText text)
    {
        const int kept = keep(std::move(text));
        nodes_[static_cast<size_t>(n)].text = kept;
    }

    // The node's text: its rewrite, else as written with its operands' rewrites.
    TText emit(int n) const
    {
        const TExpr& e = nodes_[static_cast<size_t>(n)];
        if (e.text >= 0) return TText::Of(TPart::Kept, e.text);
        if (e.first >= e.last) return {};
        return TText::Of(TPart::Source, n);
    }

    // Whether text is the node's text as a chain step or a concatenation made it.
    bool isTextOf(const TText& text, int n, int made) const
    {
        const std::vector<TPart>& parts = text.Parts();
        return made >= 0 && nodes_[static_cast<size_t>(n)].text == made && parts.size() == 1 &&
               parts[0].kind == TPart::Kept && parts[0].index == made;
    }

    // Writes text out, without recursion: a chain of n operators nests its nodes n deep.
    std::string render(TText text)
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
    // function for a step alone, as SqlExact.cpp has them; longer chains one call of mw_xchain
    // or mw_ichain per chainCall_ steps, each call the next one's value so far, so that SQLite
    // reads nested calls only a few deep however long the chain.
    TText chainText(int n) const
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
        if (steps.size() == 1) {
            const TChainStep& s = *steps.front();
            const std::string o(1, s.op);
            if (s.integer)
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
            // "<op><kind>".
            std::string spec;
            const size_t first = c * static_cast<size_t>(chainCall_);
            const size_t last = std::min(steps.size(), first + static_cast<size_t>(chainCall_));
            for (size_t k = first; k < last; ++k) {
                const TChainStep& s = *steps[k];
                spec += s.op;
                if (s.integer) {
                    spec += std::to_string(intKind(s.type));
                    continue;
                }
                const bool sum = s.op == '+' || s.op == '-';
                spec += std::to_string(s.from) + "," + std::to_string(sum ? s.type.scale : s.from) + "," +
                        std::to_string(s.shift) + "," + std::to_string(rangeKind(s.type)) + "," +
                        std::to_string(s.type.kind == TSqlKind::Decimal ? s.type.precision : 38) + " ";
            }
            out += std::string(steps.front()->integer ? "mw_ichain('" : "mw_xchain('") + spec + "', ";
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
    TText emitAs(int n, TSqlType to, const char* from = nullptr)
    {
        const TExpr& e = nodes_[static_cast<size_t>(n)];
        const TSqlType t = e.type;
        const TExpr::TKind kind = e.kind;
        if (to.IsExact()) {
            if (kind == TExpr::Null) return "NULL";
            if (kind == TExpr::Literal && (t.IsExact() || t.IsInteger())) {
                TDecimal scaled;
                if (!e.literal.TryRescale(to.scale, scaled) || !fits(scaled.Unscaled, to))
                    throw ESqlError(std::string("Arithmetic overflow error converting ") +
                                    (from ? from : t.IsInteger() ? "expression" : "numeric") + " to data type " +
                                    TypeWord(to) + ".");
                changed_ = true;
                return unitsText(scaled.Unscaled, to);
            }
            if (e.untypedArithmetic)
                throw ESqlError("The local server cannot compute arithmetic on a parameter exactly where it meets "
                                "money or decimal values; convert the parameter first, as in CAST(? AS money).");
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
        if (!t.IsExact()) return emit(n);
        changed_ = true;
        if (to.kind == TSqlKind::Float) return "mw_xreal(" + emit(n) + ", " + std::to_string(t.scale) + ")";
        if (to.IsInteger())
            // Money rounds to a whole number as SQL Server converts it; decimals are cut.
            return "mw_xint(" + emit(n) + ", " + std::to_string(t.scale) + ", " + std::to_string(intKind(to)) +
                   (isMoney(t) ? ", 1)" : ")");
        return "mw_xtext(" + emit(n) + ", " + std::to_string(t.scale) + ")";
    }

    static bool isMoney(TSqlType t) { return t.kind == TSqlKind::Money || t.kind == TSqlKind::SmallMoney; }

    static bool fits(vcl::Int128 v, TSqlType to)
    {
        if (to.kind == TSqlKind::Money) return v >= INT64_MIN && v <= INT64_MAX;
        if (to.kind == TSqlKind::SmallMoney) return v >= INT32_MIN && v <= INT32_MAX;
        return vcl::FitsPrecision(v, to.precision) && (to.IsWide() || (v >= INT64_MIN && v <= INT64_MAX));
    }

    // A count of units written as a value of type t is written.
    static std::string unitsText(vcl::Int128 v, TSqlType t)
    {
        return t.IsWide() ? exact::WideLiteral(v) : int128Text(v);
    }

    // Whether a value of type from always fits type to at the same scale.
    static bool wider(TSqlType to, TSqlType from)
    {
        if (to.kind == TSqlKind::Money) return from.kind == TSqlKind::SmallMoney || (from.kind == TSqlKind::Decimal && from.precision <= 18);
        if (to.kind == TSqlKind::Decimal) return asDecimal(from).precision <= to.precision;
        return false;
    }

    static std::string int128Text(vcl::Int128 v) { return TDecimal{v, 0}.ToString(); }

    // ---- schema ---------------------------------------------------------------------

    TTable tableOf(const std::string& givenSchema, const std::string& name, std::string alias)
    {
        readSchema_ = true;
        // A view's body names the tables of the view's own database.
        const std::string& schema = givenSchema.empty() ? defaultSchema_ : givenSchema;
        noteSchema(schema.empty() ? std::string("main") : schema);
        // Each table once per statement: a statement may name one many times, and views that
        // read other views would be typed again for every path to them.
        const std::string key = vcl::LowerCase(schema) + '.' + vcl::LowerCase(name);
        if (auto found = tables_->find(key); found != tables_->end()) {
            TTable table = found->second;
            table.alias = std::move(alias);
            return table;
        }
        checkDeadline();
        TTable table = describe(schema, name);
        (*tables_)[key] = table;
        table.alias = std::move(alias);
        return table;
    }

    TTable describe(const std::string& schema, const std::string& name)
    {
        TTable table;
        const std::string prefix = schema.empty() ? std::string() : QuoteName(schema) + ".";
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = "PRAGMA " + prefix + "table_info(" + QuoteName(name) + ")";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const char* col = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
                const char* type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
                table.columns.emplace_back(col ? col : "", TypeOfDeclared(type ? type : ""));
            }
        }
        sqlite3_finalize(stmt);
        if (!table.columns.empty()) viewColumns(schema, name, table);
        return table;
    }

    void noteSchema(const std::string& schema)
    {
        for (const std::string& known : schemas_)
            if (vcl::SameText(known, schema)) return;
        schemas_.push_back(schema);
    }

    // A view's columns take the types its body gives them (SQLite knows only those that are
    // a table's column as they stand). A body the typer cannot read that names money or
    // decimal columns would run on their stored counts: a statement that reads it is refused.
    void viewColumns(const std::string& schema, const std::string& name, TTable& table)
    {
        std::string body;
        {
            sqlite3_stmt* stmt = nullptr;
            const std::string sql = "SELECT sql FROM " + (schema.empty() ? std::string("main") : QuoteName(schema)) +
                                    ".sqlite_master WHERE type = 'view' AND name = ?1 COLLATE NOCASE";
            if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(stmt) == SQLITE_ROW) {
                    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                    body = text ? text : "";
                }
            }
            sqlite3_finalize(stmt);
        }
        if (body.empty() || depth_ >= kMaxViewDepth) return;
        TTyper inner(db_, body, deadline_);
        inner.defaultSchema_ = schema;
        inner.depth_ = depth_ + 1;
        inner.nesting_ = nesting_;  // the same stack
        inner.tables_ = tables_;
        std::vector<TSqlType> types;
        if (!inner.viewBodyTypes(types)) {
            if (inner.namesExactTable()) throw ESqlError(texts::UntypedView(name));
            return;
        }
        if (types.size() != table.columns.size()) return;
        for (size_t k = 0; k < types.size(); ++k)
            if (types[k].kind != TSqlKind::Unknown) table.columns[k].second = types[k];
    }

    // The result types of a stored CREATE VIEW's select; false when it cannot be read.
    bool viewBodyTypes(std::vector<TSqlType>& types)
    {
        try {
            uint32_t i = 0;
            viewHead(i);
            parseSelect(i, &types);
            return i >= size() || t_[i].kind == TTokenKind::Semicolon;
        } catch (const TNotRead&) {
        } catch (const TStop&) {
            throw;
        } catch (const ESqlError&) {
        }
        return false;
    }

    // [IF NOT EXISTS] [schema.]name of the object a CREATE makes, at i: moves past it. The
    // names inside an object of an attached database are of that database.
    void createdName(uint32_t& i)
    {
        if (word(i, "IF") && word(i + 1, "NOT") && word(i + 2, "EXISTS")) i += 3;
        if (!isName(i)) throw TNotRead{};
        ++i;
        if (op(i, ".") && isName(i + 1)) {
            defaultSchema_ = NameOf(sql_, t_[i - 1]);
            i += 2;
        }
    }

    // CREATE VIEW [IF NOT EXISTS] [schema.]name [(columns)] AS: moves to the select.
    void viewHead(uint32_t& i)
    {
        if (!word(0, "CREATE") || !word(1, "VIEW")) throw TNotRead{};
        i = 2;
        createdName(i);
        if (op(i, "(")) i = skipBalanced(i + 1, {}) + 1;
        if (!word(i, "AS")) throw TNotRead{};
        ++i;
        if (!word(i, "SELECT") && !word(i, "VALUES")) throw TNotRead{};
    }

    static std::string declaredText(TSqlType t)
    {
        if (t.kind == TSqlKind::Money) return "money";
        if (t.kind == TSqlKind::SmallMoney) return "smallmoney";
        return "decimal(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    }

    // CREATE VIEW: the body rewritten; a result column that is an exact expression carries
    // its type, for the typer to give it where the view is read.
    int parseCreateView(uint32_t& i)
    {
        definition_ = true;
        markTypes_ = true;
        viewHead(i);
        TExpr st;
        st.first = 0;
        TSelectList list;
        const int sel = parseSelect(i, nullptr, &list);
        for (size_t k = 0; k < list.items.size(); ++k) {
            const int n = list.items[k];
            if (n < 0) continue;
            const TExpr& e = nodes_[static_cast<size_t>(n)];
            TText text = emit(n);
            const std::string written = source(e.first, e.last);
            if (k < list.types.size() && list.types[k].IsExact() && e.kind != TExpr::Column)
                text = "mw_xtype(" + text + ", '" + declaredText(list.types[k]) + "')";
            else if (render(text) == written)
                continue;
            // The column keeps the name SQLite gives it as written.
            if (!list.aliased[k]) text += " AS " + QuoteName(written);
            setText(n, std::move(text));
            changed_ = true;
        }
        st.kids.push_back(sel);
        st.last = i;
        return add(std::move(st));
    }

    // CREATE TRIGGER ... ON table [FOR EACH ROW] [WHEN expr] BEGIN statements END: the WHEN
    // and every statement typed, with NEW and OLD as rows of the table.
    int parseCreateTrigger(uint32_t& i)
    {
        definition_ = true;
        TExpr st;
        st.first = 0;
        i = 2;
        createdName(i);
        while (i < size() && !word(i, "ON")) ++i;
        if (!word(i, "ON")) throw TNotRead{};
        ++i;
        TTable table = tableRef(i);
        if (word(i, "FOR") && word(i + 1, "EACH") && word(i + 2, "ROW")) i += 3;
        scopes_.emplace_back();
        for (const char* row : {"NEW", "OLD"}) {
            TTable t = table;
            t.alias = row;
            scopes_.back().push_back(std::move(t));
        }
        if (word(i, "WHEN")) {
            ++i;
            st.kids.push_back(parseExpr(i));
        }
        if (!word(i, "BEGIN")) throw TNotRead{};
        ++i;
        while (!word(i, "END")) {
            const size_t scopes = scopes_.size();
            int n = -1;
            if (word(i, "SELECT") || word(i, "VALUES")) {
                std::vector<TSqlType> columns;
                n = parseSelect(i, &columns);
            } else if (word(i, "INSERT") || word(i, "REPLACE")) {
                n = parseInsert(i);
            } else if (word(i, "UPDATE")) {
                n = parseUpdate(i);
            } else if (word(i, "DELETE")) {
                n = parseDelete(i);
            } else {
                throw TNotRead{};
            }
            scopes_.resize(scopes);
            st.kids.push_back(n);
            if (i >= size() || t_[i].kind != TTokenKind::Semicolon) throw TNotRead{};
            ++i;
        }
        ++i;
        st.last = i;
        return add(std::move(st));
    }

    // CREATE TABLE [IF NOT EXISTS] [schema.]name (definitions) [options]: defaults of exact
    // columns as counts of units, CHECKs compared exactly.
    int parseCreateTable(uint32_t& i)
    {
        TExpr st;
        st.first = 0;
        i = 2;
        if (word(i, "IF") && word(i + 1, "NOT") && word(i + 2, "EXISTS")) i += 3;
        if (!isName(i)) throw TNotRead{};
        TTable table;
        table.alias = NameOf(sql_, t_[i++]);
        if (op(i, ".") && isName(i + 1)) {
            table.alias = NameOf(sql_, t_[i + 1]);
            i += 2;
        }
        // CREATE TABLE ... AS SELECT is SQLite's, not T-SQL (SELECT ... INTO is SQL Server's).
        if (word(i, "AS")) throw ESqlError("Incorrect syntax near '" + std::string(text(i)) + "'.");
        if (!op(i, "(")) throw TNotRead{};
        const uint32_t close = skipBalanced(i + 1, {});
        std::vector<std::pair<uint32_t, uint32_t>> defs;
        for (uint32_t k = i + 1; k < close;) {
            const uint32_t end = skipBalanced(k, {","});
            defs.emplace_back(k, end);
            k = end + 1;
        }
        for (const auto& [first, last] : defs)
            if (!tableConstraint(first)) table.columns.emplace_back(columnOf(first, last));
        noteDefinition(table);
        scopes_.emplace_back();
        scopes_.back().push_back(table);
        for (const auto& [first, last] : defs) definition(first, last, st.kids);
        i = close + 1;
        while (i < size() && t_[i].kind != TTokenKind::Semicolon) ++i;
        st.last = i;
        return add(std::move(st));
    }

    // ALTER TABLE [schema.]name ADD [COLUMN] definition: as a column of CREATE TABLE.
    int parseAlterTable(uint32_t& i)
    {
        TExpr st;
        st.first = 0;
        i = 2;
        TTable table = tableRef(i);
        if (!word(i, "ADD")) throw TNotRead{};
        ++i;
        if (word(i, "COLUMN")) ++i;
        if (tableConstraint(i)) throw TNotRead{};
        const uint32_t last = skipBalanced(i, {});
        table.columns.emplace_back(columnOf(i, last));
        noteDefinition(table);
        scopes_.emplace_back();
        scopes_.back().push_back(table);
        definition(i, last, st.kids);
        i = last;
        st.last = i;
        return add(std::move(st));
    }

    // CREATE [UNIQUE] INDEX [IF NOT EXISTS] [schema.]name ON table (items) [WHERE expr]: the
    // items that are expressions and the WHERE typed, with the table's columns in scope.
    int parseCreateIndex(uint32_t& i)
    {
        TExpr st;
        st.first = 0;
        i = word(1, "UNIQUE") ? 3 : 2;
        createdName(i);
        if (!word(i, "ON")) throw TNotRead{};
        ++i;
        TTable table = tableRef(i);
        scopes_.emplace_back();
        scopes_.back().push_back(std::move(table));
        expectOp(i, "(");
        while (true) {
            st.kids.push_back(parseExpr(i));
            if (word(i, "ASC") || word(i, "DESC")) ++i;
            if (!op(i, ",")) break;
            ++i;
        }
        expectOp(i, ")");
        if (word(i, "WHERE")) {
            ++i;
            st.kids.push_back(parseExpr(i));
        }
        st.last = i;
        return add(std::move(st));
    }

    void noteDefinition(const TTable& table)
    {
        for (const auto& column : table.columns)
            if (column.second.IsExact()) exactDefinition_ = true;
    }

    bool tableConstraint(uint32_t k) const
    {
        return word(k, "CONSTRAINT") || word(k, "PRIMARY") || word(k, "UNIQUE") || word(k, "CHECK") ||
               word(k, "FOREIGN");
    }

    static bool constraintWord(std::string_view w)
    {
        for (std::string_view c : {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT", "COLLATE",
                                   "REFERENCES", "GENERATED", "AS", "AUTOINCREMENT"})
            if (vcl::SameText(w, c)) return true;
        return false;
    }

    // A column definition's name and declared type.
    std::pair<std::string, TSqlType> columnOf(uint32_t first, uint32_t last)
    {
        if (first >= last || !isName(first)) throw TNotRead{};
        uint32_t t = first + 1;
        while (t < last && isName(t) && !(t_[t].kind == TTokenKind::Word && constraintWord(text(t)))) ++t;
        if (t > first + 1 && op(t, "(")) t = std::min(skipBalanced(t + 1, {}) + 1, last);
        return {NameOf(sql_, t_[first]), TypeOfDeclared(source(first + 1, t))};
    }

    // The DEFAULT and CHECK clauses of a column or table definition, typed.
    void definition(uint32_t first, uint32_t last, std::vector<int>& kids)
    {
        TSqlType type;
        if (!tableConstraint(first)) type = columnOf(first, last).second;
        int depth = 0;
        for (uint32_t k = first; k < last; ++k) {
            if (op(k, "(")) ++depth;
            else if (op(k, ")")) --depth;
            if (depth != 0) continue;
            if (word(k, "CHECK") && op(k + 1, "(")) {
                uint32_t j = k + 2;
                kids.push_back(parseExpr(j));
                if (!op(j, ")")) throw TNotRead{};
                k = j;
            } else if (word(k, "DEFAULT") && !word(k - 1, "SET") && type.IsExact()) {
                uint32_t j = k + 1;
                const int n = parseUnary(j);
                setText(n, constantOf(n, type));
                changed_ = true;
                kids.push_back(n);
                k = j - 1;
            }
        }
    }

    // A constant written as a count of units of type: SQLite stores a default as it is
    // written, and every writer gets it whether or not it has the exact functions.
    std::string constantOf(int n, TSqlType type)
    {
        const std::string value = render(emitAs(n, type));
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = "SELECT " + value;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            throw TNotRead{};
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
        if (out.empty()) throw TNotRead{};
        return out;
    }

    // Whether a word of the statement names a table or view with money or decimal columns.
    bool namesExactTable()
    {
        for (uint32_t k = 0; k < size(); ++k) {
            if (!isName(k)) continue;
            for (const auto& column : tableOf("", NameOf(sql_, t_[k]), "").columns)
                if (column.second.IsExact()) return true;
        }
        return false;
    }

    // A table reference at i: [schema.]name; gives the table and moves past it.
    TTable tableRef(uint32_t& i)
    {
        if (!isName(i)) throw TNotRead{};
        std::string schema, name = NameOf(sql_, t_[i]);
        ++i;
        if (op(i, ".") && isName(i + 1)) {
            schema = name;
            name = NameOf(sql_, t_[i + 1]);
            i += 2;
        }
        if (schema.empty())
            for (auto cte = ctes_.rbegin(); cte != ctes_.rend(); ++cte)
                if (vcl::SameText(cte->alias, name)) return *cte;
        return tableOf(schema, name, name);
    }

    // WITH name [(columns)] AS [[NOT] MATERIALIZED] (select), ... statement: each common table
    // a table of its select's columns and types for what follows. A RECURSIVE one (which reads
    // itself) is not read.
    int parseWith(uint32_t& i, std::vector<TSqlType>* columns)
    {
        TExpr st;
        st.first = 0;
        i = 1;
        if (word(i, "RECURSIVE")) throw TNotRead{};
        while (true) {
            if (!isName(i)) throw TNotRead{};
            TTable cte;
            cte.alias = NameOf(sql_, t_[i++]);
            std::vector<std::string> names;
            if (op(i, "(")) {
                ++i;
                while (isName(i)) {
                    names.push_back(NameOf(sql_, t_[i++]));
                    if (!op(i, ",")) break;
                    ++i;
                }
                expectOp(i, ")");
            }
            if (!word(i, "AS")) throw TNotRead{};
            ++i;
            if (word(i, "NOT")) ++i;
            if (word(i, "MATERIALIZED")) ++i;
            expectOp(i, "(");
            TSelectList list;
            const int saved = compoundPops_;
            compoundPops_ = 0;
            st.kids.push_back(parseSelect(i, nullptr, &list));
            compoundPops_ = saved;
            expectOp(i, ")");
            // Columns not known leave the table without them, as a derived table is.
            if (!list.unknownStar && list.names.size() == list.types.size() &&
                (names.empty() || names.size() == list.types.size()))
                for (size_t k = 0; k < list.types.size(); ++k)
                    cte.columns.emplace_back(names.empty() ? list.names[k] : names[k], list.types[k]);
            ctes_.push_back(std::move(cte));
            if (!op(i, ",")) break;
            ++i;
        }
        if (word(i, "SELECT") || word(i, "VALUES")) st.kids.push_back(parseSelect(i, columns));
        else if (word(i, "INSERT") || word(i, "REPLACE")) st.kids.push_back(parseInsert(i));
        else if (word(i, "UPDATE")) st.kids.push_back(parseUpdate(i));
        else if (word(i, "DELETE")) st.kids.push_back(parseDelete(i));
        else throw TNotRead{};
        st.last = i;
        return add(std::move(st));
    }

    // Whether a table in scope (the one qualified, or any) has columns the typer does not know:
    // a derived or common table over a "*" it could not expand.
    bool unknownInScope(const std::string& qualifier) const
    {
        for (const auto& scope : scopes_)
            for (const TTable& table : scope)
                if (table.columns.empty() && (qualifier.empty() || vcl::SameText(table.alias, qualifier))) return true;
        return false;
    }

    std::optional<TSqlType> lookup(const std::string& qualifier, const std::string& column)
    {
        for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
            for (const TTable& table : *scope) {
                if (!qualifier.empty() && !vcl::SameText(table.alias, qualifier)) continue;
                for (const auto& [name, type] : table.columns)
                    if (vcl::SameText(name, column)) return type;
            }
        }
        return std::nullopt;
    }

    // ---- statements -----------------------------------------------------------------

    // Skips to the end of a balanced group or to a word that ends the clause.
    uint32_t skipBalanced(uint32_t i, std::initializer_list<std::string_view> stops)
    {
        int depth = 0;
        for (; i < size(); ++i) {
            if (op(i, "(")) ++depth;
            else if (op(i, ")")) {
                if (depth == 0) return i;
                --depth;
            } else if (depth == 0) {
                if (t_[i].kind == TTokenKind::Semicolon) return i;
                for (std::string_view w : stops)
                    if (word(i, w) || op(i, w)) return i;
            }
        }
        return i;
    }

    // What a select gives: its result columns' types and names (empty when a "*" cannot be
    // expanded), the nodes of its first core's list (-1 where a "*" stands) and whether a "*"
    // is in it.
    // A "*" of a select list: its node and the column each of its columns reads, written as
    // a reference that the statement resolves (alias.column).
    struct TStar {
        int node = -1;
        std::vector<std::string> refs;
    };
    struct TSelectList {
        std::vector<TSqlType> types;
        std::vector<std::string> names;
        std::vector<int> items;
        std::vector<bool> aliased;  // per item: named by AS
        bool star = false;
        bool unknownStar = false;  // a "*" whose columns are not known: types and names are empty
        std::vector<TStar> stars;  // in order, one per run of -1 items
        std::vector<int> heads;    // per core of a compound: its first item (-1 for a "*")
    };

    // SELECT ... [compound ...]; a Select node over the whole. cores, when given, receives the
    // list of every core of a compound for an INSERT that writes them: their values are then
    // not renamed for the result's columns.
    int parseSelect(uint32_t& i, std::vector<TSqlType>* columns, TSelectList* list = nullptr,
                    std::vector<TSelectList>* allCores = nullptr)
    {
        const TNesting nesting(*this);
        TExpr sel;
        sel.kind = TExpr::Select;
        sel.first = i;
        std::vector<TSelectList> cores;
        while (true) {
            cores.emplace_back();
            parseCore(i, sel.kids, cores.back());
            if (word(i, "UNION") || word(i, "INTERSECT") || word(i, "EXCEPT")) {
                ++i;
                if (word(i, "ALL")) ++i;
                if (!word(i, "SELECT") && !word(i, "VALUES")) throw TNotRead{};
                continue;
            }
            break;
        }
        if (cores.size() > 1) unifyCores(cores, allCores != nullptr);
        if (word(i, "ORDER") && word(i + 1, "BY")) {
            i += 2;
            while (true) {
                sel.kids.push_back(parseExpr(i));
                collateTerm(sel.kids.back(), cores.front());
                if (word(i, "COLLATE")) i += 2;
                if (word(i, "ASC") || word(i, "DESC")) ++i;
                if (word(i, "NULLS")) i += 2;
                if (!op(i, ",")) break;
                ++i;
            }
        }
        if (word(i, "LIMIT")) {
            ++i;
            sel.kids.push_back(parseExpr(i));
            if (word(i, "OFFSET") || op(i, ",")) {
                ++i;
                sel.kids.push_back(parseExpr(i));
            }
        }
        if (compoundPops_ > 0) {
            scopes_.resize(scopes_.size() - static_cast<size_t>(compoundPops_));
            compoundPops_ = 0;
        }
        std::vector<int> heads;
        for (const TSelectList& core : cores) heads.push_back(core.items.empty() ? -1 : core.items.front());
        if (columns) *columns = cores.front().types;
        if (allCores) *allCores = cores;
        if (list) {
            *list = std::move(cores.front());
            list->heads = std::move(heads);
        }
        sel.last = i;
        return add(std::move(sel));
    }

    // An ORDER BY or GROUP BY term that orders text orders it in the server's collation:
    // SQLite gives that to a column's own values only, so an expression, or an alias or the
    // position of one in the list, would order by bytes.
    void collateTerm(int n, const TSelectList& list)
    {
        const TExpr& e = nodes_[static_cast<size_t>(n)];
        if (e.last >= e.first + 3 && word(e.last - 2, "COLLATE")) return;
        bool text = e.type.kind == TSqlKind::Text;
        if (!text && e.kind == TExpr::Column && e.type.kind == TSqlKind::Unknown && e.last == e.first + 1) {
            for (size_t k = 0; k < list.names.size() && k < list.types.size(); ++k)
                if (list.aliased[k] && vcl::SameText(list.names[k], e.name)) text = list.types[k].kind == TSqlKind::Text;
        } else if (!text && e.kind == TExpr::Literal && e.integerLiteral && e.literal.Unscaled >= 1 &&
                   e.literal.Unscaled <= static_cast<vcl::Int128>(list.types.size())) {
            text = list.types[static_cast<size_t>(e.literal.Unscaled) - 1].kind == TSqlKind::Text;
        }
        if (!text) return;
        setText(n, collated(n));
        changed_ = true;
    }

    // The cores of a compound give one column each: where a column meets exact values, each
    // core's value is written in the type that holds them all, as in CASE.
    void unifyCores(std::vector<TSelectList>& cores, bool forInsert)
    {
        const size_t n = cores.front().items.size();
        for (const TSelectList& core : cores)
            if (core.items.size() != n || core.types.size() != n) return;
        for (size_t c = 0; c < n; ++c) {
            std::vector<int> values;
            bool exact = false;
            for (const TSelectList& core : cores) {
                if (core.items[c] < 0) break;
                values.push_back(core.items[c]);
                exact = exact || nodes_[static_cast<size_t>(core.items[c])].type.IsExact();
            }
            if (!exact || values.size() != cores.size()) continue;
            std::vector<TSqlType> own;  // each value's type before it is written in t
            for (int k : values) own.push_back(nodes_[static_cast<size_t>(k)].type);
            const TSqlType t = unify(values);
            TSelectList& front = cores.front();
            front.types[c] = t;
            // SQLite gives the compound the first core's declared type; a column of another
            // type becomes an expression, for the cursor to take the type the typer gives.
            TExpr& e = nodes_[static_cast<size_t>(values.front())];
            if (!forInsert && e.kind == TExpr::Column &&
                (own[0].kind != t.kind || own[0].precision != t.precision || own[0].scale != t.scale)) {
                TText text = "+" + emit(values.front());
                if (!front.aliased[c]) text += " AS " + QuoteName(front.names[c]);
                front.aliased[c] = true;
                setText(values.front(), std::move(text));
                changed_ = true;
            }
            // In a view's body the other cores' values carry the type too, for the typer to
            // find it again where the view is read.
            if (!markTypes_) continue;
            for (size_t k = 1; k < values.size(); ++k) {
                const TExpr& v = nodes_[static_cast<size_t>(values[k])];
                const TText text = emit(values[k]);
                if (v.kind == TExpr::Column && own[k].kind == t.kind && own[k].precision == t.precision &&
                    own[k].scale == t.scale && render(text) == source(v.first, v.last))
                    continue;
                setText(values[k], "mw_xtype(" + text + ", '" + declaredText(t) + "')");
                changed_ = true;
            }
        }
    }

    void parseCore(uint32_t& i, std::vector<int>& kids, TSelectList& list)
    {
        std::vector<TSqlType>* columns = &list.types;
        if (word(i, "VALUES")) {
            ++i;
            while (true) {
                expectOp(i, "(");
                const bool firstRow = columns->empty();
                while (true) {
                    kids.push_back(parseExpr(i));
                    if (firstRow) {
                        columns->push_back(nodes_[static_cast<size_t>(kids.back())].type);
                        list.names.push_back("column" + std::to_string(columns->size()));
                        list.items.push_back(kids.back());
                        list.aliased.push_back(true);
                    }
                    if (!op(i, ",")) break;
                    ++i;
                }
                expectOp(i, ")");
                if (!op(i, ",")) break;
                ++i;
            }
            return;
        }
        if (!word(i, "SELECT")) throw TNotRead{};
        ++i;
        if (word(i, "DISTINCT") || word(i, "ALL")) ++i;
        // The FROM clause first, so that the list's columns resolve; then the list.
        const uint32_t listFirst = i;
        // A list without FROM ends where the core's next clause or the compound's next core begins.
        uint32_t j = skipBalanced(i, {"FROM", "WHERE", "GROUP", "HAVING", "WINDOW", "ORDER", "LIMIT", "UNION",
                                      "INTERSECT", "EXCEPT"});
        const bool outerMerged = mergedJoin_;
        mergedJoin_ = false;
        scopes_.emplace_back();
        std::vector<int> fromKids;
        uint32_t after = j;
        if (word(j, "FROM")) {
            after = j + 1;
            parseFrom(after, fromKids);
        }
        // The list.
        i = listFirst;
        bool unknownStar = false;
        const bool merged = mergedJoin_;
        while (i < j) {
            if (op(i, "*") || (isName(i) && op(i + 1, ".") && op(i + 2, "*"))) {
                list.star = true;
                // The columns of every table in FROM, or of the one named, in order.
                const uint32_t starFirst = i;
                const std::string qualifier = op(i, "*") ? std::string() : NameOf(sql_, t_[i]);
                i += op(i, "*") ? 1 : 3;
                bool any = false;
                TStar star;
                for (const TTable& table : scopes_.back()) {
                    if (!qualifier.empty() && !vcl::SameText(table.alias, qualifier)) continue;
                    any = true;
                    if (table.columns.empty()) unknownStar = true;
                    for (const auto& [name, type] : table.columns) {
                        columns->push_back(type);
                        list.names.push_back(name);
                        list.items.push_back(-1);
                        list.aliased.push_back(true);
                        star.refs.push_back(table.alias.empty() ? QuoteName(name)
                                                                : QuoteName(table.alias) + "." + QuoteName(name));
                    }
                }
                if (!any || merged) unknownStar = true;
                TExpr node;
                node.first = starFirst;
                node.last = i;
                star.node = add(std::move(node));
                kids.push_back(star.node);
                list.stars.push_back(std::move(star));
            } else {
                const uint32_t itemFirst = i;
                const int n = parseExpr(i);
                kids.push_back(n);
                columns->push_back(nodes_[static_cast<size_t>(n)].type);
                list.items.push_back(n);
                // Exact values travel as counts of units; the cursor reads them at the type's scale.
                if (word(i, "AS")) ++i;
                const TExpr& e = nodes_[static_cast<size_t>(n)];
                const bool aliased = i < j && (isName(i) || t_[i].kind == TTokenKind::String);
                list.aliased.push_back(aliased);
                if (aliased)
                    list.names.push_back(NameOf(sql_, t_[i++]));
                else
                    list.names.push_back(e.kind == TExpr::Column ? e.name : source(itemFirst, e.last));
                if (e.type.kind == TSqlKind::Text && !isTextColumn(n) &&
                    !(e.last >= e.first + 3 && word(e.last - 2, "COLLATE")))
                    textItems_.push_back(TTextItem{n, e.text, aliased, list.names.back()});
            }
            if (op(i, ",")) ++i;
            else if (i != j) throw TNotRead{};
        }
        mergedJoin_ = outerMerged;
        if (unknownStar) {
            columns->clear();
            list.names.clear();
            list.unknownStar = true;
        }
        kids.insert(kids.end(), fromKids.begin(), fromKids.end());
        i = after;
        if (word(i, "WHERE")) {
            ++i;
            kids.push_back(condition(parseExpr(i)));
        }
        if (word(i, "GROUP") && word(i + 1, "BY")) {
            i += 2;
            while (true) {
                kids.push_back(parseExpr(i));
                collateTerm(kids.back(), list);
                if (!op(i, ",")) break;
                ++i;
            }
        }
        if (word(i, "HAVING")) {
            ++i;
            kids.push_back(condition(parseExpr(i)));
        }
        // The scope stays open for ORDER BY; the compound's end closes it.
        ++compoundPops_;
    }

    int condition(int n) { return n; }

    void parseFrom(uint32_t& i, std::vector<int>& kids)
    {
        while (true) {
            if (op(i, "(")) {
                ++i;
                if (!word(i, "SELECT") && !word(i, "VALUES")) throw TNotRead{};
                TSelectList list;
                const int saved = compoundPops_;
                compoundPops_ = 0;
                kids.push_back(parseSelect(i, nullptr, &list));
                compoundPops_ = saved;
                expectOp(i, ")");
                TTable table;
                if (list.names.size() == list.types.size())
                    for (size_t k = 0; k < list.names.size(); ++k) table.columns.emplace_back(list.names[k], list.types[k]);
                if (word(i, "AS")) ++i;
                if (isName(i) && !joinWord(i)) table.alias = NameOf(sql_, t_[i++]);
                scopes_.back().push_back(std::move(table));
            } else {
                TTable table = tableRef(i);
                if (word(i, "AS")) ++i;
                if (isName(i) && !joinWord(i)) table.alias = NameOf(sql_, t_[i++]);
                if (word(i, "INDEXED") || (word(i, "NOT") && word(i + 1, "INDEXED"))) throw TNotRead{};
                scopes_.back().push_back(std::move(table));
            }
            if (word(i, "ON")) {
                ++i;
                kids.push_back(parseExpr(i));
            } else if (word(i, "USING")) {
                mergedJoin_ = true;
                ++i;
                expectOp(i, "(");
                i = skipBalanced(i, {}) + 1;
            }
            if (op(i, ",")) {
                ++i;
                continue;
            }
            uint32_t j = i;
            if (word(j, "NATURAL")) {
                mergedJoin_ = true;
                ++j;
            }
            if (word(j, "LEFT") || word(j, "RIGHT") || word(j, "FULL")) ++j;
            if (word(j, "OUTER")) ++j;
            if (word(j, "INNER") || word(j, "CROSS")) ++j;
            if (word(j, "JOIN")) {
                i = j + 1;
                continue;
            }
            return;
        }
    }

    bool joinWord(uint32_t i) const
    {
        return word(i, "ON") || word(i, "USING") || word(i, "JOIN") || word(i, "LEFT") || word(i, "RIGHT") ||
               word(i, "INNER") || word(i, "CROSS") || word(i, "NATURAL") || word(i, "FULL") || word(i, "WHERE") ||
               word(i, "GROUP") || word(i, "ORDER") || word(i, "HAVING") || word(i, "LIMIT") || word(i, "UNION") ||
               word(i, "EXCEPT") || word(i, "INTERSECT") || word(i, "OUTER") || word(i, "SET") || word(i, "WINDOW");
    }

    int parseInsert(uint32_t& i)
    {
        TExpr st;
        st.first = i;
        ++i;
        if (word(i, "OR")) i += 2;
        if (!word(i, "INTO")) throw TNotRead{};
        ++i;
        TTable table = tableRef(i);
        noteTarget(table);
        if (word(i, "AS")) throw TNotRead{};
        std::vector<TSqlType> targets;
        if (op(i, "(")) {
            ++i;
            while (!op(i, ")")) {
                if (!isName(i)) throw TNotRead{};
                const std::string name = NameOf(sql_, t_[i++]);
                TSqlType type;
                for (const auto& [c, t] : table.columns)
                    if (vcl::SameText(c, name)) type = t;
                targets.push_back(type);
                if (op(i, ",")) ++i;
            }
            ++i;
        } else {
            for (const auto& column : table.columns) targets.push_back(column.second);
        }
        if (word(i, "DEFAULT")) {
            i += 2;
        } else if (word(i, "VALUES")) {
            ++i;
            while (true) {
                expectOp(i, "(");
                size_t k = 0;
                while (true) {
                    const int n = parseExpr(i);
                    st.kids.push_back(store(n, k < targets.size() ? targets[k] : TSqlType{}));
                    ++k;
                    if (!op(i, ",")) break;
                    ++i;
                }
                expectOp(i, ")");
                if (!op(i, ",")) break;
                ++i;
            }
        } else if (word(i, "SELECT")) {
            std::vector<TSelectList> cores;
            const int sel = parseSelect(i, nullptr, nullptr, &cores);
            // Each core's values are written in their target columns' types, as SQL Server
            // converts what it inserts.
            for (const TSelectList& core : cores) storeCore(core, targets);
            st.kids.push_back(sel);
        } else {
            throw TNotRead{};
        }
        if (word(i, "ON") || word(i, "RETURNING")) throw TNotRead{};
        st.last = i;
        return add(std::move(st));
    }

    // The values of a select's core written into columns of the types of targets: its items
    // converted, each "*" written as its columns, each converted.
    void storeCore(const TSelectList& core, const std::vector<TSqlType>& targets)
    {
        // A "*" whose columns are not known cannot be converted column by column.
        if (core.unknownStar || core.types.size() != core.items.size()) throw TNotRead{};
        size_t star = 0, inStar = 0;
        TText starText;
        for (size_t k = 0; k < core.items.size(); ++k) {
            const TSqlType to = k < targets.size() ? targets[k] : TSqlType{};
            if (core.items[k] >= 0) {
                store(core.items[k], to);
                continue;
            }
            if (star >= core.stars.size()) throw TNotRead{};
            const TStar& s = core.stars[star];
            TExpr column;
            column.kind = TExpr::Column;
            column.type = core.types[k];
            column.text = keep(s.refs[inStar]);
            const int n = add(std::move(column));
            store(n, to);
            if (inStar > 0) starText += ", ";
            starText += emit(n);
            if (++inStar == s.refs.size()) {
                setText(s.node, std::move(starText));
                starText = TText();
                changed_ = true;
                inStar = 0;
                ++star;
            }
        }
    }

    void noteTarget(const TTable& table)
    {
        for (const auto& column : table.columns)
            if (column.second.IsExact()) exactTarget_ = true;
    }

    // A value written into a column of type to.
    int store(int n, TSqlType to)
    {
        TExpr& e = nodes_[static_cast<size_t>(n)];
        if (e.type.IsExact() && to.kind == TSqlKind::Unknown) to = TSqlType::Of(TSqlKind::Float);
        if (to.IsExact() || (e.type.IsExact() && to.kind != TSqlKind::Unknown)) {
            setText(n, emitAs(n, to));
        } else if (to.kind == TSqlKind::TinyInt || to.kind == TSqlKind::SmallInt || to.kind == TSqlKind::Int) {
            if (e.type.kind != TSqlKind::Text && e.kind != TExpr::Null) {
                setText(n, "mw_icheck(" + emit(n) + ", " + std::to_string(intKind(to)) + ")");
                changed_ = true;
            }
        }
        return n;
    }

    int parseUpdate(uint32_t& i)
    {
        TExpr st;
        st.first = i;
        ++i;
        if (word(i, "OR")) i += 2;
        TTable table = tableRef(i);
        noteTarget(table);
        if (word(i, "AS")) ++i;
        if (isName(i) && !word(i, "SET")) table.alias = NameOf(sql_, t_[i++]);
        if (!word(i, "SET")) throw TNotRead{};
        ++i;
        scopes_.emplace_back();
        scopes_.back().push_back(table);
        // The assignments are typed once the FROM clause (if any) is in scope.
        std::vector<std::pair<TSqlType, uint32_t>> assigns;
        uint32_t j = i;
        while (true) {
            if (!isName(j) || !op(j + 1, "=")) throw TNotRead{};
            const std::string name = NameOf(sql_, t_[j]);
            TSqlType type;
            for (const auto& [c, t] : table.columns)
                if (vcl::SameText(c, name)) type = t;
            assigns.emplace_back(type, j + 2);
            j = skipBalanced(j + 2, {",", "FROM", "WHERE", "RETURNING"});
            if (!op(j, ",")) break;
            ++j;
        }
        std::vector<int> fromKids;
        uint32_t after = j;
        if (word(j, "FROM")) {
            ++after;
            parseFrom(after, fromKids);
        }
        for (auto& [type, at] : assigns) {
            uint32_t k = at;
            st.kids.push_back(store(parseExpr(k), type));
        }
        st.kids.insert(st.kids.end(), fromKids.begin(), fromKids.end());
        i = after;
        if (word(i, "WHERE")) {
            ++i;
            st.kids.push_back(parseExpr(i));
        }
        if (word(i, "RETURNING")) throw TNotRead{};
        st.last = i;
        return add(std::move(st));
    }

    int parseDelete(uint32_t& i)
    {
        TExpr st;
        st.first = i;
        ++i;
        if (!word(i, "FROM")) throw TNotRead{};
        ++i;
        TTable table = tableRef(i);
        if (word(i, "AS")) ++i;
        if (isName(i) && !word(i, "WHERE")) table.alias = NameOf(sql_, t_[i++]);
        scopes_.emplace_back();
        scopes_.back().push_back(table);
        if (word(i, "WHERE")) {
            ++i;
            st.kids.push_back(parseExpr(i));
        }
        if (word(i, "RETURNING")) throw TNotRead{};
        st.last = i;
        return add(std::move(st));
    }

    // ---- expressions ----------------------------------------------------------------

    // Binding power of the binary operator at i; 0 when none.
    int binaryPower(uint32_t i) const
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

    int parseExpr(uint32_t& i, int minPower = 0)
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

    int parseBinary(uint32_t& i, int left, int power)
    {
        const uint32_t opAt = i;
        TExpr e;
        e.first = nodes_[static_cast<size_t>(left)].first;
        e.kids.push_back(left);
        if (word(i, "COLLATE")) {
            i += 2;
            e.last = i;
            e.type = nodes_[static_cast<size_t>(left)].type;
            return add(std::move(e));
        }
        bool negated = false;
        if (word(i, "NOT")) {
            negated = true;
            ++i;
        }
        if (word(i, "ISNULL") || word(i, "NOTNULL") || (word(i, "NULL") && word(opAt, "NOT"))) {
            ++i;
            e.last = i;
            e.type = TSqlType::Of(TSqlKind::Int);
            return add(std::move(e));
        }
        if (word(i, "IS")) {
            ++i;
            if (word(i, "NOT")) ++i;
            if (word(i, "DISTINCT")) i += 2;
            e.kids.push_back(parseExpr(i, power));
            e.last = i;
            e.type = TSqlType::Of(TSqlKind::Int);
            compare(e.kids, false);
            return add(std::move(e));
        }
        if (word(i, "IN")) {
            ++i;
            if (!op(i, "(")) throw TNotRead{};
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
            } else if (!op(i, ")")) {
                while (true) {
                    e.kids.push_back(parseExpr(i));
                    if (!op(i, ",")) break;
                    ++i;
                }
            }
            expectOp(i, ")");
            e.last = i;
            e.type = TSqlType::Of(TSqlKind::Int);
            compare(e.kids, true);
            return add(std::move(e));
        }
        if (word(i, "BETWEEN")) {
            ++i;
            e.kids.push_back(parseExpr(i, 4));
            if (!word(i, "AND")) throw TNotRead{};
            ++i;
            e.kids.push_back(parseExpr(i, 4));
            e.last = i;
            e.type = TSqlType::Of(TSqlKind::Int);
            compare(e.kids, true);
            return add(std::move(e));
        }
        if (word(i, "LIKE") || word(i, "GLOB") || word(i, "MATCH") || word(i, "REGEXP")) {
            const bool like = word(i, "LIKE");
            ++i;
            e.kids.push_back(parseExpr(i, power));
            if (word(i, "ESCAPE")) {
                ++i;
                e.kids.push_back(parseExpr(i, power));
            }
            e.last = i;
            e.type = TSqlType::Of(TSqlKind::Int);
            // Exact values are matched as their text.
            for (int k : e.kids) textOf(k);
            const int n = add(std::move(e));
            if (like && !negated) likeRange(n);
            return n;
        }
        const std::string o(text(i));
        ++i;
        const int right = parseExpr(i, power);
        e.kids.push_back(right);
        e.last = i;
        if (power <= 2) {
            e.type = TSqlType::Of(TSqlKind::Int);
            return add(std::move(e));
        }
        if (power == 4 || power == 5) {
            e.type = TSqlType::Of(TSqlKind::Int);
            compare(e.kids, true);
            return add(std::move(e));
        }
        const int n = add(std::move(e));
        arithmetic(n, o);
        return n;
    }

    // column LIKE 'prefix...' is also bounded by the prefix's range in the column's collation,
    // so that an index on the column serves it: SQLite's own use of an index for LIKE stops
    // at the server's like(). The range holds every text the pattern matches
    // (LikePrefixRange), so the value is the LIKE's own.
    void likeRange(int n)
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
    void textOf(int k)
    {
        TExpr& kid = nodes_[static_cast<size_t>(k)];
        if (!kid.type.IsExact()) return;
        setText(k, emitAs(k, TSqlType::Of(TSqlKind::Text)));
        nodes_[static_cast<size_t>(k)].type = TSqlType::Of(TSqlKind::Text);
    }

    bool isTextColumn(int k) const
    {
        const TExpr& e = nodes_[static_cast<size_t>(k)];
        return e.kind == TExpr::Column && e.type.kind == TSqlKind::Text;
    }

    // Operands compared with each other: exact ones at one scale; float with float; text that
    // no column collates ignores case.
    void compare(std::vector<int>& kids, bool textRule)
    {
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
            for (int& k : kids) {
                const TSqlType t = nodes_[static_cast<size_t>(k)].type;
                const bool asItIs = t.IsExact() && t.scale == scale && !anyFloat && t.IsWide() == wide;
                if (asItIs && nodes_[static_cast<size_t>(k)].kind != TExpr::Literal) continue;
                if (t.kind == TSqlKind::Text || t.kind == TSqlKind::Unknown || t.IsInteger() || t.IsExact() ||
                    t.kind == TSqlKind::Float || t.kind == TSqlKind::Null) {
                    setText(k, valueAs(k, [&](int v) { return emitAs(v, to); }));
                }
            }
            (void)common;
            return;
        }
        if (textMeetsInteger(kids)) return;
        if (textRule && anyText && !anyTextColumn && !anyNumber && !kids.empty()) {
            // Literals, parameters and text expressions compare as the server's default
            // collation does; SQLite gives it only to a column's own values.
            const int k = kids.front();
            setText(k, collated(k));
            changed_ = true;
        }
    }

    // Money's and narrow decimals' columns keep their indexes where they meet values of more
    // whole digits (money = decimal(18, 2)): when an operand is a narrow exact value at the
    // comparison's scale, it stays as stored and the others come to its 64-bit form, those past
    // the form's range as a number beyond every count, which keeps order and equality
    // (mw_xclamp). It is kids[0] unless there are two. Only exact and integer values and
    // numbers in the form's range take part; false, changing nothing, for any other operand.
    bool compareByAnchor(std::vector<int>& kids, int scale)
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

    // A select list's computed text carries the server's collation into what reads it:
    // DISTINCT, a compound's cores, and the columns of a subquery, view or common table, which
    // SQLite would otherwise compare by bytes. Once the statement is read, so that a value
    // another rule has rewritten since (a conversion, a renamed view column) is left as it is.
    void collateTextItems()
    {
        for (const TTextItem& item : textItems_) {
            if (nodes_[static_cast<size_t>(item.node)].text != item.text) continue;
            TText text = collated(item.node);
            // The column keeps the name SQLite gives it as written.
            if (!item.aliased) text += " AS " + QuoteName(item.name);
            setText(item.node, std::move(text));
            changed_ = true;
        }
    }

    // Node k in the server's collation: SQLite orders and compares an expression's text by
    // its bytes unless it is told.
    TText collated(int k)
    {
        const TExpr& e = nodes_[static_cast<size_t>(k)];
        if (e.last == e.first + 1) return emit(k) + " COLLATE NOCASE";
        return "(" + emit(k) + ") COLLATE NOCASE";
    }

    // Texts compared with integers (no float or exact value among them) are converted to the
    // widest integer's type, as SQL Server converts a varchar: '001' = 1. True when done.
    bool textMeetsInteger(std::vector<int>& kids)
    {
        bool anyText = false;
        TSqlType widest;
        for (int k : kids) {
            const TSqlType t = nodes_[static_cast<size_t>(k)].type;
            if (t.kind == TSqlKind::Text) anyText = true;
            else if (t.kind == TSqlKind::Float) return false;
            else if (t.IsInteger() && t.kind != TSqlKind::Bit &&
                     (!widest.IsInteger() || intRank(t.kind) > intRank(widest.kind)))
                widest = t;
        }
        if (!anyText || !widest.IsInteger()) return false;
        for (int k : kids) {
            if (nodes_[static_cast<size_t>(k)].type.kind != TSqlKind::Text) continue;
            setText(k, valueAs(k, [&](int v) { return textAsInteger(v, widest); }));
        }
        return true;
    }

    // The text of node k with its value (or, for the subquery of an IN, each value it selects)
    // written by convert, which is given a node of the value's type.
    template <class F>
    TText valueAs(int k, F&& convert)
    {
        const auto in = inSubqueries_.find(k);
        if (in == inSubqueries_.end()) return convert(k);
        const TSqlType type = nodes_[static_cast<size_t>(k)].type;
        for (int head : in->second) {
            if (head < 0)
                throw ESqlError("The stand-in cannot compare a subquery's value exactly with money or decimal values.");
            TExpr value;
            value.first = nodes_[static_cast<size_t>(head)].first;
            value.last = nodes_[static_cast<size_t>(head)].last;
            value.type = type;
            value.text = keep(emit(head));
            const int v = add(std::move(value));
            setText(head, convert(v));
        }
        changed_ = true;
        return emit(k);
    }

    // Operands that may not all fit 38 digits at the comparison's scale (a wide decimal of few
    // decimals beside one of many, or beside money or an integer) compare as 256-bit keys of
    // their counts at that scale, exactly (mw_xkey). False, changing nothing, when they fit.
    bool compareByKeys(std::vector<int>& kids, int scale)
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

    TSqlType arithmeticType(TSqlType a, TSqlType b, const std::string& o)
    {
        if (a.kind == TSqlKind::Unknown || a.kind == TSqlKind::Null || a.kind == TSqlKind::Text) a = b;
        if (b.kind == TSqlKind::Unknown || b.kind == TSqlKind::Null || b.kind == TSqlKind::Text) b = a;
        const bool money = (a.kind == TSqlKind::Money || a.kind == TSqlKind::SmallMoney) &&
                           (b.kind == TSqlKind::Money || b.kind == TSqlKind::SmallMoney || b.IsInteger());
        const bool money2 = (b.kind == TSqlKind::Money || b.kind == TSqlKind::SmallMoney) && a.IsInteger();
        if (money || money2) {
            if (a.kind == TSqlKind::SmallMoney && b.kind == TSqlKind::SmallMoney) return a;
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

    void arithmetic(int n, const std::string& o)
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
        auto set = [&](TSqlType type, std::optional<TText> text) {
            nodes_[static_cast<size_t>(n)].type = type;
            if (text) {
                setText(n, std::move(*text));
                changed_ = true;
            }
        };
        const bool textual = o == "+" && (a.kind == TSqlKind::Text || b.kind == TSqlKind::Text) &&
                             !a.IsExact() && !b.IsExact() && !a.IsInteger() && !b.IsInteger() &&
                             a.kind != TSqlKind::Float && b.kind != TSqlKind::Float;
        if (textual) {
            // One pair of parentheses around a whole chain of concatenations: SQLite's parser
            // takes only so many nested ones.
            const TExpr& left = nodes_[static_cast<size_t>(l)];
            const TText x = emit(l);
            TText inner = (isTextOf(x, l, left.concatText) ? TText::Of(TPart::Kept, left.concat) : x) + " || " + emit(r);
            const int concat = keep(std::move(inner));
            set(TSqlType::Of(TSqlKind::Text), "(" + TText::Of(TPart::Kept, concat) + ")");
            nodes_[static_cast<size_t>(n)].concat = concat;
            nodes_[static_cast<size_t>(n)].concatText = nodes_[static_cast<size_t>(n)].text;
            return;
        }
        if (o == "||") return set(TSqlType::Of(TSqlKind::Text), std::nullopt);
        if (a.kind == TSqlKind::Float || b.kind == TSqlKind::Float) {
            if (!a.IsExact() && !b.IsExact()) return set(TSqlType::Of(TSqlKind::Float), std::nullopt);
            // The operator as written between its operands, so that a chain of them does not
            // nest: each operand is one as written or a call.
            const TSqlType f = TSqlType::Of(TSqlKind::Float);
            return set(f, emitAs(l, f) + " " + o + " " + emitAs(r, f));
        }
        if (a.IsExact() || b.IsExact()) {
            if (o == "%") return set(arithmeticType(a, b, o), exactRemainder(l, r, a, b));
            if (o != "+" && o != "-" && o != "*" && o != "/")
                throw ESqlError("The operator '" + o + "' cannot be computed exactly on money or decimal values.");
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
            if (x.untyped != TExpr::Typed || y.untyped != TExpr::Typed || x.untypedArithmetic || y.untypedArithmetic)
                nodes_[static_cast<size_t>(n)].untypedArithmetic = true;
        }
        if (integerOperator(o) && ((a.kind == TSqlKind::Text && b.IsInteger()) || (a.IsInteger() && b.kind == TSqlKind::Text))) {
            // The text is converted to the integer's type, as SQL Server converts a varchar there.
            const TSqlType w = a.IsInteger() ? a : b;
            const TSqlType t = w.kind == TSqlKind::Bit ? TSqlType::Of(TSqlKind::Int) : w;
            auto side = [&](int k, TSqlType self) {
                return self.kind == TSqlKind::Text ? textAsInteger(k, t) : emit(k);
            };
            TChainStep step;
            step.op = o[0];
            step.integer = true;
            step.type = t;
            return chainStep(n, l, side(l, a), side(r, b), step);
        }
        if (a.IsInteger() && b.IsInteger()) {
            const TSqlType t = intRank(a.kind) >= intRank(b.kind) ? a : b;
            const TSqlType w = t.kind == TSqlKind::Bit ? TSqlType::Of(TSqlKind::Int) : t;
            if (integerOperator(o)) {
                nodes_[static_cast<size_t>(n)].type = w;
                TChainStep step;
                step.op = o[0];
                step.integer = true;
                step.type = w;
                return chainStep(n, l, emit(l), emit(r), step);
            }
            return set(w, std::nullopt);
        }
        if ((a.IsInteger() || b.IsInteger()) && o != "+") {
            return set(a.IsInteger() ? a : b, std::nullopt);
        }
        set(TSqlType{}, std::nullopt);
    }

    // Makes node n a step of arithmetic on its left operand l, whose text is x: the next step
    // of l's chain when x is that chain's value as it stands, else the first of a chain.
    void chainStep(int n, int l, TText x, TText y, TChainStep step)
    {
        const TExpr& left = nodes_[static_cast<size_t>(l)];
        if (left.chain >= 0 && chains_[static_cast<size_t>(left.chain)].integer == step.integer &&
            isTextOf(x, l, chains_[static_cast<size_t>(left.chain)].text)) {
            step.prev = l;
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

    static bool integerOperator(const std::string& o)
    {
        return o == "+" || o == "-" || o == "*" || o == "/" || o == "%";
    }

    // A text value converted to integer type t as SQL Server converts a varchar (mw_itext).
    TText textAsInteger(int k, TSqlType t)
    {
        changed_ = true;
        return "mw_itext(" + emit(k) + ", " + std::to_string(intKind(t)) + ")";
    }

    // a % b with an exact operand: the remainder at the larger scale (mw_xmod), each operand
    // in its own representation.
    TText exactRemainder(int l, int r, TSqlType a, TSqlType b)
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

    int parseUnary(uint32_t& i)
    {
        if (i >= size()) throw TNotRead{};
        if (op(i, "-") || op(i, "+") || op(i, "~") || word(i, "NOT")) {
            TExpr e;
            e.first = i;
            const bool minus = op(i, "-");
            const bool negation = word(i, "NOT");
            ++i;
            const int operand = parseExpr(i, negation ? 3 : 9);
            e.kids.push_back(operand);
            e.last = i;
            const TExpr& inner = nodes_[static_cast<size_t>(operand)];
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

    int literalNumber(uint32_t i)
    {
        TExpr e;
        e.first = i;
        e.last = i + 1;
        const std::string_view s = text(i);
        if (s.find_first_of("eExX") != std::string_view::npos) {
            e.type = TSqlType::Of(TSqlKind::Float);
            return add(std::move(e));
        }
        TDecimal d;
        if (!TDecimal::TryParse(s, d))
            throw ESqlError("The number '" + std::string(s) + "' is out of the range for numeric representation (maximum precision 38).");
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

    int parsePrimary(uint32_t& i)
    {
        const TToken& tok = t_[i];
        TExpr e;
        e.first = i;
        switch (tok.kind) {
        case TTokenKind::Number: return literalNumber(i++);
        case TTokenKind::String:
            ++i;
            e.last = i;
            e.type = TSqlType::Of(TSqlKind::Text);
            return add(std::move(e));
        case TTokenKind::Blob:
            ++i;
            e.last = i;
            e.type = TSqlType::Of(TSqlKind::Blob);
            return add(std::move(e));
        case TTokenKind::Parameter:
        case TTokenKind::Variable:
        case TTokenKind::NamedParameter: {
            ++i;
            e.last = i;
            e.kind = TExpr::Param;
            e.hasParam = true;
            const TSqlType declared = declaredType(tok);
            if (!TParamTypes::Numeric(declared)) {
                e.untyped = TExpr::Plain;
                return add(std::move(e));
            }
            e.type = declared;
            // An exact parameter is bound as its decimal text (brought to its type by the
            // engine); it meets the statement as a count of units of that type.
            if (declared.IsExact()) {
                e.text = keep("mw_xin(" + std::string(text(i - 1)) + ", " + std::to_string(declared.scale) + ", " +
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
                if (word(i, "WITH")) throw TNotRead{};
                std::vector<TSqlType> columns;
                const int saved = compoundPops_;
                compoundPops_ = 0;
                const int sub = parseSelect(i, &columns);
                compoundPops_ = saved;
                expectOp(i, ")");
                e.kids.push_back(sub);
                e.last = i;
                e.kind = TExpr::Select;
                e.type = columns.size() == 1 ? columns[0] : TSqlType{};
                return add(std::move(e));
            }
            const int inner = parseExpr(i);
            if (op(i, ",")) throw TNotRead{};  // row values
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
            if (in.untyped != TExpr::Typed) e.untyped = TExpr::Paren;
            e.untypedArithmetic = in.untypedArithmetic;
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
            return add(std::move(e));
        }
        if (word(i, "CURRENT_TIMESTAMP") || word(i, "CURRENT_DATE") || word(i, "CURRENT_TIME")) {
            ++i;
            e.last = i;
            e.type = TSqlType::Of(TSqlKind::Date);
            return add(std::move(e));
        }
        if (!isName(i)) throw TNotRead{};
        if (op(i + 1, "(")) return parseCall(i);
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
        if (auto type = lookup(qualifier, parts.back())) e.type = *type;
        else if (unknownInScope(qualifier)) throw TNotRead{};  // it may be a money column read bare
        if (parts.size() == 1 && (vcl::SameText(parts[0], "TRUE") || vcl::SameText(parts[0], "FALSE")))
            e.type = TSqlType::Of(TSqlKind::Int);
        return add(std::move(e));
    }

    TSqlType typeAt(uint32_t& i)
    {
        const uint32_t first = i;
        while (isName(i) && !op(i, ")")) ++i;
        if (op(i, "(")) i = skipBalanced(i + 1, {}) + 1;
        return TypeOfDeclared(source(first, i));
    }

    int parseCast(uint32_t& i)
    {
        TExpr e;
        e.first = i;
        i += 2;
        const int inner = parseExpr(i);
        if (!word(i, "AS")) throw TNotRead{};
        ++i;
        const uint32_t typeFirst = i;
        const TSqlType to = typeAt(i);
        const uint32_t typeLast = i;
        expectOp(i, ")");
        e.kids.push_back(inner);
        e.last = i;
        return castTo(std::move(e), inner, to, source(typeFirst, typeLast));
    }

    int castTo(TExpr e, int inner, TSqlType to, const std::string& typeText)
    {
        const TSqlType from = nodes_[static_cast<size_t>(inner)].type;
        e.type = to.kind == TSqlKind::Unknown ? from : to;
        if (to.IsExact()) {
            e.text = keep(emitAs(inner, to, from.IsExact() ? "numeric" : from.IsInteger() ? "int" : from.kind == TSqlKind::Float ? "float" : "numeric"));
            changed_ = true;
        } else if (from.IsExact()) {
            if (to.kind == TSqlKind::Text && isMoney(from)) {
                // Money becomes text with two places (style 0), decimals with every place.
                e.text = keep("mw_xtext(" + emit(inner) + ", " + std::to_string(from.scale) + ", 2)");
            } else if (to.kind == TSqlKind::Float || to.IsInteger() || to.kind == TSqlKind::Text) {
                e.text = keep(emitAs(inner, to));
            } else {
                e.text = keep("CAST(" + emitAs(inner, TSqlType::Of(TSqlKind::Text)) + " AS " + typeText + ")");
            }
            changed_ = true;
        } else if (e.text >= 0) {
            e.text = keep("CAST(" + emit(inner) + " AS " + typeText + ")");
        }
        return add(std::move(e));
    }

    int parseCase(uint32_t& i)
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
            if (!word(i, "THEN")) throw TNotRead{};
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
        if (!word(i, "END")) throw TNotRead{};
        ++i;
        e.last = i;
        if (!operands.empty()) {
            std::vector<int> copy = operands;
            compare(copy, true);
        }
        e.type = unify(results);
        return add(std::move(e));
    }

    // The type of values that meet in one column (CASE, COALESCE): the one of highest
    // precedence, decimals widened to hold each; each value then written in that type.
    TSqlType unify(const std::vector<int>& values)
    {
        TSqlType t;
        bool exact = false, floating = false;
        int whole = 0, scale = 0;
        bool allMoney = true;
        for (int k : values) {
            const TSqlType v = nodes_[static_cast<size_t>(k)].type;
            if (v.kind == TSqlKind::Float) floating = true;
            // An integer constant is an int here (only arithmetic gives it a decimal of its digits).
            if (v.IsExact() || v.IsInteger()) {
                const TSqlType d = asDecimal(v);
                whole = std::max(whole, d.precision - d.scale);
                scale = std::max<int>(scale, d.scale);
            }
            if (v.IsExact()) exact = true;
            if (v.IsExact() && v.kind == TSqlKind::Decimal) allMoney = false;
            if (t.kind == TSqlKind::Unknown || t.kind == TSqlKind::Null) t = v;
            else if (v.IsInteger() && t.IsInteger() && intRank(v.kind) > intRank(t.kind)) t = v;
        }
        if (floating) t = TSqlType::Of(TSqlKind::Float);
        else if (exact) t = allMoney ? TSqlType::Of(TSqlKind::Money, 19, 4) : decimalOf(whole + scale, scale);
        if (t.IsExact() || floating) {
            for (int k : values) {
                setText(k, emitAs(k, t));
                // Written in t, the value is one of t for whatever converts it next.
                nodes_[static_cast<size_t>(k)].type = t;
            }
        }
        return t;
    }

    int parseCall(uint32_t& i)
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
    int windowClauses(uint32_t& i, int call)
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

    // The type a parameter's request declares (TParamTypes); Unknown when none.
    TSqlType declaredType(const TToken& tok) const
    {
        if (!types_) return {};
        if (tok.kind == TTokenKind::Parameter) {
            if (tok.param >= 0 && static_cast<size_t>(tok.param) < types_->markers.size())
                return types_->markers[static_cast<size_t>(tok.param)];
        } else if (tok.kind == TTokenKind::Variable) {
            const std::string_view name = TokenText(sql_, tok);
            for (const auto& [variable, type] : types_->variables)
                if (vcl::SameText(variable, name)) return type;
        }
        return {};
    }

    // Functions whose value is text, so that it compares and orders in the server's collation.
    static bool textFunction(const std::string& name)
    {
        for (const char* f : {"upper", "lower", "ltrim", "rtrim", "trim", "substr", "substring", "replace"})
            if (name == f) return true;
        return false;
    }

    // A value SQLite would turn into a number through a double: a parameter, text, or one
    // of those under a sign, ABS or parentheses.
    static bool untypedValue(const TExpr& x)
    {
        if (x.untyped != TExpr::Typed) return true;
        return !x.untypedRound && !x.untypedArithmetic && x.kind != TExpr::Null && x.kind != TExpr::Literal &&
               (x.type.kind == TSqlKind::Unknown || x.type.kind == TSqlKind::Text);
    }

    bool containsParam(int n) const
    {
        const TExpr& e = nodes_[static_cast<size_t>(n)];
        for (uint32_t k = e.first; k < e.last; ++k)
            if (t_[k].kind == TTokenKind::Parameter || t_[k].kind == TTokenKind::Variable ||
                t_[k].kind == TTokenKind::NamedParameter)
                return true;
        return false;
    }

    sqlite3* db_;
    bool readSchema_ = false;
    const std::string& sql_;
    std::vector<TToken> t_;
    const TParamTypes* types_ = nullptr;
    std::optional<Clock::time_point> deadline_;
    std::vector<std::string> schemas_;  // looked up, "main" for the connection's own
    std::vector<TTable> ctes_;          // the statement's common tables, in order
    std::vector<TExpr> nodes_;
    std::vector<std::vector<TPart>> texts_;  // kept texts (TText)
    std::vector<TChainStep> chains_;
    // Text values that select lists compute, and the text each had when it was read.
    struct TTextItem {
        int node;
        int text;
        bool aliased;
        std::string name;
    };
    std::vector<TTextItem> textItems_;
    int chainCall_ = 100;                    // steps of a chain per call of its function
    int nesting_ = 0;                        // parseExpr and parseSelect open around the token read
    std::unordered_map<std::string, TTable> ownTables_;
    std::unordered_map<std::string, TTable>* tables_;  // tables described, by schema and name: the
                                                       // outermost typer's, for views' too
    std::vector<std::vector<TTable>> scopes_;
    // The subquery of each IN (its Select node), with the values it selects, one per core.
    std::unordered_map<int, std::vector<int>> inSubqueries_;
    int compoundPops_ = 0;
    bool mergedJoin_ = false;   // a USING or NATURAL join merges columns in "*"
    bool definition_ = false;   // CREATE VIEW or TRIGGER: their statements are kept and run later
    bool exactDefinition_ = false;
    bool markTypes_ = false;    // CREATE VIEW: exact values of a compound's cores carry their type  // CREATE or ALTER TABLE of a table with exact columns
    std::string defaultSchema_; // where a view's body names its tables
    int depth_ = 0;             // views typed inside one another
    static constexpr int kMaxViewDepth = 32;
    bool changed_ = false;
    bool exactTarget_ = false;  // the statement writes a table with money or decimal columns
};

}  // namespace

std::string TParamTypes::Key() const
{
    std::string key;
    auto type = [&](TSqlType t) {
        key += std::to_string(static_cast<int>(t.kind)) + "." + std::to_string(t.precision) + "." +
               std::to_string(t.scale) + ";";
    };
    for (size_t k = 0; k < markers.size(); ++k) {
        if (!Numeric(markers[k])) continue;
        key += "?" + std::to_string(k) + ":";
        type(markers[k]);
    }
    for (const auto& [name, t] : variables) {
        if (!Numeric(t)) continue;
        key += vcl::LowerCase(name) + ":";
        type(t);
    }
    return key;
}

TTypedStatement TypeStatement(sqlite3* db, const std::string& sql,
                              std::optional<std::chrono::steady_clock::time_point> deadline, const TParamTypes& types)
{
    TTyper typer(db, sql, deadline, &types);
    TTypedStatement typed = typer.Run();
    typed.readSchema = typer.ReadSchema();
    return typed;
}

}  // namespace sqlserver
