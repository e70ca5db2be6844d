// The business packages' account-set services, against the server through the public
// package's default connection:
//   CreateDatabase      adds an account set on the server: its company database and its row
//                       in the catalogue ([CreateDatabase] Name and CorpName of packages.ini)
//   CreateInitBala, InitialInitBala, StartAccount, InitAstBalaToBegin
//                       each writes a row of its step (with its bag) to table AccSetSteps
//   SetAccSetState      writes the bag's iState to the AccSetInfo item AccSetState
//   InitBalaCheck       answers true (balanced) unless [Answers] gives its answer
// The writes go through g_DefaultCon, so that they belong to its transaction when it holds
// one. What the server raises goes on to the caller.
#pragma once

#include <string>

class MWParams;

// answered: [Answers] has already given the call's value.
void ServeAccountSet(const char* package, const std::string& name, MWParams* params, bool answered);
