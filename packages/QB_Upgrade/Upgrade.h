// The account-set maintenance package "QB_Upgrade.bpl": backup, restore and maintenance of
// the account sets, driven by a command and a list of settings. The server program links it
// at load time; the desktop shell loads it by name and finds Upgrade under
// "@Upgrade$qip19Classes@TStringList".
//
// This is the suite's stand-in: it journals each call (see packages/StandInJournal.h) as the
// line "QB_Upgrade.Upgrade <command>" followed by the settings, one "  key=value" line each,
// in list order, the value of asSQLPassword written as "***". With an account set named
// (asAccSetName) it works on that set's company database of the local SQL Server instance
// ("MW" + asProductID + "N" in network mode + "_" + the name), with SQLite's online backup:
//   1  copies it to asBackupDirectory/<database>.bak      ("QB_Upgrade.Backup <db> <file>")
//   2  copies that file back over the database           ("QB_Upgrade.Restore <db> <file>")
//   0  checks its integrity                              ("QB_Upgrade.Check <db> ok")
// A missing database or backup, a failed copy or a damaged database raise vcl::Exception.
// Without an account set named (the server's maintenance), 0 checks every database of the
// product on the instance (each journaled as above, or with what is wrong) and shows the
// outcome in a message box ("帐套维护"); 1 and 2 do nothing.
#pragma once

#include "platform/core/Classes.h"

// The main thread of the caller. command: 0 account-set maintenance, 1 backup, 2 restore;
// settings: key=value lines, owned by the caller (null: no settings).
__attribute__((visibility("default"))) void Upgrade(int command, vcl::TStringList* settings);
