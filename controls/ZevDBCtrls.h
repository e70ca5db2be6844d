// The maker's drop-down and data-aware controls: the drop-down combo base (button strip, popup
// placement, the hooks that close a popup, the text hint, select-all on click) and its
// data-aware form with the link check, the data-aware edit and spin edits, the lookup label,
// the tree view combos, the lookup combo with its incremental search and its button-panel
// form, the calendar combo, the data-aware combo box and the level-code tree view. Forms
// place them at design time; everything runs on the GUI thread (the popup hooks are hooks of
// that thread).
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "controls/ZevSpin.h"
#include "controls/ZevStdCtrls.h"
#include "platform/db/DB.h"
#include "platform/dbui/DBCtrls.h"
#include "platform/dbui/DBGrids.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/FlatStyle.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

namespace controls {

// The opening of every setup error of the family's data-aware controls; the control's Name and
// the suffix naming the missing property follow it.
inline constexpr const char* SSetupErrorPrefix = "请与本软件技术支持联系!错误信息:";
inline constexpr const char* SDataSourceNotSet = "的DataSource属性还没设置!";
inline constexpr const char* SDataFieldNotSet = "的DataField属性还没设置!";
inline constexpr const char* SDataFieldMissing = "的DataField为空!";

// Raised by the lookup combo for drop-down row counts out of range.
class EComboError : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};

// Raised by CheckLink when a data-aware combo is not set up.
class EDBComboLinkError : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};

// Asked by data-aware actions for a control's data link; the answer is the TFieldDataLink*.
constexpr uint32_t CM_GETDATALINK = vcl::CM_BASE + 77;

// ---------------------------------------------------------------------------------------------
// Drop-down combo base

// The drop-down button: the system's combo arrow at the bottom. FlatLook (kept equal to the
// combo's ButtonFlat) draws the flat frame lines; otherwise the up button gets the light
// inner lines of a combo box's button.
class TZevComboButton : public vcl::TSpeedButton {
public:
    explicit TZevComboButton(vcl::TComponent* owner);
    bool FlatLook() const { return flatLook_; }
    void SetFlatLook(bool value) { flatLook_ = value; }

protected:
    void Dispatch(vcl::TMessage& message) override;

private:
    void paintEdges();
    bool flatLook_ = false;
};

// The search hint of the lookup combo: a black frame, an icon strip with a bracket-and-arrow
// mark, and the text wrapped inside, on FillColor. The owner sets its text, size, place and
// FillColor before activating it.
class TFindHint : public vcl::THintWindow {
public:
    using vcl::THintWindow::THintWindow;
    vcl::TColor FillColor() const { return fillColor_; }
    void SetFillColor(vcl::TColor value) { fillColor_ = value; }
    // Where the mark was drawn from (set by painting).
    vcl::TPoint IconOrigin() const { return iconOrigin_; }

protected:
    void CreateParams(vcl::TCreateParams& params) override;
    void Paint() override;

private:
    vcl::TPoint iconOrigin_;
    vcl::TColor fillColor_ = vcl::clInfoBk;
};

// A masked edit with a strip of one or two buttons at its right end and a popup window that a
// descendant supplies (set with SetPopupControl, owned by the descendant). The base shows and
// places the popup, and closes it when, while the combo is the screen's active control, the
// left button is pressed outside the places PopupKeepsPoint names, a window of the program is
// minimized or maximized, or the application stops being active. Popups are top-level tool
// windows shown without activation; the edit keeps the focus.
class TCustomZevCombo : public TZevMaskEdit {
public:
    explicit TCustomZevCombo(vcl::TComponent* owner);
    ~TCustomZevCombo() override;

    // The popup (null until a descendant sets it). Other units read whether it shows.
    vcl::TWinControl* FPopupControl() const { return popupControl_; }
    bool PopupVisible() const { return popupControl_ && popupControl_->Visible(); }

    // Places the popup under the edit (gapBelow lower), or above it (gapAbove higher) when it
    // would leave less than 30 pixels at the bottom of the screen, pushed left at the screen's
    // right edge; fires OnDropDown, shows it, turns Enter-as-Tab off, focuses the combo and
    // installs the popup hooks. Does nothing on a read-only combo.
    virtual void ShowPopup(int gapBelow, int gapAbove);
    // Fires OnHidePopup, hides the popup, allows Enter-as-Tab again, stops the check for
    // deactivation and removes the hooks when no other popup is open. Does nothing when the
    // popup is not showing.
    virtual void HidePopup();
    // Whether a left press at a screen point keeps the popup open; the base keeps it always
    // (a descendant that does not name its places is not closed by presses).
    virtual bool PopupKeepsPoint(vcl::TPoint screenPoint);
    // The combo's window in screen coordinates.
    vcl::TRect WindowRect() const;

    bool ButtonFlat() const;
    void SetButtonFlat(bool value);
    // A second button left of the drop-down button.
    bool ExtendButton() const { return extButton_ != nullptr; }
    void SetExtendButton(bool value);
    const vcl::TNotifyEvent& OnExtendButtonClick() const { return onExtendButtonClick_; }
    void SetOnExtendButtonClick(const vcl::TNotifyEvent& handler);
    // The strip is pushed just past the right edge; the text may use the whole width.
    bool HideButton() const { return hideButton_; }
    void SetHideButton(bool value);
    // The strip shows only while the mouse is over the combo (setting it hides the strip).
    bool DynamicHideButton() const { return dynamicHideButton_; }
    void SetDynamicHideButton(bool value);
    // A hint with the whole text when it does not fit, while the mouse is over an unfocused
    // combo.
    bool ShowTextHint() const { return showTextHint_; }
    void SetShowTextHint(bool value) { showTextHint_ = value; }
    vcl::TColor ShowTextHintColor() const { return showTextHintColor_; }
    void SetShowTextHintColor(vcl::TColor value) { showTextHintColor_ = value; }
    // The popup goes to the bottom of the z-order instead of the top.
    bool AlwaysHidePopup() const { return alwaysHidePopup_; }
    void SetAlwaysHidePopup(bool value) { alwaysHidePopup_ = value; }

    // Mouse press on the drop-down button (sender: the combo).
    vcl::TMouseEvent OnButtonMouseDown;
    // Just before the popup shows.
    vcl::TNotifyEvent OnDropDown;
    // First thing when the popup hides.
    vcl::TNotifyEvent OnHidePopup;

