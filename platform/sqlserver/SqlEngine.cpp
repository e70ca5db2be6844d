#include "platform/sqlserver/SqlEngine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/sqlserver/Collation.h"
#include "platform/sqlserver/SqlLexer.h"
#include "platform/sqlserver/SqlTyping.h"
#include "platform/sqlserver/Sqlite.h"

namespace sqlserver::engine {

// How long a statement without a command time-out waits for another session's lock.
constexpr auto kLockWaitLimit = std::chrono::seconds(60);
// Statements kept prepared and typed per handle, the least recently used going first, within
// the bytes of the handle's memory::TCacheAccount.
constexpr size_t kStatementCache = 32;
constexpr size_t kTypedCache = 256;

namespace {

int busyHandler(void* context, int count)
{
    auto* h = static_cast<THandle*>(context);
    const auto now = Clock::now();
    if (count == 0) h->busySince = now;
    if (h->cutOff && h->cutOff->Passed(now)) {
        h->timedOut = true;
        return 0;
    }
    if (h->deadline) {
        if (now >= *h->deadline) {
            h->timedOut = true;
            return 0;
        }
    } else if (now - h->busySince > kLockWaitLimit) {
        return 0;
    }
    // Short waits first: a writer usually holds the lock for well under a millisecond.
    std::this_thread::sleep_for(std::chrono::microseconds(count < 20 ? 50 : count < 200 ? 250 : 2000));
    return 1;
}

int progressHandler(void* context) { return PastDeadline(*static_cast<THandle*>(context)) ? 1 : 0; }

// The authorizer's notes of an access it could not judge (a table whose money and decimal
// columns it does not know yet) and of one it refused for touching them.
constexpr int kUnknownTable = -1;
constexpr int kExactAccess = -2;
// ... and of a client's write of the table of triggers put aside, which ENABLE TRIGGER makes
// again as they are: a row written there would be a trigger the client made.
constexpr int kDisabledTriggers = -3;
constexpr const char* kDisabledTriggersTable = "sysdisabledtriggers";

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string tableKey(std::string_view schema, std::string_view table) { return lowered(schema) + "." + lowered(table); }

// For a statement the typer did not read: whether reading or writing column of table (any of
// its columns, for an empty column) touches a money or decimal column. Refuses the access it
// cannot judge yet, noting the table for acquire to look up.
int checkExact(THandle& h, const char* table, const char* column, const char* database)
{
    if (!table || !database) return SQLITE_OK;
    if (sqlite3_strnicmp(table, "sqlite_", 7) == 0) return SQLITE_OK;  // SQLite's own catalogue
    if (column && !*column) return SQLITE_OK;                           // no column's value (count(*))
    const auto found = h.exactColumns.find(tableKey(database, table));
    if (found == h.exactColumns.end()) {
        h.unknownTables.emplace_back(database, table);
        h.refused = kUnknownTable;
        h.refusedTable = table;
        h.refusedColumn.clear();
        return SQLITE_DENY;
    }
    const std::vector<std::string>& exact = found->second;
    const bool touches = column ? std::find(exact.begin(), exact.end(), lowered(column)) != exact.end() : !exact.empty();
    if (!touches) return SQLITE_OK;
    if (h.refused != kUnknownTable) {
        h.refused = kExactAccess;
        h.refusedTable = table;
        h.refusedColumn = column ? column : "";
    }
    return SQLITE_DENY;
}

// Client statements reach SQLite only through the shim, which refuses SQLite's own statements
// by their leading word; this catches the forms that get past it (a temporary object made by a
// two-part name such as temp.t, a PRAGMA inside another statement). (REINDEX is left to the
// shim: SQLite asks it for every CREATE INDEX on a table with rows.) It is also the one guard
// of money and decimals that no statement passes: what the typer did not read (only the
// statements of its list that carry no expression) runs only when it reads, updates and inserts
// no money or decimal column, since it would work on their stored counts; SQLite tells it each
// column a statement reads or updates, in views and triggers too, and each table it inserts
// into. The engine's own statements are not client text and pass.
int authorize(void* context, int action, const char* object, const char* column, const char* database, const char*)
{
    auto* h = static_cast<THandle*>(context);
    // The logins' rows are deleted one by one (the truncate optimization left out), so that the
    // update hook sees every password that goes.
    if (action == SQLITE_DELETE && object && sqlite3_stricmp(object, "syslogins") == 0) return SQLITE_IGNORE;
    if (h->untypedText && (action == SQLITE_READ || action == SQLITE_UPDATE || action == SQLITE_INSERT) &&
        checkExact(*h, object, action == SQLITE_INSERT ? nullptr : column, database) != SQLITE_OK)
        return SQLITE_DENY;
    if (!h->clientText) return SQLITE_OK;
    if (object && sqlite3_stricmp(object, kDisabledTriggersTable) == 0 &&
        (action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE ||
         action == SQLITE_CREATE_TABLE || action == SQLITE_CREATE_VIEW || action == SQLITE_DROP_TABLE)) {
        h->refused = kDisabledTriggers;
        return SQLITE_DENY;
    }
    switch (action) {
    case SQLITE_INSERT:
        // Every temporary object is written into the temp schema's catalogue.
        if (!object || (sqlite3_stricmp(object, "sqlite_temp_master") != 0 &&
                        sqlite3_stricmp(object, "sqlite_temp_schema") != 0))
            return SQLITE_OK;
        h->refused = SQLITE_CREATE_TEMP_TABLE;
        return SQLITE_DENY;
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TRIGGER:
        // SQLite names these so also when a two-part name puts them in "temp".
        if (!database || sqlite3_stricmp(database, "temp") != 0) return SQLITE_OK;
        h->refused = SQLITE_CREATE_TEMP_TABLE;
        return SQLITE_DENY;
    case SQLITE_PRAGMA:
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_ANALYZE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
        h->refused = action;
        return SQLITE_DENY;
    default:
        return SQLITE_OK;
    }
}

// The server's text for a statement the authorizer refused.
ESqlError refusal(const THandle& h, int action)
{
    switch (action) {
    case kExactAccess:
    case kUnknownTable: return ESqlError(texts::UntypedExactAccess(h.refusedTable, h.refusedColumn));
    case kDisabledTriggers:
        return ESqlError(
            RefusalText(TRefusal::NotRun, {std::string("a change of its own table '") + kDisabledTriggersTable + "'"}));
    case SQLITE_PRAGMA: return ESqlError("Incorrect syntax near 'PRAGMA'.");
    case SQLITE_ATTACH: return ESqlError("Incorrect syntax near 'ATTACH'.");
    case SQLITE_DETACH: return ESqlError("Incorrect syntax near 'DETACH'.");
    case SQLITE_ANALYZE: return ESqlError("Incorrect syntax near 'ANALYZE'.");
    default: return ESqlError(texts::NoSuchSchema("temp"));
    }
}

}  // namespace

TDeadline deadlineAfter(int seconds)
{
    if (seconds <= 0) return std::nullopt;
    return Clock::now() + std::chrono::seconds(seconds);
}

bool PastDeadline(THandle& h)
{
    const bool cut = h.cutOff && h.cutOff->Set();
    if (!h.deadline && !cut) return false;
    const auto now = Clock::now();
    if ((h.deadline && now >= *h.deadline) || (cut && h.cutOff->Passed(now))) {
        h.timedOut = true;
        return true;
    }
    return false;
}

ESqlError errorOf(THandle& h, int rc, sqlite3_stmt* stmt)
{
    const int primary = rc & 0xff;
    // SQLite tells a large block refused past the deadline as out of memory.
    if (h.timedOut && (primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY || primary == SQLITE_NOMEM))
        return ESqlError(texts::QueryTimeout, rc);
    if (primary == SQLITE_NOMEM && memory::TakeRefusal()) return ESqlError(texts::OutOfMemory, rc);
    if (primary == SQLITE_TOOBIG) return ESqlError(texts::ValueTooLong(sqlite3_limit(h.db, SQLITE_LIMIT_LENGTH, -1)), rc);
    // The typer bounds what it writes; what it writes nested past SQLite's parser all the same
    // is still nesting too deep, in SQL Server's words.
    const std::string_view message = sqlite3_errmsg(h.db);
    if (primary == SQLITE_ERROR &&
        (message == "parser stack overflow" || message.starts_with("Expression tree is too large")))
        return ESqlError(texts::NestedTooDeeply, rc);
    if (primary == SQLITE_CONSTRAINT) return constraintError(h, rc, message, stmt);
    return ESqlError(std::string(message), rc);
}

namespace {

// The name after the first of words in a statement's text ("TABLE" of CREATE TABLE x): its last
// part when it is schema.name.
std::string nameAfter(const std::string& sql, std::initializer_list<std::string_view> words)
{
    const std::vector<TToken> t = Tokenize(sql);
    for (size_t k = 0; k + 1 < t.size(); ++k) {
        bool found = false;
        for (std::string_view w : words) found = found || IsWord(sql, t[k], w);
        if (!found || !IsName(t[k + 1])) continue;
        size_t at = k + 1;
        while (at + 2 < t.size() && IsOp(sql, t[at + 1], ".") && IsName(t[at + 2])) at += 2;
        return NameOf(sql, t[at]);
    }
    return {};
}

}  // namespace

namespace {

// Readers of SQLite's messages, which carry names and literals as a client wrote them: plain
// scans, each step a character, so no length of what they carry can take more than a loop.

bool isDigitChar(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isDigitChar(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// message is prefix, then one or more characters (or none, when empty is allowed), then
// suffix: those characters.
std::optional<std::string_view> between(std::string_view message, std::string_view prefix, std::string_view suffix,
                                        bool empty = false)
{
    if (message.size() < prefix.size() + suffix.size() + (empty ? 0 : 1) || !message.starts_with(prefix) ||
        !message.ends_with(suffix))
        return std::nullopt;
    return message.substr(prefix.size(), message.size() - prefix.size() - suffix.size());
}

// A name as SQLite writes it in a message, in double quotes or not: its quotes off.
std::string_view unquoted(std::string_view name)
{
    if (name.size() > 1 && name.front() == '"') name.remove_prefix(1);
    if (name.size() > 1 && name.back() == '"') name.remove_suffix(1);
    return name;
}

// What follows the last of separator in text with characters on both sides of it (as the
// greedy ".+<separator>(.+)" takes it).
std::optional<std::string_view> afterLast(std::string_view text, std::string_view separator)
{
    const size_t at = text.rfind(separator);
    if (at == std::string_view::npos || at == 0 || at + separator.size() >= text.size()) return std::nullopt;
    return text.substr(at + separator.size());
}

// Digits at the start of text, taken off it; nullopt when there are none.
std::optional<std::string_view> digits(std::string_view& text)
{
    size_t n = 0;
    while (n < text.size() && isDigitChar(text[n])) ++n;
    if (n == 0) return std::nullopt;
    const std::string_view out = text.substr(0, n);
    text.remove_prefix(n);
    return out;
}

bool skip(std::string_view& text, std::string_view word)
{
    if (!text.starts_with(word)) return false;
    text.remove_prefix(word.size());
    return true;
}

// Whether the number written a is greater than b's, of any length.
bool greater(std::string_view a, std::string_view b)
{
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    return a.size() != b.size() ? a.size() > b.size() : a > b;
}

}  // namespace

ESqlError clientError(THandle& h, int rc, const std::string& sql, sqlite3_stmt* stmt, bool compiling)
{
    ESqlError error = errorOf(h, rc, stmt);
    const std::string text = sqlite3_errmsg(h.db);
    if ((rc & 0xff) != SQLITE_ERROR || error.Message() != text) return error;
    const std::string_view message = text;
    const auto refuse = [&](TRefusal what, std::initializer_list<std::string_view> args = {}) {
        return ESqlError(RefusalText(what, args), rc);
    };
    for (std::string_view kind : {"table ", "view ", "trigger "})
        if (auto name = between(message, kind, " already exists"))
            return refuse(TRefusal::ObjectExists, {unquoted(*name)});
    if (auto name = between(message, "index ", " already exists"))
        return refuse(TRefusal::IndexExists, {*name, nameAfter(sql, {"ON"})});
    if (auto rest = between(message, "table ", "", true))
        if (auto column = afterLast(*rest, " has no column named ")) return refuse(TRefusal::InvalidColumn, {*column});
    if (auto name = between(message, "no such column: ", "")) {
        if (name->find('.') != std::string_view::npos) return refuse(TRefusal::UnboundIdentifier, {*name});
        return refuse(TRefusal::InvalidColumn, {*name});
    }
    if (auto name = between(message, "no such table: ", "")) {
        // Its schema off: "main.T" is T.
        const size_t dot = name->find('.');
        if (dot != std::string_view::npos && dot > 0 && dot + 1 < name->size()) name = name->substr(dot + 1);
        return refuse(TRefusal::InvalidObject, {*name});
    }
    if (auto rest = between(message, "table ", " values were supplied")) {
        std::string_view counts = *rest;
        if (auto at = afterLast(counts, " has ")) {
            counts = *at;
            if (digits(counts) && skip(counts, " columns but ") && digits(counts) && counts.empty())
                return refuse(TRefusal::ValuesCount);
        }
    }
    {
        std::string_view rest = message;
        const auto values = digits(rest);
        if (values && skip(rest, " values for ")) {
            const auto columns = digits(rest);
            if (columns && rest == " columns")
                return refuse(greater(*values, *columns) ? TRefusal::FewerColumns : TRefusal::MoreColumns);
        }
    }
    if (auto count = between(message, "sub-select returns ", " columns - expected 1")) {
        std::string_view rest = *count;
        if (digits(rest) && rest.empty()) return refuse(TRefusal::SubqueryColumns);
    }
    if (between(message, "SELECTs to the left and right of ", " do not have the same number of result columns"))
        return refuse(TRefusal::CompoundColumns);
    {
        // "<n>st GROUP BY term out of range ..."
        std::string_view rest = message;
        if (digits(rest) && rest.size() >= 2 && isWordChar(rest[0]) && isWordChar(rest[1]) &&
            rest.substr(2).starts_with(" GROUP BY term out of range"))
            return refuse(TRefusal::GroupByConstant);
    }
    if (auto name = between(message, "duplicate column name: ", ""))
        return refuse(TRefusal::DuplicateColumn, {*name, nameAfter(sql, {"TABLE"})});
    if (auto name = between(message, "table ", " has more than one primary key"))
        return refuse(TRefusal::MultiplePrimaryKeys, {unquoted(*name)});
    if (between(message, "subqueries prohibited in ", "")) return refuse(TRefusal::SubqueryNotAllowed);
    if (between(message, "misuse of window function ", "")) return refuse(TRefusal::WindowPlace);
    if (auto near = between(message, "near \"", "\": syntax error", true)) return refuse(TRefusal::Syntax, {*near});
    if (auto token = between(message, "unrecognized token: \"", "\"", true)) return refuse(TRefusal::Syntax, {*token});
    if (message == "ESCAPE expression must be a single character") return refuse(TRefusal::EscapeLength);
    if (auto view = between(message, "cannot modify ", " because it is a view"))
        return refuse(TRefusal::NotRun, {"UPDATE or DELETE through the view '" + std::string(*view) + "'"});
    // A statement that runs may raise the texts of the server's own functions.
    return compiling ? refuse(TRefusal::NotRunAsWritten) : error;
}

void execOn(THandle& h, const char* sql)
{
    int rc = sqlite3_exec(h.db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw errorOf(h, sqlite3_extended_errcode(h.db));
}

bool sameFile(const THandle& h, const struct stat& st) { return h.dev == st.st_dev && h.ino == st.st_ino; }

std::shared_ptr<THandle> takeHandle(std::vector<std::shared_ptr<THandle>>& handles, const std::string& file,
                                    const struct stat& st, std::vector<std::shared_ptr<THandle>>& stale)
{
    std::shared_ptr<THandle> found;
    for (auto it = handles.end(); it != handles.begin();) {
        --it;
        if ((*it)->file != file) continue;
        if (!found && sameFile(**it, st))
            found = std::move(*it);
        else
            stale.push_back(std::move(*it));
        it = handles.erase(it);
    }
    return found;
}

std::shared_ptr<THandle> openHandle(const TDatabaseInfo& info)
{
    auto h = std::make_shared<THandle>();
    h->file = info.file;
    struct stat st;
    if (::stat(info.file.c_str(), &st) != 0)
        throw ESqlError("Cannot open the file of database '" + info.name + "' (" + info.file + "): " + std::strerror(errno));
    h->dev = st.st_dev;
    h->ino = st.st_ino;
    int rc = sqlite3_open_v2(info.file.c_str(), &h->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = h->db ? sqlite3_errmsg(h->db) : sqlite3_errstr(rc);
        throw ESqlError("Cannot open the file of database '" + info.name + "' (" + info.file + "): " + message, rc);
    }
    sqlite3_extended_result_codes(h->db, 1);
    sqlite3_limit(h->db, SQLITE_LIMIT_LENGTH, memory::ValueBound());
    sqlite3_busy_handler(h->db, busyHandler, h.get());
    sqlite3_progress_handler(h->db, 1000, progressHandler, h.get());
    sqlite3_set_authorizer(h->db, authorize, h.get());
    RegisterCollation(h->db);
    registerFunctions(*h);
    registerKeyNote(*h);
    exact::RegisterFunctions(h->db);
    execOn(*h, "PRAGMA journal_mode=WAL");
    PrepareIndexes(h->db);
    exact::EnsureFormat(h->db, "main");
    // A row that references no row, or a referenced row removed, is refused at the statement's
    // end, as SQL Server refuses it (in every database attached to the handle too).
    sqlite3_db_config(h->db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
    return h;
}

TClientScope::TClientScope(THandle& h, bool typedRead, bool preparing) : h_(h)
{
    h.clientText = preparing;
    h.untypedText = !typedRead;
    h.refused = 0;
    h.unknownTables.clear();
}

TClientScope::~TClientScope()
{
    h_.clientText = false;
    h_.untypedText = false;
}

namespace {

// The handle's schema version of a schema ("main" or an attached name); -1 when it has none.
int64_t schemaVersion(THandle& h, const std::string& schema)
{
    sqlite3_stmt* stmt = nullptr;
    for (const auto& [name, prepared] : h.schemaVersions)
        if (sqlite3_stricmp(name.c_str(), schema.c_str()) == 0) stmt = prepared;
    if (!stmt) {
        const std::string text = "PRAGMA " + (schema == "main" ? schema : QuoteName(schema)) + ".schema_version";
        if (sqlite3_prepare_v3(h.db, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return -1;
        }
        h.schemaVersions.emplace_back(schema, stmt);
    }
    int64_t version = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) version = sqlite3_column_int64(stmt, 0);
    sqlite3_reset(stmt);
    return version;
}

// The versions of the main schema and of every attached one, in that order.
std::vector<std::pair<std::string, int64_t>> allVersions(THandle& h)
{
    std::vector<std::pair<std::string, int64_t>> versions{{"main", schemaVersion(h, "main")}};
    for (const THandle::TAttachment& a : h.attached) versions.emplace_back(a.alias, schemaVersion(h, a.alias));
    return versions;
}

// Before the authorizer judges a statement the typer did not read: what it knows of money and
// decimal columns holds for the schemas as they are now.
void refreshExactColumns(THandle& h)
{
    auto versions = allVersions(h);
    if (versions != h.exactVersions) {
        h.exactColumns.clear();
        h.exactVersions = std::move(versions);
    }
}

// Looks up the money and decimal columns of the tables the authorizer could not judge; false
// when it asked for none new.
bool learnUnknownTables(THandle& h)
{
    // The engine's own statements, not the client's.
    struct TRestore {
        THandle& h;
        bool clientText, untypedText;
        ~TRestore()
        {
            h.clientText = clientText;
            h.untypedText = untypedText;
        }
    } restore{h, h.clientText, h.untypedText};
    h.clientText = h.untypedText = false;
    bool learnt = false;
    for (const auto& [schema, table] : h.unknownTables) {
        const std::string key = tableKey(schema, table);
        if (h.exactColumns.count(key)) continue;
        std::vector<std::string> exact;
        // Computed columns too (table_xinfo): a computed money column's values are counts.
        sqlite::TStatement info(h.db, "PRAGMA " + QuoteName(schema) + ".table_xinfo(" + QuoteName(table) + ")");
        while (info.Step())
            if (TypeOfDeclared(info.Text(2)).IsExact()) exact.push_back(lowered(info.Text(1)));
        h.exactColumns.emplace(key, std::move(exact));
        learnt = true;
    }
    h.unknownTables.clear();
    h.refused = 0;
    return learnt;
}

void dropIdle(THandle& h, size_t i)
{
    THandle::TIdle& entry = h.idle[i];
    h.idleBytes -= entry.bytes;
    h.cacheBytes.Remove(entry.bytes);
    h.idle.erase(h.idle.begin() + static_cast<std::ptrdiff_t>(i));
}

void dropTyped(THandle& h, std::unordered_map<std::string, THandle::TTypedEntry>::iterator entry)
{
    h.typedBytes -= entry->second.bytes;
    h.cacheBytes.Remove(entry->second.bytes);
    h.typedUse.erase(entry->second.use);
    h.typed.erase(entry);
}

void dropOldestTyped(THandle& h) { dropTyped(h, h.typed.find(*h.typedUse.front())); }

// Makes room for an entry of bytes in the handle's caches, dropping the least recently used
// first from the cache that holds more; false when they may not keep it.
bool makeRoom(THandle& h, size_t bytes)
{
    if (!h.cacheBytes.Keeps(bytes)) return false;
    while (!h.cacheBytes.Fits(bytes)) {
        if (!h.idle.empty() && (h.typed.empty() || h.idleBytes >= h.typedBytes)) {
            sqlite3_finalize(h.idle.front().stmt);
            dropIdle(h, 0);
        } else if (!h.typed.empty()) {
            dropOldestTyped(h);
        } else {
            return false;
        }
    }
    return true;
}

// What a typed statement keeps in memory under its key, roughly.
size_t bytesOf(const std::string& key, const TTypedStatement& statement)
{
    size_t bytes = sizeof(THandle::TTypedEntry) + sizeof(TTypedStatement) + 128 + key.size() + statement.sql.size() +
                   statement.columns.size() * sizeof(TSqlType);
    for (const std::string& schema : statement.schemas) bytes += sizeof(std::string) + schema.size() + sizeof(int64_t);
    return bytes;
}

}  // namespace

sqlite3_stmt* acquire(THandle& h, const std::string& sql, bool typedRead)
{
    for (size_t i = h.idle.size(); i-- > 0;) {
        if (h.idle[i].sql == sql) {
            sqlite3_stmt* stmt = h.idle[i].stmt;
            h.idleBytes -= h.idle[i].bytes;
            h.leased.push_back(std::move(h.idle[i]));
            h.idle.erase(h.idle.begin() + static_cast<std::ptrdiff_t>(i));
            ++h.preparedHits;
            return stmt;
        }
    }
    ++h.preparedMisses;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (!typedRead) refreshExactColumns(h);
    TClientScope scope(h, typedRead, true);
    int rc;
    do {
        rc = sqlite3_prepare_v3(h.db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    } while (rc != SQLITE_OK && h.refused == kUnknownTable && learnUnknownTables(h));
    if (rc != SQLITE_OK) throw h.refused ? refusal(h, h.refused) : clientError(h, rc, sql, nullptr, true);
    if (tail) {
        std::string_view rest(tail, static_cast<size_t>(sql.data() + sql.size() - tail));
        for (const TToken& token : Tokenize(rest)) {
            if (token.kind != TTokenKind::Semicolon) {
                sqlite3_finalize(stmt);
                throw ESqlError("Incorrect syntax near '" + std::string(TokenText(rest, token)) +
                                "': statements must be separated by semicolons.");
            }
        }
    }
    return stmt;
}

int stepFirst(THandle& h, sqlite3_stmt* stmt, bool typedRead)
{
    if (!typedRead) refreshExactColumns(h);
    int rc;
    {
        // What SQLite itself runs inside the step (ALTER TABLE's checks) is not the client's text.
        TClientScope scope(h, typedRead, false);
        while (true) {
            rc = sqlite3_step(stmt);
            if ((rc & 0xff) != SQLITE_AUTH || !h.refused) break;
            // Refused while it was prepared again: nothing of it ran, and it may be stepped anew.
            sqlite3_reset(stmt);
            if (h.refused != kUnknownTable || !learnUnknownTables(h)) throw refusal(h, h.refused);
        }
    }
    // SQLite checks keys row by row, SQL Server at the statement's end.
    if (typedRead && (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY))
        return keysAtStatementEnd(h, stmt, rc);
    return rc;
}

void release(THandle& h, std::string sql, sqlite3_stmt* stmt)
{
    if (!stmt) return;
    h.statementBlocks.Close();
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (h.idle.size() >= kStatementCache) {
        sqlite3_finalize(h.idle.front().stmt);
        dropIdle(h, 0);
    }
    // A statement that was kept comes back with its bytes counted; a new one is measured.
    size_t bytes = 0;
    for (size_t i = h.leased.size(); i-- > 0;) {
        if (h.leased[i].stmt != stmt) continue;
        bytes = h.leased[i].bytes;
        h.leased.erase(h.leased.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    if (bytes == 0) {
        bytes = sizeof(THandle::TIdle) + sql.size() + static_cast<size_t>(sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_MEMUSED, 0));
        if (!makeRoom(h, bytes)) {
            sqlite3_finalize(stmt);
            return;
        }
        h.cacheBytes.Add(bytes);
    }
    h.idle.push_back(THandle::TIdle{std::move(sql), stmt, bytes});
    h.idleBytes += bytes;
}

void bindValue(THandle& h, sqlite3_stmt* stmt, int index, const TValue& value)
{
    int rc = SQLITE_OK;
    switch (value.Kind()) {
    case TValueKind::Null: rc = sqlite3_bind_null(stmt, index); break;
    case TValueKind::Integer: rc = sqlite3_bind_int64(stmt, index, value.AsInteger()); break;
    case TValueKind::Float: rc = sqlite3_bind_double(stmt, index, value.AsFloat()); break;
    case TValueKind::Text:
        rc = sqlite3_bind_text64(stmt, index, value.Bytes().data(), value.Bytes().size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    case TValueKind::Blob:
        rc = sqlite3_bind_blob64(stmt, index, value.Bytes().data(), value.Bytes().size(), SQLITE_TRANSIENT);
        break;
    case TValueKind::Decimal: {
        const std::string text = value.ToText();
        rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    }
    // A value past the length bound would otherwise run as null.
    if (rc != SQLITE_OK) throw errorOf(h, rc);
}

std::shared_ptr<const TTypedStatement> typed(THandle& h, const std::string& sql, const TParamTypes& types,
                                             const TWrittenNames& written)
{
    // Statements whose parameters declare no numeric type (the most) are keyed by their text.
    const std::string typesKey = types.Key();
    std::string typedKey;
    if (!typesKey.empty()) typedKey = sql + '\0' + typesKey;
    const std::string& key = typesKey.empty() ? sql : typedKey;
    // A statement that names no table (select 1, a call's bare expressions) is typed the same
    // whatever the schema: it needs no look at the schema's version, which would begin and end
    // a read transaction of the file on every such statement.
    auto versionsOf = [&](const std::vector<std::string>& schemas) {
        std::vector<int64_t> versions;
        for (const std::string& schema : schemas) versions.push_back(schemaVersion(h, schema));
        return versions;
    };
    if (auto found = h.typed.find(key); found != h.typed.end()) {
        const TTypedStatement& statement = *found->second.statement;
        // Another connection may have changed a schema the statement was typed for.
        if (!statement.readSchema || versionsOf(statement.schemas) == found->second.versions) {
            h.typedUse.splice(h.typedUse.end(), h.typedUse, found->second.use);
            ++h.typedHits;
            return found->second.statement;
        }
        dropTyped(h, found);
    }
    ++h.typedMisses;
    // The versions before the typing looks the tables up, so that a change while it does
    // makes it type again next time.
    const auto before = allVersions(h);
    // The command's time-out covers typing too, and so does a cut-off set by then.
    TDeadline deadline = h.deadline;
    if (h.cutOff && h.cutOff->Set()) deadline = std::min(deadline.value_or(Clock::time_point::max()), h.cutOff->Deadline());
    if (!h.described) h.described = NewDescribedTables();
    KeepDescribedFor(*h.described, before);
    auto statement =
        std::make_shared<const TTypedStatement>(TypeStatement(h.db, sql, deadline, types, written, h.described.get()));
    std::vector<int64_t> versions;
    for (const std::string& schema : statement->schemas) {
        int64_t version = -1;
        for (const auto& [name, v] : before)
            if (sqlite3_stricmp(name.c_str(), schema.c_str()) == 0) version = v;
        versions.push_back(version);
    }
    if (h.typed.size() >= kTypedCache) dropOldestTyped(h);
    const size_t bytes = bytesOf(key, *statement);
    if (!makeRoom(h, bytes)) return statement;
    const auto entry = h.typed.emplace(key, THandle::TTypedEntry{statement, std::move(versions), bytes, {}}).first;
    entry->second.use = h.typedUse.insert(h.typedUse.end(), &entry->first);
    h.typedBytes += bytes;
    h.cacheBytes.Add(bytes);
    return statement;
}

void forgetTyped(THandle& h)
{
    h.cacheBytes.Remove(h.typedBytes);
    h.typedBytes = 0;
    h.typed.clear();
    h.typedUse.clear();
    // What the typings described goes with them (a database detached, another attached under
    // its name, a schema changed).
    h.described.reset();
}

std::vector<std::pair<std::string, int64_t>> schemaVersions(THandle& h) { return allVersions(h); }

void afterSchemaChange(THandle& h, const std::vector<std::pair<std::string, int64_t>>& versions)
{
    forgetTyped(h);
    for (const auto& [schema, version] : allVersions(h)) {
        bool same = false;
        for (const auto& [before, was] : versions)
            if (sqlite3_stricmp(before.c_str(), schema.c_str()) == 0) same = was == version;
        if (!same) exact::RetypeDefinitions(h.db, schema);
    }
    forgetTyped(h);
}

void forgetSchema(THandle& h, const std::string& alias)
{
    for (auto it = h.schemaVersions.begin(); it != h.schemaVersions.end(); ++it) {
        if (sqlite3_stricmp(it->first.c_str(), alias.c_str()) != 0) continue;
        sqlite3_finalize(it->second);
        h.schemaVersions.erase(it);
        break;
    }
    forgetTyped(h);
    h.exactColumns.clear();
    h.exactVersions.clear();
}

TValueView columnView(sqlite3_stmt* stmt, int column)
{
    TValueView v;
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        v.kind = TValueKind::Integer;
        v.integer = sqlite3_column_int64(stmt, column);
        break;
    case SQLITE_FLOAT:
        v.kind = TValueKind::Float;
        v.real = sqlite3_column_double(stmt, column);
        break;
    case SQLITE_TEXT: {
        v.kind = TValueKind::Text;
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        v.bytes = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
        break;
    }
    case SQLITE_BLOB: {
        v.kind = TValueKind::Blob;
        const char* p = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        v.bytes = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
        break;
    }
    default: break;
    }
    return v;
}


}  // namespace sqlserver::engine
