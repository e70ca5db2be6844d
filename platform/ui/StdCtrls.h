// The standard controls: labels, buttons, check and radio boxes, edits and memos, combo
// boxes, list boxes and group boxes, each on the Qt widget of the same kind (labels and group
// boxes paint themselves). GUI thread only.
#pragma once

#include <QString>
#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/GuiStrings.h"

class QLineEdit;
class QTextEdit;
class QComboBox;
class QListWidget;
class QStyle;

namespace vcl {

class TCustomForm;

// ---------------------------------------------------------------------------------------------
// Labels

class TCustomLabel : public TGraphicControl {
public:
    explicit TCustomLabel(TComponent* owner);

    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment value);
    TTextLayout Layout() const { return layout_; }
    void SetLayout(TTextLayout value);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool value);
    // The label takes the size of its text (keeping its width when it wraps).
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool value);
    // A transparent label paints no background.
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value);
    bool ShowAccelChar() const { return showAccelChar_; }
    void SetShowAccelChar(bool value);
    TWinControl* FocusControl() const { return focusControl_; }
    void SetFocusControl(TWinControl* control);

protected:
    void Paint() override;
    void TextChanged() override;
    void Dispatch(TMessage& message) override;
    void Notification(TComponent* component, TOperation operation) override;
    // Takes the size of the text that was set while loading.
    void Loaded() override;
    // Draws the caption with DrawText's flags (DT_CALCRECT measures).
    virtual void DoDrawText(TRect& rect, unsigned flags);
    void AdjustBounds();

private:
    TAlignment alignment_ = taLeftJustify;
    TTextLayout layout_ = tlTop;
    bool wordWrap_ = false;
    bool autoSize_ = true;
    bool transparent_ = false;
    bool showAccelChar_ = true;
    TWinControl* focusControl_ = nullptr;
};

class TLabel : public TCustomLabel {
public:
    using TCustomLabel::TCustomLabel;
};

// ---------------------------------------------------------------------------------------------
// Buttons

// The style of push buttons, the message boxes' ones included: the application's, with a dotted
// frame inside the button that has the keyboard's focus. The application's style draws that
// button's outline as it draws the default button's, so after Tab the two would look alike.
// GUI thread; it lives as long as the application.
QStyle* ButtonStyle();

class TButtonControl : public TWinControl {
public:
    explicit TButtonControl(TComponent* owner);

protected:
    bool NativeInput() const override { return true; }
};

class TButton : public TButtonControl {
public:
    explicit TButton(TComponent* owner);

    // Enter in the form clicks the default button (unless another button has the focus);
    // Escape clicks the cancel button.
    bool Default() const { return default_; }
    void SetDefault(bool value);
    bool Cancel() const { return cancel_; }
    void SetCancel(bool value) { cancel_ = value; }
    // A click sets the form's ModalResult to this value (ends a modal form).
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int value) { modalResult_ = value; }

    void Click() override;

protected:
    QWidget* CreateWindowWidget(QWidget* parent) override;
    void InitWidget() override;
    void TextChanged() override;
    void Dispatch(TMessage& message) override;
    intptr_t DialogCode() const override;

private:
    bool default_ = false;
    bool cancel_ = false;
    int modalResult_ = 0;
};

enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };
enum TLeftRight { lrLeftJustify, lrRightJustify };

class TCustomCheckBox : public TButtonControl {
public:
    explicit TCustomCheckBox(TComponent* owner);

    // Setting the state fires OnClick, as the library does.
    TCheckBoxState State() const { return state_; }
    void SetState(TCheckBoxState state);
    bool Checked() const { return state_ == cbChecked; }
    void SetChecked(bool value) { SetState(value ? cbChecked : cbUnchecked); }
    bool AllowGrayed() const { return allowGrayed_; }
    void SetAllowGrayed(bool value);

protected:
    QWidget* CreateWindowWidget(QWidget* parent) override;
    void InitWidget() override;
    void TextChanged() override;
    intptr_t DialogCode() const override { return DLGC_BUTTON; }
    // The user toggled the box: the next state.
    virtual void Toggle();

private:
    TCheckBoxState state_ = cbUnchecked;
    bool allowGrayed_ = false;
};

