// The messenger program and the portal pages: starting and showing the messenger, asking it
// for portal pages, answering its requests for them (WM_COPYDATA), the portal's jump address
// with its scrambled token, and the two calls of the messaging web service (a user's code by
// nickname, a chat message). GUI thread.
#pragma once

#include <functional>
#include <string>

#include "platform/win/Messages.h"

class MWParams;

namespace vcl {
class TComponent;
}

// Shows the messenger; starts it from its registered path when it does not run.
void ShowMessenger(bool show);
// The messenger's program as installed (the registry's "open" value); "" when none.
std::string MessengerPath();
// Asks the messenger for portal page 1..6 (MSG_MESSENGER_PAGE with the main window's handle);
// without a messenger the page opens without an account.
void SendMessengerCommand(int page);
// The messenger's WM_COPYDATA: dwData the page, the data two lines (CR LF between them); at
// most 1023 bytes of it count.
void PortalPageRequest(const win::COPYDATASTRUCT& data);
// Opens portal page 1..6 for the account first (second: its password line): page 6 in the
// portal window, the others in the default browser. Other page numbers do nothing. A portal
// address whose port is refused shows the refusal and opens nothing.
void OpenPortalPage(vcl::TComponent* owner, const std::string& first, const std::string& second, int page);
// The jump address of a page for the portal address of System.ini ("" when its port is
// refused).
std::string BuildPortalJumpUrl(const std::string& first, const std::string& second, int page);
// The same for a given portal address.
std::string BuildPortalJumpUrl(const std::string& portal, const std::string& first, const std::string& second, int page);
// One digit or capital per byte of text, keyed by key (which must not be empty).
std::string ScrambleToken(const std::string& text, const std::string& key);
// The source of the jump address's random characters, as the C runtime's rand() (0 and up).
// Null restores the built-in one, seeded with the clock's seconds for every address.
using TTokenRandom = std::function<int()>;
void SetTokenRandomSource(TTokenRandom source);

// The messaging web service at address: the user's code found by nick goes to the messenger
// (WM_COPYDATA 8000, dwData 999), or, without one, the not-logged-in message shows. What the
// service raises goes to the caller.
void OpenChatForm(const std::string& address, const std::string& nick);
// Sends message to the nicks; the service's answer (0 or less: sent).
int SendMultiMessage(const std::string& address, const std::string& nicks, const std::string& message);

// The shell services "OPENCHATFORM" (bag "ID") and "SENDMWMESSAGE" (bag "Content",
// "NickName"; answers "Result" true when the service answered 0 or less, false when it
// answered more or failed), on the messaging address of System.ini. 0, or E_FAIL without a
// bag.
long ServeOpenChatForm(MWParams* params);
long ServeSendMWMessage(MWParams* params);
