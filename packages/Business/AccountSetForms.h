// The system package's account-set dialogs: the name and company of a new account set, and the
// choice of an account set of the server's catalogue. GUI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ComCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

// "新建帐套": the name and the company of the account set to make.
class TNewAccountSetForm : public vcl::TForm {
public:
    explicit TNewAccountSetForm(vcl::TComponent* owner);

    vcl::TLabel* lblName = nullptr;
    vcl::TEdit* edName = nullptr;
    vcl::TLabel* lblCorp = nullptr;
    vcl::TEdit* edCorp = nullptr;
    vcl::TButton* btnOk = nullptr;
    vcl::TButton* btnCancel = nullptr;

    // What is wrong with a name (trimmed) for a new account set, as the user is told it; empty
    // when it may be made.
    std::function<std::string(const std::string& name)> CheckName;

    // The trimmed texts.
    std::string AccSetName() const;
    std::string CorpName() const;

    // Ends the dialog with mrOk when CheckName finds nothing; else says what is wrong, and the
    // dialog stays with the name selected.
    void btnOkClick(vcl::TObject* Sender);
};

// An account set of the catalogue.
struct TCatalogueAccountSet {
    int Id = 0;
    std::string Name;
    std::string CorpName;
};

// "选择帐套": the account sets (name, company); OK or a double click opens the selected one.
class TSelectAccountSetForm : public vcl::TForm {
public:
    TSelectAccountSetForm(vcl::TComponent* owner, const std::vector<TCatalogueAccountSet>& sets);

    vcl::TLabel* lblList = nullptr;
    vcl::TListView* lvAccSets = nullptr;
    vcl::TButton* btnOk = nullptr;
    vcl::TButton* btnCancel = nullptr;

    // The selected row's index in the list given, or -1.
    int Chosen() const;
    void btnOkClick(vcl::TObject* Sender);
};