    vcl::TWinControl* ButtonPanel() const { return buttonPanel_; }
    TZevComboButton* DropButton() const { return dropButton_; }
    TZevComboButton* ExtButton() const { return extButton_; }
    vcl::THintWindow* TextHintWindow() const { return textHintWindow_.get(); }
    // Width of one button (the system's scroll bar width).
    int ButtonWidth() const { return buttonWidth_; }

protected:
    // Fires OnButtonMouseDown; descendants call it first and then open or close their popup.
    virtual void ButtonMouseDown(vcl::TObject* sender, vcl::TMouseButton button, vcl::TShiftState shift, int x, int y);
    void SetPopupControl(vcl::TWinControl* popup) { popupControl_ = popup; }
    // The formatting rectangle: the client area less the strip (all of it with HideButton).
    void SetEditRect();
    // The rectangle, then the strip placed by EditStyle.
    void ResetSize();
    void CreateParams(vcl::TCreateParams& params) override;
    void InitWidget() override;
    void Dispatch(vcl::TMessage& message) override;
    // Hides the popup while destroying, without the OnHidePopup event (whoever handles it may
    // be gone); descendants call it from their destructors before freeing their popup.
    void HidePopupForDestroy();

private:
    void judgeHidePopup(vcl::TObject*);
    void mouseEntered(vcl::TMessage& message);
    int stripWidth() const;

    vcl::TWinControl* buttonPanel_;
    TZevComboButton* dropButton_;
    TZevComboButton* extButton_ = nullptr;
    vcl::TNotifyEvent onExtendButtonClick_;
    int buttonWidth_;
    vcl::TWinControl* popupControl_ = nullptr;
    bool clickSelects_ = false;
    bool hideButton_ = false;
    bool showTextHint_ = false;
    vcl::TColor showTextHintColor_ = vcl::clInfoBk;
    bool dynamicHideButton_ = false;
    std::unique_ptr<vcl::THintWindow> textHintWindow_;
    std::unique_ptr<vcl::TTimer> hideTimer_;
    bool alwaysHidePopup_ = false;
    bool hiding_ = false;
};

// The window of a popup (a drop-down's tree, grid, calendar or button panel): a thin frame,
// a tool window, and outside design time no parent window, so that it is a top-level window
// that can reach beyond the form.
void PopupWindowParams(const vcl::TComponent* popup, vcl::TCreateParams& params);

// The popup hooks, shared by every combo of the program: a mouse hook that asks the screen's
// active combo whether a left press keeps its popup, and a CBT hook that hides that combo's
// popup when a window is minimized or maximized. Installing twice keeps one pair; removing
// takes them off only when no popup is open.
void InstallPopupHooks();
void RemovePopupHooks();
bool PopupHooksInstalled();

enum TZevComboDBMode : uint8_t { cdmBind, cdmUnBind };

// A drop-down bound to a field through a data link; CheckLink tells whether it is set up.
class TCustomZevDBCombo : public TCustomZevCombo {
public:
    explicit TCustomZevDBCombo(vcl::TComponent* owner);
    ~TCustomZevDBCombo() override;

    vcl::TDataSource* DataSource() const { return dataLink_->DataSource(); }
    // Sets the link's source, then DataChange.
    void SetDataSource(vcl::TDataSource* value);
    const std::string& DataField() const { return dataLink_->FieldName(); }
    // Sets the link's field name, then DataChange.
    virtual void SetDataField(const std::string& value);
    TZevComboDBMode ComboDBMode() const { return comboDBMode_; }
    void SetComboDBMode(TZevComboDBMode value) { comboDBMode_ = value; }
    vcl::TFieldDataLink* DataLink() const { return dataLink_.get(); }

    // True when bound (or in cdmUnBind, without testing). Otherwise the first missing piece
    // (data source, field name, field) makes it false, or with raise an EDBComboLinkError
    // "请与本软件技术支持联系!错误信息:" + Name + the piece's suffix.
    virtual bool CheckLink(bool raise);
    // s with every occurrence of sub removed, again until none is left.
    static QString DeleteSubStr(const QString& sub, const QString& s);

protected:
    // The link's data changed (sender: the combo).
    virtual void DataChange(vcl::TObject* sender) = 0;
    virtual void ActiveChange(vcl::TObject* sender);
    virtual void RefreshText() = 0;
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

private:
    std::unique_ptr<vcl::TFieldDataLink> dataLink_;
    TZevComboDBMode comboDBMode_ = cdmBind;
};

// ---------------------------------------------------------------------------------------------
// Data-aware edits

// The data link of a data-aware edit of the family on Base, and what the edit does with it:
// it shows the field (its edit text while focused and editable, else its display text, and a
// length limit from a string field's size counted in UTF-8 bytes), keeps its window read-only
// until the dataset edits, puts the dataset into edit mode when the user starts changing the
// text, restores the field on Esc, and writes the text to the field when the record is
// updated or the focus leaves (a failure there keeps the focus, selects the text and passes
// the error on).
template <class Base>
class TDBEditRules : public Base {
public:
    explicit TDBEditRules(vcl::TComponent* owner);
    ~TDBEditRules() override;

    vcl::TField* Field() const { return dataLink_->Field(); }
    vcl::TDataSource* DataSource() const { return dataLink_->DataSource(); }
    void SetDataSource(vcl::TDataSource* value);
    const std::string& DataField() const { return dataLink_->FieldName(); }
    void SetDataField(const std::string& value);
    // The data link's read-only flag (the edit's own stays the window's business).
    bool ReadOnly() const { return dataLink_->ReadOnly; }
    void SetReadOnly(bool value) { dataLink_->ReadOnly = value; }
    vcl::TFieldDataLink* DataLink() const { return dataLink_.get(); }
    // Shows the field's value again and selects the text.
    void Reset();

protected:
    virtual void DataChange(vcl::TObject* sender);
    virtual void EditingChange(vcl::TObject* sender);
    virtual void UpdateData(vcl::TObject* sender);
    virtual void ActiveChange(vcl::TObject* sender);
    // Clears a length that came from the bound string field, so it does not stick to another.
    void ResetMaxLength();
    // Switches between edit text (focused) and display text.
    void SetFocused(bool value);
    bool EditCanModify() override;
    void KeyDown(vcl::TKey& key, vcl::TShiftState shift) override;
    void KeyPress(vcl::TKeyChar& key) override;
    void Change() override;
    void Loaded() override;
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;
    void InitWidget() override;
    void Dispatch(vcl::TMessage& message) override;
    // The focus exit of Base once the record is written.
    virtual void BaseExit(vcl::TMessage& message) { Base::Dispatch(message); }

private:
    void setWindowReadOnly(bool value);

