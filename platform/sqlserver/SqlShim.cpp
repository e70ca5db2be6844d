#include "platform/sqlserver/SqlShim.h"

#include <algorithm>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlTyping.h"

namespace sqlserver {
namespace {

bool oneOf(std::string_view word, std::initializer_list<std::string_view> list)
{
    for (std::string_view w : list)
        if (vcl::SameText(word, w)) return true;
    return false;
}

// Words that begin a statement SQLite runs; any other word at a statement's start is the
// name of a procedure called without EXEC.
bool startsSqliteStatement(std::string_view word)
{
    return oneOf(word, {"SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE", "CREATE", "DROP", "ALTER", "WITH",
                        "BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE", "VALUES"});
}

// T-SQL's statements that are no procedure's name: they go to the typer, which says which of
// them the local server does not run, rather than being called as a procedure of that name.
bool tsqlStatement(std::string_view word)
{
    return oneOf(word, {"OPEN", "FETCH", "CLOSE", "DEALLOCATE", "TRUNCATE", "MERGE", "WHILE", "PRINT", "RAISERROR",
                        "GOTO", "BREAK", "CONTINUE", "WAITFOR", "GRANT", "REVOKE", "DENY", "DBCC", "BULK", "READTEXT",
                        "WRITETEXT", "UPDATETEXT", "KILL", "SHUTDOWN", "BACKUP", "RESTORE", "CHECKPOINT", "RECONFIGURE",
                        "SAVE", "SETUSER"});
}

// SQLite's own statements that set up a connection or rework a database file (settings,
// attached files, indexes, statistics; EXPLAIN compiles a PRAGMA, which takes effect then).
// They are not T-SQL, and what they change would outlive the request on a pooled connection:
// syntax errors, as on SQL Server.
bool sqliteOnlyStatement(std::string_view word)
{
    return oneOf(word, {"PRAGMA", "VACUUM", "ANALYZE", "ATTACH", "DETACH", "REINDEX", "EXPLAIN"});
}

// Words that end a column's type and begin its constraints.
bool constraintWord(std::string_view word)
{
    return oneOf(word, {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT", "COLLATE",
                        "REFERENCES", "GENERATED", "AS", "IDENTITY"});
}

TEdit replacement(uint32_t span, std::string text)
{
    TEdit edit;
    edit.span = span;
    edit.text = std::move(text);
    return edit;
}

// A binary constant 0x<digits> is bytes, as in SQL Server (an odd count of digits has a 0 in
// front, 0x alone is no bytes): SQLite's X'<digits>'.
std::string binaryLiteral(std::string_view digits)
{
    std::string literal = "X'";
    if (digits.size() % 2) literal += '0';
    literal += digits;
    literal += '\'';
    return literal;
}

TEdit databaseEdit(uint32_t span, std::string database, std::string reference)
{
    TEdit edit = replacement(span, std::move(database));
    edit.database = true;
    edit.reference = std::move(reference);
    return edit;
}

class TParser {
public:
    TParser(TBatch& batch, bool body) : b_(batch), t_(batch.tokens), body_(body) {}

    void Run(bool statements)
    {
        b_.editAt.assign(t_.size(), -1);
        addNameEdits();
        uint32_t i = 0;
        const uint32_t n = statements ? size() : 0;
        while (i < n) {
            if (t_[i].kind == TTokenKind::Semicolon) {
                ++i;
                continue;
            }
            i = parseInto(i);
        }
    }

private:
    uint32_t size() const { return static_cast<uint32_t>(t_.size()); }
    bool word(uint32_t i, std::string_view w) const { return i < size() && IsWord(b_.text, t_[i], w); }
    bool op(uint32_t i, std::string_view o) const { return i < size() && IsOp(b_.text, t_[i], o); }
    bool isName(uint32_t i) const { return i < size() && IsName(t_[i]); }
    bool isVariable(uint32_t i) const { return i < size() && t_[i].kind == TTokenKind::Variable; }
    std::string name(uint32_t i) const { return NameOf(b_.text, t_[i]); }
    std::string_view text(uint32_t i) const { return b_.Text(t_[i]); }

    [[noreturn]] void syntaxError(uint32_t i) const
    {
        std::string near = i < size() ? std::string(text(i)) : std::string(text(size() - 1));
        throw ESqlError("Incorrect syntax near '" + near + "'.");
    }

    // Index of the ")" that closes the "(" at open, or size() when it is not closed.
    uint32_t closeOf(uint32_t open) const
    {
        int depth = 0;
        for (uint32_t j = open; j < size(); ++j) {
            if (op(j, "(")) ++depth;
            else if (op(j, ")") && --depth == 0) return j;
        }
        return size();
    }

    // Whether token j starts a new statement inside a procedure body.
    bool bodySplit(uint32_t j) const
    {
        if (word(j, "SET")) return isVariable(j + 1);
        if (word(j, "SELECT")) return isVariable(j + 1) && op(j + 2, "=");
        if (word(j, "RETURN") || word(j, "DECLARE") || word(j, "EXEC") || word(j, "EXECUTE")) return true;
        if (word(j, "IF"))
            return j == 0 || !(word(j - 1, "TABLE") || word(j - 1, "INDEX") || word(j - 1, "VIEW") || word(j - 1, "TRIGGER"));
        return false;
    }

