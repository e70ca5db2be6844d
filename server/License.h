// The viewer of the end-user licence agreement, whose text the program carries as its
// resource "LICENSE". GUI thread only.
#pragma once

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TLicenseForm : public vcl::TForm {
public:
    explicit TLicenseForm(vcl::TComponent* owner);

    vcl::TMemo* Memo1;
    vcl::TPanel* Panel1;
    vcl::TButton* btnOk;

    // Closes the viewer.
    void btnOkClick(vcl::TObject* Sender);
};
