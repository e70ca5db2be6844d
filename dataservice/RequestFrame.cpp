#include "dataservice/RequestFrame.h"

#include <algorithm>
#include <exception>

#include "dataservice/RemoteMethods.h"
#include "platform/core/Windows.h"
#include "platform/sqlserver/ConnectionString.h"
#include "platform/sqlserver/SqlError.h"
#include "platform/sqlserver/SqlInstance.h"
#include "platform/sqlserver/SqlSession.h"

namespace {

const char* const TextUnknown = "未知错误";
const char* const TextQueryTimeout = "Query timeout expired";
const char* const TextMemberWaitExpired = "等待本事务的上一个请求结束超时,请稍后再试。";

}  // namespace

std::string CurrentFaultMessage()
{
    try {
        throw;
    } catch (const vcl::Exception& e) {
        return e.Message();
    } catch (...) {
        return TextUnknown;
    }
}

std::string InLayout(TReplyLayout layout, std::string xml)
{
    if (layout == TReplyLayout::LengthPrefixed) return LengthPrefixed(xml);
    return xml;
}

std::string FaultReply(TReplyLayout layout, std::string_view message) { return InLayout(layout, FaultXml(message)); }

std::string RequestConnectionString(const TRequestHeader& header)
{
    return "Provider=SQLOLEDB.1;Password=" + sqlserver::QuoteConnectionValue(header.password) +
           ";Persist Security Info=True;User ID=" + sqlserver::QuoteConnectionValue(header.user) +
           ";Initial Catalog=" + sqlserver::QuoteConnectionValue(header.database) +
           ";Data Source=" + sqlserver::QuoteConnectionValue(header.server);
}

uint32_t CommandWait(const TConnectionPool& pool, int32_t commandTimeout)
{
    if (commandTimeout <= 0) return std::clamp(pool.LongestWait, 1u, TConnectionPool::WaitForever - 1);
    constexpr int32_t longest = static_cast<int32_t>((TConnectionPool::WaitForever - 1) / 1000);
    return static_cast<uint32_t>(std::min(commandTimeout, longest)) * 1000u;
}

std::string TimeoutText(int32_t token, int32_t commandTimeout)
{
    if (token == 0) return TextPoolWaitExpired;
    return commandTimeout > 0 ? TextQueryTimeout : TextMemberWaitExpired;
}

std::string BracketName(std::string_view name)
{
    std::string out = "[";
    for (char c : name) {
        out += c;
        if (c == ']') out += ']';
    }
    return out + "]";
}

OwnTransaction::~OwnTransaction()
{
    // A ROLLBACK among the statements may have ended it already; there is nothing to undo then.
    if (!open_ || !connection_.InTransaction()) return;
    try {
        connection_.RollbackTrans();
    } catch (...) {
        // The fault reply still goes out; a connection whose rollback failed is dropped so that
        // its give-back frees it instead of keeping a transaction in the pool.
        connection_.Drop();
    }
}

void OwnTransaction::Begin()
{
    if (!own_) return;
    connection_.BeginTrans();
    open_ = true;
}

void OwnTransaction::Commit()
{
    if (!open_) return;
    // Statements that left transactions of their own open fail the method, as a procedure
    // that returns so fails, and everything is rolled back; committing one level would leave
    // the work for the give-back to roll back after a reply of success.
    const int count = connection_.Session().TranCount();
    if (count > 1) throw sqlserver::ESqlError(sqlserver::texts::TranCountMismatch(1, count));
    connection_.CommitTrans();
    open_ = false;
}

namespace {

// The frame from the connection taken on (call holds the pool, the header as the frame
// completed it, the connection and an empty document): prepares the connection, runs the work
// and gives the connection back; the reply or a fault in the method's layout.
std::string finishRequestFrame(TCallContext& call, const TFrameSteps& steps);

}  // namespace

TServerConnection* TakeByToken(TConnectionPool& pool, const TRequestHeader& header, const TFrameSteps& steps,
                               std::string& refusal)
{
    // A token reaches only the transactions of the client connection that began them.
    bool gone = false;
    const TConnectionOwner caller =
        header.token != 0 && steps.caller ? steps.caller(gone) : TConnectionOwner::None;
    if (gone) {
        refusal = TextMissingPool;
        return nullptr;
    }
    // A second request of a transaction waits while the first one uses the connection; a
    // token-0 request, while the pool is full.
    bool timedOut = false;
    TServerConnection* connection =
        pool.GetConnection(header.token, header.server, header.user, header.password,
                           CommandWait(pool, header.commandTimeout), timedOut, caller, steps.callerAddress);
    if (!connection) refusal = timedOut ? TimeoutText(header.token, header.commandTimeout) : TextMissingPool;
    return connection;
}