    std::unique_ptr<vcl::TFieldDataLink> dataLink_;
    bool editFocused_ = false;
    bool windowReadOnly_ = true;
};

extern template class TDBEditRules<TZevMaskEdit>;
extern template class TDBEditRules<TZevSpinEdit>;

// The data-aware edit.
class TZevDBEdit : public TDBEditRules<TZevMaskEdit> {
public:
    using TDBEditRules<TZevMaskEdit>::TDBEditRules;
};

// The integer spin edit bound to a field. A step first puts the dataset into edit mode (so it
// beeps when the dataset cannot be edited); leaving writes the record and does not clamp.
class TZevDBSpinEdit : public TDBEditRules<TZevSpinEdit> {
public:
    using TDBEditRules<TZevSpinEdit>::TDBEditRules;
    void UpClick(vcl::TObject* sender) override;
    void DownClick(vcl::TObject* sender) override;

protected:
    void BaseExit(vcl::TMessage& message) override { TZevMaskEdit::Dispatch(message); }
};

using TGetTextEvent = vcl::TClosure<void(vcl::TObject* Sender, QString& Text)>;

// A label showing, for the value of a field, the DisplayField of the matching record (by
// LookupField) of a lookup dataset, followed by EndText when something was found. An
// incomplete link or a closed lookup dataset shows nothing (the Name at design time). The
// label does not watch the lookup dataset: a change there shows at the next change of the
// bound field or of a property.
class TZevDBLookupLabel : public vcl::TLabel {
public:
    explicit TZevDBLookupLabel(vcl::TComponent* owner);
    ~TZevDBLookupLabel() override;

    vcl::TDataSource* DataSource() const { return dataLink_->DataSource(); }
    void SetDataSource(vcl::TDataSource* value);
    const std::string& DataField() const { return dataLink_->FieldName(); }
    // Also sets LookupField while that is empty or equal to the old DataField.
    void SetDataField(const std::string& value);
    vcl::TDataSource* LookupDataSource() const { return lookupDataSource_; }
    void SetLookupDataSource(vcl::TDataSource* value);
    const std::string& LookupField() const { return lookupField_; }
    void SetLookupField(const std::string& value);
    const std::string& DisplayField() const { return displayField_; }
    void SetDisplayField(const std::string& value);
    const QString& EndText() const { return endText_; }
    void SetEndText(const QString& value) { endText_ = value; }
    void SetName(std::string name) override;

    // Whether everything the lookup needs is set and the lookup dataset is open.
    bool CheckLink() const;
    // The looked-up text (empty when nothing matches).
    QString GetLookupText() const;
    // GetLookupText with EndText after a non-empty result, then OnGetText.
    QString GetDisplayText();

    // Before the caption is worked out again (at run time).
    vcl::TNotifyEvent OnDataChange;
    // May change the text before it is shown.
    TGetTextEvent OnGetText;

protected:
    void DataChange();
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

private:
    std::unique_ptr<vcl::TFieldDataLink> dataLink_;
    vcl::TDataSource* lookupDataSource_ = nullptr;
    std::string lookupField_;
    std::string displayField_;
    QString endText_;
};

// ---------------------------------------------------------------------------------------------
// Tree view combos

// The popup of a tree combo: a read-only, borderless tree with a thin frame that floats as a
// top-level tool window, keeps its selection shown without the focus, never takes the focus,
// and selects the node under the mouse as it moves.
class TPopupTreeView : public vcl::TCustomTreeView {
public:
    explicit TPopupTreeView(vcl::TComponent* owner);

protected:
    void CreateParams(vcl::TCreateParams& params) override;
    void InitWidget() override;
    void Dispatch(vcl::TMessage& message) override;
};

// A drop-down combo whose popup is a tree: the button opens and closes it, the node under the
// mouse follows the pointer, and a click on a node's text (not on its expand button) puts the
// text into the edit, makes the node the active one and closes the tree. Typing does not
// change ActiveNode; the next opening selects it again.
class TZevTreeViewCombo : public TCustomZevCombo {
public:
    explicit TZevTreeViewCombo(vcl::TComponent* owner);
    ~TZevTreeViewCombo() override;

    vcl::TTreeNode* ActiveNode() const { return activeNode_; }
    // Selects the node in the tree and shows its text; none only clears ActiveNode.
    void SetActiveNode(vcl::TTreeNode* node);
    TPopupTreeView* PopupTree() const { return popupTree_; }

    void ShowPopup(int gapBelow, int gapAbove) override;
    void HidePopup() override;
    // Presses on the tree or on the combo keep it open.
    bool PopupKeepsPoint(vcl::TPoint screenPoint) override;

    // The popup tree's properties.
    bool TVAutoExpand() const { return popupTree_->AutoExpand(); }
    void SetTVAutoExpand(bool value) { popupTree_->SetAutoExpand(value); }
    vcl::TColor TVColor() const { return popupTree_->Color(); }
    void SetTVColor(vcl::TColor value) { popupTree_->SetColor(value); }
    vcl::TFont* TVFont() const { return popupTree_->Font(); }
    void SetTVFont(const vcl::TFont& value) { popupTree_->SetFont(value); }
    int TVHeight() const { return popupTree_->Height(); }
    void SetTVHeight(int value) { popupTree_->SetHeight(value); }
    bool TVHotTrack() const { return popupTree_->HotTrack(); }
    void SetTVHotTrack(bool value) { popupTree_->SetHotTrack(value); }
    vcl::TCustomImageList* TVImages() const { return popupTree_->Images(); }
    void SetTVImages(vcl::TCustomImageList* value) { popupTree_->SetImages(value); }
    int TVIndent() const { return popupTree_->Indent(); }
    void SetTVIndent(int value) { popupTree_->SetIndent(value); }
    vcl::TTreeNodes* TVItems() const { return popupTree_->Items(); }
    bool TVReadOnly() const { return popupTree_->ReadOnly(); }
    void SetTVReadOnly(bool value) { popupTree_->SetReadOnly(value); }
    bool TVRowSelect() const { return popupTree_->RowSelect(); }
    void SetTVRowSelect(bool value) { popupTree_->SetRowSelect(value); }
    bool TVShowButtons() const { return popupTree_->ShowButtons(); }
    void SetTVShowButtons(bool value) { popupTree_->SetShowButtons(value); }
    bool TVShowLines() const { return popupTree_->ShowLines(); }
    void SetTVShowLines(bool value) { popupTree_->SetShowLines(value); }
    bool TVShowRoot() const { return popupTree_->ShowRoot(); }
    void SetTVShowRoot(bool value) { popupTree_->SetShowRoot(value); }
    vcl::TCustomImageList* TVStateImages() const { return popupTree_->StateImages(); }
    void SetTVStateImages(vcl::TCustomImageList* value) { popupTree_->SetStateImages(value); }
    bool TVToolTips() const { return popupTree_->ToolTips(); }
    void SetTVToolTips(bool value) { popupTree_->SetToolTips(value); }
    int TVWidth() const { return popupTree_->Width(); }
    // 0 makes the tree as wide as the combo at each opening.
    void SetTVWidth(int value);

protected:
    // A left press opens a closed tree and closes an open one.
    void ButtonMouseDown(vcl::TObject* sender, vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;

private:
    void treeViewMouseDown(vcl::TObject* sender, vcl::TMouseButton button, vcl::TShiftState shift, int x, int y);
    void treeViewClick(vcl::TObject* sender);
    void nodeDeleted(vcl::TObject* sender, vcl::TTreeNode* node);

    TPopupTreeView* popupTree_;
    bool itemClicked_ = false;
    vcl::TTreeNode* activeNode_ = nullptr;
    bool followWidth_ = false;
};

// A tree combo holding a data link; it exchanges no value with the dataset.
class TZevDBTreeViewCombo : public TZevTreeViewCombo {
public:
    explicit TZevDBTreeViewCombo(vcl::TComponent* owner);
    ~TZevDBTreeViewCombo() override;

