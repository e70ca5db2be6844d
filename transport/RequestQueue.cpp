/*
 * Calls are kept in a two-level linked list: the connections that have calls, and under each one
 * its calls in arrival order. The links are fields of the records and requests themselves, so
 * listing a call allocates nothing and unlisting it frees nothing. A connection stays in the outer
 * list exactly while its firstCall is set. One lock covers the links and the flags, and visitors
 * run under it.
 */
#include "transport/RequestQueue.h"

#include <cstdint>

// ---- TServerRequestQueue ------------------------------------------------------------------

TServerRequestQueue::~TServerRequestQueue() { CloseAll(); }

void TServerRequestQueue::Add(TRemoteRequest* request)
{
    std::lock_guard guard(lock_);
    TConnectionRecord& connection = *request->record;
    if (!connection.firstCall) {
        // Listed among the connections with calls from its first listed call to its last.
        connection.previousListed = nullptr;
        // New connections go in at the head, so walks meet the latest listed connection first.
        connection.nextListed = first_;
        if (first_) first_->previousListed = &connection;
        first_ = &connection;
    }
    request->previousListed = connection.lastCall;
    request->nextListed = nullptr;
    (connection.lastCall ? connection.lastCall->nextListed : connection.firstCall) = request;
    connection.lastCall = request;
    // Lets Remove tell a listed call from one that CloseAll has already taken out.
    request->listed = true;
}

// Needs the lock held and a listed connection: for an unlisted one, both links are null and first_
// would be cleared, losing the others.
void TServerRequestQueue::unlink(TConnectionRecord& connection)
{
    if (connection.previousListed) connection.previousListed->nextListed = connection.nextListed;
    else first_ = connection.nextListed;
    if (connection.nextListed) connection.nextListed->previousListed = connection.previousListed;
    connection.previousListed = connection.nextListed = nullptr;
}

// Flagged calls stay listed until Remove or CloseAll. Bytes are summed before the visit, so a
// visitor's change to them is not in the total.
std::pair<size_t, size_t> TServerRequestQueue::CloseConnection(TConnectionRecord& connection,
                                                               const std::function<void(TRemoteRequest&)>& visit)
{
    std::lock_guard guard(lock_);
    size_t count = 0, bytes = 0;
    for (TRemoteRequest* r = connection.firstCall; r; r = r->nextListed) {
        r->closed = true;
        bytes += r->bytes;
        ++count;
        if (visit) visit(*r);
    }
    return {count, bytes};
}

void TServerRequestQueue::VisitAll(const std::function<void(TRemoteRequest&)>& visit)
{
    std::lock_guard guard(lock_);
    // The next link is read after the visit, so a visitor must not unlist or free its call.
    for (TConnectionRecord* c = first_; c; c = c->nextListed)
        for (TRemoteRequest* r = c->firstCall; r; r = r->nextListed) visit(*r);
}

void TServerRequestQueue::CloseAll(const std::function<void(TConnectionRecord&)>& visit)
{
    std::lock_guard guard(lock_);
    while (TConnectionRecord* c = first_) {
        // Runs while the connection's calls are still linked, so the visitor can walk them.
        if (visit) visit(*c);
        for (TRemoteRequest* r = c->firstCall; r;) {
            TRemoteRequest* next = r->nextListed;
            r->closed = true;
            r->listed = false;
            r->previousListed = r->nextListed = nullptr;
            r = next;
        }
        c->firstCall = c->lastCall = nullptr;
        unlink(*c);
    }
}

void TServerRequestQueue::Remove(TRemoteRequest* request)
{
    std::lock_guard guard(lock_);
    if (!request->listed) return;
    request->listed = false;
    TConnectionRecord& connection = *request->record;
    (request->previousListed ? request->previousListed->nextListed : connection.firstCall) = request->nextListed;
    (request->nextListed ? request->nextListed->previousListed : connection.lastCall) = request->previousListed;
    request->previousListed = request->nextListed = nullptr;
    // Removing a sole call sets both firstCall and lastCall to null, so its connection leaves too.
    if (!connection.firstCall) unlink(connection);
}

bool TServerRequestQueue::HasCalls(const TConnectionRecord& connection)
{
    std::lock_guard guard(lock_);
    return connection.firstCall != nullptr;
}
