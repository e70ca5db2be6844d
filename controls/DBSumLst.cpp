// The grid footers' aggregate list: running sums and counts over the records a dataset shows.
#include "controls/DBSumLst.h"

#include <functional>
#include <vector>

#include "platform/db/RecordsetDataSet.h"
#include "platform/db/RowStore.h"

using namespace vcl;

namespace controls {

namespace {

// The field types whose values can be added up. Sums over other types, such as dates or text, keep
// the value 0.
bool summable(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        return true;
    default:
        return false;
    }
}

const char* const kSumOverflow = "The sum of %1 is beyond the range of a currency value";

// A value of a number column as a Currency; null counts as 0.
Currency asCurrency(const Variant& value)
{
    if (value.IsNull() || value.IsEmpty()) return {};
    return value.ToCurrency();
}

// total += value, raising EConvertError when the sum leaves Currency's range.
void addChecked(int64_t& total, int64_t value, const QString& fieldName)
{
    // The sum is taken on the scaled integers, so no decimals are lost to rounding. On overflow
    // total already holds the wrapped result, so callers add into a local variable and give it up
    // when this throws.
    if (__builtin_add_overflow(total, value, &total)) {
        QString text = QString::fromLatin1(kSumOverflow).arg(fieldName);
        throw EConvertError(text.toStdString());
    }
}

}  // namespace

// ---- TDBSum ------------------------------------------------------------------------------------

TDBSum::TDBSum(TCollection* collection) : TCollectionItem(collection) {}

void TDBSum::Assign(const TPersistent& source)
{
    // The computed value is not copied: it belongs to the records of the other producer's dataset.
    // Changed lets this one's producer count anew.
    auto* other = dynamic_cast<const TDBSum*>(&source);
    if (!other) return TCollectionItem::Assign(source);
    operation_ = other->operation_;
    fieldName_ = other->fieldName_;
    Changed(false);
}

void TDBSum::SetGroupOperation(TGroupOperation value)
{
    if (value == operation_) return;
    operation_ = value;
    Changed(false);
}

void TDBSum::SetFieldName(const QString& value)
{
    if (value == fieldName_) return;
    fieldName_ = value;
    Changed(false);
}

// ---- TDBSumCollection --------------------------------------------------------------------------

TDBSumCollection::TDBSumCollection(TDBSumListProducer* producer)
    : TCollection(&TCollection::ItemClassOf<TDBSum>, producer), producer_(producer)
{
}

// The items go with the base, which tells nobody: the producer is going too.
TDBSumCollection::~TDBSumCollection() = default;

TDBSum* TDBSumCollection::Add() { return static_cast<TDBSum*>(TCollection::Add()); }

TDBSum* TDBSumCollection::Items(int index) const { return static_cast<TDBSum*>(TCollection::Items(index)); }

