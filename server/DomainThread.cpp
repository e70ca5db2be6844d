#include "server/DomainThread.h"

#include "server/WebKey.h"

int DomainRefreshThread(vcl::TEvent& stopEvent, uint32_t interval)
{
    while (stopEvent.WaitFor(interval) == vcl::TWaitResult::wrTimeout) UpdateWebKey();
    return 1;
}
