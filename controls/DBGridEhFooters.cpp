// Footer settings of the columns: own values over the grid's footer defaults and what each
// footer shows.
#include "controls/DBGridEh.h"

using namespace vcl;

namespace controls {

// ---- TColumnFooterEh ---------------------------------------------------------------------------

TColumnFooterEh::TColumnFooterEh(TCollection* collection) : TCollectionItem(collection)
{
    // A footer in a column's collection finds its column through that collection. In another kind
    // of collection no column is set here, which is why the methods below test column_ before
    // using it.
    if (auto* footers = dynamic_cast<TColumnFootersEh*>(collection)) column_ = footers->Column();
    init();
    invalidateGridFooter();
}

// A footer that stands alone, outside a collection, with its column given directly. No repaint is
// asked for here.
TColumnFooterEh::TColumnFooterEh(TZevColumn* column) : TCollectionItem(nullptr), column_(column) { init(); }

void TColumnFooterEh::init()
{
    font_ = std::make_unique<TFont>();
    // font_ has to exist before this call, since DefaultFont falls back to it when there is no
    // column. OnChange is hooked up only afterwards: otherwise this first copy would run
    // fontChanged and mark the default font as the footer's own.
    font_->Assign(*DefaultFont());
    font_->OnChange = TNotifyEvent(this, &TColumnFooterEh::fontChanged);
}

TColumnFooterEh::~TColumnFooterEh()
{
    invalidateGridFooter();
    // The aggregate lives in the grid's sum list, not in the footer, so it would stay there and go
    // on being computed if it were not freed here.
    freeAggregate();
}

void TColumnFooterEh::invalidateGridFooter() const
{
    TCustomDBGridEh* grid = column_ ? column_->GetGrid() : nullptr;
    // A grid already being destroyed is left alone, as its rows can no longer be repainted.
    if (grid && !grid->ComponentState.Contains(csDestroying)) grid->InvalidateFooter();
}

void TColumnFooterEh::notify(bool allItems)
{
    if (column_) column_->notify(allItems);
}

void TColumnFooterEh::Assign(const TPersistent& source)
{
    auto* other = dynamic_cast<const TColumnFooterEh*>(&source);
    if (!other) return TCollectionItem::Assign(source);
    if (other == this) return;
    // Alignment, colour and font are taken over only where the source has its own. For the others
    // this footer keeps what it has, so that a default of the source does not become a fixed value
    // here.
    if (other->assigned_.Contains(cvFooterAlignment)) SetAlignment(other->Alignment());
    if (other->assigned_.Contains(cvFooterColor)) SetColor(other->Color());
    if (other->assigned_.Contains(cvFooterFont)) SetFont(other->Font());
    SetEndEllipsis(other->EndEllipsis());
    // The type comes before the field name: it may create the aggregate under the old name, and
    // SetFieldName then points that aggregate at the new one.
    SetValueType(other->ValueType());
    SetFieldName(other->FieldName());
    SetValue(other->Value());
    SetWordWrap(other->WordWrap());
}

TAlignment TColumnFooterEh::DefaultAlignment() const
{
    // The alignment comes from the field, not from the column's own setting; without a field it is
    // left.
    TField* field = column_ ? column_->Field() : nullptr;
    return field ? field->Alignment() : taLeftJustify;
}

TColor TColumnFooterEh::DefaultColor() const
{
    TCustomDBGridEh* grid = column_ ? column_->GetGrid() : nullptr;
    return grid ? grid->FooterColor() : clWindow;
}

TFont* TColumnFooterEh::DefaultFont() const
{
    if (TCustomDBGridEh* grid = column_ ? column_->GetGrid() : nullptr) return grid->FooterFont();
    // Without a grid the column's font is the default, and without a column the footer's own. That
    // last case is why callers compare the result with font_ before copying.
    return column_ ? column_->Font() : font_.get();
}

TAlignment TColumnFooterEh::Alignment() const
{
    return assigned_.Contains(cvFooterAlignment) ? alignment_ : DefaultAlignment();
}

void TColumnFooterEh::SetAlignment(TAlignment value)
{
    // Setting the value that is already the default still counts as a choice. If the field gives
    // right alignment and right is set here, the footer stays right-aligned when the field later
    // changes.
    if (assigned_.Contains(cvFooterAlignment) && value == alignment_) return;
    alignment_ = value;
    assigned_ << cvFooterAlignment;
    notify(false);
}

TColor TColumnFooterEh::Color() const { return assigned_.Contains(cvFooterColor) ? color_ : DefaultColor(); }

void TColumnFooterEh::SetColor(TColor value)
{
    if (assigned_.Contains(cvFooterColor) && value == color_) return;
    color_ = value;
    assigned_ << cvFooterColor;
    notify(false);
}

TFont* TColumnFooterEh::Font() const
{
    if (!assigned_.Contains(cvFooterFont)) {
        const TFont* def = DefaultFont();
        // While no own font is set, font_ is only a copy of the default and is refreshed on
        // reading. The colour is compared separately because the handle does not cover it. A plain
        // Assign would run fontChanged and turn the default into an own font.
        if (def != font_.get() && (def->Handle() != font_->Handle() || def->Color() != font_->Color()))
            CopyFontQuietly(*font_, *def);
    }
    return font_.get();
}

void TColumnFooterEh::SetFont(const TFont* font)
{
    if (!font || font == font_.get()) return;
    const bool same = font->Handle() == font_->Handle() && font->Color() == font_->Color();
    font_->Assign(*font);
    // Assigning a font that looks the same may raise no change event, so the handler is called
    // directly to mark the font as the footer's own.
    if (same) fontChanged(nullptr);
}

void TColumnFooterEh::fontChanged(TObject*)
{
    // Also reached when a caller changes the object returned by Font(), so editing that font in
    // place is enough to make it an own one.
    assigned_ << cvFooterFont;
    notify(true);
}

void TColumnFooterEh::SetEndEllipsis(bool value)
{
    endEllipsis_ = value;
    notify(false);
}

void TColumnFooterEh::SetValue(const QString& value)
{
    value_ = value;
    notify(false);
}

void TColumnFooterEh::SetWordWrap(bool value)
{
    wordWrap_ = value;
    notify(false);
}

void TColumnFooterEh::SetFieldName(const QString& value)
{
    fieldName_ = value;
    // An existing aggregate must follow the new name, or the footer would go on summing the old
    // field.
    if (column_) column_->EnsureSumValue();
    notify(false);
}

void TColumnFooterEh::SetValueType(TFooterValueType value)
{
    if (value == valueType_) return;
    valueType_ = value;
    if (column_) column_->EnsureSumValue();
    notify(false);
}

void TColumnFooterEh::RestoreDefaults()
{
    // Read before the set is cleared; it decides whether the column is told of a change to all
    // items, as a font change is, or just to one.
    const bool fontAssigned = assigned_.Contains(cvFooterFont);
    assigned_.Clear();
    const TFont* def = DefaultFont();
    if (def != font_.get()) CopyFontQuietly(*font_, *def);
    notify(fontAssigned);
}

TDBSumCollection* TColumnFooterEh::sumCollection() const
{
    TCustomDBGridEh* grid = column_ ? column_->GetGrid() : nullptr;
    // A grid being torn down frees its sum list with everything in it.
    if (!grid || !grid->SumList() || grid->ComponentState.Contains(csDestroying)) return nullptr;
    return grid->SumList()->SumCollection();
}

TDBSum* TColumnFooterEh::Aggregate() const
{
    // The aggregate is remembered by its ID, not by pointer, because others can free it too, as
    // EnsureFooterValueType does. A stale ID then simply finds nothing; -1 means that there is
    // none.
    TDBSumCollection* sums = aggregateId_ >= 0 ? sumCollection() : nullptr;
    return sums ? static_cast<TDBSum*>(sums->FindItemID(aggregateId_)) : nullptr;
}

void TColumnFooterEh::freeAggregate()
{
    if (TDBSum* aggregate = Aggregate()) Free(aggregate);
    aggregateId_ = -1;
}

void TColumnFooterEh::EnsureSumValue()
{
    // Brings the aggregate in line with the value type: it is created when first needed,
    // retargeted when type or field changes, and freed when the footer shows neither a sum nor a
    // count. Without a grid nothing happens, and the sum collection being there implies a column,
    // so column_ needs no test below.
    TDBSumCollection* sums = sumCollection();
    if (!sums) return;
    const QString name = fieldName_.isEmpty() ? column_->FieldName() : fieldName_;
    TDBSum* aggregate = Aggregate();
    if (!aggregate) {
        if (valueType_ != fvtSum && valueType_ != fvtCount) return;
        sums->BeginUpdate();
        try {
            aggregate = sums->Add();
            // The ID is stored before the setters run, so if one of them throws, the footer still
            // knows the new entry and can free it later.
            aggregateId_ = aggregate->ID();
            aggregate->SetGroupOperation(valueType_ == fvtSum ? goSum : goCount);
            if (valueType_ == fvtSum) aggregate->SetFieldName(name);
        } catch (...) {
            sums->EndUpdate();
            throw;
        }
        sums->EndUpdate();
        return;
    }
    switch (valueType_) {
    case fvtSum:
        // Operation and field change within one update, so the list need not act on a half-changed
        // entry, such as the new operation with the old field.
        sums->BeginUpdate();
        aggregate->SetGroupOperation(goSum);
        aggregate->SetFieldName(name);
        sums->EndUpdate();
        break;
    case fvtCount:
        sums->BeginUpdate();
        aggregate->SetGroupOperation(goCount);
        // Counts carry no field name; GetFooterValue looks them up with an empty one.
        aggregate->SetFieldName(QString());
        sums->EndUpdate();
        break;
    default:
        freeAggregate();
        break;
    }
}

bool TColumnFooterEh::IsAlignmentStored() const
{
    // An own alignment equal to the default is not stored: with a right-aligned field, an explicit
    // right is left out and an explicit left is written. The font is stored whenever it is set,
    // without comparing.
    return assigned_.Contains(cvFooterAlignment) && alignment_ != DefaultAlignment();
}
bool TColumnFooterEh::IsColorStored() const { return assigned_.Contains(cvFooterColor) && color_ != DefaultColor(); }
bool TColumnFooterEh::IsFontStored() const { return assigned_.Contains(cvFooterFont); }

// ---- TColumnFootersEh --------------------------------------------------------------------------

TColumnFootersEh::TColumnFootersEh(TZevColumn* column, TItemClass itemClass)
    : TCollection(itemClass, column), column_(column)
{
}

TColumnFootersEh::~TColumnFootersEh() = default;

// The cast relies on the item class given to the constructor being TColumnFooterEh or derived from
// it.
TColumnFooterEh* TColumnFootersEh::Add() { return static_cast<TColumnFooterEh*>(TCollection::Add()); }

TColumnFooterEh* TColumnFootersEh::Items(int index) const
{
    return static_cast<TColumnFooterEh*>(TCollection::Items(index));
}

// Copies the settings into the footer already at index; the item must exist and is not replaced.
void TColumnFootersEh::SetItems(int index, const TColumnFooterEh& footer) { Items(index)->Assign(footer); }

}  // namespace controls
