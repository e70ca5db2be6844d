// A constraint that SQLite refused a row for, told as SQL Server tells it: the constraint's
// name and kind, the table, and for a duplicate key the key's value.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "platform/sqlserver/SqlEngine.h"
#include "platform/sqlserver/SqlLexer.h"
#include "platform/sqlserver/SqlTyping.h"
#include "platform/sqlserver/Sqlite.h"

namespace sqlserver {

namespace {
// The first eight characters of a name, as SQL Server shortens it in the names it makes.
std::string shortened(const std::string& name) { return name.substr(0, std::min<size_t>(name.size(), 8)); }
}  // namespace

// SQL Server's own hexadecimal part is an object number that this server does not have: a hash
// of what the constraint is stands for it.
std::string GeneratedConstraintName(const char* prefix, const std::string& table, const std::string& column,
                                    const std::string& what)
{
    uint64_t hash = 14695981039346656037ull;
    for (char c : std::string(prefix) + "\x1f" + table + "\x1f" + what) {
        hash ^= static_cast<unsigned char>(vcl::UpperCase(std::string(1, c))[0]);
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIX64, hash);
    return std::string(prefix) + "__" + shortened(table) + "__" + (column.empty() ? "" : shortened(column) + "__") + hex;
}

namespace engine {

namespace {

bool same(std::string_view a, std::string_view b) { return vcl::SameText(std::string(a), std::string(b)); }

bool sameColumns(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (!same(a[k], b[k])) return false;
    return true;
}

// A constraint as the table's CREATE TABLE text declares it.
struct TDeclared {
    char kind;                          // 'P' primary key, 'U' unique, 'C' check, 'F' foreign key
    std::string name;                   // empty when it has none
    std::string column;                 // the column whose definition holds it, or empty
    std::vector<std::string> columns;   // the key's columns
    std::string check;                  // a CHECK's condition as written
};

std::vector<TDeclared> declaredConstraints(const std::string& sql)
{
    const std::vector<TToken> t = Tokenize(sql);
    const auto word = [&](size_t i, std::string_view w) { return i < t.size() && IsWord(sql, t[i], w); };
    const auto op = [&](size_t i, std::string_view o) { return i < t.size() && IsOp(sql, t[i], o); };
    // The token past the parenthesis that the one at open opens.
    const auto closeOf = [&](size_t open) {
        int depth = 0;
        for (size_t k = open; k < t.size(); ++k) {
            if (op(k, "(")) ++depth;
            else if (op(k, ")") && --depth == 0) return k;
        }
        return t.size();
    };
    const auto namesIn = [&](size_t open) {
        std::vector<std::string> names;
        const size_t close = closeOf(open);
        for (size_t k = open + 1; k < close; ++k)
            if (IsName(t[k]) && (op(k - 1, "(") || op(k - 1, ","))) names.push_back(NameOf(sql, t[k]));
        return names;
    };
    std::vector<TDeclared> found;
    size_t open = 0;
    while (open < t.size() && !op(open, "(")) ++open;
    const size_t end = closeOf(open);
    for (size_t first = open + 1; first < end;) {
        size_t last = first;
        for (int depth = 0; last < end && !(depth == 0 && op(last, ",")); ++last) {
            if (op(last, "(")) ++depth;
            else if (op(last, ")")) --depth;
        }
        const bool tableLevel = word(first, "CONSTRAINT") || word(first, "PRIMARY") || word(first, "UNIQUE") ||
                                word(first, "CHECK") || word(first, "FOREIGN");
        const std::string column = tableLevel || !IsName(t[first]) ? std::string() : NameOf(sql, t[first]);
        std::string name;
        for (size_t k = tableLevel ? first : first + 1; k < last; ++k) {
            if (op(k, "(")) {
                k = closeOf(k);
                continue;
            }
            if (word(k, "CONSTRAINT") && k + 1 < last) {
                name = NameOf(sql, t[++k]);
                continue;
            }
            TDeclared d{0, name, column, {}, {}};
            size_t list = k + 1;
            if (word(k, "PRIMARY") && word(k + 1, "KEY")) {
                d.kind = 'P';
                list = k + 2;
            } else if (word(k, "UNIQUE")) {
                d.kind = 'U';
            } else if (word(k, "CHECK") && op(k + 1, "(")) {
                d.kind = 'C';
                const size_t close = closeOf(k + 1);
                if (close < t.size() && close > k + 2)
                    d.check = sql.substr(t[k + 2].pos, t[close - 1].pos + t[close - 1].len - t[k + 2].pos);
            } else if (word(k, "FOREIGN") || word(k, "REFERENCES")) {
                d.kind = 'F';
                if (word(k, "FOREIGN")) list = k + 2;
            } else {
                continue;
            }
            if (word(list, "CLUSTERED") || word(list, "NONCLUSTERED")) ++list;
            if (d.kind != 'C') d.columns = column.empty() && op(list, "(") ? namesIn(list) : std::vector{column};
            found.push_back(std::move(d));
            name.clear();
        }
        first = last + 1;
    }
    return found;
}

std::string generatedName(const char* prefix, const std::string& table, const std::string& column,
                          const std::string& what)
{
    return GeneratedConstraintName(prefix, table, column, what);
}

struct TTableAt {
    std::string schema;  // "main" or an attached name
    std::string name;    // as the schema has it
    std::string sql;
};

// The table of that name, looked for in the current database and then in the attached ones.
std::optional<TTableAt> findTable(THandle& h, const std::string& table, bool byIndex = false)
{
    std::vector<std::string> schemas{"main"};
    for (auto it = h.attached.rbegin(); it != h.attached.rend(); ++it) schemas.push_back(it->alias);
    for (const std::string& schema : schemas) {
        try {
            sqlite::TStatement find(h.db, byIndex ? "SELECT t.name, t.sql FROM " + QuoteName(schema) +
                                                        ".sqlite_master i JOIN " + QuoteName(schema) +
                                                        ".sqlite_master t ON t.name = i.tbl_name AND t.type = 'table' "
                                                        "WHERE i.type = 'index' AND i.name = ?1"
                                                  : "SELECT name, sql FROM " + QuoteName(schema) +
                                                        ".sqlite_master WHERE type = 'table' AND name = ?1");
            find.Bind(1, table);
            if (find.Step()) return TTableAt{schema, find.Text(0), find.Text(1)};
        } catch (const ESqlError&) {
        }
    }
    return std::nullopt;
}

// The database's name as the server registered it (the alias of an attached one otherwise).
std::string databaseName(THandle& h, const std::string& schema)
{
    std::string file = h.file;
    for (const THandle::TAttachment& a : h.attached)
        if (same(a.alias, schema)) file = a.file;
    if (auto instance = h.instance.lock())
        for (const TDatabaseInfo& info : instance->Databases())
            if (info.file == file) return info.name;
    return schema;
}

// INSERT, UPDATE, DELETE or MERGE: the statement's first word, after a WITH's common tables.
std::string verbOf(sqlite3_stmt* stmt)
{
    const char* sql = stmt ? sqlite3_sql(stmt) : nullptr;
    if (sql) {
        const std::string text(sql);
        const std::vector<TToken> t = Tokenize(text);
        const bool with = !t.empty() && IsWord(text, t[0], "WITH");
        int depth = 0;
        for (const TToken& token : t) {
            if (token.kind == TTokenKind::Semicolon) continue;
            if (IsOp(text, token, "(")) ++depth;
            else if (IsOp(text, token, ")")) --depth;
            if (depth != 0) continue;
            for (const char* verb : {"UPDATE", "DELETE", "MERGE"})
                if (IsWord(text, token, verb)) return verb;
            if (!with || IsWord(text, token, "INSERT") || IsWord(text, token, "REPLACE") || IsWord(text, token, "SELECT"))
                break;
        }
    }
    return "INSERT";
}

// The key's value in the row the statement failed on, as SQL Server writes it ("1, abc"): the
// statement is run again inside a savepoint that is then rolled back, a trigger noting each
// row's key before SQLite checks it, so that the last one noted is the one refused.
std::string duplicateValue(THandle& h, sqlite3_stmt* stmt, const TTableAt& table, const std::vector<std::string>& columns)
{
    if (!stmt || columns.empty()) return "?";
    std::string args;
    {
        sqlite::TStatement info(h.db, "SELECT name, type FROM " + QuoteName(table.schema) + ".pragma_table_info(?1)");
        info.Bind(1, table.name);
        std::vector<std::pair<std::string, std::string>> declared;
        while (info.Step()) declared.emplace_back(info.Text(0), info.Text(1));
        for (const std::string& column : columns) {
            int scale = -1;
            for (const auto& [name, type] : declared)
                if (same(name, column) && TypeOfDeclared(type).IsExact()) scale = TypeOfDeclared(type).scale;
            args += ", NEW." + QuoteName(column) + ", " + std::to_string(scale);
        }
    }
    const std::string on = QuoteName(table.schema) + "." + QuoteName(table.name);
    sqlite3_reset(stmt);
    h.notedKey.reset();
    try {
        sqlite::Exec(h.db, "SAVEPOINT mw_key");
        try {
            for (const char* action : {"INSERT", "UPDATE"})
                sqlite::Exec(h.db, ("CREATE TEMP TRIGGER mw_key_" + std::string(action) + " BEFORE " + action + " ON " +
                                    on + " BEGIN SELECT mw_keynote(" + args.substr(2) + "); END")
                                       .c_str());
            while (sqlite3_step(stmt) == SQLITE_ROW) {
            }
            sqlite3_reset(stmt);
        } catch (const ESqlError&) {
        }
        sqlite::Exec(h.db, "ROLLBACK TO mw_key");
        sqlite::Exec(h.db, "RELEASE mw_key");
    } catch (const ESqlError&) {
    }
    sqlite3_exec(h.db, "DROP TRIGGER IF EXISTS temp.mw_key_INSERT; DROP TRIGGER IF EXISTS temp.mw_key_UPDATE", nullptr,
                 nullptr, nullptr);
    h.inserts.clear();
    std::string value = h.notedKey.value_or("?");
    h.notedKey.reset();
    return value;
}

// mw_keynote(value, scale, ...): notes the values as the key's text (scale -1: not exact).
void keyNote(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    auto* h = static_cast<THandle*>(sqlite3_user_data(ctx));
    std::string text;
    for (int k = 0; k + 1 < argc; k += 2) {
        if (k > 0) text += ", ";
        sqlite3_value* v = argv[k];
        const int scale = sqlite3_value_int(argv[k + 1]);
        vcl::TDecimal exact;
        if (sqlite3_value_type(v) == SQLITE_NULL) {
            text += "<NULL>";
        } else if (scale >= 0 && exact::DecodeStored(v, scale, exact)) {
            text += exact.ToString();
        } else if (sqlite3_value_type(v) == SQLITE_BLOB) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(v));
            text += "0x";
            for (int b = 0; b < sqlite3_value_bytes(v); ++b) {
                text += kHex[bytes[b] >> 4];
                text += kHex[bytes[b] & 15];
            }
        } else {
            const unsigned char* chars = sqlite3_value_text(v);
            text += chars ? std::string(reinterpret_cast<const char*>(chars), static_cast<size_t>(sqlite3_value_bytes(v)))
                          : std::string();
        }
    }
    h->notedKey = std::move(text);
    sqlite3_result_null(ctx);
}

ESqlError duplicateKey(THandle& h, int rc, std::string_view what, sqlite3_stmt* stmt)
{
    static constexpr std::string_view kIndex = "index '";
    std::optional<TTableAt> table;
    std::vector<std::string> columns;
    std::string indexName;
    if (what.starts_with(kIndex) && what.ends_with("'")) {
        indexName = std::string(what.substr(kIndex.size(), what.size() - kIndex.size() - 1));
        table = findTable(h, indexName, true);
    } else {
        // "T.a, T.b"
        for (size_t at = 0; at < what.size();) {
            size_t comma = what.find(", ", at);
            if (comma == std::string_view::npos) comma = what.size();
            const std::string_view item = what.substr(at, comma - at);
            const size_t dot = item.find('.');
            if (dot == std::string_view::npos) return ESqlError(texts::ConstraintConflict, rc);
            if (!table) table = findTable(h, std::string(item.substr(0, dot)));
            columns.emplace_back(item.substr(dot + 1));
            at = comma + 2;
        }
    }
    if (!table) return ESqlError(texts::ConstraintConflict, rc);
    std::string origin = (rc == SQLITE_CONSTRAINT_PRIMARYKEY) ? "pk" : "";
    for (const sqlite::TUniqueIndex& index : sqlite::UniqueIndexes(h.db, QuoteName(table->schema), table->name)) {
        if (!indexName.empty() ? same(index.name, indexName) : sameColumns(index.columns, columns)) {
            if (origin.empty()) origin = index.origin;
            if (indexName.empty()) indexName = index.name;
            if (columns.empty()) columns = index.columns;
        }
    }
    const std::string value = duplicateValue(h, stmt, *table, columns);
    if (origin == "c") return ESqlError(texts::DuplicateKeyRow(table->name, indexName, value), rc);
    const bool primary = origin == "pk";
    std::string name;
    for (const TDeclared& d : declaredConstraints(table->sql))
        if (d.kind == (primary ? 'P' : 'U') && sameColumns(d.columns, columns)) name = d.name;
    std::string joined;
    for (const std::string& c : columns) joined += (joined.empty() ? "" : ",") + c;
    if (name.empty()) name = generatedName(primary ? "PK" : "UQ", table->name, "", joined);
    return ESqlError(texts::DuplicateKey(primary ? "PRIMARY KEY" : "UNIQUE KEY", name, table->name, value), rc);
}

// "T.c"
ESqlError nullRefused(THandle& h, int rc, std::string_view what, sqlite3_stmt* stmt)
{
    const size_t dot = what.find('.');
    if (dot == std::string_view::npos) return ESqlError(texts::ConstraintConflict, rc);
    const std::optional<TTableAt> table = findTable(h, std::string(what.substr(0, dot)));
    const std::string name = table ? table->name : std::string(what.substr(0, dot));
    const std::string database = databaseName(h, table ? table->schema : "main");
    return ESqlError(texts::NullRefused(std::string(what.substr(dot + 1)), database, name, verbOf(stmt)), rc);
}

// SQLite names a CHECK by its name, or by its condition when it has none: the table that
// declares it is the one the statement writes, or else any that does.
ESqlError checkRefused(THandle& h, int rc, std::string_view what, sqlite3_stmt* stmt)
{
    std::vector<std::string> schemas{"main"};
    for (auto it = h.attached.rbegin(); it != h.attached.rend(); ++it) schemas.push_back(it->alias);
    const std::string statement = stmt && sqlite3_sql(stmt) ? sqlite3_sql(stmt) : "";
    std::optional<std::pair<TTableAt, TDeclared>> best;
    for (const std::string& schema : schemas) {
        try {
            sqlite::TStatement tables(h.db, "SELECT name, sql FROM " + QuoteName(schema) +
                                                ".sqlite_master WHERE type = 'table' AND sql LIKE '%CHECK%'");
            while (tables.Step()) {
                TTableAt table{schema, tables.Text(0), tables.Text(1)};
                for (const TDeclared& d : declaredConstraints(table.sql)) {
                    if (d.kind != 'C' || !(d.name.empty() ? d.check == what : same(d.name, what))) continue;
                    const bool written = vcl::UpperCase(statement).find(vcl::UpperCase(table.name)) != std::string::npos;
                    if (!best || written) best.emplace(table, d);
                    if (written) break;
                }
            }
        } catch (const ESqlError&) {
        }
    }
    if (!best) return ESqlError(texts::ConstraintConflict, rc);
    const auto& [table, d] = *best;
    if (d.name.starts_with(kNotNullCheck))
        return ESqlError(texts::NullRefused(d.column, databaseName(h, table.schema), table.name, verbOf(stmt)), rc);
    const std::string name = d.name.empty() ? generatedName("CK", table.name, d.column, d.check) : d.name;
    return ESqlError(texts::CheckConflict(verbOf(stmt), name, databaseName(h, table.schema), table.name, d.column), rc);
}


// The table a statement writes, by its text: INSERT|REPLACE ... INTO t, UPDATE [OR ...] t,
// DELETE FROM t (after a WITH's common tables).
std::optional<TTableAt> writtenTable(THandle& h, sqlite3_stmt* stmt)
{
    const char* sql = stmt ? sqlite3_sql(stmt) : nullptr;
    if (!sql) return std::nullopt;
    const std::string text(sql);
    const std::vector<TToken> t = Tokenize(text);
    int depth = 0;
    for (size_t k = 0; k < t.size(); ++k) {
        if (IsOp(text, t[k], "(")) ++depth;
        else if (IsOp(text, t[k], ")")) --depth;
        if (depth != 0) continue;
        const bool insert = IsWord(text, t[k], "INSERT") || IsWord(text, t[k], "REPLACE");
        const bool update = IsWord(text, t[k], "UPDATE");
        if (!insert && !update && !IsWord(text, t[k], "DELETE")) continue;
        size_t at = k + 1;
        if (update && at + 1 < t.size() && IsWord(text, t[at], "OR")) at += 2;
        if (!update) {
            while (at < t.size() && !IsWord(text, t[at], insert ? "INTO" : "FROM")) ++at;
            ++at;
        }
        if (at >= t.size() || !IsName(t[at])) return std::nullopt;
        std::string name = NameOf(text, t[at]);
        if (at + 2 < t.size() && IsOp(text, t[at + 1], ".") && IsName(t[at + 2])) {
            const std::string schema = name;
            name = NameOf(text, t[at + 2]);
            sqlite::TStatement find(h.db, "SELECT name, sql FROM " + QuoteName(schema) +
                                              ".sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
            find.Bind(1, name);
            if (find.Step()) return TTableAt{schema, find.Text(0), find.Text(1)};
            return std::nullopt;
        }
        return findTable(h, name);
    }
    return std::nullopt;
}

// The tables a statement that writes written can break a FOREIGN KEY of: that one, and those
// whose keys reference it.
std::vector<TTableAt> keyedTables(THandle& h, const TTableAt& written)
{
    std::vector<TTableAt> tables{written};
    sqlite::TStatement list(h.db, "SELECT DISTINCT m.name, m.sql FROM " + QuoteName(written.schema) +
                                      ".sqlite_master m JOIN pragma_foreign_key_list(m.name, ?2) f "
                                      "WHERE m.type = 'table' AND m.name <> ?1 AND f.\"table\" = ?1 COLLATE NOCASE");
    list.Bind(1, written.name).Bind(2, written.schema);
    while (list.Step()) tables.push_back(TTableAt{written.schema, list.Text(0), list.Text(1)});
    return tables;
}

// The first key of tables that a row of the database as it stands breaks: the child table (of
// tables) and the key's number.
std::optional<std::pair<size_t, int>> brokenKey(THandle& h, const std::vector<TTableAt>& tables)
{
    for (size_t k = 0; k < tables.size(); ++k) {
        sqlite::TStatement check(h.db, "PRAGMA " + QuoteName(tables[k].schema) + ".foreign_key_check(" +
                                           QuoteName(tables[k].name) + ")");
        if (check.Step()) return std::pair<size_t, int>(k, sqlite3_column_int(check.get(), 3));
    }
    return std::nullopt;
}

// The text of a broken FOREIGN KEY (brokenKey's) that a statement of verb broke.
ESqlError foreignKeyText(THandle& h, int rc, const std::string& verb, const std::vector<TTableAt>& tables,
                         std::pair<size_t, int> broken)
{
    const TTableAt& child = tables[broken.first];
    const int id = broken.second;
    std::string parent;
    std::vector<std::string> from, to;
    {
        sqlite::TStatement keys(h.db, "SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?1, ?2) "
                                      "WHERE id = CAST(?3 AS INTEGER) ORDER BY seq");
        keys.Bind(1, child.name).Bind(2, child.schema).Bind(3, std::to_string(id));
        while (keys.Step()) {
            parent = keys.Text(0);
            from.push_back(keys.Text(1));
            to.push_back(keys.Text(2));
        }
    }
    if (const std::optional<TTableAt> p = findTable(h, parent)) parent = p->name;
    // A key that names no columns of its parent references the parent's primary key.
    if (!to.empty() && to.front().empty()) {
        to.clear();
        sqlite::TStatement pk(h.db, "SELECT name FROM pragma_table_info(?1, ?2) WHERE pk > 0 ORDER BY pk");
        pk.Bind(1, parent).Bind(2, child.schema);
        while (pk.Step()) to.push_back(pk.Text(0));
    }
    std::string name, joined;
    for (const TDeclared& d : declaredConstraints(child.sql))
        if (d.kind == 'F' && sameColumns(d.columns, from)) name = d.name;
    for (const std::string& c : from) joined += (joined.empty() ? "" : ",") + c;
    if (name.empty()) name = generatedName("FK", child.name, from.empty() ? "" : from.front(), joined + "\x1f" + parent);
    const std::string database = databaseName(h, child.schema);
    // The statement wrote the child's row, or removed or changed the parent's row that a row of
    // the child references (a DELETE from a table that references itself).
    const bool childSide = broken.first == 0 && !(verb == "DELETE" && same(parent, child.name));
    if (childSide)
        return ESqlError(texts::ForeignKeyConflict(verb, "FOREIGN KEY", name, database, parent, to.size() == 1 ? to.front() : ""), rc);
    return ESqlError(texts::ForeignKeyConflict(verb, "REFERENCE", name, database, child.name, from.size() == 1 ? from.front() : ""), rc);
}

// A FOREIGN KEY that a statement broke, found as the duplicate key's value is: the statement is
// run again inside a savepoint with the keys checked at its end, the tables it can break a key
// of (the one it writes, and those whose keys reference it) are looked over, and the savepoint
// is rolled back.
ESqlError foreignKeyRefused(THandle& h, int rc, sqlite3_stmt* stmt)
{
    const std::optional<TTableAt> written = writtenTable(h, stmt);
    if (!written) return ESqlError(texts::ConstraintConflict, rc);
    const std::vector<TTableAt> tables = keyedTables(h, *written);
    std::optional<std::pair<size_t, int>> broken;
    sqlite3_reset(stmt);
    try {
        sqlite::Exec(h.db, "SAVEPOINT mw_fk");
        sqlite::Exec(h.db, "PRAGMA defer_foreign_keys = ON");
        try {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
            }
            sqlite3_reset(stmt);
            broken = brokenKey(h, tables);
        } catch (const ESqlError&) {
        }
        sqlite::Exec(h.db, "ROLLBACK TO mw_fk");
        sqlite::Exec(h.db, "RELEASE mw_fk");
    } catch (const ESqlError&) {
    }
    sqlite3_exec(h.db, "PRAGMA defer_foreign_keys = OFF", nullptr, nullptr, nullptr);
    h.inserts.clear();
    if (!broken) return ESqlError(texts::ConstraintConflict, rc);
    return foreignKeyText(h, rc, verbOf(stmt), tables, *broken);
}

// Whether a table has a trigger that an UPDATE of it fires (its file's, or a temporary one).
bool updateFires(THandle& h, const TTableAt& table)
{
    for (const std::string& catalogue : {QuoteName(table.schema) + ".sqlite_master", std::string("temp.sqlite_master")}) {
        sqlite::TStatement triggers(h.db, "SELECT sql FROM " + catalogue +
                                              " WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE");
        triggers.Bind(1, table.name);
        while (triggers.Step()) {
            // CREATE [TEMP] TRIGGER name [BEFORE | AFTER | INSTEAD OF] event [OF columns] ON table
            const std::string sql = triggers.Text(0);
            for (const TToken& token : Tokenize(sql)) {
                if (IsWord(sql, token, "ON")) break;
                if (IsWord(sql, token, "UPDATE")) return true;
            }
        }
    }
    return false;
}

// Undoes what keysAtStatementEnd did (its savepoint) and gives back the connection's settings.
void undoKeysAtEnd(THandle& h)
{
    sqlite3_exec(h.db, "ROLLBACK TO mw_keys; RELEASE mw_keys", nullptr, nullptr, nullptr);
    sqlite3_exec(h.db, "PRAGMA ignore_check_constraints = OFF; PRAGMA defer_foreign_keys = OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(h.db, "DROP TRIGGER IF EXISTS temp.mw_keys_capture; DROP TABLE IF EXISTS temp.mw_keys_rows", nullptr,
                 nullptr, nullptr);
}

}  // namespace

