// The shell-facing behaviour of a few business functions (BusinessShell.cpp), run after their
// journal line. source: the package's name for the journal.
#pragma once

#include <string>

class MWParams;

void ServeForShell(const char* source, const std::string& name, MWParams* params);
