// The data grid of the suite (TCustomDBGridEh) and its companions: the columns (TZevColumn)
// with their titles and footers, the column collection with its pass-through columns and its
// text stream, the data link with the map from grid columns to dataset fields, the list of
// selected records, and the unit's text and painting routines.
//
// The grid shows the records of one dataset as rows and chosen fields as columns. Its rows
// are, from the top: the title row (with dgTitles), the record rows, one filler row and the
// footer rows (FooterRowCount); record rows count from 0 at the first record row and data
// columns from 0 at the first column after the indicator.
//
// Ownership: the grid owns its columns, title and footer fonts, money style, data link,
// bookmark list, selection and scroll-bar settings; it does not own its DataSource, image
// lists, column popup menus or custom editor controls, and hears of their destruction.
// Everything here runs on the GUI thread.
//
// The class spans several sources, one per seam: DBGridEh.cpp (state, locks, data events,
// life cycle), DBGridEhLayout.cpp (the layout pass), DBGridEhColumns.cpp (columns and
// titles), DBGridEhFooters.cpp (footer objects), DBGridEhCollection.cpp (the collection and
// pass-through columns), DBGridEhColumnStream.cpp (the collection's text form),
// DBGridEhDataLink.cpp (data link and selected records), DBGridEhSelection.cpp (selection
// and scroll-bar settings), DBGridEhText.cpp (text and painting routines),
// DBGridEhResources.cpp (pictures and cursors), DBGridEhPaint.cpp (the paint pass, every kind
// of cell, the flat frame), DBGridEhKeys.cpp (the editor protocol and the keyboard),
// DBGridEhEditor.cpp (the cell editor and its drop-downs), DBGridEhMouse.cpp (the mouse),
// DBGridEhFooterValues.cpp (footer values and the sum list), DBGridEhTitles.cpp (grouped titles
// and the word functions), DBGridEhRowSizing.cpp (row heights, auto-fit, frozen sizing),
// DBGridEhTitleButtons.cpp (title buttons, sort marking, tooltips). The clipboard actions are
// the import/export unit's (DBGridEhImpExp.h); the footers' aggregates live in the sum list
// (DBSumLst.h).
#pragma once

#include <QCursor>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/DBSumLst.h"
#include "controls/EHUtils.h"
#include "platform/db/DB.h"
#include "platform/dbui/DBGrids.h"
#include "platform/dbui/PopupDataList.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grids.h"
#include "platform/ui/GuiStrings.h"
#include "platform/ui/ImgList.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"

namespace vcl {
class TCustomIniFile;
class TRegIniFile;
}  // namespace vcl

namespace controls {

class TCustomDBGridEh;
class TZevColumn;
class TColumnTitleEh;
class TColumnFooterEh;
class TColumnFootersEh;
class TDBGridColumnsEh;
class TGridDataLinkEh;
class TBookmarkListEh;
class TDBGridEhSelection;
class TDBGridEhScrollBar;
class TDBGridInplaceEdit;
class THeadTreeNode;
class TDBGridEhSumList;
struct TGridDrawInfoEh;

// ---- enumerations and sets ------------------------------------------------------------------

// The data grid's option set is the library's data grid's (the ordinals are the stored bit
// numbers).
using vcl::TDBGridOption;
using vcl::TDBGridOptions;
using enum vcl::TDBGridOption;
enum TDBGridEhOption {
    dghFixed3D, dghFrozen3D, dghFooter3D, dghData3D, dghResizeWholeRightPart, dghHighlightFocus,
    dghClearSelection, dghFitRowHeightToText, dghAutoSortMarking, dghMultiSortMarking, dghEnterAsTab,
    dghTraceColSizing, dghFullRows
};
using TDBGridEhOptions = vcl::TSet<TDBGridEhOption>;
enum TDBGridEhAllowedOperation { alopInsertEh, alopUpdateEh, alopDeleteEh, alopAppendEh };
using TDBGridEhAllowedOperations = vcl::TSet<TDBGridEhAllowedOperation>;
enum TDBGridEhEditAction { geaCutEh, geaCopyEh, geaPasteEh, geaDeleteEh, geaSelectAllEh };
using TDBGridEhEditActions = vcl::TSet<TDBGridEhEditAction>;

enum TDBGridEhState {
    dgsNormal, dgsRowSelecting, dgsColSelecting, dgsRectSelecting, dgsPosTracing, dgsTitleDown, dgsColSizing
};
enum TDBGridEhSelectionType { gstNon, gstRecordBookmarks, gstRectangle, gstColumns, gstAll };
enum TColumnEhType { ctCommon, ctPickList, ctLookupField, ctKeyPickList, ctKeyImageList, ctCheckboxes };
enum TSortMarkerEh { smNoneEh, smDownEh, smUpEh };
enum TFooterValueType { fvtNon, fvtSum, fvtCount, fvtFieldValue, fvtStaticText };
enum TCellEditStyle { cesPlain, cesEllipsis, cesPickList, cesDataList, cesCalendar, cesUpDown, cesDropDown };
enum TColumnButtonStyleEh { cbsAuto, cbsEllipsis, cbsNone, cbsUpDown, cbsDropDown };
enum TDBGridColumnsState { csDefault, csCustomized };
enum TScrollBarKind { sbHorizontal, sbVertical };
// What a stored layout gives back to the columns, and to the grid.
enum TColumnEhRestoreParam { crpColIndexEh, crpColWidthsEh, crpSortMarkerEh, crpColVisibleEh };
using TColumnEhRestoreParams = vcl::TSet<TColumnEhRestoreParam>;
enum TDBGridEhRestoreParam { grpColIndexEh, grpColWidthsEh, grpSortMarkerEh, grpColVisibleEh, grpRowHeightEh };
using TDBGridEhRestoreParams = vcl::TSet<TDBGridEhRestoreParam>;

// Which of a column's (and its title's) properties hold an own value.
enum TColumnEhValue {
    cvColor, cvWidth, cvFont, cvAlignment, cvReadOnly, cvTitleColor, cvTitleCaption, cvTitleAlignment,
    cvTitleFont, cvImeMode, cvImeName, cvWordWrap, cvLookupDisplayFields, cvCheckboxes
};
using TColumnEhValues = vcl::TSet<TColumnEhValue>;
enum TColumnFooterEhValue { cvFooterAlignment, cvFooterFont, cvFooterColor };
using TColumnFooterEhValues = vcl::TSet<TColumnFooterEhValue>;

// ---- events -----------------------------------------------------------------------------------

using TOwnerDrawCellEvent = vcl::TClosure<void(TZevColumn* Sender, const vcl::TRect& Rect, int DX, int DY,
                                               const QString& Value, bool IsNullRow)>;
using TDBGridEhColumnEvent = vcl::TClosure<void(TZevColumn* Column, vcl::TRect& ARect)>;
using TDBGridEhClickEvent = vcl::TClosure<void(TZevColumn* Column)>;
using TSetEditEventEH = vcl::TClosure<void(vcl::TObject* Sender, int ACol, int ARow, const QString& Value)>;
using TGetEditEventEh = vcl::TClosure<void(vcl::TObject* Sender, int ACol, int ARow, QString& Value)>;
using TGetConfirmTextEvent = vcl::TClosure<void(vcl::TObject* Sender, QString& Text)>;
using TDrawColumnEhCellEvent = vcl::TClosure<void(vcl::TObject* Sender, const vcl::TRect& Rect, int DataCol,
                                                  TZevColumn* Column, vcl::TGridDrawState State)>;
using TDrawDataCellEvent =
    vcl::TClosure<void(vcl::TObject* Sender, const vcl::TRect& Rect, vcl::TField* Field, vcl::TGridDrawState State)>;
using TGetCellEhParamsEvent = vcl::TClosure<void(vcl::TObject* Sender, TZevColumn* Column, vcl::TFont* AFont,
                                                 vcl::TColor& Background, vcl::TGridDrawState State)>;
using TGetFooterParamsEvent =
    vcl::TClosure<void(vcl::TObject* Sender, int DataCol, int Row, TZevColumn* Column, vcl::TFont* AFont,
                       vcl::TColor& Background, vcl::TAlignment& Alignment, vcl::TGridDrawState State, QString& Text)>;
using TDrawFooterCellEvent = vcl::TClosure<void(vcl::TObject* Sender, int DataCol, int Row, TZevColumn* Column,
                                                const vcl::TRect& Rect, vcl::TGridDrawState State)>;
using TTitleEhClickEvent = vcl::TClosure<void(vcl::TObject* Sender, int ACol, TZevColumn* Column)>;
using TCheckTitleEhBtnEvent = vcl::TClosure<void(vcl::TObject* Sender, int ACol, TZevColumn* Column, bool& Enabled)>;
using TGetBtnEhParamsEvent = vcl::TClosure<void(vcl::TObject* Sender, TZevColumn* Column, vcl::TFont* AFont,
                                                vcl::TColor& Background, TSortMarkerEh& SortMarker, bool IsDown)>;

// The grid's private message that asks for one deferred layout pass.
constexpr uint32_t CM_DEFERLAYOUT = vcl::WM_USER + 100;

// Raised by a column stream that cannot be read.
class EReadError : public vcl::EStreamError {
public:
    using vcl::EStreamError::EStreamError;
};

// ---- column title -------------------------------------------------------------------------------

// The title settings of one column, owned by the column; its assigned flags live in the
// column's set of assigned values.
class TColumnTitleEh : public vcl::TPersistent {
public:
    explicit TColumnTitleEh(TZevColumn* column);
    ~TColumnTitleEh() override;
    TColumnTitleEh(const TColumnTitleEh&) = delete;
    TColumnTitleEh& operator=(const TColumnTitleEh&) = delete;

    // From another title: Alignment, Color, Caption and Font where assigned there, and always
    // TitleButton, SortMarker, EndEllipsis and ToolTips. Other sources raise the assignment error.
    void Assign(const vcl::TPersistent& source) override;

    TZevColumn* Column() const { return column_; }
    vcl::TAlignment Alignment() const;
    void SetAlignment(vcl::TAlignment value);
    QString Caption() const;
    virtual void SetCaption(const QString& value);
    vcl::TColor Color() const;
    void SetColor(vcl::TColor value);
    // The title font: the own font when assigned, else a copy of the default kept current.
    vcl::TFont* Font() const;
    void SetFont(const vcl::TFont* font);
    bool TitleButton() const { return titleButton_; }
    void SetTitleButton(bool value);
    TSortMarkerEh SortMarker() const { return sortMarker_; }
    void SetSortMarker(TSortMarkerEh value);
    bool EndEllipsis() const { return endEllipsis_; }
    void SetEndEllipsis(bool value);
    // 1-based place in the grid's sort order; 0 = not sorted.
    int SortIndex() const { return sortIndex_; }
    void SetSortIndex(int value);
    const QString& Hint() const { return hint_; }
    void SetHint(const QString& value) { hint_ = value; }
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int value);
    bool ToolTips() const { return toolTips_; }
    void SetToolTips(bool value) { toolTips_ = value; }

