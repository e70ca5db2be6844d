// The reference the read benchmarks measure against: a plain sqlite3_step loop over a table,
// reading every value by its storage class as a data layer must.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>

namespace benchref {

inline double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Reads every value the way a data layer must: by its storage class.
inline uint64_t RawRead(sqlite3* db)
{
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "select * from Bench", -1, &stmt, nullptr);
    uint64_t sum = 0;
    const int columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER: sum += static_cast<uint64_t>(sqlite3_column_int64(stmt, c)); break;
            case SQLITE_FLOAT: sum += static_cast<uint64_t>(sqlite3_column_double(stmt, c)); break;
            case SQLITE_TEXT:
                sum += reinterpret_cast<const unsigned char*>(sqlite3_column_text(stmt, c))[0];
                sum += static_cast<uint64_t>(sqlite3_column_bytes(stmt, c));
                break;
            case SQLITE_BLOB:
                sum += static_cast<uint64_t>(sqlite3_column_bytes(stmt, c));
                sqlite3_column_blob(stmt, c);
                break;
            default: break;
            }
        }
    }
    sqlite3_finalize(stmt);
    return sum;
}

}  // namespace benchref
