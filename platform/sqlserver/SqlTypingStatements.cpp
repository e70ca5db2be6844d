// The typer's statements: SELECT with its compounds, FROM and clauses, INSERT, UPDATE, DELETE,
// WITH, and the definitions it reads (CREATE VIEW, TRIGGER, TABLE, INDEX, ALTER TABLE ... ADD).
#include "platform/sqlserver/SqlTyper.h"

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/FieldTypes.h"
#include "platform/sqlserver/Sqlite.h"

namespace sqlserver::typing {

namespace {

// A derived table's, common table's or view's columns are columns to what reads them: each of
// its value's collation, which SQLite takes its values in too (the select list tells it).
void collateColumns(TTable& table, const std::vector<TCollation>& collations)
{
    if (collations.size() != table.columns.size()) return;
    table.collations = collations;
    table.naturals.assign(collations.size(), nullptr);
    for (size_t k = 0; k < collations.size(); ++k) {
        if (table.columns[k].second.kind != TSqlKind::Text) continue;
        table.collations[k].label = TCollation::Implicit;
        table.naturals[k] = collations[k].Engine();
    }
}

}  // namespace

// [schema.]name of the object a CREATE makes, at i: moves past it. The
// names inside an object of an attached database are of that database.
void TTyper::createdName(uint32_t& i)
{
    // CREATE ... IF NOT EXISTS is SQLite's (T-SQL tests for the object in an IF before), read
    // only in what earlier builds stored.
    if (word(i, "IF") && !internal_) refuseSyntax(i);
    if (word(i, "IF") && word(i + 1, "NOT") && word(i + 2, "EXISTS")) i += 3;
    if (!isName(i)) notRead(i);
    createdAt_ = i;
    ++i;
    if (op(i, ".") && isName(i + 1)) {
        defaultSchema_ = NameOf(sql_, t_[i - 1]);
        createdAt_ = i + 1;
        i += 2;
    }
}

// CREATE VIEW [schema.]name [(columns)] AS: moves to the select; gives the count of the
// columns listed (0: no list).
size_t TTyper::viewHead(uint32_t& i)
{
    if (!word(0, "CREATE") || !word(1, "VIEW")) notRead(i);
    i = 2;
    createdName(i);
    size_t listed = 0;
    if (op(i, "(")) {
        const uint32_t close = skipBalanced(i + 1, {});
        listed = 1;
        for (uint32_t k = i + 1; k < close; ++k)
            if (op(k, ",")) ++listed;
        i = close + 1;
    }
    if (!word(i, "AS")) notRead(i);
    ++i;
    if (!word(i, "SELECT") && !word(i, "VALUES")) notRead(i);
    return listed;
}

// A list of listed column names given to the columns of a common table's or view's select
// (named name) names each of them, no more and no fewer.
void TTyper::columnList(const std::string& name, size_t listed, const TSelectList& list) const
{
    if (listed == 0 || list.unknownStar || internal_) return;
    if (list.types.size() < listed) refuseNow(TRefusal::ListFewer, {name});
    if (list.types.size() > listed) refuseNow(TRefusal::ListMore, {name});
}

// CREATE VIEW: the body rewritten; a result column that is an exact expression carries
// its type, for the typer to give it where the view is read.
int TTyper::parseCreateView(uint32_t& i)
{
    definition_ = true;
    markTypes_ = true;
    const size_t listed = viewHead(i);
    TExpr st;
    st.first = 0;
    TSelectList list;
    const int sel = parseSelect(i, nullptr, &list);
    columnList(NameOf(sql_, t_[createdAt_]), listed, list);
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
        // Computed text is told its collation as well, and named with it (collateTextItems).
        TTextItem* collated = nullptr;
        for (TTextItem& item : textItems_)
            if (item.node == n && item.text == e.text) collated = &item;
        if (!list.aliased[k] && !collated) text += " AS " + QuoteName(written);
        setText(n, std::move(text));
        if (collated) collated->text = nodes_[static_cast<size_t>(n)].text;
        changed_ = true;
    }
    st.kids.push_back(sel);
    st.last = i;
    return add(std::move(st));
}

// CREATE TRIGGER ... ON table [FOR EACH ROW] [WHEN expr] BEGIN statements END: the WHEN
// and every statement typed, with NEW and OLD as rows of the table.
int TTyper::parseCreateTrigger(uint32_t& i)
{
    definition_ = true;
    trigger_ = true;
    TExpr st;
    st.first = 0;
    i = 2;
    createdName(i);
    while (i < size() && !word(i, "ON")) ++i;
    if (!word(i, "ON")) notRead(i);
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
        st.kids.push_back(condition(parseExpr(i)));
    }
    if (!word(i, "BEGIN")) notRead(i);
    ++i;
    while (!word(i, "END")) {
        const size_t scopes = scopes_.size();
        int n = -1;
        if (word(i, "SELECT") || word(i, "VALUES")) {
            std::vector<TSqlType> columns;
            statementSelect_ = true;
            n = parseSelect(i, &columns);
        } else if (word(i, "INSERT") || word(i, "REPLACE")) {
            n = parseInsert(i);
        } else if (word(i, "UPDATE")) {
            n = parseUpdate(i);
        } else if (word(i, "DELETE")) {
            n = parseDelete(i);
        } else {
            notRead(i);
        }
        scopes_.resize(scopes);
        st.kids.push_back(n);
        if (i >= size() || t_[i].kind != TTokenKind::Semicolon) notRead(i);
        ++i;
    }
    ++i;
    st.last = i;
    return add(std::move(st));
}

// CREATE TABLE [schema.]name (definitions) [options]: defaults of exact
// columns as counts of units, CHECKs compared exactly.
int TTyper::parseCreateTable(uint32_t& i)
{
    tableDefinition_ = true;
    TExpr st;
    st.first = 0;
    i = 2;
    if (word(i, "IF")) refuseSyntax(i);
    if (!isName(i)) notRead(i);
    TTable table;
    table.alias = NameOf(sql_, t_[i++]);
    if (op(i, ".") && isName(i + 1)) {
        table.alias = NameOf(sql_, t_[i + 1]);
        i += 2;
    }
    // CREATE TABLE ... AS SELECT is SQLite's, not T-SQL (SELECT ... INTO is SQL Server's).
    if (word(i, "AS")) notRead(i);
    if (!op(i, "(")) notRead(i);
    const uint32_t close = skipBalanced(i + 1, {});
    std::vector<std::pair<uint32_t, uint32_t>> defs;
    for (uint32_t k = i + 1; k < close;) {
        const uint32_t end = skipBalanced(k, {","});
        defs.emplace_back(k, end);
        k = end + 1;
    }
    std::vector<size_t> columnOfDef;  // per definition: its column, or past the columns for a constraint
    for (const auto& [first, last] : defs) {
        columnOfDef.push_back(tableConstraint(first) ? SIZE_MAX : table.columns.size());
        if (!tableConstraint(first)) table.columns.emplace_back(columnOf(first, last, static_cast<int>(table.columns.size()) + 1));
    }
    noteDefinition(table);
    scopes_.emplace_back();
    scopes_.back().push_back(table);
    for (size_t d = 0; d < defs.size(); ++d) {
        definition(defs[d].first, defs[d].second, st.kids, columnOfDef[d]);
        referencedTables(defs[d].first, defs[d].second, table, columnOfDef[d] != SIZE_MAX);
    }
    i = close + 1;
    // SQLite's table options (STRICT, WITHOUT ROWID) change how every row is kept: not T-SQL.
    // T-SQL's filegroup (ON [PRIMARY]) has no meaning in a database of one file.
    if (word(i, "ON")) notRun(i, "CREATE TABLE ... ON a filegroup");
    if (i < size() && t_[i].kind != TTokenKind::Semicolon) notRead(i);
    st.last = i;
    return add(std::move(st));
}

// ALTER TABLE [schema.]name ADD [COLUMN] definition: as a column of CREATE TABLE.
int TTyper::parseAlterTable(uint32_t& i)
{
    tableDefinition_ = true;
    TExpr st;
    st.first = 0;
    i = 2;
    TTable table = tableRef(i);
    TTypedStatement::TAddedColumn added{source(2, i), table.alias, {}, false, false};
    const std::string schema = i == 5 ? NameOf(sql_, t_[2]) : std::string("main");
    if (!word(i, "ADD")) notRead(i);
    ++i;
    if (tableConstraint(i)) return addConstraint(i, st, schema, table);
    if (word(i, "COLUMN")) ++i;
    if (tableConstraint(i)) notRead(i);
    uint32_t last = skipBalanced(i, {});
    // WITH VALUES (the rows the table has take the DEFAULT) ends the definition: SQLite's
    // ADD gives them the DEFAULT without it.
    const bool withValues = last >= i + 2 && word(last - 2, "WITH") && word(last - 1, "VALUES");
    if (withValues) last -= 2;
    table.columns.emplace_back(columnOf(i, last, static_cast<int>(table.columns.size()) + 1));
    added.column = table.columns.back().first;
    noteDefinition(table);
    scopes_.emplace_back();
    scopes_.back().push_back(table);
    definition(i, last, st.kids, table.columns.size() - 1);
    referencedTables(i, last, table, true);
    if (withValues) {
        TExpr e;
        e.first = last;
        e.last = last + 2;
        e.text = keep("");
        st.kids.push_back(add(std::move(e)));
        changed_ = true;
    }
    bool hasDefault = false, notNull = false, computed = computedAt(i, last) < last;
    int depth = 0;
    for (uint32_t k = i; k < last; ++k) {
        if (op(k, "(")) ++depth;
        else if (op(k, ")")) --depth;
        if (depth != 0) continue;
        if (word(k, "DEFAULT")) hasDefault = true;
        if (word(k, "NOT") && word(k + 1, "NULL")) notNull = true;
        if (word(k, "PRIMARY") || word(k, "AUTOINCREMENT")) computed = true;  // SQLite refuses these itself
    }
    added.nullOnOldRows = hasDefault && !notNull && !withValues && !computed;
    added.refuseOnRows = notNull && !hasDefault && !computed;
    if (added.refuseOnRows) {
        // SQLite adds no NOT NULL column without a DEFAULT, even to a table without rows: the
        // column refuses NULL by a CHECK of this name, which a failure is told by as NOT NULL's.
        depth = 0;
        for (uint32_t k = i; k + 1 < last; ++k) {
            if (op(k, "(")) ++depth;
            else if (op(k, ")")) --depth;
            if (depth != 0 || !word(k, "NOT") || !word(k + 1, "NULL")) continue;
            TExpr e;
            e.first = k;
            e.last = k + 2;
            e.text = keep("CONSTRAINT " + QuoteName(std::string(kNotNullCheck) + added.column) + " CHECK (" +
                          QuoteName(added.column) + " IS NOT NULL)");
            const int n = add(std::move(e));
            auto at = st.kids.begin();
            while (at != st.kids.end() && nodes_[static_cast<size_t>(*at)].first < k) ++at;
            st.kids.insert(at, n);
            changed_ = true;
            break;
        }
    }
    if (added.nullOnOldRows || added.refuseOnRows) added_ = std::move(added);
    i = last + (withValues ? 2 : 0);
    st.last = i;
    return add(std::move(st));
}

