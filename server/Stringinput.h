// The one-line text input dialog through which the operator types the domain name. GUI
// thread only.
#pragma once

#include <QString>

#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TStringInputForm : public vcl::TForm {
public:
    // The dialog with the prompt in Label1; with allowEmpty false it refuses to end with OK
    // while Edit1 is empty.
    TStringInputForm(vcl::TComponent* owner, bool allowEmpty, const QString& prompt);

    vcl::TLabel* Label1;
    vcl::TEdit* Edit1;
    vcl::TButton* btnOk;
    vcl::TButton* btnCancel;
    bool AllowEmpty;

    // The text of Edit1. (GetText is the platform's reader of a control's own caption.)
    QString GetInputText() const { return Edit1->Text(); }

    // Ends the dialog with OK, unless an empty text is not allowed and Edit1 is empty: then it
    // says "请输入内容." and puts the focus back into Edit1.
    void btnOkClick(vcl::TObject* Sender);
};

// Shows the dialog modally (owned by the application) and frees it; the typed text when it
// ended with OK, else the empty text.
QString InputString(const QString& prompt, bool allowEmpty);