    vcl::TAlignment DefaultAlignment() const;
    vcl::TColor DefaultColor() const;
    vcl::TFont* DefaultFont() const;
    QString DefaultCaption() const;
    void RefreshDefaultFont();
    virtual void RestoreDefaults();
    // None -> down; down -> up; up -> none with KeepMulti, else down. Without KeepMulti the
    // other columns' markers are cleared first.
    void SetNextSortMarkerValue(bool KeepMulti);
    // Pixels the sort marker (and its order number) take in the title.
    int GetSortMarkingWidth() const;

    // Whether the form stream stores these (assigned and different from the default).
    bool IsAlignmentStored() const;
    bool IsCaptionStored() const;
    bool IsColorStored() const;
    bool IsFontStored() const;

protected:
    TPersistent* GetOwner() const override;
    void notify(bool allItems) const;
    // Stores an own caption (the setter of pass-through titles may write through instead).
    void storeCaption(const QString& value);

private:
    friend class TZevColumn;
    void fontChanged(vcl::TObject*);
    TCustomDBGridEh* grid() const;
    // The grid whose sort order this title takes part in: none for a column of a collection
    // the grid does not show.
    TCustomDBGridEh* sortGrid() const;

    TZevColumn* column_;
    vcl::TAlignment alignment_ = vcl::taLeftJustify;
    QString caption_;
    vcl::TColor color_ = vcl::clBtnFace;
    std::unique_ptr<vcl::TFont> font_;
    bool titleButton_ = false;
    TSortMarkerEh sortMarker_ = smNoneEh;
    bool endEllipsis_ = false;
    int sortIndex_ = 0;
    QString hint_;
    int imageIndex_ = -1;
    bool toolTips_ = false;
    bool refreshingFont_ = false;  // the default font is copied in; not an own value
};

// ---- footers --------------------------------------------------------------------------------------

// One footer cell setting of a column: its own values over the grid's footer defaults, and
// what it shows (a sum, a count, a field's value or a fixed text).
class TColumnFooterEh : public vcl::TCollectionItem {
public:
    // An item of a column's Footers collection.
    explicit TColumnFooterEh(vcl::TCollection* collection);
    // The single footer of a column (in no collection).
    explicit TColumnFooterEh(TZevColumn* column);
    ~TColumnFooterEh() override;

    // From another footer: Alignment, Color and Font where the source holds own values, then
    // EndEllipsis, ValueType, FieldName, Value and WordWrap. Other sources raise.
    void Assign(const vcl::TPersistent& source) override;

    TZevColumn* Column() const { return column_; }
    vcl::TAlignment Alignment() const;
    void SetAlignment(vcl::TAlignment value);
    vcl::TColor Color() const;
    void SetColor(vcl::TColor value);
    vcl::TFont* Font() const;
    void SetFont(const vcl::TFont* font);
    bool EndEllipsis() const { return endEllipsis_; }
    void SetEndEllipsis(bool value);
    const QString& Value() const { return value_; }
    void SetValue(const QString& value);
    const QString& FieldName() const { return fieldName_; }
    void SetFieldName(const QString& value);
    TFooterValueType ValueType() const { return valueType_; }
    void SetValueType(TFooterValueType value);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool value);
    TColumnFooterEhValues AssignedValues() const { return assigned_; }

    vcl::TAlignment DefaultAlignment() const;
    vcl::TColor DefaultColor() const;
    vcl::TFont* DefaultFont() const;
    virtual void RestoreDefaults();
    // Keeps the footer's aggregate (an item of the grid's sum list) in line with its value
    // type: a sum of FieldName (the column's field when empty) or a count; none for the other
    // types. Nothing for a footer whose column is in no grid.
    void EnsureSumValue();
    // The footer's aggregate in the grid's sum list; null when it has none.
    TDBSum* Aggregate() const;

    bool IsAlignmentStored() const;
    bool IsColorStored() const;
    bool IsFontStored() const;

private:
    friend class TZevColumn;
    void init();
    void notify(bool allItems);
    void fontChanged(vcl::TObject*);
    void invalidateGridFooter() const;
    TDBSumCollection* sumCollection() const;
    void freeAggregate();

    TZevColumn* column_ = nullptr;
    std::unique_ptr<vcl::TFont> font_;
    vcl::TColor color_ = vcl::clWindow;
    vcl::TAlignment alignment_ = vcl::taLeftJustify;
    bool endEllipsis_ = false;
    QString value_;
    QString fieldName_;
    TFooterValueType valueType_ = fvtNon;
    bool wordWrap_ = false;
    TColumnFooterEhValues assigned_;
    bool refreshingFont_ = false;
    int aggregateId_ = -1;  // the ID of the aggregate in the sum collection; -1 for none
};

// One footer per footer row of a column.
class TColumnFootersEh : public vcl::TCollection {
public:
    TColumnFootersEh(TZevColumn* column, TItemClass itemClass);
    ~TColumnFootersEh() override;
    TZevColumn* Column() const { return column_; }
    TColumnFooterEh* Add();
    TColumnFooterEh* Items(int index) const;
    // Copies footer into the item at index.
    void SetItems(int index, const TColumnFooterEh& footer);

private:
    TZevColumn* column_;
};

// ---- column --------------------------------------------------------------------------------------

// One grid column: binds a dataset field to a grid column and carries width, colours, fonts,
// title, footers, editor kind, pick and key lists, check boxes, the money flag and a custom
// editor control. Properties with a grid- or field-derived default keep an own value and a
// flag in AssignedValues; reading gives the own value only when it is assigned.
class TZevColumn : public vcl::TCollectionItem {
public:
    explicit TZevColumn(vcl::TCollection* collection);
    ~TZevColumn() override;
    // Leaves the grid's lists of visible and sort-marked columns.
    void BeforeDestruction() override;

    // From another column only (what is copied is listed in the source); other sources raise
    // the assignment error.
    void Assign(const vcl::TPersistent& source) override;

    // The grid of the collection, or null outside a grid's column collection.
    TCustomDBGridEh* GetGrid() const;
    TColumnEhValues AssignedValues() const { return assigned_; }

    // The bound field, found by FieldName on first need while the grid's dataset is open (or
    // has persistent fields); null when none.
    vcl::TField* Field() const;
    virtual void SetField(vcl::TField* value);

    bool Currency() const { return currency_; }
    vcl::TAlignment Alignment() const;
    virtual void SetAlignment(vcl::TAlignment value);
    TColumnButtonStyleEh ButtonStyle() const { return buttonStyle_; }
    void SetButtonStyle(TColumnButtonStyleEh value);
    vcl::TColor Color() const;
    void SetColor(vcl::TColor value);
    unsigned DropDownRows() const { return dropDownRows_; }
    void SetDropDownRows(unsigned value) { dropDownRows_ = value; }
    const QString& FieldName() const { return fieldName_; }
    void SetFieldName(const QString& value);
    vcl::TFont* Font() const;
    void SetFont(const vcl::TFont* font);
    vcl::TImeMode ImeMode() const;
    virtual void SetImeMode(vcl::TImeMode value);
    vcl::TImeName ImeName() const;
    virtual void SetImeName(const vcl::TImeName& value);
    // Created empty on first read; setting null frees it.
    vcl::TStrings* PickList() const;
    void SetPickList(const vcl::TStrings* value);
    vcl::TPopupMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(vcl::TPopupMenu* value);
    bool ReadOnly() const;
    virtual void SetReadOnly(bool value);
    TColumnTitleEh* Title() const { return title_.get(); }
    void SetTitle(const TColumnTitleEh& value);
    int Width() const;
    virtual void SetWidth(int value);
    bool AlwaysShowEditButton() const { return alwaysShowEditButton_; }
    void SetAlwaysShowEditButton(bool value);
    bool AutoFitColWidth() const { return autoFitColWidth_; }
    virtual void SetAutoFitColWidth(bool value);
    bool WordWrap() const;
    virtual void SetWordWrap(bool value);
    bool EndEllipsis() const { return endEllipsis_; }
    void SetEndEllipsis(bool value);
    int DropDownWidth() const { return dropDownWidth_; }
    void SetDropDownWidth(int value);
    QString LookupDisplayFields() const;
    virtual void SetLookupDisplayFields(const QString& value);
    bool AutoDropDown() const { return autoDropDown_; }
    void SetAutoDropDown(bool value);
    TColumnFooterEh* Footer() const { return footer_.get(); }
    void SetFooter(const TColumnFooterEh& value);
    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    vcl::TStrings* KeyList() const;
    void SetKeyList(const vcl::TStrings* value);
    vcl::TImageList* ImageList() const { return imageList_; }
    void SetImageList(vcl::TImageList* value);
    int NotInKeyListIndex() const { return notInKeyListIndex_; }
    void SetNotInKeyListIndex(int value);
    int MinWidth() const { return minWidth_; }
    void SetMinWidth(int value);
    int MaxWidth() const { return maxWidth_; }
    void SetMaxWidth(int value);
    bool DblClickNextVal() const { return dblClickNextVal_; }
    void SetDblClickNextVal(bool value) { dblClickNextVal_ = value; }
    bool Checkboxes() const;
    void SetCheckboxes(bool value);
    double Increment() const { return increment_; }
    void SetIncrement(double value) { increment_ = value; }
    bool ToolTips() const { return toolTips_; }
    void SetToolTips(bool value) { toolTips_ = value; }
    TColumnFootersEh* Footers() const { return footers_.get(); }
    void SetFooters(const TColumnFootersEh& value);
    // The editor control shown over the current cell of this column in place of the cell
    // editor; not owned. A masked edit gets the column's key handling in front of its own
    // OnKeyDown, which it gets back when detached (or when the column goes).
    vcl::TWinControl* CustomControl() const { return customControl_; }
    void SetCustomControl(vcl::TWinControl* value);
    int CustomControlDLeft = 0;
    int CustomControlDTop = 0;
    int CustomControlDRight = 0;
    int CustomControlDBottom = 0;
    TOwnerDrawCellEvent OnOwnerDrawCell;
    TOwnerDrawCellEvent OnOwnerDrawTitle;
    TDBGridEhColumnEvent OnColumnEdit;
    vcl::TBitmap* GlyphCheck() const { return glyphCheck_.get(); }
    void SetGlyphCheck(const vcl::TBitmap* value);
    vcl::TBitmap* GlyphUnCheck() const { return glyphUnCheck_.get(); }
    void SetGlyphUnCheck(const vcl::TBitmap* value);

    // Defaults taken while a property holds no own value.
    vcl::TAlignment DefaultAlignment() const;
    vcl::TColor DefaultColor() const;
    vcl::TFont* DefaultFont() const;
    vcl::TImeMode DefaultImeMode() const;
    vcl::TImeName DefaultImeName() const;
    bool DefaultReadOnly() const;
    int DefaultWidth() const;
    bool DefaultWordWrap() const;
    QString DefaultLookupDisplayFields() const;
    bool DefaultCheckboxes() const;
    // Copies the default font into Font while cvFont is not assigned (without firing its change).
    void RefreshDefaultFont();
    // Forgets every own value (and the pick and key lists) of the column and its title.
    virtual void RestoreDefaults();

