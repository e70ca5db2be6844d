// The frame that every remote-data method runs around its work: parsing, header and pool
// defaults, the pooled connection (opened when needed, switched to the request's database),
// the reply in the method's layout, the common fault replies, and giving the connection back.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "dataservice/RemoteData.h"
#include "dataservice/webdb.h"
#include "platform/xml/XMLDoc.h"

// What a method's work stage produces: the reply's XML text, put into the method's layout by
// the frame; or, when complete is set, the whole reply already laid out (the rowset methods
// assemble theirs in one buffer of its final size).
struct TWorkResult {
    std::string xml;
    bool complete = false;
};

// The state of one call that the work stage sees.
struct TCallContext {
    TRequestHeader header;
    TServerConnection* connection = nullptr;
    TConnectionPool* pool = nullptr;
    // The emptied document, in which the work builds its reply.
    vcl::TXMLDocument* document = nullptr;
};

struct TRemoteMethod;

// How a method varies the frame.
struct TFrameSteps {
    explicit TFrameSteps(const TRemoteMethod& method) : method(method) {}

    // The method's row, one of RemoteMethods: the form its header is read in and the layout of
    // its replies.
    const TRemoteMethod& method;
    // Reads the method's items from the document element, inside the guarded header stage.
    std::function<void(const vcl::TXMLNode& root)> readItems;
    // The work stage. Its exceptions become the fault reply (a platform error's message, else
    // "未知错误"); it cleans up after itself (its own transaction, its transfer file) by
    // destructors before the fault is built.
    std::function<TWorkResult(TCallContext& call)> work;
    // After a successful work stage the connection is kept reserved rather than given back
    // (BeginTrans).
    bool keepConnection = false;
    // When the "use" stage fails with a platform error and the token is 0, drop the
    // connection before giving it back, so that the pool frees it (OpenConnection).
    bool closeWhenUseFails = false;
    // The client connection the call came over, asked only for a request with a token (the
    // token reaches only that connection's transactions); null for a call made in-process.
    // gone: the call came over a connection that has ended since.
    std::function<const void*(bool& gone)> caller;
    // The order key the call was given as it arrived over the adapter (TRequestAdapter::
    // CallOrderKey); none for a call made in-process. The header's reading refuses a token
    // under another key (ReadRequestHeader).
    std::optional<uint64_t> arrivedUnder;
    // The peer address of that connection, asked only when a token-0 request is to wait for
    // a member; "" in-process.
    std::function<std::string()> callerAddress;
    // Takes the connection of a new transaction in place of the pool's token-0 take; null with
    // the fault's message when the bounds refuse it (BeginTrans). Null with no message: the
    // call was deferred, and the rest of the frame (FinishRequestFrame) runs once a member is
    // handed over; the frame then answers an empty text, which the adapter does not send.
    std::function<TServerConnection*(TConnectionPool& pool, const TRequestHeader& header, std::string& refusal)> reserve;
};

// Runs the frame; the reply text is the success reply or a fault in the method's layout.
// Leaves by exception only for a request text that is not well-formed XML.
std::string RunRequestFrame(TConnectionPool* pool, const std::string& request, const TFrameSteps& steps);
// The frame from the connection on (call holds the pool, the header as the frame completed
// it, the connection taken and an empty document): opens the connection when needed, switches
// its database, runs the work and gives the connection back (or keeps it reserved) as
// RunRequestFrame does; the reply or a fault in the method's layout.
std::string FinishRequestFrame(TCallContext& call, const TFrameSteps& steps);

// A reply's XML text in a layout (without a payload).
std::string InLayout(TReplyLayout layout, std::string xml);
// A fault reply text in a layout.
std::string FaultReply(TReplyLayout layout, std::string_view message);

// The message of the exception being handled: a platform error's own text, else "未知错误".
std::string CurrentFaultMessage();

// The connection string of a request, each value quoted where ADO needs it so that a value
// cannot add keys of its own.
std::string RequestConnectionString(const TRequestHeader& header);

// How long (ms) a request with this command time-out (seconds) waits for a member: for the
// connection of its transaction while another request of it runs, or for one given back
// while the pool is full. With no command time-out (0 or less), the pool's LongestWait.
uint32_t CommandWait(const TConnectionPool& pool, int32_t commandTimeout);
// The fault's text when a request without a token (or a new transaction) waited out its time
// for a member.
inline constexpr const char* TextPoolWaitExpired = "服务器的数据库连接已全部占用,等待超时,请稍后再试。";
// The fault of a request whose wait for a member ran out: the data layer's time-out text when
// its command time-out bounded the wait, else the pool's own texts.
std::string TimeoutFault(TReplyLayout layout, int32_t token, int32_t commandTimeout);

// A name for "use [...]", with "]" doubled so the name cannot end the brackets.
std::string BracketName(std::string_view name);
