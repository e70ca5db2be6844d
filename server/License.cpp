#include "server/License.h"

#include "platform/win/Modules.h"
#include "platform/win/Resources.h"

using namespace vcl;

namespace {
constexpr const char* kAgreementResource = "LICENSE";
}  // namespace

TLicenseForm::TLicenseForm(TComponent* owner) : TForm(owner)
{
    SetCaption(QStringLiteral("最终用户许可协议"));
    SetFormBorderStyle(bsDialog);
    SetBorderIcons(TBorderIcons{biSystemMenu});
    SetPosition(poScreenCenter);
    SetClientWidth(426);
    SetClientHeight(411);

    Panel1 = new TPanel(this);
    Panel1->SetParent(this);
    Panel1->SetBounds(0, 376, 426, 35);
    Panel1->SetAlign(alBottom);
    Panel1->SetBevelOuter(bvNone);
    btnOk = new TButton(Panel1);
    btnOk->SetParent(Panel1);
    btnOk->SetBounds((426 - 75) / 2, 5, 75, 25);
    btnOk->SetAnchors(TAnchors{akTop});
    btnOk->SetCaption(QStringLiteral("确定"));
    btnOk->OnClick = TNotifyEvent(this, &TLicenseForm::btnOkClick);

    Memo1 = new TMemo(this);
    Memo1->SetParent(this);
    Memo1->SetAlign(alClient);
    Memo1->SetReadOnly(true);
    Memo1->SetScrollBars(ssVertical);
    Memo1->Font()->SetName(QStringLiteral("宋体"));
    Memo1->Font()->SetHeight(-12);
    const auto agreement = win::LoadResourceBytes(win::HInstance(), kAgreementResource, win::RT_RCDATA);
    Memo1->SetText(QString::fromUtf8(agreement ? agreement->data() : "", agreement ? agreement->size() : 0));
}

void TLicenseForm::btnOkClick(TObject*) { Close(); }
