/*
 * Passes the palette page and four class names to the component library as plain strings, creating
 * no component here.
 */
#include "transport/TcpChannel.h"

#include "platform/core/Classes.h"

// ---- Registration -------------------------------------------------------------------------

namespace Tcpchannel {
void Register()
{
    vcl::RegisterComponents("RPC", {"TClientChannel", "TClientProxy", "TServerChannel", "TRequestAdapter"});
}
}  // namespace Tcpchannel