    TColumnEhType GetColumnType() const;
    // Whether the cell can be edited; with TryEdit the data link is put into edit mode and the
    // answer is whether it is editing.
    bool CanModify(bool TryEdit);
    // The text the cell shows (through the key and pick lists when there is a key list).
    QString DisplayText() const;
    // Steps the field to its next value: forward for a positive Increment, backward for a
    // negative one (list entries, lookup records, check box, number).
    void SetNextFieldValue(double Increment);
    // W within MinWidth and MaxWidth.
    int AllowableWidth(int W) const;
    vcl::TCheckBoxState GetCheckboxState() const;
    void SetCheckboxState(vcl::TCheckBoxState Value);
    // Item Row of Footers when it exists, else Footer.
    TColumnFooterEh* UsedFooter(int Row) const;
    // Asks the footers to set up their aggregates (after the bound field changed).
    void EnsureSumValue();
    // The key-down handler the column puts in front of its custom edit control's own.
    void CustomControlNewKeyDown(vcl::TObject* Sender, vcl::TKey& Key, vcl::TShiftState Shift);

    // The basis of automatic width fitting.
    int InitWidth() const { return initWidth_; }
    void SetInitWidth(int value) { initWidth_ = value; }

    // Storage rules of the form stream (assigned and different from the default).
    bool IsAlignmentStored() const;
    bool IsColorStored() const;
    bool IsFontStored() const;
    bool IsImeModeStored() const;
    bool IsImeNameStored() const;
    bool IsReadOnlyStored() const;
    bool IsWidthStored() const;
    bool IsWordWrapStored() const;
    bool IsLookupDisplayFieldsStored() const;
    bool IsCheckboxesStored() const;
    bool HasPickList() const { return pickList_ != nullptr; }
    bool HasKeyList() const { return keyList_ != nullptr; }

protected:
    std::string GetDisplayName() const override;
    virtual TColumnTitleEh* CreateTitle();
    virtual TColumnFooterEh* CreateFooter();
    virtual TColumnFootersEh* CreateFooters();
    // Tells the collection that this column (or every column) changed.
    void notify(bool allItems);
    // Makes the title again from CreateTitle (a derived column's title class).
    void recreateTitle();
    // Stores an own alignment / read-only flag / width (setters of derived columns).
    void storeAlignment(vcl::TAlignment value);
    void storeReadOnly(bool value);
    void storeWidth(int value);
    // Binds the field as SetField does (the common part for derived columns).
    void bindField(vcl::TField* value);
    vcl::TField* boundField() const { return field_; }
    void setFieldNameText(const QString& value) { fieldName_ = value; }

private:
    friend class TColumnTitleEh;
    friend class TColumnFooterEh;
    friend class TCustomDBGridEh;
    void fontChanged(vcl::TObject*);
    bool gridLoading() const;
    // Checks as CanModify does without starting an edit; the field to write is given back.
    bool modifiable(vcl::TField*& tested) const;
    void stepList(const vcl::TStrings& list, bool forward);
    void stepLookup(bool forward);
    // The column's hold on its custom control's key handling ends.
    void detachCustomControl();
    void leaveGridLists();
    void setCurrency(bool value) { currency_ = value; }

    mutable vcl::TField* field_ = nullptr;
    mutable QString fieldName_;
    TColumnEhValues assigned_;
    vcl::TColor color_ = vcl::clWindow;
    int width_ = 64;
    std::unique_ptr<vcl::TFont> font_;
    vcl::TAlignment alignment_ = vcl::taLeftJustify;
    bool readOnly_ = false;
    vcl::TImeMode imeMode_ = vcl::imDontCare;
    vcl::TImeName imeName_;
    bool wordWrap_ = false;
    QString lookupDisplayFields_;
    bool checkboxes_ = false;
    TColumnButtonStyleEh buttonStyle_ = cbsAuto;
    unsigned dropDownRows_ = 7;
    mutable std::unique_ptr<vcl::TStrings> pickList_;
    mutable std::unique_ptr<vcl::TStrings> keyList_;
    vcl::TPopupMenu* popupMenu_ = nullptr;
    std::unique_ptr<TColumnTitleEh> title_;
    bool alwaysShowEditButton_ = false;
    bool autoFitColWidth_ = true;
    bool endEllipsis_ = false;
    int dropDownWidth_ = 0;
    bool autoDropDown_ = false;
    std::unique_ptr<TColumnFooterEh> footer_;
    std::unique_ptr<TColumnFootersEh> footers_;
    bool visible_ = true;
    vcl::TImageList* imageList_ = nullptr;
    int notInKeyListIndex_ = -1;
    int minWidth_ = 0;
    int maxWidth_ = 0;
    bool dblClickNextVal_ = false;
    double increment_ = 1.0;
    bool toolTips_ = false;
    vcl::TWinControl* customControl_ = nullptr;
    vcl::TKeyEvent savedKeyDown_;  // the custom edit's own OnKeyDown before the column's
    std::unique_ptr<vcl::TBitmap> glyphCheck_;
    std::unique_ptr<vcl::TBitmap> glyphUnCheck_;
    bool currency_ = false;
    int initWidth_ = 0;
    bool refreshingFont_ = false;
};

// Whether control is a drop-down combo whose popup is showing now (its keys then belong to
// the popup, not to the grid's custom-control key handling).
bool IsComboWithPopupShowing(vcl::TObject* control);

// ---- pass-through columns and the collection ---------------------------------------------------

// The title of a pass-through column: while the grid's link is active and the column has a
// field, the caption goes to the field's DisplayLabel.
class TPassthroughColumnTitle : public TColumnTitleEh {
public:
    using TColumnTitleEh::TColumnTitleEh;
    void SetCaption(const QString& value) override;
};

// A column the grid makes from the field map while it has no persistent columns: caption,
// alignment, read-only flag, width and position are written through to the field.
class TPassthroughColumn : public TZevColumn {
public:
    explicit TPassthroughColumn(vcl::TCollection* collection);
    void SetIndex(int index) override;
    void SetAlignment(vcl::TAlignment value) override;
    void SetField(vcl::TField* value) override;
    void SetReadOnly(bool value) override;
    void SetWidth(int value) override;

protected:
    TColumnTitleEh* CreateTitle() override;

private:
    bool writesThrough() const;
};

// The grid's columns. State csDefault while it is empty or starts with a pass-through column.
class TDBGridColumnsEh : public vcl::TCollection {
public:
    TDBGridColumnsEh(TCustomDBGridEh* grid, TItemClass itemClass);
    ~TDBGridColumnsEh() override;

    TCustomDBGridEh* Grid() const { return grid_; }
    TZevColumn* Add();
    TZevColumn* Items(int index) const;
    // Copies value into the existing item at index.
    void SetItems(int index, const TZevColumn& value);
    TDBGridColumnsState State() const;
    // csCustomized rebuilds the columns from the dataset's fields, csDefault clears them.
    void SetState(TDBGridColumnsState value);
    // One column per dataset field (none without a dataset).
    void RebuildColumns();
    void RestoreDefaults();
    // Some column's single Footer shows that kind of value.
    bool ExistFooterValueType(TFooterValueType value) const;

    // The columns as text (our own form of a component stream); reading replaces the columns by
    // new ones that carry what a column's Assign copies. A stream that cannot be read raises
    // EReadError and leaves the columns as they were; files pass their errors on.
    void SaveToStream(vcl::TStream& stream) const;
    void LoadFromStream(vcl::TStream& stream);
    void SaveToFile(const std::string& fileName) const;
    void LoadFromFile(const std::string& fileName);

protected:
    void Update(vcl::TCollectionItem* item) override;
    TPersistent* GetOwner() const override;

private:
    TCustomDBGridEh* grid_;
};

// Carries a column collection into and out of a stream.
class TColumnsWrapper : public vcl::TComponent {
public:
    explicit TColumnsWrapper(vcl::TComponent* owner = nullptr) : vcl::TComponent(owner) {}
    TDBGridColumnsEh* Columns() const { return columns_; }
    void SetColumns(TDBGridColumnsEh* columns) { columns_ = columns; }

private:
    TDBGridColumnsEh* columns_ = nullptr;  // not owned
};

// ---- data link and selected records --------------------------------------------------------------

// The grid's link to its dataset: the map from grid data columns to field indexes, and the
// dataset's notifications turned into calls on the grid.
class TGridDataLinkEh : public vcl::TDataLink {
public:
    explicit TGridDataLinkEh(TCustomDBGridEh* grid);
    ~TGridDataLinkEh() override;

    // The largest map the platform allows.
    static constexpr int kMaxMapSize = (2147483647 / 2) / 4;

    // Appends the field of that name (registering the grid for its destruction), or -1 in a
    // lenient map for a name that resolves to no field. Raises the grid error STooManyColumns
    // at the limit, and the dataset's field-not-found error in a strict map. Always true.
    bool AddMapping(const QString& FieldName);
    void ClearMapping();
    int GetMappedIndex(int ColIndex) const;
    // The field of a mapped column; null outside the map or for a -1 entry.
    vcl::TField* Fields(int ColIndex) const;
    // True without a dataset; else the dataset's default-fields flag (false in a lenient map
    // with a -1 entry).
    bool DefaultFields() const;
    int MappedCount() const { return mappedCount_; }
    int MapCapacity() const { return mapCapacity_; }
    bool LenientMap = false;
    void Modified() { modified_ = true; }
    bool IsModified() const { return modified_; }
    // Re-reads the record into the grid when modified, else cancels the dataset.
    void Reset();
    bool InUpdateData() const { return inUpdateData_; }

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int distance) override;
    void EditingChanged() override;
    void FocusControl(vcl::TField*& field) override;
    void LayoutChanged() override;
    void RecordChanged(vcl::TField* field) override;
    // Writes the editor's text through the grid when modified; when the write raises, the
    // edit stays pending (still modified) and the error goes on.
    void UpdateData() override;

private:
    TCustomDBGridEh* grid_;
    std::vector<int> fieldMap_;
    int mappedCount_ = 0;
    int mapCapacity_ = 0;
    bool modified_ = false;
    bool inUpdateData_ = false;
};

// The bookmarks of the records selected one by one, sorted in the dataset's bookmark order.
class TBookmarkListEh {
public:
    explicit TBookmarkListEh(TCustomDBGridEh* grid);
    ~TBookmarkListEh();
    TBookmarkListEh(const TBookmarkListEh&) = delete;
    TBookmarkListEh& operator=(const TBookmarkListEh&) = delete;

    // Empties the list (repainting the grid when it held anything).
    void Clear();
    int Compare(const std::string& Item1, const std::string& Item2) const;
    // The dataset's current bookmark; raises the grid error SDataSetClosed while the link is
    // not active.
    std::string CurrentRow() const;
    bool CurrentRowSelected() const;
    void SetCurrentRowSelected(bool Value);
    // Binary search; Index is the hit or the insertion point.
    bool Find(const std::string& Item, int& Index) const;
    int IndexOf(const std::string& Item) const;
    int Count() const { return static_cast<int>(bookmarks_.size()); }
    const std::string& Items(int Index) const;
    void LinkActive(bool Value);
    // Deletes the selected records from the dataset (first dropping bookmarks no longer valid).
    void Delete();
    // Drops bookmarks the dataset no longer accepts; true when any went.
    bool Refresh();
    // Selects every record, keeping the current one.
    void SelectAll();

private:
    void changed();
    void insert(int index, const std::string& item);
    void remove(int index);
    vcl::TDataSet* dataSet() const;