    vcl::TDataSource* DataSource() const { return dataLink_->DataSource(); }
    void SetDataSource(vcl::TDataSource* value);
    const std::string& DataField() const { return dataLink_->FieldName(); }
    void SetDataField(const std::string& value);
    vcl::TFieldDataLink* DataLink() const { return dataLink_.get(); }

protected:
    virtual void DataChange(vcl::TObject* sender);

private:
    std::unique_ptr<vcl::TFieldDataLink> dataLink_;
};


// ---------------------------------------------------------------------------------------------
// Data-aware float and integer spin edits

extern template class TFlatSpinEditRules<TZevDBEdit>;
extern template class TSpinEditFloatRules<TZevDBEdit>;
extern template class TSpinEditIntegerRules<TZevDBEdit>;

// The float spin edit on the data-aware edit: its text is the field's. Read-only is the data
// link's (its flag, or a field that cannot be modified); a step on a read-only edit beeps,
// otherwise it puts the dataset into edit mode first. Leaving writes the record, then repairs
// and clamps the text (which the next post writes). With HideButton the text may use the
// whole client width.
class TZevDBSpinEditFloat : public TSpinEditFloatRules<TZevDBEdit> {
public:
    using TSpinEditFloatRules<TZevDBEdit>::TSpinEditFloatRules;
    void UpClick(vcl::TObject* sender) override;
    void DownClick(vcl::TObject* sender) override;

protected:
    bool EditReadOnly() const override;
    vcl::TRect EditTextRect() const override;
};

// The integer spin edit on the data-aware edit, with the float edit's rules for read-only
// and steps. An empty text reads as 0 (so bounds clamp it), other text that is no integer as
// MinValue; the button is placed by EditStyle as the float edit's.
class TZevDBSpinEditInteger : public TSpinEditIntegerRules<TZevDBEdit> {
public:
    using TSpinEditIntegerRules<TZevDBEdit>::TSpinEditIntegerRules;
    void UpClick(vcl::TObject* sender) override;
    void DownClick(vcl::TObject* sender) override;

protected:
    bool EditReadOnly() const override;
    vcl::TRect ButtonBounds(int w, int h, int bw) const override;
    bool EmptyTextIsZero() const override { return true; }
};

// ---------------------------------------------------------------------------------------------
// Lookup combo

inline constexpr const char* SDisplayFieldNotSet = "的DisplayField属性还没设置!";
inline constexpr const char* SGridDataSourceNotSet = "的GridDataSource属性还没设置!";
inline constexpr const char* SGridDataSetNotSet = "的GridDataSource的DataSet还没设置!";
inline constexpr const char* SLookupFieldNotSet = "的LookupField属性还没设置!";
inline constexpr const char* SGridDataSetClosed = "的GridDataSource的DataSet还没打开!";
inline constexpr const char* SDataMarkWithFilter = "用DataMark属性应把DropDownFilter属性设为空!";
inline constexpr const char* SDropDownMaxCountError = "DropDownMaxCount属性>30或小于DropDownMinCount!";
inline constexpr const char* SDropDownMinCountError = "DropDownMinCount属性<0或大于DropDownMaxCount!";
// The find hints: after a pinyin match (below the quoted characters) and a contains match.
inline constexpr const char* SFindHintPinyin = "F3按拼音,F4按中文字查找下一个";
inline constexpr const char* SFindHintContains = "F3查找下一个";

// Raised by the lookup combo's link check and by DataMark set while a drop-down filter is.
class EDBLookupGridComboLinkError : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};

// The popup of the lookup combos: a borderless data grid with a thin frame that floats as a
// top-level tool window and never takes the focus; row select and the highlight shown without
// focus; 194 pixels high. With titles, a black line runs under the title row.
class TPopupGrid : public vcl::TCustomDBGrid {
public:
    explicit TPopupGrid(vcl::TComponent* owner);

protected:
    void CreateParams(vcl::TCreateParams& params) override;
    void Paint() override;
};

// The display text of a record from a template: field names separated by literal texts
// written between "/*" and "*/" ("Code/* - */Name"). Each field's value is looked up by
// lookupField = keyValue (Null gives an empty text), or, with an empty lookupField, read from
// the dataset's current record (a field the dataset lacks gives nothing there); a separator
// is written only after something was. The lookup raises the dataset's own error for a
// field it lacks.
void DisplayFieldString(const std::string& displayField, const std::string& lookupField, const vcl::Variant& keyValue,
                        QString& text, vcl::TDataSet* dataSet);