    // Whether token j, inside a statement SQLite runs, starts a block or transaction statement
    // (OR ROLLBACK and ON CONFLICT ROLLBACK are conflict clauses of the statement itself).
    // SET NOCOUNT ON|OFF at j: a statement of its own wherever it stands.
    bool setNoCount(uint32_t j) const
    {
        return word(j, "SET") && word(j + 1, "NOCOUNT") && (word(j + 2, "ON") || word(j + 2, "OFF"));
    }

    bool blockOrTransactionWord(uint32_t j) const
    {
        if (word(j, "BEGIN") || word(j, "END") || word(j, "COMMIT")) return true;
        return word(j, "ROLLBACK") && j > 0 && !word(j - 1, "OR") && !word(j - 1, "CONFLICT");
    }

    // Whether a line break stands between token j and the one before it.
    bool lineBefore(uint32_t j) const
    {
        const size_t from = t_[j - 1].pos + t_[j - 1].len;
        return from < t_[j].pos && std::string_view(b_.text).substr(from, t_[j].pos - from).find('\n') != std::string_view::npos;
    }

    // Whether token j, first on its line, begins the next statement of a batch: T-SQL needs no
    // ";" between statements. Not the words that go on the statement begun at i: what follows
    // a compound's operator, AS, ON (ON DELETE), a trigger's event words, THEN or a comma; an
    // INSERT's SELECT, WITH or EXEC before its VALUES; the first statement word after a WITH's
    // common tables (open says one is still to come); an ALTER TABLE's DROP.
    bool nextStatement(uint32_t i, uint32_t j, bool open) const
    {
        if (t_[j].kind != TTokenKind::Word || !lineBefore(j)) return false;
        const bool data = word(j, "SELECT") || word(j, "INSERT") || word(j, "UPDATE") || word(j, "DELETE");
        const bool with = word(j, "WITH") && isName(j + 1) && (word(j + 2, "AS") || op(j + 2, "("));
        const bool other = word(j, "CREATE") || word(j, "DROP") || word(j, "ALTER") || word(j, "USE") ||
                           word(j, "EXEC") || word(j, "EXECUTE") || word(j, "TRUNCATE") || word(j, "DECLARE") ||
                           (word(j, "IF") && (word(j + 1, "EXISTS") || word(j + 1, "NOT")));
        if (!data && !with && !other) return false;
        if (t_[j - 1].kind == TTokenKind::Operator && !op(j - 1, ")")) return false;
        if (t_[j - 1].kind == TTokenKind::Word &&
            oneOf(text(j - 1), {"UNION", "ALL", "EXCEPT", "INTERSECT", "AS", "ON", "OF", "AFTER", "BEFORE", "FOR",
                                "OR", "INSTEAD", "THEN", "ELSE", "GRANT", "DENY", "REVOKE", "NOT", "EXISTS"}))
            return false;
        if (open && (data || with || word(j, "EXEC") || word(j, "EXECUTE"))) return false;
        if (word(i, "ALTER") && word(j, "DROP")) return false;
        return true;
    }

    // End of a statement SQLite runs: the next ";" outside parentheses and outside the body
    // of a trigger, a block or transaction word outside those and outside CASE ... END, in a
    // procedure body the start of the next T-SQL statement, or a statement's first word on a
    // line of its own (nextStatement).
    uint32_t statementEnd(uint32_t i) const
    {
        uint32_t k = i + 1;
        if (word(k, "TEMP") || word(k, "TEMPORARY")) ++k;
        const bool trigger = word(i, "CREATE") && word(k, "TRIGGER");
        int depth = 0;
        int block = 0;  // the trigger's BEGIN ... END and the CASEs inside it
        int cases = 0;
        // A WITH's statement or an INSERT's rows still to come (nextStatement).
        bool open = word(i, "WITH") || word(i, "INSERT");
        for (uint32_t j = i; j < size(); ++j) {
            if (op(j, "(")) ++depth;
            else if (op(j, ")")) --depth;
            else if (trigger && word(j, "BEGIN")) ++block;
            else if (word(j, "CASE")) ++(block > 0 ? block : cases);
            else if (word(j, "END") && (block > 0 || cases > 0)) --(block > 0 ? block : cases);
            else if (t_[j].kind == TTokenKind::Semicolon && depth <= 0 && block == 0) return j;
            else if (j > i && depth <= 0 && block == 0 &&
                     (blockOrTransactionWord(j) || setNoCount(j) || (body_ && bodySplit(j))))
                return j;
            else if (j > i && depth <= 0 && block == 0 && cases == 0 && !trigger && nextStatement(i, j, open))
                return j;
            if (j > i && depth <= 0 && !trigger) {
                // An INSERT inside a WITH's statement opens its rows in turn.
                if (word(j, "INSERT")) open = true;
                else if (word(j, "SELECT") || word(j, "VALUES") || word(j, "DEFAULT") || word(j, "EXEC") ||
                         word(j, "EXECUTE") || word(j, "UPDATE") || word(j, "DELETE"))
                    open = false;
            }
        }
        return size();
    }

