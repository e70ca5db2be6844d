// The call frame shared by every remote operation of the client components (one request
// document, one TClientProxy::Invoke, the reply cut in its layout, a fault raised as an
// exception), their "$Y$" temporary files, and the steps that move persisted recordsets
// between replies, files and datasets.
//
// Threads: everything here runs on the caller's thread and keeps nothing between calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/TempFile.h"
#include "platform/db/ADODB.h"
#include "dataservice/RemoteMethods.h"
#include "platform/xml/XMLDoc.h"
#include "transport/ClientChannel.h"

class TClientConnection;

namespace dataclient {

// The component errors, in the texts that callers and the server's peers know.
inline constexpr const char* SMissingProxy = "Missing ClientProxy object";
inline constexpr const char* SMissingConnection = "Missing Connection property value";
inline constexpr const char* SMissingConnectionShort = "Missing connection";
inline constexpr const char* SObjectOpen = "Operation is not allowed when the object is open";
inline constexpr const char* SObjectClosed = "Operation is not allowed when the object is closed";
inline constexpr const char* SNoMoreTransactions = "Cannot start more transactions on this session";
inline constexpr const char* SNoTransaction = "No transaction is active";
inline constexpr const char* SInvalidPropertyValue = "Invalid property value";
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SBatchMemberOpen = "cannot perform this operation on an open dataset";
inline constexpr const char* SBatchMemberClosed = "cannot perform this operation on an closed dataset";
inline constexpr const char* SMissingInsertCommand = "Missing property InsertCommand in the SQLAdapter object";
inline constexpr const char* SMissingUpdateCommand = "Missing property UpdateCommand in the SQLAdapter object";
inline constexpr const char* SMissingDeleteCommand = "Missing property DeleteCommand in the SQLAdapter object";
inline constexpr const char* SInvalidBatchType = "Invalid BatchType value";
inline constexpr const char* SObjectExists = "The object already exists";
inline constexpr const char* SOwnerNull = "The property Owner is null";
inline constexpr const char* SProviderNameEmpty = "The property ProviderName is empty";
inline constexpr const char* SProviderNotFound = "Can't find Provider object";
inline constexpr const char* SProviderDataSetNull = "The Provider propert DataSet is null";
inline constexpr const char* SProviderDataSetNotQuery = "The Provider DataSet is not a TClientQuery";
inline constexpr const char* SQueryNull = "The query is null";
inline constexpr const char* SShortReply = "The reply is shorter than its length word";
inline constexpr const char* SUnsendableValue = "A parameter value of bytes or an array cannot be sent: ";
inline constexpr const char* STransactionEndedWithConnection = "与服务器的连接曾被中断,该事务已随之结束。";

// One call of one remote method. Constructing it refuses a connection without a proxy
// ("Missing ClientProxy object") before anything is made, initialises COM when asked, and
// starts the request document with its header in the form the method's row gives; the
// operation then appends its items under Request() and sends. Not copyable; lives for one
// call. The method is one of RemoteMethods, which outlives every call.
class TRemoteCall {
public:
    TRemoteCall(const TClientConnection& connection, const TRemoteMethod& method, int commandTimeout,
                bool initCom = false);
    TRemoteCall(const TRemoteCall&) = delete;
    TRemoteCall& operator=(const TRemoteCall&) = delete;

    // The root element "request", to which the items are appended.
    vcl::TXMLNode Request() const { return request_; }

    // Sends the document under its method's name with the default wait and reads the reply
    // in the method's layout. A fault reply (the server's, or the transport's own in its length-prefixed
    // form, whatever the layout) raises vcl::Exception with its message; the transport's
    // failures pass on as TClientProxy::Invoke raises them; an unreadable reply raises the
    // XML classes' error. Gives the reply's root element, valid while this object lives.
    vcl::TXMLNode Send();
    // Sends the document with a wait of 0: nothing is read and no fault can come back.
    void Post();

    // The whole reply and the offset of its payload (length-prefixed replies).
    std::string_view Reply() const { return reply_.Body(); }
    // Frees the reply once its bytes have been taken; the parsed document stays.
    void ReleaseReply()
    {
        std::string().swap(reply_.bytes);  // assigning an empty string would keep the buffer
        reply_.bodyOffset = 0;
    }
    int64_t PayloadOffset() const { return payload_; }

private:
    TClientProxy* proxy_;
    const TRemoteMethod& method_;
    vcl::TXMLDocument document_;
    vcl::TXMLNode request_;
    TClientReply reply_;  // as the transport handed it over, the body not copied out
    int64_t payload_ = 0;
};

// The child elements of a reply's root, in order, walked once.
std::vector<vcl::TXMLNode> AnswersOf(const vcl::TXMLNode& root);
// The answer at index; a missing one raises EListError as a list index out of range does.
vcl::TXMLNode AnswerAt(const std::vector<vcl::TXMLNode>& answers, size_t index);
// An attribute's text; a missing attribute fails as reading a Null value as text does.
std::string RequiredAttribute(const vcl::TXMLNode& node, std::string_view name);
// "true" or "false".
inline const char* BoolText(bool value) { return value ? "true" : "false"; }
// A rows-affected text read as a floating-point number, truncated toward zero to 64 bits, of
// which the low 32 are the signed count (the server's 4294967295 reads as -1).
int32_t AffectedCount(const std::string& text);
// A piece of size bytes of the reply from offset on, cut at the reply's end; nothing for a
// size below 1 or an offset at or past the end. The offset moves on by size.
std::string_view CutPiece(std::string_view reply, int64_t& offset, int64_t size);

// One "parameter" element per parameter, in order, under parent: name, datatype, direction,
// size, value. A Null or unassigned value writes no "value" attribute, which the server
// reads back as Null. The server reads every value as text, so a value of bytes or an array
// (which would be cut at its first zero byte, or lose its shape) raises
// "A parameter value of bytes or an array cannot be sent: <name>" before anything is sent.
void AppendParameters(vcl::TXMLNode parent, const vcl::TParameters& parameters);
// The text a parameter value travels as: ValueText, with booleans as 1 and 0.
std::string ParameterValueText(const vcl::Variant& value);

// A "$Y$" file in the system temporary folder, created empty when constructed and deleted
// when destroyed (or by Delete), on every path. Not copyable.
class TTempFile : public vcl::TTempFile {
public:
    TTempFile() : vcl::TTempFile("$Y$") {}
};

// Writes a persisted recordset's bytes into a file, replacing it. With writable set the
// bytes are ADO's XML form and go through the writable-schema rewrite: every column entry of
// the schema without a "writeunknown" attribute of any prefix gets rs:writeunknown="true";
// the rows are written unchanged from where they lie. Raises the file's or the XML classes'
// errors.
void WriteRecordsetFile(TTempFile& file, std::string_view bytes, bool writable);
// The writable-schema rewrite: the edited schema text up to its "<rs:data>"; rows gets the
// text from "<rs:data>" to the end.
std::string WritableSchema(std::string_view bytes, std::string_view& rows);
// The whole rewrite, into a stream.
void WriteWritableSchema(vcl::TStream& out, std::string_view bytes);

// The dataset's recordset with its pending changes, persisted as ADTG through a file, as
// Base64 text.
std::string PersistedBase64(vcl::TCustomADODataSet& dataset, TTempFile& file);

}  // namespace dataclient