    TCustomDBGridEh* grid_;
    std::vector<std::string> bookmarks_;
    mutable std::string cacheItem_;
    mutable int cacheIndex_ = -1;
    mutable bool cacheFound_ = false;
    bool linkActive_ = false;
};

// A list of columns (not owned), with a place for each.
class TColumnsEhList {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    // Raise EListError "List index out of bounds (<i>)" outside the list.
    TZevColumn* Items(int index) const;
    void SetItems(int index, TZevColumn* column);
    int IndexOf(const TZevColumn* column) const;
    bool Contains(const TZevColumn* column) const { return IndexOf(column) >= 0; }
    // Appends.
    void Add(TZevColumn* column) { items_.push_back(column); }
    void Insert(int index, TZevColumn* column);
    void Remove(const TZevColumn* column);
    void Clear() { items_.clear(); }

protected:
    std::vector<TZevColumn*> items_;
};

// The whole columns the user selected, in ascending column order, with the anchor of shift
// extensions and what the last extension changed (so that the next one can undo it).
class TDBGridEhSelectionCols : public TColumnsEhList {
public:
    explicit TDBGridEhSelectionCols(TCustomDBGridEh* grid);
    TDBGridEhSelectionCols(const TDBGridEhSelectionCols&) = delete;
    TDBGridEhSelectionCols& operator=(const TDBGridEhSelectionCols&) = delete;

    // Inserts before the first listed column of a larger index, or appends.
    void Add(TZevColumn* Column);
    // Repaints and empties the list and forgets the anchor.
    void Clear();
    // Column alone (or, with AddSel, in addition): the selection becomes of columns.
    void Select(TZevColumn* Column, bool AddSel);
    // Adds or removes Column; the selection is of columns while the list is not empty.
    void InvertSelect(TZevColumn* Column);
    // Extends or shrinks the selection from the anchor to Column, giving the columns on the
    // way the anchor's state and taking back what the previous extension did beyond Column.
    // Hidden columns are never selected.
    void SelectShift(TZevColumn* Column);
    // Drops columns no longer in the grid's collection and sorts by column index.
    void Refresh();
    TZevColumn* Anchor() const { return anchor_; }
    TZevColumn* ShiftColumn() const { return shiftCol_; }
    // A column that leaves the grid leaves every list and mark here.
    void ColumnGone(const TZevColumn* column);

private:
    TCustomDBGridEh* grid_;
    TZevColumn* anchor_ = nullptr;
    TZevColumn* shiftCol_ = nullptr;
    TColumnsEhList shiftSelected_;  // the columns whose state the current extension changed
};

// A cell of the rectangle selection: a data column (-1 for none) and a record's bookmark.
struct TDBCell {
    int Col = -1;
    std::string Row;
};

// The rectangle selection: the cells between the anchor and the shift cell (columns from the
// smaller to the larger, records in the dataset's bookmark order). The bounds need an active
// dataset: without one they raise EInvalidGridOperation.
class TDBGridEhSelectionRect {
public:
    explicit TDBGridEhSelectionRect(TCustomDBGridEh* grid);
    TDBGridEhSelectionRect(const TDBGridEhSelectionRect&) = delete;
    TDBGridEhSelectionRect& operator=(const TDBGridEhSelectionRect&) = delete;

    // Anchors at (ACol, ABookmark), or with AddSel and an anchor moves the shift cell there;
    // repaints only what changed. A single cell is no selection.
    void Select(int ACol, const std::string& ABookmark, bool AddSel);
    void Clear();
    // The grid has a dataset and its link is active.
    bool CheckState() const;
    std::string GetTopRow() const;
    std::string GetBottomRow() const;
    int GetLeftCol() const;
    int GetRightCol() const;
    bool DataCellSelected(int DataCol, const std::string& Bookmark) const;
    // The client rectangle of the cells between the columns and bookmarks, limited to the
    // records in the grid's buffer; the link's active record is kept.
    vcl::TRect BoxRect(int ALeft, const std::string& ATop, int ARight, const std::string& ABottom) const;
    const TDBCell& Anchor() const { return anchor_; }
    const TDBCell& ShiftCell() const { return shiftCell_; }

private:
    TCustomDBGridEh* grid_;
    TDBCell anchor_;
    TDBCell shiftCell_;
};

// What the user has marked beyond the current cell: whole records (the bookmark list), a
// rectangle of cells, whole columns, or everything.
class TDBGridEhSelection {
public:
    explicit TDBGridEhSelection(TCustomDBGridEh* grid);
    ~TDBGridEhSelection();
    TDBGridEhSelection(const TDBGridEhSelection&) = delete;
    TDBGridEhSelection& operator=(const TDBGridEhSelection&) = delete;

    TDBGridEhSelectionType SelectionType() const { return selectionType_; }
    // gstNon with dgAlwaysShowEditor shows the cell editor; any other change hides it.
    void SetSelectionType(TDBGridEhSelectionType value);
    void Clear();
    void SelectAll();
    void LinkActive(bool Value);
    void Refresh();
    void UpdateState();
    TBookmarkListEh* Rows() const;
    TDBGridEhSelectionRect* Rect() const { return rect_.get(); }
    TDBGridEhSelectionCols* Columns() const { return columns_.get(); }
    // Whether the cell of data column DataCol in the record of Bookmark is selected.
    bool DataCellSelected(int DataCol, const std::string& Bookmark) const;

private:
    friend class TDBGridEhSelectionCols;
    friend class TDBGridEhSelectionRect;
    TCustomDBGridEh* grid_;
    std::unique_ptr<TDBGridEhSelectionRect> rect_;
    std::unique_ptr<TDBGridEhSelectionCols> columns_;
    TDBGridEhSelectionType selectionType_ = gstNon;
};

// Settings of one of the grid's scroll bars.
class TDBGridEhScrollBar : public vcl::TPersistent {
public:
    TDBGridEhScrollBar(TCustomDBGridEh* grid, TScrollBarKind kind);
    void Assign(const vcl::TPersistent& source) override;
    TScrollBarKind Kind() const { return kind_; }
    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    bool Tracking() const { return tracking_; }
    void SetTracking(bool value) { tracking_ = value; }
    bool IsScrollBarVisible() const;

private:
    TCustomDBGridEh* grid_;
    TScrollBarKind kind_;
    bool visible_ = true;
    bool tracking_ = false;
};

// ---- paint geometry and grouped titles -------------------------------------------------------------

// One axis of the grid's paint geometry (columns across, rows down) with two extents more.
struct TGridAxisDrawInfoEh : vcl::TGridAxisDrawInfo {
    int FrozenExtent = 0;  // columns: the frozen data columns' width with their lines; rows: 0
    int FooterExtent = 0;  // rows: the visible footer rows' height with their lines; columns: 0
};

struct TGridDrawInfoEh {
    TGridAxisDrawInfoEh Horz;
    TGridAxisDrawInfoEh Vert;
};

// A node of the tree of grouped titles: a group cell over its children, or a column's leaf.
// The levels are rings (Next of the last node is the first; a single node points to itself).
// Every node owns its children; only a node without parent (the root) frees its subtree when
// it goes. Tree operations given a node that is not in the tree raise "Node not in Tree".
class THeadTreeNode {
public:
    using THeadTreeProc = std::function<void(THeadTreeNode* node)>;

    THeadTreeNode() = default;
    THeadTreeNode(const QString& text, int height, int width) : Text(text), Height(height), Width(width) {}
    ~THeadTreeNode();
    THeadTreeNode(const THeadTreeNode&) = delete;
    THeadTreeNode& operator=(const THeadTreeNode&) = delete;

    // A new node right after AAfter in AAfter's level (AAfter lies under this node or is it).
    THeadTreeNode* Add(THeadTreeNode* AAfter, const QString& AText, int AHeight, int AWidth);
    // A new last child of ANode (which lies under this node or is it).
    THeadTreeNode* AddChild(THeadTreeNode* ANode, const QString& AText, int AHeight, int AWidth);
    // Frees every node below this one.
    void FreeAllChild();
    // Whether ANode lies in this node's level (from this node on) or below it.
    bool Find(const THeadTreeNode* ANode) const;
    // Puts AFrom .. ATo of one level under a new group node of that text and height, in
    // their place. Raises "Node not in Tree" when AFrom is not under this node and "ATo not in
    // level" when ATo does not follow AFrom in its level.
    void Union(THeadTreeNode* AFrom, THeadTreeNode* ATo, const QString& AText, int AHeight);
    // Rebuilds the tree below this node from the grid's columns: a leaf per column, grouped
    // by the "|"-separated parts of the captions of neighbouring columns; fills the grid's
    // leaf array. Raises "ATo not in level" for captions that cannot be grouped on one level
    // (the tree then stays as far as it got).
    void CreateFieldTree(TCustomDBGridEh* AGrid);
    // Calls proc for every node below this one, depth first, a node before its children.
    void DoForAllNode(const THeadTreeProc& proc);

    THeadTreeNode* Parent = nullptr;
    THeadTreeNode* FirstChild = nullptr;
    THeadTreeNode* Next = this;
    QString Text;
    int Height = 0;      // the node's own band
    int Width = 0;
    int SortIndent = 0;  // room of a leaf's sort marker
    int LineWidth = 0;   // the line between columns
    bool Drawn = false;  // the group cell was painted in this paint pass
    TZevColumn* Column = nullptr;  // a leaf's column (not owned)

private:
    bool inSubtree(const THeadTreeNode* node) const;
};

// ---- the grid -------------------------------------------------------------------------------------

// The data grid: one dataset's records as rows, chosen fields as columns. Settings that only
// change the look repaint; settings that change sizes re-lay out the grid (at once when no
// lock is held). The data link calls the data events; the grid never changes its dataset
// while laying out or painting. GUI thread only.
class TCustomDBGridEh : public vcl::TCustomGrid {
public:
    explicit TCustomDBGridEh(vcl::TComponent* owner);
    ~TCustomDBGridEh() override;

    // Stored defaults.
    static constexpr TDBGridOptions kDefaultOptions{dgEditing, dgTitles, dgColumnResize, dgColLines, dgRowLines,
                                                    dgTabs, dgConfirmDelete, dgCancelOnExit};
    static constexpr TDBGridEhOptions kDefaultOptionsEh{dghFixed3D, dghHighlightFocus, dghClearSelection,
                                                        dghEnterAsTab, dghFullRows};
    static constexpr vcl::TColor kDefaultFixedColor = 0xC5D6D9;
    static constexpr vcl::TColor kDefaultColorDouble = 0xEFEFE7;

