// The library's data grid base (TCustomDBGrid): a grid over the records of a dataset, one
// column per field (or per column the user made), one row per record of its data link's
// window (the rows that fit), the current record highlighted. The popups of the maker's
// lookup combos stand on it. GUI thread only.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "platform/core/Classes.h"
#include "platform/core/Set.h"
#include "platform/db/DB.h"
#include "platform/ui/Grids.h"

namespace vcl {

class TCustomDBGrid;
class TDBGridColumns;

// The grid's option set; the ordinals are the stored bit numbers.
enum TDBGridOption {
    dgEditing, dgAlwaysShowEditor, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgTabs,
    dgRowSelect, dgAlwaysShowSelection, dgConfirmDelete, dgCancelOnExit, dgMultiSelect
};
using TDBGridOptions = TSet<TDBGridOption>;

// The title of a column: its caption, the field's display label until one is given.
class TColumnTitle {
public:
    explicit TColumnTitle(class TColumn* column) : column_(column) {}
    QString Caption() const;
    void SetCaption(const QString& value);

private:
    TColumn* column_;
    QString caption_;
    bool captionSet_ = false;
};

// One column of a data grid: the field it shows (by name), its width and title. A column the
// user added keeps what he set; a column the grid made for a field follows the field.
class TColumn : public TCollectionItem {
public:
    explicit TColumn(TCollection* collection);
    ~TColumn() override;

    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& value);
    // The field of that name in the grid's dataset (null when there is none).
    TField* Field() const;
    // The width in pixels: the one set, else the field's display width in average characters
    // (with room for the title when the grid shows titles), else 64.
    int Width() const;
    void SetWidth(int value);
    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    TAlignment Alignment() const;
    void SetAlignment(TAlignment value);
    TColumnTitle* Title() const { return title_.get(); }
    TCustomDBGrid* Grid() const;

private:
    std::string fieldName_;
    int width_ = -1;  // -1: not set
    bool visible_ = true;
    TAlignment alignment_ = taLeftJustify;
    bool alignmentSet_ = false;
    std::unique_ptr<TColumnTitle> title_;
};

// The columns of a data grid, owned by it. While no column was added by hand (Customized
// false) the grid fills them from its dataset's visible fields whenever the fields change.
class TDBGridColumns : public TCollection {
public:
    explicit TDBGridColumns(TCustomDBGrid* grid);
    ~TDBGridColumns() override;

    // A column added by hand replaces the columns made from the fields.
    TColumn* Add();
    TColumn* Items(int index) const { return static_cast<TColumn*>(TCollection::Items(index)); }
    TColumn* operator[](int index) const { return Items(index); }
    TCustomDBGrid* Grid() const { return grid_; }
    // Columns set up by hand (not rebuilt from the fields).
    bool Customized() const { return customized_; }
    // Back to columns made from the fields.
    void RebuildColumns();

protected:
    void Update(TCollectionItem* item) override;
    void Notify(TCollectionItem* item, TCollectionNotification action) override;

private:
    friend class TCustomDBGrid;
    TCustomDBGrid* grid_;
    bool customized_ = false;
    bool internal_ = false;  // the grid is filling the columns itself
};

// The data link of a data grid: its window is the rows that fit in the grid.
class TGridDataLink : public TDataLink {
public:
    explicit TGridDataLink(TCustomDBGrid* grid) : grid_(grid) {}

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int distance) override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;
    void EditingChanged() override;

private:
    TCustomDBGrid* grid_;
};

using TDBGridClickEvent = TClosure<void(TColumn* Column)>;

// The grid: an optional title row (dgTitles) and indicator column (dgIndicator), then one
// row per record of the link's window. The current record's row is highlighted across the
// row with dgRowSelect, while the grid has the focus or always with dgAlwaysShowSelection.
// A left press on a record row makes that record the dataset's current one; the release on
// the same cell fires OnCellClick. The vertical scroll bar follows the dataset's position.
class TCustomDBGrid : public TCustomGrid {
public:
    explicit TCustomDBGrid(TComponent* owner);
    ~TCustomDBGrid() override;

    TDataSource* DataSource() const { return dataLink_->DataSource(); }
    void SetDataSource(TDataSource* value);
    TGridDataLink* DataLink() const { return dataLink_.get(); }
    TDBGridColumns* Columns() const { return columns_.get(); }
    TDBGridOptions Options() const { return options_; }
    void SetOptions(TDBGridOptions value);
    // Whether a press takes the focus (the popups of the drop-down combos set it false).
    bool AcquireFocus() const { return acquireFocus_; }
    void SetAcquireFocus(bool value) { acquireFocus_ = value; }
    // The grid drives a horizontal bar as TCustomGrid does and the vertical bar itself.
    TScrollStyle ScrollBars() const { return dbScrollBars_; }
    void SetScrollBars(TScrollStyle value);
    // The column of the current cell (0-based among the columns), and its field.
    int SelectedIndex() const;
    void SetSelectedIndex(int value);
    TField* SelectedField() const;
    // The rows of records that fit (at least 1).
    int VisibleDataRowCount() const;

    TDBGridClickEvent OnCellClick;

    // For the data link and the columns.
    void LinkActive(bool value);
    void DataChanged();
    void Scroll(int distance);
    void LayoutChanged();
    void RecordChanged(TField* field);

protected:
    void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    void KeyDown(TKey& key, TShiftState shift) override;
    bool DoMouseWheelDown(TShiftState shift, TPoint mousePos) override;
    bool DoMouseWheelUp(TShiftState shift, TPoint mousePos) override;
    void ColWidthsChanged() override;
    void UpdateScrollRange() override;
    void Dispatch(TMessage& message) override;
    void InitWidget() override;
    void Notification(TComponent* component, TOperation operation) override;
    virtual void CellClick(TColumn* column);
    // The row of the first record (1 with titles, else 0) and the column of the first field.
    int TitleOffset() const { return options_.Contains(dgTitles) ? 1 : 0; }
    int IndicatorOffset() const { return options_.Contains(dgIndicator) ? 1 : 0; }

private:
    void layout();
    void updateRowCount();
    void updateActive();
    void updateVertBar();
    void defaultRowHeight();
    bool rowIsCurrent(int row) const;

    std::unique_ptr<TGridDataLink> dataLink_;
    std::unique_ptr<TDBGridColumns> columns_;
    TDBGridOptions options_;
    TScrollStyle dbScrollBars_ = ssBoth;
    bool acquireFocus_ = true;
    bool layingOut_ = false;
    TGridCoord pressedCell_{-1, -1};
};

class TDBGrid : public TCustomDBGrid {
public:
    using TCustomDBGrid::TCustomDBGrid;
};

}  // namespace vcl
