// The client dataset: an in-memory table (fields defined in code through FieldDefs and
// CreateDataSet, or rows fetched from a dataset provider) that logs its changes, and applies
// them back through its provider.
#pragma once

#include <string>

#include "platform/db/RecordsetDataSet.h"

namespace vcl {

class TDataSetProvider;

class TClientDataSet : public TRecordsetDataSet {
public:
    explicit TClientDataSet(TComponent* owner = nullptr);

    // The name of a TDataSetProvider among the components of this dataset's owner; opening
    // without data fetches the provider's rows.
    std::string ProviderName;
    // With LogChanges, posted changes stay pending (ChangeCount) until merged or applied;
    // without it they are taken over at once.
    bool LogChanges = true;

    // The number of rows with a pending insert, update or delete.
    int ChangeCount() const;
    // Takes the pending changes over as the data (nothing is pending afterwards).
    void MergeChangeLog();
    // Undoes every pending change.
    void CancelUpdates();
    // Removes every row (nothing is pending afterwards).
    void EmptyDataSet();
    // Posts an edit in progress, then has the provider write the pending changes into its
    // dataset, inside the provider dataset's PSStartTransaction/PSEndTransaction. The rows
    // written are merged; gives the number of rows that failed. More failures than
    // maxErrors (-1: any number) end the pass with PSEndTransaction(false) and leave every
    // change pending. Raises "Missing data provider or data packet" without a provider.
    int ApplyUpdates(int maxErrors);

protected:
    RecordsetPtr CreateRecordset() override;
    void RowPosted(RowId row, bool inserted) override;
    void RowDeleted(RowId row) override;

private:
    TDataSetProvider* findProvider() const;
};

}  // namespace vcl