// ALTER TABLE t ADD [CONSTRAINT name] PRIMARY KEY (columns) | UNIQUE (columns) | FOREIGN KEY
// (columns) REFERENCES ...: the statement becomes the CREATE TABLE of the table made again
// with the constraint (TTypedStatement::rebuilt). A key's columns are NOT NULL ones, as SQL
// Server asks; a CHECK is not read here.
int TTyper::addConstraint(uint32_t& i, TExpr& st, const std::string& schema, const TTable& of)
{
    const std::string& table = of.alias;
    TTypedStatement::TRebuilt rebuilt{schema, table, {}, 0, {}};
    const uint32_t first = i;
    if (word(i, "CONSTRAINT")) {
        if (!isName(i + 1)) notRead(i + 1);
        rebuilt.constraint = NameOf(sql_, t_[i + 1]);
        i += 2;
    }
    if (word(i, "PRIMARY") && word(i + 1, "KEY")) {
        rebuilt.kind = 'P';
        i += 2;
    } else if (word(i, "UNIQUE")) {
        rebuilt.kind = 'U';
        ++i;
    } else if (word(i, "FOREIGN") && word(i + 1, "KEY")) {
        rebuilt.kind = 'F';
        i += 2;
    } else {
        notRead(i);
    }
    if (!op(i, "(")) notRead(i);
    const uint32_t close = skipBalanced(i + 1, {});
    for (uint32_t c = i + 1; c < close; ++c) {
        if (!isName(c) || !(op(c - 1, "(") || op(c - 1, ","))) continue;
        rebuilt.columns.push_back(NameOf(sql_, t_[c]));
        bool known = false;
        for (const auto& column : of.columns) known = known || vcl::SameText(column.first, rebuilt.columns.back());
        // A foreign key's own columns are told by the reference's check, in its words.
        if (!known && rebuilt.kind != 'F') refuseNow(TRefusal::InvalidColumn, {rebuilt.columns.back()});
    }
    const uint32_t last = skipBalanced(i, {});
    if (rebuilt.kind == 'F') referencedTables(first, last, of, false);
    const std::string catalogue = schema == "main" ? schema : QuoteName(schema);
    std::string sql;
    {
        sqlite3_stmt* stmt = nullptr;
        const std::string read = "SELECT name, sql FROM " + catalogue + ".sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE";
        if (sqlite3_prepare_v2(db_, read.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                rebuilt.table = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
                sql = text ? text : "";
            }
        }
        sqlite3_finalize(stmt);
    }
    if (sql.empty()) refuseNow(TRefusal::InvalidObject, {table});
    if (rebuilt.kind == 'P') {
        sqlite3_stmt* stmt = nullptr;
        const std::string info = "PRAGMA " + catalogue + ".table_info(" + QuoteName(rebuilt.table) + ")";
        bool keyed = false, nullable = false;
        if (sqlite3_prepare_v2(db_, info.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const char* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
                keyed = keyed || sqlite3_column_int(stmt, 5) > 0;
                for (const std::string& column : rebuilt.columns)
                    if (vcl::SameText(column, name ? name : "") && sqlite3_column_int(stmt, 3) == 0) nullable = true;
            }
        }
        sqlite3_finalize(stmt);
        if (keyed) refuseNow(TRefusal::SecondKey, {rebuilt.table});
        if (nullable) refuseNow(TRefusal::NullableKey, {rebuilt.table});
    }
    // The table's definitions with the constraint after them, under the new table's name.
    const std::vector<TToken> tokens = Tokenize(sql);
    size_t open = 0;
    while (open < tokens.size() && !IsOp(sql, tokens[open], "(")) ++open;
    size_t end = open;
    for (int depth = 0; end < tokens.size(); ++end) {
        if (IsOp(sql, tokens[end], "(")) ++depth;
        else if (IsOp(sql, tokens[end], ")") && --depth == 0) break;
    }
    if (end >= tokens.size()) notRead(first);
    rebuiltSql_ = "CREATE TABLE " + catalogue + "." + QuoteName(std::string(kRebuiltTable)) + " " +
                  sql.substr(tokens[open].pos, tokens[end].pos - tokens[open].pos) + ", " + source(first, last) +
                  sql.substr(tokens[end].pos);
    rebuilt_ = std::move(rebuilt);
    i = last;
    st.last = i;
    return add(std::move(st));
}

// CREATE [UNIQUE] INDEX [schema.]name ON table (items) [WHERE expr]: the
// items that are expressions and the WHERE typed, with the table's columns in scope.
int TTyper::parseCreateIndex(uint32_t& i)
{
    TExpr st;
    st.first = 0;
    i = word(1, "UNIQUE") ? 3 : 2;
    createdName(i);
    if (!word(i, "ON")) notRead(i);
    ++i;
    TTable table = tableRef(i);
    scopes_.emplace_back();
    scopes_.back().push_back(std::move(table));
    expectOp(i, "(");
    while (true) {
        // An index orders a column's values as they are stored, at one scale.
        st.kids.push_back(take(parseExpr(i)));
        if (word(i, "ASC") || word(i, "DESC")) ++i;
        if (!op(i, ",")) break;
        ++i;
    }
    expectOp(i, ")");
    if (word(i, "WHERE")) {
        ++i;
        st.kids.push_back(condition(parseExpr(i)));
    }
    st.last = i;
    return add(std::move(st));
}

void TTyper::noteDefinition(const TTable& table)
{
    for (const auto& column : table.columns)
        if (column.second.IsExact()) exactDefinition_ = true;
}

// The type a computed column is declared with: its expression's, as the column's type reads.
std::string TTyper::computedDeclaration(TSqlType t)
{
    switch (t.kind) {
    case TSqlKind::Money:
    case TSqlKind::SmallMoney:
    case TSqlKind::Decimal: return declaredText(t);
    case TSqlKind::Bit: return "bit";
    case TSqlKind::TinyInt: return "tinyint";
    case TSqlKind::SmallInt: return "smallint";
    case TSqlKind::Int: return "int";
    case TSqlKind::BigInt: return "bigint";
    case TSqlKind::Float: return "float";
    case TSqlKind::Text: return "varchar COLLATE NOCASE";
    case TSqlKind::Date: return "datetime";
    case TSqlKind::Blob: return "varbinary";
    default: return "";
    }
}

bool TTyper::tableConstraint(uint32_t k) const
{
    return word(k, "CONSTRAINT") || word(k, "PRIMARY") || word(k, "UNIQUE") || word(k, "CHECK") ||
           word(k, "FOREIGN");
}

bool TTyper::constraintWord(std::string_view w)
{
    for (std::string_view c : {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT", "COLLATE",
                               "REFERENCES", "GENERATED", "AS", "AUTOINCREMENT"})
        if (vcl::SameText(w, c)) return true;
    return false;
}

// A column definition's name and declared type, the declaration checked as SQL Server checks
// it (ordinal: the column's, from 1). A computed column's type is its expression's, given
// when definition() types it.
std::pair<std::string, TSqlType> TTyper::columnOf(uint32_t first, uint32_t last, int ordinal)
{
    if (first >= last || !isName(first)) notRead(first);
    const uint32_t t = declarationEnd(first, last);
    const TTypeName name = ReadTypeName(sql_, t_, first + 1, t);
    const std::string declared = name.end == t ? name.text : source(first + 1, t);
    // Nothing is made of a table with a column of a type the server has not.
    if (ordinal > 0) CheckDeclaredType(declared, ordinal, lineOf(first + 1));
    return {NameOf(sql_, t_[first]), TypeOfDeclared(declared)};
}

// The end of the type a column definition [first, last) declares after its name.
uint32_t TTyper::declarationEnd(uint32_t first, uint32_t last)
{
    uint32_t t = first + 1;
    while (t < last && isName(t) && !(t_[t].kind == TTokenKind::Word && constraintWord(text(t)))) ++t;
    if (t > first + 1 && op(t, "(")) t = std::min(skipBalanced(t + 1, {}) + 1, last);
    return t;
}

// The AS of a computed column's definition (T-SQL's "name AS expression", SQLite's
// "[GENERATED ALWAYS] AS (expression)"); last when it is none.
uint32_t TTyper::computedAt(uint32_t first, uint32_t last) const
{
    int depth = 0;
    for (uint32_t k = first + 1; k < last; ++k) {
        if (op(k, "(")) ++depth;
        else if (op(k, ")")) --depth;
        else if (depth == 0 && word(k, "AS")) return k;
    }
    return last;
}

