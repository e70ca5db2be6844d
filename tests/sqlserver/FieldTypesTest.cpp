/*
 * Checks MapDeclaredType against a table of declared column types, comparing the field type, size,
 * precision and scale it returns for each row.
 */
#include <gtest/gtest.h>

#include "platform/sqlserver/FieldTypes.h"

using namespace sqlserver;
using F = TSqlFieldType;

TEST(FieldTypes, MapsDeclaredTypesAsTheProviderDoes)
{
    struct Case {
        const char* declared;
        F type;
        int size, precision, scale;
    };
    // A length in parentheses lands in size, so varchar(40) expects 40, while decimal(12, 2)
    // expects precision 12, scale 2 and size 0. Bare names can still carry numbers: numeric
    // expects 18 and 0, money 19 and 4, uniqueidentifier size 38. Mixed-case rows pin down
    // case-insensitive matching.
    const Case cases[] = {
        {"int", F::ftInteger, 0, 0, 0},
        {"INTEGER", F::ftInteger, 0, 0, 0},
        {"smallint", F::ftSmallint, 0, 0, 0},
        {"tinyint", F::ftWord, 0, 0, 0},
        {"bigint", F::ftLargeint, 0, 0, 0},
        {"bit", F::ftBoolean, 0, 0, 0},
        {"varchar(40)", F::ftString, 40, 0, 0},
        {"char(1)", F::ftString, 1, 0, 0},
        {"text", F::ftString, 0, 0, 0},
        {"nvarchar(20)", F::ftWideString, 20, 0, 0},
        {"datetime", F::ftDateTime, 0, 0, 0},
        {"decimal(12, 2)", F::ftBCD, 0, 12, 2},
        {"numeric", F::ftBCD, 0, 18, 0},
        {"money", F::ftCurrency, 0, 19, 4},
        {"float", F::ftFloat, 0, 0, 0},
        {"real", F::ftFloat, 0, 0, 0},
        {"varbinary(16)", F::ftVarBytes, 16, 0, 0},
        {"binary(8)", F::ftBytes, 8, 0, 0},
        {"image", F::ftBlob, 0, 0, 0},
        {"BLOB", F::ftBlob, 0, 0, 0},
        {"uniqueidentifier", F::ftGuid, 38, 0, 0},
        {"mediumint", F::ftInteger, 0, 0, 0},
        {"CHARACTER VARYING(9)", F::ftString, 9, 0, 0},
        {"", F::ftUnknown, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TTypeInfo info = MapDeclaredType(c.declared);
        // EXPECT_EQ doesn't stop the test, so one run reports every mismatching row; the streamed
        // declaration tells which row failed.
        EXPECT_EQ(info.type, c.type) << c.declared;
        EXPECT_EQ(info.size, c.size) << c.declared;
        EXPECT_EQ(info.precision, c.precision) << c.declared;
        EXPECT_EQ(info.scale, c.scale) << c.declared;
    }
}
