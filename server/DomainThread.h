// The server's background refresh: every 50 minutes it obtains the web key of Internet
// clients when it is still missing.
#pragma once

#include <cstdint>

#include "platform/core/SyncObjs.h"
#include "platform/core/Thread.h"

constexpr uint32_t DomainRefreshInterval = 3000000;  // 50 minutes

// The refresh loop: waits on stopEvent for at most interval milliseconds at a time; on each
// time-out runs the refresh; any other result of the wait (the event was set) ends it.
// Returns 1. Runs on its own thread.
int DomainRefreshThread(vcl::TEvent& stopEvent, uint32_t interval = DomainRefreshInterval);

// The thread that runs DomainRefreshThread. Destroying it sets the stop event and joins the
// thread; the event must outlive it.
class TDomainRefreshThread : public vcl::TThread {
public:
    explicit TDomainRefreshThread(vcl::TEvent& stopEvent, uint32_t interval = DomainRefreshInterval)
        : stopEvent_(stopEvent), interval_(interval)
    {
    }
    ~TDomainRefreshThread() override
    {
        stopEvent_.SetEvent();
        WaitFor();
    }

protected:
    void Execute() override { ReturnValue = DomainRefreshThread(stopEvent_, interval_); }

private:
    vcl::TEvent& stopEvent_;
    const uint32_t interval_;
};
