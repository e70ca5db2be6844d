// The main form's handlers of the features that come in units of their own: each does
// nothing until its unit takes its place here.
#include "server/Serverform.h"

void TMwServerForm::btnClientsClick(vcl::TObject*) {}

void TMwServerForm::btnLogClick(vcl::TObject*) {}

void TMwServerForm::N21Click(vcl::TObject*) {}

void TMwServerForm::ShowDomainState() {}

void TMwServerForm::btnRegisterDomainClick(vcl::TObject*) {}

void TMwServerForm::btnRestoreDomainClick(vcl::TObject*) {}

void TMwServerForm::N17Click(vcl::TObject*) {}
