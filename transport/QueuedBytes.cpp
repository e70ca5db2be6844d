#include "transport/QueuedBytes.h"

#include <algorithm>

#include "platform/core/SysUtils.h"

size_t TQueuedBytes::DefaultPerConnection()
{
    return vcl::EnvironmentNumber<size_t>("MW_MAX_QUEUED_BYTES_PER_CONNECTION").value_or(size_t{64} << 20);
}

size_t TQueuedBytes::DefaultTotal() { return vcl::EnvironmentNumber<size_t>("MW_MAX_QUEUED_BYTES").value_or(size_t{1} << 30); }

TQueuedBytes::TQueuedBytes(TResume resume) : resume_(std::move(resume)) {}

bool TQueuedBytes::fits(const TConnectionBytes& bytes, size_t length) const
{
    const size_t own = PerConnection(), all = Bound();
    if (own > 0 && bytes.queued > 0 && bytes.queued + length > own) return false;
    if (all == 0 || total_ + length <= all) return true;
    if (bytes.queued > 0) return false;
    const size_t reserve = own > 0 ? std::min(own, all) : all;
    return total_ + length <= all + reserve || total_ == 0;
}

bool TQueuedBytes::TakeFrame(TCustomTcpSocket* connection, TConnectionBytes& bytes, size_t length)
{
    if (bytes.taken) {
        // Taken while its connection waited; counted then.
        bytes.taken = false;
        return true;
    }
    if (fits(bytes, length)) {
        Add(bytes, length);
        return true;
    }
    bytes.waiting = length;
    bytes.waitingConnection = connection;
    waiting_.PushBack(bytes);
    return false;
}

void TQueuedBytes::Add(TConnectionBytes& bytes, size_t n)
{
    bytes.queued += n;
    total_ += n;
}

bool TQueuedBytes::Grow(TConnectionBytes& bytes, size_t own, size_t n)
{
    const size_t per = PerConnection(), all = Bound();
    const bool alone = bytes.queued <= own;
    if (per > 0 && !alone && bytes.queued + n > per) return false;
    if (all > 0 && total_ + n > all) {
        // Past the whole bound, as for frames: a call that is all its connection holds may still
        // take the reserve (so a client with one call at a time is served); nothing more.
        const size_t reserve = per > 0 ? std::min(per, all) : all;
        if (!alone || total_ + n > all + reserve) return false;
    }
    Add(bytes, n);
    return true;
}

void TQueuedBytes::Release(TConnectionBytes& bytes, size_t n)
{
    n = std::min(n, bytes.queued);
    bytes.queued -= n;
    total_ -= std::min(total_, n);
    if (!waiting_.Empty() && n > 0) takeWaiting();
}

void TQueuedBytes::Forget(TConnectionBytes& bytes)
{
    total_ -= std::min(total_, bytes.queued);
    bytes.queued = 0;
    waiting_.Remove(bytes);
    if (!waiting_.Empty()) takeWaiting();
}

void TQueuedBytes::takeWaiting()
{
    // Most releases let no waiting frame in: that is found without sorting.
    bool any = false;
    for (TConnectionBytes* bytes = &waiting_.Front(); bytes && !any; bytes = waiting_.Next(*bytes))
        any = fits(*bytes, bytes->waiting);
    if (!any) return;
    // Those holding least first, and of those the smaller frame: a client's small call is not
    // kept waiting while the room each release makes goes to peers' large frames. The list keeps
    // the order it is sorted in, as ties keep theirs.
    order_.clear();
    while (!waiting_.Empty()) order_.push_back(&waiting_.PopFront());
    std::stable_sort(order_.begin(), order_.end(), [](const TConnectionBytes* a, const TConnectionBytes* b) {
        return a->queued != b->queued ? a->queued < b->queued : a->waiting < b->waiting;
    });
    for (TConnectionBytes* bytes : order_) waiting_.PushBack(*bytes);
    for (TConnectionBytes* bytes = &waiting_.Front(); bytes;) {
        TConnectionBytes* const next = waiting_.Next(*bytes);
        if (fits(*bytes, bytes->waiting)) {
            Add(*bytes, bytes->waiting);
            bytes->taken = true;
            waiting_.Remove(*bytes);
            resume_(bytes->waitingConnection);
        }
        bytes = next;
    }
}
