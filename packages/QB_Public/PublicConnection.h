// The default connection of the public package: one TClientChannel, TClientProxy and
// TClientConnection to the server that the registry names for this computer, admitted by the
// server's session method "accept" before any data method, logged in to an account set with
// "login" and out with "logout". With the server not in use (packages.ini [Server] Use=0)
// nothing is sent. GUI thread, unless a function says otherwise.
//
// When a connection the server had admitted ends, the transport opens it again at once where
// it can (TryConnect); the new connection is admitted and logged in again before it is used.
// One that ends before it was served is not opened again by the transport: the call that
// opened it fails instead (a server starting or stopping, or something else at the address,
// would most likely end the next one so too). When the server is gone, the user is told (a
// message naming the server of the connection that ended), and the package tries again every
// few seconds until the server is back, which the user is told too; meanwhile the status bar
// names the server and port it tries, the registry's as they are then. A server still gone
// after MW_RECONNECT_NOTICE_SECONDS (60 s when unset) is worth one more message, naming the
// server tried and what to do; the tries go on at the same pace. After a reconnect the status
// bar says so for 5 s, then only that it is connected. The texts name the server of the
// connection, which is the registry's when the connection was made: a change of the registry
// takes effect at the next connection. A server that refuses the
// connection for want of room (its answer to "accept") is not asked again by itself: the user
// is told its reason once, and the next use of the server asks again. The server's "Quit" is
// shown and obeyed: the connection closes and is made again by the next use of the server.
// The server's "MSN" message is shown.
#pragma once

#include <string>

#include "platform/core/SysUtils.h"

namespace publicconnection {

// The server could not be reached: the message names the server and its port and says what to
// do, followed by the system's text.
class EServerUnreachable : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};

// Makes the connection objects (g_DefaultCon); with the server in use, connects and is
// admitted (a failure is journaled; the connection stays closed).
void Open();
// Closes the channel and frees the objects.
void Close();
// The server is in use.
bool InUse();
// Connects and is admitted when not yet done, and logs in again to the account set that is
// logged in; raises EServerUnreachable when the server cannot be reached or ends the
// connection before it answers "accept", else the server's refusal (its ErrorMsg) or the
// transport's text. Also from the report-template
// thread, while the GUI thread waits for it.
void EnsureAdmitted();
// Sends "login" with the open account set and opens the connection on its database.
void Login();
// Sends "logout" and closes the connection (locally).
void Logout();

// The server of the registry values: "MWServer" in network mode (this computer when empty),
// this computer otherwise; and the "ServerPort" by the server's own rule.
std::string ServerHost();
int ServerPort();

// Tells the user that the server cannot be reached (the exception's text) and offers the
// server settings (the command "SetServerShowModal" of the system package).
void OfferServerSettings(const EServerUnreachable& e);

}  // namespace publicconnection