class TCheckBox : public TCustomCheckBox {
public:
    using TCustomCheckBox::TCustomCheckBox;
};

class TRadioButton : public TButtonControl {
public:
    explicit TRadioButton(TComponent* owner);
    bool Checked() const { return checked_; }
    // Checking one unchecks the other radio buttons of its parent; fires OnClick when it
    // becomes checked.
    void SetChecked(bool value);

protected:
    QWidget* CreateWindowWidget(QWidget* parent) override;
    void InitWidget() override;
    void TextChanged() override;

private:
    bool checked_ = false;
};

// ---------------------------------------------------------------------------------------------
// Edits

enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };

// An edit control: one line (QLineEdit) or, when CreateParams asks for ES_MULTILINE without
// ES_AUTOHSCROLL, several (QTextEdit holding plain text). OnChange follows every change of the
// text, also from code. Typed characters, also those an input method commits, pass KeyPress
// before the widget takes them. After the widget has painted, PaintWindow paints over it.
// The selection stays when the focus leaves; HideSelection hides it until the focus returns.
class TCustomEdit : public TWinControl {
public:
    explicit TCustomEdit(TComponent* owner);
    ~TCustomEdit() override;

    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int value);
    // ReadOnly sets the property and the window's state; EM_SETREADONLY sets only the
    // window's, which WindowReadOnly reports.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    bool WindowReadOnly() const;
    TKeyChar PasswordChar() const { return passwordChar_; }
    void SetPasswordChar(TKeyChar value);
    TEditCharCase CharCase() const { return charCase_; }
    void SetCharCase(TEditCharCase value) { charCase_ = value; }
    bool AutoSelect() const { return autoSelect_; }
    void SetAutoSelect(bool value) { autoSelect_ = value; }
    bool HideSelection() const { return hideSelection_; }
    void SetHideSelection(bool value);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment value);

    // True after the user changed the text (cleared by code).
    bool Modified() const;
    void SetModified(bool value);
    int SelStart() const;
    void SetSelStart(int value);
    int SelLength() const;
    void SetSelLength(int value);
    QString SelText() const;
    void SetSelText(const QString& text);
    void SelectAll();
    void ClearSelection();
    void Clear() { SetText(QString()); }
    void CopyToClipboard();
    void CutToClipboard();
    void PasteFromClipboard();
    void Undo();
    bool CanUndo() const;
    // The rectangle the text is laid out in (EM_SETRECTNP), in client coordinates.
    void SetEditRect(const TRect& rect);
    bool MultiLine() const;

    // The keyboard's clipboard commands (Ctrl+C, Ctrl+X, Ctrl+V, Ctrl+Z, Shift+Delete,
    // Shift+Insert, Ctrl+Insert) that reach the edit become the WM_COPY, WM_CUT, WM_PASTE and
    // WM_UNDO messages it sends itself, so that its handling of those messages rules them.
    // So does its own context menu (WM_CONTEXTMENU without a PopupMenu): 撤消, 剪切, 复制,
    // 粘贴, 删除 and 全选 send WM_UNDO, WM_CUT, WM_COPY, WM_PASTE, WM_CLEAR and EM_SETSEL;
    // the menu (named "EditMenu" for the dialog script) enables them from the window's
    // read-only state, the selection, the clipboard and the undo state, as the system does.
    void DefaultHandler(TMessage& message) override;

    TNotifyEvent OnChange;