TDBSum* TDBSumCollection::GetSumByOpAndFName(TGroupOperation operation, const QString& fieldName) const
{
    for (int i = 0; i < Count(); ++i) {
        TDBSum* sum = Items(i);
        // Field names are compared without regard to case, and the first match wins. The name has
        // to match for a count as well, although counting itself does not use it.
        if (sum->GroupOperation() == operation && sum->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            return sum;
    }
    return nullptr;
}

// Whichever item changed, the whole list is counted again.
void TDBSumCollection::Update(TCollectionItem*) { producer_->collectionChanged(); }

// ---- the producer's link -----------------------------------------------------------------------

class TDBSumListProducer::TLink : public TDataLink {
public:
    explicit TLink(TDBSumListProducer& producer) : producer_(producer) {}

protected:
    void ActiveChanged() override
    {
        // Opening, closing or changing the dataset makes the stored snapshot worthless, so the
        // call below cannot be skipped on the strength of it.
        producer_.snapshotValid_ = false;
        producer_.dataSetChanged();
    }
    void DataSetChanged() override { producer_.dataSetChanged(); }
    // Moving through the records changes no value.
    void DataSetScrolled(int) override {}
    // Changing a field of the current record starts no count of its own.
    void RecordChanged(TField*) override {}

private:
    // A plain reference, so the link must go before the producer does; the producer's destructor
    // sees to that.
    TDBSumListProducer& producer_;
};

// ---- TDBSumListProducer ------------------------------------------------------------------------

TDBSumListProducer::TDBSumListProducer(TComponent* owner)
    : TComponent(owner),
      sums_(std::make_unique<TDBSumCollection>(this)),
      source_(std::make_unique<TDataSource>()),
      link_(std::make_unique<TLink>(*this))
{
    link_->SetDataSource(source_.get());
}

TDBSumListProducer::~TDBSumListProducer()
{
    // With the flag set, collectionChanged, dataSetChanged and RecalcAll return at once, so what
    // the link reports while it is being detached cannot start a count on a half-destroyed object.
    counting_ = true;  // nothing counts any more
    link_->SetDataSource(nullptr);
    link_.reset();
    source_.reset();
    sums_.reset();
}

void TDBSumListProducer::Assign(const TPersistent& source)
{
    auto* other = dynamic_cast<const TDBSumListProducer*>(&source);
    if (!other) return TComponent::Assign(source);
    // The options are set directly and come before the sums, so that changes to the sums already
    // follow the new externalRecalc_. The dataset is not taken over.
    externalRecalc_ = other->externalRecalc_;
    virtualRecords_ = other->virtualRecords_;
    sums_->Assign(*other->sums_);
    SetActive(other->active_);
}

TDataSet* TDBSumListProducer::DataSet() const { return source_->DataSet(); }

void TDBSumListProducer::SetDataSet(TDataSet* value)
{
    if (value == source_->DataSet()) return;
    // Dropped before the source changes, because the link may report the new dataset during the
    // next call.
    snapshotValid_ = false;
    source_->SetDataSet(value);
    // Closed or none: the link said nothing, and the values are those of no records.
    if (!link_->Active() && active_ && !counting_) RecalcAll();
}

void TDBSumListProducer::SetActive(bool value)
{
    if (value == active_) return;
    active_ = value;
    snapshotValid_ = false;
    // While loading, the count is left to Loaded. Switching off also goes through RecalcAll, which
    // then sets the values to 0. externalRecalc_ does not hold this count back.
    if (!ComponentState.Contains(csLoading)) RecalcAll();
}

void TDBSumListProducer::SetVirtualRecords(bool value)
{
    if (value == virtualRecords_) return;
    virtualRecords_ = value;
    // The snapshot does not cover this option. Without dropping it, dataSetChanged could find the
    // data unchanged and keep the old counts.
    snapshotValid_ = false;
    dataSetChanged();
}

void TDBSumListProducer::SetSumCollection(const TDBSumCollection& value) { sums_->Assign(value); }

void TDBSumListProducer::Loaded()
{
    TComponent::Loaded();
    // The notifications that arrive during loading are ignored, so a list that was loaded as
    // active gets its count here.
    if (active_) RecalcAll();
}

void TDBSumListProducer::collectionChanged()
{
    // No snapshot is compared here: it describes the data, while it is the list of sums that has
    // changed.
    if (counting_ || !active_ || externalRecalc_ || ComponentState.Contains(csLoading)) return;
    RecalcAll();
}

void TDBSumListProducer::dataSetChanged()
{
    if (counting_ || !active_ || externalRecalc_ || ComponentState.Contains(csLoading)) return;
    TSnapshot now;
    // Skips the count when neither the rows nor the filters have changed since the last one. If no
    // snapshot can be taken, as with a dataset of another kind, every notification leads to a
    // count.
    if (snapshotValid_ && takeSnapshot(now) && now == snapshot_) return;
    RecalcAll();
}

bool TDBSumListProducer::takeSnapshot(TSnapshot& snapshot) const
{
    auto* ds = dynamic_cast<TRecordsetDataSet*>(DataSet());
    RecordsetPtr rs = ds && ds->Active() ? ds->Recordset() : nullptr;
    if (!rs) return false;
    // Kept for comparison only. Together with the two version numbers it shows a change without
    // reading a single row.
    snapshot.recordset = rs.get();
    snapshot.structure = rs->Store().StructureVersion();
    snapshot.data = rs->Store().DataVersion();
    snapshot.filterGroup = rs->FilterGroup();
    snapshot.filter = rs->Filter();
    snapshot.recordFilter = ds->Filtered() && static_cast<bool>(ds->OnFilterRecord);
    return true;
}

void TDBSumListProducer::zeroAll()
{
    for (int i = 0; i < sums_->Count(); ++i) sums_->Items(i)->value_ = {};
}

void TDBSumListProducer::RecalcAll()
{
    if (counting_) return;
    counting_ = true;
    // Clears the flag on every way out, the early return and exceptions included. A flag left set
    // would stop all later counts.
    struct TDone {
        bool& flag;
        ~TDone() { flag = false; }
    } done{counting_};
    TDataSet* ds = DataSet();
    const bool open = active_ && ds && ds->Active();
    auto* recordsetData = dynamic_cast<TRecordsetDataSet*>(ds);
    // Reading the recordset directly is possible only without an OnFilterRecord handler, since a
    // cursor on the recordset knows nothing of the records the handler rejects.
    const bool byRecordset =
        open && recordsetData && recordsetData->Recordset() && !(ds->Filtered() && ds->OnFilterRecord);
    // A walk would post the record being edited: the values stay until it is posted.
    if (open && !byRecordset && ds->State() != dsBrowse) return;
    // Done even when nothing will be counted, so an inactive list or a closed dataset shows 0.
    zeroAll();
    if (open && sums_->Count() > 0) {
        try {
            if (byRecordset) countFromRecordset();
            else walkDataSet();
        } catch (...) {
            // No half-counted values: all 0 until a count succeeds.
            zeroAll();
            snapshotValid_ = false;
            throw;
        }
    }
    // Taken after the count, so that it describes the data the values now stand for. It stays
    // invalid for an inactive list.
    snapshotValid_ = active_ && takeSnapshot(snapshot_);
    ++recalcCount_;
    // Cleared before the handlers run, so that a handler may change the list or ask for a new
    // count. After a failed count neither this line nor the handlers are reached.
    counting_ = false;
    finish();
}

void TDBSumListProducer::finish()
{
    if (OnRecalcAll) OnRecalcAll(this);
    if (SumListChanged) SumListChanged(this);
}

void TDBSumListProducer::countFromRecordset()
{
    auto* ds = static_cast<TRecordsetDataSet*>(DataSet());
    RecordsetPtr rs = ds->Recordset();
    // The rows the dataset shows, through a cursor of our own.
    RecordsetPtr clone = rs->Clone();
    // The clone has to be given the filter itself; a filter expression goes before a filter group.
    if (!rs->Filter().empty()) clone->SetFilter(rs->Filter());
    else if (rs->FilterGroup() != 0) clone->SetFilterGroup(rs->FilterGroup());

    struct TTarget {
        TDBSum* sum;
        int column;
    };
    std::vector<TTarget> targets;
    std::vector<TDBSum*> counts;
    // One such field is enough to send the whole list, counts included, through walkDataSet.
    bool fieldsOutsideRecordset = false;
    sortAggregates(counts, [&](TDBSum* sum, TField* field) {
        const int column = field->FieldKind() == fkData ? clone->FindColumn(field->FieldName()) : -1;
        if (column < 0) fieldsOutsideRecordset = true;
        else targets.push_back({sum, column});
    });
    if (fieldsOutsideRecordset) {
        // Calculated and lookup values exist only in the dataset's records.
        walkDataSet();
        return;
    }
    const std::vector<RowId> rows = clone->VisibleRows();
    for (const TTarget& target : targets) {
        int64_t total = 0;
        for (RowId row : rows) addChecked(total, asCurrency(clone->RowValue(row, target.column)).Val, target.sum->FieldName());
        // Stored only once the column is summed to the end, so an overflow never leaves a partial
        // total in the item.
        target.sum->value_.Val = total;
    }
    const int64_t records = virtualRecords_ ? ds->RecordCount() : static_cast<int64_t>(rows.size());
    // Val holds the scaled integer, so a count of 25 is stored as 25 * Scale in order to read as
    // 25.
    for (TDBSum* sum : counts) sum->value_.Val = records * Currency::Scale;
}

void TDBSumListProducer::sortAggregates(std::vector<TDBSum*>& counts,
                                        const std::function<void(TDBSum*, TField*)>& sumOf) const
{
    TDataSet* ds = DataSet();
    for (int i = 0; i < sums_->Count(); ++i) {
        TDBSum* sum = sums_->Items(i);
        // A count needs no field, so its field name is not looked up. Sums go to the callback,
        // because the two ways of counting keep different data for them: a column number or the
        // field.
        if (sum->GroupOperation() == goCount) {
            counts.push_back(sum);
            continue;
        }
        // Sums of fields the dataset lacks, or of text, stay 0.
        TField* field = ds->FindField(sum->FieldName().toStdString());
        if (field && summable(field->DataType())) sumOf(sum, field);
    }
}

void TDBSumListProducer::walkDataSet()
{
    TDataSet* ds = DataSet();
    struct TTarget {
        TDBSum* sum;
        TField* field;
    };
    std::vector<TTarget> targets;
    std::vector<TDBSum*> counts;
    sortAggregates(counts, [&](TDBSum* sum, TField* field) { targets.push_back({sum, field}); });
    int64_t records = 0;
    // With counts only and virtualRecords_ set, RecordCount gives the answer and the records need
    // not be walked.
    if (!targets.empty() || !virtualRecords_) {
        std::vector<int64_t> totals(targets.size(), 0);
        // Keeps the attached controls from following every step of the walk. restore undoes it on
        // success and on failure alike, so the calls stay paired.
        ds->DisableControls();
        const TBookmark saved = ds->Bookmark();
        auto restore = [&] {
            // The bookmark is empty if there was no current record, and may no longer be valid
            // after the walk; in both cases the position is left alone.
            if (!saved.empty() && ds->BookmarkValid(saved)) ds->GotoBookmark(saved);
            // May notify the producer's own link. counting_ is still set at this point, so the
            // notification does not start another count.
            ds->EnableControls();
        };
        try {
            for (ds->First(); !ds->Eof(); ds->Next()) {
                for (size_t k = 0; k < targets.size(); ++k)
                    if (!targets[k].field->IsNull())
                        addChecked(totals[k], targets[k].field->AsCurrency().Val, targets[k].sum->FieldName());
                ++records;
            }
        } catch (...) {
            restore();
            throw;
        }
        restore();
        for (size_t k = 0; k < targets.size(); ++k) targets[k].sum->value_.Val = totals[k];
    }
    // The dataset's own record count replaces the number of records walked; the sums still come
    // from the walk.
    if (virtualRecords_) records = ds->RecordCount();
    for (TDBSum* sum : counts) sum->value_.Val = records * Currency::Scale;
}

}  // namespace controls
