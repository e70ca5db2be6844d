/*
 * Implements the typed columns of a dataset: definitions describing a column, the field objects
 * built from them, and the conversions between a column's stored Variant and strings, numbers,
 * dates or bytes. A field keeps no copy of its value; typed getters read through GetRawValue and
 * typed setters end in SetRawValue, which talk to the owning dataset. SetRawValue is also where
 * edit state, read-only flag, OnValidate and OnChange are handled, so a new setter has to go
 * through it. CreateFieldForType picks the class for a data type, and TFieldDef::CreateField
 * configures the result and attaches it to a dataset. Structural changes such as name, kind, size
 * or dataset call CheckInactive first, while display properties may change on an open dataset and
 * are announced by PropertyChanged.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/db/DB.h"
#include "platform/db/DBConsts.h"

namespace vcl {

using namespace dbconsts;

namespace {

// Cuts a text to at most `size` bytes without splitting a UTF-8 character.
std::string cutToSize(const std::string& text, int size)
{
    // A size of zero or less means no limit, so a field without a declared size keeps its text
    // whole.
    if (size <= 0 || text.size() <= static_cast<size_t>(size)) return text;
    // text[n] is the first byte that would be dropped. If it is a continuation byte (10xxxxxx),
    // the cut lies inside a character, so n moves back to that character's lead byte. Example:
    // bytes 61 C3 A9 with size 2 start at A9, step back to C3 at n = 1, and return just 61.
    // Reading text[n] is in range because the text is longer than size here.
    size_t n = static_cast<size_t>(size);
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// Gives the name that TBlobField::GetText puts in parentheses. Types without a case of their own
// fall back to FieldTypeName.
std::string blobTypeName(TFieldType type)
{
    switch (type) {
    case ftMemo:
        return "Memo";
    case ftBlob:
        return "Blob";
    case ftGraphic:
        return "Graphic";
    case ftFmtMemo:
        return "FmtMemo";
    default:
        return FieldTypeName(type);
    }
}

// Judges one character without its position, so "1-2" passes; whether the whole text is a number
// is decided later by the parsing setters.
bool isNumberChar(char32_t c) { return c == '+' || c == '-' || (c >= '0' && c <= '9'); }

}  // namespace

// ---- TFieldDef / TFieldDefs ----------------------------------------------------------------

TField* TFieldDef::CreateField(TComponent* owner, TDataSet* dataSet) const
{
    // The name is already set when this returns, which SetDataSet below relies on for its
    // duplicate check.
    TField* field = CreateFieldForType(DataType, owner, Name);
    try {
        // For these types Size replaces the default from the field's constructor, such as 20 for
        // strings or 4 for BCD. Other classes keep what their constructor set.
        switch (DataType) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftBytes:
        case ftVarBytes:
        case ftGuid:
        case ftBCD:
        case ftFMTBcd:
            field->SetSize(Size);
            break;
        default:
            break;
        }
        // A BCD field takes the definition's precision as it is, while a float field takes it only
        // when positive and otherwise keeps its own default, which GetText needs for formatting.
        if (auto* bcd = dynamic_cast<TBCDField*>(field)) bcd->Precision = Precision;
        if (auto* fl = dynamic_cast<TFloatField*>(field); fl && Precision > 0) fl->Precision = Precision;
        field->SetRequired(Required());
        // Written straight to the member: the field has no dataset yet, so there is no one for
        // SetReadOnly to notify.
        field->readOnly_ = (Attributes & faReadonly) != 0;
        // Attaching comes last, so the dataset's list receives the field only once it is
        // configured. This step can throw, for example on a duplicate name.
        field->SetDataSet(dataSet);
    } catch (...) {
        // The field is not in the dataset's list if SetDataSet refused it, so deleting it here is
        // enough to undo the work.
        delete field;
        throw;
    }
    return field;
}

TFieldDef& TFieldDefs::operator[](int index) const
{
    // Checked before the cast to size_t, which would turn a negative index into a huge one.
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return *items_[static_cast<size_t>(index)];
}

TFieldDef* TFieldDefs::AddFieldDef()
{
    // The list owns its definitions through unique_ptr, so the returned pointer stays valid when
    // the vector grows and ends with the list entry.
    items_.push_back(std::make_unique<TFieldDef>());
    // Count() is read after the push, so field numbers start at 1: the first definition gets 1,
    // the second 2.
    items_.back()->fieldNo_ = Count();
    return items_.back().get();
}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required)
{
    // Both checks run before AddFieldDef, so a refused name leaves the list as it was.
    if (name.empty()) DatabaseError(SFieldNameMissing);
    if (IndexOf(name) >= 0) DatabaseError(Fmt(SDuplicateFieldName, {name}));
    TFieldDef* def = AddFieldDef();
    def->Name = name;
    def->DataType = dataType;
    def->Size = size;
    def->SetRequired(required);
    return def;
}

int TFieldDefs::IndexOf(std::string_view name) const
{
    // A linear scan that ignores letter case, so "ID" and "Id" count as the same name. Add relies
    // on this to detect duplicates.
    for (size_t i = 0; i < items_.size(); ++i)
        if (SameText(items_[i]->Name, name)) return static_cast<int>(i);
    return -1;
}

TFieldDef* TFieldDefs::FindDef(std::string_view name) const
{
    // Returns null for an unknown name; Find is the variant that raises an error instead.
    const int i = IndexOf(name);
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

TFieldDef& TFieldDefs::Find(std::string_view name) const
{
    TFieldDef* def = FindDef(name);
    // DatabaseError does not return, which is what makes the dereference below valid.
    if (!def) DatabaseError(Fmt(SFieldNotFound, {name}));
    return *def;
}

void TFieldDefs::Assign(const TFieldDefs& other)
{
    items_.clear();
    for (const auto& d : other.items_) {
        TFieldDef* def = AddFieldDef();
        // The copy on the next line overwrites the whole definition, including its number. Saving
        // the number given by AddFieldDef and restoring it keeps the numbering of this list by
        // position, whatever numbers the source carried.
        const int no = def->fieldNo_;
        *def = *d;
        def->fieldNo_ = no;
    }
}

// ---- TFields -------------------------------------------------------------------------------

TField* TFields::operator[](int index) const
{
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return list_[static_cast<size_t>(index)];
}

TField* TFields::FindField(std::string_view name) const
{
    // Returns the first match, ignoring letter case. SetDataSet uses this same lookup to refuse a
    // second field with an equal name.
    for (TField* f : list_)
        if (SameText(f->FieldName(), name)) return f;
    return nullptr;
}

TField* TFields::FieldByName(std::string_view name) const
{
    TField* f = FindField(name);
    // Passing dataSet_ ties the error to the dataset concerned.
    if (!f) DatabaseError(Fmt(SFieldNotFound, {name}), dataSet_);
    return f;
}

TField* TFields::FieldByNumber(int fieldNo) const
{
    // Matches the field's own FieldNo(), not its place in the list, so moving a field with
    // SetIndex does not affect this lookup.
    for (TField* f : list_)
        if (f->FieldNo() == fieldNo) return f;
    return nullptr;
}

// Compares pointers, not names, and returns -1 for a field that is not in the list.
int TFields::IndexOf(const TField* field) const
{
    auto it = std::find(list_.begin(), list_.end(), field);
    return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

// ---- TField --------------------------------------------------------------------------------

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::~TField()
{
    // Runs first, while the field is still attached to its dataset, so listeners hear of the
    // removal before the link is cut.
    SendFreeNotifications();
    // Buffers and links may refer to the field: an open dataset closes first, as the
    // library's fields do.
    if (dataSet_ && dataSet_->Active()) {
        // An exception leaving a destructor would end the program, so one from Close stops here
        // and the detaching below still runs.
        try {
            dataSet_->Close();
        } catch (...) {
            // A destructor has no one to report to; the field goes regardless.
        }
    }
    // Removes the field from the list directly instead of calling SetDataSet(nullptr), whose
    // CheckInactive would get in the way if Close had failed. Without this step the dataset would
    // keep a dangling pointer.
    if (dataSet_) {
        auto& list = dataSet_->fields_.list_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        dataSet_ = nullptr;
    }
}

void TField::SetFieldName(std::string name)
{
    // A field without a dataset may be renamed freely; an attached one only while its dataset is
    // closed.
    if (dataSet_) dataSet_->CheckInactive();
    fieldName_ = std::move(name);
}

void TField::SetFieldKind(TFieldKind kind)
{
    if (dataSet_) dataSet_->CheckInactive();
    fieldKind_ = kind;
}

void TField::SetDataSet(TDataSet* dataSet)
{
    // Returning early for the same dataset also matters for the duplicate check below, which would
    // otherwise find this very field.
    if (dataSet == dataSet_) return;
    // Everything that can refuse the move is tested before either list is touched. If the new
    // dataset already has the name, the field stays where it was in the old one. Unnamed fields
    // skip the duplicate test, so several can be attached at once.
    if (dataSet_) dataSet_->CheckInactive();
    if (dataSet) {
        dataSet->CheckInactive();
        if (!fieldName_.empty() && dataSet->fields_.FindField(fieldName_))
            DatabaseError(Fmt(SDuplicateFieldName, {fieldName_}), dataSet);
    }
    if (dataSet_) {
        auto& list = dataSet_->fields_.list_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    // The field is appended, so it becomes the last one in its new dataset. Passing null just
    // detaches it.
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->fields_.list_.push_back(this);
}

// Computed from the list on each call instead of being stored, so it stays right when other fields
// move or leave.
int TField::Index() const { return dataSet_ ? dataSet_->fields_.IndexOf(this) : -1; }

void TField::SetIndex(int index)
{
    if (!dataSet_) return;
    auto& list = dataSet_->fields_.list_;
    const int current = Index();
    // Out-of-range positions are clamped, not refused. The list holds at least this field, so the
    // upper clamp cannot produce -1.
    if (index < 0) index = 0;
    if (index >= static_cast<int>(list.size())) index = static_cast<int>(list.size()) - 1;
    if (current == index) return;
    // The insert position applies to the list after removal, which makes the field end exactly at
    // index. With A, B, C, D, moving A to 2 leaves B, C, D and then gives B, C, A, D. For the last
    // position the insert point is the end of the shortened list.
    list.erase(list.begin() + current);
    list.insert(list.begin() + index, this);
    PropertyChanged(true);
}

void TField::SetSize(int size)
{
    // Size limits what the string and binary setters store and is passed on when a BCD field
    // converts from a double, so it is fixed while the dataset is open.
    if (dataSet_) dataSet_->CheckInactive();
    size_ = size;
}

void TField::PropertyChanged(bool layoutAffected)
{
    // Silent while the field is detached or its dataset is closed, so constructors and CreateField
    // can set properties without raising events. Pass true when column layout is affected and
    // false when a redraw of the data is enough.
    if (dataSet_ && dataSet_->Active()) dataSet_->DataEvent(layoutAffected ? deLayoutChange : deDataSetChange, 0);
}

void TField::SetDisplayLabel(std::string label)
{
    // A label equal to the field name is stored as empty, so only a label that differs from the
    // current name is kept.
    displayLabel_ = label == fieldName_ ? std::string() : std::move(label);
    PropertyChanged(true);
}

void TField::SetDisplayWidth(int width)
{
    displayWidth_ = width;
    PropertyChanged(true);
}

void TField::SetVisible(bool visible)
{
    // An unchanged value returns early to spare attached controls a needless layout event.
    if (visible_ == visible) return;
    visible_ = visible;
    PropertyChanged(true);
}

void TField::SetReadOnly(bool readOnly)
{
    if (readOnly_ == readOnly) return;
    readOnly_ = readOnly;
    PropertyChanged(true);
}

void TField::SetAlignment(TAlignment alignment)
{
    if (alignment_ == alignment) return;
    alignment_ = alignment;
    // Alignment is reported as a data change, not as a layout change.
    PropertyChanged(false);
}

Variant TField::GetRawValue() const
{
    // While OnValidate runs, reads return the proposed value, although the dataset still holds the
    // old one. This lets the handler examine the new value through the usual getters, and IsNull
    // follows suit.
    if (validating_) return *validating_;
    if (!dataSet_) DatabaseError(Fmt(SDataSetMissing, {DisplayName()}));
    return dataSet_->GetFieldValue(this);
}

void TField::SetRawValue(const Variant& value)
{
    if (!dataSet_) DatabaseError(Fmt(SDataSetMissing, {DisplayName()}));
    TDataSet* ds = dataSet_;
    // In dsCalcFields both the edit-state and the read-only test are skipped, so calculated values
    // can be filled in while the dataset is not being edited. In other states the dataset must be
    // in edit, insert or set-key mode.
    if (ds->state_ != dsCalcFields) {
        if (ds->state_ != dsEdit && ds->state_ != dsInsert && ds->state_ != dsSetKey) DatabaseError(SNotEditing, ds);
        if (readOnly_) DatabaseError(Fmt(SFieldReadOnly, {DisplayName()}), ds);
    }
    if (OnValidate) {
        // validating_ points at the caller's value, so it must be reset on both the normal and the
        // exception path; left set, later reads would use a dangling pointer. An exception from
        // the handler rejects the value, because the store below is then not reached.
        validating_ = &value;
        try {
            OnValidate(this);
        } catch (...) {
            validating_ = nullptr;
            throw;
        }
        validating_ = nullptr;
    }
    ds->SetFieldValue(this, value);
    // Raised after the value is stored and with validating_ cleared, so a handler that reads the
    // field gets it from the dataset.
    if (OnChange) OnChange(this);
}

Variant TField::OldValue() const
{
    if (!dataSet_) DatabaseError(Fmt(SDataSetMissing, {DisplayName()}));
    // Asks the dataset for the value as seen in another state and so bypasses validating_: during
    // OnValidate this does not return the proposed value.
    return dataSet_->GetStateFieldValue(dsOldValue, this);
}

Variant TField::NewValue() const
{
    if (!dataSet_) DatabaseError(Fmt(SDataSetMissing, {DisplayName()}));
    return dataSet_->GetStateFieldValue(dsNewValue, this);
}

bool TField::IsNull() const { return GetRawValue().IsClear(); }

void TField::AccessError(const char* typeName) const
{
    // Raises and does not return, which is why the getters below can consist of this call alone
    // without a return statement.
    DatabaseError(Fmt(SFieldAccessError, {DisplayName(), typeName}));
}

void TField::RangeError(double value, double minValue, double maxValue) const
{
    DatabaseError(Fmt(SFieldRangeError, {FloatToStr(value), DisplayName(), FloatToStr(minValue), FloatToStr(maxValue)}));
}

// From here to SetAsBCDValue come the base conversions. Integer, float, boolean, date and BCD
// access is refused unless a class overrides it, as is writing a string. Large integers go through
// the integer accessors and currency through the float ones, so overriding those two pairs covers
// them as well.
Variant TField::GetAsVariant() const { return GetRawValue(); }
void TField::SetVarValue(const Variant& value) { SetRawValue(value); }
std::string TField::GetAsString() const
{
    // Asks GetText directly for the edit form, so OnGetText has no influence on this string.
    std::string text;
    GetText(text, false);
    return text;
}
void TField::SetAsStringValue(const std::string&) { AccessError("String"); }
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsIntegerValue(int32_t) { AccessError("Integer"); }
int64_t TField::GetAsLargeInt() const { return GetAsInteger(); }
void TField::SetAsLargeIntValue(int64_t value)
{
    // Checked before narrowing, so 2147483648 raises an error instead of turning into a negative
    // number. Classes holding 64-bit values override this method.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        AccessError("LargeInt");
    SetAsIntegerValue(static_cast<int32_t>(value));
}
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloatValue(double) { AccessError("Float"); }
Currency TField::GetAsCurrency() const { return Currency::FromDouble(GetAsFloat()); }
void TField::SetAsCurrencyValue(Currency value) { SetAsFloatValue(value.ToDouble()); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBooleanValue(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTimeValue(TDateTime) { AccessError("DateTime"); }
TBcd TField::GetAsBCD() const { AccessError("BCD"); }
void TField::SetAsBCDValue(TBcd) { AccessError("BCD"); }

void TField::GetText(std::string& text, bool) const { text = VarToStr(GetRawValue()); }

std::string TField::textOf(bool displayText) const
{
    // A handler replaces the default text completely: GetText is not called first, and the handler
    // receives an empty string to fill. The const_cast is needed because the event takes a
    // non-const field.
    std::string text;
    if (OnGetText)
        OnGetText(const_cast<TField*>(this), text, displayText);
    else
        GetText(text, displayText);
    return text;
}

void TField::SetText(const std::string& text)
{
    // With a handler assigned nothing is stored here; the handler has to write the value itself.
    if (OnSetText)
        OnSetText(this, text);
    else
        SetAsStringValue(text);
}

bool TField::IsValidChar(char32_t) const { return true; }

bool TField::CanModify() const
{
    if (!dataSet_ || !dataSet_->Active()) return false;
    // A lookup field is edited by way of its key fields, so it can be changed only if each of them
    // can. With two keys of which one is read-only the answer is no, and with no keys it is no as
    // well.
    if (fieldKind_ == fkLookup) {
        if (KeyFields.empty()) return false;
        for (TField* key : dataSet_->GetFieldList(KeyFields))
            if (!key->CanModify()) return false;
        return !readOnly_;
    }
    // Among the remaining kinds only fkData can be edited, which rules out calculated fields here
    // even though SetRawValue accepts them in dsCalcFields.
    return !readOnly_ && fieldKind_ == fkData && dataSet_->CanModify();
}

void TField::FocusControl()
{
    if (!dataSet_ || !dataSet_->Active()) return;
    // The event carries the address of this local pointer, so receivers may use it only while
    // DataEvent is running and must not keep it.
    TField* field = this;
    dataSet_->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(&field));
}

// ---- TStringField --------------------------------------------------------------------------

TStringField::TStringField(TComponent* owner) : TField(owner)
{
    SetDataType(ftString);
    // Twenty bytes is the default for fields made in code; CreateField replaces it with the
    // definition's size.
    SetSize(20);
}

Variant TStringField::GetAsVariant() const
{
    // Converts whatever kind the dataset delivers to text but keeps null as null. GetAsString
    // gives up that difference and returns a plain string.
    const Variant raw = GetRawValue();
    return raw.IsClear() ? Variant::Null() : Variant(raw.ToString());
}

void TStringField::SetVarValue(const Variant& value)
{
    if (value.IsClear())
        Clear();
    else
        SetAsStringValue(value.ToString());
}

std::string TStringField::GetAsString() const { return VarToStr(GetRawValue()); }
// Size() counts bytes, not characters: with size 2 the text "aé" (three bytes) is stored as "a".
// An empty string is stored as text here, whereas the number and date fields call Clear for it.
void TStringField::SetAsStringValue(const std::string& value) { SetRawValue(Variant(cutToSize(value, Size()))); }
int32_t TStringField::GetAsInteger() const { return StrToInt(GetAsString()); }
void TStringField::SetAsIntegerValue(int32_t value) { SetAsStringValue(IntToStr(value)); }
double TStringField::GetAsFloat() const { return StrToFloat(GetAsString()); }
void TStringField::SetAsFloatValue(double value) { SetAsStringValue(FloatToStr(value)); }

bool TStringField::GetAsBoolean() const
{
    const std::string s = GetAsString();
    // Only the first letter counts, so "Yes" and "true" are true, while "1", an empty text and a
    // null are false. SetAsBooleanValue writes "T" or "F", which this reads back.
    return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

void TStringField::SetAsBooleanValue(bool value) { SetAsStringValue(value ? "T" : "F"); }
TDateTime TStringField::GetAsDateTime() const { return StrToDateTime(GetAsString()); }
void TStringField::SetAsDateTimeValue(TDateTime value) { SetAsStringValue(DateTimeToStr(value)); }

TWideStringField::TWideStringField(TComponent* owner) : TStringField(owner) { SetDataType(ftWideString); }

TGuidField::TGuidField(TComponent* owner) : TStringField(owner)
{
    SetDataType(ftGuid);
    SetSize(38);
}

// ---- numbers -------------------------------------------------------------------------------

TNumericField::TNumericField(TComponent* owner) : TField(owner) { SetAlignment(taRightJustify); }

// Filters single keystrokes. TFloatField and TBCDField widen the set with the decimal separator,
// since whole numbers have no use for it.
bool TNumericField::IsValidChar(char32_t c) const { return isNumberChar(c); }

TIntegerField::TIntegerField(TComponent* owner) : TNumericField(owner) { SetDataType(ftInteger); }

Variant TIntegerField::GetAsVariant() const
{
    const Variant raw = GetRawValue();
    return raw.IsClear() ? Variant::Null() : Variant(raw.ToInt32());
}

void TIntegerField::SetVarValue(const Variant& value)
{
    // Null goes to Clear so that it is not stored as 0. The typed fields that follow use the same
    // pattern.
    if (value.IsClear())
        Clear();
    else
        SetAsIntegerValue(value.ToInt32());
}

std::string TIntegerField::GetAsString() const
{
    const Variant raw = GetRawValue();
    // Plain digits without DisplayFormat or EditFormat, unlike GetText, so the result can be
    // parsed again by SetAsStringValue.
    return raw.IsClear() ? std::string() : IntToStr(raw.ToInt32());
}

void TIntegerField::SetAsStringValue(const std::string& value)
{
    if (value.empty()) {
        Clear();
        return;
    }
    int32_t v = 0;
    // TryStrToInt reports failure through its result, which allows an error that names both the
    // text and the field.
    if (!TryStrToInt(value, v)) DatabaseError(Fmt(SInvalidIntegerValue, {value, DisplayName()}));
    SetAsIntegerValue(v);
}

int32_t TIntegerField::GetAsInteger() const
{
    const Variant raw = GetRawValue();
    // Null reads as 0 here, so a caller who must tell the two apart needs IsNull or GetAsVariant.
    return raw.IsClear() ? 0 : raw.ToInt32();
}

void TIntegerField::SetAsIntegerValue(int32_t value)
{
    // Two zero bounds mean that no range is set. One nonzero bound is enough to enforce both:
    // TWordField with 0 and 65535 refuses -1. String, variant and float writes also end here, so
    // the check covers them too.
    if ((MinValue != 0 || MaxValue != 0) && (value < MinValue || value > MaxValue)) RangeError(value, MinValue, MaxValue);
    SetRawValue(Variant(value));
}

int64_t TIntegerField::GetAsLargeInt() const { return GetAsInteger(); }
double TIntegerField::GetAsFloat() const { return GetAsInteger(); }

void TIntegerField::SetAsFloatValue(double value)
{
    // Rounds by the current floating-point mode, which by default sends halves to the even
    // neighbour: 2.5 becomes 2 and 3.5 becomes 4. The range is tested on the rounded double
    // because casting one that does not fit is undefined.
    const double r = std::nearbyint(value);
    if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
        RangeError(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    SetAsIntegerValue(static_cast<int32_t>(r));
}

void TIntegerField::GetText(std::string& text, bool displayText) const
{
    const Variant raw = GetRawValue();
    if (raw.IsClear()) {
        text.clear();
        return;
    }
    // EditFormat applies only to edit text and only when set; display text, and edit text without
    // an EditFormat, use DisplayFormat. With both empty the number is written plainly. The other
    // numeric classes choose in the same way.
    const std::string& fmt = (displayText || EditFormat.empty()) ? DisplayFormat : EditFormat;
    text = fmt.empty() ? IntToStr(raw.ToInt32()) : FormatFloat(fmt, raw.ToInt32());
}

TSmallintField::TSmallintField(TComponent* owner) : TIntegerField(owner)
{
    SetDataType(ftSmallint);
    // These bounds are what keeps values within 16 bits, as the inherited setter stores an int32.
    // Setting both to zero would switch the check off.
    MinValue = -32768;
    MaxValue = 32767;
}

TWordField::TWordField(TComponent* owner) : TIntegerField(owner)
{
    SetDataType(ftWord);
    MinValue = 0;
    MaxValue = 65535;
}

TAutoIncField::TAutoIncField(TComponent* owner) : TIntegerField(owner) { SetDataType(ftAutoInc); }

TLargeintField::TLargeintField(TComponent* owner) : TNumericField(owner) { SetDataType(ftLargeint); }

Variant TLargeintField::GetAsVariant() const
{
    const Variant raw = GetRawValue();
    // The cast to long long picks Variant's constructor explicitly, because int64_t is a different
    // type, long, on some platforms.
    return raw.IsClear() ? Variant::Null() : Variant(static_cast<long long>(raw.ToInt64()));
}

void TLargeintField::SetVarValue(const Variant& value)
{
    if (value.IsClear())
        Clear();
    else
        SetAsLargeIntValue(value.ToInt64());
}

std::string TLargeintField::GetAsString() const
{
    const Variant raw = GetRawValue();
    return raw.IsClear() ? std::string() : IntToStr(raw.ToInt64());
}

void TLargeintField::SetAsStringValue(const std::string& value)
{
    if (value.empty()) {
        Clear();
        return;
    }
    int64_t v = 0;
    if (!TryStrToInt64(value, v)) DatabaseError(Fmt(SInvalidIntegerValue, {value, DisplayName()}));
    SetAsLargeIntValue(v);
}

int32_t TLargeintField::GetAsInteger() const
{
    const Variant raw = GetRawValue();
    return raw.IsClear() ? 0 : raw.ToInt32();
}

// Widening from 32 to 64 bits cannot lose anything, so no range test is needed.
void TLargeintField::SetAsIntegerValue(int32_t value) { SetAsLargeIntValue(value); }

int64_t TLargeintField::GetAsLargeInt() const
{
    const Variant raw = GetRawValue();
    return raw.IsClear() ? 0 : raw.ToInt64();
}

void TLargeintField::SetAsLargeIntValue(int64_t value) { SetRawValue(Variant(static_cast<long long>(value))); }
// A double represents whole numbers exactly up to 2^53: 9007199254740993 comes back as
// 9007199254740992.
double TLargeintField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }
void TLargeintField::SetAsFloatValue(double value) { SetAsLargeIntValue(static_cast<int64_t>(std::nearbyint(value))); }

void TLargeintField::GetText(std::string& text, bool displayText) const
{
    const Variant raw = GetRawValue();
    if (raw.IsClear()) {
        text.clear();
        return;
    }
    const std::string& fmt = (displayText || EditFormat.empty()) ? DisplayFormat : EditFormat;
    // Without a format the 64-bit text is exact; with one the value passes through a double and
    // its 53-bit precision.
    text = fmt.empty() ? IntToStr(raw.ToInt64()) : FormatFloat(fmt, static_cast<double>(raw.ToInt64()));
}

TFloatField::TFloatField(TComponent* owner) : TNumericField(owner) { SetDataType(ftFloat); }

bool TFloatField::IsValidChar(char32_t c) const
{
    // The separator comes from FormatSettings at the moment of the call, so a changed setting
    // takes effect at once. E and e admit exponents such as 1E5.
    return isNumberChar(c) || c == static_cast<char32_t>(FormatSettings.DecimalSeparator) || c == 'E' || c == 'e';
}

Variant TFloatField::GetAsVariant() const
{
    const Variant raw = GetRawValue();
    return raw.IsClear() ? Variant::Null() : Variant(raw.ToDouble());
}

void TFloatField::SetVarValue(const Variant& value)
{
    if (value.IsClear())
        Clear();
    else if (DataType() == ftCurrency && (value.GetKind() == Variant::Kind::Currency || value.GetKind() == Variant::Kind::Bcd))
        SetAsCurrencyValue(value.ToCurrency());  // exact numbers stay exact, not through a double
    else
        SetAsFloatValue(value.ToDouble());
}

std::string TFloatField::GetAsString() const
{
    const Variant raw = GetRawValue();
    if (raw.IsClear()) return std::string();
    // Money keeps every digit it has (the float text's 15 would change the amount, and the
    // update templates write their literals from this text).
    if (raw.GetKind() == Variant::Kind::Currency) return CurrToStr(raw.ToCurrency());
    return FloatToStr(raw.ToDouble());
}

void TFloatField::SetAsStringValue(const std::string& value)
{
    if (value.empty()) {
        Clear();
        return;
    }
    // Money typed as text keeps every digit; the float text has 15.
    vcl::Currency money;
    // Text that TryStrToCurr does not accept is not refused yet; it falls through to the float
    // parser, and only a failure there raises the error.
    if (DataType() == ftCurrency && TryStrToCurr(value, money)) {
        SetAsCurrencyValue(money);
        return;
    }
    double v = 0;
    if (!TryStrToFloat(value, v)) DatabaseError(Fmt(SInvalidFloatValue, {value, DisplayName()}));
    SetAsFloatValue(v);
}

int32_t TFloatField::GetAsInteger() const
{
    const double v = GetAsFloat();
    const double r = std::nearbyint(v);
    // Reports a value beyond 32 bits as an access error, since nothing is being written that a
    // range error could describe.
    if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max()) AccessError("Integer");
    return static_cast<int32_t>(r);
}

void TFloatField::SetAsIntegerValue(int32_t value) { SetAsFloatValue(value); }

double TFloatField::GetAsFloat() const
{
    const Variant raw = GetRawValue();
    return raw.IsClear() ? 0 : raw.ToDouble();
}

void TFloatField::SetAsFloatValue(double value)
{
    // As with integers, two zero bounds switch the check off. With 0 and 100 set, -0.5 raises a
    // range error before anything is stored.
    if ((MinValue != 0 || MaxValue != 0) && (value < MinValue || value > MaxValue)) RangeError(value, MinValue, MaxValue);
    SetRawValue(Variant(value));
}

// The type is written vcl::Currency because this class has a bool member called Currency, which
// hides the type name.
vcl::Currency TFloatField::GetAsCurrency() const
{
    const Variant raw = GetRawValue();
    return raw.IsClear() ? vcl::Currency{} : raw.ToCurrency();
}

void TFloatField::SetAsCurrencyValue(vcl::Currency value)
{
    // The value becomes a double only for comparison with the bounds; what is stored is the exact
    // currency value.
    if ((MinValue != 0 || MaxValue != 0) && (value.ToDouble() < MinValue || value.ToDouble() > MaxValue))
        RangeError(value.ToDouble(), MinValue, MaxValue);
    SetRawValue(Variant(value));
}

void TFloatField::GetText(std::string& text, bool displayText) const
{
    const Variant raw = GetRawValue();
    if (raw.IsClear()) {
        text.clear();
        return;
    }
    const double v = raw.ToDouble();
    const std::string& fmt = (displayText || EditFormat.empty()) ? DisplayFormat : EditFormat;
    // An explicit format wins over the Currency flag, and the flag over general notation. For
    // money, display text uses ffCurrency, while edit text uses ffFixed, which carries no currency
    // symbol that would have to be parsed when the user's text comes back.
    if (!fmt.empty()) {
        text = FormatFloat(fmt, v);
    } else if (Currency) {
        text = displayText ? FloatToStrF(v, ffCurrency, Precision, FormatSettings.CurrencyDecimals)
                           : FloatToStrF(v, ffFixed, Precision, FormatSettings.CurrencyDecimals);
    } else {
        text = FloatToStrF(v, ffGeneral, Precision, 0);
    }
}

TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner)
{
    // The two settings act separately: the ftCurrency type turns on the exact money paths when
    // text or variants are written, and the Currency flag affects only how GetText formats.
    SetDataType(ftCurrency);
    Currency = true;
}

TBCDField::TBCDField(TComponent* owner) : TNumericField(owner)
{
    SetDataType(ftBCD);
    SetSize(4);
}

bool TBCDField::IsValidChar(char32_t c) const
{
    return isNumberChar(c) || c == static_cast<char32_t>(FormatSettings.DecimalSeparator);
}

Variant TBCDField::GetAsVariant() const
{
    const Variant raw = GetRawValue();
    if (raw.IsClear()) return Variant::Null();
    if (DataType() == ftFMTBcd) return Variant(raw.ToBcd());
    // A currency value where it holds the number exactly; a BCD one where it does not (more
    // than four decimals or beyond money's range), never a changed number.
    vcl::Currency money;
    const TBcd bcd = raw.ToBcd();
    // Callers must be ready for either kind from an ftBCD field: 1.2345 arrives as currency,
    // 1.23456 as BCD. An ftFMTBcd field has already returned BCD above.
    if (bcd.TryToCurrency(money)) return Variant(money);
    return Variant(bcd);
}

void TBCDField::SetVarValue(const Variant& value)
{
    if (value.IsClear())
        Clear();
    else
        SetAsBCDValue(value.ToBcd());
}

std::string TBCDField::GetAsString() const
{
    const Variant raw = GetRawValue();
    return raw.IsClear() ? std::string() : raw.ToBcd().ToString();
}

void TBCDField::SetAsStringValue(const std::string& value)
{
    if (value.empty()) {
        Clear();
        return;
    }
    TBcd v;
    // Parsed directly to BCD without a detour through a double, so the decimal digits typed are
    // the ones passed on.
    if (!TBcd::TryFromString(value, v)) DatabaseError(Fmt(SInvalidFloatValue, {value, DisplayName()}));
    SetAsBCDValue(v);
}

int32_t TBCDField::GetAsInteger() const
{
    const Variant raw = GetRawValue();
    return raw.IsClear() ? 0 : raw.ToInt32();
}

void TBCDField::SetAsIntegerValue(int32_t value) { SetAsBCDValue(TBcd{value, 0}); }

double TBCDField::GetAsFloat() const
{
    const Variant raw = GetRawValue();
    return raw.IsClear() ? 0 : raw.ToDouble();
}

// The one setter that uses Size(), since a double needs to be told how to become a decimal. The
// string, variant and currency setters pass their BCD value on unchanged by it.
void TBCDField::SetAsFloatValue(double value) { SetAsBCDValue(TBcd::FromDouble(value, Size())); }

vcl::Currency TBCDField::GetAsCurrency() const
{
    const Variant raw = GetRawValue();
    return raw.IsClear() ? vcl::Currency{} : raw.ToCurrency();
}

void TBCDField::SetAsCurrencyValue(vcl::Currency value) { SetAsBCDValue(TBcd::FromCurrency(value)); }

TBcd TBCDField::GetAsBCD() const
{
    const Variant raw = GetRawValue();
    return raw.IsClear() ? TBcd{} : raw.ToBcd();
}

void TBCDField::SetAsBCDValue(TBcd value) { SetRawValue(Variant(value)); }

void TBCDField::GetText(std::string& text, bool displayText) const
{
    const Variant raw = GetRawValue();
    if (raw.IsClear()) {
        text.clear();
        return;
    }
    const std::string& fmt = (displayText || EditFormat.empty()) ? DisplayFormat : EditFormat;
    // Both the format and the currency branch go through a double; only the plain text in the last
    // branch is written from the BCD value itself.
    if (!fmt.empty()) {
        text = FormatFloat(fmt, raw.ToDouble());
    } else if (Currency) {
        text = FloatToStrF(raw.ToDouble(), displayText ? ffCurrency : ffFixed, 18, FormatSettings.CurrencyDecimals);
    } else {
        text = raw.ToBcd().ToString();
    }
}

// Changing the type to ftFMTBcd is what makes the inherited GetAsVariant return BCD without trying
// currency.
TFMTBCDField::TFMTBCDField(TComponent* owner) : TBCDField(owner) { SetDataType(ftFMTBcd); }

// ---- booleans ------------------------------------------------------------------------------

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) { SetDataType(ftBoolean); }

void TBooleanField::SetDisplayValues(const std::string& values)
{
    // The true text comes first: "Yes;No" gives "Yes" for true and "No" for false. Only the first
    // semicolon splits, so "A;B;C" makes "B;C" the false text. A missing semicolon is refused
    // before any member changes, so the old texts survive.
    const size_t semi = values.find(';');
    if (semi == std::string::npos) {
        DatabaseError(Fmt(SInvalidBoolValue, {values, DisplayName()}));
    }
    displayValues_ = values;
    trueText_ = values.substr(0, semi);
    falseText_ = values.substr(semi + 1);
    PropertyChanged(true);
}

Variant TBooleanField::GetAsVariant() const
{
    const Variant raw = GetRawValue();
    return raw.IsClear() ? Variant::Null() : Variant(raw.ToBoolean());
}

void TBooleanField::SetVarValue(const Variant& value)
{
    if (value.IsClear())
        Clear();
    else
        SetAsBooleanValue(value.ToBoolean());
}

std::string TBooleanField::GetAsString() const
{
    const Variant raw = GetRawValue();
    // Uses the configured display texts, so the string form of a value changes with
    // SetDisplayValues. Null gives an empty string.
    return raw.IsClear() ? std::string() : (raw.ToBoolean() ? trueText_ : falseText_);
}

void TBooleanField::SetAsStringValue(const std::string& value)
{
    if (value.empty()) {
        Clear();
        return;
    }
    // Accepts any leading part of a display text, ignoring case: with "Yes;No", "y" and "YE" both
    // mean true. The length test comes first so that a longer input such as "Yesterday" does not
    // match.
    auto prefixOf = [&](const std::string& text) {
        return value.size() <= text.size() && SameText(value, std::string_view(text).substr(0, value.size()));
    };
    // The false text is tried first and wins when both match. With "On;Off", "o" gives false and
    // "on" gives true. A side left empty cannot be matched, because value has at least one
    // character here.
    if (prefixOf(falseText_))
        SetAsBooleanValue(false);
    else if (prefixOf(trueText_))
        SetAsBooleanValue(true);
    else
        DatabaseError(Fmt(SInvalidBoolValue, {value, DisplayName()}));
}

bool TBooleanField::GetAsBoolean() const
{
    const Variant raw = GetRawValue();
    // Null reads as false; use IsNull or GetAsVariant to tell them apart.
    return raw.IsClear() ? false : raw.ToBoolean();
}

void TBooleanField::SetAsBooleanValue(bool value) { SetRawValue(Variant(value)); }

void TBooleanField::GetText(std::string& text, bool) const { text = GetAsString(); }

// ---- dates ---------------------------------------------------------------------------------

TDateTimeField::TDateTimeField(TComponent* owner) : TField(owner) { SetDataType(ftDateTime); }

Variant TDateTimeField::GetAsVariant() const
{
    const Variant raw = GetRawValue();
    return raw.IsClear() ? Variant::Null() : Variant(raw.ToDateTime());
}

void TDateTimeField::SetVarValue(const Variant& value)
{
    if (value.IsClear())
        Clear();
    else
        SetAsDateTimeValue(value.ToDateTime());
}

std::string TDateTimeField::GetAsString() const
{
    std::string text;
    // Requests the edit form, which ignores DisplayFormat, so the text follows the standard date
    // settings that the string setter parses.
    GetText(text, false);
    return text;
}

void TDateTimeField::SetAsStringValue(const std::string& value)
{
    if (value.empty()) {
        Clear();
        return;
    }
    // The parser follows the data type, just as GetText chooses its format. ftTimeStamp has no
    // case and is read as a full date and time.
    switch (DataType()) {
    case ftDate:
        SetAsDateTimeValue(StrToDate(value));
        break;
    case ftTime:
        SetAsDateTimeValue(StrToTime(value));
        break;
    default:
        SetAsDateTimeValue(StrToDateTime(value));
        break;
    }
}

double TDateTimeField::GetAsFloat() const { return GetAsDateTime().Val; }
void TDateTimeField::SetAsFloatValue(double value) { SetAsDateTimeValue(TDateTime(value)); }

TDateTime TDateTimeField::GetAsDateTime() const
{
    const Variant raw = GetRawValue();
    // Null becomes a default-constructed TDateTime, and GetAsFloat then returns the number inside
    // it.
    return raw.IsClear() ? TDateTime() : raw.ToDateTime();
}

void TDateTimeField::SetAsDateTimeValue(TDateTime value) { SetRawValue(Variant(value)); }

void TDateTimeField::GetText(std::string& text, bool displayText) const
{
    const Variant raw = GetRawValue();
    if (raw.IsClear()) {
        text.clear();
        return;
    }
    std::string fmt;
    // DisplayFormat counts for display text only. Otherwise a date field uses the short date and a
    // time field the long time format, and date-time fields leave fmt empty.
    if (displayText && !DisplayFormat.empty())
        fmt = DisplayFormat;
    else if (DataType() == ftDate)
        fmt = FormatSettings.ShortDateFormat;
    else if (DataType() == ftTime)
        fmt = FormatSettings.LongTimeFormat;
    // "c" is the general date and time format; it also steps in when the chosen setting is itself
    // empty.
    text = FormatDateTime(fmt.empty() ? "c" : fmt, raw.ToDateTime());
}

TDateField::TDateField(TComponent* owner) : TDateTimeField(owner) { SetDataType(ftDate); }
TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner) { SetDataType(ftTime); }

// ---- binaries and BLOBs --------------------------------------------------------------------

TBinaryField::TBinaryField(TComponent* owner) : TField(owner) { SetSize(16); }

Variant TBinaryField::GetAsVariant() const
{
    const Variant raw = GetRawValue();
    return raw.IsClear() ? Variant::Null() : Variant::FromBytes(raw.Text());
}

void TBinaryField::SetVarValue(const Variant& value)
{
    // Bytes and strings are handed over unchanged through Text(); other kinds are first written
    // out as text.
    if (value.IsClear())
        Clear();
    else if (value.GetKind() == Variant::Kind::Bytes || value.GetKind() == Variant::Kind::String)
        SetAsStringValue(value.Text());
    else
        SetAsStringValue(value.ToString());
}

std::string TBinaryField::GetAsString() const { return GetRawValue().Text(); }

void TBinaryField::SetAsStringValue(const std::string& value)
{
    std::string bytes = value;
    // Cuts at an exact byte count without regard to characters, unlike cutToSize, because the
    // content is binary. A size of zero or less sets no limit, and shorter values are not padded.
    if (Size() > 0 && bytes.size() > static_cast<size_t>(Size())) bytes.resize(static_cast<size_t>(Size()));
    SetRawValue(Variant::FromBytes(std::move(bytes)));
}

void TBinaryField::GetText(std::string& text, bool) const
{
    // Shows a type name in place of the content, in capitals once there is a value. TBlobField
    // does the same: a null memo reads "(Memo)" and a filled one "(MEMO)".
    text = "(" + std::string(FieldTypeName(DataType())) + ")";
    if (!IsNull()) text = UpperCase(text);
}

TBytesField::TBytesField(TComponent* owner) : TBinaryField(owner) { SetDataType(ftBytes); }
TVarBytesField::TVarBytesField(TComponent* owner) : TBinaryField(owner) { SetDataType(ftVarBytes); }

TBlobField::TBlobField(TComponent* owner) : TField(owner) { SetDataType(ftBlob); }

Variant TBlobField::GetAsVariant() const
{
    const Variant raw = GetRawValue();
    if (raw.IsClear()) return Variant::Null();
    // The three text types return a string variant and the rest return bytes. SetAsStringValue
    // makes the same choice when storing, so a new text type has to be added in both places.
    if (DataType() == ftMemo || DataType() == ftFmtMemo || DataType() == ftOraClob) return Variant(raw.Text());
    return Variant::FromBytes(raw.Text());
}

void TBlobField::SetVarValue(const Variant& value)
{
    if (value.IsClear())
        Clear();
    else if (value.GetKind() == Variant::Kind::Bytes || value.GetKind() == Variant::Kind::String)
        SetAsStringValue(value.Text());
    else
        SetAsStringValue(value.ToString());
}

std::string TBlobField::GetAsString() const { return GetRawValue().Text(); }

void TBlobField::SetAsStringValue(const std::string& value)
{
    if (DataType() == ftMemo || DataType() == ftFmtMemo || DataType() == ftOraClob)
        SetRawValue(Variant(value));
    else
        SetRawValue(Variant::FromBytes(value));
}

void TBlobField::GetText(std::string& text, bool) const
{
    text = "(" + blobTypeName(DataType()) + ")";
    if (!IsNull()) text = UpperCase(text);
}

// Counts bytes, not characters, and fetches the whole value to do so.
int TBlobField::BlobSize() const { return static_cast<int>(GetRawValue().Text().size()); }

void TBlobField::SaveToStream(TStream& stream) const
{
    const std::string bytes = GetAsString();
    // An empty value writes nothing, so SaveToFile then leaves an empty file.
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TBlobField::LoadFromStream(TStream& stream)
{
    // Loads from the current position to the end, not from the start: a stream of 100 bytes
    // positioned at 40 yields 60. At or beyond the end the length becomes 0 and an empty value is
    // stored, so rewind the stream first to load it whole.
    const int64_t size = stream.Size() - stream.Position();
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    SetAsStringValue(bytes);
}

void TBlobField::SaveToFile(const std::string& fileName) const
{
    // fmCreate replaces an existing file of that name. The stream is a local object, so the file
    // is closed on leaving the method, also after an exception.
    TFileStream stream(fileName, fmCreate);
    SaveToStream(stream);
}

// The file is read before SetRawValue checks the edit state, so a field that cannot be written
// reports it only after the reading is done.
void TBlobField::LoadFromFile(const std::string& fileName) { SetAsStringValue(ReadFileBytes(fileName)); }

TMemoField::TMemoField(TComponent* owner) : TBlobField(owner) { SetDataType(ftMemo); }
TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner) { SetDataType(ftGraphic); }

// ---- variants ------------------------------------------------------------------------------

TVariantField::TVariantField(TComponent* owner) : TField(owner) { SetDataType(ftVariant); }

// Values pass through as they are, with no fixed kind imposed. The getters of this class do not
// test for null either, so what a null converts to is left to Variant. Large integer and currency
// access still uses the base class and goes through the integer and float accessors.
Variant TVariantField::GetAsVariant() const { return GetRawValue(); }
void TVariantField::SetVarValue(const Variant& value) { SetRawValue(value); }
std::string TVariantField::GetAsString() const { return VarToStr(GetRawValue()); }
void TVariantField::SetAsStringValue(const std::string& value) { SetRawValue(Variant(value)); }
int32_t TVariantField::GetAsInteger() const { return GetRawValue().ToInt32(); }
void TVariantField::SetAsIntegerValue(int32_t value) { SetRawValue(Variant(value)); }
double TVariantField::GetAsFloat() const { return GetRawValue().ToDouble(); }
void TVariantField::SetAsFloatValue(double value) { SetRawValue(Variant(value)); }
bool TVariantField::GetAsBoolean() const { return GetRawValue().ToBoolean(); }
void TVariantField::SetAsBooleanValue(bool value) { SetRawValue(Variant(value)); }
TDateTime TVariantField::GetAsDateTime() const { return GetRawValue().ToDateTime(); }
void TVariantField::SetAsDateTimeValue(TDateTime value) { SetRawValue(Variant(value)); }

// ---- field classes -------------------------------------------------------------------------

TField* CreateFieldForType(TFieldType type, TComponent* owner, const std::string& fieldName)
{
    TField* field = nullptr;
    switch (type) {
    case ftString:
        field = new TStringField(owner);
        break;
    case ftFixedChar: {
        auto* f = new TStringField(owner);
        f->FixedChar = true;
        // Replaces the ftString set by the constructor, so the field reports its exact type
        // although it shares the class.
        f->SetDataType(ftFixedChar);
        field = f;
        break;
    }
    case ftWideString:
        field = new TWideStringField(owner);
        break;
    case ftGuid:
        field = new TGuidField(owner);
        break;
    case ftSmallint:
        field = new TSmallintField(owner);
        break;
    case ftInteger:
        field = new TIntegerField(owner);
        break;
    case ftWord:
        field = new TWordField(owner);
        break;
    case ftAutoInc:
        field = new TAutoIncField(owner);
        break;
    case ftLargeint:
        field = new TLargeintField(owner);
        break;
    case ftBoolean:
        field = new TBooleanField(owner);
        break;
    case ftFloat:
        field = new TFloatField(owner);
        break;
    case ftCurrency:
        field = new TCurrencyField(owner);
        break;
    case ftBCD:
        field = new TBCDField(owner);
        break;
    case ftFMTBcd:
        field = new TFMTBCDField(owner);
        break;
    case ftDate:
        field = new TDateField(owner);
        break;
    case ftTime:
        field = new TTimeField(owner);
        break;
    case ftDateTime:
        field = new TDateTimeField(owner);
        break;
    case ftTimeStamp: {
        auto* f = new TDateTimeField(owner);
        // With this type the date-time class takes its default branches, parsing and formatting
        // both date and time.
        f->SetDataType(ftTimeStamp);
        field = f;
        break;
    }
    case ftBytes:
        field = new TBytesField(owner);
        break;
    case ftVarBytes:
        field = new TVarBytesField(owner);
        break;
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob: {
        auto* f = new TMemoField(owner);
        // The constructor set ftMemo; handing over the requested type keeps the memo variants
        // distinct within one class.
        f->SetBlobType(type);
        field = f;
        break;
    }
    case ftGraphic:
        field = new TGraphicField(owner);
        break;
    case ftBlob:
    case ftTypedBinary:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob: {
        auto* f = new TBlobField(owner);
        // Several binary types share TBlobField, so the requested type has to be passed on here.
        f->SetBlobType(type);
        field = f;
        break;
    }
    case ftVariant:
        field = new TVariantField(owner);
        break;
    default:
        // Raises before anything has been allocated, so nothing needs freeing and field is not
        // null after the switch.
        DatabaseError(Fmt(SUnknownFieldType, {fieldName}));
    }
    // Set directly, because a new field belongs to no dataset and needs no check. The field is
    // returned unattached; the caller has to call SetDataSet.
    field->fieldName_ = fieldName;
    return field;
}

}  // namespace vcl