// Pinyin initials, from the GBK code of a character (its bytes converted through iconv).
// The GBK code of one character (first byte x 256 + second), 0 for a character GBK writes in
// one byte or does not have.
uint16_t GbkCodeOf(char32_t ch);
// The capital initial of a GBK code by the table of first-level Chinese characters, or the
// character with code 0 for every other code (single bytes, symbols, the gap after X).
char GetPYIndexChar(uint16_t gbkCode);
char GetPYIndexChar(char32_t ch);
// The initials of the first n characters of value (fewer when value is shorter).
QString GetPYIndexChars(const QString& value, int n);
// The lookup combo's pinyin match: where the first run of as many consecutive characters of
// chars as typed (capital initials) has those initials begins, a Latin letter or digit taking
// one place; npos when there is none or typed is empty.
size_t FindPYInitials(std::u32string_view chars, std::u32string_view typed);

enum TGridWidthMode : uint8_t { gwmColumns, gwmCustom };
using TModifyEvent = vcl::TClosure<void(vcl::TObject* Sender, const vcl::Variant& OldData, vcl::Variant& NewData)>;
using TSelectNilEvent = vcl::TClosure<void(vcl::TObject* Sender, const QString& NewText, bool& DisplayNewText)>;

// A drop-down edit whose popup is a data grid over a second dataset (GridDataSource). The
// chosen row's LookupField becomes the control's value: bound (cdmBind) it is written to
// DataSource.DataField, unbound (cdmUnBind) the control keeps it (KeyValue). The edit shows
// DisplayField's template for that key. The popup opens on the button, on typing, on Delete
// and (AutoDropDown) on entry; it closes on Esc, Enter, a row click, focus exit and a press
// elsewhere; while it is open typing searches the grid dataset by the KeyDownLocateFields
// entries (a field name: prefix; with "#" last: pinyin initials, F3 and F4 go on; with "*"
// last: contained text, F3 goes on) and a hint above the edit tells how to go on.
// DropDownFilter filters the grid dataset while the popup is open (its own filter is put
// back after); DataMark takes it back to the record it was on. Setup errors
// (EDBLookupGridComboLinkError, EComboError) carry the texts above. GUI thread only.
class TZevDBLookupCombo : public TCustomZevDBCombo {
public:
    explicit TZevDBLookupCombo(vcl::TComponent* owner);
    // A combo destroyed with its popup open puts the filter and the bookmark back first.
    ~TZevDBLookupCombo() override;

    // ---- the popup grid
    vcl::TDataSource* GridDataSource() const { return popupGrid_->DataSource(); }
    void SetGridDataSource(vcl::TDataSource* value);
    vcl::TDBGridOptions GridOptions() const { return popupGrid_->Options(); }
    void SetGridOptions(vcl::TDBGridOptions value) { popupGrid_->SetOptions(value); }
    vcl::TDBGridColumns* GridColumns() const { return popupGrid_->Columns(); }
    int GridHeight() const { return popupGrid_->Height(); }
    void SetGridHeight(int value) { popupGrid_->SetHeight(value); }
    int GridWidth() const { return popupGrid_->Width(); }
    void SetGridWidth(int value) { popupGrid_->SetWidth(value); }
    // gwmColumns: the popup is as wide as its columns (+18, +10 more with the indicator).
    TGridWidthMode GridWidthMode() const { return gridWidthMode_; }
    void SetGridWidthMode(TGridWidthMode value) { gridWidthMode_ = value; }
    vcl::TColor GridColor() const { return popupGrid_->Color(); }
    virtual void SetGridColor(vcl::TColor value);
    vcl::TFont* GridFont() const { return popupGrid_->Font(); }
    virtual void SetGridFont(const vcl::TFont& value);
    TPopupGrid* PopupGrid() const { return popupGrid_; }

    // ---- the value and its text
    const std::string& DisplayField() const { return displayField_; }
    void SetDisplayField(const std::string& value);
    const std::string& LookupField() const { return lookupField_; }
    void SetLookupField(const std::string& value);
    // LookupField follows DataField while it is empty or equal to it.
    void SetDataField(const std::string& value) override;
    void SetName(std::string name) override;
    // The key whose text is shown (bound: the field's value at the last data change).
    const vcl::Variant& KeyValue() const { return keyValue_; }
    // DisplayField's text for the key ("" for an Empty or Null key); with OnGetText after.
    void GetText(QString& text);
    void GetDisplayText(QString& text);
    void RefreshText() override;
    // Takes a new key: unbound, through OnOrientationChange into KeyValue and the text;
    // bound, when the record can be edited, through OnModify into the field. The typed text
    // is not put back afterwards.
    void SetData(const vcl::Variant& value);
    // Bound: SetData when the record can be edited; unbound: SetData for a new key.
    void RowChange(const vcl::Variant& value);
    // Takes the grid dataset's current row (unless it is the bound field's value already)
    // and hides the popup.
    void SelectOver();
    // Moves the grid dataset to the key's row (found: highlight on, else off).
    void LocateCurrentRecord();

    // ---- opening
    bool AutoDropDown() const { return autoDropDown_; }
    void SetAutoDropDown(bool value) { autoDropDown_ = value; }
    // Refused (EDBLookupGridComboLinkError) while DropDownFilter is not empty.
    bool DataMark() const { return dataMark_; }
    void SetDataMark(bool value);
    // Turns DataMark off when not empty.
    const std::string& DropDownFilter() const { return dropDownFilter_; }
    void SetDropDownFilter(const std::string& value);
    // 3..30 and Min <= Max, refused with EComboError otherwise (the value stays).
    int DropDownMaxCount() const { return dropDownMaxCount_; }
    void SetDropDownMaxCount(int value);
    int DropDownMinCount() const { return dropDownMinCount_; }
    void SetDropDownMinCount(int value);
    bool AutoCount() const { return autoCount_; }
    void SetAutoCount(bool value);
    // The popup grid's height for that many rows.
    void AssignGridHeight(int rows);
    virtual void AssignPopupWidth();
    void AssignScrollBar();

    // True when set up and the grid dataset is open; with raise a failure raises the
    // first missing piece's error instead.
    bool CheckLink(bool raise) override;
    // Prepares the popup (OnShowPopup, the link check, the drop-down filter, the bookmark,
    // the saved text, the row count), then shows it. Nothing on a read-only combo.
    void ShowPopup(int gapBelow, int gapAbove) override;
    // Puts back the filter, the record and the text as needed, clears the search and hides
    // the hint and the popup.
    void HidePopup() override;
    bool PopupKeepsPoint(vcl::TPoint screenPoint) override;

