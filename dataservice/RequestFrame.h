// The frame that every remote-data method runs around its work: parsing, header and pool
// defaults, the pooled connection (taken, opened when needed, switched to the request's
// database), the own transaction of a call without a token, the reply in the method's layout,
// the common fault replies, and giving the connection back.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "dataservice/RemoteData.h"
#include "dataservice/ConnectionPool.h"
#include "platform/xml/XMLDoc.h"

// What a method's work stage produces: the reply's XML text, put into the method's layout by
// the frame; or, when complete is set, the whole reply already laid out (the rowset methods
// assemble theirs in one buffer of its final size); or, for a method that commits its
// statements before it makes its reply from what they left, the stage that makes it (reply).
// The frame runs that stage before the commit all the same, so that a reply past the reply
// bound is a fault with nothing committed; any other failure of it is answered after the
// commit, as one that came after it.
struct TWorkResult {
    std::string xml = {};
    bool complete = false;
    std::function<TWorkResult()> reply = {};
};

// A method's own transaction (token 0): rolled back when it goes out of scope while open
// (begun and not committed, and not ended by a ROLLBACK among the method's statements, which
// leaves the connection with nothing open to give back). Without ownership it does nothing.
class OwnTransaction {
public:
    OwnTransaction(TServerConnection& connection, bool own) : connection_(connection), own_(own) {}
    ~OwnTransaction();
    OwnTransaction(const OwnTransaction&) = delete;
    OwnTransaction& operator=(const OwnTransaction&) = delete;

    void Begin();
    // A commit that fails leaves the transaction open, so it is rolled back. Statements that
    // began transactions and left them open (a count above 1) fail it with the server's
    // transaction-count text. Once committed (or never begun) it does nothing.
    void Commit();

private:
    TServerConnection& connection_;
    bool own_;
    bool open_ = false;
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

// How the connection goes back after a successful work stage.
enum class TGiveBack {
    ByToken,         // token 0: back to the pool; a transaction's member stays reserved
    KeepReserved,    // reserved for the token from now on (BeginTrans)
    EndReservation,  // back to the pool, its reservation ended (the ends of a transaction)
};

// How a method varies the frame.
struct TFrameSteps {
    explicit TFrameSteps(const TRemoteMethod& method) : method(method) {}

    // The method's row, one of RemoteMethods: the form its header is read in and the layout of
    // its replies.
    const TRemoteMethod& method;
    // Reads the method's items from the document element, inside the guarded header stage.
    std::function<void(const vcl::TXMLNode& root)> readItems;
    // The work stage. Its exceptions become the fault reply (a platform error's message, else
    // "未知错误"); it cleans up after itself (its transfer file) by destructors before the fault
    // is built, as the frame does with the call's own transaction.
    std::function<TWorkResult(TCallContext& call)> work;
    // A call without a token runs its work in a transaction of its own: begun before the work,
    // committed once its reply is made and has passed replyBound, and rolled back when the
    // work fails while it is open, its reply's bound included.
    bool ownTransaction = false;
    // The bound of the transport's replies: raises the fault for a success reply text of this
    // many bytes that the transport could not carry. Checked before the commit, so that a
    // client told its call failed never finds it applied (and never applies it twice by
    // sending it again). None: no bound.
    std::function<void(size_t bytes)> replyBound;
    // Opens the connection when needed, checks a token-0 login again and switches the
    // database before the work; the ends of a transaction do none of it (their member is in
    // use by the transaction as it is).
    bool prepareConnection = true;
    TGiveBack afterSuccess = TGiveBack::ByToken;
    // When the "use" stage fails with a platform error and the token is 0, drop the
    // connection before giving it back, so that the pool frees it (OpenConnection).
    bool closeWhenUseFails = false;
    // The client connection the call came over, asked only for a request with a token (the
    // token reaches only that connection's transactions); None for a call made in-process.
    // gone: the call came over a connection that has ended since.
    std::function<TConnectionOwner(bool& gone)> caller;
    // The order key the call was given as it arrived over the adapter (TRequestAdapter::
    // CallOrderKey); none for a call made in-process. The header's reading refuses a token
    // under another key (ReadRequestHeader).
    std::optional<uint64_t> arrivedUnder;
    // The peer address of that connection, asked only when a token-0 request is to wait for
    // a member; empty in-process.
    std::function<TPeerAddress()> callerAddress;
    // Takes the connection in place of TakeByToken: null with the fault's message when there
    // is none (a bound refuses a new transaction, the token names no member). Null with no
    // message: the call was deferred, and the rest of the frame (FinishTakenLater) runs once a
    // member is handed over; the frame then answers an empty text, which the adapter does not
    // send.
    std::function<TServerConnection*(TConnectionPool& pool, const TRequestHeader& header, std::string& refusal)> take;
};

// Runs the frame; the reply text is the success reply or a fault in the method's layout.
// Leaves by exception only for a request text that is not well-formed XML.
std::string RunRequestFrame(TConnectionPool* pool, const std::string& request, const TFrameSteps& steps);
// The pool's take of the frame: the member reserved under the header's token (waiting while
// another request of its transaction uses it), or for token 0 an idle member of the header's
// login (waiting while the pool is full); null with the fault's message when there is none.
TServerConnection* TakeByToken(TConnectionPool& pool, const TRequestHeader& header, const TFrameSteps& steps,
                               std::string& refusal);
// The rest of a deferred call's frame, from the member taken on (header as the frame completed
// it), on the thread that hands the member over: as RunRequestFrame goes on after its take.
std::string FinishTakenLater(TConnectionPool& pool, const TRequestHeader& header, TServerConnection* member,
                             const TFrameSteps& steps);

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
// The fault's text for a request whose wait for a member ran out: the data layer's time-out
// text when its command time-out bounded the wait, else the pool's own texts.
std::string TimeoutText(int32_t token, int32_t commandTimeout);

// A name for "use [...]", with "]" doubled so the name cannot end the brackets.
std::string BracketName(std::string_view name);
