// What a result set's columns are, in the terms the data-access layer's fields use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sqlserver {

// Field types with the ordinals of the component library's TFieldType (the ADO layer converts
// each by name and checks its ordinal while compiling). Only the kinds the engine gives are named.
enum class TSqlFieldType : uint8_t {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftWideString = 24,
    ftLargeint = 25,
    ftVariant = 32,
    ftGuid = 35,
};

// The type a declared column type gives.
struct TTypeInfo {
    TSqlFieldType type = TSqlFieldType::ftUnknown;  // ftUnknown: nothing declared
    int size = 0;       // strings: characters, 0 when no length is declared; bytes: bytes
    int precision = 0;  // BCD and currency: digits
    int scale = 0;      // BCD and currency: digits after the point
};

// Maps a declared type ("varchar(40)", "decimal(12,2)", "money", "int"...) as SQL Server's
// provider maps its types: int -> ftInteger, smallint -> ftSmallint, tinyint -> ftWord,
// bigint -> ftLargeint, bit/boolean -> ftBoolean, float/real/double -> ftFloat, money ->
// ftCurrency (19,4), smallmoney -> ftCurrency (10,4), decimal/numeric(p,s) -> ftBCD (p,s;
// 18,0 when not given), datetime/smalldatetime/timestamp -> ftDateTime, date -> ftDate,
// time -> ftTime, char/varchar/text -> ftString (size n), nchar/nvarchar/ntext -> ftWideString,
// binary(n) -> ftBytes, varbinary(n) -> ftVarBytes, image/blob -> ftBlob, uniqueidentifier ->
// ftGuid (38), sql_variant -> ftVariant. Other names follow SQLite's affinity rules (INT ->
// integer, CHAR/CLOB/TEXT -> string, REAL/FLOA/DOUB -> float, otherwise BCD); an empty
// declaration gives ftUnknown.
TTypeInfo MapDeclaredType(std::string_view declared);

// One column of a result set.
struct TColumn {
    std::string name;
    TSqlFieldType type = TSqlFieldType::ftString;
    int size = 0;
    int precision = 0;
    int scale = 0;
    std::string declaredType;  // as declared in the table, "" for an expression
    std::string baseCatalog;   // the database of the base table; "" for an expression
    std::string baseTable;     // "" for an expression
    std::string baseColumn;
    bool key = false;          // part of the base table's primary key
    bool nullable = true;
    bool autoIncrement = false;  // an identity column (INTEGER PRIMARY KEY AUTOINCREMENT)
    bool writable = false;       // a base column that an update may set (not identity, not an expression)
};

}  // namespace sqlserver
