// The component library's data-access classes: fields, field definitions, datasets with
// their record-buffer window, data sources and data links, and parameter lists.
//
// Threads: a dataset, its fields, data sources and links belong to one thread at a time
// (the GUI thread for data-aware controls, a worker thread for server code).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/Closure.h"
#include "platform/db/DBTypes.h"
#include "platform/db/Variant.h"

namespace vcl {

class TDataSet;
class TField;
class TFields;
class TDataSource;
class TDataLink;
class TFieldDataLink;

enum TDataSetState {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening,
};

enum TDataEvent {
    deFieldChange,
    deRecordChange,
    deDataSetChange,
    deDataSetScroll,
    deLayoutChange,
    deUpdateRecord,
    deUpdateState,
    deCheckBrowseMode,
    dePropertyChange,
    deFieldListChange,
    deFocusControl,
};

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };
enum TDataAction { daFail, daAbort, daRetry };
enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };
// The ADO datasets' filter groups.
enum TFilterGroup {
    fgUnassigned,
    fgNone,
    fgPendingRecords,
    fgAffectedRecords,
    fgFetchedRecords,
    fgPredicate,
    fgConflictingRecords,
};

// Sets, as bit masks.
enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;
enum TResyncMode : unsigned { rmExact = 1, rmCenter = 2 };
enum TProviderFlag : unsigned { pfInUpdate = 1, pfInWhere = 2, pfInKey = 4, pfHidden = 8 };
using TProviderFlags = unsigned;
enum TFieldAttribute : unsigned { faHiddenCol = 1, faReadonly = 2, faRequired = 4, faLink = 8, faUnNamed = 16, faFixed = 32 };
using TFieldAttributes = unsigned;

// A bookmark: opaque bytes that the dataset gives and takes back; empty means none. The
// strings compare with the dataset's CompareBookmarks, not byte-wise.
using TBookmark = std::string;
using TBookmarkStr = std::string;

using TDataSetNotifyEvent = TClosure<void(TDataSet*)>;
using TDataSetErrorEvent = TClosure<void(TDataSet*, EDatabaseError&, TDataAction&)>;
using TFilterRecordEvent = TClosure<void(TDataSet*, bool& accept)>;
using TFieldNotifyEvent = TClosure<void(TField*)>;
using TFieldGetTextEvent = TClosure<void(TField*, std::string& text, bool displayText)>;
using TFieldSetTextEvent = TClosure<void(TField*, const std::string& text)>;
using TDataSourceNotifyEvent = TClosure<void(TDataSource*)>;
using TDataChangeEvent = TClosure<void(TDataSource*, TField*)>;
using TFieldDataLinkEvent = TClosure<void(TFieldDataLink*)>;

// The next name of a ';'-separated list of field names ("Code;Name;Qty"): the text from
// pos up to the next ';' (or the end), blanks trimmed; pos then stands after that ';'. pos
// counts from 0; the list is used up when pos reaches its size (a name after a trailing ';'
// is not given). A pos at or past the end gives "" and stays.
std::string ExtractFieldName(std::string_view fields, size_t& pos);

// Raises EDatabaseError with the message, prefixed with "<name>: " when the component has a
// name, as the library's DatabaseError does.
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);

// ---- field definitions ---------------------------------------------------------------------

class TFieldDefs;

// The description of one physical field of a dataset's records.
class TFieldDef {
public:
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    int Precision = 0;
    TFieldAttributes Attributes = 0;
    // 1-based position in the record, given when the definition is added.
    int FieldNo() const { return fieldNo_; }
    bool Required() const { return Attributes & faRequired; }
    void SetRequired(bool required) { Attributes = required ? (Attributes | faRequired) : (Attributes & ~faRequired); }
    // Creates a field of the class for DataType, owned by owner, bound to the dataset.
    TField* CreateField(TComponent* owner, TDataSet* dataSet) const;

private:
    friend class TFieldDefs;
    int fieldNo_ = 0;
};

class TFieldDefs {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    // Raises EListError for an index out of range.
    TFieldDef& operator[](int index) const;
    TFieldDef* AddFieldDef();
    TFieldDef* Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false);
    // Case-insensitive; -1 / null when there is none. Find raises "Field '<name>' not found".
    int IndexOf(std::string_view name) const;
    TFieldDef* FindDef(std::string_view name) const;
    TFieldDef& Find(std::string_view name) const;
    void Clear() { items_.clear(); }
    void Assign(const TFieldDefs& other);

private:
    std::vector<std::unique_ptr<TFieldDef>> items_;
};

// ---- fields --------------------------------------------------------------------------------

