// The server's log: what the operator may want to know afterwards and no window shows (a
// catalogue row that could not be written). Lines go to the standard error stream, where the
// program already says what no one answered (dialogs answered by default) and where whatever
// started it (the desktop session, a service manager, a shell) keeps them; the program folder
// may not be writable and a file there would need its own rotation.
#pragma once

#include <string_view>

// Writes one line: "MWServer yyyy-mm-dd hh:mm:ss " and the text, with control characters and
// backslashes written as \xNN and \\ so that one event stays one line whatever a client sent.
// Any thread; the line goes out in one write, so lines of several threads do not mix. A stream
// that cannot be written loses the line.
void ServerLog(std::string_view text);
