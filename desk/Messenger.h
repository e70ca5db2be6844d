// The messenger program and the portal pages.
#pragma once

#include <string>

void ShowMessenger(bool show);
// Asks the messenger for a page of the portal.
void SendMessengerCommand(int page);

// The messaging web service at address: opens the chat with the user of that nickname in the
// messenger (OPENCHATFORM), and sends a chat message to nicknames (SENDMWMESSAGE), giving the
// service's answer. What the service call raises goes on to the caller.
void OpenChatForm(const std::string& address, const std::string& nick);
int SendMultiMessage(const std::string& address, const std::string& nicks, const std::string& message);
