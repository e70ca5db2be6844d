// The data-aware edits (the edit and the integer spin edit on one set of rules) and the lookup
// label.
#include <QLineEdit>
#include <QValidator>

#include "controls/ZevDBCtrls.h"
#include "platform/db/Variant.h"
#include "platform/ui/WinGdi.h"

namespace controls {

using namespace vcl;

namespace {

// Set: this system's locales are Chinese, where an edit takes an input method's text as soon as
// it is focused on a record that may be changed.
constexpr bool kFarEastLocale = true;

bool isStringField(const TField* field) { return field->DataType() == ftString || field->DataType() == ftWideString; }

// Holds a line edit's text within its MaxLength counted in UTF-8 bytes, the unit a string
// field's size counts in, so typed or committed text stops at the limit instead of being cut
// by the field. A text already longer (set by code) may still shrink.
class TByteLimit : public QValidator {
public:
    TByteLimit(const TCustomEdit* edit, QObject* parent) : QValidator(parent), edit_(edit) {}

    // Asked with every new text of the line edit, set by code or typed; a typed one it refuses
    // is taken back.
    State validate(QString& input, int&) const override
    {
        const int limit = edit_->MaxLength();
        const qsizetype bytes = input.toUtf8().size();
        if (limit > 0 && bytes > limit && bytes > lastBytes_) return Invalid;
        lastBytes_ = bytes;
        return Acceptable;
    }

private:
    const TCustomEdit* edit_;
    mutable qsizetype lastBytes_ = 0;  // of the last text let through
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDBEditRules

template <class Base>
TDBEditRules<Base>::TDBEditRules(TComponent* owner) : Base(owner), dataLink_(std::make_unique<TFieldDataLink>())
{
    this->ControlStyle << csReplicatable;
    dataLink_->Control = this;
    dataLink_->OnDataChange = [this](TFieldDataLink*) { DataChange(this); };
    dataLink_->OnEditingChange = [this](TFieldDataLink*) { EditingChange(this); };
    dataLink_->OnUpdateData = [this](TFieldDataLink*) { UpdateData(this); };
    dataLink_->OnActiveChange = [this](TFieldDataLink*) { ActiveChange(this); };
}

template <class Base>
TDBEditRules<Base>::~TDBEditRules()
{
    dataLink_->OnDataChange = {};
    dataLink_->OnEditingChange = {};
    dataLink_->OnUpdateData = {};
    dataLink_->OnActiveChange = {};
}

template <class Base>
void TDBEditRules<Base>::setWindowReadOnly(bool value)
{
    windowReadOnly_ = value;
    if (this->HandleAllocated()) this->Perform(EM_SETREADONLY, value ? 1 : 0, 0);
}

template <class Base>
void TDBEditRules<Base>::InitWidget()
{
    Base::InitWidget();
    this->Perform(EM_SETREADONLY, windowReadOnly_ ? 1 : 0, 0);
    if (QLineEdit* e = this->LineEdit()) e->setValidator(new TByteLimit(this, e));
}

template <class Base>
void TDBEditRules<Base>::SetDataSource(TDataSource* value)
{
    if (!(dataLink_->DataSourceFixed && this->ComponentState.Contains(csLoading))) dataLink_->SetDataSource(value);
    if (value) value->FreeNotification(this);
}

template <class Base>
void TDBEditRules<Base>::SetDataField(const std::string& value)
{
    if (!this->ComponentState.Contains(csDesigning)) ResetMaxLength();
    dataLink_->SetFieldName(value);
}

template <class Base>
void TDBEditRules<Base>::Notification(TComponent* component, TOperation operation)
{
    Base::Notification(component, operation);
    if (operation == TOperation::opRemove && dataLink_ && component == dataLink_->DataSource()) SetDataSource(nullptr);
}

template <class Base>
void TDBEditRules<Base>::Loaded()
{
    Base::Loaded();
    ResetMaxLength();
    if (this->ComponentState.Contains(csDesigning)) DataChange(this);
}

template <class Base>
void TDBEditRules<Base>::ResetMaxLength()
{
    TDataSet* dataSet = dataLink_->DataSet();
    if (this->MaxLength() <= 0 || !dataLink_->DataSource() || !dataSet) return;
    TField* field = dataSet->FindField(dataLink_->FieldName());
    if (field && isStringField(field) && field->Size() == this->MaxLength()) this->SetMaxLength(0);
}

template <class Base>
void TDBEditRules<Base>::DataChange(TObject*)
{
    TField* field = dataLink_->Field();
    const bool designing = this->ComponentState.Contains(csDesigning);
    if (!field) {
        this->SetEditMask(QString());
        this->SetText(designing ? QString::fromStdString(this->Name()) : QString());
        return;
    }
    // The field's alignment is not applied: the text stays left-aligned.
    this->SetEditMask(QString::fromStdString(field->EditMask));
    if (!designing && isStringField(field) && this->MaxLength() == 0) this->SetMaxLength(field->Size());
    if (editFocused_ && dataLink_->CanModify()) {
        this->SetText(QString::fromStdString(field->Text()));
    } else {
        this->SetEditText(QString::fromStdString(field->DisplayText()));
        this->SetModified(true);
    }
}

template <class Base>
void TDBEditRules<Base>::EditingChange(TObject*)
{
    setWindowReadOnly(!dataLink_->Editing());
}

template <class Base>
void TDBEditRules<Base>::UpdateData(TObject*)
{
    this->ValidateEdit();
    if (TField* field = dataLink_->Field()) field->SetText(this->Text().toStdString());
}

template <class Base>
void TDBEditRules<Base>::ActiveChange(TObject*)
{
    ResetMaxLength();
}

template <class Base>
bool TDBEditRules<Base>::EditCanModify()
{
    return dataLink_->Edit();
}

template <class Base>
void TDBEditRules<Base>::Reset()
{
    dataLink_->Reset();
    this->SelectAll();
}

template <class Base>
void TDBEditRules<Base>::SetFocused(bool value)
{
    if (editFocused_ == value) return;
    editFocused_ = value;
    dataLink_->Reset();
}

template <class Base>
void TDBEditRules<Base>::KeyDown(TKey& key, TShiftState shift)
{
    Base::KeyDown(key, shift);
    if (key == VK_DELETE || (key == VK_INSERT && shift.Contains(ssShift))) dataLink_->Edit();
}

template <class Base>
void TDBEditRules<Base>::KeyPress(TKeyChar& key)
{
    Base::KeyPress(key);
    TField* field = dataLink_->Field();
    if (key >= 32 && field && !field->IsValidChar(key)) {
        win::MessageBeep(0);
        key = 0;
    }
    switch (key) {
    case 8:   // Backspace
    case 22:  // Ctrl+V
    case 24:  // Ctrl+X
        dataLink_->Edit();
        break;
    case 27:  // Esc: the field's value again
        dataLink_->Reset();
        this->SelectAll();
        key = 0;
        break;
    default:
        if (key >= 32) dataLink_->Edit();
        break;
    }
}

template <class Base>
void TDBEditRules<Base>::Change()
{
    dataLink_->Modified();
    Base::Change();
}

template <class Base>
void TDBEditRules<Base>::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case WM_CUT:
    case WM_PASTE:
    case WM_UNDO:
        dataLink_->Edit();
        Base::Dispatch(m);
        return;
    case CM_ENTER:
        SetFocused(true);
        Base::Dispatch(m);
        if (kFarEastLocale && dataLink_->CanModify()) setWindowReadOnly(false);
        return;
    case CM_EXIT:
        try {
            dataLink_->UpdateRecord();
        } catch (...) {
            this->SelectAll();
            this->SetFocus();
            throw;
        }
        SetFocused(false);
        BaseExit(m);
        return;
    case CM_GETDATALINK: m.Result = reinterpret_cast<intptr_t>(dataLink_.get()); return;
    default: Base::Dispatch(m); return;
    }
}

template class TDBEditRules<TZevMaskEdit>;
template class TDBEditRules<TZevSpinEdit>;

// ---------------------------------------------------------------------------------------------
// TZevDBSpinEdit

void TZevDBSpinEdit::UpClick(TObject* sender)
{
    DataLink()->Edit();
    TDBEditRules<TZevSpinEdit>::UpClick(sender);
}

void TZevDBSpinEdit::DownClick(TObject* sender)
{
    DataLink()->Edit();
    TDBEditRules<TZevSpinEdit>::DownClick(sender);
}

// ---------------------------------------------------------------------------------------------
// TZevDBLookupLabel

TZevDBLookupLabel::TZevDBLookupLabel(TComponent* owner) : TLabel(owner), dataLink_(std::make_unique<TFieldDataLink>())
{
    dataLink_->Control = this;
    dataLink_->OnDataChange = [this](TFieldDataLink*) { DataChange(); };
}

TZevDBLookupLabel::~TZevDBLookupLabel() { dataLink_->OnDataChange = {}; }

bool TZevDBLookupLabel::CheckLink() const
{
    if (!dataLink_->DataSource() || dataLink_->FieldName().empty() || !dataLink_->Field()) return false;
    if (displayField_.empty() || !lookupDataSource_ || !lookupDataSource_->DataSet() || lookupField_.empty()) return false;
    return lookupDataSource_->DataSet()->Active();
}

QString TZevDBLookupLabel::GetLookupText() const
{
    const Variant found = lookupDataSource_->DataSet()->Lookup(lookupField_, dataLink_->Field()->Value(), displayField_);
    return QString::fromStdString(VarToStr(found));
}

QString TZevDBLookupLabel::GetDisplayText()
{
    QString text = GetLookupText();
    if (!text.isEmpty()) text += endText_;
    if (OnGetText) OnGetText(this, text);
    return text;
}

void TZevDBLookupLabel::DataChange()
{
    const bool designing = ComponentState.Contains(csDesigning);
    if (!CheckLink()) {
        SetCaption(designing ? QString::fromStdString(Name()) : QString());
        return;
    }
    if (!designing) {
        if (OnDataChange) OnDataChange(this);
    } else {
        SetCaption(QString());
    }
    SetCaption(GetDisplayText());
}

void TZevDBLookupLabel::SetDataSource(TDataSource* value)
{
    dataLink_->SetDataSource(value);
    DataChange();
    if (TDataSource* source = dataLink_->DataSource()) source->FreeNotification(this);
}

void TZevDBLookupLabel::SetDataField(const std::string& value)
{
    if (lookupField_.empty() || lookupField_ == dataLink_->FieldName()) lookupField_ = value;
    dataLink_->SetFieldName(value);
    DataChange();
}

void TZevDBLookupLabel::SetLookupDataSource(TDataSource* value)
{
    lookupDataSource_ = value;
    DataChange();
    if (value) value->FreeNotification(this);
}

void TZevDBLookupLabel::SetLookupField(const std::string& value)
{
    lookupField_ = value;
    DataChange();
}

void TZevDBLookupLabel::SetDisplayField(const std::string& value)
{
    displayField_ = value;
    DataChange();
}

void TZevDBLookupLabel::SetName(std::string name)
{
    TLabel::SetName(std::move(name));
    DataChange();
}

void TZevDBLookupLabel::Notification(TComponent* component, TOperation operation)
{
    TLabel::Notification(component, operation);
    if (operation != TOperation::opRemove) return;
    if (dataLink_ && component == dataLink_->DataSource()) SetDataSource(nullptr);
    else if (component == lookupDataSource_) SetLookupDataSource(nullptr);
}

}  // namespace controls
