// The maker's drop-down and data-aware controls: the drop-down combo base (button strip, popup
// placement, the hooks that close a popup, the text hint, select-all on click) and its
// data-aware form with the link check, the data-aware edit and spin edit, the lookup label,
// and the tree view combos. Forms place them at design time; everything runs on the GUI
// thread (the popup hooks are hooks of that thread).
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "controls/ZevSpin.h"
#include "controls/ZevStdCtrls.h"
#include "platform/db/DB.h"
#include "platform/ui/Buttons.h"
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

}  // namespace controls
