// The journal of the stand-in packages and programs: one line per event that tests cannot
// see from outside (a call received, a package loaded, a window shown, a message received),
// appended to the file MW_JOURNAL names, else to Temp/journal.txt of the program folder.
//
// A line is: process id, source, call, argument, bag — separated by tabs, with tabs, line
// breaks and backslashes inside the fields written as \t, \n, \r and \\. Several processes
// may append to one journal at once: each line goes in with one write. Passwords never
// reach the journal: the bag writers mask every value whose key names one.
#pragma once

#include <string>
#include <string_view>

namespace journal {

// The journal's file name.
std::string Path();

// Appends one line. A journal that cannot be written is left alone (the event is lost; the
// caller goes on).
void Write(std::string_view source, std::string_view call, std::string_view argument = {}, std::string_view bag = {});

// Whether a key names a password ("SQLPassword", "WebPwd", "SMTPPASSWORD" ...): its value is
// written as "***".
bool IsSecretKey(std::string_view key);

}  // namespace journal
