// The lookup list of the library's drop-downs (TPopupDataList): the records of a data source's
// dataset as rows of the fields ListField names, the record whose KeyField holds KeyValue
// selected. GUI thread only.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "platform/db/DB.h"
#include "platform/ui/Controls.h"

namespace vcl {

// RowCount rows of the dataset of ListSource, read through a data link whose window is RowCount
// records; each row shows the fields named in ListField (names separated by ";") side by side,
// DisplayWidth characters wide each, the last taking what is left. Picking a row with the mouse
// or the keys (Up, Down, PageUp, PageDown, Ctrl+Home, Ctrl+End) makes that record the dataset's
// current one and its KeyField value the KeyValue; SelectedText is the display text of the
// field at ListFieldIndex of the selected record (empty when KeyValue matches no record).
// The list does not own ListSource and hears of its destruction.
class TPopupDataList : public TCustomControl {
public:
    explicit TPopupDataList(TComponent* owner);
    ~TPopupDataList() override;

    TDataSource* ListSource() const;
    void SetListSource(TDataSource* source);
    const QString& KeyField() const { return keyField_; }
    void SetKeyField(const QString& value);
    const QString& ListField() const { return listField_; }
    void SetListField(const QString& value);
    int ListFieldIndex() const { return listFieldIndex_; }
    void SetListFieldIndex(int value);
    // Rows shown; the list's height follows (rows of RowHeight and the border).
    int RowCount() const { return rowCount_; }
    void SetRowCount(int value);
    int RowHeight() const;
    // Setting it selects the record with that key (the dataset moves there when found).
    const Variant& KeyValue() const { return keyValue_; }
    void SetKeyValue(const Variant& value);
    const QString& SelectedText() const { return selectedText_; }
    // The fields ListField names that the dataset has, in order.
    std::vector<TField*> ListFields() const;
    // The row (0-based) at a client y, or -1 below the rows the dataset fills.
    int RowAt(int y) const;

protected:
    // A top-level tool window that never takes the focus (its owner keeps it).
    void CreateParams(TCreateParams& params) override;
    void InitWidget() override;
    void Paint() override;
    void KeyDown(TKey& key, TShiftState shift) override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseMove(TShiftState shift, int x, int y) override;
    void Dispatch(TMessage& message) override;
    void Notification(TComponent* component, TOperation operation) override;

private:
    class TListLink;
    TField* keyFieldObject() const;
    // Takes the current record of the dataset as the selected one.
    void selectCurrent();
    void selectRow(int row);
    void updateHeight();

    std::unique_ptr<TListLink> link_;
    QString keyField_;
    QString listField_;
    int listFieldIndex_ = 0;
    int rowCount_ = 7;
    Variant keyValue_;
    QString selectedText_;
};

}  // namespace vcl
