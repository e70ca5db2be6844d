// The rules by which a server takes frames within its queued-bytes bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "transport/QueuedBytes.h"

namespace {

// Connections are only named here, never used.
TCustomTcpSocket* connection(uintptr_t n) { return reinterpret_cast<TCustomTcpSocket*>(n); }

}  // namespace

TEST(QueuedBytesRules, FramesAreTakenAsTheBoundsAllowAndTheLeastHoldersGoOnFirst)
{
    std::vector<TCustomTcpSocket*> resumed;
    TQueuedBytes q([&](TCustomTcpSocket* c) { resumed.push_back(c); });
    q.SetPerConnection(100);
    q.SetBound(300);
    TConnectionBytes a, b, c, d;

    // Within its own bound, or alone when larger than it.
    EXPECT_TRUE(q.TakeFrame(connection(1), a, 60));
    EXPECT_FALSE(q.TakeFrame(connection(1), a, 50));
    EXPECT_TRUE(q.TakeFrame(connection(2), b, 150));
    EXPECT_EQ(q.Total(), 210u);

    // Past the whole bound only a connection holding nothing goes on, within one more
    // per-connection bound in all.
    EXPECT_TRUE(q.TakeFrame(connection(3), c, 90));   // 300: within the bound
    EXPECT_TRUE(q.TakeFrame(connection(4), d, 40));   // 340: holds nothing, within the reserve
    EXPECT_FALSE(q.TakeFrame(connection(3), c, 10));  // holds bytes: waits
    TConnectionBytes e;
    EXPECT_FALSE(q.TakeFrame(connection(5), e, 90));  // 430 would pass the reserve
    EXPECT_TRUE(resumed.empty());

    // As bytes go, the waiting frames that fit are taken, the least holders' first; a's still
    // passes a's own bound.
    q.Release(b, 150);  // 190
    EXPECT_EQ(resumed, (std::vector<TCustomTcpSocket*>{connection(5), connection(3)}));
    EXPECT_EQ(q.Total(), 290u);
    // A waiting frame taken meanwhile is counted once, when its connection reads it.
    EXPECT_TRUE(q.TakeFrame(connection(5), e, 90));
    EXPECT_EQ(q.Total(), 290u);

    // A connection that ends gives back all it held and leaves the waiting list.
    EXPECT_FALSE(q.TakeFrame(connection(4), d, 100));
    q.Forget(d);
    EXPECT_EQ(q.Total(), 250u);
    EXPECT_EQ(resumed.size(), 2u);
    q.Release(a, 60);
    EXPECT_EQ(resumed.back(), connection(1));
    EXPECT_EQ(q.Total(), 240u);
}

TEST(QueuedBytesRules, AFrameLargerThanEveryBoundIsTakenWhenNothingIsQueued)
{
    TQueuedBytes q([](TCustomTcpSocket*) {});
    q.SetPerConnection(100);
    q.SetBound(200);
    TConnectionBytes a, b;
    EXPECT_TRUE(q.TakeFrame(connection(1), a, 10));
    EXPECT_FALSE(q.TakeFrame(connection(2), b, 500));
    q.Release(a, 10);
    EXPECT_TRUE(b.taken);
}
