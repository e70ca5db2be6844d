// The default connection of the public package: one TClientChannel, TClientProxy and
// TClientConnection to the server that the registry names for this computer, admitted by the
// server's session method "accept" before any data method, logged in to an account set with
// "login" and out with "logout". With the server not in use (packages.ini [Server] Use=0)
// nothing is sent. GUI thread; the proxy's push messages arrive on its receive thread and are
// only journaled.
#pragma once

#include <string>

namespace publicconnection {

// Makes the connection objects (g_DefaultCon); with the server in use, connects and is
// admitted (a failure is journaled; the connection stays closed).
void Open();
// Closes the channel and frees the objects.
void Close();
// The server is in use.
bool InUse();
// Connects and is admitted when not yet done; raises the transport's text or the server's
// refusal (its ErrorMsg).
void EnsureAdmitted();
// Sends "login" with the open account set and opens the connection on its database.
void Login();
// Sends "logout" and closes the connection (locally).
void Logout();

// The server of the registry values: "MWServer" in network mode (this computer when empty),
// this computer otherwise; and the "ServerPort" by the server's own rule.
std::string ServerHost();
int ServerPort();

}  // namespace publicconnection
