// The remote-data protocol as the server reads and answers it: the request document's header,
// items and parameters, the two reply layouts and the fault reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DBTypes.h"
#include "platform/db/Recordset.h"
#include "platform/db/Variant.h"
#include "platform/xml/XMLDoc.h"

// How a method's replies are laid out, its faults included (each method's is in RemoteMethods).
enum class TReplyLayout : uint8_t {
    LengthPrefixed,  // uint32 N, N bytes of XML, then the payload
    Plain,           // the whole reply is the XML
};

// Which attributes a method's request header carries (each method's is in RemoteMethods).
enum class THeaderForm : uint8_t {
    Full,            // token, server, user, password, database, commandtimeout, connectiontimeout
    TokenAndServer,  // token and server alone
};

// The fault of a request the server has no pool for, or whose token names no transaction of
// the connection it came over; the client tells a transaction ended with its connection by it.
extern const char* const TextMissingPool;

// The header attributes of a request document.
struct TRequestHeader {
    int32_t token = 0;
    std::string server;
    std::string user;
    std::string password;
    std::string database;
    int32_t commandTimeout = 0;
    int32_t connectionTimeout = 0;
};

// One request parameter as the server reads it.
struct TServerParam {
    std::string name;
    uint8_t datatype = 0;   // TFieldType ordinal (low 8 bits of the text)
    uint8_t direction = 0;  // TParameterDirection ordinal (low 8 bits of the text)
    int32_t size = 0;
    vcl::Variant value;  // the text as read; Null when the attribute is missing
};
using TServerParams = std::vector<TServerParam>;

// The kind of a batch item.
enum TBatchType : uint8_t { btOpen = 1, btUpdate = 2, btExecute = 3 };

// One statement or batch item of "DataQuery", "ExecSQL" or "BatchExec".
struct TServerTable {
    uint8_t batchType = 0;
    // The statement; after the item has run, its result (rowset bytes or the count's text).
    std::string sql;
    bool enableBCD = false;
    bool writeUnknown = false;
    TServerParams parameters;
    std::vector<std::string> furtherRowsets;
    // The rowsets of an item persisted straight into the reply (the request's last item, in
    // the binary form, whose size is known before it is written): each recordset with its
    // size, in order. sql and furtherRowsets then stay empty.
    std::vector<std::pair<vcl::RecordsetPtr, size_t>> directRowsets;
    bool sqlAdapter = false;
    std::string insertCommand;
    std::string updateCommand;
    std::string deleteCommand;
    // The Base64 delta of an update item.
    std::string data;
};

// One item of "DataUpdate".
struct TTableInfo {
    bool plain = false;
    bool enableBCD = false;
    bool sqlAdapter = false;
    std::string insertCommand;
    std::string updateCommand;
    std::string deleteCommand;
    // The statement of a plain item; otherwise the Base64 delta (and after a batch update,
    // the rowset persisted again).
    std::string data;
};

// A boolean attribute: true only for exactly "true".
bool IsTrueText(const vcl::TXMLNode& node, std::string_view attribute);

// The fault of a call whose transaction was not what the server read as it arrived: it was put
// among its connection's calls under another (a form the reading on arrival cannot follow), so
// it is not run.
extern const char* const TextOrderUnknown;

// The header of the request's document element, in its method's form: all seven attributes,
// or only "token" and "server". Integers convert strictly: a missing or malformed one
// raises EConvertError with the conversion's text; a missing text attribute reads empty. With
// arrivedUnder (the order key the call was given as it arrived, RequestOrderKey), a token whose
// key differs raises TextOrderUnknown: the call took its turn under another transaction.
TRequestHeader ReadRequestHeader(const vcl::TXMLNode& root, THeaderForm form,
                                 std::optional<uint64_t> arrivedUnder = std::nullopt);

// The token of a request document as ReadRequestHeader reads it, from the document element's
// start tag alone, so that a call's transaction is known as it arrives (the request adapter's
// order key: the calls of one transaction run one at a time in the order they came). 0 for
// token 0 and for a start tag without one, and where the start of the text cannot tell (a form
// the parser reads otherwise, a start tag longer than the text given): ReadRequestHeader then
// refuses a call whose token is not 0. For a document the parser refuses the key is 0 or the
// token its start tag begins with: its frame answers a fault whichever turn it takes.
uint64_t RequestOrderKey(std::string_view text);

// A parameter element: "name", "datatype", "direction", "size", "value", in that order.
TServerParam ReadServerParam(const vcl::TXMLNode& node);
// Every child node of node, in document order, read as a parameter.
TServerParams ReadServerParams(const vcl::TXMLNode& node);

// The length-prefixed layout: uint32 N, the N bytes of XML text, then the payload.
std::string LengthPrefixed(std::string_view xml, std::string_view payload = {});

// The XML text of a fault reply: document element "fault" with its "message".
std::string FaultXml(std::string_view message);

// The unsigned decimal text of a count's 32 bits (-1 gives 4294967295).
std::string CountText(int32_t count);

// The text a value travels as in a "value" attribute, read back as the same value: a double
// in the shortest form that gives the same double, a date-time as SqlDateTimeText (with its
// milliseconds), any other kind as its own text. Not for Empty or Null, which travel as a
// missing attribute.
std::string ValueText(const vcl::Variant& value);
