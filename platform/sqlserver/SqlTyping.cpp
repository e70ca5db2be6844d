// The typer's entry and its look at the schema: the tables and views a statement names, with
// their columns' types. The parts of its work are in the other SqlTyping*.cpp files (SqlTyper.h).
#include "platform/sqlserver/SqlTyping.h"

#include <algorithm>
#include <cstdlib>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/FieldTypes.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlTyper.h"
#include "platform/sqlserver/Sqlite.h"

namespace sqlserver {

using vcl::TDecimal;

TSqlType TypeOfDeclared(std::string_view declared)
{
    const std::string upper = vcl::UpperCase(vcl::Trim(declared));
    if (upper.empty()) return {};
    // The name before its parentheses, blanks folded ("DOUBLE PRECISION"), and what they hold.
    const size_t open = upper.find('(');
    std::string base;
    for (char c : upper.substr(0, open)) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!base.empty() && base.back() != ' ') base += ' ';
        } else {
            base += c;
        }
    }
    while (!base.empty() && base.back() == ' ') base.pop_back();
    std::string inside;
    if (open != std::string::npos) inside = upper.substr(open + 1, upper.find(')', open) - open - 1);
    const bool max = vcl::Trim(inside) == "MAX";
    const int first = std::atoi(inside.c_str());
    auto starts = [&](std::string_view w) { return upper.rfind(w, 0) == 0; };
    // A length as declared: none is 1 (CAST writes its own 30 when it gives none).
    const int32_t length = max ? TSqlType::kMax : open == std::string::npos ? 1 : std::max(first, 0);
    if (base == "CHAR" || base == "CHARACTER") return TSqlType::Text(length, TSqlType::kFixed);
    if (base == "VARCHAR" || base == "CHAR VARYING" || base == "CHARACTER VARYING") return TSqlType::Text(length);
    if (base == "NCHAR" || base == "NATIONAL CHAR" || base == "NATIONAL CHARACTER")
        return TSqlType::Text(length, TSqlType::kFixed | TSqlType::kUnicode);
    if (base == "NVARCHAR" || base == "NATIONAL CHAR VARYING" || base == "NATIONAL CHARACTER VARYING")
        return TSqlType::Text(length, TSqlType::kUnicode);
    if (base == "TEXT") return TSqlType::Text(TSqlType::kMax, TSqlType::kLong);
    if (base == "NTEXT" || base == "NATIONAL TEXT") return TSqlType::Text(TSqlType::kMax, TSqlType::kLong | TSqlType::kUnicode);
    if (base == "BINARY" || base == "VARBINARY" || base == "IMAGE") {
        TSqlType t = TSqlType::Of(TSqlKind::Blob);
        t.length = base == "IMAGE" ? TSqlType::kMax : length;
        t.flags = base == "BINARY" ? TSqlType::kFixed : base == "IMAGE" ? TSqlType::kLong : 0;
        return t;
    }
    if (base == "REAL") return TSqlType::Real();
    if (base == "FLOAT") return open != std::string::npos && first >= 1 && first <= 24 ? TSqlType::Real() : TSqlType::Of(TSqlKind::Float, 53);
    if (base == "DOUBLE" || base == "DOUBLE PRECISION") return TSqlType::Of(TSqlKind::Float, 53);
    if (base == "DATETIME") return TSqlType::DateTime();
    if (base == "SMALLDATETIME") return TSqlType::SmallDateTime();
    if (starts("SMALLMONEY")) return TSqlType::Of(TSqlKind::SmallMoney, 10, 4);
    if (starts("MONEY")) return TSqlType::Of(TSqlKind::Money, 19, 4);
    if (starts("DECIMAL") || starts("NUMERIC") || starts("DEC(") || upper == "DEC") {
        // What a writer other than this server declared past SQL Server's bounds is read within
        // them (CheckDeclaredType refuses such a declaration of a client).
        const TTypeInfo info = MapDeclaredType(declared);
        const int precision = std::clamp(info.precision > 0 ? info.precision : 18, 1, 38);
        return TSqlType::Of(TSqlKind::Decimal, precision, std::clamp(info.scale, 0, precision));
    }
    if (starts("TINYINT")) return TSqlType::Of(TSqlKind::TinyInt);
    if (starts("SMALLINT")) return TSqlType::Of(TSqlKind::SmallInt);
    if (starts("BIGINT") || starts("INTEGER")) return TSqlType::Of(TSqlKind::BigInt);
    if (upper == "INT" || starts("INT ") || starts("INT(")) return TSqlType::Of(TSqlKind::Int);
    if (starts("BIT")) return TSqlType::Of(TSqlKind::Bit);
    // Names of other writers, by SQLite's affinities.
    if (starts("FLOAT") || starts("REAL") || starts("DOUBLE")) return TSqlType::Of(TSqlKind::Float, 53);
    if (starts("DATE") || starts("TIME")) return TSqlType::DateTime();
    if (upper.find("CHAR") != std::string::npos || upper.find("TEXT") != std::string::npos ||
        upper.find("CLOB") != std::string::npos)
        return TSqlType::Of(TSqlKind::Text);
    if (upper.find("BINARY") != std::string::npos || upper == "BLOB") return TSqlType::Of(TSqlKind::Blob);
    return {};
}