    // ---- data and columns
    TDBGridColumnsEh* Columns() const { return columns_.get(); }
    void SetColumns(const TDBGridColumnsEh& value);
    bool StoreColumns() const;
    vcl::TDataSource* DataSource() const;
    void SetDataSource(vcl::TDataSource* value);
    TGridDataLinkEh* DataLink() const { return dataLink_.get(); }
    TBookmarkListEh* SelectedRows() const { return bookmarks_.get(); }
    TDBGridEhSelection* Selection() const { return selection_.get(); }
    // The aggregates of the footers (owned); SetSumList copies another producer's settings.
    TDBGridEhSumList* SumList() const { return sumList_.get(); }
    void SetSumList(const TDBSumListProducer& value);
    // The grouped titles (rebuilt by every layout while UseMultiTitle is on): the root, and the
    // leaf of a data column (null when there is none).
    THeadTreeNode* HeadTree() const { return headTree_.get(); }
    THeadTreeNode* LeafOf(int dataCol) const { return leafOf(dataCol); }
    // The visible columns in column order.
    const std::vector<TZevColumn*>& VisibleColumns() const { return visibleColumns_; }
    const std::vector<TZevColumn*>& SortMarkedColumns() const { return sortMarkedColumns_; }
    // The first column whose FieldName equals fieldName ignoring case; null when none.
    TZevColumn* ColumnByFieldName(const QString& fieldName) const;

    int RawToDataColumn(int ACol) const { return ACol - indicatorOffset_; }
    int DataToRawColumn(int ACol) const { return ACol + indicatorOffset_; }
    int IndicatorOffset() const { return indicatorOffset_; }
    int TitleOffset() const { return titleOffset_; }
    int GetSelectedIndex() const;
    void SetSelectedIndex(int Index);
    vcl::TField* GetSelectedField() const;
    void SetSelectedField(vcl::TField* Field);
    vcl::TField* GetColField(int DataCol) const;
    QString GetFieldValue(int DataCol) const;
    int GetFieldCount() const;
    vcl::TField* GetFields(int Index) const;
    bool ValidFieldIndex(int Index) const;

    // ---- options and looks
    TDBGridOptions Options() const { return options_; }
    void SetOptions(TDBGridOptions value);
    TDBGridEhOptions OptionsEh() const { return optionsEh_; }
    void SetOptionsEh(TDBGridEhOptions value);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    bool DefaultDrawing() const { return defaultDrawingEh_; }
    void SetDefaultDrawing(bool value);
    vcl::TFont* TitleFont() const { return titleFont_.get(); }
    void SetTitleFont(const vcl::TFont* value);
    vcl::TFont* FooterFont() const { return footerFont_.get(); }
    void SetFooterFont(const vcl::TFont* value);
    vcl::TColor FooterColor() const { return footerColor_; }
    void SetFooterColor(vcl::TColor value);
    int GetFooterRowCount() const { return footerRowCount_; }
    void SetFooterRowCount(int value);
    bool ShowFooter() const { return showFooter_; }
    void SetShowFooter(bool value);
    int FrozenCols() const { return frozenCols_; }
    void SetFrozenCols(int value);
    int ReadTitleHeight() const { return titleHeight_; }
    void WriteTitleHeight(int value);
    int ReadTitleLines() const { return titleLines_; }
    void WriteTitleLines(int value);
    int VTitleMargin() const { return vTitleMargin_; }
    void SetVTitleMargin(int value);
    bool UseMultiTitle() const { return useMultiTitle_; }
    void SetUseMultiTitle(bool value);
    bool AutoFitColWidths() const { return autoFitColWidths_; }
    void SetAutoFitColWidths(bool value);
    int MinAutoFitWidth() const { return minAutoFitWidth_; }
    void SetMinAutoFitWidth(int value);
    // Row heights in pixels (RowHeight) or text lines (RowLines); negative values are stored
    // as 0; a change re-lays out.
    int RowHeight() const { return rowHeight_; }
    void SetRowHeight(int value);
    int RowLines() const { return rowLines_; }
    void SetRowLines(int value);
    // The user may drag row borders; a dragged height becomes RowHeight (RowLines 0).
    bool RowSizingAllowed() const { return rowSizingAllowed_; }
    void SetRowSizingAllowed(bool value);
    bool DrawMemoText() const { return drawMemoText_; }
    void SetDrawMemoText(bool value);
    bool Flat() const { return flat_; }
    void SetFlat(bool value);
    bool FlatDarkLines() const { return flatDarkLines_; }
    void SetFlatDarkLines(bool value);
    TDBGridEhAllowedOperations AllowedOperations() const { return allowedOperations_; }
    void SetAllowedOperations(TDBGridEhAllowedOperations value) { allowedOperations_ = value; }
    TDBGridEhEditActions EditActions() const { return editActions_; }
    void SetEditActions(TDBGridEhEditActions value) { editActions_ = value; }
    TDBGridEhScrollBar* HorzScrollBar() const { return horzScrollBar_.get(); }
    void SetHorzScrollBar(const TDBGridEhScrollBar& value) { horzScrollBar_->Assign(value); }
    TDBGridEhScrollBar* VertScrollBar() const { return vertScrollBar_.get(); }
    void SetVertScrollBar(const TDBGridEhScrollBar& value) { vertScrollBar_->Assign(value); }
    // The column's width in the platform grid; writing it re-lays out.
    using vcl::TCustomGrid::ColWidths;
    void SetColWidths(int index, int value);
    vcl::TImageList* TitleImages() const { return titleImages_; }
    void SetTitleImages(vcl::TImageList* value);
    bool DrawCurrency() const { return drawCurrency_; }
    void SetDrawCurrency(bool value);
    // Money columns are shown (set by the layout pass; only DrawCurrency off clears it).
    bool MoneyShown() const { return moneyFlag_; }
    TMoneyStyle* CurrencyStyle() const { return currencyStyle_.get(); }
    void SetCurrencyStyle(const TMoneyStyle* value);
    vcl::TColor ColorSingle() const { return colorSingle_; }
    void SetColorSingle(vcl::TColor value);
    vcl::TColor ColorDouble() const { return colorDouble_; }
    void SetColorDouble(vcl::TColor value);
    bool AlwaysShowVertBar() const { return alwaysShowVertBar_; }
    void SetAlwaysShowVertBar(bool value);
    // Text lines in a data row (set by the layout pass).
    bool WordWrapRows() const { return wordWrap_; }
    int EditButtonWidth() const { return editButtonWidth_; }
    int TitleTextMargin() const { return flat_ ? 2 : 4; }
    TDBGridEhState GridStateEh() const { return gridStateEh_; }
    vcl::TCustomImageList* IndicatorImages() const { return indicators_.get(); }
    vcl::TCustomImageList* SortMarkerImages() const { return sortMarkerImages_.get(); }
    // The custom editor control shown now over a cell (not owned), and its grid row.
    vcl::TWinControl* ShownCustomControl() const { return customControl_; }
    void SetShownCustomControl(vcl::TWinControl* control, int row);
    vcl::TTimer* FocusTimer() const { return focusTimer_; }
    // The layout pass runs for the dataset's own layout change (set by the data link).
    bool LayoutFromDataSet() const { return layoutFromDataSet_; }
    void SetLayoutFromDataSet(bool value) { layoutFromDataSet_ = value; }
    // Pass-through columns write their settings to the fields.
    bool UpdateFields() const { return updateFields_; }
    void SetUpdateFields(bool value) { updateFields_ = value; }
    // The grid's edit text (last shown in or taken from the cell editor).
    const QString& EditText() const { return editText_; }
    void SetEditTextValue(const QString& text) { editText_ = text; }
    const vcl::Variant& EditKeyValue() const { return editKeyValue_; }

    // ---- events
    TGetEditEventEh OnGetEditText;
    TSetEditEventEH OnSetEditText;
    vcl::TNotifyEvent OnTopLeftChanged;
    TGetConfirmTextEvent OnGetConfirmText;
    TDBGridEhClickEvent OnCellClick;
    TDBGridEhClickEvent OnTitleClick;
    vcl::TNotifyEvent OnColEnter;
    vcl::TNotifyEvent OnColExit;
    vcl::TNotifyEvent OnEditButtonClick;
    vcl::TMovedEvent OnColumnMoved;
    TDrawDataCellEvent OnDrawDataCell;
    TDrawColumnEhCellEvent OnDrawColumnCell;
    TGetCellEhParamsEvent OnGetCellParams;
    TGetFooterParamsEvent OnGetFooterParams;
    TDrawFooterCellEvent OnDrawFooterCell;
    vcl::TNotifyEvent OnSumListRecalcAll;
    vcl::TNotifyEvent OnSortMarkingChanged;
    // Once per column sized (by the user or through ColWidths), after the layout; the layout's
    // own width writes do not raise it.
    vcl::TNotifyEvent OnColWidthsChanged;
    TCheckTitleEhBtnEvent OnCheckButton;
    TGetBtnEhParamsEvent OnGetBtnParams;
    TTitleEhClickEvent OnTitleBtnClick;
    TDBGridEhColumnEvent OnCustomControlColumnEdit;
    TDBGridEhClickEvent OnUnderSideMouseDown;
    vcl::TNotifyEvent OnShowEditor;
    vcl::TNotifyEvent OnHideEditor;

    // ---- layout control. BeginLayout/EndLayout nest; the outermost EndLayout runs the
    // layout pass once. A layout asked for while only the update lock is held is posted as
    // one CM_DEFERLAYOUT to the grid's own window.
    void BeginUpdate();
    void EndUpdate();
    int UpdateLock() const { return updateLock_; }
    void BeginLayout();
    // Runs the layout pass at the outermost level; the locks are released also when it raises.
    void EndLayout();
    void CancelLayout();
    bool AcquireLayoutLock();
    int LayoutLock() const { return layoutLock_; }
    virtual void LayoutChanged();
    // Queues one CM_DEFERLAYOUT (never two) and cancels the layout level taken.
    void DeferLayout();

    // ---- the layout pass
    virtual void DefineFieldMap();
    void InternalLayout();
    virtual void SetColumnAttributes();
    void UpdateRowCount();
    // Rows showing records (without title, filler and footers); visible ones, at least 1.
    int DataRowCount() const;
    int VisibleDataRowCount() const;

    // ---- data events (from the data link)
    virtual void LinkActive(bool Value);
    void DataChanged();
    void RecordChanged(vcl::TField* Field);
    virtual void Scroll(int Distance);
    void EditingChanged();
    void UpdateData();
    void UpdateActive();
    // The vertical scroll bar follows the dataset (range, page, position).
    void UpdateScrollBar();
    // The link is active and updates are allowed or the dataset is inserting.
    bool AllowedOperationUpdate() const;
    // Focuses the grid; whether the grid or its editor has the focus.
    bool AcquireFocus();

    // ---- footers (DBGridEhFooterValues.cpp)
    // Invalidates the footer rows, one row at a time.
    void InvalidateFooter();
    // The default footer painter, for OnDrawFooterCell handlers: the footer's value in its
    // alignment (OnGetFooterParams may change text, colours and alignment).
    void DefaultDrawFooterCell(const vcl::TRect& Rect, int DataCol, int Row, TZevColumn* Column,
                               vcl::TGridDrawState State);
    // Makes the aggregate of that kind (and field) when none exists, then frees every
    // aggregate no column's single footer asks for.
    void EnsureFooterValueType(TFooterValueType AFooterValueType, const QString& AFieldName);
    // The sum list's handlers: repaint the footers; fire OnSumListRecalcAll.
    void SumListChanged(vcl::TObject* Sender);
    void SumListRecalcAll(vcl::TObject* Sender);

