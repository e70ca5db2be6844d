// The typer's own parts, shared by its files and by nothing else: the typed tree (TExpr), the
// rewritten text in parts (TText) and the one class that reads, types and rewrites a statement
// (TTyper). Its work is split by seam: SqlTyping.cpp (the entry, the schema), SqlTypingStatements.cpp
// (statements and selects), SqlTypingExpressions.cpp (operators, comparisons, arithmetic, CASE and
// CAST), SqlTypingCalls.cpp (function calls) and SqlTypingEmit.cpp (the rewritten text).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/Decimal.h"
#include "platform/core/SysUtils.h"
#include "platform/sqlserver/SqlConvert.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlLexer.h"
#include "platform/sqlserver/SqlTyping.h"

namespace sqlserver::typing {

using vcl::TDecimal;

using Clock = std::chrono::steady_clock;

// Thrown where the statement leaves the part of SQL the typer reads, at token at: the statement
// is refused (TRefusal::Syntax near that token, or what), never run as it stands.
struct TNotRead {
    uint32_t at = 0;
    TRefusal what = TRefusal::Syntax;
    std::string detail;  // NotRun: what is not run
};

// The range (and so the form) the exact functions give a result of type t (SqlExact.cpp).
inline int rangeKind(TSqlType t)
{
    return t.kind == TSqlKind::Money ? 1 : t.kind == TSqlKind::SmallMoney ? 2 : t.IsWide() ? 3 : 0;
}
inline int intKind(TSqlType t)
{
    switch (t.kind) {
    case TSqlKind::TinyInt: return 1;
    case TSqlKind::SmallInt: return 2;
    case TSqlKind::Int: return 3;
    default: return 4;
    }
}
inline int intRank(TSqlKind k) { return static_cast<int>(k) - static_cast<int>(TSqlKind::Bit); }
// An integer type as a decimal, for arithmetic with decimals.
inline TSqlType asDecimal(TSqlType t)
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

inline TSqlType decimalOf(int p, int s)
{
    if (p > 38) {
        const int whole = p - s;
        s = std::min(s, std::max(38 - whole, 6));
        p = 38;
    }
    return TSqlType::Of(TSqlKind::Decimal, p, s);
}

// The text of an overflow that a rewrite raises when it runs, as an SQL string.
inline std::string overflowText(const char* from, TSqlType to)
{
    return QuoteString(RefusalText(TRefusal::ConstantOverflow, {from, TypeWord(to)}));
}

inline std::string limits(TSqlType t)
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

// One operator of a chain of arithmetic on exact types (mw_xadd, mw_xsub, mw_xmul, mw_xdiv),
// on integers (mw_iop) or on reals (mw_rchain): the value so far, op, the right operand.
struct TChainStep {
    enum TKind : uint8_t { Exact, Integer, Real };
    char op = '+';
    TKind kind = Exact;
    uint8_t from = 0;  // exact: the scale of the value so far
    int shift = 0;     // exact * and /: the digits the product or quotient moves
    TSqlType type;     // the step's result type
    int prev = -1;     // the node of the chain's step before; -1 for its first
    int acc = -1;      // the first step: its left operand's text (kept)
    int operand = -1;  // the right operand's text (kept)
    int text = -1;     // the node's text as the step made it (kept)
    int length = 1;    // the steps of the chain up to this one
};

// A text value's collation, with the label SQL Server's collation precedence gives it: a
// literal's, a parameter's or a variable's (and what is computed from those alone) is the
// database's default and gives way to a column's (implicit), which gives way to a COLLATE
// clause's (explicit). Every case-insensitive collation compares as the server's own (NOCASE,
// Collation.h); a binary one (..._BIN, ..._BIN2) by bytes.
struct TCollation {
    enum TLabel : uint8_t { Default, Implicit, Explicit };
    TLabel label = Default;
    bool binary = false;
    std::string name;  // as declared or written; empty: the server's default, or a binary one of no known name
    // A column's of the server's default.
    static TCollation OfColumn()
    {
        TCollation c;
        c.label = Implicit;
        return c;
    }
    const char* Engine() const { return binary ? "BINARY" : "NOCASE"; }
    std::string Name() const { return !name.empty() ? name : binary ? "Chinese_PRC_BIN" : "Chinese_PRC_CI_AS"; }
    // Whether the two compare alike: the case-insensitive ones are one collation here.
    bool Same(const TCollation& other) const
    {
        return binary == other.binary && (!binary || name.empty() || other.name.empty() || vcl::SameText(name, other.name));
    }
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
    bool deferred = false;  // a column not found, whose table is looked up when the statement runs (DeferNames)
    TDecimal literal;      // Literal numbers
    bool integerLiteral = false;
    bool untypedRound = false;  // ROUND of a parameter or text: typed by what it meets
    // The value is a parameter's (or text's) under ABS, a sign or parentheses: SQLite would
    // compute it through a double, so it takes the exact type it meets.
    enum TUntyped : uint8_t { Typed, Plain, Negate, Abs, Paren };
    TUntyped untyped = Typed;
    bool untypedArithmetic = false;  // arithmetic on a parameter with no exact operand
    std::string name;                // Column: the column's name; a call: the function's
    // How the node that reads the value uses it, as its rule says: a value of a known type that
    // no rule has taken is refused by the last pass (SqlTypingCheck.cpp).
    enum TUse : uint8_t { Free, Taken, Condition };
    TUse use = Free;
    bool boolean = false;      // a condition's form: a comparison, AND, OR, NOT, LIKE, IN, EXISTS...
    const char* op = nullptr;  // an operator's or clause's word, for the last pass's messages
    int refusal = -1;          // why a rule refused the node (TTyper::refusals_), for check()
    int scope = -1;            // Column: the scope (TTyper::scopes_) whose table has it
    bool aggregate = false;    // a call of an aggregate over a group's rows (not a window)
    // A text value's collation (TTyper::collationOf): its place in TTyper::collations_, -1 for
    // the server's default. Kept small: a statement may have a great many nodes.
    int collation = -1;
    // The collation SQLite takes the node's text in, where it is one it gives a value: a
    // column's declared one, or a COLLATE written after it (TTyper::naturalOf); 0: none (SQLite
    // compares bytes).
    uint8_t natural = 0;
};

struct TTable {
    std::string alias;  // the name it is known by in the statement
    std::vector<std::pair<std::string, TSqlType>> columns;
    std::vector<bool> computed;  // per column (or empty: none): computed, never written
    // Per column (or fewer: the server's default past them): a text column's collation, and the
    // one SQLite takes its values in (TExpr::natural).
    std::vector<TCollation> collations;
    std::vector<const char*> naturals;
    bool view = false;
    bool triggers = false;  // SQLite triggers fire on it (a view's INSTEAD OF triggers too)
};

}  // namespace sqlserver::typing