// One field of a dataset: reads and writes the value of its column in the dataset's active
// record and turns it into texts. Fields are components: default fields belong to their
// dataset and go when it closes; persistent fields belong to whom made them, and closing
// their dataset is the first thing their destruction does.
class TField : public TComponent {
public:
    explicit TField(TComponent* owner = nullptr);
    ~TField() override;

    // ---- identity
    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(std::string name);
    TFieldType DataType() const { return dataType_; }
    // 1-based physical position; -1 for calculated and lookup fields.
    int FieldNo() const { return fieldNo_; }
    TFieldKind FieldKind() const { return fieldKind_; }
    void SetFieldKind(TFieldKind kind);
    bool Calculated() const { return fieldKind_ == fkCalculated || fieldKind_ == fkLookup; }
    bool Lookup() const { return fieldKind_ == fkLookup; }
    TDataSet* DataSet() const { return dataSet_; }
    // Binds the field to a closed dataset (or unbinds it with null). Raises
    // "Cannot perform this operation on an open dataset" when the dataset is open.
    void SetDataSet(TDataSet* dataSet);
    // Position among the dataset's fields; setting it moves the field.
    int Index() const;
    void SetIndex(int index);
    int Size() const { return size_; }
    virtual void SetSize(int size);
    virtual bool IsBlob() const { return false; }

    // ---- presentation
    std::string DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(std::string label);
    std::string DisplayName() const { return DisplayLabel(); }
    int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultWidth(); }
    void SetDisplayWidth(int width);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);
    bool Required() const { return required_; }
    void SetRequired(bool required) { required_ = required; }
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment);
    std::string EditMask;
    std::string Origin;
    TProviderFlags ProviderFlags = pfInUpdate | pfInWhere;

    // ---- lookup
    TDataSet* LookupDataSet = nullptr;
    std::string KeyFields;
    std::string LookupKeyFields;
    std::string LookupResultField;

    // ---- events
    TFieldNotifyEvent OnChange;
    TFieldNotifyEvent OnValidate;
    TFieldGetTextEvent OnGetText;
    TFieldSetTextEvent OnSetText;

    // ---- values of the dataset's active record. Reading an empty dataset gives Null.
    // Writing needs the dataset in edit or insert state ("Dataset not in edit or insert
    // mode"), a field that is not read-only ("Field '<name>' cannot be modified"), and a
    // value the field accepts (the field's own conversion messages).
    Variant Value() const { return GetAsVariant(); }
    void SetValue(const Variant& value) { SetAsVariant(value); }
    // The value the record had when it was read (Null for a new record).
    Variant OldValue() const;
    // The value the record has now, including an edit not yet posted.
    Variant NewValue() const;
    bool IsNull() const;
    void Clear() { SetRawValue(Variant::Null()); }

    Variant AsVariant() const { return GetAsVariant(); }
    void SetAsVariant(const Variant& value) { SetVarValue(value); }
    std::string AsString() const { return GetAsString(); }
    void SetAsString(const std::string& value) { SetAsStringValue(value); }
    int32_t AsInteger() const { return GetAsInteger(); }
    void SetAsInteger(int32_t value) { SetAsIntegerValue(value); }
    int64_t AsLargeInt() const { return GetAsLargeInt(); }
    void SetAsLargeInt(int64_t value) { SetAsLargeIntValue(value); }
    double AsFloat() const { return GetAsFloat(); }
    void SetAsFloat(double value) { SetAsFloatValue(value); }
    Currency AsCurrency() const { return GetAsCurrency(); }
    void SetAsCurrency(Currency value) { SetAsCurrencyValue(value); }
    bool AsBoolean() const { return GetAsBoolean(); }
    void SetAsBoolean(bool value) { SetAsBooleanValue(value); }
    TDateTime AsDateTime() const { return GetAsDateTime(); }
    void SetAsDateTime(TDateTime value) { SetAsDateTimeValue(value); }
    TBcd AsBCD() const { return GetAsBCD(); }
    void SetAsBCD(TBcd value) { SetAsBCDValue(value); }

    // The edit text (OnGetText with displayText false, else the field's own edit form) and
    // the display text (DisplayFormat applied). Setting Text goes through OnSetText.
    std::string Text() const { return textOf(false); }
    void SetText(const std::string& text);
    std::string DisplayText() const { return textOf(true); }

    // Whether the user may type this character into the field.
    virtual bool IsValidChar(char32_t c) const;
    // Whether the field can be written: not read-only, on an open dataset that can be
    // modified (for a lookup field: its key fields).
    bool CanModify() const;
    // Asks the data links to give this field the focus.
    void FocusControl();