std::string RunRequestFrame(TConnectionPool* pool, const std::string& request, const TFrameSteps& steps)
{
    win::CoInitialize();
    vcl::TXMLDocument document;
    if (!pool) return FaultReply(steps.method.layout, TextMissingPool);

    // A request that is not XML leaves the method: the request adapter answers it.
    document.LoadFromXML(request);

    TCallContext call;
    call.pool = pool;
    call.document = &document;
    try {
        const vcl::TXMLNode root = document.ChildNodes().First();
        call.header = ReadRequestHeader(root, steps.method.header, steps.arrivedUnder);
        if (steps.readItems) steps.readItems(root);
        document.Clear();
    } catch (...) {
        document.Clear();
        return FaultReply(steps.method.layout, CurrentFaultMessage());
    }

    TRequestHeader& header = call.header;
    if (header.server.empty()) {
        header.server = pool->Server;
        header.user = pool->User;
        header.password = pool->Password;
    }
    if (header.database.empty()) header.database = pool->Database;

    std::string refusal;
    call.connection = steps.take ? steps.take(*pool, header, refusal) : TakeByToken(*pool, header, steps, refusal);
    if (!call.connection) return refusal.empty() ? std::string() : FaultReply(steps.method.layout, refusal);
    return finishRequestFrame(call, steps);
}

std::string FinishTakenLater(TConnectionPool& pool, const TRequestHeader& header, TServerConnection* member,
                             const TFrameSteps& steps)
{
    win::CoInitialize();
    vcl::TXMLDocument document;
    TCallContext call;
    call.pool = &pool;
    call.header = header;
    call.connection = member;
    call.document = &document;
    return finishRequestFrame(call, steps);
}

namespace {

std::string finishRequestFrame(TCallContext& call, const TFrameSteps& steps)
{
    TConnectionPool* pool = call.pool;
    const TRequestHeader& header = call.header;
    TServerConnection* connection = call.connection;
    // A connection got with token 0 goes back to the pool; one of a client transaction stays
    // reserved for it.
    auto giveBackByToken = [&] {
        if (header.token == 0)
            pool->Close(connection);
        else
            pool->Release(connection);
    };

    if (steps.prepareConnection) {
        if (!connection->Connected()) {
            connection->SetConnectionString(RequestConnectionString(header));
            connection->SetConnectionTimeout(header.connectionTimeout);
            connection->SetCommandTimeout(header.commandTimeout);
            try {
                connection->Open();
            } catch (...) {
                const std::string reply = FaultReply(steps.method.layout, CurrentFaultMessage());
                pool->Close(connection);  // not open: the pool frees it, whatever the token
                return reply;
            }
        } else if (header.token == 0) {
            // A member already logged in goes to a client only once the client's login and
            // password pass the instance's check, as an open checks them (cheap while no login
            // changed): a password changed since the member logged in ends its use. The pool
            // hands a token-0 request only a member of its exact login and password. A
            // transaction's member, reached by its token, goes on: an open transaction may
            // finish.
            bool passed = false;
            try {
                passed = connection->Session().LoginStillPasses(header.user, header.password);
            } catch (...) {
                const std::string reply = FaultReply(steps.method.layout, CurrentFaultMessage());
                pool->Close(connection);
                return reply;
            }
            if (!passed) {
                connection->Drop();
                pool->Close(connection);  // not open: the pool frees it
                return FaultReply(steps.method.layout, sqlserver::texts::LoginFailed(header.user));
            }
        }

        try {
            connection->SetCommandTimeout(header.commandTimeout);
            connection->Execute("use " + BracketName(header.database), vcl::cmdText, {});
        } catch (const vcl::Exception& e) {
            const std::string reply = FaultReply(steps.method.layout, e.Message());
            if (steps.closeWhenUseFails && header.token == 0) connection->Drop();
            giveBackByToken();
            return reply;
        } catch (...) {
            const std::string reply = FaultReply(steps.method.layout, TextUnknown);
            giveBackByToken();
            return reply;
        }
    }

    std::string reply;
    try {
        // The one place a call without a token gets a transaction of its own.
        OwnTransaction transaction(*connection, steps.ownTransaction && header.token == 0);
        transaction.Begin();
        TWorkResult result = steps.work(call);
        // A reply made from what committed statements left is made here, before the commit, so
        // that its bound is met while the work can still be undone; its other failures wait
        // for the commit and are answered after it, the work staying committed.
        std::exception_ptr afterCommit;
        if (std::function<TWorkResult()> makeReply = std::move(result.reply)) {
            try {
                result = makeReply();
            } catch (...) {
                afterCommit = std::current_exception();
            }
        }
        if (!afterCommit) {
            reply = result.complete ? std::move(result.xml) : InLayout(steps.method.layout, std::move(result.xml));
            if (steps.replyBound) steps.replyBound(reply.size());
        }
        transaction.Commit();
        if (afterCommit) std::rethrow_exception(afterCommit);
    } catch (...) {
        reply = FaultReply(steps.method.layout, CurrentFaultMessage());
        giveBackByToken();
        return reply;
    }
    // A token-0 request whose statements left a transaction open: its give-back rolls that
    // work back, so the request fails rather than answer success. (The methods with a
    // transaction of their own find this when they commit.)
    if (header.token == 0 && steps.afterSuccess != TGiveBack::KeepReserved && connection->Connected() &&
        connection->InTransaction())
        reply = FaultReply(steps.method.layout,
                           sqlserver::texts::TranCountMismatch(0, connection->Session().TranCount()));
    switch (steps.afterSuccess) {
    case TGiveBack::ByToken:
        giveBackByToken();
        break;
    case TGiveBack::KeepReserved:
        pool->Release(connection);
        break;
    case TGiveBack::EndReservation:
        pool->Close(connection);
        break;
    }
    return reply;
}

}  // namespace
