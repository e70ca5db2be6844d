// The account-set maintenance package "QB_Upgrade.bpl": backup, restore and maintenance of
// the account sets, driven by a command and a list of settings. The server program links it
// at load time; the desktop shell loads it by name and finds Upgrade under
// "@Upgrade$qip19Classes@TStringList".
//
// This is the suite's stand-in: it journals each call (see packages/StandInJournal.h) as the
// line "QB_Upgrade.Upgrade <command>" followed by the settings, one "  key=value" line each,
// in list order, the value of asSQLPassword written as "***".
#pragma once

#include "platform/core/Classes.h"

// The main thread of the caller. command: 0 account-set maintenance, 1 backup, 2 restore;
// settings: key=value lines, owned by the caller (null: no settings).
__attribute__((visibility("default"))) void Upgrade(int command, vcl::TStringList* settings);