protected:
    // The raw value from the dataset (Null when null).
    Variant GetRawValue() const;
    // Writes through the dataset, with the state, read-only and OnValidate steps.
    void SetRawValue(const Variant& value);
    [[noreturn]] void AccessError(const char* typeName) const;
    [[noreturn]] void RangeError(double value, double minValue, double maxValue) const;

    virtual Variant GetAsVariant() const;
    virtual void SetVarValue(const Variant& value);
    virtual std::string GetAsString() const;
    virtual void SetAsStringValue(const std::string& value);
    virtual int32_t GetAsInteger() const;
    virtual void SetAsIntegerValue(int32_t value);
    virtual int64_t GetAsLargeInt() const;
    virtual void SetAsLargeIntValue(int64_t value);
    virtual double GetAsFloat() const;
    virtual void SetAsFloatValue(double value);
    virtual Currency GetAsCurrency() const;
    virtual void SetAsCurrencyValue(Currency value);
    virtual bool GetAsBoolean() const;
    virtual void SetAsBooleanValue(bool value);
    virtual TDateTime GetAsDateTime() const;
    virtual void SetAsDateTimeValue(TDateTime value);
    virtual TBcd GetAsBCD() const;
    virtual void SetAsBCDValue(TBcd value);
    // The field's own text: display text when displayText, else the edit text.
    virtual void GetText(std::string& text, bool displayText) const;
    virtual int DefaultWidth() const { return 10; }
    void SetDataType(TFieldType type) { dataType_ = type; }
    void PropertyChanged(bool layoutAffected);

private:
    friend class TDataSet;
    friend class TFields;
    friend class TFieldDef;
    friend TField* CreateFieldForType(TFieldType type, TComponent* owner, const std::string& fieldName);
    std::string textOf(bool displayText) const;

    std::string fieldName_;
    TFieldType dataType_ = ftUnknown;
    TFieldKind fieldKind_ = fkData;
    TDataSet* dataSet_ = nullptr;
    int fieldNo_ = 0;
    int calcIndex_ = -1;
    int size_ = 0;
    std::string displayLabel_;
    int displayWidth_ = 0;
    bool visible_ = true;
    bool readOnly_ = false;
    bool required_ = false;
    TAlignment alignment_ = taLeftJustify;
    // While OnValidate runs, reads of the field give the value being written.
    const Variant* validating_ = nullptr;
};

class TStringField : public TField {
public:
    explicit TStringField(TComponent* owner = nullptr);
    bool FixedChar = false;

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime value) override;
    int DefaultWidth() const override { return Size() > 0 ? Size() : 20; }
};

class TWideStringField : public TStringField {
public:
    explicit TWideStringField(TComponent* owner = nullptr);
};

class TGuidField : public TStringField {
public:
    explicit TGuidField(TComponent* owner = nullptr);
};

// Numbers: right-aligned, with DisplayFormat and EditFormat pictures (FormatFloat).
class TNumericField : public TField {
public:
    explicit TNumericField(TComponent* owner = nullptr);
    std::string DisplayFormat;
    std::string EditFormat;
    bool IsValidChar(char32_t c) const override;
};

class TIntegerField : public TNumericField {
public:
    explicit TIntegerField(TComponent* owner = nullptr);
    // A range check applies when either is not 0.
    int32_t MinValue = 0;
    int32_t MaxValue = 0;

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override;
    int64_t GetAsLargeInt() const override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    void GetText(std::string& text, bool displayText) const override;
};

class TSmallintField : public TIntegerField {
public:
    explicit TSmallintField(TComponent* owner = nullptr);
};

class TWordField : public TIntegerField {
public:
    explicit TWordField(TComponent* owner = nullptr);
};

class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(TComponent* owner = nullptr);
};

class TLargeintField : public TNumericField {
public:
    explicit TLargeintField(TComponent* owner = nullptr);

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    void GetText(std::string& text, bool displayText) const override;
    int DefaultWidth() const override { return 15; }
};

class TFloatField : public TNumericField {
public:
    explicit TFloatField(TComponent* owner = nullptr);
    // Shown with the currency sign and grouping when no format is given.
    bool Currency = false;
    int Precision = 15;
    double MinValue = 0;
    double MaxValue = 0;
    bool IsValidChar(char32_t c) const override;

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    vcl::Currency GetAsCurrency() const override;
    void SetAsCurrencyValue(vcl::Currency value) override;
    void GetText(std::string& text, bool displayText) const override;
};

class TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(TComponent* owner = nullptr);
};

