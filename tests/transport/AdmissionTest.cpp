// Which new connections a server keeps: its bounds in all and per address, the refused ones it
// keeps to answer, and the addresses' counts as connections end or are kept for their calls.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/net/WinSock.h"
#include "transport/Admission.h"

TEST(ConnectionAdmission, TheBoundsDecideEachNewConnectionAndAnAddressCountsUntilForgotten)
{
    using V = TConnectionAdmission::TVerdict;
    TConnectionAdmission admission;
    admission.SetMaxConnections(3);
    admission.SetMaxConnectionsPerAddress(2);
    admission.SetMaxRefusedConnections(1);
    struct TStep {
        const char* what;
        enum { Admit, Keep, Forget } op;
        const char* address;
        size_t open, refused;
        V verdict;
    };
    const TStep steps[] = {
        {"first of a", TStep::Admit, "10.0.0.1", 0, 0, V::Admitted},
        {"second of a", TStep::Admit, "10.0.0.1", 1, 0, V::Admitted},
        {"a past its own bound", TStep::Admit, "10.0.0.1", 2, 0, V::Refused},
        {"b within both", TStep::Admit, "10.0.0.2", 2, 0, V::Admitted},
        {"c past the bound in all", TStep::Admit, "2001:db8::c", 3, 0, V::Refused},
        {"no refused place left", TStep::Admit, "2001:db8::c", 3, 1, V::Closed},
        {"one of a ended, its calls still run", TStep::Keep, "10.0.0.1", 0, 0, V::Admitted},
        {"", TStep::Forget, "10.0.0.1", 0, 0, V::Admitted},
        {"a still counts the kept one", TStep::Admit, "10.0.0.1", 1, 0, V::Refused},
        {"its calls ended", TStep::Forget, "10.0.0.1", 0, 0, V::Admitted},
        {"a has a place again", TStep::Admit, "10.0.0.1", 1, 0, V::Admitted},
        {"c, refused before, counts nothing", TStep::Admit, "2001:db8::c", 2, 0, V::Admitted},
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.what);
        const TPeerAddress address = TPeerAddress::Parse(s.address);
        ASSERT_FALSE(address.Empty()) << s.address;
        switch (s.op) {
        case TStep::Admit: EXPECT_EQ(admission.Admit(address, s.open, s.refused), s.verdict); break;
        case TStep::Keep: admission.Keep(address); break;
        case TStep::Forget: admission.Forget(address); break;
        }
    }
    // Unbounded: everyone is admitted; without refused places a refused one is closed at once.
    admission.SetMaxConnections(0);
    admission.SetMaxConnectionsPerAddress(0);
    EXPECT_EQ(admission.Admit(TPeerAddress::Parse("10.0.0.1"), 1000, 0), V::Admitted);
    admission.SetMaxConnections(1);
    admission.SetMaxRefusedConnections(0);
    EXPECT_EQ(admission.Admit(TPeerAddress::Parse("2001:db8::d"), 1, 0), V::Closed);
}

TEST(AcceptPace, AShortageRestsTheListenerForLongerEachTimeAndIsToldOnce)
{
    TAcceptPace pace;
    auto wake = TAcceptPace::Clock::time_point::max();
    EXPECT_TRUE(pace.Listening(TAcceptPace::Clock::now(), wake));
    bool told = false;
    EXPECT_FALSE(pace.OutOfResources(win::WSAECONNABORTED, told)) << "not a shortage";
    EXPECT_FALSE(told);
    EXPECT_TRUE(pace.OutOfResources(win::WSAEMFILE, told));
    EXPECT_TRUE(told);
    EXPECT_FALSE(pace.Listening(TAcceptPace::Clock::now(), wake));
    EXPECT_LE(wake, TAcceptPace::Clock::now() + std::chrono::milliseconds(TAcceptPace::FirstBackOffMs));
    EXPECT_TRUE(pace.OutOfResources(win::WSAENOBUFS, told));
    EXPECT_FALSE(told) << "told once a shortage";
    EXPECT_TRUE(pace.Listening(TAcceptPace::Clock::now() + std::chrono::hours(1), wake)) << "rested a while only";
    pace.Accepted();
    EXPECT_TRUE(pace.Listening(TAcceptPace::Clock::now(), wake));
    EXPECT_TRUE(pace.OutOfResources(win::WSAEMFILE, told));
    EXPECT_TRUE(told) << "a new shortage is told again";
}
