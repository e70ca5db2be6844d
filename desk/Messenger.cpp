#include "desk/Messenger.h"

// Filled in with the messenger and the portal.
void ShowMessenger(bool) {}
void SendMessengerCommand(int) {}