// A BCD number of up to 38 digits, Size decimals (its scale). Its Value is currency where
// that holds the number exactly, else the BCD itself.
class TBCDField : public TNumericField {
public:
    explicit TBCDField(TComponent* owner = nullptr);
    bool Currency = false;
    int Precision = 0;
    bool IsValidChar(char32_t c) const override;

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    vcl::Currency GetAsCurrency() const override;
    void SetAsCurrencyValue(vcl::Currency value) override;
    TBcd GetAsBCD() const override;
    void SetAsBCDValue(TBcd value) override;
    void GetText(std::string& text, bool displayText) const override;
    int DefaultWidth() const override { return Precision > 0 ? Precision + 2 : 10; }
};

class TFMTBCDField : public TBCDField {
public:
    explicit TFMTBCDField(TComponent* owner = nullptr);
};

class TBooleanField : public TField {
public:
    explicit TBooleanField(TComponent* owner = nullptr);
    // "<true text>;<false text>"; "True;False" by default.
    const std::string& DisplayValues() const { return displayValues_; }
    void SetDisplayValues(const std::string& values);

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool value) override;
    void GetText(std::string& text, bool displayText) const override;
    int DefaultWidth() const override { return 5; }

private:
    std::string displayValues_ = "True;False";
    std::string trueText_ = "True";
    std::string falseText_ = "False";
};

class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TComponent* owner = nullptr);
    std::string DisplayFormat;

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime value) override;
    void GetText(std::string& text, bool displayText) const override;
    int DefaultWidth() const override { return 18; }
};

class TDateField : public TDateTimeField {
public:
    explicit TDateField(TComponent* owner = nullptr);

protected:
    int DefaultWidth() const override { return 10; }
};

class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(TComponent* owner = nullptr);

protected:
    int DefaultWidth() const override { return 10; }
};

// Fixed- and variable-length byte strings; AsString gives the bytes.
class TBinaryField : public TField {
public:
    explicit TBinaryField(TComponent* owner = nullptr);

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    void GetText(std::string& text, bool displayText) const override;
};

class TBytesField : public TBinaryField {
public:
    explicit TBytesField(TComponent* owner = nullptr);
};

class TVarBytesField : public TBinaryField {
public:
    explicit TVarBytesField(TComponent* owner = nullptr);
};

// BLOBs; memo fields hold text. The streams and files are read and written whole.
class TBlobField : public TField {
public:
    explicit TBlobField(TComponent* owner = nullptr);
    bool IsBlob() const override { return true; }
    TFieldType BlobType() const { return DataType(); }
    void SetBlobType(TFieldType type) { SetDataType(type); }
    // Writes the bytes from the stream's position on; raises the stream's errors.
    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TStream& stream);
    // Raise EFOpenError when the file cannot be opened.
    void SaveToFile(const std::string& fileName) const;
    void LoadFromFile(const std::string& fileName);
    int BlobSize() const;

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    void GetText(std::string& text, bool displayText) const override;
};

class TMemoField : public TBlobField {
public:
    explicit TMemoField(TComponent* owner = nullptr);
};

class TGraphicField : public TBlobField {
public:
    explicit TGraphicField(TComponent* owner = nullptr);
};

class TVariantField : public TField {
public:
    explicit TVariantField(TComponent* owner = nullptr);

protected:
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime value) override;
};

// Makes a field of the class the library uses for a field type; raises
// "Field '<name>' is of an unknown type" for types without one.
TField* CreateFieldForType(TFieldType type, TComponent* owner, const std::string& fieldName);

// The fields of a dataset, in order.
class TFields {
public:
    int Count() const { return static_cast<int>(list_.size()); }
    // Raises EListError "List index out of bounds (<i>)".
    TField* operator[](int index) const;
    TField* Fields(int index) const { return (*this)[index]; }
    // Case-insensitive; null when there is none.
    TField* FindField(std::string_view name) const;
    // Raises EDatabaseError "Field '<name>' not found".
    TField* FieldByName(std::string_view name) const;
    TField* FieldByNumber(int fieldNo) const;
    int IndexOf(const TField* field) const;

private:
    friend class TDataSet;
    friend class TField;
    TDataSet* dataSet_ = nullptr;
    std::vector<TField*> list_;
};

// ---- datasets ------------------------------------------------------------------------------

// One slot of a dataset's record window: which record it shows (the subclass's handle),
// the values being edited when it is the edited record, and its calculated values.
struct TRecordBuffer {
    int64_t Ref = -1;
    TBookmarkFlag Flag = bfCurrent;
    std::vector<Variant> Edit;     // data values while this record is edited or inserted
    std::vector<bool> Changed;     // which of them were written
    std::vector<Variant> Calc;     // calculated and lookup values

