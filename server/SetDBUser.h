// The SQL login dialog: asks for the SQL Server login when the server refuses the stored one,
// tests what is entered on the catalogue connection and stores it once it works. GUI thread.
#pragma once

#include <string>

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TAccSetCatalogue;

class TFSetDBUser : public vcl::TForm {
public:
    // The dialog for the catalogue whose settings and connection it tests; the catalogue
    // outlives it.
    TFSetDBUser(vcl::TComponent* owner, TAccSetCatalogue& catalogue);

    vcl::TPanel* Panel1;
    vcl::TImage* Image2;
    vcl::TLabel* Label1;
    vcl::TEdit* edt_Name;
    vcl::TLabel* Label2;
    vcl::TEdit* edt_Pwd;
    vcl::TButton* btn_Enter;
    vcl::TButton* Button1;

    // True only when the dialog ended with a login that was tested and stored.
    bool Confirmed = false;

    // Tries a login: after three failed tries it says so and ends the dialog unconfirmed
    // without trying; else it takes name and password as the settings and opens the catalogue
    // connection with them. Success stores them (scrambled) and ends the dialog confirmed; a
    // failure shows why, counts the try and leaves the dialog open.
    void TryLogin(const std::string& name, const std::string& password);

    void btn_EnterClick(vcl::TObject* Sender);
    void Button1Click(vcl::TObject* Sender);
    void edt_NameKeyDown(vcl::TObject* Sender, vcl::TKey& Key, vcl::TShiftState Shift);
    void edt_PwdKeyDown(vcl::TObject* Sender, vcl::TKey& Key, vcl::TShiftState Shift);

private:
    TAccSetCatalogue& catalogue_;
    int LoginFailureCount = 0;  // failed tries of this showing
};
