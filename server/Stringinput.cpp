/*
 * Asks the operator for one line of text. InputString builds the form, runs it modally and reads
 * the field, while the OK handler decides whether the dialog may end. Cancel and an accepted empty
 * text both come back as an empty string, so a caller that allows empty input cannot tell them
 * apart.
 */
#include "server/Stringinput.h"

#include <memory>

#include "platform/ui/Dialogs.h"

using namespace vcl;

namespace {
constexpr const char* kEnterSomething = "请输入内容.";
constexpr const char* kErrorCaption = "错误";
}  // namespace

TStringInputForm::TStringInputForm(TComponent* owner, bool allowEmpty, const QString& prompt)
    : TForm(owner), AllowEmpty(allowEmpty)
{
    SetCaption(QStringLiteral("请输入信息"));
    SetBorderIcons(TBorderIcons{biSystemMenu});
    SetPosition(poDesktopCenter);
    SetBounds(0, 0, 419, 121);
    // Read after SetBounds, because the buttons are placed from the client area's right and bottom
    // edges: OK ends 93 from the right and Cancel starts at 85, a gap of 8.
    const int width = ClientWidth(), height = ClientHeight();

    Label1 = new TLabel(this);
    Label1->SetParent(this);
    Label1->SetBounds(8, 10, 395, 12);
    Label1->SetCaption(prompt);
    Edit1 = new TEdit(this);
    Edit1->SetParent(this);
    Edit1->SetBounds(8, 28, 395, 21);

    const TAnchors bottomRight{akRight, akBottom};
    btnOk = new TButton(this);
    btnOk->SetParent(this);
    btnOk->SetBounds(width - 168, height - 33, 75, 25);
    btnOk->SetAnchors(bottomRight);
    btnOk->SetCaption(QStringLiteral("确定"));
    btnOk->SetDefault(true);
    btnOk->OnClick = TNotifyEvent(this, &TStringInputForm::btnOkClick);
    btnCancel = new TButton(this);
    btnCancel->SetParent(this);
    btnCancel->SetBounds(width - 85, height - 33, 75, 25);
    btnCancel->SetAnchors(bottomRight);
    btnCancel->SetCaption(QStringLiteral("取消"));
    btnCancel->SetCancel(true);
    btnCancel->SetModalResult(mrCancel);
    SetActiveControl(Edit1);
}

void TStringInputForm::btnOkClick(TObject*)
{
    // Nothing is trimmed, so a single space counts as content.
    if (!AllowEmpty && Edit1->Text().isEmpty()) {
        win::MessageBox(this, QString::fromUtf8(kEnterSomething), QString::fromUtf8(kErrorCaption),
                        win::MB_ICONINFORMATION);
        if (Edit1->CanFocus()) Edit1->SetFocus();
        return;
    }
    SetModalResult(mrOk);
}

QString InputString(const QString& prompt, bool allowEmpty)
{
    std::unique_ptr<TStringInputForm> dialog(new TStringInputForm(Application, allowEmpty, prompt));
    return dialog->ShowModal() == mrOk ? dialog->GetInputText() : QString();
}