const char* TypeWord(TSqlType type)
{
    switch (type.kind) {
    case TSqlKind::Money: return "money";
    case TSqlKind::SmallMoney: return "smallmoney";
    case TSqlKind::Decimal: return "numeric";
    case TSqlKind::Float: return type.IsReal() ? "real" : "float";
    case TSqlKind::Bit: return "bit";
    case TSqlKind::TinyInt: return "tinyint";
    case TSqlKind::SmallInt: return "smallint";
    case TSqlKind::Int: return "int";
    case TSqlKind::BigInt: return "bigint";
    case TSqlKind::Text:
        if (type.IsLong()) return type.IsUnicode() ? "ntext" : "text";
        if (type.IsFixed()) return type.IsUnicode() ? "nchar" : "char";
        return type.IsUnicode() ? "nvarchar" : "varchar";
    case TSqlKind::Date: return type.IsSmallDateTime() ? "smalldatetime" : "datetime";
    case TSqlKind::Blob: return type.IsLong() ? "image" : type.IsFixed() ? "binary" : "varbinary";
    default: return "expression";
    }
}

namespace {
constexpr std::string_view kSourceOpen = "/*mw-source ";
}

std::string DefinitionSourceComment(std::string_view source)
{
    // The text with every backslash and "*/" escaped, so that the comment ends where it should.
    std::string out(kSourceOpen);
    for (size_t k = 0; k < source.size(); ++k) {
        if (source[k] == '\\') out += "\\\\";
        else if (source[k] == '/' && k > 0 && source[k - 1] == '*') out += "\\/";
        else out += source[k];
    }
    return out + "*/";
}

std::string DefinitionSource(std::string_view stored)
{
    const size_t open = stored.rfind(kSourceOpen);
    if (open == std::string_view::npos) return {};
    const size_t close = stored.find("*/", open + kSourceOpen.size());
    if (close == std::string_view::npos) return {};
    std::string out;
    for (size_t k = open + kSourceOpen.size(); k < close; ++k) {
        if (stored[k] == '\\' && k + 1 < close) ++k;
        out += stored[k];
    }
    return out;
}

void CheckDeclaredType(std::string_view declared, int ordinal, int line)
{
    const std::string text = vcl::Trim(declared);
    const size_t open = text.find('(');
    if (open == std::string::npos) return;
    const std::string base = vcl::LowerCase(vcl::Trim(text.substr(0, open)));
    const bool decimal = base == "decimal" || base == "numeric" || base == "dec";
    const bool length = base == "char" || base == "varchar" || base == "nchar" || base == "nvarchar" ||
                        base == "binary" || base == "varbinary";
    if (!decimal && !length) return;
    // The numbers between the parentheses, as written.
    std::vector<long long> numbers;
    size_t at = open + 1;
    while (at < text.size() && numbers.size() < 2) {
        while (at < text.size() && text[at] == ' ') ++at;
        if (at < text.size() && text[at] == '-') throw ESqlError("Incorrect syntax near '-'.");
        size_t end = at;
        while (end < text.size() && end - at < 12 && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == at) break;  // "max" and the like
        numbers.push_back(std::stoll(text.substr(at, end - at)));
        at = end;
        while (at < text.size() && text[at] == ' ') ++at;
        if (at < text.size() && text[at] == ',') ++at;
    }
    if (numbers.empty()) return;
    if (numbers[0] == 0)
        throw ESqlError("Line " + std::to_string(line) + ": Length or precision 0 is invalid.");
    if (!decimal) return;
    if (numbers[0] > 38)
        throw ESqlError("Column or parameter #" + std::to_string(ordinal) + ": Specified column precision " +
                        std::to_string(numbers[0]) + " is greater than the maximum precision of 38.");
    if (numbers.size() > 1 && numbers[1] > numbers[0])
        throw ESqlError("The scale must be less than or equal to the precision.");
}