// The DEFAULT and CHECK clauses of a column or table definition, typed; a computed column's
// expression typed, the column declared with its type (table's column, when it is one).
void TTyper::definition(uint32_t first, uint32_t last, std::vector<int>& kids, size_t column)
{
    // The table is the scope's, so that a later computed column reads this one's type.
    const size_t scope = scopes_.size() - 1;
    const bool isColumn = column < scopes_[scope].back().columns.size();
    TSqlType type;
    if (isColumn) type = scopes_[scope].back().columns[column].second;
    if (isColumn && computedAt(first, last) < last) {
        const uint32_t as = computedAt(first, last);
        uint32_t j = as + 1;
        const bool parenthesized = op(j, "(") && skipBalanced(j + 1, {}) + 1 >= last;
        // T-SQL's "name AS expression", not SQLite's GENERATED ALWAYS.
        for (uint32_t k = first + 1; k < as; ++k)
            if (word(k, "GENERATED")) refuseSyntax(k);
        const int n = take(parseExpr(j));
        // PERSISTED may follow; nothing else.
        const bool persisted = word(j, "PERSISTED");
        if (persisted) ++j;
        if (j != last) notRead(j);
        const TSqlType t = nodes_[static_cast<size_t>(n)].type;
        scopes_[scope].back().columns[column].second = t;
        TExpr e;
        e.first = first + 1;
        e.last = last;
        e.kids.push_back(n);
        e.text = keep(computedDeclaration(t) + " AS " + (parenthesized ? emit(n) : "(" + emit(n) + ")") +
                      (persisted ? " STORED" : ""));
        kids.push_back(add(std::move(e)));
        changed_ = true;
        return;
    }
    if (isColumn && (type.kind == TSqlKind::Text || type.kind == TSqlKind::Blob) && type.length == TSqlType::kMax &&
        !type.IsLong() && !type.IsFixed()) {
        // SQLite's type names take numbers only: a (max) type is declared by its name quoted,
        // which SQLite keeps as the column's declared type.
        TExpr e;
        e.first = first + 1;
        e.last = declarationEnd(first, last);
        e.text = keep("\"" + TypeDeclaration(type) + "\"");
        kids.push_back(add(std::move(e)));
        changed_ = true;
    }
    if (isColumn) lengthCheck(first, last, kids);
    int depth = 0;
    for (uint32_t k = first; k < last; ++k) {
        if (op(k, "(")) ++depth;
        else if (op(k, ")")) --depth;
        if (depth != 0) continue;
        // SQLite's conflict clause (ON CONFLICT REPLACE deletes the rows a new one meets): not T-SQL.
        if (word(k, "ON") && word(k + 1, "CONFLICT")) notRead(k + 1);
        if (word(k, "CHECK") && op(k + 1, "(")) {
            uint32_t j = k + 2;
            kids.push_back(condition(parseExpr(j)));
            if (!op(j, ")")) notRead(j);
            k = j;
        } else if (word(k, "DEFAULT") && !word(k - 1, "SET") && type.kind != TSqlKind::Unknown) {
            // A default is of its column's type, whatever the type.
            uint32_t j = k + 1;
            const int n = take(parseUnary(j));
            if (!internal_ && readsSubquery(n)) refuse(n, TRefusal::SubqueryNotAllowed);
            setText(n, type.IsExact() ? constantOf(n, type) : defaultOf(n, type));
            changed_ = true;
            kids.push_back(n);
            k = j - 1;
        }
    }
}

// Each REFERENCES of a definition [first, last) of a table's (a column's, or a table
// constraint) names a table that is there, or the table itself, columns of it that one of its
// PRIMARY KEY or UNIQUE constraints holds (its primary key when none are named), as many as the
// key's own, which the table has: SQL Server makes no key that references nothing, and the
// engine would refuse every row of such a table only as it is written.
void TTyper::referencedTables(uint32_t first, uint32_t last, const TTable& own, bool column)
{
    const std::string& table = own.alias;
    std::string name;
    std::vector<std::string> from;
    if (column) from.push_back(NameOf(sql_, t_[first]));
    // The names of a parenthesised list at k, or none.
    auto names = [&](uint32_t k) {
        std::vector<std::string> out;
        if (!op(k, "(")) return out;
        const uint32_t close = skipBalanced(k + 1, {});
        for (uint32_t c = k + 1; c < close; ++c)
            if (isName(c) && (op(c - 1, "(") || op(c - 1, ","))) out.push_back(NameOf(sql_, t_[c]));
        return out;
    };
    auto has = [](const std::vector<std::pair<std::string, TSqlType>>& columns, const std::string& wanted) {
        for (const auto& c : columns)
            if (vcl::SameText(c.first, wanted)) return true;
        return false;
    };
    int depth = 0;
    for (uint32_t k = first; k < last; ++k) {
        if (op(k, "(")) ++depth;
        else if (op(k, ")")) --depth;
        if (depth != 0) continue;
        if (word(k, "CONSTRAINT") && k + 1 < last && isName(k + 1)) name = NameOf(sql_, t_[k + 1]);
        if (!column && word(k, "FOREIGN") && word(k + 1, "KEY") && op(k + 2, "(")) from = names(k + 2);
        if (!word(k, "REFERENCES") || !isName(k + 1)) continue;
        std::string schema, parent = NameOf(sql_, t_[k + 1]);
        uint32_t after = k + 2;
        if (op(k + 2, ".") && isName(k + 3)) {
            schema = parent;
            parent = NameOf(sql_, t_[k + 3]);
            after = k + 4;
        }
        if (name.empty()) {
            std::string joined;
            for (const std::string& c : from) joined += (joined.empty() ? "" : ",") + c;
            name = GeneratedConstraintName("FK", table, from.empty() ? "" : from.front(), joined + "\x1f" + parent);
        }
        const bool self = schema.empty() && vcl::SameText(parent, table);
        const TTable referenced = self ? own : tableOf(schema, parent, parent);
        if (referenced.columns.empty()) refuseNow(TRefusal::InvalidReference, {name, parent});
        for (const std::string& c : from)
            if (!has(own.columns, c)) refuseNow(TRefusal::InvalidReferencing, {name, c, table});
        std::vector<std::string> to = names(after);
        for (const std::string& c : to)
            if (!has(referenced.columns, c)) refuseNow(TRefusal::InvalidReferenced, {name, c, parent});
        // The keys of a table made by this statement are not in the catalogue yet: the engine
        // judges a reference of its own table as its rows are written.
        if (!self) {
            const auto keys = keysOf(schema, parent);
            if (to.empty()) {
                if (keys.empty() || !keys.front().primary) refuseNow(TRefusal::NoImplicitKey, {name, parent});
                to = keys.front().columns;
            }
            if (to.size() != from.size()) refuseNow(TRefusal::ReferenceCount, {table});
            bool held = false;
            for (const TKey& key : keys) {
                if (key.columns.size() != to.size()) continue;
                bool all = true;
                for (const std::string& c : to) {
                    bool in = false;
                    for (const std::string& k2 : key.columns) in = in || vcl::SameText(c, k2);
                    all = all && in;
                }
                held = held || all;
            }
            if (!held) refuseNow(TRefusal::NoCandidateKey, {parent, name});
        } else if (!to.empty() && to.size() != from.size()) {
            refuseNow(TRefusal::ReferenceCount, {table});
        }
        name.clear();
    }
}

// The PRIMARY KEY (first, when the table has one) and the UNIQUE constraints and indexes of a
// table, each by its columns; an index of an expression or of some rows holds no key.
std::vector<TTyper::TKey> TTyper::keysOf(const std::string& givenSchema, const std::string& table)
{
    const std::string& schema = givenSchema.empty() ? defaultSchema_ : givenSchema;
    const std::string catalogue = schema.empty() ? std::string("main") : QuoteName(schema);
    std::vector<TKey> keys;
    TKey primary;
    primary.primary = true;
    {
        sqlite::TStatement info(db_, "SELECT name, pk FROM " + catalogue + ".pragma_table_info(?1) WHERE pk > 0 ORDER BY pk");
        info.Bind(1, table);
        while (info.Step()) primary.columns.push_back(info.Text(0));
    }
    if (!primary.columns.empty()) keys.push_back(primary);
    for (const sqlite::TUniqueIndex& index : sqlite::UniqueIndexes(db_, catalogue, table)) {
        const bool expression = std::find(index.columns.begin(), index.columns.end(), "") != index.columns.end();
        if (index.origin != "pk" && !index.partial && !expression && !index.columns.empty())
            keys.push_back(TKey{index.columns, false});
    }
    return keys;
}

// A column of a declared length (char, varchar, nchar, nvarchar, binary, varbinary) refuses a
// longer value as SQL Server does: its type is followed by a CHECK in which the engine's mw_fits
// fails the statement. Texts count in the code page's bytes, national texts in characters.
void TTyper::lengthCheck(uint32_t first, uint32_t last, std::vector<int>& kids)
{
    const uint32_t end = declarationEnd(first, last);
    if (end <= first + 1) return;
    const TTypeInfo type = MapDeclaredType(source(first + 1, end));
    // An identity of a narrower integer is the engine's row id, numbered past the type's range
    // unless checked; the shim marks it after its type.
    const TSqlType identity = IdentityType(source(first, last));
    std::string measure;
    int64_t limit = type.size;
    if (identity.kind != TSqlKind::Unknown) {
        measure = TypeWord(identity);
        limit = 0;
    } else if (type.size <= 0) {
        return;
    } else {
        switch (type.type) {
        case TSqlFieldType::ftString: measure = "char"; break;
        case TSqlFieldType::ftWideString: measure = "nchar"; break;
        case TSqlFieldType::ftBytes:
        case TSqlFieldType::ftVarBytes: measure = "binary"; break;
        // A uniqueidentifier keeps the text it is given: one SQL Server reads as a GUID.
        case TSqlFieldType::ftGuid:
            measure = "uniqueidentifier";
            limit = 0;
            break;
        default: return;
        }
    }
    TExpr e;
    e.first = first + 1;
    e.last = end;
    e.text = keep(source(first + 1, end) + " CHECK (mw_fits(" + QuoteName(NameOf(sql_, t_[first])) + ", '" + measure +
                  "', " + std::to_string(limit) + "))");
    kids.push_back(add(std::move(e)));
    changed_ = true;
}

