/*
 * Builds the two account-set dialogs in code and decides when each may close with mrOk. The
 * helpers create the controls with the form as owner and parent, and the constructors place them
 * and attach the handlers. The caller shows a form modally and reads the name and company, or the
 * chosen row, from the controls afterwards, so the form must outlive ShowModal. A refused OK
 * leaves the dialog open.
 */
#include "packages/Business/AccountSetForms.h"

#include "packages/QB_Public/QB_Public.h"
#include "platform/ui/Dialogs.h"

using namespace vcl;

namespace {

const char16_t* const SNewCaption = u"新建帐套";
const char16_t* const SName = u"帐套名称：";
const char16_t* const SCorp = u"公司名称：";
const char16_t* const SSelectCaption = u"选择帐套";
const char16_t* const SList = u"请选择要打开的帐套：";
const char16_t* const SNameColumn = u"帐套名称";
const char16_t* const SCorpColumn = u"公司名称";
const char16_t* const SOk = u"确定";
const char16_t* const SCancel = u"取消";
// Narrow strings, unlike the captions above, because they go to ShowMsgBox and not through
// QString::fromUtf16.
const char* const SChooseOne = "请先在列表中选择一个帐套。";
const char* const SHintCaption = "提示";

// The width is fixed at 84, so a label at left 16 ends at 100, just before the edits at 104. A
// longer text needs its width set afterwards, as lblList does.
TLabel* label(TForm* form, const char* name, int left, int top, const char16_t* caption)
{
    auto* l = new TLabel(form);
    l->SetName(name);
    l->SetParent(form);
    l->SetBounds(left, top, 84, 14);
    l->SetCaption(QString::fromUtf16(caption));
    return l;
}

TEdit* edit(TForm* form, const char* name, int top)
{
    auto* e = new TEdit(form);
    e->SetName(name);
    e->SetParent(form);
    e->SetBounds(104, top, 240, 22);
    return e;
}

// OK and Cancel at the dialog's lower right.
void buttons(TForm* form, TButton*& ok, TButton*& cancel, int top)
{
    ok = new TButton(form);
    ok->SetName("btnOk");
    ok->SetParent(form);
    // Measured from the client width, so dialogFrame must have run before. With a width of 364, OK
    // spans 188 to 263 and Cancel 273 to 348, which leaves a margin of 16.
    ok->SetBounds(form->ClientWidth() - 176, top, 75, 25);
    ok->SetCaption(QString::fromUtf16(SOk));
    ok->SetDefault(true);
    cancel = new TButton(form);
    cancel->SetName("btnCancel");
    cancel->SetParent(form);
    cancel->SetBounds(form->ClientWidth() - 91, top, 75, 25);
    cancel->SetCaption(QString::fromUtf16(SCancel));
    cancel->SetCancel(true);
    // Cancel closes the dialog by its modal result alone. OK gets none here, because its click
    // handler must first decide whether the dialog may end.
    cancel->SetModalResult(mrCancel);
}

// Sets the client size, not the outer one, so the controls' coordinates hold whatever the
// thickness of the window's frame.
void dialogFrame(TForm* form, const char* name, const char16_t* caption, int width, int height)
{
    form->SetName(name);
    form->SetCaption(QString::fromUtf16(caption));
    form->SetFormBorderStyle(bsDialog);
    form->SetPosition(poMainFormCenter);
    form->SetClientWidth(width);
    form->SetClientHeight(height);
}

}  // namespace

TNewAccountSetForm::TNewAccountSetForm(TComponent* owner) : TForm(owner)
{
    dialogFrame(this, "NewAccSetForm", SNewCaption, 364, 124);
    lblName = label(this, "lblName", 16, 20, SName);
    edName = edit(this, "edName", 16);
    edName->SetMaxLength(20);
    lblCorp = label(this, "lblCorp", 16, 52, SCorp);
    edCorp = edit(this, "edCorp", 48);
    edCorp->SetMaxLength(60);
    buttons(this, btnOk, btnCancel, 86);
    btnOk->OnClick = TNotifyEvent(this, &TNewAccountSetForm::btnOkClick);
    SetActiveControl(edName);
}

std::string TNewAccountSetForm::AccSetName() const { return edName->Text().trimmed().toStdString(); }
std::string TNewAccountSetForm::CorpName() const { return edCorp->Text().trimmed().toStdString(); }

void TNewAccountSetForm::btnOkClick(TObject*)
{
    // Calling an empty std::function would throw, so a form without CheckName accepts the name as
    // it is, even an empty one.
    const std::string problem = CheckName ? CheckName(AccSetName()) : std::string();
    if (problem.empty()) {
        SetModalResult(mrOk);
        return;
    }
    ShowMsgBox(problem, SHintCaption, win::MB_OK | win::MB_ICONWARNING);
    if (edName->CanFocus()) edName->SetFocus();
    edName->SelectAll();
}

// Adds one row per set in the order given, which is what lets Chosen serve as an index into the
// caller's vector. Only the texts are taken over; the Id stays with the caller.
TSelectAccountSetForm::TSelectAccountSetForm(TComponent* owner, const std::vector<TCatalogueAccountSet>& sets) : TForm(owner)
{
    dialogFrame(this, "SelectAccSetForm", SSelectCaption, 420, 260);
    lblList = label(this, "lblList", 12, 10, SList);
    lblList->SetWidth(300);
    lvAccSets = new TListView(this);
    lvAccSets->SetName("lvAccSets");
    lvAccSets->SetParent(this);
    lvAccSets->SetBounds(12, 30, 396, 182);
    lvAccSets->AddColumn(QString::fromUtf16(SNameColumn), 150);
    lvAccSets->AddColumn(QString::fromUtf16(SCorpColumn), 240);
    for (const TCatalogueAccountSet& set : sets) {
        TListItem* item = lvAccSets->Items()->Add();
        item->SetCaption(QString::fromStdString(set.Name));
        item->SubItems()->Add(QString::fromStdString(set.CorpName));
    }
    // A double click where no row is selected must not end the dialog, as there would be nothing
    // to open.
    lvAccSets->OnDblClick = [this](TObject*) {
        if (lvAccSets->Selected()) SetModalResult(mrOk);
    };
    buttons(this, btnOk, btnCancel, 224);
    btnOk->OnClick = TNotifyEvent(this, &TSelectAccountSetForm::btnOkClick);
    SetActiveControl(lvAccSets);
}

int TSelectAccountSetForm::Chosen() const { return lvAccSets->ItemIndex(); }

void TSelectAccountSetForm::btnOkClick(TObject*)
{
    // Row 0 is a valid choice; only a negative index means that nothing is selected.
    if (Chosen() >= 0) {
        SetModalResult(mrOk);
        return;
    }
    ShowMsgBox(SChooseOne, SHintCaption, win::MB_OK | win::MB_ICONINFORMATION);
}