    // End of the value of SET, RETURN, DECLARE or SELECT @v =, or of EXEC's arguments: the next
    // ";" or statement keyword outside parentheses and CASE ... END. A keyword first means no
    // value ("RETURN END").
    uint32_t expressionEnd(uint32_t i) const
    {
        int depth = 0;
        int cases = 0;
        for (uint32_t j = i; j < size(); ++j) {
            if (op(j, "(")) ++depth;
            else if (op(j, ")")) --depth;
            if (depth > 0) continue;
            if (t_[j].kind == TTokenKind::Semicolon) return j;
            if (word(j, "CASE")) {
                ++cases;
            } else if (word(j, "END") && cases > 0) {
                --cases;
            } else if (t_[j].kind == TTokenKind::Word &&
                       (oneOf(text(j), {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH", "SET", "RETURN", "DECLARE",
                                        "EXEC", "EXECUTE", "IF", "BEGIN", "END", "COMMIT", "ROLLBACK"}) ||
                        (word(j, "REPLACE") && !op(j + 1, "(")))) {
                return j;
            }
        }
        return size();
    }

    // A statement, a block or an IF with its statement, appended to the batch's nodes.
    uint32_t parseInto(uint32_t i)
    {
        if (word(i, "END")) syntaxError(i);
        if (word(i, "IF")) return parseIf(i);
        // SQLite's kinds of transaction are not T-SQL's.
        if (word(i, "BEGIN") && (word(i + 1, "DEFERRED") || word(i + 1, "IMMEDIATE") || word(i + 1, "EXCLUSIVE")))
            syntaxError(i + 1);
        if (word(i, "BEGIN") && !word(i + 1, "TRAN") && !word(i + 1, "TRANSACTION")) return parseBlock(i);
        TNode node;
        const uint32_t end = parseStatement(i, node);
        b_.nodes.push_back(std::move(node));
        return end;
    }

    // BEGIN <statements> END: at least one statement.
    uint32_t parseBlock(uint32_t i)
    {
        enterNested();
        const size_t first = b_.nodes.size();
        uint32_t j = i + 1;
        while (true) {
            while (j < size() && t_[j].kind == TTokenKind::Semicolon) ++j;
            if (j >= size()) syntaxError(size());
            if (word(j, "END")) break;
            j = parseInto(j);
        }
        if (b_.nodes.size() == first) syntaxError(j);
        --nesting_;
        return j + 1;
    }

    // Blocks and IFs parse by recursion: their depth is bounded so that no text can exhaust
    // the stack.
    void enterNested()
    {
        if (++nesting_ > kMaxNesting) throw ESqlError(texts::NestedTooDeeply);
    }

    uint32_t parseStatement(uint32_t i, TNode& node)
    {
        node.range.first = i;
        if (t_[i].kind == TTokenKind::Word && sqliteOnlyStatement(text(i))) syntaxError(i);
        // SQLite's temporary objects would stay with the connection for whoever uses it next. (A
        // trigger, temporary or not, is the typer's to refuse, as every trigger a client writes.)
        if (word(i, "CREATE") && (word(i + 1, "TEMP") || word(i + 1, "TEMPORARY")) && !word(i + 2, "TRIGGER"))
            throw ESqlError(texts::UnknownObjectType(std::string(text(i + 1))));
        if (word(i, "USE") && isName(i + 1)) return finish(node, TNodeKind::Use, i + 2, {name(i + 1)});
        if (setNoCount(i) && (i + 3 == size() || t_[i + 3].kind == TTokenKind::Semicolon ||
                              t_[i + 3].kind == TTokenKind::Word)) {
            node.flag = word(i + 2, "ON");
            return finish(node, TNodeKind::SetNoCount, i + 3, {});
        }
        if (word(i, "CREATE") && word(i + 1, "DATABASE")) {
            if (!isName(i + 2)) syntaxError(i + 2);
            uint32_t end = statementEnd(i);
            if (end != i + 3) syntaxError(i + 3);
            return finish(node, TNodeKind::CreateDatabase, end, {name(i + 2)});
        }
        if ((word(i, "CREATE") || word(i, "ALTER")) && (word(i + 1, "PROC") || word(i + 1, "PROCEDURE"))) {
            node.flag = word(i, "ALTER");
            return finish(node, TNodeKind::CreateProcedure, size(), {});
        }
        if (word(i, "DROP") && word(i + 1, "DATABASE")) return parseNameList(node, TNodeKind::DropDatabase, i, i + 2);
        if (word(i, "DROP") && (word(i + 1, "PROC") || word(i + 1, "PROCEDURE"))) {
            uint32_t j = i + 2;
            if (word(j, "IF") && word(j + 1, "EXISTS")) {
                node.flag = true;
                j += 2;
            }
            return parseNameList(node, TNodeKind::DropProcedure, i, j);
        }
        if (word(i, "ALTER") && word(i + 1, "TABLE")) {
            uint32_t end = statementEnd(i);
            for (uint32_t j = i + 2; j + 2 < end; ++j) {
                if ((word(j, "DISABLE") || word(j, "ENABLE")) && word(j + 1, "TRIGGER") && word(j + 2, "ALL")) {
                    if (j + 3 != end || j == i + 2) syntaxError(j + 3);
                    node.flag = word(j, "ENABLE");
                    node.table = {i + 2, j};
                    return finish(node, TNodeKind::AlterTrigger, end, {});
                }
            }
            addAlterTableEdits(i, end);
            dropClustering(i, end);
            return finishSql(node, end);
        }
        if (word(i, "EXEC") || word(i, "EXECUTE")) return parseExec(i + 1, node);
        if (word(i, "BEGIN")) {
            uint32_t j = i + 1;
            if (word(j, "TRAN") || word(j, "TRANSACTION")) j = skipTransactionName(j + 1);
            return finish(node, TNodeKind::BeginTran, j, {});
        }
        if (word(i, "COMMIT")) {
            uint32_t j = i + 1;
            if (word(j, "TRAN") || word(j, "TRANSACTION") || word(j, "WORK")) j = skipTransactionName(j + 1);
            return finish(node, TNodeKind::CommitTran, j, {});
        }
        if (word(i, "ROLLBACK")) {
            uint32_t j = i + 1;
            if (word(j, "TRAN") || word(j, "TRANSACTION") || word(j, "WORK")) ++j;
            if (!word(j, "TO")) return finish(node, TNodeKind::RollbackTran, skipTransactionName(j), {});
        }
        if (body_) {
            if (word(i, "SET") && isVariable(i + 1)) {
                if (!op(i + 2, "=")) syntaxError(i + 2);
                node.name = std::string(text(i + 1));
                uint32_t end = expressionEnd(i + 3);
                node.expr = {i + 3, end};
                if (node.expr.Empty()) syntaxError(i + 3);
                return finish(node, TNodeKind::SetVariable, end, {});
            }
            if (word(i, "RETURN")) {
                uint32_t end = expressionEnd(i + 1);
                node.expr = {i + 1, end};
                return finish(node, TNodeKind::Return, end, {});
            }
            if (word(i, "DECLARE")) return parseDeclare(i + 1, node);
            if (word(i, "SELECT") && isVariable(i + 1) && op(i + 2, "=")) return parseSelectAssign(i, node);
        }
        if ((t_[i].kind == TTokenKind::Word && !startsSqliteStatement(text(i)) && !tsqlStatement(text(i)) &&
             !word(i, "SET") && !word(i, "DECLARE") && !word(i, "RETURN")) ||
            t_[i].kind == TTokenKind::QuotedName)
            return parseExec(i, node);
        uint32_t end = statementEnd(i);
        if (word(i, "CREATE")) addCreateTableEdits(i, end);
        if (word(i, "CREATE")) dropClustering(i, end);
        return finishSql(node, end);
    }