namespace sqlserver {

struct TDescribedTables {
    // Enough for the tables a connection works on; past it the next table starts afresh.
    static constexpr size_t kMostTables = 256;
    static constexpr size_t kMostBytes = 1 << 20;
    std::vector<std::pair<std::string, int64_t>> versions;
    std::unordered_map<std::string, typing::TTable> tables;  // plain tables (no views), by schema and name
    size_t bytes = 0;
};

}  // namespace sqlserver

namespace sqlserver::typing {

class TTyper {
public:
    // Names are looked up when the statement runs (a procedure's body as it is made): what is not
    // there now is read on (unresolved).
    void DeferNames() { deferNames_ = true; }
    void DescribeInto(TDescribedTables* described) { described_ = described; }
    // The statement is a definition a database holds (TypeStoredDefinition): CREATE TRIGGER is
    // read. No client statement is typed so.
    void StoredDefinition() { storedDefinition_ = true; }

    TTyper(sqlite3* db, const std::string& sql, std::optional<Clock::time_point> deadline,
           const TParamTypes* types = nullptr, const TWrittenNames* written = nullptr)
        : db_(db), sql_(sql), t_(Tokenize(sql)), types_(types), written_(written), deadline_(deadline),
          tables_(&ownTables_)
    {
        // Operands of one call of a chain's function: SQLite takes so many arguments, less
        // the steps and the value so far.
        const int arguments = sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, -1);
        chainCall_ = std::clamp(arguments - 2, 1, 100);
    }
    // Reads, types and rewrites the statement; raises the typer's refusals (TRefusal).
    TTypedStatement Run();

