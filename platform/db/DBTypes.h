// Types shared by the recordset engine, the dataset classes and the ADO classes: field type
// and parameter direction ordinals, persisted-form codes and the data-access exceptions.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/SysUtils.h"

namespace vcl {

// The data-access layer's field types; the ordinals travel in the remote-data protocol.
enum TFieldType : uint8_t {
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
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    ftCursor = 22,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
    ftADT = 26,
    ftArray = 27,
    ftReference = 28,
    ftDataSet = 29,
    ftOraBlob = 30,
    ftOraClob = 31,
    ftVariant = 32,
    ftInterface = 33,
    ftIDispatch = 34,
    ftGuid = 35,
    ftTimeStamp = 36,
    ftFMTBcd = 37,
};
constexpr int kFieldTypeCount = 38;

// The name the library gives a field type ("String", "Integer", "DateTime" ...).
const char* FieldTypeName(TFieldType type);

// ADO's parameter directions; the ordinals travel in the remote-data protocol.
enum TParameterDirection : uint8_t {
    pdUnknown = 0,
    pdInput = 1,
    pdOutput = 2,
    pdInputOutput = 3,
    pdReturnValue = 4,
};

// The two persisted forms of a recordset.
enum TPersistFormat : uint8_t {
    pfADTG = 0,  // the binary form
    pfXML = 1,   // ADO's XML persistence form
};

// Which rows a batch operation covers.
enum TAffectRecords { arCurrent, arFiltered, arAll, arAllChapters };

// A failure of the dataset layer (field not found, wrong state, invalid value ...).
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A silent stop of an operation, as an error event's daAbort asks, is SysUtils's EAbort: the
// application's exception handler lets it pass without a message.

// A failure reported by the recordset engine or the database behind it, with the error
// code (an HRESULT) and the source that reported it.
class EOleException : public Exception {
public:
    EOleException(std::string message, int32_t errorCode, std::string source = "Microsoft OLE DB Provider")
        : Exception(std::move(message)), ErrorCode(errorCode), Source(std::move(source))
    {
    }

    int32_t ErrorCode;
    std::string Source;
};

}  // namespace vcl