    // The window of buffers turns by swapping neighbours: member by member, without temporaries.
    friend void swap(TRecordBuffer& a, TRecordBuffer& b) noexcept
    {
        std::swap(a.Ref, b.Ref);
        std::swap(a.Flag, b.Flag);
        a.Edit.swap(b.Edit);
        a.Changed.swap(b.Changed);
        a.Calc.swap(b.Calc);
    }
};

// A set of records with a cursor, the library's TDataSet. It keeps a window of record
// buffers as large as its data links ask for (ActiveRecord, BufferCount, RecordCount of a
// link) and reports to the links what happens: state changes, moves within the window and
// scrolls of it (with their distance), changes of a record or field. Subclasses provide
// the cursor through the protected Internal... operations.
class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* owner = nullptr);
    ~TDataSet() override;

    // ---- opening and state
    bool Active() const { return state_ != dsInactive; }
    // Opening runs BeforeOpen, opens the cursor, creates the default fields and fills the
    // window, then AfterOpen (and AfterScroll when not empty). Closing runs BeforeClose,
    // closes the cursor and destroys the default fields, then AfterClose.
    virtual void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return state_; }
    bool Modified() const { return modified_; }
    // Raise "Cannot perform this operation on a closed dataset" / "... on an open dataset".
    void CheckActive() const;
    virtual void CheckInactive();
    virtual bool CanModify() const { return !readOnly_; }
    virtual bool IsSequenced() const { return true; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);

    // ---- navigation (each leaves edit mode first, as CheckBrowseMode does)
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Gives the distance actually moved.
    int MoveBy(int distance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return activeRecord_ >= recordCount_; }
    // 1-based number of the active record; -1 when there is none.
    virtual int RecNo() const { return -1; }
    virtual void SetRecNo(int value) { (void)value; }
    virtual int RecordCount() const { return -1; }
    void Refresh();
    // Re-reads the window around the cursor's record (rmExact: it must exist; rmCenter:
    // it goes to the middle of the window).
    void Resync(unsigned mode);

    // ---- editing
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    void AppendRecord(std::initializer_list<Variant> values);
    void InsertRecord(std::initializer_list<Variant> values);
    // Writes values to the fields in order (Empty values are skipped), editing first.
    void SetFields(std::initializer_list<Variant> values);
    // Posts or cancels an edit in progress (posting when the record was modified).
    void CheckBrowseMode();
    // Asks the data links to write their pending values; raises "Dataset not in edit or
    // insert mode" outside those states.
    void UpdateRecord();
    virtual TUpdateStatus UpdateStatus() const { return usUnmodified; }
    // Puts the cursor on the active record / forgets where the cursor is (the next fetch
    // puts it right).
    void UpdateCursorPos();
    void CursorPosChanged() { currentRecord_ = -1; }

    // ---- bookmarks
    TBookmark GetBookmark() const;
    void GotoBookmark(const TBookmark& bookmark);
    void FreeBookmark(TBookmark& bookmark) { bookmark.clear(); }
    virtual bool BookmarkValid(const TBookmark& bookmark) const;
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;
    TBookmarkStr Bookmark() const { return GetBookmark(); }
    void SetBookmark(const TBookmarkStr& bookmark) { GotoBookmark(bookmark); }
    bool BookmarkAvailable() const;

    // ---- search. Key fields are separated by ';'; several key values come as a variant
    // array. loCaseInsensitive and loPartialKey apply to text fields.
    virtual bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options);
    // The result fields' values (an array for several) of the first matching record, or
    // Null; the cursor does not move.
    virtual Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields);

    // ---- filtering
    const std::string& Filter() const { return filterText_; }
    void SetFilter(const std::string& text);
    bool Filtered() const { return filtered_; }
    void SetFiltered(bool filtered);

    // The text of a data field on the active record as the dataset holds it, without a copy
    // (true), where the dataset can give it so: browsing, a text column. The view lasts until
    // the dataset moves or changes. Scans that read many records use it.
    virtual bool FieldTextView(const TField* field, std::string_view& text) const
    {
        (void)field;
        (void)text;
        return false;
    }

    // ---- data links
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ != 0; }

    // ---- fields
    TFields& Fields() { return fields_; }
    const TFields& Fields() const { return fields_; }
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    int FieldCount() const { return fields_.Count(); }
    TField* FieldByName(std::string_view name) const;
    TField* FindField(std::string_view name) const { return fields_.FindField(name); }
    TField* FieldByNumber(int fieldNo) const { return fields_.FieldByNumber(fieldNo); }
    // The values of several ';'-separated fields (an array for more than one).
    Variant FieldValues(std::string_view names) const;
    void SetFieldValues(std::string_view names, const Variant& value);
    // The fields named in a ';'-separated list; raises for a name that is not there.
    std::vector<TField*> GetFieldList(std::string_view names) const;
    void GetFieldNames(TStringList& list) const;
    // Whether the fields were made from the field definitions when the dataset opened.
    bool DefaultFields() const { return defaultFields_; }
    bool AutoCalcFields = true;

    // ---- events
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
    TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;
    TFilterRecordEvent OnFilterRecord;

    // ---- provider support: a dataset provider brackets the changes it writes into this
    // dataset with these.
    virtual void PSStartTransaction() {}
    virtual void PSEndTransaction(bool commit) { (void)commit; }

