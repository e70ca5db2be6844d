// The messenger program and the portal pages.
#pragma once

void ShowMessenger(bool show);
// Asks the messenger for a page of the portal.
void SendMessengerCommand(int page);
