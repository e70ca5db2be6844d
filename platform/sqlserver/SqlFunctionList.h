// The functions a statement may call, one row each: its T-SQL name, how many arguments it takes,
// the rule of the typer that types and rewrites a call (SqlTypingCalls.cpp), its properties, and
// the engine's function the call becomes where the engine has one of its own (SqlFunctions.cpp
// registers each such row on every connection, with the row's counts of arguments). A name
// outside the list is refused as SQL Server refuses a function it does not have.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace sqlserver {

// The typer's rule of a call.
enum class TFn : uint8_t {
    Sum,           // SUM, AVG
    MinMax,        // MIN, MAX
    Count,         // COUNT
    Abs,           // ABS
    Round,         // ROUND(value, places [, function])
    CeilingFloor,  // CEILING, FLOOR
    IsNull,        // ISNULL(value, replacement)
    Coalesce,      // COALESCE(value, ...)
    NullIf,        // NULLIF(a, b)
    Iif,           // IIF(condition, a, b): a CASE
    Log,           // LOG (natural), LOG10
    Text,          // UPPER, LOWER, LTRIM, RTRIM, REPLACE: text of text
    Len,           // LEN: characters without trailing blanks
    DataLength,    // DATALENGTH: the bytes a value takes
    Substring,     // SUBSTRING(text, start, length)
    Char,          // CHAR(code)
    GetDate,       // GETDATE()
    DateDiff,      // DATEDIFF(part, from, to)
    DatePart,      // DATEADD(part, n, date), DATEPART and DATENAME(part, date), YEAR, MONTH, DAY, ISDATE(date)
    Identity,      // SCOPE_IDENTITY(), @@IDENTITY
    TranCount,     // @@TRANCOUNT
    Ranking,       // ROW_NUMBER, RANK, DENSE_RANK, NTILE(n)
    Distribution,  // PERCENT_RANK, CUME_DIST
    Handed,        // LAG, LEAD, FIRST_VALUE, LAST_VALUE: a value of another row
    ShimFloat,     // CONVERT(float, ...) as earlier builds' shim wrote it in stored views (mw_float)
    ShimDate,      // + and - inside it there (mw_add, mw_sub)
    Raise,         // RAISE(...) of a trigger's body
};

struct TFunctionRow {
    // Properties.
    static constexpr uint8_t kAggregate = 1;      // reads a group's rows (or a window's)
    static constexpr uint8_t kWindow = 2;         // only over an ordered window (OVER (... ORDER BY ...))
    static constexpr uint8_t kConnection = 4;     // call reads its connection's state
    static constexpr uint8_t kNotConstant = 8;    // call may give another value for the same arguments

    std::string_view name;  // lower case
    int8_t least = 0;       // arguments
    int8_t most = 0;        // -1: any number
    TFn fn;
    uint8_t properties = 0;
    // The engine's function a call becomes (the rule writes it), or "" where the rule writes a
    // form of its own or of SQLite's.
    const char* engine = "";
    // The engine function's code, when the engine has one under that name; null otherwise.
    void (*call)(sqlite3_context*, int, sqlite3_value**) = nullptr;
    // The engine function takes arguments up to this many when more than the call's (0: most).
    int8_t engineMost = 0;
};

// The row of a function by its name in lower case; null when it has none.
const TFunctionRow* FindFunction(std::string_view name);
std::span<const TFunctionRow> FunctionRows();
// Whether a name (lower case) is one of T-SQL's built-in functions that the list does not hold:
// a call of one is refused as a function the local server does not run, not as one SQL Server
// does not have.
bool IsUnservedFunction(std::string_view name);

}  // namespace sqlserver