// SQLite checks a unique index as each row is written, SQL Server every key at the statement's
// end: an UPDATE that moves keys among its rows (Id = Id + 1, K = 3 - K) meets a duplicate on
// the way that is gone at the end. Such an UPDATE is run again in four steps inside a savepoint:
// its rows' new values are taken by a temporary trigger that writes nothing (RAISE(IGNORE)), so
// they are read in the table as it was; the rows' keys of every unique index a changed column
// belongs to are parked on values no row holds (random blobs, CHECKs not read); the new values
// are written from what was taken, so that a duplicate met now is one that remains; and the
// FOREIGN KEYs, deferred meanwhile, are checked as the statement's end would check them. Not so
// run: a statement other than UPDATE (an INSERT only adds keys, so its duplicate remains), one
// that changes a row id, a table that an UPDATE's trigger fires on (the parking would fire it),
// or an index of an expression only.
int keysAtStatementEnd(THandle& h, sqlite3_stmt* stmt, int rc)
{
    const std::string message = sqlite3_errmsg(h.db);
    const auto asBefore = [&] { return constraintError(h, rc, message, stmt); };
    if (verbOf(stmt) != "UPDATE") return rc;
    const std::optional<TTableAt> written = writtenTable(h, stmt);
    if (!written || updateFires(h, *written)) throw asBefore();
    const std::string schema = QuoteName(written->schema);
    const std::string table = schema + "." + QuoteName(written->name);
    std::vector<std::string> columns;
    {
        sqlite::TStatement info(h.db, "SELECT name FROM " + schema + ".pragma_table_xinfo(?1) WHERE hidden = 0 ORDER BY cid");
        info.Bind(1, written->name);
        while (info.Step()) columns.push_back(info.Text(0));
    }
    const std::vector<sqlite::TUniqueIndex> indexes = sqlite::UniqueIndexes(h.db, schema, written->name);
    int before = 0, highest = 0;
    sqlite3_db_status(h.db, SQLITE_DBSTATUS_DEFERRED_FKS, &before, &highest, 0);
    const std::vector<THandle::TInsert> inserts = h.inserts;
    // Whether the statement could be run so (else nothing of it is kept); raises its fault.
    const auto run = [&]() -> bool {
        execOn(h, "SAVEPOINT mw_keys");
        std::string rows = "CREATE TEMP TABLE mw_keys_rows (rid INTEGER PRIMARY KEY, nrid", values = "OLD.rowid, NEW.rowid";
        for (size_t k = 0; k < columns.size(); ++k) {
            rows += ", c" + std::to_string(k);
            values += ", NEW." + QuoteName(columns[k]);
        }
        execOn(h, (rows + ")").c_str());
        execOn(h, ("CREATE TEMP TRIGGER mw_keys_capture BEFORE UPDATE ON " + table +
                   " BEGIN INSERT OR REPLACE INTO mw_keys_rows VALUES (" + values + "); SELECT RAISE(IGNORE); END")
                      .c_str());
        sqlite3_reset(stmt);
        int taken;
        while ((taken = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (taken != SQLITE_DONE) throw errorOf(h, taken, stmt);
        sqlite3_reset(stmt);
        execOn(h, "DROP TRIGGER temp.mw_keys_capture");
        // The columns some row changes, compared as stored.
        std::vector<bool> changed(columns.size(), false);
        std::string sets;
        for (size_t k = 0; k < columns.size(); ++k) {
            sqlite::TStatement differs(h.db, "SELECT EXISTS (SELECT 1 FROM temp.mw_keys_rows n JOIN " + table +
                                                 " t ON t.rowid = n.rid WHERE n.c" + std::to_string(k) + " IS NOT t." +
                                                 QuoteName(columns[k]) + " COLLATE BINARY)");
            changed[k] = differs.Step() && differs.Int(0) != 0;
            if (changed[k]) sets += (sets.empty() ? "" : ", ") + QuoteName(columns[k]) + " = n.c" + std::to_string(k);
        }
        {
            sqlite::TStatement moved(h.db, "SELECT EXISTS (SELECT 1 FROM temp.mw_keys_rows WHERE nrid IS NOT rid)");
            if (sets.empty() || (moved.Step() && moved.Int(0) != 0)) return false;
        }
        // One changed column of each unique index that has one parked, so that no key of the
        // rows written meets another of them on the way.
        std::vector<bool> parked(columns.size(), false);
        for (const sqlite::TUniqueIndex& index : indexes) {
            bool done = false, expression = false;
            for (const std::string& column : index.columns) {
                if (column.empty()) expression = true;
                for (size_t k = 0; k < columns.size() && !done; ++k)
                    if (changed[k] && same(columns[k], column)) parked[k] = done = true;
            }
            if (!done && expression) return false;
        }
        std::string park;
        for (size_t k = 0; k < columns.size(); ++k)
            if (parked[k]) park += (park.empty() ? "" : ", ") + QuoteName(columns[k]) + " = randomblob(16)";
        execOn(h, "PRAGMA defer_foreign_keys = ON");
        if (!park.empty()) {
            execOn(h, "PRAGMA ignore_check_constraints = ON");
            execOn(h, ("UPDATE " + table + " SET " + park + " WHERE rowid IN (SELECT rid FROM temp.mw_keys_rows)").c_str());
            execOn(h, "PRAGMA ignore_check_constraints = OFF");
        }
        sqlite::TStatement apply(h.db, "UPDATE " + table + " SET " + sets + " FROM temp.mw_keys_rows AS n WHERE " + table +
                                           ".rowid = n.rid");
        const int applied = sqlite3_step(apply.get());
        if (applied != SQLITE_DONE) throw errorOf(h, applied, apply.get());
        int after = 0;
        sqlite3_db_status(h.db, SQLITE_DBSTATUS_DEFERRED_FKS, &after, &highest, 0);
        if (before == 0 && after != 0) {
            const std::vector<TTableAt> tables = keyedTables(h, *written);
            const std::optional<std::pair<size_t, int>> broken = brokenKey(h, tables);
            if (!broken) throw ESqlError(texts::ConstraintConflict, SQLITE_CONSTRAINT_FOREIGNKEY);
            throw foreignKeyText(h, SQLITE_CONSTRAINT_FOREIGNKEY, "UPDATE", tables, *broken);
        }
        execOn(h, "PRAGMA defer_foreign_keys = OFF");
        execOn(h, "DROP TABLE temp.mw_keys_rows");
        execOn(h, "RELEASE mw_keys");
        return true;
    };
    bool ran = false;
    try {
        ran = run();
    } catch (const ESqlError&) {
        undoKeysAtEnd(h);
        h.inserts = inserts;
        // A step past the time-out fails as the statement's own would.
        if (h.timedOut) throw errorOf(h, SQLITE_INTERRUPT);
        throw;
    }
    h.inserts = inserts;
    if (ran) return SQLITE_DONE;
    undoKeysAtEnd(h);
    throw asBefore();
}

std::string databaseOf(THandle& h, const std::string& schema) { return databaseName(h, schema); }

void registerKeyNote(THandle& h)
{
    const int rc = sqlite3_create_function_v2(h.db, "mw_keynote", -1, SQLITE_UTF8, &h, keyNote, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw ESqlError(sqlite3_errmsg(h.db), rc);
}

ESqlError constraintError(THandle& h, int rc, std::string_view message, sqlite3_stmt* stmt)
{
    // A trigger's RAISE(ABORT, text) fails with its author's text.
    if (rc == SQLITE_CONSTRAINT_TRIGGER) return ESqlError(std::string(message), rc);
    const auto after = [&](std::string_view head) -> std::optional<std::string_view> {
        if (!message.starts_with(head)) return std::nullopt;
        return message.substr(head.size());
    };
    try {
        if (auto what = after("UNIQUE constraint failed: ")) return duplicateKey(h, rc, *what, stmt);
        if (auto what = after("NOT NULL constraint failed: ")) return nullRefused(h, rc, *what, stmt);
        if (auto what = after("CHECK constraint failed: ")) return checkRefused(h, rc, *what, stmt);
        if (rc == SQLITE_CONSTRAINT_FOREIGNKEY) return foreignKeyRefused(h, rc, stmt);
    } catch (const ESqlError&) {
    }
    return ESqlError(texts::ConstraintConflict, rc);
}

}  // namespace engine
}  // namespace sqlserver
