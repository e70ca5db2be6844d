// What the shell hands the finance export library Zaz.dll: one record, by address, to its
// entry "OutPutZAZText_MSSQL". The address fields are pointer-sized; a text field is a
// zero-terminated 8-bit text or null for an empty text, valid until the call returns.
#pragma once

#include <cstdint>

struct TZazRecord {
    int32_t AccSetID;               // the open account set's id
    const char* CatalogueServer;    // "." on a single machine
    const char* CatalogueDatabase;  // database prefix + "MWACCSET"
    const char* AccSetServer;
    const char* AccSetDatabase;     // database prefix + the account set's name
    const char* SQLLogin;
    const char* SQLPassword;
    void* DefaultConnection;        // the client's connection object
    intptr_t AccSetConnection;      // GETACCSETDB's answer: the catalogue connection object
};

// The entry: void OutPutZAZText_MSSQL(const TZazRecord*); it may raise.
using TOutPutZAZText = void (*)(const TZazRecord*);
inline constexpr const char* ZazLibrary = "Zaz.dll";
inline constexpr const char* ZazEntry = "OutPutZAZText_MSSQL";
