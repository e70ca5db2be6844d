// A connection's output queue on a real socket pair, and the reply buffers it gives back.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "transport/OutputQueue.h"

namespace {

// Writes everything queued to one end of a socket pair while a thread reads the other; gives
// the bytes that arrived.
size_t writeAll(TOutputQueue& queue)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
    size_t arrived = 0;
    std::thread reader([&] {
        char block[65536];
        ssize_t n;
        while ((n = ::read(ends[1], block, sizeof block)) > 0) arrived += static_cast<size_t>(n);
    });
    while (!queue.Empty()) {
        pollfd p{ends[0], POLLOUT, 0};
        if (::poll(&p, 1, 10000) <= 0 || queue.WriteTo(ends[0]).failed) break;
    }
    ::shutdown(ends[0], SHUT_WR);
    reader.join();
    ::close(ends[0]);
    ::close(ends[1]);
    return arrived;
}

}  // namespace

TEST(ReplyBuffers, ALargeBodyWrittenIsTheRoomOfTheNextLargeReply)
{
    const size_t size = (3u << 20) + 12345;  // a size no other reply of this process has
    std::string body = TReplyBuffers::Take(size);
    ASSERT_GE(body.capacity(), size);
    body.assign(size, 'r');
    const char* room = body.data();
    TOutputQueue queue;
    queue.Append(MakeOutputFrame(false, "head", std::move(body)), false);
    EXPECT_EQ(writeAll(queue), 8 + 4 + size);
    // The next reply of that size is written where the last one was: its pages are warm.
    std::string next = TReplyBuffers::Take(size);
    EXPECT_EQ(next.data(), room);
    EXPECT_TRUE(next.empty());
    // Given back as a reply would be: a room left lent, once freed, could be where a later
    // test's body is made, and that body would be taken for a lent room.
    TReplyBuffers::Give(next);
}

TEST(ReplyBuffers, ALargeBodyNotBuiltInALentRoomGoesBackToTheHeap)
{
    // An echo-like reply, built in a string of its own: keeping it would serve no later reply
    // and would make the next one of its kind start in fresh pages.
    const size_t size = (2u << 20) + 54321;  // a size no other reply of this process has
    const size_t before = TReplyBuffers::Kept();
    std::string body(size, 'e');
    TOutputQueue queue;
    queue.Append(MakeOutputFrame(false, "head", std::move(body)), false);
    EXPECT_EQ(writeAll(queue), 8 + 4 + size);
    EXPECT_EQ(TReplyBuffers::Kept(), before);
}

TEST(ReplyBuffers, WhatIsKeptStaysWithinTheCapAndSmallBodiesAreNotKept)
{
    // A burst of big replies given back at once: no more than the cap is kept.
    constexpr size_t Big = 10u << 20;
    for (int i = 0; i < 10; ++i) {
        std::string body = TReplyBuffers::Take(Big + static_cast<size_t>(i));
        body.resize(Big);
        TReplyBuffers::Give(body);
        EXPECT_TRUE(body.empty());
        EXPECT_LE(TReplyBuffers::Kept(), TReplyBuffers::CapBytes);
    }
    EXPECT_GE(TReplyBuffers::Kept(), TReplyBuffers::CapBytes - 2 * Big);
    // Dropped output gives its bodies back too; a small one is simply freed.
    const size_t before = TReplyBuffers::Kept();
    TOutputQueue queue;
    queue.Append(MakeOutputFrame(false, "head", std::string(1000, 's')), false);
    EXPECT_EQ(queue.Clear(), 8 + 4 + 1000u);
    EXPECT_EQ(TReplyBuffers::Kept(), before);
    // A body larger than the cap is never kept.
    std::string huge(TReplyBuffers::CapBytes + 1, 'h');
    TReplyBuffers::Give(huge);
    EXPECT_EQ(TReplyBuffers::Kept(), before);
}