    // ---- incremental search
    vcl::TStrings* KeyDownLocateFields() const { return keyDownLocateFields_.get(); }
    void SetKeyDownLocateFields(const vcl::TStrings& value) { keyDownLocateFields_->Assign(value); }
    vcl::TColor FindHintColor() const { return findHintColor_; }
    void SetFindHintColor(vcl::TColor value) { findHintColor_ = value; }
    TFindHint* FindHintWindow() const { return findHint_.get(); }
    // Searches after the text changed: each entry in turn until one finds a record.
    void LocateKeyRecord();
    // One entry; true when a record was found (it is then the current one).
    bool LocateField(int index);
    // Whether value holds, anywhere, as many consecutive characters as the edit text has
    // whose initials are its letters; a match shows the pinyin hint.
    bool FindPY(const QString& value);
    // Whether value contains the characters of the last pinyin match.
    bool FindChinese(const QString& value) const;
    // Whether value contains text (both lower-cased by the caller); shows the contains hint.
    bool ContainLocate(const QString& text, const QString& value);
    // The popup grid shows its current row highlighted.
    bool Highlighted() const { return popupGrid_->Options().Contains(vcl::dgAlwaysShowSelection); }

    vcl::TNotifyEvent OnDataChange;
    TGetTextEvent OnGetText;
    TModifyEvent OnModify;
    TModifyEvent OnOrientationChange;
    TSelectNilEvent OnSelectNil;
    vcl::TNotifyEvent OnShowPopup;

protected:
    void ButtonMouseDown(vcl::TObject* sender, vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void DataChange(vcl::TObject* sender) override;
    void ActiveChange(vcl::TObject* sender) override;
    // Hides the button panel of the panel form (nothing here).
    virtual void HidePanel() {}
    void Dispatch(vcl::TMessage& message) override;
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;
    // Opens the popup after typing, at the default gaps, sized to its columns.
    void DropDownForTyping();
    // Fills and places the find hint with text.
    void ShowFindHint(const QString& text, bool pinyin);
    void HideFindHint();
    void SetHighlight(bool on);
    vcl::TDataSet* GridDataSet() const;

private:
    void cellClick(vcl::TColumn* column);
    void keyDown(vcl::TKey key);
    void keyUp(vcl::TKey key);
    bool charTyped(vcl::TKeyChar key);
    void clearSearchState();
    // F3 and F4: steps from the next record until match holds, or to the end (highlight and
    // hint off, found cleared).
    void findNext(bool& found, const std::function<bool(std::string_view)>& match);
    // The pinyin match of the characters of a value against typed, the edit text's capitals.
    bool findPY(const std::u32string& chars, const std::u32string& typed);
    // The same on a field's text (UTF-8), without making a string of it.
    bool findPYUtf8(std::string_view value, const std::u32string& typed);
    void restoreFilterAndMark();

    TPopupGrid* popupGrid_;
    std::unique_ptr<vcl::TStrings> keyDownLocateFields_;
    std::unique_ptr<TFindHint> findHint_;
    std::string displayField_;
    std::string lookupField_;
    TGridWidthMode gridWidthMode_ = gwmColumns;
    bool autoDropDown_ = false;
    bool dataMark_ = false;
    std::string dropDownFilter_;
    int dropDownMaxCount_ = 12;
    int dropDownMinCount_ = 3;
    bool autoCount_ = true;
    vcl::TColor findHintColor_ = static_cast<vcl::TColor>(0xEFEFE7);

    vcl::Variant keyValue_;
    vcl::Variant fieldValue_;
    QString savedText_;
    bool textSaved_ = false;
    bool restoreText_ = false;
    vcl::TBookmark gridBookmark_;
    bool bookmarkTaken_ = false;
    std::string savedFilter_;
    bool savedFiltered_ = false;
    bool filterSaved_ = false;

    // The search.
    QString lastSearchText_;
    bool searchPending_ = false;
    std::string searchField_;
    bool pyMode_ = false;
    bool pyFound_ = false;
    bool containFound_ = false;
    QString pyMatchText_;
    QString containMatchText_;
    QString pyMatchChars_;
    bool manyPYFields_ = false;
    bool manyContainFields_ = false;
    bool autoComplete_ = true;
};

// ---------------------------------------------------------------------------------------------
// Lookup combo with button panel

// The panel of buttons next to the popup grid: hidden, 22 pixels high, no bevel, a thin
// frame, a top-level tool window. Frees the buttons it owns first when it goes.
class TPopupPanel : public vcl::TCustomPanel {
public:
    explicit TPopupPanel(vcl::TComponent* owner);
    ~TPopupPanel() override;

protected:
    void CreateParams(vcl::TCreateParams& params) override;
};

// A button of the panel.
class TZevPanelButton : public vcl::TFlatSpeedButton {
public:
    using vcl::TFlatSpeedButton::TFlatSpeedButton;
};

enum TPBWidthMode : uint8_t { pbwmAuto, pbwmCustom };
enum TPWidthMode : uint8_t { pwmGrid, pwmCustom };
enum TPBPosition : uint8_t { pbpBottom, pbpTop };
using TPBClickEvent = vcl::TClosure<void(vcl::TObject* Sender, int PBIndex, const QString& PBCaption)>;

// The lookup combo with a row of buttons (one per line of PBs; each "#" in a line is not
// shown and puts a PBSpace gap after its button) below the popup grid, or above it
// (PBPosition); the panel stays between grid and edit when the grid opens above the edit. A
// button hides the popup, then fires OnPBClick. Changes to PBs, PBWidth, PBSpace,
// PBWidthMode, PWidth and PWidthMode show at the next popup; PBHeight at once.
class TZevProDBLookupCombo : public TZevDBLookupCombo {
public:
    explicit TZevProDBLookupCombo(vcl::TComponent* owner);
    ~TZevProDBLookupCombo() override;

    vcl::TStrings* PBs() const { return pbs_.get(); }
    void SetPBs(const vcl::TStrings& value);
    int PBHeight() const { return panel_->Height(); }
    void SetPBHeight(int value);
    int PBWidth() const { return pbWidth_; }
    void SetPBWidth(int value);
    TPBWidthMode PBWidthMode() const { return pbWidthMode_; }
    void SetPBWidthMode(TPBWidthMode value);
    int PBSpace() const { return pbSpace_; }
    void SetPBSpace(int value);
    int PWidth() const { return panel_->Width(); }
    void SetPWidth(int value);
    TPWidthMode PWidthMode() const { return pWidthMode_; }
    void SetPWidthMode(TPWidthMode value);
    vcl::TColor PColor() const { return panel_->Color(); }
    void SetPColor(vcl::TColor value) { panel_->SetColor(value); }
    vcl::TFont* PFont() const { return panel_->Font(); }
    void SetPFont(const vcl::TFont& value) { panel_->SetFont(value); }
    // Picture k is button k's glyph (a copy); not owned, cleared when it goes.
    vcl::TCustomImageList* PBImages() const { return pbImages_; }
    void SetPBImages(vcl::TCustomImageList* value);
    TPBPosition PBPosition() const { return pbPosition_; }
    void SetPBPosition(TPBPosition value) { pbPosition_ = value; }
    TPopupPanel* Panel() const { return panel_; }
    // The buttons built at the last popup, in order (empty before).
    int ButtonCount() const;
    TZevPanelButton* Buttons(int index) const;