protected:
    void CreateParams(TCreateParams& params) override;
    QWidget* CreateWindowWidget(QWidget* parent) override;
    void InitWidget() override;
    void DestroyWidget() override;
    QAbstractScrollArea* ScrollArea() const override { return nullptr; }
    bool NativeInput() const override { return true; }
    intptr_t DialogCode() const override;
    QString GetText() const override;
    void TextChanged() override;
    void Dispatch(TMessage& message) override;
    void KeyPress(TKeyChar& key) override;
    // Fires OnChange.
    virtual void Change();
    QLineEdit* LineEdit() const;
    QTextEdit* TextEdit() const;

private:
    void applyEditRect();
    void applyWindowReadOnly(bool value);
    void popupEditMenu(TPoint at);
    void showSelection(bool show);

    int maxLength_ = 0;
    bool readOnly_ = false;
    TKeyChar passwordChar_ = 0;
    TEditCharCase charCase_ = ecNormal;
    bool autoSelect_ = true;
    bool hideSelection_ = true;
    TAlignment alignment_ = taLeftJustify;
    bool hasEditRect_ = false;
    TRect editRect_;
    bool settingText_ = false;
};

class TEdit : public TCustomEdit {
public:
    using TCustomEdit::TCustomEdit;
};

class TCustomMemo : public TCustomEdit {
public:
    explicit TCustomMemo(TComponent* owner);
    ~TCustomMemo() override;
    // The lines of the text; changing them changes the text.
    TStrings* Lines() const { return lines_.get(); }
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool value);
    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle value);
    bool WantReturns = true;
    bool WantTabs = false;

protected:
    void CreateParams(TCreateParams& params) override;
    void InitWidget() override;
    void Change() override;
    intptr_t DialogCode() const override;

private:
    void linesChanged(TObject*);
    std::unique_ptr<TStrings> lines_;
    bool wordWrap_ = true;
    TScrollStyle scrollBars_ = ssNone;
    bool syncing_ = false;
};

class TMemo : public TCustomMemo {
public:
    using TCustomMemo::TCustomMemo;
};

// ---------------------------------------------------------------------------------------------
// Combo boxes and list boxes

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

class TCustomComboBox : public TWinControl {
public:
    explicit TCustomComboBox(TComponent* owner);
    ~TCustomComboBox() override;

    TComboBoxStyle Style() const { return style_; }
    void SetStyle(TComboBoxStyle style);
    TStrings* Items() const { return items_.get(); }
    int ItemIndex() const;
    void SetItemIndex(int index);
    int DropDownCount() const { return dropDownCount_; }
    void SetDropDownCount(int value);
    bool Sorted() const { return items_->Sorted(); }
    void SetSorted(bool value) { items_->SetSorted(value); }
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int value);
    bool DroppedDown() const;
    void SetDroppedDown(bool value);
    void Clear();
    void SelectAll();

    // OnChange: the text or the chosen item changed; OnSelect: the user chose an item.
    TNotifyEvent OnChange;
    TNotifyEvent OnSelect;
    TNotifyEvent OnDropDown;
    TNotifyEvent OnCloseUp;

    // For the platform.
    void DoDropDown();
    void DoCloseUp();

protected:
    QWidget* CreateWindowWidget(QWidget* parent) override;
    void InitWidget() override;
    bool NativeInput() const override { return true; }
    intptr_t DialogCode() const override { return DLGC_WANTARROWS | DLGC_WANTCHARS; }
    QString GetText() const override;
    void TextChanged() override;
    virtual void Change();
    virtual void Select();
    QComboBox* Combo() const;

private:
    void itemsChanged(TObject*);
    void fillItems();

    TComboBoxStyle style_ = csDropDown;
    std::unique_ptr<TStrings> items_;
    int itemIndex_ = -1;
    int dropDownCount_ = 8;
    int maxLength_ = 0;
    bool syncing_ = false;
};

class TComboBox : public TCustomComboBox {
public:
    using TCustomComboBox::TCustomComboBox;
};

enum TListBoxStyle { lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable };

