#include "desk/Messenger.h"

// Filled in with the messenger and the portal.
void ShowMessenger(bool) {}
void SendMessengerCommand(int) {}
void OpenChatForm(const std::string&, const std::string&) {}
int SendMultiMessage(const std::string&, const std::string&, const std::string&) { return 0; }