// WITH name [(columns)] AS (select), ... statement: each common table a table of its select's
// columns and types for what follows. One whose select reads itself is recursive, as T-SQL
// has it (no RECURSIVE word): its first core, the anchor, gives its columns' types, which the
// cores after it must give exactly.
int TTyper::parseWith(uint32_t& i, std::vector<TSqlType>* columns, TSelectList* list)
{
    TExpr st;
    st.first = 0;
    i = 1;
    while (true) {
        if (!isName(i)) notRead(i);
        TTable cte;
        const uint32_t nameAt = i;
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
        if (!word(i, "AS")) notRead(i);
        ++i;
        expectOp(i, "(");
        const uint32_t bodyAt = i;
        // Whether the select names the common table itself.
        const uint32_t close = skipBalanced(i, {});
        bool recursive = false;
        for (uint32_t k = i; k < close && !recursive; ++k)
            recursive = isName(k) && !op(k - 1, ".") && !op(k + 1, ".") && !op(k + 1, "(") &&
                        vcl::SameText(NameOf(sql_, t_[k]), cte.alias);
        TSelectList list;
        std::vector<TSelectList> cores;
        const int saved = compoundPops_;
        compoundPops_ = 0;
        const TRecursive outer = recursive_;
        recursive_ = TRecursive{};
        if (recursive) {
            recursive_.slot = ctes_.size();
            recursive_.names = names;
            recursive_.nesting = nesting_ + 1;
            recursive_.aggregates = aggregates_;
            ctes_.push_back(cte);
        }
        st.kids.push_back(parseSelect(i, nullptr, &list, recursive ? &cores : nullptr));
        const TRecursive read = recursive_;
        recursive_ = outer;
        compoundPops_ = saved;
        expectOp(i, ")");
        if (recursive) {
            // The anchor's types, exactly, in every core after it.
            if (cores.size() < 2 || !read.anchored) notRead(close);
            if (read.aggregates != aggregates_) refuseNow(TRefusal::RecursiveAggregate, {cte.alias});
            const TSelectList& anchor = cores.front();
            for (size_t c = 1; c < cores.size(); ++c)
                for (size_t k = 0; k < anchor.types.size() && k < cores[c].types.size(); ++k) {
                    const TSqlType a = anchor.types[k], r = cores[c].types[k];
                    if (!(a == r) && a.kind != TSqlKind::Unknown && r.kind != TSqlKind::Unknown)
                        refuseNow(TRefusal::RecursiveTypes,
                                  {k < anchor.names.size() ? anchor.names[k] : std::to_string(k + 1), cte.alias});
                }
            ctes_.pop_back();
        }
        columnList(cte.alias, names.size(), list);
        uniqueColumns(cte.alias, names, list);
        if (recursive && !internal_) {
            // The table made with its rows' levels (kLevelColumn), and the table of that name the
            // statement reads: its columns without the level.
            const std::vector<std::string>& columnNames = names.empty() ? list.names : names;
            if (list.unknownStar || columnNames.size() != list.types.size()) {
                if (!deferNames_) refuseNow(TRefusal::NotRunAsWritten);
            } else {
                std::string quoted;
                for (const std::string& name : columnNames) quoted += (quoted.empty() ? "" : ", ") + QuoteName(name);
                const std::string levels = levelsName(cte.alias);
                TExpr made;
                made.first = nameAt;
                made.last = i;
                made.kids.push_back(st.kids.back());
                const int n = add(std::move(made));
                setText(n, levels + " (" + quoted + ", " + std::string(kLevelColumn) + ") AS (" + emit(st.kids.back()) +
                               "), " + source(nameAt, bodyAt - 1) + " (SELECT " + quoted + " FROM " + levels + ")");
                st.kids.back() = n;
                changed_ = true;
            }
        }
        // Columns not known leave the table without them, as a derived table is.
        if (!list.unknownStar && list.names.size() == list.types.size() &&
            (names.empty() || names.size() == list.types.size()))
            for (size_t k = 0; k < list.types.size(); ++k)
                cte.columns.emplace_back(names.empty() ? list.names[k] : names[k], list.types[k]);
        collateColumns(cte, list.collations);
        ctes_.push_back(std::move(cte));
        if (!op(i, ",")) break;
        ++i;
    }
    statementSelect_ = word(i, "SELECT");
    if (word(i, "SELECT")) st.kids.push_back(parseSelect(i, columns, list));
    else if (word(i, "INSERT")) st.kids.push_back(parseInsert(i));
    else if (word(i, "UPDATE")) st.kids.push_back(parseUpdate(i));
    else if (word(i, "DELETE")) st.kids.push_back(parseDelete(i));
    else notRead(i);
    st.last = i;
    return add(std::move(st));
}

// A derived table's or common table's columns are known by their names: two of one name
// (listed, or the names of its list where a value has one) are 8156.
void TTyper::uniqueColumns(const std::string& name, const std::vector<std::string>& listed, const TSelectList& list) const
{
    if (internal_) return;
    std::vector<std::string> names = listed;
    if (names.empty() && list.items.size() == list.names.size() && list.aliased.size() == list.items.size())
        for (size_t k = 0; k < list.items.size(); ++k) {
            const int item = list.items[k];
            if (item < 0 || list.aliased[k] || nodes_[static_cast<size_t>(item)].kind == TExpr::Column)
                names.push_back(list.names[k]);
        }
    for (size_t k = 0; k < names.size(); ++k)
        for (size_t j = 0; j < k; ++j)
            if (vcl::SameText(names[j], names[k])) refuseNow(TRefusal::ColumnTwice, {names[k], name});
}

// Skips to the end of a balanced group or to a word that ends the clause.
uint32_t TTyper::skipBalanced(uint32_t i, std::initializer_list<std::string_view> stops)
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

// SELECT ... [compound ...]; a Select node over the whole. cores, when given, receives the
// list of every core of a compound for an INSERT that writes them: their values are then
// not renamed for the result's columns.
int TTyper::parseSelect(uint32_t& i, std::vector<TSqlType>* columns, TSelectList* list,
                std::vector<TSelectList>* allCores)
{
    const TNesting nesting(*this);
    const bool statementSelect = std::exchange(statementSelect_, false);
    TExpr sel;
    sel.kind = TExpr::Select;
    sel.first = i;
    std::vector<TSelectList> cores;
    // The select of a recursive common table: its anchor, the first core, makes the table.
    const bool recursiveBody = recursive_.nesting == nesting_ && recursive_.nesting > 0;
    bool sorted = false;  // a UNION, INTERSECT or EXCEPT without ALL: its rows compared
    bool unionAll = false;  // the operator before the core being read
    while (true) {
        cores.emplace_back();
        if (recursiveBody && !internal_) {
            levelCore_ = true;
            recursive_.coreScope = scopes_.size();
            recursive_.levelAlias.clear();
            recursive_.outerJoin = false;
        }
        parseCore(i, sel.kids, cores.back());
        // A recursive member is joined to what is before it by UNION ALL: its rows are the
        // levels' own, never compared.
        if (recursiveBody && !internal_ && cores.size() > 1 && !recursive_.levelAlias.empty() && !unionAll)
            refuseNow(TRefusal::RecursiveUnion, {ctes_[recursive_.slot].alias});
        if (recursiveBody && cores.size() == 1) {
            const TSelectList& anchor = cores.front();
            TTable& table = ctes_[recursive_.slot];
            columnList(table.alias, recursive_.names.size(), anchor);
            if (!anchor.unknownStar && anchor.names.size() == anchor.types.size() &&
                (recursive_.names.empty() || recursive_.names.size() == anchor.types.size()))
                for (size_t k = 0; k < anchor.types.size(); ++k)
                    table.columns.emplace_back(recursive_.names.empty() ? anchor.names[k] : recursive_.names[k],
                                               anchor.types[k]);
            collateColumns(table, anchor.collations);
            recursive_.anchored = !table.columns.empty();
            recursive_.aggregates = aggregates_;
        }
        if (word(i, "UNION") || word(i, "INTERSECT") || word(i, "EXCEPT")) {
            unionAll = word(i, "UNION") && word(i + 1, "ALL");
            ++i;
            if (word(i, "ALL")) ++i;
            else sorted = true;
            if (!word(i, "SELECT")) notRead(i);
            continue;
        }
        break;
    }
    if (sorted)
        for (const TSelectList& core : cores) unsorted(core.types, true);
    std::vector<std::vector<TSqlType>> coreTypes;  // a compound's, for the last pass
    if (cores.size() > 1) {
        unifyCores(cores, allCores != nullptr);
        for (const TSelectList& core : cores) {
            std::vector<TSqlType>& types = coreTypes.emplace_back(core.types);
            for (size_t c = 0; c < core.items.size() && c < types.size(); ++c)
                if (core.items[c] >= 0) types[c] = nodes_[static_cast<size_t>(core.items[c])].type;
        }
    }
    if (word(i, "ORDER") && word(i + 1, "BY")) {
        if (!statementSelect && !internal_ && cores.back().top < 0) refuseNow(TRefusal::OrderInside, {});
        i += 2;
        // A whole term may name a value of the (first core's) list.
        std::vector<std::string>& names = aliasScopes_.emplace_back();
        for (size_t k = 0; k < cores.front().names.size() && k < cores.front().aliased.size(); ++k)
            if (cores.front().aliased[k]) names.push_back(cores.front().names[k]);
        const uint32_t outerTerm = orderTerm_;
        const TSelectList& first = cores.front();
        while (true) {
            // A whole number names a value of the list by its place.
            if (i < size() && t_[i].kind == TTokenKind::Number && endsOrderTerm(i + 1) && !first.unknownStar &&
                text(i).find_first_not_of("0123456789") == std::string_view::npos &&
                (text(i).size() > 9 || std::stoul(std::string(text(i))) < 1 ||
                 std::stoul(std::string(text(i))) > first.types.size()))
                refuseNow(TRefusal::OrderPosition, {text(i)});
            orderTerm_ = i;
            const int listed = listValueNamed(i, first);
            sel.kids.push_back(take(listed >= 0 ? listed : parseExpr(i)));
            // A whole term that names a value of the list by its alias orders by that value.
            const TExpr& term = nodes_[static_cast<size_t>(sel.kids.back())];
            const bool alias = listed >= 0 || (term.kind == TExpr::Column && term.last == term.first + 1 &&
                                               namesValueOfList(term.name));
            if (cores.size() == 1 && cores.front().grouped && !internal_ && !alias)
                checkGrouped(sel.kids.back(), cores.front(), TRefusal::NotGroupedInOrder);
            // A distinct list's rows are ordered by its own values only.
            const TExpr& ordered = nodes_[static_cast<size_t>(sel.kids.back())];
            if (cores.size() == 1 && first.distinct && !first.star && !internal_ && !alias &&
                !(ordered.kind == TExpr::Literal && ordered.integerLiteral)) {
                const std::string key = groupKey(sel.kids.back());
                bool listedValue = false;
                for (int item : first.items) listedValue = listedValue || (item >= 0 && groupKey(item) == key);
                if (!listedValue) refuseNow(TRefusal::DistinctOrder);
            }
            collateTerm(sel.kids.back(), cores.front());
            if (word(i, "ASC") || word(i, "DESC")) ++i;
            if (!op(i, ",")) break;
            ++i;
        }
        orderTerm_ = outerTerm;
        aliasScopes_.pop_back();
    }
    if (word(i, "OFFSET")) notRun(i, "OFFSET ... FETCH");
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
    const int n = add(std::move(sel));
    if (!coreTypes.empty()) compounds_.emplace_back(n, std::move(coreTypes));
    int top = -1;
    for (size_t k = 0; k < cores.size(); ++k)
        if (cores[k].top >= 0) {
            if (cores.size() > 1) notRun(nodes_[static_cast<size_t>(cores[k].top)].first, "TOP in a part of a UNION");
            top = cores[k].top;
        }
    if (top < 0) return n;
    // TOP n is SQLite's LIMIT after the whole select; a count below 0 fails, as SQL Server's.
    TExpr limited;
    limited.kind = TExpr::Select;
    limited.first = nodes_[static_cast<size_t>(n)].first;
    limited.last = nodes_[static_cast<size_t>(n)].last;
    limited.type = nodes_[static_cast<size_t>(n)].type;
    limited.kids.push_back(n);
    const TText count = asInteger(top);
    limited.text = keep(emit(n) + " LIMIT (CASE WHEN " + count + " < 0 THEN mw_fail(" +
                        QuoteString(RefusalText(TRefusal::NegativeTop)) + ") ELSE " + count + " END)");
    changed_ = true;
    return add(std::move(limited));
}

