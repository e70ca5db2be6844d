// The stand-in of the maker's mail package QB_Email: a mail is not sent over the network but
// written, whole, as one message file (.eml) into the outbox, the folder MW_OUTBOX names, else
// Temp/outbox/ of the program folder. The SMTP settings travel in X- headers of the file; the
// password never leaves the call. Any thread.
#pragma once

#include <string>

// Writes one mail: From sender, To the recipients (separated by ";" or ","), the subject, the
// body as text, and each attachment (file paths separated by ";" or line breaks) as a MIME
// part; server, port, account and authentication as X-SMTP- headers. False, and nothing
// written, for an empty server, no recipient, an attachment that cannot be read, or an outbox
// that cannot be written. showEditForm is journaled only: nobody edits a mail here.
bool SendMWEmail(const std::string& sender, const std::string& server, int port, const std::string& account,
                 const std::string& password, int auth, const std::string& recipients, const std::string& subject,
                 const std::string& body, const std::string& attachments, bool showEditForm);

// The stored form of an SMTP password (System.ini, section "Email", "SMTPPASSWORD"): its bytes
// scrambled with the build's key word, as hexadecimal digits.
std::string LockPassword(const std::string& password);
// Undoes LockPassword; a text that is not such a form gives the empty text.
std::string UnLockPassword(const std::string& stored);

// The folder mails are written to, with a closing "/".
std::string OutboxFolder();
