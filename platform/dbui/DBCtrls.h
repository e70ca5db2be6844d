// The library's data-aware combo box (TDBComboBox): a combo box whose text, or chosen item
// in a drop-down list, is one field of the current record. GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/db/DB.h"
#include "platform/ui/StdCtrls.h"

namespace vcl {

// Shows the field's text (in a drop-down list: selects the item of that text, none when the
// list lacks it); typing, choosing an item, Backspace and Delete put the dataset into edit
// mode, Esc shows the field again, and the text is written to the field when the record is
// posted or the focus leaves (a failure there keeps the focus and passes the error on).
class TDBComboBox : public TCustomComboBox {
public:
    explicit TDBComboBox(TComponent* owner);
    ~TDBComboBox() override;

    TDataSource* DataSource() const { return dataLink_->DataSource(); }
    void SetDataSource(TDataSource* value);
    const std::string& DataField() const { return dataLink_->FieldName(); }
    void SetDataField(const std::string& value) { dataLink_->SetFieldName(value); }
    TField* Field() const { return dataLink_->Field(); }
    // The data link's read-only flag.
    bool ReadOnly() const { return dataLink_->ReadOnly; }
    void SetReadOnly(bool value) { dataLink_->ReadOnly = value; }
    TFieldDataLink* DataLink() const { return dataLink_.get(); }

protected:
    void Change() override;
    void Select() override;
    void KeyDown(TKey& key, TShiftState shift) override;
    void KeyPress(TKeyChar& key) override;
    void Dispatch(TMessage& message) override;
    void Notification(TComponent* component, TOperation operation) override;

private:
    void dataChange();
    void updateData();
    void editingChange();
    void setComboText(const QString& text);

    std::unique_ptr<TFieldDataLink> dataLink_;
    bool settingText_ = false;
};

}  // namespace vcl