// A bare name that is a whole term of ORDER BY names a value of the (first core's) list before a
// column of its tables: a value named by AS or a column of the list by its own name. Two values
// of that name that are different expressions make it ambiguous (209); none leaves the name to
// the tables in scope (-1). The term orders by the value's place in the list, which SQLite reads
// as that value whatever the tables hold.
int TTyper::listValueNamed(uint32_t& i, const TSelectList& list)
{
    if (internal_ || list.unknownStar || !isName(i) || reserved(i) || !endsOrderTerm(i + 1) || word(i + 1, "COLLATE"))
        return -1;
    const std::string name = NameOf(sql_, t_[i]);
    std::vector<std::string> refs;  // the columns of the list's "*", in order
    for (const TStar& star : list.stars) refs.insert(refs.end(), star.refs.begin(), star.refs.end());
    size_t star = 0;
    int place = -1;
    std::string key;
    for (size_t k = 0; k < list.items.size() && k < list.names.size() && k < list.types.size(); ++k) {
        const int item = list.items[k];
        const std::string itemKey = item < 0 ? "*" + (star < refs.size() ? refs[star++] : std::string()) : groupKey(item);
        const bool named = item < 0 || list.aliased[k] || nodes_[static_cast<size_t>(item)].kind == TExpr::Column;
        if (!named || !vcl::SameText(list.names[k], name)) continue;
        if (place < 0) {
            place = static_cast<int>(k);
            key = itemKey;
        } else if (itemKey != key) {
            refuseNow(TRefusal::AmbiguousColumn, {name});
        }
    }
    if (place < 0) return -1;
    TExpr term;
    term.first = i++;
    term.last = i;
    term.type = list.types[static_cast<size_t>(place)];
    if (static_cast<size_t>(place) < list.collations.size()) term.collation = collationIndex(list.collations[static_cast<size_t>(place)]);
    term.text = keep(TText(std::to_string(place + 1)));
    changed_ = true;
    return add(std::move(term));
}

// An ORDER BY or GROUP BY term that orders text orders it in the server's collation:
// SQLite gives that to a column's own values only, so an expression, or an alias or the
// position of one in the list, would order by bytes. text, ntext and image are not ordered.
void TTyper::collateTerm(int n, const TSelectList& list)
{
    const TExpr& e = nodes_[static_cast<size_t>(n)];
    TSqlType type = e.type;
    TCollation collation = collationOf(n);
    auto listed = [&](size_t k) {
        type = list.types[k];
        if (k < list.collations.size()) collation = list.collations[k];
    };
    if (type.kind == TSqlKind::Unknown && e.kind == TExpr::Column && e.last == e.first + 1) {
        for (size_t k = 0; k < list.names.size() && k < list.types.size(); ++k)
            if (list.aliased[k] && vcl::SameText(list.names[k], e.name)) listed(k);
    } else if (type.kind != TSqlKind::Text && e.kind == TExpr::Literal && e.integerLiteral && e.literal.Unscaled >= 1 &&
               e.literal.Unscaled <= static_cast<vcl::Int128>(list.types.size())) {
        listed(static_cast<size_t>(e.literal.Unscaled) - 1);
    }
    unsorted({type});
    if (type.kind != TSqlKind::Text || (e.last >= e.first + 3 && word(e.last - 2, "COLLATE"))) return;
    orderedIn(n, collation);
}

// Values that are sorted or compared as rows (DISTINCT, a UNION without ALL, ORDER BY, GROUP
// BY): text, ntext and image are not; SQL Server names the type where rows are made distinct
// (421) and not where they are sorted or grouped (306).
void TTyper::unsorted(const std::vector<TSqlType>& types, bool distinct)
{
    for (const TSqlType t : types)
        if (t.IsLong()) {
            if (distinct) refuseNow(TRefusal::NotDistinct, {TypeWord(t)});
            refuseNow(TRefusal::NotSortable);
        }
}

// The texts of a compound's column are compared (UNION, INTERSECT, EXCEPT, and what reads the
// compound) in the collation of their precedence: SQLite takes the first core's that has one,
// so each core's value is told it where SQLite would take another.
void TTyper::collateCores(std::vector<TSelectList>& cores, size_t c, const std::vector<int>& values)
{
    const TCollation collation = combine(values, "UNION");
    if (c < cores.front().collations.size()) cores.front().collations[c] = collation;
    for (size_t k = 0; k < values.size(); ++k) {
        const int v = values[k];
        if (nodes_[static_cast<size_t>(v)].type.kind != TSqlKind::Text) continue;
        bool listed = false;
        for (TTextItem& item : textItems_)
            if (item.node == v) {
                item.collation = collation;
                listed = true;
            }
        const char* natural = naturalOf(v);
        if (listed || (natural && std::string_view(natural) == collation.Engine())) continue;
        const TSelectList& core = cores[k];
        // The column keeps the name SQLite gives it as written.
        const bool aliased = c < core.aliased.size() && core.aliased[c];
        textItems_.push_back(TTextItem{v, nodes_[static_cast<size_t>(v)].text, aliased || c >= core.names.size(),
                                       c < core.names.size() ? core.names[c] : std::string(), collation});
    }
}

