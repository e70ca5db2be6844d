// The business packages' account-set services, against the server through the public
// package's default connection:
//   CreateDatabase      asks for the name and company of a new account set ("新建帐套", the
//                       settings' [CreateDatabase] Name and CorpName filled in) and adds it on
//                       the server: its company database with the tables of every account set
//                       (not started; its company and its start period, this year and month,
//                       in SysInfo), and its row in the catalogue; then says that it was made
//                       and that "打开帐套" opens it. A name that is empty, in use or more than
//                       letters, digits and "_" is refused and the dialog stays; Cancel makes
//                       nothing. What the server refuses is shown with its text, and nothing of
//                       the account set stays.
//   CreateInitBala, InitialInitBala, StartAccount, InitAstBalaToBegin
//                       each writes a row of its step (with its bag) to table AccSetSteps
//   SetAccSetState      writes the bag's iState to the AccSetInfo item AccSetState
//   InitBalaCheck       answers true (balanced) unless [Answers] gives its answer
// The writes go through g_DefaultCon, so that they belong to its transaction when it holds
// one. What the server raises goes on to the caller.
#pragma once

#include <string>

class MWParams;

// The account-set selection ("frmSelectAccSet"): with the server in use and no account set named
// by the settings, the account sets of the server's catalogue to choose from ("选择帐套");
// else the settings' account set (SelectAccountSetFromSettings). An account set of the list
// opens with the start period its database holds (SysInfo StartYear and StartMonth) as its
// start, current and inventory period. Its ModalResult: 1 opened, 2
// cancelled (also when the catalogue cannot be read, after saying why). A chosen account set
// whose started state cannot be read from its database, or that cannot be opened, is not
// opened: the user is told why (its database missing from the server, its state unreadable,
// the server's text) and chooses again, with the account set and connection as before.
int SelectAccountSet();

// answered: [Answers] has already given the call's value.
void ServeAccountSet(const char* package, const std::string& name, MWParams* params, bool answered);
