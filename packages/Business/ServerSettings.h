// The server settings of the system package ("SetServerShowModal"): the name and port of the
// server that the shell keeps in the registry, read through the shell service GETPROPERTYVALUE
// ("SERVERNAME", "SERVERPORT") and written through SETSERVER. The dialog says that a change
// is used from the next connection on: the connection the shell has stays. GUI thread.
#pragma once

#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TServerSettingsForm : public vcl::TForm {
public:
    // Titled "服务器设置", the shell's values in its edits.
    explicit TServerSettingsForm(vcl::TComponent* owner);

    vcl::TLabel* Label1 = nullptr;
    vcl::TEdit* edServer = nullptr;
    vcl::TLabel* lblServerHint = nullptr;  // beside edServer: empty means this computer
    vcl::TLabel* Label2 = nullptr;
    vcl::TEdit* edPort = nullptr;
    vcl::TLabel* lblTakesEffect = nullptr;  // when a change is used: at the next connection
    vcl::TButton* btnOk = nullptr;
    vcl::TButton* btnCancel = nullptr;

    // Writes both values and ends the dialog with mrOk; a port that is no whole number in
    // 1..65535 is refused with a message and the dialog stays.
    void btnOkClick(vcl::TObject* Sender);
};

// The dialog, modally; its modal result.
int ShowServerSettings();