protected:
    // ---- the cursor, provided by subclasses
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    // Fills FieldDefs from the cursor.
    virtual void InternalInitFieldDefs() = 0;
    // Positions the cursor before the first / after the last record.
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    // Moves the cursor (gmNext, gmPrior) or reads its record (gmCurrent) into the buffer's
    // Ref and Flag; grBOF/grEOF at the ends, grError when there is no current record.
    virtual TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode) = 0;
    // Puts the cursor on the buffer's record (for bfInserted: the record it was inserted
    // before; bfBOF/bfEOF: before the first / after the last).
    virtual void InternalSetToRecord(const TRecordBuffer& buffer) = 0;
    virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
    virtual TBookmark GetBookmarkData(const TRecordBuffer& buffer) const = 0;
    // Values of a buffer's record by data field index (FieldNo - 1).
    virtual Variant GetRecordValue(const TRecordBuffer& buffer, int fieldIndex) const = 0;
    virtual Variant GetOriginalRecordValue(const TRecordBuffer& buffer, int fieldIndex) const
    {
        return GetRecordValue(buffer, fieldIndex);
    }
    // Writes the active buffer's Edit values (those marked Changed) to the cursor: a new
    // record for dsInsert, the buffer's record for dsEdit. Afterwards the cursor stands on
    // the posted record.
    virtual void InternalPost() = 0;
    // Deletes the cursor's record (the active one).
    virtual void InternalDelete() = 0;
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalCancel() {}
    virtual void InternalRefresh() {}
    // Called when Filter, Filtered or another filter setting changed on an open dataset.
    virtual void FilterChanged() { First(); }
    // Whether Post checks required fields ("Field '<name>' must have a value").
    virtual bool CheckRequiredOnPost() const { return true; }
    // Called on opening once the fields are bound to the field definitions.
    virtual void InternalFieldsBound() {}
    // Closes without the close events, for a subclass's destructor (a base destructor
    // cannot reach the subclass's cursor).
    void CloseForDestroy();

    virtual void DoBeforeOpen();
    virtual void DoAfterOpen();
    virtual void DoBeforeClose();
    virtual void DoAfterClose();
    virtual void DoBeforeScroll();
    virtual void DoAfterScroll();
    virtual void DoOnNewRecord();

    // ---- helpers for subclasses
    void DataEvent(TDataEvent event, intptr_t info);
    TRecordBuffer* ActiveBufferPtr();
    const TRecordBuffer* ActiveBufferPtr() const;
    // The buffer whose values field reads see in the current state (null when none).
    const TRecordBuffer* CurrentReadBuffer() const;
    void SetState(TDataSetState value);
    void CreateFields();
    void DestroyFields();
    void BindFields(bool binding);
    // Fills a buffer's calculated and lookup values (OnCalcFields in dsCalcFields).
    void GetCalcFields(TRecordBuffer& buffer);
    // Whether a record passes OnFilterRecord (true without a handler or when not Filtered).
    bool RecordAccepted(TRecordBuffer& buffer);
    bool ReadOnlyFlag() const { return readOnly_; }
    // Values of the active record for Locate/Lookup by subclasses.
    static bool KeyMatches(const Variant& fieldValue, const Variant& key, bool textField, TLocateOptions options);