    void ShowPopup(int gapBelow, int gapAbove) override;
    void HidePopup() override;
    void AssignPopupWidth() override;
    void SetGridColor(vcl::TColor value) override;
    void SetGridFont(const vcl::TFont& value) override;
    bool PopupKeepsPoint(vcl::TPoint screenPoint) override;

    TPBClickEvent OnPBClick;

protected:
    void HidePanel() override;
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;
    void ShowPanel();
    void ResetPBs();
    void ResetPButtonProperties();
    void ResetPButtonImages();
    void DestroyPButtons();

private:
    void pButtonClick(vcl::TObject* sender);

    std::unique_ptr<vcl::TStrings> pbs_;
    TPopupPanel* panel_;
    std::unique_ptr<vcl::TChangeLink> imageLink_;
    vcl::TCustomImageList* pbImages_ = nullptr;
    int pbWidth_ = 50;
    int pbSpace_ = 10;
    TPBWidthMode pbWidthMode_ = pbwmAuto;
    TPWidthMode pWidthMode_ = pwmGrid;
    TPBPosition pbPosition_ = pbpBottom;
    bool pButtonsBuilt_ = false;
};

// ---------------------------------------------------------------------------------------------
// Calendar combo

// The popup of the calendar combo: a month calendar of 269 x 154 with a thin frame, hidden,
// no tab stop, a top-level tool window.
class TPopupCalendar : public vcl::TMonthCalendar {
public:
    explicit TPopupCalendar(vcl::TComponent* owner);
    // On the screen: the title band (the calendar's navigation bar) and the month button in
    // it, which opens the month menu (a window of its own).
    vcl::TRect TitleRect() const;
    vcl::TRect MonthButtonRect() const;

protected:
    void CreateParams(vcl::TCreateParams& params) override;
    void InitWidget() override;

private:
    vcl::TRect screenRectOf(const char* partName) const;
};

enum TDTDateFormat : uint8_t { dfShort, dfLong };

// A date field editor. Unfocused with dfLong it shows the long Chinese form
// ("2007年10月15日", with ShowWeek " 星期一"), else the short system form. Typed text is
// taken on exit: empty clears the field, a date from MinDate to MaxDate goes through OnModify
// into the field, a date outside calls OnOutDateRange and shows the field again, text that
// is no date changes nothing. A MinDate or MaxDate of 0 leaves that side open (typed dates,
// the opening date, the calendar's range). The button drops down a month calendar; a date
// chosen there is written (the same date only closes, except while inserting); presses on
// the title band (month changes) keep it open.
class TZevDBCalendarCombo : public TCustomZevDBCombo {
public:
    explicit TZevDBCalendarCombo(vcl::TComponent* owner);
    ~TZevDBCalendarCombo() override;

    TDTDateFormat DateFormat() const { return dateFormat_; }
    void SetDateFormat(TDTDateFormat value);
    vcl::TDateTime MinDate() const { return minDate_; }
    void SetMinDate(vcl::TDateTime value);
    vcl::TDateTime MaxDate() const { return maxDate_; }
    void SetMaxDate(vcl::TDateTime value);
    vcl::TMonthCalColors* CalColors() const { return calendar_->CalColors(); }
    void SetCalColors(const vcl::TMonthCalColors& value) { calendar_->SetCalColors(value); }
    bool ShowWeek() const { return showWeek_; }
    void SetShowWeek(bool value);
    TPopupCalendar* Calendar() const { return calendar_; }
    vcl::TTimer* ReopenTimer() const { return reopenTimer_.get(); }

    // Takes the typed text (see the class); false when it is no date.
    bool EditDate();
    // The weekday character of a day of the week (1 Sunday .. 7 Saturday).
    static QString WeekDate(int dayOfWeek);
    void ShowPopup(int gapBelow, int gapAbove) override;
    // Keeps the popup for presses on the calendar's title band (a press on its month button
    // arms the re-open), the calendar's days and the edit.
    bool PopupKeepsPoint(vcl::TPoint screenPoint) override;

    vcl::TNotifyEvent OnOutDateRange;
    vcl::TNotifyEvent OnDateError;
    TModifyEvent OnModify;

protected:
    void ButtonMouseDown(vcl::TObject* sender, vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void DataChange(vcl::TObject* sender) override;
    void RefreshText() override;
    void ValidateError() override;
    void KeyDown(vcl::TKey& key, vcl::TShiftState shift) override;
    void KeyUp(vcl::TKey& key, vcl::TShiftState shift) override;
    void Dispatch(vcl::TMessage& message) override;

private:
    void calendarClick(vcl::TObject* sender);
    void showPopupTimer(vcl::TObject* sender);
    bool inRange(vcl::TDateTime date, bool strict) const;
    QString shortText() const;

    TPopupCalendar* calendar_;
    std::unique_ptr<vcl::TTimer> reopenTimer_;
    TDTDateFormat dateFormat_ = dfShort;
    vcl::TDateTime minDate_;
    vcl::TDateTime maxDate_;
    bool showWeek_ = false;
    vcl::TDateTime oldDate_;
    bool wasNull_ = true;
    bool keyEdited_ = false;
    bool titleClick_ = false;
    bool reopenPending_ = false;
};

// ---------------------------------------------------------------------------------------------
// DB combo box

// The data-aware combo box with the edit looks of TZevComboBox.
class TZevDBComboBox : public TComboBoxLookRules<vcl::TDBComboBox> {
public:
    using TComboBoxLookRules<vcl::TDBComboBox>::TComboBoxLookRules;
};

// ---------------------------------------------------------------------------------------------
// Level-code tree view

// The exception texts of the tree: the key the form must supply, and a parent whose child
// segments are used up (after "zz").
inline constexpr const char* SNewKeyNotAssigned = "的OnAssignNewKey事件中的变参NewKey没有赋值!";
inline constexpr const char* SLevelCodesUsedUp = "的级次编码已用完,不能再增加下级!";

using TAssignNewKeyEvent = vcl::TClosure<void(vcl::TObject* Sender, int& NewKey)>;
using TAfterPostEvent = vcl::TClosure<void(vcl::TObject* Sender, bool& CanGoOn)>;

// The next two-character segment of a level code: 0-9, A-Z, a-z in that order in the second
// character, carrying into the first ("09" -> "0A", "0z" -> "10"); "" after "zz".
std::string AddLCode(const std::string& segment);

// A tree over the records of a dataset whose shape is a level-code field (each level adds two
// characters to its parent's code; the dataset is ordered by it). Node texts follow
// DisplayField; each node carries its record's KeyField. The tree edits the records: a label
// edit renames (DataField), InsertNode adds a record with the next free code and a key from
// OnAssignNewKey, DeleteNode deletes a leaf, a node dragged onto another moves under it and
// every code is renumbered (all records or none, in the connection's transaction for an ADO
// dataset). With CheckField (0 checked, 1 unchecked), a click on a node's picture checks its
// ancestors or unchecks its subtree; without ShowCheck unchecked records are hidden and their
// codes stay reserved. A failed post or delete is cancelled and the tree rebuilt, silently.
class TZevDBLCodeTreeView : public vcl::TCustomTreeView {
public:
    explicit TZevDBLCodeTreeView(vcl::TComponent* owner);
    ~TZevDBLCodeTreeView() override;