    // ---- selection and clipboard checks (DBGridEhSelection.cpp)
    // Whether each clipboard action is possible now (the keys and the import/export unit ask).
    bool CheckCopyAction() const;
    bool CheckCutAction() const;
    bool CheckPasteAction() const;
    bool CheckDeleteAction() const;

    // ---- grouped titles (DBGridEhTitles.cpp)
    // Sets the heights in ANode's subtree from the texts measured in the title fonts and
    // returns the height of the subtree below ANode.
    int SetChildTreeHeight(THeadTreeNode* ANode);
    void ClearPainted(THeadTreeNode* node);

    // ---- row heights, auto-fit and frozen sizing (DBGridEhRowSizing.cpp)
    // The height of a row of one text line in the grid's font.
    int StdDefaultRowHeight();
    // The hit test of frozen-column sizing: in the title rows on the right edge of a frozen
    // column (a 7-pixel zone for thin lines), or at the client's right edge when the frozen
    // columns go beyond it. State dgsColSizing with the column, the line's position and the
    // pointer's offset from it; dgsNormal elsewhere.
    void CalcFrozenSizingState(int X, int Y, TDBGridEhState& State, int& Index, int& SizingPos,
                               int& SizingOfs) const;
    // A mouse mode runs, or the point is a frozen sizing spot.
    bool FrozenSizing(int X, int Y) const;
    // The sizing line, inverting (drawn twice at one place it is gone): across the grid at the
    // platform grid's sizing position while it sizes a row, else down the grid at the frozen
    // sizing position.
    void DrawSizingLine(int GridWidth, int GridHeight);

    // ---- sort marking and tooltips (DBGridEhTitleButtons.cpp)
    // Rebuilds the sort-marked list from the titles' sort indexes (gaps stay empty).
    void SetSortMarkedColumns();
    // The font of the tooltips (made on first use, owned).
    vcl::TFont* ToolTipFont();

    // ---- walks over the records (DBGridEhImpExp.cpp)
    // Remembers the current record and its distance from the middle of the buffered records;
    // RestoreBookmark makes it current again at the same screen row. They bracket walks.
    void SaveBookmark();
    void RestoreBookmark();

    // ---- life cycle and scaling
    // Scales the fonts and column widths by M / D (nothing on this platform calls it).
    void ChangeScale(int M, int D);
    // The handler of CM_DEFERLAYOUT: lays out when the locks are free, else asks again.
    void CMDeferLayout();

    bool IsActiveControl() const override;
    void WndProc(vcl::TMessage& message) override;
    void Dispatch(vcl::TMessage& message) override;
    void DefaultHandler(vcl::TMessage& message) override;

    // The platform grid's cell rectangle, public.
    using vcl::TCustomGrid::CellRect;

    // ---- the current column (ZevDBGrid.cpp)
    // Setting a frozen column makes it current at once, keeping the row and not scrolling;
    // other columns go through the platform grid.
    void SetCol(int value) override;

    // ---- layout storage (DBGridEhStorage.cpp). Each column is stored under "<grid>.<field>"
    // as "index,width,marker,visible,sortindex", the grid's "rowheight,rowlines" as the
    // section's default value (registry) or "(Default)" (INI file). A TRegIniFile section is
    // rewritten whole; a TIniFile section only with DeleteSection; other INI kinds get nothing
    // written. Restoring applies only the chosen parts of the idents present, under the layout
    // lock; values out of range (markers outside 0..2, visibility not 0/1, negative widths) are
    // ignored. Errors of the store propagate (the layout lock and auto-fit are restored first).
    void SaveColumnsLayoutProducer(vcl::TCustomIniFile* Obj, const QString& Section, bool DeleteSection);
    void RestoreColumnsLayoutProducer(vcl::TCustomIniFile* Obj, const QString& Section,
                                      TColumnEhRestoreParams RestoreParams);
    void SaveColumnsLayout(vcl::TRegIniFile* RegIni);
    void RestoreColumnsLayout(vcl::TRegIniFile* RegIni, TColumnEhRestoreParams RestoreParams);
    void SaveColumnsLayoutIni(const QString& IniFileName, const QString& Section, bool DeleteSection);
    void RestoreColumnsLayoutIni(const QString& IniFileName, const QString& Section,
                                 TColumnEhRestoreParams RestoreParams);
    void SaveGridLayoutProducer(vcl::TCustomIniFile* Obj, const QString& Section, bool DeleteSection);
    void RestoreGridLayoutProducer(vcl::TCustomIniFile* Obj, const QString& Section,
                                   TDBGridEhRestoreParams RestoreParams);
    void SaveGridLayout(vcl::TRegIniFile* RegIni);
    void RestoreGridLayout(vcl::TRegIniFile* RegIni, TDBGridEhRestoreParams RestoreParams);
    void SaveGridLayoutIni(const QString& IniFileName, const QString& Section, bool DeleteSection);
    void RestoreGridLayoutIni(const QString& IniFileName, const QString& Section, TDBGridEhRestoreParams RestoreParams);

    // ---- painting (DBGridEhPaint.cpp). The paint pass walks the fixed corner, the title band,
    // the fixed columns and the data area; a cell whose painting raises is filled with its
    // background and the pass goes on (the failure is reported once after the paint).
    // The paint geometry of the client area, with the frozen columns' and footer rows' extents.
    void CalcDrawInfoEh(TGridDrawInfoEh& DrawInfo) const;
    void CalcFixedInfoEh(TGridDrawInfoEh& DrawInfo) const;
    void CalcDrawInfoXYEh(TGridDrawInfoEh& DrawInfo, int Width, int Height) const;
    // Striped empty rows in the filler row's rectangle, continuing the rows above: StartRowNo is
    // the record count; Column null paints the indicator's stripes.
    void FullDrawGrid(const vcl::TRect& ARect, int StartRowNo, TZevColumn* Column, vcl::TColor LineColor);
    // Whether a record cell shows the selection colours.
    virtual bool HighlightCell(int DataCol, int DataRow, const QString& Value, vcl::TGridDrawState AState);
    // For owner-draw handlers: the field's display text at offsets 2, 2 (the plain writer), and
    // the column's text as the grid writes it.
    void DefaultDrawDataCell(const vcl::TRect& Rect, vcl::TField* Field, vcl::TGridDrawState State);
    void DefaultDrawColumnCell(const vcl::TRect& Rect, int DataCol, TZevColumn* Column, vcl::TGridDrawState State);
    // The 3-D edge of a cell: sunken when Down or Pressed; First asks for the right side, Second
    // for the left; in the flat look only the top (and left) get the edge.
    void DrawEdgeEh(vcl::TCanvas* ACanvas, const vcl::TRect& ARect, bool First, bool Second, bool Down, bool Pressed);
    // The picture of an up-down button, edit-button wide and DefaultRowHeight high, made once per
    // row height from a hidden TUpDown; owned by the grid.
    vcl::TBitmap* UpDownBitmap();
    // The text of footer row Row (0 = the first) of Column. Static texts and field values; the
    // aggregates read the sum list.
    virtual QString GetFooterValue(int Row, TZevColumn* Column);
    // The grid never lays out right to left.
    bool UseRightToLeftAlignment() const { return false; }
    // The one-pixel frame of the flat look (0 without it), fixed when the window is made.
    int FlatFrameWidth() const { return flatFrameWidth_; }

    // ---- keyboard and editing (DBGridEhKeys.cpp)
    // Moves to grid column RawCol (clamped; Direction skips hidden columns that way), writing
    // pending editor data and running ColExit / ColEnter; Select extends the rectangle selection.
    void MoveCol(int RawCol, int Direction, bool Select = false);
    // Moves Distance records: in row mode selecting rows on the way (with Select), else as a
    // rectangle selection, else a plain move; ToEnd goes to the last (Distance 1) or first record.
    void DoSelection(bool Select, int Distance, bool RowMode, bool ToEnd);
    void ClearSelection();
    // The editor may change the text: the grid, link, column and field allow it; puts the link
    // into edit mode (marked modified) and answers whether it is editing.
    bool CanEditModifyText();
    // The delete question's text (SDeleteRecordQuestion or SDeleteMultipleRecordsQuestion,
    // OnGetConfirmText may replace it).
    QString DeleteConfirmText();
    bool CheckSelectAllAction() const;

    // ---- mouse (DBGridEhMouse.cpp)
    // The cells from the first data column and record row to the last column and the last
    // record row, in client pixels.
    vcl::TRect DataRect() const;
    // Title buttons: the pressed look follows the pointer over the tracked title.
    void TrackButton(int X, int Y);
    void StopTracking();
    // The grid's timer 1 for scrolling while the mouse drags a selection past the data area.
    void ResetTimer(unsigned Interval);
    void StopTimer();
    virtual void TimerScroll();

protected:
    void Loaded() override;
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;
    void DrawCell(int col, int row, const vcl::TRect& rect, vcl::TGridDrawState state) override;
    // After the user sized a column: the columns take the grid's widths (with auto-fit the
    // sized column and its neighbours only), the grid lays out once and OnColWidthsChanged
    // fires once. Width writes made while the layout lock is held only update the platform
    // grid.
    void ColWidthsChanged() override;
    // After the user dragged a row border: the dragged height becomes RowHeight.
    void RowHeightsChanged() override;
    // The platform grid's sizing line: a row's is the grid's own (above); a column's the base's.
    void DrawSizingLine(const vcl::TGridDrawInfo& info) override;
    // Title rows repaint when the grid scrolls to or from its first scrollable column; then
    // OnTopLeftChanged.
    void TopLeftChanged() override;
    void ColumnMoved(int fromIndex, int toIndex) override;
    void InitWidget() override;
    virtual TDBGridColumnsEh* CreateColumns();
    virtual void DoSortMarkingChanged();

    // painting
    void Paint() override;
    void CreateParams(vcl::TCreateParams& params) override;
    // Fire OnDrawDataCell, OnDrawColumnCell, OnGetCellParams and OnGetFooterParams.
    virtual void DrawDataCell(const vcl::TRect& Rect, vcl::TField* Field, vcl::TGridDrawState State);
    virtual void DrawColumnCell(const vcl::TRect& Rect, int DataCol, TZevColumn* Column, vcl::TGridDrawState State);
    virtual void GetCellParams(TZevColumn* Column, vcl::TFont* AFont, vcl::TColor& Background,
                               vcl::TGridDrawState State);
    virtual void GetFooterParams(int DataCol, int Row, TZevColumn* Column, vcl::TFont* AFont,
                                 vcl::TColor& Background, vcl::TAlignment& Alignment, vcl::TGridDrawState State,
                                 QString& Text);