// The cores of a compound give one column each: where a column meets exact values, each
// core's value is written in the type that holds them all, as in CASE.
void TTyper::unifyCores(std::vector<TSelectList>& cores, bool forInsert)
{
    const size_t n = cores.front().items.size();
    for (const TSelectList& core : cores)
        if (core.items.size() != n || core.types.size() != n) return;
    for (size_t c = 0; c < n; ++c) {
        std::vector<int> values;
        std::vector<TSqlType> types;
        bool exact = false, anyText = false;
        for (const TSelectList& core : cores) {
            if (core.items[c] < 0) break;
            values.push_back(core.items[c]);
            types.push_back(nodes_[static_cast<size_t>(core.items[c])].type);
            exact = exact || types.back().IsExact();
            anyText = anyText || types.back().kind == TSqlKind::Text;
        }
        if (values.size() != cores.size()) continue;
        if (anyText) collateCores(cores, c, values);
        // A bare NULL is an int where exact values meet it: money stays money, a decimal widens
        // to hold an int's digits.
        if (exact)
            for (int k : values)
                if (nodes_[static_cast<size_t>(k)].kind == TExpr::Null) nodes_[static_cast<size_t>(k)].type = TSqlType::Of(TSqlKind::Int);
        // Text meeting a number or a date-time converts to it (245, 8114, 241 where it is none).
        const TSqlKind top = precedence(types).kind;
        const bool textConverts = anyText && top != TSqlKind::Text && top != TSqlKind::Blob && top != TSqlKind::Unknown;
        // A first core's NULL gives the compound the type of the values it meets.
        if (cores.front().types[c].kind == TSqlKind::Null && top != TSqlKind::Unknown)
            cores.front().types[c] = precedence(types);
        if (!exact && !textConverts) continue;
        std::vector<TSqlType> own;  // each value's type before it is written in t
        for (int k : values) own.push_back(nodes_[static_cast<size_t>(k)].type);
        const TSqlType t = unify(values);
        // NULL is a NULL of the compound's type as it stands.
        for (int k : values)
            if (nodes_[static_cast<size_t>(k)].kind == TExpr::Null) nodes_[static_cast<size_t>(k)].type = t;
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
        if (!markTypes_ || !t.IsExact()) continue;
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

void TTyper::parseCore(uint32_t& i, std::vector<int>& kids, TSelectList& list)
{
    std::vector<TSqlType>* columns = &list.types;
    const bool levelCore = std::exchange(levelCore_, false);
    if (!word(i, "SELECT")) notRead(i);
    ++i;
    const bool distinct = word(i, "DISTINCT");
    list.distinct = distinct;
    if (distinct) ++aggregates_;
    if (word(i, "DISTINCT") || word(i, "ALL")) ++i;
    if (word(i, "TOP")) {
        // TOP (n) or TOP n: the select's LIMIT (parseSelect); the words themselves are written as
        // nothing.
        TExpr words;
        words.first = i++;
        if (op(i, "(")) {
            ++i;
            list.top = take(parseExpr(i));
            expectOp(i, ")");
        } else if (i < size() && (t_[i].kind == TTokenKind::Number || t_[i].kind == TTokenKind::Parameter ||
                                  t_[i].kind == TTokenKind::Variable)) {
            list.top = take(parsePrimary(i));
        } else {
            notRead(i);
        }
        if (word(i, "PERCENT") || (word(i, "WITH") && word(i + 1, "TIES"))) notRun(i, "TOP ... PERCENT or WITH TIES");
        words.last = i;
        words.text = keep(TText());
        kids.push_back(add(std::move(words)));
    }
    // The FROM clause first, so that the list's columns resolve; then the list.
    const uint32_t listFirst = i;
    // A list without FROM ends where the core's next clause or the compound's next core begins.
    const std::initializer_list<std::string_view> ends = {"FROM",  "WHERE", "GROUP",     "HAVING", "WINDOW", "ORDER",
                                                          "LIMIT", "UNION", "INTERSECT", "EXCEPT", "OPTION"};
    uint32_t j = skipBalanced(i, ends);
    // IS [NOT] DISTINCT FROM is an operator of the list, not its end.
    while (word(j, "FROM") && j > i && word(j - 1, "DISTINCT")) j = skipBalanced(j + 1, ends);
    scopes_.emplace_back();
    std::vector<int> fromKids;
    uint32_t after = j;
    if (word(j, "FROM")) {
        after = j + 1;
        parseFrom(after, fromKids);
    }
    // The list: a select of none (what a comment left of it) is SQL Server's syntax error.
    i = listFirst;
    if (i == j) notRead(i);
    const size_t listKids = kids.size();
    bool unknownStar = false;
    while (i < j) {
        if (op(i, "*") || (isName(i) && op(i + 1, ".") && op(i + 2, "*"))) {
            if (!list.star) list.starAt = i;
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
                for (size_t k = 0; k < table.columns.size(); ++k) {
                    const auto& [name, type] = table.columns[k];
                    columns->push_back(type);
                    list.collations.push_back(k < table.collations.size() ? table.collations[k] : TCollation::OfColumn());
                    list.names.push_back(name);
                    list.items.push_back(-1);
                    list.aliased.push_back(true);
                    star.refs.push_back(table.alias.empty() ? QuoteName(name)
                                                            : QuoteName(table.alias) + "." + QuoteName(name));
                }
            }
            if (!any && !internal_ && !qualifier.empty()) refuseNow(TRefusal::ColumnPrefix, {qualifier});
            if (!any && !internal_) refuseNow(TRefusal::NoTable);
            if (!any) unknownStar = true;
            TExpr node;
            node.first = starFirst;
            node.last = i;
            star.node = add(std::move(node));
            // The view's own list (not a derived table's or a subquery's inside it).
            if (definition_ && !trigger_ && !internal_ && nesting_ == 1 && any && !unknownStar) {
                std::string columns;
                for (const std::string& ref : star.refs) columns += (columns.empty() ? "" : ", ") + ref;
                setText(star.node, columns);
                viewStars_.push_back(TViewStar{starFirst, i, std::move(columns)});
                changed_ = true;
            }
            kids.push_back(star.node);
            list.stars.push_back(std::move(star));
        } else {
            const uint32_t itemFirst = i;
            // The list's values are the select's: each has its type wherever the select is read.
            const int n = take(parseExpr(i));
            kids.push_back(n);
            columns->push_back(nodes_[static_cast<size_t>(n)].type);
            list.collations.push_back(collationOf(n));
            list.items.push_back(n);
            // Exact values travel as counts of units; the cursor reads them at the type's scale.
            if (word(i, "AS")) ++i;
            const TExpr& e = nodes_[static_cast<size_t>(n)];
            const bool aliased = i < j && ((isName(i) && !reserved(i)) || t_[i].kind == TTokenKind::String);
            list.aliased.push_back(aliased);
            if (aliased)
                list.names.push_back(NameOf(sql_, t_[i++]));
            else
                list.names.push_back(e.kind == TExpr::Column ? e.name : source(itemFirst, e.last));
            if (e.type.kind == TSqlKind::Text && !isTextColumn(n) &&
                !(e.last >= e.first + 3 && word(e.last - 2, "COLLATE")))
                textItems_.push_back(TTextItem{n, e.text, aliased, list.names.back(), collationOf(n)});
        }
        if (op(i, ",")) ++i;
        else if (word(i, "INTO")) notRun(i, "SELECT ... INTO; make the table with CREATE TABLE and fill it with INSERT ... SELECT");
        else if (i != j) notRead(i);
    }
    if (levelCore) {
        // The core of a recursive common table gives its rows' level after its values: 0 for an
        // anchor's, the level of the row it reads + 1 for a recursive member's, checked against
        // the limit as it is made.
        if (!recursive_.levelAlias.empty() && recursive_.outerJoin)
            refuseNow(TRefusal::RecursiveOuterJoin, {ctes_[recursive_.slot].alias});
        TExpr values;
        values.first = listFirst;
        values.last = j;
        values.kids.assign(kids.begin() + static_cast<std::ptrdiff_t>(listKids), kids.end());
        kids.resize(listKids);
        const int n = add(std::move(values));
        const TText level = recursive_.levelAlias.empty()
                                ? TText("0")
                                : TText("mw_recursion(" + QuoteName(recursive_.levelAlias) + "." +
                                        std::string(kLevelColumn) + " + 1, " + std::to_string(maxRecursion_) + ")");
        setText(n, TText::Of(TPart::Source, n) + ", " + level);
        kids.push_back(n);
        changed_ = true;
    }
    std::vector<std::string>& names = aliasScopes_.emplace_back();
    for (size_t k = 0; k < list.names.size() && k < list.aliased.size(); ++k)
        if (list.aliased[k] && (k >= list.items.size() || list.items[k] >= 0)) names.push_back(list.names[k]);
    if (unknownStar) {
        columns->clear();
        list.collations.clear();
        list.names.clear();
        list.unknownStar = true;
    }
    if (distinct) unsorted(*columns, true);
    kids.insert(kids.end(), fromKids.begin(), fromKids.end());
    i = after;
    if (word(i, "WHERE")) {
        ++i;
        kids.push_back(whereCondition(i));
    }
    std::vector<int> groups;
    int having = -1;
    if (word(i, "GROUP") && word(i + 1, "BY")) {
        i += 2;
        ++aggregates_;
        while (true) {
            kids.push_back(take(parseExpr(i)));
            groups.push_back(kids.back());
            if (!internal_ && (readsAggregate(kids.back()) || readsSubquery(kids.back())))
                refuse(kids.back(), TRefusal::GroupByAggregate);
            collateTerm(kids.back(), list);
            if (!op(i, ",")) break;
            ++i;
        }
    }
    if (word(i, "HAVING")) {
        ++i;
        ++aggregates_;
        kids.push_back(condition(parseExpr(i)));
        having = kids.back();
    }
    list.grouped = !groups.empty() || having >= 0;
    bool aggregateItem = false;
    for (size_t k = 0; k < list.items.size(); ++k)
        aggregateItem = aggregateItem || (list.items[k] >= 0 && readsAggregate(list.items[k]));
    list.grouped = list.grouped || aggregateItem;
    // HAVING without GROUP BY makes the rows one group, as an aggregate of the list does, and the
    // select gives one row or none even of no rows; SQLite reads only the list's aggregates, so
    // the list's first value carries one that changes nothing.
    if (having >= 0 && groups.empty() && !aggregateItem)
        for (int item : list.items)
            if (item >= 0) {
                setText(item, TText("CASE WHEN count(*) IS NULL THEN NULL ELSE ") + emit(item) + " END");
                changed_ = true;
                break;
            }
    if (list.grouped && !internal_) {
        // SQLite answers a column neither grouped nor aggregated with some row's value.
        list.scope = scopes_.size() - 1;
        for (int g : groups) {
            list.groupKeys.push_back(groupKey(g));
            const TExpr& e = nodes_[static_cast<size_t>(g)];
            list.groupSpan = std::max(list.groupSpan, e.last - e.first);
        }
        for (const TTable& table : list.star ? scopes_.back() : std::vector<TTable>{})
            for (const auto& column : table.columns) {
                const std::string key = "#" + std::to_string(list.scope) + ":" + vcl::LowerCase(table.alias) + "." +
                                        vcl::LowerCase(column.first);
                if (std::find(list.groupKeys.begin(), list.groupKeys.end(), key) == list.groupKeys.end())
                    refuseNow(TRefusal::NotGroupedInList, {table.alias + "." + column.first});
            }
        for (int item : list.items)
            if (item >= 0) checkGrouped(item, list, TRefusal::NotGroupedInList);
        if (having >= 0) checkGrouped(having, list, TRefusal::NotGroupedInHaving);
    }
    aliasScopes_.pop_back();
    // The scope stays open for ORDER BY; the compound's end closes it.
    ++compoundPops_;
}

void TTyper::parseFrom(uint32_t& i, std::vector<int>& kids, std::vector<TFromItem>* items)
{
    bool inner = true;    // how the next item is joined
    bool joined = false;  // by a join that names its condition
    // Each item of one FROM is known by its own name (an UPDATE's or DELETE's target, listed
    // before, may be named again here: it is the same table).
    const size_t firstItem = scopes_.back().size();
    const auto exposeOnce = [&] {
        const std::string& name = scopes_.back().back().alias;
        for (size_t k = firstItem; !name.empty() && k + 1 < scopes_.back().size(); ++k)
            if (vcl::SameText(scopes_.back()[k].alias, name))
                refuseNow(TRefusal::SameExposedName, {scopes_.back()[k].alias, name});
    };
    while (true) {
        TFromItem item;
        item.first = i;
        item.inner = inner;
        if (op(i, "(")) {
            ++i;
            if (!word(i, "SELECT")) notRead(i);
            TSelectList list;
            const int saved = compoundPops_;
            compoundPops_ = 0;
            item.select = parseSelect(i, nullptr, &list);
            kids.push_back(item.select);
            compoundPops_ = saved;
            expectOp(i, ")");
            TTable table;
            if (list.names.size() == list.types.size())
                for (size_t k = 0; k < list.names.size(); ++k) table.columns.emplace_back(list.names[k], list.types[k]);
            collateColumns(table, list.collations);
            if (word(i, "AS")) ++i;
            if (isName(i) && !joinWord(i) && !reserved(i)) table.alias = NameOf(sql_, t_[i++]);
            uniqueColumns(table.alias, {}, list);
            scopes_.back().push_back(std::move(table));
        } else {
            const uint32_t nameAt = i;
            TTable table = tableRef(i);
            if (table.columns.empty()) unresolved(TRefusal::InvalidObject, {writtenName(i - 1)});
            item.named = true;
            item.nameLast = i;
            item.name = NameOf(sql_, t_[i - 1]);
            // The recursive common table being read, read as the table that carries its levels.
            const bool levels = recursive_.nesting > 0 && !internal_ && i == nameAt + 1 &&
                                vcl::SameText(item.name, ctes_[recursive_.slot].alias);
            const bool as = word(i, "AS");
            if (as) ++i;
            bool aliased = false;
            if (isName(i) && !joinWord(i) && !reserved(i)) {
                table.alias = NameOf(sql_, t_[i++]);
                aliased = true;
            }
            if (levels) {
                if (as && !aliased) notRead(i);
                TExpr ref;
                ref.first = nameAt;
                ref.last = nameAt + 1;
                ref.text = keep(levelsName(item.name) + (aliased ? "" : " AS " + QuoteName(table.alias)));
                kids.push_back(add(std::move(ref)));
                changed_ = true;
                if (scopes_.size() - 1 == recursive_.coreScope) recursive_.levelAlias = table.alias;
            }
            scopes_.back().push_back(std::move(table));
        }
        exposeOnce();
        item.last = i;
        item.table = scopes_.back().size() - 1;
        // T-SQL joins name their condition; a cross join and a comma have none.
        if (joined && word(i, "ON")) {
            ++i;
            item.on = condition(parseExpr(i));
            kids.push_back(item.on);
        } else if (joined) {
            notRead(i);
        }
        if (items) items->push_back(std::move(item));
        if (op(i, ",")) {
            ++i;
            inner = true;
            joined = false;
            continue;
        }
        uint32_t j = i;
        inner = true;
        joined = true;
        if (word(j, "LEFT") || word(j, "RIGHT") || word(j, "FULL")) {
            inner = false;
            if (scopes_.size() - 1 == recursive_.coreScope) recursive_.outerJoin = true;
            ++j;
            if (word(j, "OUTER")) ++j;
        } else if (word(j, "INNER")) {
            ++j;
        } else if (word(j, "CROSS") && word(j + 1, "JOIN")) {
            joined = false;
            ++j;
        }
        if (word(j, "JOIN")) {
            i = j + 1;
            continue;
        }
        return;
    }
}

bool TTyper::joinWord(uint32_t i) const
{
    return word(i, "ON") || word(i, "JOIN") || word(i, "LEFT") || word(i, "RIGHT") || word(i, "INNER") ||
           word(i, "CROSS") || word(i, "FULL") || word(i, "WHERE") || word(i, "GROUP") || word(i, "ORDER") ||
           word(i, "HAVING") || word(i, "UNION") || word(i, "EXCEPT") || word(i, "INTERSECT") || word(i, "OUTER") ||
           word(i, "SET");
}

// T-SQL may leave out INSERT's INTO and DELETE's FROM; SQLite needs them: the statement's word
// (the token before i) is rewritten as head when the optional word is not there.
void TTyper::skipOrSupply(uint32_t& i, const char* optional, const char* head, std::vector<int>& kids)
{
    if (word(i, optional)) {
        ++i;
        return;
    }
    TExpr supplied;
    supplied.first = i - 1;
    supplied.last = i;
    supplied.text = keep(head);
    kids.push_back(add(std::move(supplied)));
    changed_ = true;
}

int TTyper::parseInsert(uint32_t& i)
{
    TExpr st;
    st.first = i;
    ++i;
    skipOrSupply(i, "INTO", "INSERT INTO", st.kids);
    TTable table = tableRef(i);
    if (table.columns.empty()) unresolved(TRefusal::InvalidObject, {writtenName(i - 1)});
    noteTarget(table);
    if (word(i, "AS")) notRead(i);
    std::vector<TSqlType> targets;
    const bool listed = op(i, "(");
    if (listed) {
        ++i;
        std::vector<std::string> named;
        while (!op(i, ")")) {
            if (!isName(i)) notRead(i);
            const std::string name = NameOf(sql_, t_[i++]);
            for (const std::string& before : named)
                if (vcl::SameText(before, name)) refuseNow(TRefusal::AssignedTwice, {name});
            named.push_back(name);
            TSqlType type;
            for (const auto& [c, t] : table.columns)
                if (vcl::SameText(c, name)) type = t;
            targets.push_back(type);
            if (op(i, ",")) ++i;
        }
        ++i;
    } else {
        for (size_t k = 0; k < table.columns.size(); ++k)
            if (k >= table.computed.size() || !table.computed[k]) targets.push_back(table.columns[k].second);
    }
    int rows = 0;
    if (word(i, "DEFAULT")) {
        i += 2;
        rows = 1;
    } else if (word(i, "VALUES")) {
        ++i;
        while (true) {
            ++rows;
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
        statementSelect_ = true;
        const int sel = parseSelect(i, nullptr, nullptr, &cores);
        // A list of columns takes as many values as it names.
        const TSelectList& first = cores.front();
        if (listed && !first.unknownStar && first.types.size() < targets.size()) refuseNow(TRefusal::SelectFewer);
        if (listed && !first.unknownStar && first.types.size() > targets.size()) refuseNow(TRefusal::SelectMore);
        // Each core's values are written in their target columns' types, as SQL Server
        // converts what it inserts.
        for (const TSelectList& core : cores) storeCore(core, targets);
        st.kids.push_back(sel);
    } else {
        notRead(i);
    }
    if (word(i, "ON") || word(i, "RETURNING")) notRead(i);
    oneRowInsert_ = st.first == 0 && rows == 1 && !table.view && !table.triggers;
    st.last = i;
    return add(std::move(st));
}

// The values of a select's core written into columns of the types of targets: its items
// converted, each "*" written as its columns, each converted.
void TTyper::storeCore(const TSelectList& core, const std::vector<TSqlType>& targets)
{
    // A "*" whose columns are not known cannot be converted column by column; one of a table
    // not there yet is converted when the statement runs.
    if (core.unknownStar && deferNames_) return;
    if (core.unknownStar || core.types.size() != core.items.size()) notRead(core.starAt);
    size_t star = 0, inStar = 0;
    TText starText;
    for (size_t k = 0; k < core.items.size(); ++k) {
        const TSqlType to = k < targets.size() ? targets[k] : TSqlType{};
        if (core.items[k] >= 0) {
            store(core.items[k], to);
            continue;
        }
        if (star >= core.stars.size()) notRead(core.starAt);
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

void TTyper::noteTarget(const TTable& table)
{
    for (const auto& column : table.columns)
        if (column.second.IsExact()) exactTarget_ = true;
}

// A value written into a column of type to.
int TTyper::store(int n, TSqlType to)
{
    take(n);
    const TExpr& e = nodes_[static_cast<size_t>(n)];
    if (e.type.IsExact() && to.kind == TSqlKind::Unknown) to = TSqlType::Of(TSqlKind::Float);
    if (refusedImplicitly(n, to)) return n;
    if (to.kind == TSqlKind::Date) {
        // A date-time column holds the stored form: what it is given is read as SQL Server reads
        // it into the column's type (241 or 242, nothing stored, for a text it does not read).
        if (e.kind != TExpr::Null && e.type.kind != TSqlKind::Null && e.type.kind != TSqlKind::Blob &&
            !(e.type.kind == TSqlKind::Date && !to.IsSmallDateTime()))
            setText(n, dateOf(n, to));
        return n;
    }
    if (to.IsReal() && !e.type.IsReal() && e.kind != TExpr::Null && e.type.kind != TSqlKind::Null) {
        // A real column holds a float32: whatever it is given is rounded to one, as SQL Server
        // stores it (0.1 reads back as 0.100000001490116).
        setText(n, convertTo(n, to, convert::TMode::Store));
        return n;
    }
    if (to.IsExact() || (e.type.IsExact() && to.kind != TSqlKind::Unknown && !(to.kind == TSqlKind::Text && to.length > 0))) {
        setText(n, emitAs(n, to));
        return n;
    }
    if (to.IsInteger() && needsIntegerConversion(e.type, to)) {
        // An integer constant that fits is stored as it is written.
        const bool literal = e.kind == TExpr::Literal && e.integerLiteral;
        const vcl::Int128 v = e.literal.Unscaled;
        const bool fits = literal && (to.kind == TSqlKind::TinyInt    ? v >= 0 && v <= 255
                                      : to.kind == TSqlKind::SmallInt ? v >= INT16_MIN && v <= INT16_MAX
                                      : to.kind == TSqlKind::Bit      ? v == 0 || v == 1
                                                                      : false);
        if (!fits) setText(n, convertTo(n, to, convert::TMode::Store));
        return n;
    }
    if (to.kind == TSqlKind::Text && to.IsFixed() && to.length > 0 && !(e.type == to)) {
        // char and nchar hold their length, padded with blanks, whatever they are given.
        setText(n, convertTo(n, to, convert::TMode::Store));
        return n;
    }
    // A float column takes an integer or a float as SQLite's affinity converts it; a date-time is
    // its text; a parameter of no declared type goes in as it is, for the column's affinity and
    // check.
    if ((to.kind == TSqlKind::Float && (e.type.IsInteger() || e.type.kind == TSqlKind::Float)) ||
        to.kind == TSqlKind::Date || to.kind == TSqlKind::Unknown || e.type.kind == TSqlKind::Unknown || e.type == to)
        return n;
    const TText text = convertTo(n, to, convert::TMode::Store);
    if (!isTextOf(text, n, e.text) && !(e.text < 0 && text.Parts().size() == 1 && text.Parts()[0].kind == TPart::Source))
        setText(n, text);
    return n;
}

int TTyper::parseUpdate(uint32_t& i)
{
    TExpr st;
    st.first = i;
    ++i;
    if (word(i, "TOP")) notRun(i, "UPDATE TOP");
    const uint32_t targetFirst = i;
    const size_t namedBefore = named_.size();
    TTable table = tableRef(i);
    const std::string targetKey = named_.size() > namedBefore ? named_.back() : std::string();
    const size_t namedInStatement = named_.size();
    const uint32_t targetAt = i - 1;
    const std::string targetName = NameOf(sql_, t_[targetAt]);
    if (word(i, "AS")) ++i;
    const bool aliased = isName(i) && !word(i, "SET");
    if (aliased) table.alias = NameOf(sql_, t_[i++]);
    if (!word(i, "SET")) notRead(i);
    const uint32_t setAt = i;
    ++i;
    scopes_.emplace_back();
    scopes_.back().push_back(table);
    // The assignments are typed once the FROM clause (if any) is in scope.
    std::vector<std::pair<uint32_t, int>> assigns;  // the column's token, the value's node
    uint32_t j = i;
    while (true) {
        if (!isName(j) || !op(j + 1, "=")) notRead(isName(j) ? j + 1 : j);
        for (const auto& [column, value] : assigns)
            if (vcl::SameText(NameOf(sql_, t_[column]), NameOf(sql_, t_[j])))
                refuseNow(TRefusal::AssignedTwice, {NameOf(sql_, t_[j])});
        assigns.emplace_back(j, -1);
        j = skipBalanced(j + 2, {",", "FROM", "WHERE", "RETURNING"});
        if (!op(j, ",")) break;
        ++j;
    }
    std::vector<int> fromKids;
    std::vector<TFromItem> items;
    uint32_t after = j;
    if (word(j, "FROM")) {
        ++after;
        parseFrom(after, fromKids, &items);
    }
    // T-SQL's UPDATE t ... FROM ... t ...: the rows updated are those of the join, where the
    // target stands under its alias, or under its name when it is there once.
    size_t target = SIZE_MAX;
    if (!aliased) {
        for (size_t k = 0; k < items.size() && target == SIZE_MAX; ++k)
            if (vcl::SameText(scopes_.back()[items[k].table].alias, targetName)) target = k;
        for (size_t k = 0; k < items.size() && target == SIZE_MAX; ++k) {
            if (!items[k].named || !vcl::SameText(items[k].name, targetName)) continue;
            for (size_t other = k + 1; other < items.size(); ++other)
                if (items[other].named && vcl::SameText(items[other].name, targetName))
                    refuseNow(TRefusal::AmbiguousTable, {targetName});
            target = k;
        }
    }
    if (target != SIZE_MAX) {
        if (!items[target].named) refuseNow(TRefusal::NotUpdatable, {targetName});
        table = scopes_.back()[items[target].table];
    } else if (table.columns.empty()) {
        unresolved(TRefusal::InvalidObject, {writtenName(targetAt)});
    }
    noteTarget(table);
    for (auto& [column, value] : assigns) {
        const std::string name = NameOf(sql_, t_[column]);
        TSqlType type;
        for (const auto& [c, t] : table.columns)
            if (vcl::SameText(c, name)) type = t;
        uint32_t k = column + 2;
        value = store(parseExpr(k), type);
        st.kids.push_back(value);
    }
    st.kids.insert(st.kids.end(), fromKids.begin(), fromKids.end());
    i = after;
    int where = -1;
    if (word(i, "WHERE")) {
        ++i;
        where = whereCondition(i);
        st.kids.push_back(where);
    }
    st.last = i;
    if (target != SIZE_MAX) {
        st.text = keep(updateThroughJoin(assigns, items, target, where));
        changed_ = true;
    } else if (items.empty() && !targetKey.empty()) {
        // SQL Server reads every value and condition of the statement in the table as it was
        // when the statement began; SQLite's UPDATE reads the rows it has already changed. Only a
        // statement that reads its target (itself, or through a view, in a subquery) pays for
        // the difference.
        bool readsTarget = false;
        for (size_t k = namedInStatement; k < named_.size() && !readsTarget; ++k)
            readsTarget = named_[k].empty() || named_[k] == targetKey;
        if (readsTarget) {
            st.text = keep(updateFromItsStart(targetFirst, setAt, assigns, where));
            changed_ = true;
        }
    }
    return add(std::move(st));
}

// An UPDATE whose values read its own target, as UPDATE t SET ... FROM (SELECT 1) AS mw_start
// WHERE ...: SQLite runs an UPDATE ... FROM as one select of every row's key and new values,
// its WHERE included, into a table of the statement's own, and then writes them; so each value
// and condition is read in the table as it was before any row changed.
TText TTyper::updateFromItsStart(uint32_t targetFirst, uint32_t setAt,
                                 const std::vector<std::pair<uint32_t, int>>& assigns, int where)
{
    TText out = "UPDATE " + source(targetFirst, setAt) + " SET ";
    for (size_t k = 0; k < assigns.size(); ++k)
        out += (k > 0 ? ", " : "") + source(assigns[k].first, assigns[k].first + 1) + " = " + emit(assigns[k].second);
    out += " FROM (SELECT 1) AS mw_start";
    if (where >= 0) out += " WHERE " + emit(where);
    return out;
}

// UPDATE t ... FROM ... t a JOIN ...: SQLite's UPDATE ... FROM joins its target to the FROM
// clause as one more table, so the target's row of the join is made the target itself: UPDATE t
// AS a SET ... FROM the other tables WHERE every join's condition and the statement's. Only
// inner joins move so; another join of the target is refused.
TText TTyper::updateThroughJoin(const std::vector<std::pair<uint32_t, int>>& assigns,
                                const std::vector<TFromItem>& items, size_t target, int where)
{
    for (const TFromItem& item : items)
        if (!item.inner) refuse(-1, TRefusal::OuterJoinUpdate);
    const TFromItem& t = items[target];
    TText out = "UPDATE ";
    out += source(t.first, t.nameLast) + " AS " + QuoteName(scopes_.back()[t.table].alias) + " SET ";
    for (size_t k = 0; k < assigns.size(); ++k)
        out += (k > 0 ? ", " : "") + source(assigns[k].first, assigns[k].first + 1) + " = " + emit(assigns[k].second);
    TText from, conditions;
    for (size_t k = 0; k < items.size(); ++k) {
        const TFromItem& item = items[k];
        if (k != target) {
            if (!from.Parts().empty()) from += ", ";
            if (item.select < 0) {
                from += source(item.first, item.last);
            } else {
                TExpr span;  // the derived table as written, its select as rewritten
                span.first = item.first;
                span.last = item.last;
                span.kids.push_back(item.select);
                from += emit(add(std::move(span)));
            }
        }
        if (item.on >= 0) conditions += (conditions.Parts().empty() ? "(" : " AND (") + emit(item.on) + ")";
    }
    if (where >= 0) conditions += (conditions.Parts().empty() ? "(" : " AND (") + emit(where) + ")";
    if (!from.Parts().empty()) out += " FROM " + from;
    if (!conditions.Parts().empty()) out += " WHERE " + conditions;
    return out;
}

int TTyper::parseDelete(uint32_t& i)
{
    TExpr st;
    st.first = i;
    ++i;
    if (word(i, "TOP")) notRun(i, "DELETE TOP");
    skipOrSupply(i, "FROM", "DELETE FROM", st.kids);
    TTable table = tableRef(i);
    if (table.columns.empty()) unresolved(TRefusal::InvalidObject, {writtenName(i - 1)});
    if (word(i, "FROM")) notRun(i, "DELETE ... FROM with a join; write the rows to delete with WHERE EXISTS");
    scopes_.emplace_back();
    scopes_.back().push_back(table);
    if (word(i, "WHERE")) {
        ++i;
        st.kids.push_back(whereCondition(i));
    }
    st.last = i;
    return add(std::move(st));
}

// A select list's computed text carries the server's collation into what reads it:
// DISTINCT, a compound's cores, and the columns of a subquery, view or common table, which
// SQLite would otherwise compare by bytes. Once the statement is read, so that a value
// another rule has rewritten since (a conversion, a renamed view column) is left as it is.
void TTyper::collateTextItems()
{
    for (const TTextItem& item : textItems_) {
        if (nodes_[static_cast<size_t>(item.node)].text != item.text) continue;
        TText text = collated(item.node, item.collation);
        // The column keeps the name SQLite gives it as written.
        if (!item.aliased) text += " AS " + QuoteName(item.name);
        setText(item.node, std::move(text));
        changed_ = true;
    }
}

// The name of the table whose column a column node reads, as the statement knows it.
std::string TTyper::ownerOf(const TExpr& e) const
{
    const std::string qualifier =
        e.last >= e.first + 3 && op(e.last - 2, ".") ? NameOf(sql_, t_[e.last - 3]) : std::string();
    // A subquery's scope is gone once it is read: its column is known by what was written.
    if (e.scope < 0 || static_cast<size_t>(e.scope) >= scopes_.size()) return qualifier;
    for (const TTable& table : scopes_[static_cast<size_t>(e.scope)]) {
        if (!qualifier.empty() && !vcl::SameText(table.alias, qualifier)) continue;
        for (const auto& column : table.columns)
            if (vcl::SameText(column.first, e.name)) return table.alias;
    }
    return qualifier;
}

// A value's key as a GROUP BY expression matches it: its words in capitals, a column by its
// scope, table and name (T.V and V are one column), whatever spaces or case it was written in.
std::string TTyper::groupKey(int n) const
{
    const TExpr& e = nodes_[static_cast<size_t>(n)];
    std::string key;
    for (uint32_t k = e.first; k < e.last;) {
        const auto column = columnAt_.find(k);
        if (column != columnAt_.end() && nodes_[static_cast<size_t>(column->second)].last <= e.last) {
            const TExpr& c = nodes_[static_cast<size_t>(column->second)];
            key += "#" + std::to_string(c.scope) + ":" + vcl::LowerCase(ownerOf(c)) + "." + vcl::LowerCase(c.name) + " ";
            k = c.last;
        } else {
            key += vcl::UpperCase(std::string(text(k++))) + " ";
        }
    }
    return key;
}

// Whether a value reads an aggregate of its own select (not one of a subquery's). A chain of
// arithmetic is a tree as deep as it is long: walked with a list, not the stack.
bool TTyper::readsAggregate(int n) const
{
    std::vector<int> open{n};
    while (!open.empty()) {
        const TExpr& e = nodes_[static_cast<size_t>(open.back())];
        open.pop_back();
        if (e.aggregate) return true;
        if (e.kind != TExpr::Select) open.insert(open.end(), e.kids.begin(), e.kids.end());
    }
    return false;
}

// Whether a value holds a subquery of its own (the subquery's own values are its select's).
bool TTyper::readsSubquery(int n) const
{
    std::vector<int> open{n};
    while (!open.empty()) {
        const TExpr& e = nodes_[static_cast<size_t>(open.back())];
        open.pop_back();
        if (e.kind == TExpr::Select) return true;
        open.insert(open.end(), e.kids.begin(), e.kids.end());
    }
    return false;
}

// Whether a value holds an aggregate of its own select over the rows of scope: one that reads a
// column of that scope, or no column of an outer one (COUNT(*)).
bool TTyper::aggregatesOver(int n, int scope) const
{
    std::vector<int> open{n};
    while (!open.empty()) {
        const TExpr& e = nodes_[static_cast<size_t>(open.back())];
        open.pop_back();
        if (e.kind == TExpr::Select) continue;
        if (!e.aggregate) {
            open.insert(open.end(), e.kids.begin(), e.kids.end());
            continue;
        }
        bool own = false, outer = false;
        std::vector<int> read(e.kids.begin(), e.kids.end());
        while (!read.empty()) {
            const TExpr& r = nodes_[static_cast<size_t>(read.back())];
            read.pop_back();
            if (r.kind == TExpr::Column && r.scope == scope) own = true;
            else if (r.kind == TExpr::Column && r.scope >= 0) outer = true;
            if (r.kind != TExpr::Select) read.insert(read.end(), r.kids.begin(), r.kids.end());
        }
        if (own || !outer) return true;
    }
    return false;
}

// WHERE's condition at i, of the statement whose rows are the innermost scope's: it filters
// rows before they are grouped, so it aggregates none of them (147).
int TTyper::whereCondition(uint32_t& i)
{
    const int n = condition(parseExpr(i));
    if (!internal_ && aggregatesOver(n, static_cast<int>(scopes_.size()) - 1)) refuse(n, TRefusal::AggregateInWhere);
    return n;
}

// A value of a grouped core: a GROUP BY expression, an aggregate, a constant, a column of an
// outer select, or made of those. A subquery's own columns are its own select's to check.
void TTyper::checkGrouped(int n, const TSelectList& list, TRefusal why)
{
    std::vector<int> open{n};
    while (!open.empty()) {
        const int k = open.back();
        open.pop_back();
        const TExpr& e = nodes_[static_cast<size_t>(k)];
        if (e.aggregate || e.kind == TExpr::Select) continue;
        // Only a value about as long as a GROUP BY expression can be one (T.V written for V),
        // so keys are made of short values only and the check stays linear in the statement.
        if (!list.groupKeys.empty() && e.last - e.first <= 3 * list.groupSpan + 2 &&
            std::find(list.groupKeys.begin(), list.groupKeys.end(), groupKey(k)) != list.groupKeys.end())
            continue;
        if (e.kind == TExpr::Column) {
            if (e.scope == static_cast<int>(list.scope)) {
                const std::string owner = ownerOf(e);
                refuseNow(why, {owner.empty() ? e.name : owner + "." + e.name});
            }
            continue;
        }
        // Kids in reverse, so the first column of the value is the one named.
        open.insert(open.end(), e.kids.rbegin(), e.kids.rend());
    }
}

}  // namespace sqlserver::typing
