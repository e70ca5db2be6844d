// The aggregate list of the data grid's footers: a producer that keeps running sums and counts
// over the records a dataset shows (TDBSumListProducer), its collection of aggregates
// (TDBSumCollection) and one aggregate (TDBSum: an operation, a field name and the running
// value as a Currency).
//
// The producer hears its dataset through a data link of its own and counts everything again
// when the dataset opens, and when a change notice finds the data or the filter different
// from the last count (a post, a delete, a refresh, a filter change; once for everything done
// under DisableControls, when EnableControls ends it). Moving through the records costs
// nothing. A dataset over a recordset is read from a clone of that recordset, so that neither
// the dataset's cursor nor the windows of the controls on it move; any other dataset is
// walked under DisableControls and put back on its bookmark.
//
// Ownership: the producer owns its collection, which owns the aggregates; freeing an
// aggregate takes it out. It does not own the dataset and lets go of it when the dataset goes.
// GUI thread only (the dataset's thread).
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/FloatUtils.h"
#include "platform/db/DB.h"

namespace controls {

class TDBSumListProducer;

enum TGroupOperation { goSum, goCount };

// One aggregate: the sum of a field over the records (goSum) or their number (goCount).
class TDBSum : public vcl::TCollectionItem {
public:
    explicit TDBSum(vcl::TCollection* collection);

    // From another aggregate: operation and field name. Other sources raise the assignment
    // error.
    void Assign(const vcl::TPersistent& source) override;

    TGroupOperation GroupOperation() const { return operation_; }
    void SetGroupOperation(TGroupOperation value);
    const QString& FieldName() const { return fieldName_; }
    void SetFieldName(const QString& value);
    // The running value: the sum (null values count as 0) or the record count; 0 while the
    // producer is inactive or its dataset closed.
    vcl::Currency SumValue() const { return value_; }

private:
    friend class TDBSumListProducer;
    TGroupOperation operation_ = goSum;
    QString fieldName_;
    vcl::Currency value_;
};

// The producer's aggregates. A change of an aggregate's settings, or aggregates joining or
// leaving, has the producer count again (once per BeginUpdate/EndUpdate).
class TDBSumCollection : public vcl::TCollection {
public:
    explicit TDBSumCollection(TDBSumListProducer* producer);
    ~TDBSumCollection() override;

    TDBSumListProducer* Producer() const { return producer_; }
    TDBSum* Add();
    TDBSum* Items(int index) const;
    // The first aggregate of that operation whose field name equals fieldName, letters
    // compared without regard to case as the datasets compare field names; null when none.
    TDBSum* GetSumByOpAndFName(TGroupOperation operation, const QString& fieldName) const;

protected:
    void Update(vcl::TCollectionItem* item) override;

private:
    TDBSumListProducer* producer_;
};

// Keeps the aggregates of its collection up to date over the records of its dataset.
class TDBSumListProducer : public vcl::TComponent {
public:
    explicit TDBSumListProducer(vcl::TComponent* owner);
    ~TDBSumListProducer() override;

    // From another producer: Active, ExternalRecalc, VirtualRecords and the aggregates.
    void Assign(const vcl::TPersistent& source) override;

    // Inactive, every value is 0 and nothing is counted; switching on counts at once.
    bool Active() const { return active_; }
    void SetActive(bool value);
    // The dataset counted (not owned); null for none.
    vcl::TDataSet* DataSet() const;
    void SetDataSet(vcl::TDataSet* value);
    TDBSumCollection* SumCollection() const { return sums_.get(); }
    void SetSumCollection(const TDBSumCollection& value);
    // With ExternalRecalc nothing counts on its own: the owner calls RecalcAll.
    bool ExternalRecalc() const { return externalRecalc_; }
    void SetExternalRecalc(bool value) { externalRecalc_ = value; }
    // With VirtualRecords a count is the dataset's RecordCount rather than the records read.
    bool VirtualRecords() const { return virtualRecords_; }
    void SetVirtualRecords(bool value);

    // Counts every aggregate again now (0 everywhere while inactive or without an open
    // dataset), then fires OnRecalcAll and SumListChanged. Conversion errors of a field's
    // values (a sum beyond Currency's range) propagate.
    void RecalcAll();
    // How many counts have run (for measurements).
    int64_t RecalcCount() const { return recalcCount_; }

    // After every count: the values changed.
    vcl::TNotifyEvent SumListChanged;
    // After every count of everything.
    vcl::TNotifyEvent OnRecalcAll;

protected:
    void Loaded() override;

private:
    class TLink;
    friend class TDBSumCollection;
    // What the last count saw of a dataset over a recordset; a notice that finds the same
    // data and filter counts nothing.
    struct TSnapshot {
        const void* recordset = nullptr;
        uint64_t structure = 0;
        uint64_t data = 0;
        int filterGroup = 0;
        std::string filter;
        bool recordFilter = false;
        bool operator==(const TSnapshot&) const = default;
    };
    // A notice from the dataset: count when something may have changed.
    void dataSetChanged();
    void collectionChanged();
    bool takeSnapshot(TSnapshot& snapshot) const;
    void countFromRecordset();
    void walkDataSet();
    // Puts the counts into counts and hands each sum of a summable field of the dataset to sumOf.
    void sortAggregates(std::vector<TDBSum*>& counts, const std::function<void(TDBSum*, vcl::TField*)>& sumOf) const;
    void zeroAll();
    void finish();

    std::unique_ptr<TDBSumCollection> sums_;
    std::unique_ptr<vcl::TDataSource> source_;
    std::unique_ptr<TLink> link_;
    bool active_ = false;
    bool externalRecalc_ = false;
    bool virtualRecords_ = false;
    bool counting_ = false;  // a count runs: the dataset's notices are its own
    bool snapshotValid_ = false;
    TSnapshot snapshot_;
    int64_t recalcCount_ = 0;
};

}  // namespace controls