    // the cell editor's protocol and the keyboard
    vcl::TInplaceEdit* CreateEditor() override;
    bool CanEditShow() override;
    bool CanEditModify() override;
    bool CanEditAcceptKey(vcl::TKeyChar Key) override;
    QString GetEditMask(int ACol, int ARow) override;
    int GetEditLimit() override;
    // The text the editor shows (OnGetEditText may change it); it becomes the grid's edit text.
    QString GetEditText(int ACol, int ARow) override;
    // The editor's text: the grid's edit text, then OnSetEditText. The field gets it in UpdateData.
    void SetEditText(int ACol, int ARow, const QString& Value) override;
    virtual void EditButtonClick();
    virtual void ColEnter();
    virtual void ColExit();
    void KeyDown(vcl::TKey& Key, vcl::TShiftState Shift) override;
    void KeyUp(vcl::TKey& Key, vcl::TShiftState Shift) override;
    void KeyPress(vcl::TKeyChar& Key) override;
    void TimedScroll(vcl::TGridScrollDirection Direction) override;

    // the mouse
    void MouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) override;
    void MouseMove(vcl::TShiftState Shift, int X, int Y) override;
    void MouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) override;
    // The wheel moves the dataset a record at a time.
    bool DoMouseWheelDown(vcl::TShiftState Shift, vcl::TPoint MousePos) override;
    bool DoMouseWheelUp(vcl::TShiftState Shift, vcl::TPoint MousePos) override;
    // Fire OnCellClick, OnTitleClick and OnTitleBtnClick; OnCheckButton may refuse a title button.
    virtual void CellClick(TZevColumn* Column);
    virtual void TitleClick(TZevColumn* Column);
    virtual void DoTitleClick(int ACol, TZevColumn* Column);
    virtual void CheckTitleButton(int ACol, bool& Enabled);

private:
    friend class TZevColumn;
    friend class TColumnTitleEh;
    friend class TDBGridColumnsEh;
    friend class TGridDataLinkEh;
    friend class TBookmarkListEh;
    friend class TDBGridEhSelection;
    friend class TDBGridEhScrollBar;
    friend class TDBGridInplaceEdit;
    friend class THeadTreeNode;

    void titleFontChanged(vcl::TObject*);
    void footerFontChanged(vcl::TObject*);
    void parentFontChanged();
    void gridFontChanged();
    void postDeferredLayout();
    void rebuildDefaultColumns();
    void applyRowHeights(vcl::TCanvas& canvas);
    int measureTitleHeight(vcl::TCanvas& canvas) const;
    void autoFitColumns();
    void applyMoneyRule();
    void applyFixedTitleHeight(vcl::TCanvas& canvas);
    // Grouped titles: the tree from the captions and the title row's height from it.
    void applyMultiTitleHeight(vcl::TCanvas& canvas);
    void setFillerRow(int row, int height);
    void resetRowHeights();
    void editComboSetFocus(vcl::TObject*);
    bool loading() const { return ComponentState.Contains(vcl::csLoading); }
    bool designing() const { return ComponentState.Contains(vcl::csDesigning); }

    // painting
    struct TCellPaint;
    void paintCells(int ACol, int ARow, const vcl::TRect& bounds, vcl::TColor color, vcl::TGridDrawState base,
                    const TGridDrawInfoEh& info);
    void drawLines(bool doHorz, bool doVert, int col, int row, const vcl::TRect& bounds, vcl::TColor lineColor,
                   vcl::TColor drawColor, const TGridDrawInfoEh& info);
    void drawIndicatorCell(TCellPaint& cell);
    void drawTitleCell(TCellPaint& cell);
    void drawRecordCell(TCellPaint& cell);
    void drawFooterCell(TCellPaint& cell);
    void drawTitleGroups(TCellPaint& cell, THeadTreeNode* leaf);
    void drawCheckBox(TCellPaint& cell, TZevColumn* column);
    void drawImage(vcl::TCustomImageList* images, int index, const vcl::TRect& rect, vcl::TAlignment alignment, int offset);
    vcl::TColor cellBackground(int col, int row) const;
    THeadTreeNode* leafOf(int dataCol) const;
    // The top of a leaf's own band in its title cell (above the money head).
    int leafBandTop(const vcl::TRect& cell, const THeadTreeNode* leaf) const;
    // A title, footer or empty cell of the column shows the selection: the column is selected,
    // or everything is.
    bool columnSelectedLook(const TZevColumn* column) const;
    bool cellIs3D(int col, int row, vcl::TGridDrawState state) const;
    int fillerRow() const;
    void wmNCCalcSize(vcl::TMessage& message);
    void wmNCPaint(vcl::TMessage& message);

    // keyboard
    void tabMove(bool back);
    void deleteRecords();
    // Clears the selection and anchors a rectangle at the current cell.
    void anchorRectAtCurrentCell();
    void nextRow(bool select);
    void priorRow(bool select);
    bool blankInsert() const;
    void hideShownCustomControl();
    void setIme();
    void wmChar(vcl::TMessage& message);
    void wmVScroll(vcl::TMessage& message);
    void wmHScroll(vcl::TMessage& message);
    void wmSetFocus(vcl::TMessage& message);
    void wmKillFocus(vcl::TMessage& message);
    void cmExit(vcl::TMessage& message);

    // mouse
    void wmSetCursor(vcl::TMessage& message);
    void cancelMode();
    void titleLeafTest(int col, const vcl::TRect& cellRect, int y, bool& titlePoint) const;
    // The hint-show message: title hints and tooltips of cut texts.
    void cmHintShow(vcl::TMessage& message);
    // The rectangle selection follows the pointer (mouse moves and the scroll timer).
    void extendRectTo(int dataCol);
    // Frozen sizing: the line follows the pointer; the release sizes the column.
    void frozenSizingMove(int X);
    void frozenSizingEnd();
    bool pointInEditButton(TZevColumn* column, const vcl::TRect& cellRect, int X) const;
    void stepCheckBox(TZevColumn* column, vcl::TShiftState shift);

    std::unique_ptr<TDBGridColumnsEh> columns_;
    std::unique_ptr<TGridDataLinkEh> dataLink_;
    std::unique_ptr<TBookmarkListEh> bookmarks_;
    std::unique_ptr<TDBGridEhSelection> selection_;
    std::unique_ptr<TDBGridEhSumList> sumList_;
    std::unique_ptr<vcl::TFont> tooltipFont_;
    std::unique_ptr<vcl::TFont> titleFont_;
    std::unique_ptr<vcl::TFont> footerFont_;
    std::unique_ptr<TMoneyStyle> currencyStyle_;
    std::unique_ptr<TDBGridEhScrollBar> horzScrollBar_;
    std::unique_ptr<TDBGridEhScrollBar> vertScrollBar_;
    std::unique_ptr<vcl::TImageList> indicators_;
    std::unique_ptr<vcl::TImageList> sortMarkerImages_;
    vcl::TTimer* focusTimer_ = nullptr;  // owned as a component of the grid
    std::vector<TZevColumn*> visibleColumns_;
    std::vector<TZevColumn*> sortMarkedColumns_;

    TDBGridOptions options_;
    TDBGridEhOptions optionsEh_;
    int titleOffset_ = 1;
    int indicatorOffset_ = 1;
    uint8_t updateLock_ = 0;
    uint8_t layoutLock_ = 0;
    bool inColExit_ = false;
    bool titleFontFromParent_ = false;   // the title and footer fonts are set from the parent font
    bool layoutFromDataSet_ = false;
    bool updateFields_ = true;
    QString editText_;
    vcl::Variant editKeyValue_;
    int indicatorRow_ = -1;
    int footerRowCount_ = 1;
    int titleHeight_ = 0;
    int titleLines_ = 0;
    int titleHeightFull_ = 0;
    int rowHeight_ = 0;
    int rowLines_ = 0;
    bool wordWrap_ = false;
    int editButtonWidth_ = 0;
    TDBGridEhState gridStateEh_ = dgsNormal;
    int pressedCol_ = -1;
    bool readOnly_ = false;
    bool defaultDrawingEh_ = true;
    vcl::TColor footerColor_ = vcl::clWindow;
    int frozenCols_ = 0;
    int vTitleMargin_ = 10;
    bool useMultiTitle_ = false;
    bool autoFitColWidths_ = false;
    int minAutoFitWidth_ = 0;
    bool rowSizingAllowed_ = false;
    bool drawMemoText_ = false;
    bool flat_ = false;
    TDBGridEhAllowedOperations allowedOperations_{alopInsertEh, alopUpdateEh, alopDeleteEh, alopAppendEh};
    TDBGridEhEditActions editActions_;
    vcl::TImageList* titleImages_ = nullptr;
    bool flatDarkLines_ = false;
    bool moneyFlag_ = false;
    bool drawCurrency_ = false;
    vcl::TColor colorSingle_ = vcl::clWindow;
    vcl::TColor colorDouble_ = kDefaultColorDouble;
    bool showFooter_ = false;
    int customControlRow_ = -1;
    vcl::TWinControl* customControl_ = nullptr;
    bool alwaysShowVertBar_ = false;

    // painting
    int flatFrameWidth_ = 0;
    std::unique_ptr<vcl::TBitmap> upDownBitmap_;
    std::unique_ptr<THeadTreeNode> headTree_;      // grouped titles: the root
    std::vector<THeadTreeNode*> leaves_;           // the leaf of each column, in column order
    // keyboard
    std::string rowAnchor_;        // the bookmark where row selection by keys or mouse started
    bool anchorSelected_ = false;  // the anchor row's selected value
    bool toggleSelection_ = false;
    bool selecting_ = false;
    bool ignoreThumbPosition_ = false;  // the end of a thumb tracking that already moved
    bool sortChangePending_ = false;    // sort markers changed by a Ctrl-click: told at Ctrl's release
    vcl::TImeName defaultImeName_;
    vcl::TImeMode defaultImeMode_ = vcl::imDontCare;
    // mouse
    bool titleTracking_ = false;
    bool titlePressed_ = false;
    bool rightTitlePress_ = false;  // a right-button title press handled as a left one
    bool rowSelectDragging_ = false;
    bool dataDragging_ = false;
    bool autoDragPress_ = false;    // the press came while DragMode was dmAutomatic
    bool dragPending_ = false;
    bool doubleClickPress_ = false;
    vcl::TPoint mouseDownPoint_;
    vcl::TPoint mouseMovePoint_;
    vcl::TShiftState moveShift_;
    vcl::TGridCoord checkBoxCell_{-1, -1};
    bool timerOn_ = false;
    unsigned timerInterval_ = 0;
    bool scrolledFromFirst_ = false;  // LeftCol was past the first scrollable column
    bool userRowSizing_ = false;      // the user dragged a row border
    int frozenSizingIndex_ = -1;      // the frozen column being sized
    int frozenSizingPos_ = 0;         // where its sizing line is
    int frozenSizingOfs_ = 0;         // the line's distance from the pointer at the press
    // SaveBookmark's record and its distance from the middle of the buffer.
    std::string savedBookmark_;
    int savedOffset_ = 0;
};

// The footers' aggregate list of a grid: created by the grid (its owner), inactive.
class TDBGridEhSumList : public TDBSumListProducer {
public:
    explicit TDBGridEhSumList(vcl::TComponent* owner);
};

// The tooltip window of the grid's cut texts: measured in the font handed as the hint's data
// (the grid's tooltip font) with the text colour clWindowText.
class TToolTipsWindow : public vcl::THintWindow {
public:
    using vcl::THintWindow::THintWindow;
    vcl::TRect CalcHintRect(int maxWidth, const QString& hint, void* data) override;
};

