// TClientConnection, TSQLAdapter and the unit's palette registration.
#include <sys/socket.h>

#include <mutex>

#include "dataclient/CallFrame.h"
#include "dataclient/webdb.h"
#include "transport/TcpChannel.h"

using namespace dataclient;

namespace {

// Names the connection a proxy's calls go over now: another connection gets another name,
// even when the system gives it the same socket handle. 0 when there is none.
uint64_t currentLink(TClientProxy* proxy)
{
    TClientChannel* channel = proxy ? proxy->Channel() : nullptr;
    if (!channel) return 0;
    TTcpClientSocket* socket = channel->Socket();
    // Held across the getsockopt call too, so that the handle cannot be swapped for another
    // between reading it and asking about it.
    std::lock_guard guard(socket->CriticalSection());  // the handle changes only under it
    uint64_t cookie = 0;
    socklen_t size = sizeof cookie;
    // SO_COOKIE is Linux's own number for a socket, which is not given out again while the system
    // runs, whereas a closed descriptor soon is. A failed call yields 0, like a missing proxy or
    // channel; endTransaction takes two 0s for the same link and passes the server's error on.
    if (::getsockopt(socket->GetHandle(), SOL_SOCKET, SO_COOKIE, &cookie, &size) != 0) return 0;
    return cookie;
}

}  // namespace

// ---- TClientConnection ------------------------------------------------------------------------

TClientConnection::TClientConnection(vcl::TComponent* owner) : vcl::TADOConnection(owner) { LoginPrompt = false; }

TClientConnection::~TClientConnection()
{
    // Ends the watch begun in SetProxy, so that a proxy freed later does not notify a destroyed
    // connection.
    if (proxy_) proxy_->RemoveFreeNotification(this);
}

void TClientConnection::checkClosed() const
{
    if (connected_) throw vcl::Exception(SObjectOpen);
}

void TClientConnection::SetProxy(TClientProxy* proxy)
{
    checkClosed();
    if (proxy == proxy_) return;
    if (proxy_) proxy_->RemoveFreeNotification(this);
    proxy_ = proxy;
    if (proxy_) proxy_->FreeNotification(this);
}

void TClientConnection::Notification(vcl::TComponent* component, vcl::TOperation operation)
{
    vcl::TADOConnection::Notification(component, operation);
    // Reached because SetProxy asked for the notification. It writes proxy_ directly, without
    // checkClosed, since the pointer must go even while the connection is open.
    if (operation == vcl::TOperation::opRemove && component == proxy_) proxy_ = nullptr;
}

void TClientConnection::SetServer(const std::string& value)
{
    checkClosed();
    server_ = value;
}

void TClientConnection::SetUser(const std::string& value)
{
    checkClosed();
    user_ = value;
}

void TClientConnection::SetPassword(const std::string& value)
{
    checkClosed();
    password_ = value;
}

void TClientConnection::SetDatabase(const std::string& value)
{
    checkClosed();
    database_ = value;
}

void TClientConnection::SetConnected(bool value)
{
    if (value == connected_) return;
    if (value) DoOpenConnection();
    // An exception from DoOpenConnection skips this line, which is how a failed opening leaves the
    // flag false.
    connected_ = value;
}

void TClientConnection::DoOpenConnection()
{
    TRemoteCall call(*this, RemoteMethod("OpenConnection"), CommandTimeout(), true);
    call.Send();
}

int TClientConnection::BeginTrans()
{
    if (token_ != 0) throw vcl::Exception(SNoMoreTransactions);
    if (!Connected()) throw vcl::Exception(SObjectClosed);
    TRemoteCall call(*this, RemoteMethod("BeginTrans"), CommandTimeout(), true);
    const vcl::TXMLNode root = call.Send();
    const int32_t token = vcl::StrToInt(RequiredAttribute(root, "token"));
    // The text is read as a signed number and held unsigned with the same 32 bits: "-1" is kept as
    // 4294967295 while the caller gets -1. The checks on token_ compare with 0 alone, so such a
    // token still counts as held.
    token_ = static_cast<uint32_t>(token);
    // Taken once the server has answered and the token is stored, for endTransaction to compare
    // with the link of its own time.
    tokenLink_ = currentLink(proxy_);
    return token;
}

void TClientConnection::endTransaction(const TRemoteMethod& method)
{
    if (token_ == 0) throw vcl::Exception(SNoTransaction);
    TRemoteCall call(*this, method, CommandTimeout(), true);
    try {
        call.Send();
    } catch (const vcl::Exception& e) {
        // The server ends a transaction when the connection it was begun over ends: asked over
        // another one, it can never reach it again.
        if (e.Message() != TextMissingPool || currentLink(proxy_) == tokenLink_) throw;
        // Both conditions hold here: the server's text is TextMissingPool and the link differs.
        // With cookie 41 at BeginTrans and 57 now the token is dropped; with 41 both times the
        // catch has already rethrown and kept it. Dropping it lets BeginTrans pass its first check
        // again.
        token_ = 0;
        throw vcl::Exception(STransactionEndedWithConnection);
    }
    // Cleared after Send has returned, so that a call that raised can be tried again with the same
    // token.
    token_ = 0;
}

void TClientConnection::CommitTrans() { endTransaction(RemoteMethod("CommitTrans")); }

void TClientConnection::RollbackTrans() { endTransaction(RemoteMethod("RollbackTrans")); }

bool TClientConnection::Execute(const std::string& commandText)
{
    if (!Connected()) throw vcl::Exception(SObjectClosed);
    TRemoteCall call(*this, RemoteMethod("ExecSQL"), CommandTimeout());
    vcl::TXMLNode item = call.Request().AddChild("datatable");
    // Fixed here, whereas TClientQuery sends its own EnableBCD setting. The statement travels
    // without parameters, so any values must already be in its text.
    item.SetAttribute("enablebcd", "false");
    item.SetAttribute("sql", commandText);
    const vcl::TXMLNode root = call.Send();
    return AffectedCount(RequiredAttribute(root.ChildNodes()[0], "affected")) != 0;
}

// ---- TSQLAdapter ------------------------------------------------------------------------------

TSQLAdapter::TSQLAdapter(vcl::TComponent* owner) : vcl::TComponent(owner) {}

// ---- registration -----------------------------------------------------------------------------

namespace Webdb {

void Register()
{
    // The class names are plain text, so the compiler does not notice one that no longer matches
    // its class.
    vcl::RegisterComponents("RPC", {"TClientConnection", "TSQLAdapter", "TClientQuery", "TClientStoredProc",
                                    "TDataService", "TBatchSQL", "TConnectionPool"});
}

}  // namespace Webdb