    uint32_t finish(TNode& node, TNodeKind kind, uint32_t end, std::vector<std::string> names)
    {
        node.kind = kind;
        node.range.last = end;
        node.names = std::move(names);
        return end;
    }

    uint32_t finishSql(TNode& node, uint32_t end)
    {
        node.kind = TNodeKind::Sql;
        node.range.last = end;
        uint32_t i = node.range.first;
        if (word(i, "WITH")) {
            int depth = 0;
            for (uint32_t j = i + 1; j < end; ++j) {
                if (op(j, "(")) ++depth;
                else if (op(j, ")")) --depth;
                else if (depth == 0 && t_[j].kind == TTokenKind::Word &&
                         oneOf(text(j), {"SELECT", "VALUES", "INSERT", "UPDATE", "DELETE", "REPLACE"})) {
                    i = j;
                    break;
                }
            }
        }
        node.dml = word(i, "INSERT") || word(i, "UPDATE") || word(i, "DELETE") || word(i, "REPLACE");
        return end;
    }

    uint32_t skipTransactionName(uint32_t j) const
    {
        if (isVariable(j) || (j < size() && t_[j].kind == TTokenKind::QuotedName)) return j + 1;
        if (j < size() && t_[j].kind == TTokenKind::Word && !startsSqliteStatement(text(j)) &&
            !sqliteOnlyStatement(text(j)) &&
            !oneOf(text(j), {"USE", "IF", "EXEC", "EXECUTE", "SET", "DECLARE", "RETURN"}))
            return j + 1;
        return j;
    }

    // The IF node, then the nodes of its statement; the IF passes over them when its condition
    // fails.
    uint32_t parseIf(uint32_t i)
    {
        TNode node;
        node.kind = TNodeKind::IfExists;
        node.range.first = i;
        uint32_t j = i + 1;
        if (word(j, "NOT")) {
            node.flag = true;
            ++j;
        }
        if (!word(j, "EXISTS") || !op(j + 1, "(")) throw ESqlError("Only IF [NOT] EXISTS (...) conditions are supported.");
        uint32_t close = closeOf(j + 1);
        if (close >= size()) syntaxError(j + 1);
        node.expr = {j + 1, close + 1};
        if (close + 1 >= size() || t_[close + 1].kind == TTokenKind::Semicolon) syntaxError(close);
        const size_t at = b_.nodes.size();
        b_.nodes.push_back(std::move(node));
        enterNested();
        const uint32_t end = parseInto(close + 1);
        --nesting_;
        b_.nodes[at].range.last = end;
        b_.nodes[at].skip = static_cast<uint32_t>(b_.nodes.size());
        return end;
    }