// ---- the cell editor and its drop-downs ------------------------------------------------------------

// The pick list of the cell editor: a top-level tool window under the editor that never takes
// the focus (it draws its selection as focused while the editor keeps it). Typed characters
// select the first item starting with what was typed within 2 seconds of each other. Owned by
// the editor.
class TPopupListbox : public vcl::TCustomListBox {
public:
    explicit TPopupListbox(vcl::TComponent* owner);
    // The clock of the type-ahead in milliseconds (GetTickCount unless a test sets another).
    std::function<uint32_t()> TickSource;
    const QString& SearchText() const { return searchText_; }

protected:
    void CreateParams(vcl::TCreateParams& params) override;
    void InitWidget() override;
    void KeyPress(vcl::TKeyChar& Key) override;
    // Closes the editor's list, accepting a release inside the list.
    void MouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) override;

private:
    QString searchText_;  // at most 32 characters
    uint32_t searchTime_ = 0;
};

// The drop-down calendar of the cell editor: a top-level tool window under the editor; a click
// on a day closes it with that date, a click outside it closes it without.
class TPopupMonthCalendar : public vcl::TMonthCalendar {
public:
    explicit TPopupMonthCalendar(vcl::TComponent* owner);

protected:
    void CreateParams(vcl::TCreateParams& params) override;
    void InitWidget() override;
    void MouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) override;
};

// The grid's cell editor: an edit over the current cell (several lines for a word-wrapped
// column) with the edit button of the column's style in the margin its edit rectangle leaves,
// and the drop-down of that style: a pick list, a lookup list over the lookup dataset, or a
// month calendar; or an up-down. It completes typed text from the pick list or the lookup
// dataset and reports being shown and hidden to the grid's OnShowEditor / OnHideEditor; a
// column's OnColumnEdit or custom editor control takes the cell's editing over. Made by the
// grid's CreateEditor and owned by the grid; owns its drop-downs, each made on first use. An
// open drop-down closes when the editor loses the focus or is hidden, on cancel mode, and
// with the editor. GUI thread only.
class TDBGridInplaceEdit : public vcl::TInplaceEdit {
public:
    explicit TDBGridInplaceEdit(vcl::TComponent* owner);
    ~TDBGridInplaceEdit() override;

    // The style a column asks for (also for the edit buttons the grid paints in its cells).
    static TCellEditStyle ColumnCellEditStyle(TZevColumn* Column);
    // The index of the first entry of List that starts with S, ASCII letter case not counted; -1.
    static int PrefixIndexOf(const vcl::TStrings& List, const QString& S);

    // Prepares the editor for the grid's current cell (see the class comment).
    void UpdateContents() override;
    TCellEditStyle CellEditStyle() const { return cellEditStyle_; }
    // A changed style makes its drop-down on first use and hides the up-down; the editor's
    // read-only state follows the current column on every call, the style changed or not.
    void SetCellEditStyle(TCellEditStyle Style);
    // A multi-line editor is made anew when this changes.
    void SetMultiLine(bool Value);
    bool MultiLineMode() const { return multiLine_; }
    // Opens the drop-down of the style under the editor (above it at the bottom of the work
    // area), keeping the focus in the editor; nothing when one is open or the style has none.
    void ShowDropList();
    // Closes the open drop-down; with Accept its value goes to the field.
    void HideDropList(bool Accept);
    // Enter, Escape, Alt+Up and Alt+Down for an open or closed drop-down; Key 0 when taken.
    void HandleListKeys(vcl::TKey& Key, vcl::TShiftState Shift);
    void TrackEditButton(int X, int Y);
    void EndButtonTracking();
    // Puts a custom editor control over Rect of the grid and shows it.
    void PlaceCustomControl(vcl::TWinControl* Control, const vcl::TRect& Rect);

    bool ListShown() const { return listShown_; }
    vcl::TWinControl* ActiveList() const { return activeList_; }
    int ButtonWidth() const { return buttonWidth_; }
    bool ButtonPressed() const { return buttonPressed_; }
    TPopupListbox* PickListBox() const { return pickList_; }
    vcl::TPopupDataList* DataList() const { return dataList_; }
    TPopupMonthCalendar* Calendar() const { return calendar_; }
    vcl::TUpDown* UpDown() const { return upDown_; }
    vcl::TDataSource* LookupSource() const { return lookupSource_; }

protected:
    void WndProc(vcl::TMessage& message) override;
    void Dispatch(vcl::TMessage& message) override;
    void CreateParams(vcl::TCreateParams& params) override;
    void InitWidget() override;
    void PaintWindow() override;
    void BoundsChanged() override;
    void KeyDown(vcl::TKey& Key, vcl::TShiftState Shift) override;
    void KeyPress(vcl::TKeyChar& Key) override;
    void MouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) override;
    void MouseMove(vcl::TShiftState Shift, int X, int Y) override;
    void MouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) override;

private:
    TCustomDBGridEh* grid() const;
    TZevColumn* selectedColumn() const;
    vcl::TRect buttonRect() const;
    void dropListMouseUp(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void dataListMouseMove(vcl::TObject* Sender, vcl::TShiftState Shift, int X, int Y);
    void dataListMouseDown(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void upDownClick(vcl::TObject* Sender, vcl::TUDBtnType Button);
    void upDownChanging(vcl::TObject* Sender, bool& AllowChange);
    void showLookupList(TZevColumn* column);
    void showCalendar(TZevColumn* column);
    void showPickList(TZevColumn* column);
    void acceptLookup(const vcl::Variant& value);
    void keyToList(vcl::TMessage& message);

    int buttonWidth_ = 0;
    TCellEditStyle cellEditStyle_ = cesPlain;
    vcl::TWinControl* activeList_ = nullptr;
    bool listShown_ = false;
    bool buttonTracking_ = false;
    bool buttonPressed_ = false;
    TPopupListbox* pickList_ = nullptr;           // owned as components of the editor
    vcl::TPopupDataList* dataList_ = nullptr;
    TPopupMonthCalendar* calendar_ = nullptr;
    vcl::TUpDown* upDown_ = nullptr;
    vcl::TDataSource* lookupSource_ = nullptr;
    bool multiLine_ = false;
    std::unique_ptr<vcl::TControlCanvas> canvas_;
    std::unique_ptr<QObject> hideWatch_;          // closes the list when the editor's window hides
};

// ---- unit routines ---------------------------------------------------------------------------------

// Makes record `record` of the link's window the active one until the scope ends (also when
// what runs inside raises).
class TActiveRecordScope {
public:
    TActiveRecordScope(vcl::TDataLink& link, int record) : link_(link), saved_(link.ActiveRecord())
    {
        link.SetActiveRecord(record);
    }
    ~TActiveRecordScope() { link_.SetActiveRecord(saved_); }
    TActiveRecordScope(const TActiveRecordScope&) = delete;
    TActiveRecordScope& operator=(const TActiveRecordScope&) = delete;

private:
    vcl::TDataLink& link_;
    int saved_;
};

// Words of S separated by runs of the characters of Delims (no empty words), for caption
// parts and stored layouts; N counts from 1. WordStartIndex gives the 1-based index where the
// N-th word starts (0 when S has fewer words); NthWord the word (empty when none);
// NthWordWithIndex both.
int WordStartIndex(int N, const QString& S, const QString& Delims);
QString NthWord(int N, const QString& S, const QString& Delims);
QString NthWordWithIndex(int N, const QString& S, const QString& Delims, int& Pos);

// The off-screen bitmap shared by all grids for multi-line text: made by the first grid,
// freed with the last; it only grows. Null while no grid exists.
vcl::TBitmap* SharedDrawBitmap();
// Each grid counts as a user of the shared bitmap from its construction to its destruction.
void AddSharedDrawBitmapUser();
void ReleaseSharedDrawBitmapUser();
// Size of one system check-box image.
int CheckGlyphWidth();
int CheckGlyphHeight();

// Writes a cell's text into ARect, filling it with the canvas brush: on one line directly,
// or through the shared bitmap for several lines (or a colour the device only dithers).
// FillRect is accepted and not consulted.
void WriteTextEh(vcl::TCanvas* ACanvas, const vcl::TRect& ARect, bool FillRect, int DX, int DY, const QString& Text,
                 vcl::TAlignment Alignment, vcl::TTextLayout Layout, bool MultiLine, bool EndEllipsis,
                 int LeftMargin, int RightMargin);
// The single-line writer of the grid's plain data-cell drawing.
void WriteCellText(vcl::TCanvas* ACanvas, const vcl::TRect& ARect, int DX, int DY, const QString& Text,
                   vcl::TAlignment Alignment);
// Text shortened from its end, with "...", until it fits MaxWidth (at most "...").
QString EllipsizeText(const QString& Text, vcl::TCanvas* ACanvas, int MaxWidth);
int MeasureTextWidth(vcl::TCanvas* ACanvas, const QString& Text);
// The edit button of a cell editor style.
void PaintEditButton(vcl::TCanvas* DC, TCellEditStyle Style, const vcl::TRect& Rect, bool Enabled, bool Pressed);
// The section name a saved layout of the component goes under.
QString GetDefaultSection(const vcl::TComponent* Component);
// Raises EInvalidGridOperation with the message.
[[noreturn]] void RaiseGridOperationError(const std::string& Message);
// Removes one pending message Msg of control from its queue (a removed WM_QUIT is posted again).
void DiscardPendingMessage(vcl::TWinControl* Wnd, uint32_t Msg);
// Invalidates every cell of a grid row.
void InvalidateGridRow(vcl::TCustomGrid* Grid, int Row);
// R.Left <= X <= R.Right and R.Top <= Y <= R.Bottom.
bool PointInRectIncl(int X, int Y, const vcl::TRect& R);
inline int iif(bool Condition, int TrueResult, int FalseResult) { return Condition ? TrueResult : FalseResult; }
// Copies source into font without firing font's change notification (a font that follows a
// default takes the default's look without becoming an own value).
void CopyFontQuietly(vcl::TFont& font, const vcl::TFont& source);

// The unit's process-wide objects: the sort-marker font and the selection cursors (made on
// first use; a cursor that cannot be loaded raises EOutOfResources "Cannot load cursor resource").
vcl::TFont* SortMarkerFont();
QCursor ColumnSelectionCursor();
QCursor RowSelectionCursor();
// The same cursors as cursor numbers of the screen (registered with Screen on first use).
vcl::TCursor ColumnSelectionCursorId();
vcl::TCursor RowSelectionCursorId();
// Loads one of the unit's bitmaps by name ("DBGARROWEH"...); raises EResNotFound when missing.
void LoadGridBitmap(vcl::TBitmap& bitmap, const char* name);
// Loads one of the unit's cursors by name; raises EOutOfResources "Cannot load cursor resource"
// when missing.
QCursor LoadGridCursor(const char* name);
// Makes the unit's process-wide objects now (the published grid's start-up), so that a missing
// resource is reported when the first grid is made, not in its first paint.
void InitializeGridUnit();

}  // namespace controls