    vcl::TDataSource* DataSource() const { return dataLink_->DataSource(); }
    void SetDataSource(vcl::TDataSource* value);
    const std::string& DataField() const { return dataField_; }
    void SetDataField(const std::string& value);
    const std::string& KeyField() const { return keyField_; }
    void SetKeyField(const std::string& value);
    const std::string& LCodeField() const { return lCodeField_; }
    void SetLCodeField(const std::string& value);
    const std::string& CheckField() const { return checkField_; }
    void SetCheckField(const std::string& value);
    const std::string& DisplayField() const { return displayField_; }
    void SetDisplayField(const std::string& value);
    bool ShowCheck() const { return showCheck_; }
    void SetShowCheck(bool value);
    vcl::TCustomImageList* CheckImages() const { return checkImages_; }
    void SetCheckImages(vcl::TCustomImageList* value);

    // Rebuilds nodes and lists from the dataset (empty when it is closed).
    void RefreshTree();
    void ClearTree();
    // A new node (under the selected node, or a root) in label editing; its record is made
    // when the label is accepted. Null while the dataset is closed.
    vcl::TTreeNode* InsertNode(bool atRoot, const QString& text);
    // Deletes the selected leaf and its record (a node with children: OnDeleteNodeHasChildren).
    void DeleteNode();
    // Check and uncheck with their spreading (up and down the tree).
    void SetCheck(vcl::TTreeNode* node);
    void SetUnCheck(vcl::TTreeNode* node);

    // The node's key, and the lists in node order (for forms and tests).
    static int NodeKey(const vcl::TTreeNode* node);
    const std::vector<int>& KeyList() const { return keyList_; }
    const std::vector<int>& ParentList() const { return parentList_; }
    const std::vector<std::string>& LCodeList() const { return lCodeList_; }
    const std::vector<QString>& TextList() const { return textList_; }
    const std::vector<std::string>& HiddenLCodes() const { return hiddenLCodes_; }

    TAssignNewKeyEvent OnAssignNewKey;
    vcl::TNotifyEvent OnDeleteNodeHasChildren;
    TAfterPostEvent OnAfterInsertPost;
    TAfterPostEvent OnAfterEditPost;
    TAfterPostEvent OnAfterDelete;
    TAfterPostEvent OnAfterDragPost;
    TAfterPostEvent OnAfterCheckPost;

protected:
    void Edit(vcl::TTreeNode* node, QString text) override;
    void EditCancelled(vcl::TTreeNode* node) override;
    void Change(vcl::TTreeNode* node) override;
    void DragOver(vcl::TObject* source, int x, int y, vcl::TDragState state, bool& accept) override;
    void DragDrop(vcl::TObject* source, int x, int y) override;
    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void MouseMove(vcl::TShiftState shift, int x, int y) override;
    void MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void DblClick() override;
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

private:
    vcl::TDataSet* dataSet() const;
    bool fieldsSet() const;
    vcl::TField* checkFieldOf(vcl::TDataSet* ds) const;
    QString recordText(vcl::TDataSet* ds) const;
    int indexOfKey(int key) const;
    // The next free segment after segment under parentCode (raises when used up).
    std::string nextFreeSegment(const std::string& parentCode, std::string segment, const std::vector<std::string>& reserved) const;
    void finishInsert(vcl::TTreeNode* node, const QString& text);
    void rename(vcl::TTreeNode* node, const QString& text);
    void moveNode(vcl::TTreeNode* node, vcl::TTreeNode* target);
    // Runs the after-event with the active-change notification detached; true: CanGoOn.
    bool afterPost(const TAfterPostEvent& event, bool reopen);
    void dragPost(vcl::TTreeNode* moved, vcl::TTreeNode* target);
    // Writes the check value to the node's record; false when that failed (tree rebuilt).
    bool writeCheck(vcl::TTreeNode* node, int value);
    // Runs a write on the dataset; a failure is cancelled and the tree rebuilt, silently
    // (false).
    bool writeRecord(const std::function<void(vcl::TDataSet*)>& write);
    void activeChanged();

    std::unique_ptr<vcl::TFieldDataLink> dataLink_;
    std::unique_ptr<vcl::TChangeLink> imageLink_;
    std::string dataField_;
    std::string keyField_;
    std::string lCodeField_;
    std::string checkField_;
    std::string displayField_;
    bool showCheck_ = false;
    vcl::TCustomImageList* checkImages_ = nullptr;

    std::vector<int> keyList_;
    std::vector<int> parentList_;
    std::vector<std::string> lCodeList_;
    std::vector<QString> textList_;
    std::vector<std::string> hiddenLCodes_;
    bool inserting_ = false;
    int insertParentIndex_ = -1;
    QString oldText_;
    vcl::TTreeNode* dragNode_ = nullptr;
    vcl::TTreeNode* dropNode_ = nullptr;
    bool iconClick_ = false;
    bool itemClick_ = false;
    bool cancelDrag_ = false;
    bool linkDetached_ = false;
};

}  // namespace controls