    bool ReadSchema() const { return readSchema_; }

private:
    uint32_t size() const { return static_cast<uint32_t>(t_.size()); }
    bool word(uint32_t i, std::string_view w) const { return i < size() && IsWord(sql_, t_[i], w); }
    bool op(uint32_t i, std::string_view o) const { return i < size() && IsOp(sql_, t_[i], o); }
    std::string_view text(uint32_t i) const { return TokenText(sql_, t_[i]); }
    bool isName(uint32_t i) const { return i < size() && IsName(t_[i]); }
    // A word T-SQL keeps for itself: no alias or column goes by it unbracketed.
    bool reserved(uint32_t i) const;
    void expectOp(uint32_t& i, std::string_view o)
    {
        if (!op(i, o)) notRead(i);
        ++i;
    }
    // Reading stops at token at: a form T-SQL does not have there, or one the typer does not read.
    [[noreturn]] void notRead(uint32_t at) const { throw TNotRead{at, TRefusal::Syntax, {}}; }
    // A T-SQL form the local server does not run, named by what.
    [[noreturn]] void notRun(uint32_t at, std::string what) const { throw TNotRead{at, TRefusal::NotRun, std::move(what)}; }
    // SQL Server's answer to a form of SQLite's dialect that T-SQL does not have.
    [[noreturn]] void refuseSyntax(uint32_t at) const
    {
        throw ESqlError(RefusalText(TRefusal::Syntax, {at < size() ? text(at) : std::string_view()}));
    }
    // A table or column not found: refused as SQL Server refuses it, unless names are looked up
    // later (DeferNames), when the reading goes on with a table of unknown columns or a value of
    // unknown type.
    void unresolved(TRefusal what, std::initializer_list<std::string_view> args) const
    {
        if (!deferNames_) refuseNow(what, args);
    }
    // A refusal found while reading (a name, a count of arguments): the statement goes no further.
    [[noreturn]] static void refuseNow(TRefusal what, std::initializer_list<std::string_view> args = {})
    {
        if (what == TRefusal::InvalidObject || what == TRefusal::InvalidColumn || what == TRefusal::UnboundIdentifier)
            throw ESqlUnresolvedName(RefusalText(what, args));
        throw ESqlError(RefusalText(what, args));
    }
    // Marks node n refused, with its reason: check() refuses the statement for the first node so
    // marked. n -1: the statement as a whole.
    void refuse(int n, TRefusal what, std::initializer_list<std::string_view> args = {})
    {
        refusals_.push_back(RefusalText(what, args));
        if (n >= 0 && nodes_[static_cast<size_t>(n)].refusal < 0)
            nodes_[static_cast<size_t>(n)].refusal = static_cast<int>(refusals_.size()) - 1;
        else if (n < 0 && statementRefusal_ < 0)
            statementRefusal_ = static_cast<int>(refusals_.size()) - 1;
    }

    int add(TExpr e)
    {
        if ((nodes_.size() & 1023) == 0) checkDeadline();
        nodes_.push_back(std::move(e));
        return static_cast<int>(nodes_.size()) - 1;
    }

    void checkDeadline() const
    {
        if (deadline_ && Clock::now() >= *deadline_) throw TStop(RefusalText(TRefusal::QueryTimeout));
    }

    // Every recursion of the parser passes parseExpr or parseSelect, which hold one of these:
    // past the bound the statement is refused, before the stack can run out.
    class TNesting {
    public:
        explicit TNesting(TTyper& typer) : typer_(typer)
        {
            if (typer_.nesting_ >= kMaxTypingNesting) throw TStop(RefusalText(TRefusal::NestedTooDeeply));
            ++typer_.nesting_;
        }
        ~TNesting() { --typer_.nesting_; }
        TNesting(const TNesting&) = delete;
        TNesting& operator=(const TNesting&) = delete;

