#include "transport/RequestQueue.h"

#include <cstdint>

// ---- TServerRequestQueue ------------------------------------------------------------------

TServerRequestQueue::~TServerRequestQueue() { CloseAll(); }

void TServerRequestQueue::Add(TRemoteRequest* request)
{
    std::lock_guard guard(lock_);
    TCalls& calls = byConnection_[request->connection];
    request->previousListed = calls.last;
    request->nextListed = nullptr;
    (calls.last ? calls.last->nextListed : calls.first) = request;
    calls.last = request;
    request->listed = true;
}

std::pair<size_t, size_t> TServerRequestQueue::CloseConnection(uint64_t connection,
                                                               const std::function<void(TRemoteRequest&)>& visit)
{
    std::lock_guard guard(lock_);
    auto it = byConnection_.find(connection);
    if (it == byConnection_.end()) return {0, 0};
    size_t count = 0, bytes = 0;
    for (TRemoteRequest* r = it->second.first; r; r = r->nextListed) {
        r->closed = true;
        bytes += r->bytes;
        ++count;
        if (visit) visit(*r);
    }
    if (count == 0)
        byConnection_.erase(it);
    else
        it->second.ended = true;
    return {count, bytes};
}

void TServerRequestQueue::VisitAll(const std::function<void(TRemoteRequest&)>& visit)
{
    std::lock_guard guard(lock_);
    for (auto& [connection, calls] : byConnection_)
        for (TRemoteRequest* r = calls.first; r; r = r->nextListed) visit(*r);
}

void TServerRequestQueue::CloseAll()
{
    std::lock_guard guard(lock_);
    for (auto& [connection, calls] : byConnection_) {
        for (TRemoteRequest* r = calls.first; r;) {
            TRemoteRequest* next = r->nextListed;
            r->closed = true;
            r->listed = false;
            r->previousListed = r->nextListed = nullptr;
            r = next;
        }
    }
    byConnection_.clear();
}

void TServerRequestQueue::Remove(TRemoteRequest* request)
{
    std::lock_guard guard(lock_);
    if (!request->listed) return;
    request->listed = false;
    if (!request->previousListed || !request->nextListed) {
        // At an end of its connection's list: the list's ends change.
        auto it = byConnection_.find(request->connection);
        TCalls& calls = it->second;
        if (calls.first == request) calls.first = request->nextListed;
        if (calls.last == request) calls.last = request->previousListed;
        if (calls.ended && !calls.first) byConnection_.erase(it);
    }
    if (request->previousListed) request->previousListed->nextListed = request->nextListed;
    if (request->nextListed) request->nextListed->previousListed = request->previousListed;
    request->previousListed = request->nextListed = nullptr;
}

bool TServerRequestQueue::HasCalls(uint64_t connection)
{
    std::lock_guard guard(lock_);
    const auto it = byConnection_.find(connection);
    return it != byConnection_.end() && it->second.first != nullptr;
}
