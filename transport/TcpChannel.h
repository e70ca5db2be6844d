// The RPC channel components: channel frames, the client channel and proxy, the server
// channel and the request adapter. Each has a unit of its own; this header brings them together
// and puts them on the palette.
//
// Locks: the channel lock is the listening socket's critical section, which
// TRequestAdapter::Lock also takes. The order of the server's locks, these components' among
// them, is the table in transport/LockOrder.h.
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