    uint32_t parseNameList(TNode& node, TNodeKind kind, uint32_t i, uint32_t j)
    {
        uint32_t end = statementEnd(i);
        std::vector<std::string> names;
        while (true) {
            if (j >= end || !isName(j)) syntaxError(j);
            // A dbo. prefix names the same object.
            if (op(j + 1, ".") && isName(j + 2)) {
                names.push_back(name(j + 2));
                j += 3;
            } else {
                names.push_back(name(j));
                ++j;
            }
            if (j == end) break;
            if (!op(j, ",")) syntaxError(j);
            ++j;
        }
        return finish(node, kind, end, std::move(names));
    }

    uint32_t parseExec(uint32_t j, TNode& node)
    {
        node.kind = TNodeKind::Exec;
        if (isVariable(j) && op(j + 1, "=")) {
            node.returnVariable = std::string(text(j));
            j += 2;
        }
        if (!isName(j)) syntaxError(j);
        std::vector<std::string> parts{name(j++)};
        while (op(j, ".")) {
            if (isName(j + 1)) {
                parts.push_back(name(j + 1));
                j += 2;
            } else if (op(j + 1, ".")) {
                parts.push_back("dbo");
                ++j;
            } else {
                syntaxError(j);
            }
        }
        node.name = parts.back();
        if (parts.size() >= 3) node.qualifier = parts[parts.size() - 3];
        // The arguments are expressions: the next statement keyword ends them.
        const uint32_t end = expressionEnd(j);
        while (j < end) {
            TExecArg arg;
            if (isVariable(j) && op(j + 1, "=")) {
                arg.name = std::string(text(j));
                j += 2;
            }
            uint32_t start = j;
            int depth = 0;
            while (j < end) {
                if (op(j, "(")) ++depth;
                else if (op(j, ")")) --depth;
                else if (depth == 0 && op(j, ",")) break;
                ++j;
            }
            uint32_t valueEnd = j;
            if (valueEnd > start && (word(valueEnd - 1, "OUTPUT") || word(valueEnd - 1, "OUT"))) {
                arg.output = true;
                --valueEnd;
            }
            if (valueEnd == start) syntaxError(start);
            arg.value = {start, valueEnd};
            node.args.push_back(std::move(arg));
            if (j < end) ++j;  // the ","
            if (j == end && op(end - 1, ",")) syntaxError(end);
        }
        node.range.last = end;
        return end;
    }

    uint32_t parseDeclare(uint32_t j, TNode& node)
    {
        node.kind = TNodeKind::Declare;
        if (!isVariable(j)) syntaxError(j);
        node.name = std::string(text(j++));
        if (word(j, "AS")) ++j;
        if (j >= size() || !isName(j) ||
            (t_[j].kind == TTokenKind::Word &&
             (bodySplit(j) || oneOf(text(j), {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH", "BEGIN", "END",
                                              "COMMIT", "ROLLBACK"}))))
            syntaxError(j);
        const TTypeName type = ReadTypeName(b_.text, t_, j, size());
        node.type = type.text;
        j = type.end;
        uint32_t end = j;
        if (op(j, "=")) {
            end = expressionEnd(j + 1);
            // In a list, the value ends at the comma before the next variable.
            int depth = 0;
            for (uint32_t k = j + 1; k < end; ++k) {
                if (op(k, "(")) ++depth;
                else if (op(k, ")")) --depth;
                else if (depth == 0 && op(k, ",")) {
                    end = k;
                    break;
                }
            }
            node.expr = {j + 1, end};
            if (node.expr.Empty()) syntaxError(j + 1);
        }
        if (op(end, ",")) {
            // DECLARE @a int, @b int: the rest becomes a DECLARE of its own.
            node.range.last = end;
            b_.nodes.push_back(node);
            node = TNode{};
            node.range.first = end + 1;
            return parseDeclare(end + 1, node);
        }
        node.range.last = end;
        return end;
    }

    uint32_t parseSelectAssign(uint32_t i, TNode& node)
    {
        node.kind = TNodeKind::SelectAssign;
        const uint32_t end = expressionEnd(i + 1);
        uint32_t j = i + 1;
        while (j < end) {
            if (!isVariable(j) || !op(j + 1, "=")) syntaxError(j);
            std::string var(text(j));
            uint32_t start = j + 2;
            int depth = 0;
            j = start;
            while (j < end) {
                if (op(j, "(")) ++depth;
                else if (op(j, ")")) --depth;
                else if (depth == 0 && (op(j, ",") ||
                                        (t_[j].kind == TTokenKind::Word &&
                                         oneOf(text(j), {"FROM", "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "UNION",
                                                         "EXCEPT", "INTERSECT", "WINDOW"}))))
                    break;
                ++j;
            }
            if (j == start) syntaxError(start);
            node.assigns.emplace_back(std::move(var), TRange{start, j});
            if (op(j, ",")) {
                ++j;
                continue;
            }
            break;
        }
        node.tail = {j, end};
        node.range.last = end;
        return end;
    }

    void setEdit(uint32_t at, TEdit edit)
    {
        if (b_.editAt[at] >= 0) {
            b_.edits[static_cast<size_t>(b_.editAt[at])] = std::move(edit);
        } else {
            b_.editAt[at] = static_cast<int32_t>(b_.edits.size());
            b_.edits.push_back(std::move(edit));
        }
    }

