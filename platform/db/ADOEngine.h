// Internals of the ADO classes: how they talk to the local server's engine (values, rowsets,
// errors, the batch resolver). Not for use outside platform/db.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/ADODB.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlSession.h"

namespace vcl::ado {

// ADO's own texts for the failures the ADO classes report themselves.
inline constexpr const char* SObjectOpen = "Operation is not allowed when the object is open.";
inline constexpr const char* SCloseInTransaction =
    "Connection object cannot be explicitly closed while in a transaction.";
inline constexpr const char* SNoBaseTable = "Insufficient base table information for updating or refreshing.";
inline constexpr const char* STooManyRows =
    "Key column information is insufficient or incorrect. Too many rows were affected by update.";
inline constexpr const char* SNoResultSet = "CommandText does not return a result set";
inline constexpr const char* SNoCommandText = "Command text was not set for the command object.";
inline constexpr const char* SProviderSource = "Microsoft OLE DB Provider for SQL Server";

inline constexpr int32_t kHrFail = int32_t(0x80004005);
inline constexpr int32_t kHrObjectOpen = int32_t(0x800A0E79);
inline constexpr int32_t kHrInTransaction = int32_t(0x800A0CAE);
inline constexpr int32_t kHrTimeout = int32_t(0x80040E31);
inline constexpr int32_t kHrRowNotLocated = int32_t(0x80040E38);
inline constexpr int32_t kHrNoCommand = int32_t(0x80040E0C);

[[noreturn]] void RaiseOle(const std::string& message, int32_t code = kHrFail);

// Runs work, raising an engine failure as EOleException with the engine's message (the way
// the provider's errors reach an ADO client).
template <class F>
auto EngineCall(F&& work) -> decltype(work())
{
    try {
        return work();
    } catch (const sqlserver::ESqlError& e) {
        RaiseOle(e.Message(), e.Message() == sqlserver::texts::QueryTimeout ? kHrTimeout : kHrFail);
    }
}

// The data-access layer's field type of an engine column's or parameter's type: the one of the
// same name, whose ordinal is the engine's (checked while compiling, in ADOEngine.cpp).
TFieldType EngineFieldType(sqlserver::TSqlFieldType type);

// Sets a session's command time-out for a scope and restores the one before.
class TTimeoutScope {
public:
    TTimeoutScope(sqlserver::TSession& session, int seconds);
    ~TTimeoutScope();
    TTimeoutScope(const TTimeoutScope&) = delete;
    TTimeoutScope& operator=(const TTimeoutScope&) = delete;

private:
    sqlserver::TSession& session_;
    int previous_;
};

// A value for the engine: texts stay texts (the engine's column affinity converts them);
// booleans are 1 and 0 (also the texts "true" and "false" of a boolean parameter); date-times
// are their SqlDateTimeText (milliseconds kept); currency and BCD numbers are exact decimals
// (money at scale 4), and so is the text of a money or decimal parameter that spells a number;
// byte strings are blobs; Empty and Null are null. The value carries SQL Server's type of
// dataType, as ADO declares a parameter to the server (TValue::Type): currency money, BCD a
// decimal of the value's own precision and scale, float float, the integer types theirs, a
// date-time's (ftDateTime, ftTimeStamp, ftDate) text datetime; the engine converts the value to
// it (a text that is no such number, or no date SQL Server reads, fails there). Text, bytes, a
// date type's number, and ftUnknown declare none.
sqlserver::TValue ToEngineValue(const Variant& value, TFieldType dataType = ftUnknown);
// A value from the engine for a parameter of the given type: money and decimals exactly (a
// legacy real through its shortest text); a value beyond money's range raises the server's
// overflow text.
Variant FromEngineValue(const sqlserver::TValue& value, TFieldType dataType);

// Binds a statement's ":name" markers to parameters: the text with "?" markers and the
// values in marker order. With parseMarkers false the text goes as it is and the parameters
// bind in list order. Raises "Parameter '<name>' not found" for a marker without parameter.
std::pair<std::string, std::vector<sqlserver::TValue>> BindStatement(std::string_view text,
                                                                     const TParameters& parameters,
                                                                     bool parseMarkers);
// The procedure call's arguments from parameters, and the values it gave back written into
// the output, input-output and return-value parameters.
std::vector<sqlserver::TProcParam> ProcedureArguments(const TParameters& parameters);
void WriteBackOutputs(TParameters& parameters, const std::vector<sqlserver::TProcParam>& results);

// Reads the rowset the cursor stands on, to its last row, into a new recordset. Columns keep
// the engine's base catalog, table and column, key, nullability, identity and writability;
// texts and byte strings whose size the engine does not know get the longest value's size.
RecordsetPtr ReadRowset(sqlserver::TCursor& cursor);
// Runs the cursor's command to its end: the first rowset with every further one chained
// behind it (with the counts in between), or null; readRows false drops every row. Gives the
// sum of the counts of the command's statements (-1 when none) in recordsAffected.
RecordsetPtr ReadResults(sqlserver::TCursor& cursor, bool readRows, int64_t& recordsAffected);

// Writes pending rows of a recordset to the session's database, all or nothing (see
// TCustomADODataSet::UpdateBatch). On success the rows are accepted (identity values filled
// in); on failure they stay pending as they were and the failure passes on.
class TADOResolver : public TBatchResolver {
public:
    TADOResolver(sqlserver::TSession& session, int commandTimeout) : session_(session), timeout_(commandTimeout) {}
    void ApplyUpdates(Recordset& recordset, const std::vector<RowId>& rows) override;

private:
    sqlserver::TSession& session_;
    int timeout_;
};

}  // namespace vcl::ado
