// The RPC channel components: channel frames, the client channel and proxy, the server
// channel and the request adapter. Each has a unit of its own; this header brings them together
// and puts them on the palette.
//
// Lock order: where the channel lock (the listening socket's critical section, which
// TRequestAdapter::Lock also takes) and the adapter's request-queue lock are both held, the
// channel lock is taken first. The adapter's close listeners run under the channel lock (and
// the adapter's listener lock after it), so whatever lock a listener takes comes after the
// channel lock everywhere.
#pragma once

#include "transport/ClientChannel.h"
#include "transport/Framing.h"
#include "transport/RequestAdapter.h"
#include "transport/ServerChannel.h"
#include "transport/TcpSock.h"

namespace Tcpchannel {
// Puts the four transport components on the palette page "RPC".
void Register();
}