    // The edit of token at, made to write the token as it stands when it has none.
    TEdit& editOf(uint32_t at)
    {
        if (b_.editAt[at] < 0) {
            TEdit keep;
            keep.keep = true;
            setEdit(at, std::move(keep));
        }
        return b_.edits[static_cast<size_t>(b_.editAt[at])];
    }

    void appendAfter(uint32_t at, std::string_view text) { editOf(at).append += text; }

    // Bracketed names, 0x literals, dbo. prefixes and three-part names, wherever they are (the
    // typer reads N'' literals itself).
    void addNameEdits()
    {
        for (uint32_t i = 0; i < size(); ++i) {
            const TToken& tok = t_[i];
            // SQLite's X'..' bytes and `name` are no T-SQL, whose lexer reads neither.
            if (tok.kind == TTokenKind::Blob)
                throw ESqlError(RefusalText(TRefusal::Syntax, {text(i).substr(1)}));
            if (tok.kind == TTokenKind::QuotedName && text(i).front() == '`')
                throw ESqlError(RefusalText(TRefusal::Syntax, {"`"}));
            // Nor SQLite's numbered and named parameters (?1, :name, $name): a request's
            // parameters are its plain ? markers, in order.
            if ((tok.kind == TTokenKind::Parameter && tok.len > 1) || tok.kind == TTokenKind::NamedParameter)
                throw ESqlError(RefusalText(TRefusal::Syntax, {text(i)}));
            if (tok.kind == TTokenKind::QuotedName && text(i).front() == '[') {
                setEdit(i, replacement(1, QuoteName(name(i))));
            } else if (tok.kind == TTokenKind::Number && text(i).size() >= 2 && text(i)[0] == '0' &&
                       (text(i)[1] == 'x' || text(i)[1] == 'X')) {
                setEdit(i, replacement(1, binaryLiteral(text(i).substr(2))));
            }
        }
        for (uint32_t i = 0; i < size(); ++i) {
            if (!isName(i) || (i > 0 && op(i - 1, "."))) continue;
            std::string db = name(i);
            if (op(i + 1, ".") && op(i + 2, ".") && isName(i + 3)) {
                setEdit(i, databaseEdit(3, db, db + ".." + name(i + 3)));
                i += 3;
            } else if (op(i + 1, ".") && isName(i + 2) && vcl::SameText(name(i + 2), "dbo") && op(i + 3, ".") &&
                       isName(i + 4)) {
                setEdit(i, databaseEdit(4, db, db + ".dbo." + name(i + 4)));
                i += 4;
            } else if (vcl::SameText(db, "dbo") && tok(i).kind == TTokenKind::Word && op(i + 1, ".") && isName(i + 2)) {
                TEdit strip = replacement(2, {});
                strip.reference = db + "." + name(i + 2);
                setEdit(i, std::move(strip));
                i += 2;
            }
        }
    }

    const TToken& tok(uint32_t i) const { return t_[i]; }

    // CREATE [TEMP] TABLE name (column definitions): text columns ignore case unless they
    // name a collation, and an IDENTITY column becomes INTEGER PRIMARY KEY AUTOINCREMENT.
    void addCreateTableEdits(uint32_t i, uint32_t end)
    {
        uint32_t j = i + 1;
        if (word(j, "TEMP") || word(j, "TEMPORARY")) ++j;
        if (!word(j, "TABLE")) return;
        while (j < end && !op(j, "(")) {
            if (word(j, "AS")) return;
            ++j;
        }
        if (j >= end) return;
        uint32_t close = closeOf(j);
        if (close >= end) return;
        std::vector<TRange> defs;
        uint32_t start = j + 1;
        int depth = 0;
        for (uint32_t k = j + 1; k < close; ++k) {
            if (op(k, "(")) ++depth;
            else if (op(k, ")")) --depth;
            else if (depth == 0 && op(k, ",")) {
                defs.push_back({start, k});
                start = k + 1;
            }
        }
        defs.push_back({start, close});
        bool identity = false;
        for (TRange def : defs)
            for (uint32_t k = def.first; k < def.last; ++k)
                if (word(k, "IDENTITY")) identity = true;
        // The columns of a table's PRIMARY KEY (a, b) constraint.
        std::vector<std::string> keyColumns;
        for (TRange def : defs) {
            uint32_t k = def.first;
            if (word(k, "CONSTRAINT")) k += 2;
            if (!word(k, "PRIMARY") || !word(k + 1, "KEY")) continue;
            k += 2;
            if (word(k, "CLUSTERED") || word(k, "NONCLUSTERED")) ++k;
            if (!op(k, "(")) continue;
            for (uint32_t c = k + 1; c < def.last && !op(c, ")"); ++c)
                if (isName(c) && (op(c - 1, "(") || op(c - 1, ","))) keyColumns.push_back(name(c));
        }
        for (TRange def : defs) addColumnEdits(def, identity, keyColumns);
    }