    private:
        TTyper& typer_;
    };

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

    static bool isMoney(TSqlType t) { return t.kind == TSqlKind::Money || t.kind == TSqlKind::SmallMoney; }

    static std::string int128Text(vcl::Int128 v) { return TDecimal{v, 0}.ToString(); }

    // A "*" of a select list: its node and the column each of its columns reads, written as
    // a reference that the statement resolves (alias.column).
    struct TStar {
        int node = -1;
        std::vector<std::string> refs;
    };
    // What a select gives: its result columns' types and names (empty when a "*" cannot be
    // expanded), the nodes of its first core's list (-1 where a "*" stands) and whether a "*"
    // is in it.
    struct TSelectList {
        std::vector<TSqlType> types;
        std::vector<std::string> names;
        std::vector<TCollation> collations;  // per column, as types
        std::vector<int> items;
        std::vector<bool> aliased;  // per item: named by AS
        bool star = false;
        bool distinct = false;     // SELECT DISTINCT
        bool unknownStar = false;  // a "*" whose columns are not known: types and names are empty
        uint32_t starAt = 0;       // the token of the list's first "*"
        int top = -1;              // TOP's count
        std::vector<TStar> stars;  // in order, one per run of -1 items
        std::vector<int> heads;    // per core of a compound: its first item (-1 for a "*")
        // A grouped core (GROUP BY, HAVING or an aggregate in its list): its scope and the keys of
        // its GROUP BY's expressions, which its list, HAVING and ORDER BY may read.
        bool grouped = false;
        size_t scope = 0;
        std::vector<std::string> groupKeys;
        uint32_t groupSpan = 0;  // the tokens of the longest
    };

    // A node whose value a rule reads as it is typed (an exact value at its scale, in its
    // form), or as a condition (true when not zero): what the last pass holds the node to.
    int take(int n)
    {
        nodes_[static_cast<size_t>(n)].use = TExpr::Taken;
        return n;
    }
    int condition(int n)
    {
        nodes_[static_cast<size_t>(n)].use = TExpr::Condition;
        return n;
    }