class TCustomListBox;
using TDrawItemEvent = TClosure<void(TWinControl* Control, int Index, const TRect& Rect, TOwnerDrawState State)>;
using TMeasureItemEvent = TClosure<void(TWinControl* Control, int Index, int& Height)>;

// A list of texts on a QListWidget. Owner-drawn styles draw each item through DrawItem
// (OnDrawItem) on Canvas, with the brush and font colours of its state already set and the
// focus rectangle drawn after it; lbOwnerDrawVariable asks MeasureItem (OnMeasureItem) for
// each item's height. With IntegralHeight (not for lbOwnerDrawVariable) the control's height
// shrinks to show whole items only, as the system sizes its list boxes.
class TCustomListBox : public TWinControl {
public:
    explicit TCustomListBox(TComponent* owner);
    ~TCustomListBox() override;

    TStrings* Items() const { return items_.get(); }
    int ItemIndex() const;
    void SetItemIndex(int index);
    int TopIndex() const;
    void SetTopIndex(int index);
    bool MultiSelect() const { return multiSelect_; }
    void SetMultiSelect(bool value);
    bool Selected(int index) const;
    void SetSelected(int index, bool value);
    int SelCount() const;
    // Pixels of one row.
    int ItemHeight() const;
    void SetItemHeight(int value);
    bool IntegralHeight() const { return integralHeight_; }
    void SetIntegralHeight(bool value);
    bool Sorted() const { return items_->Sorted(); }
    void SetSorted(bool value) { items_->SetSorted(value); }
    TListBoxStyle Style() const { return style_; }
    void SetStyle(TListBoxStyle value);
    // The canvas owner-drawn items are drawn on (bound while an item is drawn).
    TCanvas* Canvas() const { return canvas_.get(); }
    void SetBounds(int left, int top, int width, int height) override;
    // The item at a client point; -1 (or the count, unless existing) when none.
    int ItemAtPos(TPoint p, bool existing) const;
    TRect ItemRect(int index) const;
    // Selects the first item from start + 1 on (wrapping) whose text begins with prefix,
    // letter case not counted, as LB_SELECTSTRING; gives its index or -1.
    int SelectString(int start, const QString& prefix);
    void Clear();

    TDrawItemEvent OnDrawItem;
    TMeasureItemEvent OnMeasureItem;

    // For the platform: draws item index of an owner-drawn list on painter.
    void PaintItem(QPainter* painter, int index, const TRect& rect, TOwnerDrawState state);
    int MeasureItemHeight(int index);

protected:
    void CreateParams(TCreateParams& params) override;
    QWidget* CreateWindowWidget(QWidget* parent) override;
    void InitWidget() override;
    QAbstractScrollArea* ScrollArea() const override { return nullptr; }
    bool NativeInput() const override { return true; }
    intptr_t DialogCode() const override { return DLGC_WANTARROWS | DLGC_WANTCHARS; }
    QListWidget* List() const;
    // Draws an owner-drawn item: OnDrawItem, else the item's text on the brush colour.
    virtual void DrawItem(int index, const TRect& rect, TOwnerDrawState state);
    // The height of an item of lbOwnerDrawVariable: OnMeasureItem may change it.
    virtual void MeasureItem(int index, int& height);

private:
    void itemsChanged(TObject*);
    void fillItems();
    int frameWidth() const;

    std::unique_ptr<TStrings> items_;
    std::unique_ptr<TCanvas> canvas_;
    TListBoxStyle style_ = lbStandard;
    int itemIndex_ = -1;
    bool multiSelect_ = false;
    bool integralHeight_ = false;
    int itemHeight_ = 0;
    bool syncing_ = false;
};

class TListBox : public TCustomListBox {
public:
    using TCustomListBox::TCustomListBox;
};

// A frame with a caption that holds other controls.
class TGroupBox : public TCustomControl {
public:
    explicit TGroupBox(TComponent* owner);

protected:
    void Paint() override;
};

}  // namespace vcl
