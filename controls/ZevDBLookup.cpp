// The lookup combo: its popup grid, the display text, setup checks, opening and closing the
// popup, taking a row and the keys; the incremental search is in ZevDBLookupSearch.cpp.
#include <utility>

#include "controls/ZevDBCtrls.h"

namespace controls {

using namespace vcl;

namespace {

QString utf8ToQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Appends the value of one field of the template to text.
void appendFieldValue(const std::string& name, const std::string& lookupField, const Variant& keyValue, QString& text,
                      TDataSet* dataSet)
{
    if (name.empty()) return;
    if (!lookupField.empty()) {
        text += QString::fromStdString(VarToStr(dataSet->Lookup(lookupField, keyValue, name)));
    } else if (TField* field = dataSet->FindField(name)) {
        text += QString::fromStdString(field->AsString());
    }
}

}  // namespace

void DisplayFieldString(const std::string& displayField, const std::string& lookupField, const Variant& keyValue, QString& text,
                        TDataSet* dataSet)
{
    text.clear();
    std::string rest = displayField;
    for (size_t open = rest.find("/*"); open != std::string::npos; open = rest.find("/*")) {
        appendFieldValue(rest.substr(0, open), lookupField, keyValue, text, dataSet);
        rest.erase(0, open + 2);
        const size_t close = rest.find("*/");
        const std::string separator = rest.substr(0, close);
        if (!text.isEmpty()) text += QString::fromStdString(separator);
        rest = close == std::string::npos ? std::string() : rest.substr(close + 2);
    }
    appendFieldValue(rest, lookupField, keyValue, text, dataSet);
}

// ---------------------------------------------------------------------------------------------
// TPopupGrid

TPopupGrid::TPopupGrid(TComponent* owner) : TCustomDBGrid(owner)
{
    SetVisible(false);
    SetAcquireFocus(false);
    SetTabStop(false);
    SetOptions({dgRowSelect, dgAlwaysShowSelection, dgCancelOnExit});
    ControlStyle << csNoDesignVisible;
    SetHeight(194);
    SetBorderStyle(bsNone);
}

void TPopupGrid::CreateParams(TCreateParams& params)
{
    TCustomDBGrid::CreateParams(params);
    PopupWindowParams(this, params);
}

void TPopupGrid::Paint()
{
    TCustomDBGrid::Paint();
    if (!Options().Contains(dgTitles)) return;
    TCanvas* c = Canvas();
    c->Pen()->SetColor(clBlack);
    c->MoveTo(0, DefaultRowHeight());
    c->LineTo(Width(), DefaultRowHeight());
}

// ---------------------------------------------------------------------------------------------
// TZevDBLookupCombo: setup

TZevDBLookupCombo::TZevDBLookupCombo(TComponent* owner)
    : TCustomZevDBCombo(owner),
      popupGrid_(new TPopupGrid(this)),
      keyDownLocateFields_(std::make_unique<TStrings>()),
      findHint_(std::make_unique<TFindHint>(nullptr))
{
    popupGrid_->SetParent(this);
    popupGrid_->OnCellClick = TDBGridClickEvent(this, &TZevDBLookupCombo::cellClick);
    SetPopupControl(popupGrid_);
    findHint_->Canvas()->Font()->Assign(*Font());
    AssignGridHeight(dropDownMaxCount_);
}

TZevDBLookupCombo::~TZevDBLookupCombo()
{
    try {
        HidePopupForDestroy();
    } catch (...) {
        // Going: a filter or record that cannot be put back stays as it is.
    }
    SetPopupControl(nullptr);
    popupGrid_->OnCellClick = {};
    // The grid's going is notified here: no longer ours to ask by then.
    TPopupGrid* grid = std::exchange(popupGrid_, nullptr);
    Free(grid);
}

TDataSet* TZevDBLookupCombo::GridDataSet() const
{
    TDataSource* source = popupGrid_->DataSource();
    return source ? source->DataSet() : nullptr;
}

void TZevDBLookupCombo::SetGridDataSource(TDataSource* value)
{
    popupGrid_->SetDataSource(value);
    if (value) value->FreeNotification(this);
    DataChange(this);
}

void TZevDBLookupCombo::Notification(TComponent* component, TOperation operation)
{
    TCustomZevDBCombo::Notification(component, operation);
    if (operation == TOperation::opRemove && popupGrid_ && component == popupGrid_->DataSource()) {
        filterSaved_ = false;
        bookmarkTaken_ = false;
        popupGrid_->SetDataSource(nullptr);
    }
}

void TZevDBLookupCombo::SetGridColor(TColor value) { popupGrid_->SetColor(value); }

void TZevDBLookupCombo::SetGridFont(const TFont& value) { popupGrid_->SetFont(value); }

void TZevDBLookupCombo::SetDisplayField(const std::string& value)
{
    displayField_ = value;
    DataChange(this);
}

void TZevDBLookupCombo::SetLookupField(const std::string& value)
{
    lookupField_ = value;
    DataChange(this);
}

void TZevDBLookupCombo::SetDataField(const std::string& value)
{
    if (lookupField_.empty() || lookupField_ == DataField()) lookupField_ = value;
    TCustomZevDBCombo::SetDataField(value);
}

void TZevDBLookupCombo::SetName(std::string name)
{
    TCustomZevDBCombo::SetName(std::move(name));
    DataChange(this);
}

void TZevDBLookupCombo::SetDataMark(bool value)
{
    if (value && !dropDownFilter_.empty()) throw EDBLookupGridComboLinkError(std::string(SSetupErrorPrefix) + SDataMarkWithFilter);
    dataMark_ = value;
}

void TZevDBLookupCombo::SetDropDownFilter(const std::string& value)
{
    dropDownFilter_ = value;
    if (!value.empty()) dataMark_ = false;
}

void TZevDBLookupCombo::SetDropDownMaxCount(int value)
{
    if (value > 30 || value < dropDownMinCount_) throw EComboError(std::string(SSetupErrorPrefix) + SDropDownMaxCountError);
    dropDownMaxCount_ = value;
    AssignGridHeight(value);
}

void TZevDBLookupCombo::SetDropDownMinCount(int value)
{
    if (value < 0 || value > dropDownMaxCount_) throw EComboError(std::string(SSetupErrorPrefix) + SDropDownMinCountError);
    dropDownMinCount_ = value;
}

void TZevDBLookupCombo::SetAutoCount(bool value)
{
    autoCount_ = value;
    if (!value) AssignGridHeight(dropDownMaxCount_);
}

bool TZevDBLookupCombo::CheckLink(bool raise)
{
    if (!TCustomZevDBCombo::CheckLink(raise)) return false;
    const char* missing = nullptr;
    if (displayField_.empty()) missing = SDisplayFieldNotSet;
    else if (!GridDataSource()) missing = SGridDataSourceNotSet;
    else if (!GridDataSet()) missing = SGridDataSetNotSet;
    else if (lookupField_.empty()) missing = SLookupFieldNotSet;
    else if (!GridDataSet()->Active()) missing = SGridDataSetClosed;
    if (!missing) return true;
    if (raise) throw EDBLookupGridComboLinkError(std::string(SSetupErrorPrefix) + Name() + missing);
    return false;
}

// ---------------------------------------------------------------------------------------------
// The value and its text

void TZevDBLookupCombo::GetText(QString& text)
{
    Variant key = keyValue_;
    if (ComponentState.Contains(csDesigning)) {
        if (ComboDBMode() != cdmBind || !DataLink()->Field()) {
            text.clear();
            return;
        }
        key = DataLink()->Field()->Value();
    }
    if (key.IsClear()) {
        text.clear();
        return;
    }
    DisplayFieldString(displayField_, lookupField_, key, text, GridDataSet());
}

void TZevDBLookupCombo::GetDisplayText(QString& text)
{
    GetText(text);
    if (OnGetText) OnGetText(this, text);
}

void TZevDBLookupCombo::RefreshText()
{
    if (!CheckLink(false)) return;
    SetText(QString());
    QString text;
    GetDisplayText(text);
    SetText(text);
}

void TZevDBLookupCombo::DataChange(TObject*)
{
    const bool designing = ComponentState.Contains(csDesigning);
    if (!CheckLink(false)) {
        SetText(designing ? QString::fromStdString(Name()) : QString());
        return;
    }
    bool refresh = true;
    if (!designing) {
        if (OnDataChange) OnDataChange(this);
        if (ComboDBMode() == cdmBind) {
            const Variant value = DataLink()->Field()->Value();
            fieldValue_ = value;
            refresh = keyValue_.IsEmpty() || value.IsEmpty() || !(keyValue_ == value);
            keyValue_ = value;
        }
    }
    if (!refresh) return;
    QString text;
    GetDisplayText(text);
    SetText(text);
    savedText_ = Text();
}

void TZevDBLookupCombo::ActiveChange(TObject*)
{
    if (ComboDBMode() != cdmBind || DataLink()->Active()) return;
    keyValue_ = Variant();
    fieldValue_ = Variant();
}

void TZevDBLookupCombo::SetData(const Variant& value)
{
    Variant newValue = value;
    if (ComboDBMode() == cdmUnBind) {
        if (OnOrientationChange) OnOrientationChange(this, keyValue_, newValue);
        keyValue_ = newValue;
        QString text;
        GetDisplayText(text);
        SetText(text);
    } else if (DataLink()->Edit()) {
        TField* field = DataLink()->Field();
        const Variant old = field->Value();
        if (OnModify) OnModify(this, old, newValue);
        field->SetValue(newValue);
    }
    restoreText_ = false;
    textSaved_ = false;
}

void TZevDBLookupCombo::RowChange(const Variant& value)
{
    if (ComboDBMode() == cdmBind) {
        if (DataLink()->Edit()) SetData(value);
    } else if (keyValue_.IsEmpty() || !(keyValue_ == value)) {
        SetData(value);
    }
}

void TZevDBLookupCombo::SelectOver()
{
    TDataSet* ds = GridDataSet();
    if (ds && ds->Active() && !ds->IsEmpty()) {
        const Variant value = ds->FieldByName(lookupField_)->Value();
        if (fieldValue_.IsEmpty() || !(fieldValue_ == value)) RowChange(value);
    }
    HidePopup();
}

void TZevDBLookupCombo::cellClick(TColumn*) { SelectOver(); }

void TZevDBLookupCombo::LocateCurrentRecord()
{
    TDataSet* ds = GridDataSet();
    if (!ds || !ds->Active()) return;
    SetHighlight(!keyValue_.IsClear() && ds->Locate(lookupField_, keyValue_, loCaseInsensitive));
}

void TZevDBLookupCombo::SetHighlight(bool on)
{
    TDBGridOptions options = popupGrid_->Options();
    if (on) options << dgAlwaysShowSelection;
    else options >> dgAlwaysShowSelection;
    popupGrid_->SetOptions(options);
}

// ---------------------------------------------------------------------------------------------
// The popup

void TZevDBLookupCombo::AssignGridHeight(int rows)
{
    const int rowHeight = popupGrid_->DefaultRowHeight();
    popupGrid_->SetHeight(popupGrid_->Columns()->Count() == 1 ? rows * rowHeight + 2 : (rows + 1) * rowHeight + 3);
}

void TZevDBLookupCombo::AssignPopupWidth()
{
    if (gridWidthMode_ != gwmColumns) return;
    int width = 18;
    TDBGridColumns* columns = popupGrid_->Columns();
    for (int i = 0; i < columns->Count(); ++i) width += columns->Items(i)->Width();
    if (popupGrid_->Options().Contains(dgIndicator)) width += 10;
    popupGrid_->SetWidth(width);
}

void TZevDBLookupCombo::AssignScrollBar()
{
    if (gridWidthMode_ == gwmColumns) popupGrid_->ShowScrollBar(SB_HORZ, false);
}

void TZevDBLookupCombo::ShowPopup(int gapBelow, int gapAbove)
{
    if (ReadOnly()) return;
    if (OnShowPopup) OnShowPopup(this);
    CheckLink(true);
    TDataSet* ds = GridDataSet();
    if (!dropDownFilter_.empty()) {
        if (!filterSaved_) {
            savedFilter_ = ds->Filter();
            savedFiltered_ = ds->Filtered();
            filterSaved_ = true;
        }
        ds->SetFilter(dropDownFilter_);
        ds->SetFiltered(true);
    }
    if (dataMark_ && !bookmarkTaken_) {
        gridBookmark_ = ds->GetBookmark();
        bookmarkTaken_ = true;
    }
    if (!textSaved_) {
        savedText_ = Text();
        textSaved_ = true;
    }
    if (autoCount_) {
        popupGrid_->LayoutChanged();
        const int n = ds->RecordCount();
        AssignGridHeight(n >= dropDownMaxCount_ ? dropDownMaxCount_ : (dropDownMinCount_ < n ? n : dropDownMinCount_));
    }
    TCustomZevDBCombo::ShowPopup(gapBelow, gapAbove);
    AssignScrollBar();
}

void TZevDBLookupCombo::restoreFilterAndMark()
{
    TDataSet* ds = GridDataSet();
    if (filterSaved_) {
        filterSaved_ = false;
        if (ds) {
            ds->SetFiltered(savedFiltered_);
            ds->SetFilter(savedFilter_);
        }
    }
    if (bookmarkTaken_) {
        bookmarkTaken_ = false;
        TBookmark bookmark = std::move(gridBookmark_);
        gridBookmark_.clear();
        if (ds && ds->Active() && ds->BookmarkValid(bookmark)) ds->GotoBookmark(bookmark);
        if (ds) ds->FreeBookmark(bookmark);
    }
}

void TZevDBLookupCombo::HidePopup()
{
    if (!PopupVisible()) {
        TCustomZevDBCombo::HidePopup();
        return;
    }
    restoreFilterAndMark();
    if (restoreText_) {
        SetText(savedText_);
        restoreText_ = false;
    }
    clearSearchState();
    // A failed search belongs to the popup it ran in.
    searchPending_ = false;
    HideFindHint();
    TCustomZevDBCombo::HidePopup();
}

bool TZevDBLookupCombo::PopupKeepsPoint(TPoint screenPoint)
{
    return popupGrid_->BoundsRect().Contains(screenPoint) || WindowRect().Contains(screenPoint);
}

void TZevDBLookupCombo::DropDownForTyping()
{
    AssignPopupWidth();
    ShowPopup(0, 0);
}

void TZevDBLookupCombo::ButtonMouseDown(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)
{
    TCustomZevDBCombo::ButtonMouseDown(sender, button, shift, x, y);
    if (button != mbLeft) return;
    if (PopupVisible()) {
        HidePopup();
        return;
    }
    AssignPopupWidth();
    ShowPopup(0, 0);
    LocateCurrentRecord();
}

// ---------------------------------------------------------------------------------------------
// Keys and focus

void TZevDBLookupCombo::keyDown(TKey key)
{
    if (!PopupVisible()) {
        if (key != VK_RETURN) restoreText_ = true;
        return;
    }
    autoComplete_ = key != VK_DELETE && key != VK_BACK;
    TDataSet* ds = GridDataSet();
    switch (key) {
    case VK_ESCAPE: HidePopup(); break;
    case VK_UP:
    case VK_DOWN:
        SetHighlight(true);
        if (ds && ds->Active()) {
            if (key == VK_UP) ds->Prior();
            else ds->Next();
        }
        break;
    case VK_F3:
        if (pyMode_ && pyFound_) {
            const std::u32string typed = Text().toUpper().toStdU32String();
            findNext(pyFound_, [&](std::string_view v) { return findPYUtf8(v, typed); });
        } else if (!pyMode_ && containFound_) {
            const QString text = Text().toLower();
            findNext(containFound_, [&](std::string_view v) { return ContainLocate(text, utf8ToQString(v).toLower()); });
        }
        break;
    case VK_F4:
        if (!pyMode_) restoreText_ = true;
        else if (pyFound_) findNext(pyFound_, [this](std::string_view v) { return FindChinese(utf8ToQString(v)); });
        break;
    default: restoreText_ = true; break;
    }
}

void TZevDBLookupCombo::keyUp(TKey key)
{
    if (key == VK_BACK) {
        pyMatchText_.clear();
        containMatchText_.clear();
    } else if (key == VK_DELETE) {
        if (!PopupVisible()) DropDownForTyping();
        LocateKeyRecord();
    }
}

// Gives whether the character was taken here (not passed on).
bool TZevDBLookupCombo::charTyped(TKeyChar key)
{
    if (key == 27) return true;
    if (key != 13) return false;
    if (!Visible() || !PopupVisible()) return true;
    if (Highlighted()) {
        SelectOver();
        return true;
    }
    HidePopup();
    bool displayNewText = false;
    if (OnSelectNil) OnSelectNil(this, Text(), displayNewText);
    if (!displayNewText) SetText(savedText_);
    return true;
}

void TZevDBLookupCombo::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case CN_KEYDOWN:
        TCustomZevDBCombo::Dispatch(m);
        if (!ReadOnly()) keyDown(static_cast<TKey>(m.WParam));
        return;
    case CN_KEYUP:
        TCustomZevDBCombo::Dispatch(m);
        keyUp(static_cast<TKey>(m.WParam));
        return;
    case WM_CHAR:
        if (charTyped(static_cast<TKeyChar>(m.WParam))) return;
        if (!textSaved_) {
            savedText_ = Text();
            textSaved_ = true;
        }
        TCustomZevDBCombo::Dispatch(m);
        if (!PopupVisible()) DropDownForTyping();
        LocateKeyRecord();
        return;
    case CM_ENTER:
        TCustomZevDBCombo::Dispatch(m);
        if (autoDropDown_) {
            AssignPopupWidth();
            ShowPopup(0, 0);
            LocateCurrentRecord();
            restoreText_ = true;
        }
        return;
    case CM_EXIT:
        TCustomZevDBCombo::Dispatch(m);
        if (PopupVisible()) HidePopup();
        return;
    case CM_FONTCHANGED:
        TCustomZevDBCombo::Dispatch(m);
        findHint_->Canvas()->Font()->Assign(*Font());
        return;
    default: TCustomZevDBCombo::Dispatch(m); return;
    }
}

}  // namespace controls