private:
    friend class TField;
    friend class TFields;
    friend class TDataLink;
    friend class TDataSource;

    Variant GetFieldValue(const TField* field) const;
    Variant GetStateFieldValue(TDataSetState state, const TField* field) const;
    void SetFieldValue(TField* field, const Variant& value);
    void ClearBuffers();
    void ActivateBuffers();
    bool GetNextRecord();
    bool GetPriorRecord();
    int GetNextRecords();
    int GetPriorRecords();
    void SetCurrentRecord(int index);
    void MoveBuffer(int from, int to);
    void SetBufferCount(int value);
    void UpdateBufferCount();
    void InitRecord(TRecordBuffer& buffer);
    void BeginInsertAppend();
    void EndInsertAppend();
    void CheckRequiredFields();
    void CheckCanModify() const;
    void CheckOperation(void (TDataSet::*operation)(), TDataSetErrorEvent& errorEvent);
    void OpenCursor();
    void CloseCursor();
    void AddDataSource(TDataSource* source);
    void RemoveDataSource(TDataSource* source);
    bool HasCalcFields() const { return calcFieldCount_ > 0; }
    int DataFieldCount() const { return fieldDefs_.Count(); }
    bool GenericLocate(const std::vector<TField*>& fields, const Variant& keyValues, TLocateOptions options);

    mutable TDataSetState state_ = dsInactive;
    bool destroying_ = false;
    bool modified_ = false;
    bool readOnly_ = false;
    bool bof_ = true;
    bool eof_ = true;
    bool defaultFields_ = false;
    bool filtered_ = false;
    std::string filterText_;
    TFields fields_;
    TFieldDefs fieldDefs_;
    int calcFieldCount_ = 0;

    // The record window: slots 0 .. recordCount_-1 hold records, slot recordCount_ is the
    // spare one that the next fetch fills. Slot i is buffers_[slots_[i]]: the window turns by
    // turning the slots, not the buffers.
    std::vector<TRecordBuffer> buffers_;
    std::vector<uint32_t> slots_;
    TRecordBuffer& slot(int index) { return buffers_[slots_[static_cast<size_t>(index)]]; }
    const TRecordBuffer& slot(int index) const { return buffers_[slots_[static_cast<size_t>(index)]]; }
    // Buffers and slots for count slots, keeping the slots' contents in order.
    void resizeBuffers(size_t count);
    int bufferCount_ = 0;
    int recordCount_ = 0;
    int activeRecord_ = 0;
    int currentRecord_ = -1;
    mutable const TRecordBuffer* calcBuffer_ = nullptr;

    std::vector<TDataSource*> dataSources_;
    int disableCount_ = 0;
    TDataSetState disableState_ = dsInactive;
    TDataEvent enableEvent_ = deDataSetChange;
};

// ---- data sources and links ----------------------------------------------------------------

// Connects data links (and data-aware controls) to a dataset.
class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* owner = nullptr);
    ~TDataSource() override;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool AutoEdit = true;
    TDataSetState State() const { return state_; }
    // Puts the dataset into edit mode when AutoEdit and it is browsing.
    void Edit();

    TDataChangeEvent OnDataChange;
    TDataSourceNotifyEvent OnStateChange;
    TDataSourceNotifyEvent OnUpdateData;

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent event, intptr_t info);
    void NotifyLinks(TDataEvent event, intptr_t info);
    void SetState(TDataSetState state);

    TDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    TDataSetState state_ = dsInactive;
    std::vector<TDataLink*> links_;
};

// A client of a data source: sees the dataset's events through its virtual operations and
// a window of BufferCount records of its own within the dataset's buffers.
class TDataLink {
public:
    TDataLink();
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }
    bool Active() const { return active_; }
    virtual bool Editing() const { return editing_; }
    bool ReadOnly = false;
    bool DataSourceFixed = false;
    // The active record's index within this link's window (0 .. BufferCount-1); setting it
    // makes another record of the window the dataset's active record (for drawing).
    int ActiveRecord() const;
    void SetActiveRecord(int value);
    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int value);
    // The number of records in this link's window.
    int RecordCount() const;
    // Puts the dataset into edit mode unless ReadOnly; gives Editing.
    bool Edit();
    // Runs UpdateData with the link marked as updating.
    void UpdateRecord();
    bool MoveBy(int distance);

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int distance)
    {
        (void)distance;
        DataSetChanged();
    }
    virtual void EditingChanged() {}
    virtual void FocusControl(TField*& field) { (void)field; }
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField* field) { (void)field; }
    virtual void UpdateData() {}
    void SetEditingFlag(bool editing);

private:
    friend class TDataSource;
    friend class TDataSet;
    void DataEvent(TDataEvent event, intptr_t info);
    void UpdateState();
    void SetActiveFlag(bool active);
    void UpdateRange();

    TDataSource* dataSource_ = nullptr;
    int firstRecord_ = 0;
    int bufferCount_ = 1;
    bool active_ = false;
    bool editing_ = false;
    bool updating_ = false;
};

