// The network-settings dialog: the listening port and the Internet password.
#pragma once

#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TMwServerForm;

// Shown modally by the main form while the service is stopped. OK stores the port and the
// password (when either changed) through the main form and tells the operator; a port that is
// not a whole number in 1..65535 is refused and the dialog stays open. Main thread.
class TSetServerPortForm : public vcl::TForm {
public:
    // Shows the stored port and the current Internet password.
    explicit TSetServerPortForm(TMwServerForm* owner);

    vcl::TLabel* Label1 = nullptr;
    vcl::TEdit* Edit1 = nullptr;  // the port
    vcl::TLabel* Label2 = nullptr;
    vcl::TEdit* edServerWebPwd = nullptr;
    vcl::TButton* BtnOK = nullptr;
    vcl::TButton* BtnCanCel = nullptr;

    void BtnOKClick(vcl::TObject* sender);

private:
    TMwServerForm* server_;
};
