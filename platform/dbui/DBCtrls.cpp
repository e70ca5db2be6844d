#include "platform/dbui/DBCtrls.h"

#include <QComboBox>
#include <QLineEdit>

#include "platform/ui/WinGdi.h"

namespace vcl {

TDBComboBox::TDBComboBox(TComponent* owner) : TCustomComboBox(owner), dataLink_(std::make_unique<TFieldDataLink>())
{
    ControlStyle << csReplicatable;
    dataLink_->Control = this;
    dataLink_->OnDataChange = [this](TFieldDataLink*) { dataChange(); };
    dataLink_->OnUpdateData = [this](TFieldDataLink*) { updateData(); };
    dataLink_->OnEditingChange = [this](TFieldDataLink*) { editingChange(); };
}

TDBComboBox::~TDBComboBox()
{
    dataLink_->OnDataChange = {};
    dataLink_->OnUpdateData = {};
    dataLink_->OnEditingChange = {};
}

void TDBComboBox::SetDataSource(TDataSource* value)
{
    dataLink_->SetDataSource(value);
    if (value) value->FreeNotification(this);
}

void TDBComboBox::Notification(TComponent* component, TOperation operation)
{
    TCustomComboBox::Notification(component, operation);
    if (operation == TOperation::opRemove && dataLink_ && component == dataLink_->DataSource()) SetDataSource(nullptr);
}

void TDBComboBox::setComboText(const QString& text)
{
    settingText_ = true;
    struct Done {
        bool& f;
        ~Done() { f = false; }
    } done{settingText_};
    if (Style() == csDropDown || Style() == csSimple) {
        SetText(text);
    } else {
        SetItemIndex(text.isEmpty() ? -1 : Items()->IndexOf(text));
    }
}

void TDBComboBox::dataChange()
{
    if (DroppedDown()) return;
    if (TField* field = dataLink_->Field()) setComboText(QString::fromStdString(field->Text()));
    else setComboText(ComponentState.Contains(csDesigning) ? QString::fromStdString(Name()) : QString());
}

void TDBComboBox::updateData()
{
    if (TField* field = dataLink_->Field()) field->SetText(Text().toStdString());
}

void TDBComboBox::editingChange()
{
    if (QComboBox* c = dynamic_cast<QComboBox*>(WidgetIfAllocated()); c && c->lineEdit())
        c->lineEdit()->setReadOnly(!dataLink_->Editing());
}

void TDBComboBox::Change()
{
    if (!settingText_) dataLink_->Modified();
    TCustomComboBox::Change();
}

void TDBComboBox::Select()
{
    // Editing shows the record again; the choice, made before, stays.
    const int chosen = ItemIndex();
    dataLink_->Edit();
    if (ItemIndex() != chosen) {
        settingText_ = true;
        SetItemIndex(chosen);
        settingText_ = false;
    }
    TCustomComboBox::Select();
    dataLink_->Modified();
}

void TDBComboBox::KeyDown(TKey& key, TShiftState shift)
{
    TCustomComboBox::KeyDown(key, shift);
    // Stepping through the items changes the value: only while the record may be edited.
    if ((key == VK_BACK || key == VK_DELETE || key == VK_UP || key == VK_DOWN) && !dataLink_->Edit() &&
        (key == VK_UP || key == VK_DOWN))
        key = 0;
}

void TDBComboBox::KeyPress(TKeyChar& key)
{
    TCustomComboBox::KeyPress(key);
    TField* field = dataLink_->Field();
    if (key >= 32 && field && !field->IsValidChar(key)) {
        win::MessageBeep(0);
        key = 0;
    }
    if (key == 8 || key >= 32) {
        dataLink_->Edit();
    } else if (key == 27) {
        dataLink_->Reset();
        SelectAll();
        key = 0;
    }
}

void TDBComboBox::Dispatch(TMessage& m)
{
    if (m.Msg == CM_EXIT) {
        try {
            dataLink_->UpdateRecord();
        } catch (...) {
            SelectAll();
            SetFocus();
            throw;
        }
    }
    TCustomComboBox::Dispatch(m);
}

}  // namespace vcl