    // CLUSTERED and NONCLUSTERED of a PRIMARY KEY, a UNIQUE constraint or CREATE [UNIQUE] INDEX
    // say how SQL Server lays the rows out; the engine keeps every table in its own order and
    // the key or uniqueness is the same: the words are left out.
    void dropClustering(uint32_t i, uint32_t end)
    {
        for (uint32_t j = i + 1; j < end; ++j) {
            if (!word(j, "CLUSTERED") && !word(j, "NONCLUSTERED")) continue;
            const bool key = (word(j - 1, "KEY") && j >= 2 && word(j - 2, "PRIMARY")) || word(j - 1, "UNIQUE");
            const bool index = word(j + 1, "INDEX") && (j == i + 1 || (j == i + 2 && word(i + 1, "UNIQUE")));
            if (key || index) setEdit(j, replacement(1, {}));
        }
    }

    void addAlterTableEdits(uint32_t i, uint32_t end)
    {
        for (uint32_t j = i + 2; j < end; ++j) {
            if (word(j, "ADD")) {
                uint32_t k = j + 1;
                if (word(k, "COLUMN")) ++k;
                if (!word(k, "CONSTRAINT") && !word(k, "PRIMARY") && !word(k, "UNIQUE") && !word(k, "CHECK") &&
                    !word(k, "FOREIGN"))
                    addColumnEdits({k, end}, false, {});
                return;
            }
        }
    }

    // keyColumns: those of the table's PRIMARY KEY constraint, which are NOT NULL as every key
    // column is in SQL Server (SQLite lets NULL into a key that is not the rowid).
    void addColumnEdits(TRange def, bool tableHasIdentity, const std::vector<std::string>& keyColumns)
    {
        if (def.Empty()) return;
        const uint32_t s = def.first;
        if (word(s, "PRIMARY") && word(s + 1, "KEY") && tableHasIdentity) {
            // The identity column is the key now; the declared key stays unique.
            setEdit(s, replacement(2, "UNIQUE"));
            return;
        }
        if (word(s, "CONSTRAINT") || word(s, "PRIMARY") || word(s, "UNIQUE") || word(s, "CHECK") ||
            word(s, "FOREIGN"))
            return;
        uint32_t t = s + 1;
        std::string typeName;
        while (t < def.last && isName(t) && !(t_[t].kind == TTokenKind::Word && constraintWord(text(t)))) {
            typeName += name(t) + " ";
            ++t;
        }
        const uint32_t typeFirst = s + 1;
        if (t > typeFirst && op(t, "(")) t = std::min(closeOf(t) + 1, def.last);
        const uint32_t typeLast = t;
        // The type in SQL Server's own spelling where it is written in another ([int], integer,
        // national character varying(n)...), so that the schema holds the name it reads.
        std::string spelled;
        if (typeLast > typeFirst) {
            const TTypeName type = ReadTypeName(b_.text, t_, typeFirst, typeLast);
            auto blankless = [](std::string_view v) {
                std::string out;
                for (char c : v)
                    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
                return out;
            };
            // integer is int, a key of it too (SQLite would make INTEGER PRIMARY KEY its row id,
            // of eight bytes and never NULL).
            if (type.end == typeLast && blankless(type.text) != blankless(b_.Source({typeFirst, typeLast})))
                spelled = type.text;
        }
        // AUTOINCREMENT is SQLite's; T-SQL numbers rows with IDENTITY, which becomes it.
        for (uint32_t k = typeLast; k < def.last; ++k)
            if (word(k, "AUTOINCREMENT")) syntaxError(k);
        bool collate = false;
        uint32_t identityAt = def.last;
        int depth = 0;
        for (uint32_t k = typeLast; k < def.last; ++k) {
            if (op(k, "(")) ++depth;
            if (op(k, ")")) --depth;
            // The column's collation, one of SQL Server's, is the engine's that compares as it
            // does (a COLLATE inside a CHECK or DEFAULT is the typer's).
            if (depth == 0 && word(k, "COLLATE")) {
                collate = true;
                if (k + 1 < def.last && isName(k + 1)) {
                    // A binary one keeps SQL Server's name before the engine's, for messages.
                    const std::string engine = EngineCollation(name(k + 1));
                    setEdit(k + 1, replacement(1, engine == "BINARY" ? CollationComment(name(k + 1)) + " " + engine : engine));
                }
            }
            if (word(k, "IDENTITY")) identityAt = k;
        }
        if (identityAt < def.last) {
            uint32_t identityEnd = identityAt + 1;
            if (op(identityEnd, "(")) identityEnd = std::min(closeOf(identityEnd) + 1, def.last);
            // The row id is INTEGER to the engine; a narrower integer keeps its type in a comment.
            if (typeLast > typeFirst) {
                const std::string comment =
                    IdentityTypeComment(TypeOfDeclared(ReadTypeName(b_.text, t_, typeFirst, typeLast).text));
                setEdit(typeFirst, replacement(typeLast - typeFirst, comment.empty() ? "INTEGER" : "INTEGER " + comment));
            } else
                appendAfter(s, " INTEGER");
            for (uint32_t k = typeLast; k + 1 < def.last; ++k)
                if (word(k, "PRIMARY") && word(k + 1, "KEY")) setEdit(k, replacement(2, {}));
            setEdit(identityAt, replacement(identityEnd - identityAt, "PRIMARY KEY AUTOINCREMENT"));
            return;
        }
        const bool nocase = !collate && typeLast > typeFirst && IsTextType(typeName);
        bool key = false, notNull = false;
        for (uint32_t k = typeLast; k < def.last; ++k) {
            if (word(k, "PRIMARY") && word(k + 1, "KEY")) key = true;
            if (word(k, "NOT") && word(k + 1, "NULL")) notNull = true;
        }
        for (const std::string& column : keyColumns) key = key || vcl::SameText(column, name(s));
        const std::string keyNotNull = key && !notNull ? " NOT NULL" : "";
        if (!spelled.empty()) {
            setEdit(typeFirst, replacement(typeLast - typeFirst, spelled + (nocase ? " COLLATE NOCASE" : "") + keyNotNull));
        } else {
            if (nocase) appendAfter(typeLast - 1, " COLLATE NOCASE");
            if (!keyNotNull.empty()) appendAfter(typeLast > typeFirst ? typeLast - 1 : s, keyNotNull);
        }
    }

