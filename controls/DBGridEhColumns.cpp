// Grid columns and their titles: own values over the grid's and the field's defaults, field
// binding, width bounds, column kinds, display texts, check-box states, stepping to the
// next value, sort marking, and the custom editor control with its key handling.
#include <algorithm>

#include "controls/DBGridEh.h"
#include "controls/ZevDBCtrls.h"
#include "platform/ui/Mask.h"

using namespace vcl;

namespace controls {

namespace {

// Decides which plain columns can be stepped by an increment; SetNextFieldValue leaves a field of
// another type at its value.
bool isNumericType(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        return true;
    default:
        return false;
    }
}

// The ';'-separated items of a key-list entry, blanks trimmed.
QStringList checkItems(const QString& entry)
{
    // An empty entry still yields one empty item, because split keeps empty parts, so an empty key
    // entry matches an empty field text. "Y; Yes" gives "Y" and "Yes".
    QStringList items = entry.split(u';');
    for (QString& item : items) item = item.trimmed();
    return items;
}

// Compares whole items without regard to case: "yes" matches the entry "Y;Yes", while "Ye" does
// not.
bool matchesItem(const QString& text, const QString& entry)
{
    for (const QString& item : checkItems(entry))
        if (QString::compare(text, item, Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

// A null or non-combo control gives false, since the cast then yields null. The key handler uses
// this to leave the keys to an open list.
bool IsComboWithPopupShowing(TObject* control)
{
    auto* combo = dynamic_cast<TCustomZevCombo*>(control);
    return combo && combo->PopupVisible();
}

// ---- TColumnTitleEh --------------------------------------------------------------------------

TColumnTitleEh::TColumnTitleEh(TZevColumn* column) : column_(column), font_(std::make_unique<TFont>())
{
    // The font is filled before OnChange is connected; the other way round, this first copy would
    // run fontChanged and mark the default font as the title's own.
    font_->Assign(*DefaultFont());
    font_->OnChange = TNotifyEvent(this, &TColumnTitleEh::fontChanged);
    titleButton_ = false;
    sortMarker_ = smNoneEh;
    SetImageIndex(-1);
}

TColumnTitleEh::~TColumnTitleEh() = default;

TCustomDBGridEh* TColumnTitleEh::grid() const { return column_ ? column_->GetGrid() : nullptr; }

// Gives the grid only if the column sits in the grid's own column collection. Columns of another
// collection tied to the same grid keep their marks to themselves and do not renumber the live
// ones.
TCustomDBGridEh* TColumnTitleEh::sortGrid() const
{
    TCustomDBGridEh* g = grid();
    return g && column_->Collection() == g->Columns() ? g : nullptr;
}

TPersistent* TColumnTitleEh::GetOwner() const { return column_; }

void TColumnTitleEh::notify(bool allItems) const
{
    if (column_) column_->notify(allItems);
}

// Copies only those of the four overridable values that the source owns, and leaves this title's
// other own values as they are. TZevColumn::Assign resets the title first, so there the result has
// no leftovers.
void TColumnTitleEh::Assign(const TPersistent& source)
{
    auto* other = dynamic_cast<const TColumnTitleEh*>(&source);
    if (!other) return TPersistent::Assign(source);
    if (other == this) return;
    const TColumnEhValues theirs = other->column_ ? other->column_->AssignedValues() : TColumnEhValues{};
    if (theirs.Contains(cvTitleAlignment)) SetAlignment(other->Alignment());
    if (theirs.Contains(cvTitleColor)) SetColor(other->Color());
    if (theirs.Contains(cvTitleCaption)) SetCaption(other->Caption());
    if (theirs.Contains(cvTitleFont)) SetFont(other->Font());
    SetTitleButton(other->TitleButton());
    SetSortMarker(other->SortMarker());
    SetEndEllipsis(other->EndEllipsis());
    SetToolTips(other->ToolTips());
}

TAlignment TColumnTitleEh::DefaultAlignment() const { return taLeftJustify; }

TColor TColumnTitleEh::DefaultColor() const
{
    TCustomDBGridEh* g = grid();
    return g ? g->FixedColor() : clBtnFace;
}

// Falls back from the grid's title font to the column's font, and without a column to the title's
// own font object. Callers compare the result with font_ so as not to copy the font onto itself.
TFont* TColumnTitleEh::DefaultFont() const
{
    if (TCustomDBGridEh* g = grid()) return g->TitleFont();
    return column_ ? column_->Font() : font_.get();
}

// With a bound field the caption follows its display name; otherwise the bare field name stands
// in, so a column has a heading before its dataset is open.
QString TColumnTitleEh::DefaultCaption() const
{
    if (!column_) return {};
    if (TField* field = column_->Field()) return QString::fromStdString(field->DisplayName());
    return column_->FieldName();
}

TAlignment TColumnTitleEh::Alignment() const
{
    return column_ && column_->assigned_.Contains(cvTitleAlignment) ? alignment_ : DefaultAlignment();
}

// The flags for the title's own values live in the column's assigned_ set, so this setter and its
// siblings need a column, while the getters also work without one. Setting a value equal to the
// default still makes it the title's own.
void TColumnTitleEh::SetAlignment(TAlignment value)
{
    if (column_->assigned_.Contains(cvTitleAlignment) && value == alignment_) return;
    alignment_ = value;
    column_->assigned_ << cvTitleAlignment;
    notify(false);
}

QString TColumnTitleEh::Caption() const
{
    return column_ && column_->assigned_.Contains(cvTitleCaption) ? caption_ : DefaultCaption();
}

void TColumnTitleEh::SetCaption(const QString& value) { storeCaption(value); }

void TColumnTitleEh::storeCaption(const QString& value)
{
    if (column_->assigned_.Contains(cvTitleCaption) && value == caption_) return;
    caption_ = value;
    column_->assigned_ << cvTitleCaption;
    notify(false);
}

TColor TColumnTitleEh::Color() const
{
    return column_ && column_->assigned_.Contains(cvTitleColor) ? color_ : DefaultColor();
}

void TColumnTitleEh::SetColor(TColor value)
{
    if (column_->assigned_.Contains(cvTitleColor) && value == color_) return;
    color_ = value;
    column_->assigned_ << cvTitleColor;
    notify(false);
}

// While the font is not the title's own, font_ mirrors the default and is brought up to date on
// each read. Callers therefore get one stable object, and a change they make to it goes through
// OnChange and turns it into an own font.
TFont* TColumnTitleEh::Font() const
{
    if (!column_ || !column_->assigned_.Contains(cvTitleFont)) {
        const TFont* def = DefaultFont();
        if (def != font_.get() && (def->Handle() != font_->Handle() || def->Color() != font_->Color()))
            CopyFontQuietly(*font_, *def);
    }
    return font_.get();
}

// Assign reaches fontChanged through OnChange when the font really changes; the identical case has
// to call it directly.
void TColumnTitleEh::SetFont(const TFont* font)
{
    if (!font || font == font_.get()) return;
    // A copy that changes nothing still makes the font the title's own.
    const bool same = font->Handle() == font_->Handle() && font->Color() == font_->Color();
    font_->Assign(*font);
    if (same) fontChanged(nullptr);
}

void TColumnTitleEh::fontChanged(TObject*)
{
    if (!column_) return;
    column_->assigned_ << cvTitleFont;
    notify(true);
}

// Brings the mirrored font in line after the grid's or the column's font has changed. An own font
// is left alone.
void TColumnTitleEh::RefreshDefaultFont()
{
    if (column_ && column_->assigned_.Contains(cvTitleFont)) return;
    const TFont* def = DefaultFont();
    if (def != font_.get()) CopyFontQuietly(*font_, *def);
}

void TColumnTitleEh::RestoreDefaults()
{
    const bool fontAssigned = column_->assigned_.Contains(cvTitleFont);
    // The flags must go before RefreshDefaultFont, which returns at once while cvTitleFont is
    // still set.
    column_->assigned_ -= TColumnEhValues{cvTitleAlignment, cvTitleColor, cvTitleCaption, cvTitleFont};
    caption_.clear();
    RefreshDefaultFont();
    if (fontAssigned) notify(true);
}

void TColumnTitleEh::SetTitleButton(bool value)
{
    if (value == titleButton_) return;
    titleButton_ = value;
    notify(false);
}

void TColumnTitleEh::SetEndEllipsis(bool value)
{
    if (value == endEllipsis_) return;
    endEllipsis_ = value;
    notify(false);
}

void TColumnTitleEh::SetImageIndex(int value)
{
    imageIndex_ = value;
    // Asks for a new layout even when the index is unchanged. The constructor comes through here
    // too, within the BeginLayout bracket that the column's constructor opens.
    if (TCustomDBGridEh* g = grid()) g->LayoutChanged();
}

void TColumnTitleEh::SetSortMarker(TSortMarkerEh value)
{
    if (value == sortMarker_) return;
    sortMarker_ = value;
    TCustomDBGridEh* g = sortGrid();
    // While the grid loads, only the marker itself is kept; numbering and the grid's list of
    // marked columns stay untouched.
    if (g && g->loading()) return;
    if (g) {
        std::vector<TZevColumn*>& marked = g->sortMarkedColumns_;
        TDBGridColumnsEh* columns = g->Columns();
        if (g->OptionsEh().Contains(dghMultiSortMarking)) {
            // A newly marked column goes to the end: with two other numbered columns it becomes 3.
            // Changing from down to up enters neither branch, so the column keeps its number and
            // its place in the list.
            if (value != smNoneEh && sortIndex_ == 0) {
                int numbered = 0;
                for (int i = 0; i < columns->Count(); ++i)
                    if (columns->Items(i) != column_ && columns->Items(i)->Title()->SortIndex() != 0) ++numbered;
                sortIndex_ = numbered + 1;
                marked.push_back(column_);
            } else if (value == smNoneEh && sortIndex_ != 0) {
                // Closes the gap so that the numbers stay consecutive. With A=1, B=2 and C=3,
                // clearing A makes B 1 and C 2. The own number must stay in place until the loop
                // ends, as it is what the others are compared with.
                for (int i = 0; i < columns->Count(); ++i) {
                    TColumnTitleEh* other = columns->Items(i)->Title();
                    if (other != this && other->sortIndex_ > sortIndex_) --other->sortIndex_;
                }
                marked.erase(std::remove(marked.begin(), marked.end(), column_), marked.end());
                sortIndex_ = 0;
            }
        } else if (value != smNoneEh) {
            // Each other title that had a mark comes back into this method with smNoneEh, resets
            // its number and clears the shared list. That is why this column is entered in the
            // list only after the loop.
            for (int i = 0; i < columns->Count(); ++i)
                if (columns->Items(i) != column_) columns->Items(i)->Title()->SetSortMarker(smNoneEh);
            sortIndex_ = 1;
            marked.assign(1, column_);
        } else {
            sortIndex_ = 0;
            marked.clear();
        }
    }
    notify(false);
}

// Changes the order by swapping numbers with the title that holds the wanted one. An unmarked
// title is ignored, and a positive number that no other title holds changes nothing, so the
// numbering stays free of gaps.
void TColumnTitleEh::SetSortIndex(int value)
{
    if (value < 0) value = 0;
    if (value == sortIndex_ || sortMarker_ == smNoneEh) return;
    TCustomDBGridEh* g = sortGrid();
    // Without a live grid the number is stored as given, since there is no complete set of titles
    // to swap with yet.
    if (!g || g->loading()) {
        sortIndex_ = value;
        return;
    }
    TDBGridColumnsEh* columns = g->Columns();
    for (int i = 0; i < columns->Count(); ++i) {
        TColumnTitleEh* other = columns->Items(i)->Title();
        if (other == this || other->sortIndex_ != value) continue;
        other->sortIndex_ = sortIndex_;
        sortIndex_ = value;
        std::vector<TZevColumn*>& marked = g->sortMarkedColumns_;
        auto a = std::find(marked.begin(), marked.end(), column_);
        auto b = std::find(marked.begin(), marked.end(), columns->Items(i));
        // The list must follow the numbers. With A=1 and B=2, giving A the number 2 makes B 1 and
        // turns the list from A, B into B, A.
        if (a != marked.end() && b != marked.end()) std::iter_swap(a, b);
        notify(false);
        return;
    }
}

// Steps the marker as repeated title clicks would. With KeepMulti the cycle is none, down, up,
// none; without it the other columns lose their marks first and this one alternates between down
// and up, never returning to none.
void TColumnTitleEh::SetNextSortMarkerValue(bool KeepMulti)
{
    if (!KeepMulti) {
        if (TCustomDBGridEh* g = sortGrid()) {
            for (int i = 0; i < g->Columns()->Count(); ++i)
                if (g->Columns()->Items(i) != column_) g->Columns()->Items(i)->Title()->SetSortMarker(smNoneEh);
        }
    }
    switch (sortMarker_) {
    case smNoneEh:
        SetSortMarker(smDownEh);
        break;
    case smDownEh:
        SetSortMarker(smUpEh);
        break;
    case smUpEh:
        SetSortMarker(KeepMulti ? smNoneEh : smDownEh);
        break;
    }
}

// Works out the room for the marker in pixels, and 0 for a column without a sort number. The
// number takes space only when at least two columns are marked, since a single one needs no rank.
int TColumnTitleEh::GetSortMarkingWidth() const
{
    if (sortIndex_ == 0) return 0;
    int width = 16;
    const QString number = QString::number(sortIndex_);
    TCanvas measure;
    measure.Font()->Assign(*SortMarkerFont());
    const int numberWidth = measure.TextWidth(number);
    TCustomDBGridEh* g = grid();
    if (g && g->SortMarkedColumns().size() >= 2) width += numberWidth;
    // Narrow columns give up the marker's share first. With a number 7 wide and two marked columns
    // the width is 23; a column of 26 leaves 22, so 14 is taken off and 9 remains, enough for the
    // number.
    if (column_->Width() - 4 < width) {
        width -= 14;
        if (column_->Width() - 4 < width) width -= numberWidth + 2;
    }
    return width;
}

// This and the next two tests report a value for storing only if it is both owned and different
// from the current default. An own font counts as stored without such a comparison.
bool TColumnTitleEh::IsAlignmentStored() const
{
    return column_->assigned_.Contains(cvTitleAlignment) && alignment_ != DefaultAlignment();
}
bool TColumnTitleEh::IsCaptionStored() const
{
    return column_->assigned_.Contains(cvTitleCaption) && caption_ != DefaultCaption();
}
bool TColumnTitleEh::IsColorStored() const
{
    return column_->assigned_.Contains(cvTitleColor) && color_ != DefaultColor();
}
bool TColumnTitleEh::IsFontStored() const { return column_->assigned_.Contains(cvTitleFont); }

// ---- TZevColumn: construction -----------------------------------------------------------------

TZevColumn::TZevColumn(TCollection* collection)
    : TCollectionItem(collection), glyphCheck_(std::make_unique<TBitmap>()), glyphUnCheck_(std::make_unique<TBitmap>())
{
    glyphCheck_->SetTransparent(true);
    glyphUnCheck_->SetTransparent(true);
    TCustomDBGridEh* grid = GetGrid();
    // The steps below can ask the grid for a new layout, so they are bracketed; a failure takes
    // the CancelLayout path instead of EndLayout before the exception goes on.
    if (grid) grid->BeginLayout();
    try {
        dropDownRows_ = 7;
        buttonStyle_ = cbsAuto;
        font_ = std::make_unique<TFont>();
        // Filled before OnChange is connected, so the copied grid font does not count as the
        // column's own. The font must also exist before CreateTitle, because a title without a
        // grid takes its default from it.
        if (grid) font_->Assign(*grid->Font());
        font_->OnChange = TNotifyEvent(this, &TZevColumn::fontChanged);
        imeMode_ = imDontCare;
        imeName_ = QString();  // the screen's default input method: none on this platform
        title_.reset(CreateTitle());
        footer_.reset(CreateFooter());
        footers_.reset(CreateFooters());
        autoFitColWidth_ = true;
        // Remembers the starting width, to which SetAutoFitColWidth returns. SetFieldName takes it
        // anew, since the default width depends on the field.
        initWidth_ = Width();
        visible_ = true;
        notInKeyListIndex_ = -1;
        increment_ = 1;
        currency_ = false;
    } catch (...) {
        if (grid) grid->CancelLayout();
        throw;
    }
    if (grid) grid->EndLayout();
}

// The lists are left once more here, which is harmless after BeforeDestruction because nothing is
// found the second time. Footers and title go while the column's other members still exist, as
// they hold a pointer back to it.
TZevColumn::~TZevColumn()
{
    leaveGridLists();
    detachCustomControl();
    footers_.reset();
    footer_.reset();
    title_.reset();
}

// Does the cleanup that needs the grid. The grid is reached through the collection, so this has to
// happen before the base class takes the column out of it.
void TZevColumn::BeforeDestruction()
{
    leaveGridLists();
    // The footers' aggregates live in the grid's sum list, which they cannot reach once the
    // column has left the grid.
    if (footer_) footer_->freeAggregate();
    if (footers_)
        for (int i = 0; i < footers_->Count(); ++i) footers_->Items(i)->freeAggregate();
    TCollectionItem::BeforeDestruction();
}

// Removes the raw pointers to this column that the grid keeps outside its collection; one left
// behind would dangle once the column is gone.
void TZevColumn::leaveGridLists()
{
    TCustomDBGridEh* grid = GetGrid();
    if (!grid) return;
    auto drop = [this](std::vector<TZevColumn*>& list) { list.erase(std::remove(list.begin(), list.end(), this), list.end()); };
    drop(grid->visibleColumns_);
    drop(grid->sortMarkedColumns_);
    // The grouped titles keep their tree until the next layout: the leaf forgets the column,
    // and the leaf array closes up as the collection does, so that the remaining columns keep
    // their leaves until then.
    auto& leaves = grid->leaves_;
    for (auto it = leaves.begin(); it != leaves.end(); ++it) {
        if (*it && (*it)->Column == this) {
            (*it)->Column = nullptr;
            // Erasing invalidates the iterator, so the loop must end here.
            leaves.erase(it);
            break;
        }
    }
}

TColumnTitleEh* TZevColumn::CreateTitle() { return new TColumnTitleEh(this); }
TColumnFooterEh* TZevColumn::CreateFooter() { return new TColumnFooterEh(this); }
TColumnFootersEh* TZevColumn::CreateFooters()
{
    return new TColumnFootersEh(this, &TCollection::ItemClassOf<TColumnFooterEh>);
}

void TZevColumn::recreateTitle() { title_.reset(CreateTitle()); }

// Gives null for a column without a collection or in a collection of another type. Callers must
// allow for that, and the default values have fallbacks for it.
TCustomDBGridEh* TZevColumn::GetGrid() const
{
    auto* columns = dynamic_cast<TDBGridColumnsEh*>(Collection());
    return columns ? columns->Grid() : nullptr;
}

bool TZevColumn::gridLoading() const
{
    TCustomDBGridEh* grid = GetGrid();
    return grid && grid->loading();
}

// With true the whole collection is reported as changed, with false this column alone.
void TZevColumn::notify(bool allItems) { Changed(allItems); }

std::string TZevColumn::GetDisplayName() const
{
    return fieldName_.isEmpty() ? TCollectionItem::GetDisplayName() : fieldName_.toStdString();
}

// ---- field binding ---------------------------------------------------------------------------

TField* TZevColumn::Field() const
{
    // Binds the field on first use and keeps it. A cached field is returned without looking at the
    // dataset again, so whoever destroys or swaps the field has to reset it through SetField.
    if (field_ || fieldName_.isEmpty()) return field_;
    TCustomDBGridEh* grid = GetGrid();
    TDataSet* ds = grid ? grid->DataLink()->DataSet() : nullptr;
    // A closed dataset is searched only if it has fields set up in advance. Default fields exist
    // only while it is open, so until then the column stays unbound and tries again on the next
    // call.
    if (!ds || !(ds->Active() || (!ds->DefaultFields() && ds->FieldCount() > 0))) return nullptr;
    TField* found = ds->FindField(fieldName_.toStdString());
    if (found && !found->ComponentState.Contains(csDestroying)) {
        auto* self = const_cast<TZevColumn*>(this);
        // The field is cached before EnsureSumValue runs, so a footer asking for Field() from
        // there gets it at once instead of starting the search again. The name then takes the
        // field's own spelling.
        self->field_ = found;
        self->fieldName_ = QString::fromStdString(found->FieldName());
        // The grid asks to be told when the field is destroyed, since the column holds only a raw
        // pointer. The grid is not null here: the dataset was reached through it.
        found->FreeNotification(grid);
        self->EnsureSumValue();
    }
    return field_;
}

void TZevColumn::SetField(TField* value)
{
    if (value == field_) return;
    bindField(value);
}

void TZevColumn::bindField(TField* value)
{
    // Unbinding keeps the field name, so a later Field() call can find the field again by name.
    // The footers are updated in both cases.
    field_ = value;
    if (value) {
        fieldName_ = QString::fromStdString(value->FieldName());
        if (TCustomDBGridEh* grid = GetGrid()) value->FreeNotification(grid);
    }
    EnsureSumValue();
    notify(false);
}

void TZevColumn::SetFieldName(const QString& value)
{
    TField* found = nullptr;
    TCustomDBGridEh* grid = GetGrid();
    TDataSet* ds = grid ? grid->DataLink()->DataSet() : nullptr;
    // No search is made here while the grid loads or when the name is empty; the name alone is
    // kept and Field() resolves it later.
    if (ds && !gridLoading() && !value.isEmpty()) found = ds->FindField(value.toStdString());
    if (found && found->ComponentState.Contains(csDestroying)) found = nullptr;
    // The name is set before the field, because a null field leaves it untouched and a found one
    // replaces it with its own spelling.
    fieldName_ = value;
    SetField(found);
    initWidth_ = Width();
    // SetField stays silent if the field is the same as before, for instance null both times, so
    // the new name is reported here.
    notify(false);
}

// ---- own values and defaults -------------------------------------------------------------------

TAlignment TZevColumn::DefaultAlignment() const
{
    TField* field = Field();
    return field ? field->Alignment() : taLeftJustify;
}

TColor TZevColumn::DefaultColor() const
{
    TCustomDBGridEh* grid = GetGrid();
    return grid ? grid->Color() : clWindow;
}

TFont* TZevColumn::DefaultFont() const
{
    TCustomDBGridEh* grid = GetGrid();
    return grid ? grid->Font() : font_.get();
}

TImeMode TZevColumn::DefaultImeMode() const
{
    TCustomDBGridEh* grid = GetGrid();
    return grid ? grid->ImeMode() : imDontCare;
}

TImeName TZevColumn::DefaultImeName() const
{
    TCustomDBGridEh* grid = GetGrid();
    return grid ? grid->ImeName() : TImeName();
}

// A column without its own setting is read-only as soon as either the grid or the field is.
bool TZevColumn::DefaultReadOnly() const
{
    TCustomDBGridEh* grid = GetGrid();
    TField* field = Field();
    return (grid && grid->ReadOnly()) || (field && field->ReadOnly());
}

// Without a grid the width is a fixed 64, and without a field it is the grid's default. Otherwise
// it is the field's display width in digits of the column's font, plus 4 pixels.
int TZevColumn::DefaultWidth() const
{
    TCustomDBGridEh* grid = GetGrid();
    if (!grid) return 64;
    TField* field = Field();
    if (!field) return grid->DefaultColWidth();
    TCanvas* canvas = grid->Canvas();
    TFont saved;
    // The canvas belongs to the grid and is only borrowed for measuring, so its font is put back
    // afterwards.
    saved.Assign(*canvas->Font());
    canvas->Font()->Assign(*Font());
    const TTextMetric tm = canvas->TextMetrics();
    const int digit = canvas->TextWidth(QStringLiteral("0"));
    canvas->Font()->Assign(saved);
    // The overhang is taken off each digit and added once at the end. With digits 7 wide, no
    // overhang and a display width of 10, the result is 7 * 10 + 4 = 74.
    return (digit - tm.tmOverhang) * field->DisplayWidth() + tm.tmOverhang + 4;
}

// Only string and memo fields wrap by default, and only in a column that has a grid.
bool TZevColumn::DefaultWordWrap() const
{
    TField* field = GetGrid() ? Field() : nullptr;
    if (!field) return false;
    const TFieldType type = field->DataType();
    return type == ftString || type == ftMemo || type == ftFmtMemo;
}

QString TZevColumn::DefaultLookupDisplayFields() const
{
    TField* field = Field();
    return field ? QString::fromStdString(field->LookupResultField) : QString();
}

bool TZevColumn::DefaultCheckboxes() const
{
    TField* field = Field();
    return field && field->DataType() == ftBoolean;
}

TAlignment TZevColumn::Alignment() const { return assigned_.Contains(cvAlignment) ? alignment_ : DefaultAlignment(); }

// Makes the value the column's own even if it equals the default, so a later change of the field's
// alignment no longer shows through. Colour, read-only and check boxes work the same way.
void TZevColumn::SetAlignment(TAlignment value)
{
    if (assigned_.Contains(cvAlignment) && value == alignment_) return;
    storeAlignment(value);
}

void TZevColumn::storeAlignment(TAlignment value)
{
    alignment_ = value;
    assigned_ << cvAlignment;
    notify(false);
}

TColor TZevColumn::Color() const { return assigned_.Contains(cvColor) ? color_ : DefaultColor(); }

void TZevColumn::SetColor(TColor value)
{
    if (assigned_.Contains(cvColor) && value == color_) return;
    color_ = value;
    assigned_ << cvColor;
    notify(false);
}

// As with the title, font_ mirrors the default until it becomes the column's own, so the pointer
// stays valid and reading it does not set cvFont.
TFont* TZevColumn::Font() const
{
    if (!assigned_.Contains(cvFont)) {
        const TFont* def = DefaultFont();
        if (def != font_.get() && def->Handle() != font_->Handle()) CopyFontQuietly(*font_, *def);
    }
    return font_.get();
}

void TZevColumn::SetFont(const TFont* font)
{
    if (!font || font == font_.get()) return;
    const bool same = font->Handle() == font_->Handle() && font->Color() == font_->Color();
    font_->Assign(*font);
    if (same) fontChanged(nullptr);
}

// The title is checked because the handler is connected before the title is created. The title may
// use the column's font as its default and has to follow it.
void TZevColumn::fontChanged(TObject*)
{
    assigned_ << cvFont;
    if (title_) title_->RefreshDefaultFont();
    notify(false);
}

void TZevColumn::RefreshDefaultFont()
{
    if (assigned_.Contains(cvFont)) return;
    const TFont* def = DefaultFont();
    if (def != font_.get()) CopyFontQuietly(*font_, *def);
    if (title_) title_->RefreshDefaultFont();
}

TImeMode TZevColumn::ImeMode() const { return assigned_.Contains(cvImeMode) ? imeMode_ : DefaultImeMode(); }

void TZevColumn::SetImeMode(TImeMode value)
{
    // A value equal to the default is not taken over while the column has none of its own, so the
    // column keeps following the grid. Once it has one, each new value is stored, even one equal
    // to the default.
    if (assigned_.Contains(cvImeMode) || value != DefaultImeMode()) {
        imeMode_ = value;
        assigned_ << cvImeMode;
    }
    notify(false);
}

TImeName TZevColumn::ImeName() const { return assigned_.Contains(cvImeName) ? imeName_ : DefaultImeName(); }

void TZevColumn::SetImeName(const TImeName& value)
{
    if (assigned_.Contains(cvImeName) || value != DefaultImeName()) {
        imeName_ = value;
        assigned_ << cvImeName;
    }
    notify(false);
}

bool TZevColumn::ReadOnly() const { return assigned_.Contains(cvReadOnly) ? readOnly_ : DefaultReadOnly(); }

void TZevColumn::SetReadOnly(bool value)
{
    if (assigned_.Contains(cvReadOnly) && value == readOnly_) return;
    storeReadOnly(value);
}

void TZevColumn::storeReadOnly(bool value)
{
    readOnly_ = value;
    assigned_ << cvReadOnly;
    notify(false);
}

int TZevColumn::Width() const { return assigned_.Contains(cvWidth) ? width_ : DefaultWidth(); }

// Setting the default width leaves the column without its own, so it still follows the field and
// the font. An own width is kept even when it equals the default.
void TZevColumn::SetWidth(int value)
{
    if (assigned_.Contains(cvWidth) || value != DefaultWidth()) storeWidth(value);
    notify(false);
}

// Bounds of 0 or less are switched off. The minimum is applied last and wins if it exceeds the
// maximum. With bounds 40 and 100, 150 becomes 100 and 20 becomes 40.
void TZevColumn::storeWidth(int value)
{
    if (maxWidth_ > 0 && value > maxWidth_) value = maxWidth_;
    if (minWidth_ > 0 && value < minWidth_) value = minWidth_;
    width_ = value;
    assigned_ << cvWidth;
}

// Tells what a proposed width would become under the bounds without storing anything.
int TZevColumn::AllowableWidth(int W) const
{
    if (minWidth_ > 0 && W < minWidth_) return minWidth_;
    if (maxWidth_ > 0 && maxWidth_ < W) return maxWidth_;
    return W;
}

void TZevColumn::SetMinWidth(int value)
{
    if (value == minWidth_) return;
    // The bound is stored first, because SetWidth limits against it. Raising the minimum from 0 to
    // 80 on a column 64 wide widens it to 80 and makes that its own width.
    minWidth_ = value;
    if (value > 0 && value > Width()) SetWidth(value);
    notify(false);
}

void TZevColumn::SetMaxWidth(int value)
{
    if (value == maxWidth_) return;
    maxWidth_ = value;
    // A width above the new maximum is pulled down and becomes the column's own; a narrower one is
    // left alone.
    if (value > 0 && value < Width()) SetWidth(value);
    notify(false);
}

bool TZevColumn::WordWrap() const { return assigned_.Contains(cvWordWrap) ? wordWrap_ : DefaultWordWrap(); }

void TZevColumn::SetWordWrap(bool value)
{
    // While loading, the value is kept even if it equals the default, because the default depends
    // on the field, which may not be bound yet.
    if (assigned_.Contains(cvWordWrap) || value != DefaultWordWrap() || gridLoading()) {
        wordWrap_ = value;
        assigned_ << cvWordWrap;
    }
    notify(false);
}

QString TZevColumn::LookupDisplayFields() const
{
    return assigned_.Contains(cvLookupDisplayFields) ? lookupDisplayFields_ : DefaultLookupDisplayFields();
}

void TZevColumn::SetLookupDisplayFields(const QString& value)
{
    if (assigned_.Contains(cvLookupDisplayFields) || value != DefaultLookupDisplayFields()) {
        lookupDisplayFields_ = value;
        assigned_ << cvLookupDisplayFields;
    }
    notify(false);
}

bool TZevColumn::Checkboxes() const { return assigned_.Contains(cvCheckboxes) ? checkboxes_ : DefaultCheckboxes(); }

void TZevColumn::SetCheckboxes(bool value)
{
    if (assigned_.Contains(cvCheckboxes) && value == checkboxes_) return;
    checkboxes_ = value;
    assigned_ << cvCheckboxes;
    notify(false);
}

void TZevColumn::SetAutoFitColWidth(bool value)
{
    if (value == autoFitColWidth_) return;
    autoFitColWidth_ = value;
    TCustomDBGridEh* grid = GetGrid();
    // In a running grid that fits its columns, switching the option either way starts again from
    // the remembered width instead of the last fitted one.
    if (grid && grid->AutoFitColWidths() && !grid->loading() && !grid->designing()) SetWidth(initWidth_);
    notify(false);
}

// Simple setters that report a change only if the value differs. None of these values has a
// default from the grid or the field, so no assigned_ flag is involved.
#define MW_COLUMN_SETTER(Name, Type, field)        \
    void TZevColumn::Set##Name(Type value)         \
    {                                              \
        if (value == field) return;                \
        field = value;                             \
        notify(false);                             \
    }
MW_COLUMN_SETTER(ButtonStyle, TColumnButtonStyleEh, buttonStyle_)
MW_COLUMN_SETTER(AlwaysShowEditButton, bool, alwaysShowEditButton_)
MW_COLUMN_SETTER(DropDownWidth, int, dropDownWidth_)
MW_COLUMN_SETTER(AutoDropDown, bool, autoDropDown_)
#undef MW_COLUMN_SETTER

void TZevColumn::SetEndEllipsis(bool value)
{
    endEllipsis_ = value;
    notify(false);
}

void TZevColumn::SetVisible(bool value)
{
    if (value == visible_) return;
    visible_ = value;
    notify(true);
}

// The list is created on first access, so merely reading it leaves an empty list behind. Code in
// this class therefore tests pickList_ directly to tell whether there is one.
TStrings* TZevColumn::PickList() const
{
    if (!pickList_) pickList_ = std::make_unique<TStrings>();
    return pickList_.get();
}

void TZevColumn::SetPickList(const TStrings* value)
{
    if (!value) {
        pickList_.reset();
        return;
    }
    PickList()->Assign(*value);
}

TStrings* TZevColumn::KeyList() const
{
    if (!keyList_) keyList_ = std::make_unique<TStrings>();
    return keyList_.get();
}

// Null drops the list. Otherwise the strings are copied, so the caller keeps its own list.
void TZevColumn::SetKeyList(const TStrings* value)
{
    if (!value) {
        keyList_.reset();
        return;
    }
    KeyList()->Assign(*value);
    if (TCustomDBGridEh* grid = GetGrid()) grid->Invalidate();
}

void TZevColumn::SetPopupMenu(TPopupMenu* value)
{
    popupMenu_ = value;
    TCustomDBGridEh* grid = GetGrid();
    // The menu is not owned. The grid asks to be told when it is destroyed, so that the pointer
    // can be dropped in time.
    if (value && grid) value->FreeNotification(grid);
}

void TZevColumn::SetImageList(TImageList* value)
{
    imageList_ = value;
    TCustomDBGridEh* grid = GetGrid();
    if (value && grid) value->FreeNotification(grid);
    if (grid) grid->Invalidate();
}

void TZevColumn::SetNotInKeyListIndex(int value)
{
    if (value == notInKeyListIndex_) return;
    notInKeyListIndex_ = value;
    if (TCustomDBGridEh* grid = GetGrid()) grid->Invalidate();
}

void TZevColumn::SetTitle(const TColumnTitleEh& value) { title_->Assign(value); }
void TZevColumn::SetFooter(const TColumnFooterEh& value) { footer_->Assign(value); }
void TZevColumn::SetFooters(const TColumnFootersEh& value) { footers_->Assign(value); }

void TZevColumn::SetGlyphCheck(const TBitmap* value)
{
    if (!value || value == glyphCheck_.get()) return;
    glyphCheck_->Assign(*value);
    if (TCustomDBGridEh* grid = GetGrid()) grid->Invalidate();
}

void TZevColumn::SetGlyphUnCheck(const TBitmap* value)
{
    if (!value || value == glyphUnCheck_.get()) return;
    glyphUnCheck_->Assign(*value);
    if (TCustomDBGridEh* grid = GetGrid()) grid->Invalidate();
}

bool TZevColumn::IsAlignmentStored() const { return assigned_.Contains(cvAlignment) && alignment_ != DefaultAlignment(); }
bool TZevColumn::IsColorStored() const { return assigned_.Contains(cvColor) && color_ != DefaultColor(); }
bool TZevColumn::IsFontStored() const { return assigned_.Contains(cvFont); }
bool TZevColumn::IsImeModeStored() const { return assigned_.Contains(cvImeMode) && imeMode_ != DefaultImeMode(); }
bool TZevColumn::IsImeNameStored() const { return assigned_.Contains(cvImeName) && imeName_ != DefaultImeName(); }
bool TZevColumn::IsReadOnlyStored() const { return assigned_.Contains(cvReadOnly) && readOnly_ != DefaultReadOnly(); }
bool TZevColumn::IsWidthStored() const { return assigned_.Contains(cvWidth) && width_ != DefaultWidth(); }
bool TZevColumn::IsWordWrapStored() const { return assigned_.Contains(cvWordWrap) && wordWrap_ != DefaultWordWrap(); }
bool TZevColumn::IsLookupDisplayFieldsStored() const
{
    return assigned_.Contains(cvLookupDisplayFields) && lookupDisplayFields_ != DefaultLookupDisplayFields();
}
// Reported for storing even if it equals the default, unlike the flags above.
bool TZevColumn::IsCheckboxesStored() const { return assigned_.Contains(cvCheckboxes); }

// ---- copy and reset --------------------------------------------------------------------------

void TZevColumn::Assign(const TPersistent& source)
{
    auto* other = dynamic_cast<const TZevColumn*>(&source);
    if (!other) return TCollectionItem::Assign(source);
    if (other == this) return;
    TCollection* collection = Collection();
    if (collection) collection->BeginUpdate();
    try {
        // Starts from defaults, because only the source's own values are copied below; earlier own
        // values of this column would otherwise survive.
        RestoreDefaults();
        // The field comes before the values, since several setters compare with defaults that
        // depend on it. It also resets initWidth_, which is why the source's value is copied only
        // later.
        SetFieldName(other->FieldName());
        const TColumnEhValues theirs = other->assigned_;
        if (theirs.Contains(cvColor)) SetColor(other->Color());
        if (theirs.Contains(cvWidth)) SetWidth(other->Width());
        if (theirs.Contains(cvFont)) SetFont(other->Font());
        if (theirs.Contains(cvImeMode)) SetImeMode(other->ImeMode());
        if (theirs.Contains(cvImeName)) SetImeName(other->ImeName());
        if (theirs.Contains(cvAlignment)) SetAlignment(other->Alignment());
        if (theirs.Contains(cvReadOnly)) SetReadOnly(other->ReadOnly());
        title_->Assign(*other->title_);
        SetDropDownRows(other->DropDownRows());
        SetButtonStyle(other->ButtonStyle());
        // Reads the member rather than PickList(), which would create an empty list in the source.
        // A missing list thus stays missing in the copy; the key list is handled likewise.
        SetPickList(other->pickList_.get());
        SetPopupMenu(other->PopupMenu());
        // Has to be set before SetAutoFitColWidth, which may apply it as the current width.
        initWidth_ = other->initWidth_;
        SetAutoFitColWidth(other->AutoFitColWidth());
        SetEndEllipsis(other->EndEllipsis());
        SetDropDownWidth(other->DropDownWidth());
        if (theirs.Contains(cvLookupDisplayFields)) SetLookupDisplayFields(other->LookupDisplayFields());
        SetAutoDropDown(other->AutoDropDown());
        SetAlwaysShowEditButton(other->AlwaysShowEditButton());
        // Passed on without asking whether the source owns it: the setter keeps it as an own value
        // only if it differs from the default here or the column already has one.
        SetWordWrap(other->WordWrap());
        footer_->Assign(*other->footer_);
        SetKeyList(other->keyList_.get());
        if (theirs.Contains(cvCheckboxes)) SetCheckboxes(other->Checkboxes());
        SetIncrement(other->Increment());
        SetToolTips(other->ToolTips());
        footers_->Assign(*other->footers_);
    } catch (...) {
        if (collection) collection->EndUpdate();
        throw;
    }
    if (collection) collection->EndUpdate();
}

void TZevColumn::RestoreDefaults()
{
    const bool fontAssigned = assigned_.Contains(cvFont);
    // The title goes first, because its flags are in the same set. After Clear it could no longer
    // tell that it had its own font, and would not report the change.
    title_->RestoreDefaults();
    assigned_.Clear();
    RefreshDefaultFont();
    pickList_.reset();
    buttonStyle_ = cbsAuto;
    notify(fontAssigned);
    keyList_.reset();
}

// ---- kinds, texts and values -----------------------------------------------------------------

TColumnEhType TZevColumn::GetColumnType() const
{
    // The order decides: check boxes beat a lookup field, which beats the lists. A filled key list
    // with an image list gives ctKeyImageList even if a pick list exists. With keys, an empty pick
    // list is enough for ctKeyPickList; keys alone leave the column ctCommon.
    if (Checkboxes()) return ctCheckboxes;
    TField* field = Field();
    if (field && field->Lookup()) return ctLookupField;
    const bool hasKeys = keyList_ && keyList_->Count() > 0;
    if (pickList_ && pickList_->Count() > 0 && !hasKeys) return ctPickList;
    if (hasKeys && imageList_) return ctKeyImageList;
    if (hasKeys && pickList_) return ctKeyPickList;
    return ctCommon;
}

QString TZevColumn::DisplayText() const
{
    TField* field = Field();
    if (!field) return {};
    if (keyList_ && keyList_->Count() > 0) {
        // Keys and picks are paired by position. With keys 1, 2, 3 and picks Low, High, the text 2
        // shows High. The text 3 has no pick and falls back to notInKeyListIndex_: Low for 0,
        // nothing for -1.
        const int picks = pickList_ ? pickList_->Count() : 0;
        const int n = keyList_->IndexOf(QString::fromStdString(field->Text()));
        if (n >= 0 && n < picks) return pickList_->Strings(n);
        if (notInKeyListIndex_ >= 0 && notInKeyListIndex_ < picks) return pickList_->Strings(notInKeyListIndex_);
        return {};
    }
    TCustomDBGridEh* grid = GetGrid();
    // A memo field's full text is shown only if the grid asks for it; otherwise the field's own
    // display text is used.
    if (grid && grid->DrawMemoText() && field->DataType() == ftMemo) return QString::fromStdString(field->AsString());
    return QString::fromStdString(field->DisplayText());
}

// Checks without changing any state whether the value may be edited, and hands back the field that
// the write depends on. That can be null, so callers must look at the result first.
bool TZevColumn::modifiable(TField*& tested) const
{
    TCustomDBGridEh* grid = GetGrid();
    bool result = true;
    if (grid) result = !grid->ReadOnly() && grid->DataLink()->Active() && !grid->DataLink()->ReadOnly;
    result = result && !ReadOnly();
    TField* field = Field();
    tested = field;
    if (!field) return false;
    if (field->Lookup()) {
        if (field->KeyFields.empty()) return false;
        // A lookup field takes its value from its key field, so the key is what has to be
        // modifiable. Without key fields there is nothing to write to.
        tested = field->DataSet()->FieldByName(field->KeyFields);
    }
    if (!result) return false;
    if (!tested->CanModify()) return false;
    // A blob counts as editable only if it has a handler that turns entered text into its value.
    if (tested->IsBlob() && !tested->OnSetText) return false;
    return !grid || grid->AllowedOperationUpdate();
}

// With TryEdit it also puts the dataset into edit mode and reports whether that worked, so a true
// result then means that writing can begin. Without a grid it only tests.
bool TZevColumn::CanModify(bool TryEdit)
{
    TField* tested = nullptr;
    bool result = modifiable(tested);
    TCustomDBGridEh* grid = GetGrid();
    if (TryEdit && result && grid) {
        grid->DataLink()->Edit();
        result = grid->DataLink()->Editing();
        if (result) grid->DataLink()->Modified();
    }
    return result;
}

void TZevColumn::SetNextFieldValue(double Increment)
{
    TField* tested = nullptr;
    if (!modifiable(tested)) return;
    TCustomDBGridEh* grid = GetGrid();
    // Stepping needs the grid's data link to enter edit mode, so a column without a grid does
    // nothing.
    if (!grid) return;
    grid->DataLink()->Edit();
    if (!grid->DataLink()->Editing()) return;
    grid->DataLink()->Modified();

    // Lists and lookups use only the sign of the increment and move by one entry; a plain numeric
    // field adds its full amount.
    const bool forward = Increment > 0;
    TField* field = Field();
    switch (GetColumnType()) {
    case ctCheckboxes:
        // A grayed box becomes checked, so stepping alternates between the two definite states and
        // does not return to grayed.
        SetCheckboxState(GetCheckboxState() == cbChecked ? cbUnchecked : cbChecked);
        break;
    case ctKeyPickList:
    case ctKeyImageList:
        // The keys are stepped, not the shown picks, because the key is what the field stores.
        stepList(*keyList_, forward);
        break;
    case ctPickList:
        stepList(*pickList_, forward);
        break;
    case ctLookupField:
        stepLookup(forward);
        break;
    case ctCommon:
        if (isNumericType(field->DataType())) {
            // An empty field starts at 0 whatever the step: with an increment of 5 it is -5 + 5. A
            // field holding 10 becomes 15.
            const double value = (field->IsNull() ? -Increment : field->AsFloat()) + Increment;
            try {
                field->SetValue(Variant(value));
            } catch (const EDatabaseError&) {
                // The field keeps its value (out of its range, refused by a handler).
            }
        }
        break;
    }
}

void TZevColumn::stepList(const TStrings& list, bool forward)
{
    const int count = list.Count();
    if (count == 0) return;
    TField* field = Field();
    const int n = list.IndexOf(QString::fromStdString(field->Text()));
    int next;
    // Wraps round at both ends. In a list of three, index 2 goes forward to 0 and index 0 goes
    // back to 2. A text not in the list gives -1 and enters at the first entry going forward, at
    // the last going back.
    if (forward) next = (n < 0 || n == count - 1) ? 0 : n + 1;
    else next = n <= 0 ? count - 1 : n - 1;
    field->SetText(list.Strings(next).toStdString());
}

void TZevColumn::stepLookup(bool forward)
{
    TField* field = Field();
    TDataSet* lookup = field->LookupDataSet;
    if (!lookup) return;
    TField* key = field->DataSet()->FieldByName(field->KeyFields);
    if (key->IsNull()) {
        // Without a key, or with one that the lookup dataset does not contain, stepping starts at
        // its first record in either direction.
        lookup->First();
    } else if (!lookup->Locate(field->LookupKeyFields, Variant(key->Text()), 0)) {
        lookup->First();
    } else if (forward) {
        lookup->Next();
        // Eof turns true when Next finds no further record, so stepping on from the last one wraps
        // to the first; Prior and Bof mirror this.
        if (lookup->Eof()) lookup->First();
    } else {
        lookup->Prior();
        if (lookup->Bof()) lookup->Last();
    }
    // The key is stored along with the shown result so that both name the same record. The lookup
    // dataset's own position has moved as well and is not restored.
    key->SetText(lookup->FieldByName(field->LookupKeyFields)->AsString());
    field->SetText(lookup->FieldByName(field->LookupResultField)->Text());
}

TCheckBoxState TZevColumn::GetCheckboxState() const
{
    TField* field = Field();
    if (!field) return cbUnchecked;
    // Null is tested first, so it shows as grayed for Boolean fields too.
    if (field->IsNull()) return cbGrayed;
    if (field->DataType() == ftBoolean) return field->AsBoolean() ? cbChecked : cbUnchecked;
    const QString text = QString::fromStdString(field->Text());
    const int entries = keyList_ ? keyList_->Count() : 0;
    // The first key entry holds the texts for checked, the second those for unchecked. With the
    // entries "Y;Yes" and "N;No", the text no is unchecked and a text such as Maybe is grayed.
    if (entries >= 1 && matchesItem(text, keyList_->Strings(0))) return cbChecked;
    if (entries >= 2 && matchesItem(text, keyList_->Strings(1))) return cbUnchecked;
    return cbGrayed;
}

void TZevColumn::SetCheckboxState(TCheckBoxState Value)
{
    TField* field = Field();
    if (!field) return;
    // Grayed is written as null, the same state that GetCheckboxState reads back as grayed.
    if (Value == cbGrayed) {
        field->Clear();
    } else if (field->DataType() == ftBoolean) {
        field->SetAsBoolean(Value == cbChecked);
    } else {
        const int entry = Value == cbChecked ? 0 : 1;
        QString text;
        // The first item of the entry is what gets stored: "Y;Yes" writes Y. If the entry is
        // missing, the text stays empty.
        if (keyList_ && keyList_->Count() > entry) text = checkItems(keyList_->Strings(entry)).value(0);
        field->SetText(text.toStdString());
    }
}

// A row outside the footer list, negative ones included, falls back to the single footer, so the
// result is there for any row. The column keeps ownership.
TColumnFooterEh* TZevColumn::UsedFooter(int Row) const
{
    if (Row >= 0 && Row < footers_->Count()) return footers_->Items(Row);
    return footer_.get();
}

void TZevColumn::EnsureSumValue()
{
    if (footer_) footer_->EnsureSumValue();
    if (footers_)
        for (int i = 0; i < footers_->Count(); ++i) footers_->Items(i)->EnsureSumValue();
}

// ---- custom editor control -------------------------------------------------------------------

void TZevColumn::SetCustomControl(TWinControl* value)
{
    // The old control gets its handler back before the new one's is read. If the same control is
    // set again, the saved handler would otherwise be this column's own, and the key handler would
    // call itself without end.
    if (auto* edit = dynamic_cast<TCustomMaskEdit*>(customControl_)) edit->OnKeyDown = savedKeyDown_;
    savedKeyDown_ = {};
    if (value) {
        value->Hide();
        // Check boxes and a custom control exclude each other; false becomes the column's own
        // value, so a Boolean field no longer turns them on.
        SetCheckboxes(false);
        if (TCustomDBGridEh* grid = GetGrid()) value->FreeNotification(grid);
        // Only mask edits get the key handling. Other controls are kept and shown without it.
        if (auto* edit = dynamic_cast<TCustomMaskEdit*>(value)) {
            if (edit->OnKeyDown) savedKeyDown_ = edit->OnKeyDown;
            edit->OnKeyDown = TKeyEvent(this, &TZevColumn::CustomControlNewKeyDown);
        }
    }
    customControl_ = value;
}

void TZevColumn::detachCustomControl()
{
    // The control may outlive the column: it must not call into it afterwards.
    if (auto* edit = dynamic_cast<TCustomMaskEdit*>(customControl_)) {
        // The saved handler goes back only if this column's is still in place; one that was
        // installed later by other code must not be overwritten.
        if (edit->OnKeyDown == TKeyEvent(this, &TZevColumn::CustomControlNewKeyDown)) edit->OnKeyDown = savedKeyDown_;
    }
    savedKeyDown_ = {};
    customControl_ = nullptr;
}

void TZevColumn::CustomControlNewKeyDown(TObject* Sender, TKey& Key, TShiftState Shift)
{
    // Copied up front, because the moves below change focus and selection and could lead to
    // savedKeyDown_ being replaced before the call at the end.
    const TKeyEvent saved = savedKeyDown_;
    TCustomDBGridEh* grid = GetGrid();
    TDataSet* ds = grid ? grid->DataLink()->DataSet() : nullptr;
    if (grid && ds && ds->Active()) {
        enum { kNoBlank, kAppended, kInserted } blank = kNoBlank;
        // Notes before any move whether the user stands on an untouched new record, and whether it
        // lies at the end or between others, so that a column move can open one of the same kind
        // again.
        if (ds->State() == dsInsert && !ds->Modified()) blank = ds->Eof() ? kAppended : kInserted;

        TCustomMaskEdit* edit = nullptr;
        // An open drop-down list needs the arrow keys and Enter itself, so none of the moves below
        // apply and the key only reaches the saved handler.
        const bool popupKeys = IsComboWithPopupShowing(Sender);
        if (!popupKeys) edit = dynamic_cast<TCustomMaskEdit*>(Sender);

        if (!popupKeys) {
            TDBGridColumnsEh* columns = grid->Columns();
            const int selected = grid->GetSelectedIndex();
            // Finds the next visible column from a start index in the direction of step, or -1 at
            // the edge, so hidden columns are skipped.
            auto visibleFrom = [columns](int from, int step) {
                for (int i = from; i >= 0 && i < columns->Count(); i += step)
                    if (columns->Items(i)->Visible()) return i;
                return -1;
            };
            auto appendAllowed = [&] {
                return !grid->ReadOnly() && grid->AllowedOperations().Contains(alopAppendEh);
            };
            // The record move of Enter and Down.
            auto nextRecord = [&] {
                // An untouched record inserted between others is dropped instead of moving on from
                // it. If the dataset then stands at its end and appending is allowed, a new record
                // is opened.
                if (ds->State() == dsInsert && !ds->Modified() && !ds->Eof()) ds->Cancel();
                else ds->Next();
                if (ds->Eof() && appendAllowed()) ds->Append();
            };
            enum { kNoMove, kColumnMove, kRecordMove } move = kNoMove;
            auto* senderControl = dynamic_cast<TControl*>(Sender);
            const int textLength = edit ? static_cast<int>(edit->Text().size()) : 0;

            switch (Key) {
            case VK_RETURN:
                if (!grid->OptionsEh().Contains(dghEnterAsTab)) break;
                // Enter goes to the next visible column; after the last one it returns to the
                // first visible column and moves to the next record.
                if (const int right = visibleFrom(selected + 1, 1); right >= 0) {
                    if (senderControl) senderControl->Hide();
                    grid->SetSelectedIndex(right);
                    move = kColumnMove;
                } else {
                    if (const int first = visibleFrom(0, 1); first >= 0) grid->SetSelectedIndex(first);
                    nextRecord();
                    move = kRecordMove;
                }
                break;
            case VK_LEFT:
                // The arrow leaves the cell only if the caret is at the start with nothing or
                // everything selected. In abc, selection start 0 with length 0 or 3 moves left,
                // while length 2 stays in the text.
                if (edit && selected > 0 && edit->SelStart() == 0 &&
                    (edit->SelLength() == 0 || edit->SelLength() == textLength)) {
                    if (const int left = visibleFrom(selected - 1, -1); left >= 0) {
                        edit->Hide();
                        grid->SetSelectedIndex(left);
                        move = kColumnMove;
                    }
                }
                break;
            case VK_RIGHT:
                // The mirror case: in abc the caret behind the c, or the whole text selected,
                // moves right. A selection of only bc, start 1 and length 2, also ends at 3 but
                // stays in the edit.
                if (edit && edit->SelStart() + edit->SelLength() == textLength &&
                    (edit->SelStart() == 0 || edit->SelStart() == textLength)) {
                    if (const int right = visibleFrom(selected + 1, 1); right >= 0) {
                        edit->Hide();
                        grid->SetSelectedIndex(right);
                        move = kColumnMove;
                    }
                }
                break;
            case VK_UP:
                // Dropping the untouched record at the end is the whole upward move here, so Prior
                // is not called as well.
                if (ds->State() == dsInsert && !ds->Modified() && ds->Eof()) ds->Cancel();
                else ds->Prior();
                move = kRecordMove;
                break;
            case VK_DOWN:
                nextRecord();
                move = kRecordMove;
                break;
            default:
                break;
            }

            const bool alwaysEditor = grid->Options().Contains(dgAlwaysShowEditor);
            if (move == kColumnMove) {
                // The blank record is opened again after the column change, so the user can go on
                // through its cells before typing anything.
                if (blank == kAppended) ds->Append();
                else if (blank == kInserted) ds->Insert();
                // The control that had the focus has just been hidden, so the grid takes it before
                // an editor is opened in the new column.
                grid->SetFocus();
                if (alwaysEditor) {
                    grid->SetEditorMode(true);
                    const int now = grid->GetSelectedIndex();
                    // The new column may have a custom control of its own, which is preferred to
                    // the grid's in-place editor. Selecting all lets typing replace the value, and
                    // lets an arrow key move on at once.
                    TWinControl* control = now >= 0 && now < columns->Count() ? columns->Items(now)->CustomControl() : nullptr;
                    if (control) {
                        control->SetFocus();
                        if (auto* e = dynamic_cast<TCustomEdit*>(control)) e->SelectAll();
                    } else if (grid->InplaceEditor()) {
                        grid->InplaceEditor()->SelectAll();
                    }
                }
            } else if (move == kRecordMove && alwaysEditor) {
                grid->SetEditorMode(true);
                // A record move keeps the column unless Enter wrapped round, so the same control
                // takes the focus again if it is still visible; otherwise the in-place editor
                // does.
                if (senderControl && senderControl->Visible()) {
                    if (auto* w = dynamic_cast<TWinControl*>(senderControl)) w->SetFocus();
                } else if (grid->InplaceEditor()) {
                    grid->InplaceEditor()->SetFocus();
                    grid->InplaceEditor()->SelectAll();
                }
            }
        }
    }
    // The earlier handler runs last and also after a move, with Key unchanged, so it sees keys
    // that have already been acted on.
    if (saved) saved(Sender, Key, Shift);
}

}  // namespace controls