// The link of a control bound to one field (FieldName) of the dataset.
class TFieldDataLink : public TDataLink {
public:
    TField* Field() const { return field_; }
    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& name);
    TComponent* Control = nullptr;
    bool Editing() const override { return fieldEditing_; }
    // Not read-only, and the field (when there is one) can be modified.
    bool CanModify() const;
    // Puts the dataset into edit mode when CanModify; gives Editing.
    bool Edit();
    // Marks the control's value as changed, so that UpdateData asks for it.
    void Modified() { modified_ = true; }
    // Shows the field's value again (OnDataChange), dropping the control's change.
    void Reset() { RecordChanged(nullptr); }

    TFieldDataLinkEvent OnDataChange;
    TFieldDataLinkEvent OnEditingChange;
    TFieldDataLinkEvent OnUpdateData;
    TFieldDataLinkEvent OnActiveChange;
    // Asked when the dataset wants the field focused; true when the control took focus.
    TClosure<bool(TFieldDataLink*)> OnFocusRequest;

protected:
    void ActiveChanged() override;
    void EditingChanged() override;
    void FocusControl(TField*& field) override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;
    void UpdateData() override;

private:
    void UpdateField();
    void SetField(TField* field);

    TField* field_ = nullptr;
    std::string fieldName_;
    bool fieldEditing_ = false;
    bool modified_ = false;
};

// ---- parameters ----------------------------------------------------------------------------

class TParams;

// A named value with a data type and direction.
class TParam {
public:
    std::string Name;
    TFieldType DataType = ftUnknown;
    TParamType ParamType = ptUnknown;
    int Size = 0;
    int Precision = 0;
    int NumericScale = 0;
    bool Bound = false;

    const Variant& Value() const { return value_; }
    // Also sets DataType from the value's kind when it is ftUnknown.
    void SetValue(const Variant& value);
    bool IsNull() const { return value_.IsClear(); }
    void Clear() { value_ = Variant::Null(); }
    std::string AsString() const { return VarToStr(value_); }
    void SetAsString(const std::string& value);
    int32_t AsInteger() const { return value_.IsClear() ? 0 : value_.ToInt32(); }
    void SetAsInteger(int32_t value);
    double AsFloat() const { return value_.IsClear() ? 0 : value_.ToDouble(); }
    void SetAsFloat(double value);
    Currency AsCurrency() const { return value_.IsClear() ? Currency{} : value_.ToCurrency(); }
    void SetAsCurrency(Currency value);
    bool AsBoolean() const { return value_.IsClear() ? false : value_.ToBoolean(); }
    void SetAsBoolean(bool value);
    TDateTime AsDateTime() const { return value_.IsClear() ? TDateTime() : value_.ToDateTime(); }
    void SetAsDateTime(TDateTime value);
    void Assign(const TParam& other);

private:
    Variant value_ = Variant::Null();
};

// An ordered list of parameters, owned by the list. An object, so that a parameter bag can
// carry it.
class TParams : public TObject {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    // Raises EListError for an index out of range.
    TParam& operator[](int index) const;
    TParam& Items(int index) const { return (*this)[index]; }
    TParam* CreateParam(TFieldType dataType, const std::string& name, TParamType paramType);
    TParam* AddParameter();
    void RemoveParam(TParam* param);
    void Clear() { items_.clear(); }
    // Case-insensitive; null when there is none. ParamByName raises EDatabaseError
    // "Parameter '<name>' not found".
    TParam* FindParam(std::string_view name) const;
    TParam& ParamByName(std::string_view name) const;
    void Assign(const TParams& other);
    // Finds the ":name" markers of a statement (see ParseSqlParams), creating a parameter
    // for each new name when doCreate; gives the text with the markers replaced by "?".
    std::string ParseSQL(std::string_view sql, bool doCreate);

private:
    std::vector<std::unique_ptr<TParam>> items_;
};

// The field type a parameter takes from a value given while its type is unknown.
TFieldType FieldTypeOfValue(const Variant& value);

// The ":name" parameter markers of a statement, in order of appearance (names once each):
// a colon followed by letters, digits, '_' and non-ASCII characters, or by a quoted name;
// "::" stands for one colon; quoted texts are skipped. Gives the statement with "?" in
// place of each marker. markers, when given, receives the name of every marker in order,
// repeats included (the value of the n-th "?").
std::string ParseSqlParams(std::string_view sql, std::vector<std::string>* names,
                           std::vector<std::string>* markers = nullptr);

}  // namespace vcl