    bool isTextColumn(int k) const
    {
        const TExpr& e = nodes_[static_cast<size_t>(k)];
        return e.kind == TExpr::Column && e.type.kind == TSqlKind::Text;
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
            if (head < 0) {
                refuse(k, TRefusal::SubqueryExact);
                return emit(k);
            }
            TExpr value;
            value.first = nodes_[static_cast<size_t>(head)].first;
            value.last = nodes_[static_cast<size_t>(head)].last;
            value.type = type;
            value.text = keep(emit(head));
            value.use = TExpr::Taken;  // convert's to write
            const int v = add(std::move(value));
            setText(head, convert(v));
        }
        changed_ = true;
        return emit(k);
    }

    // SqlTyping.cpp: the statement as a whole, the schema
    bool untypedStatement() const;
    void dropTarget(TTypedStatement& out);
    TTable tableOf(const std::string& givenSchema, const std::string& name, std::string alias);
    TTable describe(const std::string& schema, const std::string& name);
    void noteSchema(const std::string& schema);
    void viewColumns(const std::string& schema, const std::string& name, const std::string& body, TTable& table);
    bool viewBodyTypes(std::vector<TSqlType>& types, TSelectList& list);
    bool namesExactTable();
    TTable tableRef(uint32_t& i);
    std::string writtenName(uint32_t last) const;
    bool unknownInScope(const std::string& qualifier) const;
    bool scopeNamed(const std::string& name) const;
    // The type of a column in scope; ambiguous: a bare name that two tables of its scope have.
    std::optional<TSqlType> lookup(const std::string& qualifier, const std::string& column, bool& ambiguous);
    TSqlType declaredType(const TToken& tok) const;

    // SqlTypingStatements.cpp: statements, selects and definitions
    void createdName(uint32_t& i);
    size_t viewHead(uint32_t& i);
    void columnList(const std::string& name, size_t listed, const TSelectList& list) const;
    void uniqueColumns(const std::string& name, const std::vector<std::string>& listed, const TSelectList& list) const;
    int parseCreateView(uint32_t& i);
    int parseCreateTrigger(uint32_t& i);
    int parseCreateTable(uint32_t& i);
    int parseAlterTable(uint32_t& i);
    int parseCreateIndex(uint32_t& i);
    void noteDefinition(const TTable& table);
    bool tableConstraint(uint32_t k) const;
    static bool constraintWord(std::string_view w);
    std::pair<std::string, TSqlType> columnOf(uint32_t first, uint32_t last, int ordinal = 0);
    uint32_t declarationEnd(uint32_t first, uint32_t last);
    uint32_t computedAt(uint32_t first, uint32_t last) const;
    void definition(uint32_t first, uint32_t last, std::vector<int>& kids, size_t column);
    void lengthCheck(uint32_t first, uint32_t last, std::vector<int>& kids);
    void referencedTables(uint32_t first, uint32_t last, const TTable& own, bool column);
    struct TKey {
        std::vector<std::string> columns;
        bool primary = false;
    };
    std::vector<TKey> keysOf(const std::string& schema, const std::string& table);
    int addConstraint(uint32_t& i, TExpr& st, const std::string& schema, const TTable& of);
    static std::string computedDeclaration(TSqlType t);
    int parseWith(uint32_t& i, std::vector<TSqlType>* columns, TSelectList* list = nullptr);
    uint32_t skipBalanced(uint32_t i, std::initializer_list<std::string_view> stops);
    int parseSelect(uint32_t& i, std::vector<TSqlType>* columns, TSelectList* list = nullptr,
                    std::vector<TSelectList>* allCores = nullptr);
    void collateTerm(int n, const TSelectList& list);
    int listValueNamed(uint32_t& i, const TSelectList& list);
    void unsorted(const std::vector<TSqlType>& types, bool distinct = false);
    void unifyCores(std::vector<TSelectList>& cores, bool forInsert);
    void collateCores(std::vector<TSelectList>& cores, size_t c, const std::vector<int>& values);
    void parseCore(uint32_t& i, std::vector<int>& kids, TSelectList& list);
    // An item of a FROM clause: its tokens [first, last) without its join and its ON, its
    // table (an entry of the scope it was read into), its ON condition's node.
    struct TFromItem {
        uint32_t first = 0, last = 0;
        uint32_t nameLast = 0;  // a named table's: the end of its [schema.]name
        size_t table = 0;
        int on = -1;
        int select = -1;       // a derived table's select
        bool named = false;    // a table or view named (not a derived table)
        std::string name;      // its name, without a schema
        bool inner = true;     // joined by a comma, [INNER] JOIN or CROSS JOIN (not outer, NATURAL or USING)
    };
    void parseFrom(uint32_t& i, std::vector<int>& kids, std::vector<TFromItem>* items = nullptr);
    TText updateThroughJoin(const std::vector<std::pair<uint32_t, int>>& assigns,
                            const std::vector<TFromItem>& items, size_t target, int where);
    TText updateFromItsStart(uint32_t targetFirst, uint32_t setAt, const std::vector<std::pair<uint32_t, int>>& assigns,
                             int where);
    bool joinWord(uint32_t i) const;
    int parseInsert(uint32_t& i);
    void storeCore(const TSelectList& core, const std::vector<TSqlType>& targets);
    void noteTarget(const TTable& table);
    int store(int n, TSqlType to);
    int parseUpdate(uint32_t& i);
    int parseDelete(uint32_t& i);
    void skipOrSupply(uint32_t& i, const char* optional, const char* head, std::vector<int>& kids);
    void collateTextItems();

    // SqlTypingExpressions.cpp: operators, comparisons, arithmetic, CASE and CAST
    int binaryPower(uint32_t i) const;
    int parseExpr(uint32_t& i, int minPower = 0);
    int parseBinary(uint32_t& i, int left, int power);
    int quantified(uint32_t& i, TExpr e, const std::string& o);
    void likeRange(int n);
    void textOf(int k);
    static const char* operatorName(const std::string& o);
    // Operands compared by the operator SQL Server names name (kids[0] with each other;
    // lastName, when given, for the last), or tested for null (name null).
    void compare(std::vector<int>& kids, bool textRule, const char* name, const char* lastName = nullptr);
    static const char* comparisonName(std::string_view o);
    bool compareByAnchor(std::vector<int>& kids, int scale);
    bool textMeetsInteger(std::vector<int>& kids);
    bool compareByKeys(std::vector<int>& kids, int scale);
    TSqlType arithmeticType(TSqlType a, TSqlType b, const std::string& o);
    void arithmetic(int n, const std::string& o);
    void chainStep(int n, int l, TText x, TText y, TChainStep step);
    static bool integerOperator(const std::string& o);
    TText exactRemainder(int l, int r, TSqlType a, TSqlType b);
    int parseUnary(uint32_t& i);
    int literalNumber(uint32_t i);
    int parsePrimary(uint32_t& i);
    TSqlType typeAt(uint32_t& i);
    int lineOf(uint32_t at) const;
    int parseCast(uint32_t& i);
    int castTo(TExpr e, int inner, TSqlType to);
    int castToGuid(TExpr e, int inner);
    int parseCase(uint32_t& i);
    void scalarSubquery(int n, const TSelectList& list);
    TSqlType unify(const std::vector<int>& values);
    // Whether a value of type from becomes one of type to where they meet: text, ntext and image
    // meet only their own kind (text with text, bytes with bytes); node n is refused otherwise
    // (206).
    bool meets(int n, TSqlType to);
    static TSqlType precedence(const std::vector<TSqlType>& types);
    int copyOf(int k);
    static bool untypedValue(const TExpr& x);
    // A parameter of no declared numeric type (or one in parentheses): the text the data methods
    // send, which operators and comparisons meet as a varchar.
    bool sentAsText(int k) const
    {
        const TExpr& e = nodes_[static_cast<size_t>(k)];
        return e.untyped == TExpr::Plain && e.type.kind == TSqlKind::Unknown;
    }
    bool namesValueOfList(const std::string& name) const;
    bool endsOrderTerm(uint32_t i) const;
    bool containsParam(int n) const;

    // SqlTypingCalls.cpp: function calls
    int parseCall(uint32_t& i);
    int windowClauses(uint32_t& i, int call);

    // SqlTypingCheck.cpp: the last pass
    void check();
    [[noreturn]] void refuseUse(int n, int parent) const;

    // SqlTypingEmit.cpp: the rewritten text
    std::string source(uint32_t first, uint32_t last) const;
    // A grouped core's rule: what its list, HAVING and ORDER BY read of its own tables is a
    // GROUP BY expression or inside an aggregate.
    std::string ownerOf(const TExpr& e) const;
    std::string groupKey(int n) const;
    bool readsAggregate(int n) const;
    bool readsSubquery(int n) const;
    bool aggregatesOver(int n, int scope) const;
    int whereCondition(uint32_t& i);
    void checkGrouped(int n, const TSelectList& list, TRefusal why);
    bool isTextOf(const TText& text, int n, int made) const;
    std::string render(TText text);
    TText chainText(int n) const;
    TText emitAs(int n, TSqlType to, const char* from = nullptr);
    TText convertTo(int n, TSqlType to, convert::TMode mode);
    TText dateOf(int n, TSqlType to);
    TText dateText(int n, int style, TSqlType to);
    TText daysOf(int n);
    static bool fits(vcl::Int128 v, TSqlType to);
    static std::string unitsText(vcl::Int128 v, TSqlType t);
    static bool wider(TSqlType to, TSqlType from);
    static std::string declaredText(TSqlType t);
    std::string constantOf(int n, TSqlType type);
    std::string defaultOf(int n, TSqlType type);
    bool refusedImplicitly(int n, TSqlType to);
    // Collations. A text value's collation is its node's (collationOf); the one a comparison,
    // a match or a value made of several takes is theirs by precedence (combine: SQL Server's
    // 468 where two columns' or two COLLATE clauses' differ), and SQLite is told it wherever it
    // would take another (comparedIn for operands compared, orderedIn for one value sorted,
    // grouped, made distinct or given to MIN and MAX).
    const TCollation& collationOf(int k) const
    {
        const int c = nodes_[static_cast<size_t>(k)].collation;
        return c < 0 ? defaultCollation_ : collations_[static_cast<size_t>(c)];
    }
    // The place of collation c (TExpr::collation).
    int collationIndex(const TCollation& c)
    {
        if (c.label == TCollation::Default && !c.binary && c.name.empty()) return -1;
        collations_.push_back(c);
        return static_cast<int>(collations_.size()) - 1;
    }
    // TExpr::natural: 0, or an engine's collation.
    static uint8_t naturalCode(const char* engine)
    {
        return !engine ? 0 : std::string_view(engine) == "BINARY" ? 2 : 1;
    }
    const char* naturalOf(int k) const
    {
        const uint8_t code = nodes_[static_cast<size_t>(k)].natural;
        return code == 0 ? nullptr : code == 2 ? "BINARY" : "NOCASE";
    }
    TCollation combine(const std::vector<int>& values, const char* operation) const;
    void comparedIn(const std::vector<int>& kids, const TCollation& c);
    void orderedIn(int k, const TCollation& c);
    TText collated(int k, const TCollation& c);
    TText textAsInteger(int k, TSqlType t);
    TText asInteger(int k);
    static bool needsIntegerConversion(TSqlType from, TSqlType to);
    TText integerOf(int k, TSqlType to, const char* function);
    // The kind argument of an integer conversion of node k to type to (exact::kIntKind).
    int intKindOf(int k, TSqlType to) const
    {
        const TSqlType from = nodes_[static_cast<size_t>(k)].type;
        return intKind(to) | (from.kind == TSqlKind::Text && from.IsUnicode() ? exact::kNvarcharSource : 0);
    }

    sqlite3* db_;
    bool readSchema_ = false;
    const std::string& sql_;
    std::vector<TToken> t_;
    const TParamTypes* types_ = nullptr;
    const TWrittenNames* written_ = nullptr;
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
        TCollation collation;
    };
    std::vector<TTextItem> textItems_;
    int chainCall_ = 100;                    // steps of a chain per call of its function
    // Calls of a chain's function one inside another: past these SQLite's parser runs out of
    // stack wherever the chain stands, so a longer chain is refused as nested too deeply.
    static constexpr int kMaxChainCalls = 12;
    int nesting_ = 0;                        // parseExpr and parseSelect open around the token read
    std::unordered_map<std::string, TTable> ownTables_;
    TDescribedTables* described_ = nullptr;  // the connection's, from one typing to the next
    std::unordered_map<std::string, TTable>* tables_;  // tables described, by schema and name: the
                                                       // outermost typer's, for views' too
    std::vector<std::vector<TTable>> scopes_;
    // The subquery of each IN (its Select node), with the values it selects, one per core.
    std::unordered_map<int, std::vector<int>> inSubqueries_;
    int compoundPops_ = 0;
    bool definition_ = false;   // CREATE VIEW or TRIGGER: their statements are kept and run later
    // CREATE VIEW: each "*" of the view's own list (its tokens), written as the columns it stands
    // for now, in what SQLite keeps and in the text kept to type the view again: a column its
    // tables gain later is not the view's until it is made again.
    struct TViewStar {
        uint32_t first = 0, last = 0;
        std::string columns;
    };
    std::vector<TViewStar> viewStars_;
    bool trigger_ = false;      // CREATE TRIGGER: SQLite's trigger program, RAISE() in it
    bool storedDefinition_ = false;  // StoredDefinition
    // CREATE [OR ALTER] [TEMP|TEMPORARY] TRIGGER or ALTER TRIGGER, in either dialect's form.
    bool triggerStatement() const;
    bool tableDefinition_ = false;  // CREATE or ALTER TABLE
    uint32_t createdAt_ = 0;    // CREATE VIEW or TRIGGER: the token of the object's name
    std::optional<TTypedStatement::TAddedColumn> added_;  // ALTER TABLE ... ADD (TTypedStatement::added)
    std::optional<TTypedStatement::TRebuilt> rebuilt_;    // ALTER TABLE ... ADD CONSTRAINT
    std::string rebuiltSql_;                              // ... the new table's CREATE TABLE
    bool exactDefinition_ = false;  // CREATE or ALTER TABLE of a table with exact columns
    bool markTypes_ = false;    // CREATE VIEW: exact values of a compound's cores carry their type
    std::string defaultSchema_; // where a view's body names its tables
    int depth_ = 0;             // views typed inside one another
    static constexpr int kMaxViewDepth = 32;
    bool changed_ = false;
    // A view's body as the typer wrote it, read again for its columns' types: it holds the
    // typer's own forms (the exact functions, ||), and was checked when the view was made.
    bool internal_ = false;
    int lookupScope_ = -1;  // the scope of the column lookup() found last
    TCollation lookupCollation_;        // ... its collation
    std::vector<TCollation> collations_;  // of the nodes (TExpr::collation)
    const TCollation defaultCollation_;
    const char* lookupNatural_ = nullptr;
    std::unordered_map<uint32_t, int> columnAt_;  // the column node a token begins, for groupKey()
    // Whether the next parseSelect is a statement's own, whose rows an ORDER BY may order; any
    // other (a view's, a derived table's, a subquery's, a common table's) orders only with TOP.
    bool statementSelect_ = false;
    bool deferNames_ = false;  // DeferNames
    // Whether node n or a node under it is a column not found (TExpr::deferred).
    bool onDeferred(int n, std::vector<int8_t>& known) const;
    // The names a select list gives its values, per core being read: a reference to one in
    // WHERE, GROUP BY or HAVING is SQL Server's invalid column; in ORDER BY, one that is a
    // whole term (orderTerm_ is its first token) names the value.
    std::vector<std::vector<std::string>> aliasScopes_;
    uint32_t orderTerm_ = UINT32_MAX;
    // The compounds read: per Select node, each core's value types, column by column.
    std::vector<std::pair<int, std::vector<std::vector<TSqlType>>>> compounds_;
    bool exactTarget_ = false;  // the statement writes a table with money or decimal columns
    bool oneRowInsert_ = false;  // TTypedStatement::oneRowWrite, for the statement's own INSERT
    // Every table and view the statement names, in the order read: "schema.name" in lower case,
    // or empty for a view, which may read any table.
    std::vector<std::string> named_;
    // The recursive common table being read: its slot in ctes_, its columns' names as given, the
    // nesting of its select (0: none), whether its anchor gave it columns, and the aggregates
    // read before its recursive part (aggregates_ counts every aggregate call read).
    struct TRecursive {
        size_t slot = 0;
        std::vector<std::string> names;
        int nesting = 0;
        bool anchored = false;
        int aggregates = 0;
        // The core of its select being read: its scope, and the name its own FROM gives the
        // common table (empty: an anchor) and whether that FROM joins outer.
        size_t coreScope = SIZE_MAX;
        std::string levelAlias;
        bool outerJoin = false;
    };
    TRecursive recursive_;
    // Every row of a recursive common table carries its recursion level in a column of its own
    // (kLevelColumn) that only the table's own recursion reads: the anchor's rows are level 0,
    // and a recursive member's are its row's level + 1, through mw_recursion, which ends the
    // statement past the limit. The table the statement reads is that table without the column.
    static constexpr std::string_view kLevelColumn = "\"mw level\"";
    static std::string levelsName(const std::string& cte) { return QuoteName("mw levels " + cte); }
    void readRecursionOption();
    int64_t maxRecursion_ = 100;     // OPTION (MAXRECURSION n): the limit; 0 none
    uint32_t optionAt_ = UINT32_MAX;  // ... where the option begins
    bool levelCore_ = false;         // the next parseCore is a core of a recursive common table's select
    int aggregates_ = 0;
    // Refusals marked on nodes (TExpr::refusal) or on the statement, in the order they were made.
    std::vector<std::string> refusals_;
    int statementRefusal_ = -1;
};

}  // namespace sqlserver::typing