    static constexpr int kMaxNesting = 128;

    TBatch& b_;
    const std::vector<TToken>& t_;
    const bool body_;
    int nesting_ = 0;  // blocks and IFs open around the statement being parsed
};

}  // namespace

std::string TBatch::Source(TRange range) const
{
    if (range.Empty()) return {};
    size_t from = tokens[range.first].pos;
    const TToken& last = tokens[range.last - 1];
    return text.substr(from, last.pos + last.len - from);
}

size_t TBatch::Bytes() const
{
    size_t bytes = sizeof(TBatch) + text.capacity() + tokens.capacity() * sizeof(TToken) +
                   nodes.capacity() * sizeof(TNode) + edits.capacity() * sizeof(TEdit) +
                   editAt.capacity() * sizeof(int32_t);
    for (const TEdit& e : edits) bytes += e.text.capacity() + e.append.capacity() + e.reference.capacity();
    for (const TNode& n : nodes)
        bytes += n.names.capacity() * sizeof(std::string) + n.args.capacity() * sizeof(TExecArg) +
                 n.assigns.capacity() * sizeof(n.assigns[0]);
    return bytes;
}

std::shared_ptr<const TBatch> ParseBatch(std::string text, TParseMode mode)
{
    auto batch = std::make_shared<TBatch>();
    batch->text = std::move(text);
    batch->tokens = Tokenize(batch->text);
    // Every client text passes here, and a name SQL Server would not take is a fault of the
    // whole batch before any of it runs.
    RefuseLongIdentifiers(batch->text, batch->tokens);
    TParser(*batch, mode == TParseMode::Body).Run(mode != TParseMode::Expression);
    return batch;
}

TEmitted Emit(const TBatch& batch, const std::vector<TPiece>& pieces, const TSchemaResolver& resolver)
{
    TEmitted out;
    // Room for this statement's own text, not the batch's: a batch of many statements would
    // take (and give back) its whole size for each.
    size_t size = 16;
    for (const TPiece& piece : pieces) {
        if (!piece.isRange) size += piece.literal.size() + 1;
        else if (!piece.range.Empty())
            size += batch.tokens[piece.range.last - 1].pos + batch.tokens[piece.range.last - 1].len -
                    batch.tokens[piece.range.first].pos + 1;
    }
    out.sql.reserve(size + size / 8);
    for (const TPiece& piece : pieces) {
        if (!piece.isRange) {
            if (!out.sql.empty() && out.sql.back() != ' ') out.sql += ' ';
            out.sql += piece.literal;
            continue;
        }
        if (piece.range.Empty()) continue;
        if (!out.sql.empty() && out.sql.back() != ' ') out.sql += ' ';
        size_t prevEnd = batch.tokens[piece.range.first].pos;
        for (uint32_t i = piece.range.first; i < piece.range.last;) {
            const TToken& tok = batch.tokens[i];
            out.sql.append(batch.text, prevEnd, tok.pos - prevEnd);
            int32_t e = batch.editAt[i];
            if (e >= 0) {
                const TEdit& edit = batch.edits[static_cast<size_t>(e)];
                if (edit.keep) {
                    if (tok.kind == TTokenKind::Parameter) {
                        out.sql += '?';
                        out.params.push_back(tok.param);
                    } else {
                        out.sql.append(batch.text, tok.pos, tok.len);
                    }
                } else if (edit.database) {
                    out.sql += resolver(edit.text, edit.reference);
                    out.sql += '.';
                } else {
                    out.sql += edit.text;
                }
                if (!edit.reference.empty() && i + edit.span < batch.tokens.size())
                    out.written.emplace_back(NameOf(batch.text, batch.tokens[i + edit.span]), edit.reference);
                out.sql += edit.append;
                uint32_t span = edit.keep ? 1 : std::min<uint32_t>(edit.span, piece.range.last - i);
                const TToken& last = batch.tokens[i + span - 1];
                prevEnd = last.pos + last.len;
                i += span;
                continue;
            }
            if (tok.kind == TTokenKind::Parameter) {
                out.sql += '?';
                out.params.push_back(tok.param);
            } else {
                out.sql.append(batch.text, tok.pos, tok.len);
            }
            prevEnd = tok.pos + tok.len;
            ++i;
        }
    }
    return out;
}

bool IsTextType(std::string_view declaredType)
{
    std::string upper = vcl::UpperCase(declaredType);
    return upper.find("CHAR") != std::string::npos || upper.find("CLOB") != std::string::npos ||
           upper.find("TEXT") != std::string::npos;
}

}  // namespace sqlserver