namespace typing {

TTypedStatement TTyper::Run()
{
    TTypedStatement out;
    out.sql = sql_;
    if (t_.empty()) {
        out.read = true;
        return out;
    }
    try {
        // SQLite's operators that T-SQL has not are refused wherever they stand (a statement the
        // typer does not read too): T-SQL's lexer reads two operators, the second out of place.
        for (uint32_t k = 0; k < size(); ++k)
            if (t_[k].kind == TTokenKind::Operator && t_[k].len >= 2 &&
                (op(k, "||") || op(k, "==") || op(k, "<<") || op(k, ">>") || op(k, "->") || op(k, "->>")))
                throw ESqlError("Incorrect syntax near '" + std::string(text(k).substr(1, 1)) + "'.");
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
        check();
        out.read = true;
        collateTextItems();
        if (definition_ && !internal_) {
            // A view or trigger keeps the text it was made from, to be typed again when a table
            // it reads changes (RetypeDefinitions): in a comment that SQLite keeps with it, at
            // its end (a trigger's inside its END).
            const std::string made = std::string(trigger_ ? "CREATE TRIGGER " : "CREATE VIEW ") +
                                     source(createdAt_, nodes_[static_cast<size_t>(root)].last);
            out.sql = render(emit(root));
            const size_t at = trigger_ ? out.sql.size() - text(nodes_[static_cast<size_t>(root)].last - 1).size()
                                       : out.sql.size();
            out.sql.insert(at, DefinitionSourceComment(made) + (trigger_ ? " " : ""));
        } else if (changed_) {
            out.sql = render(emit(root));
        }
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


TTable TTyper::tableOf(const std::string& givenSchema, const std::string& name, std::string alias)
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

TTable TTyper::describe(const std::string& schema, const std::string& name)
{
    TTable table;
    const std::string prefix = schema.empty() ? std::string() : QuoteName(schema) + ".";
    sqlite3_stmt* stmt = nullptr;
    // table_xinfo: computed columns too (hidden 2 and 3), not a virtual table's hidden ones.
    const std::string sql = "PRAGMA " + prefix + "table_xinfo(" + QuoteName(name) + ")";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const int hidden = sqlite3_column_int(stmt, 6);
            if (hidden == 1) continue;
            const char* col = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
            const char* type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
            table.columns.emplace_back(col ? col : "", TypeOfDeclared(type ? type : ""));
            if (hidden >= 2) table.computed.resize(table.columns.size(), false);
            if (hidden >= 2) table.computed.back() = true;
        }
    }
    if (!table.computed.empty()) table.computed.resize(table.columns.size(), false);
    sqlite3_finalize(stmt);
    if (!table.columns.empty()) viewColumns(schema, name, table);
    return table;
}

void TTyper::noteSchema(const std::string& schema)
{
    for (const std::string& known : schemas_)
        if (vcl::SameText(known, schema)) return;
    schemas_.push_back(schema);
}

// A view's columns take the types its body gives them (SQLite knows only those that are
// a table's column as they stand). A body the typer cannot read that names money or
// decimal columns would run on their stored counts: a statement that reads it is refused.
void TTyper::viewColumns(const std::string& schema, const std::string& name, TTable& table)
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
    inner.internal_ = true;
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
bool TTyper::viewBodyTypes(std::vector<TSqlType>& types)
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

// Whether a word of the statement names a table or view with money or decimal columns.
bool TTyper::namesExactTable()
{
    for (uint32_t k = 0; k < size(); ++k) {
        if (!isName(k)) continue;
        for (const auto& column : tableOf("", NameOf(sql_, t_[k]), "").columns)
            if (column.second.IsExact()) return true;
    }
    return false;
}

// A table reference at i: [schema.]name; gives the table and moves past it.
TTable TTyper::tableRef(uint32_t& i)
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

// Whether a table in scope (the one qualified, or any) has columns the typer does not know:
// a derived or common table over a "*" it could not expand.
bool TTyper::unknownInScope(const std::string& qualifier) const
{
    for (const auto& scope : scopes_)
        for (const TTable& table : scope)
            if (table.columns.empty() && (qualifier.empty() || vcl::SameText(table.alias, qualifier))) return true;
    return false;
}

std::optional<TSqlType> TTyper::lookup(const std::string& qualifier, const std::string& column)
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

// The type a parameter's request declares (TParamTypes); Unknown when none.
TSqlType TTyper::declaredType(const TToken& tok) const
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

}  // namespace typing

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
    if (liveVariables) key += "live;";
    return key;
}

TTypedStatement TypeStatement(sqlite3* db, const std::string& sql,
                              std::optional<std::chrono::steady_clock::time_point> deadline, const TParamTypes& types)
{
    typing::TTyper typer(db, sql, deadline, &types);
    TTypedStatement typed = typer.Run();
    typed.readSchema = typer.ReadSchema();
    return typed;
}

}  // namespace sqlserver
