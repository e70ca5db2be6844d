// The dataset provider: hands a dataset's rows to a client dataset and writes the client
// dataset's pending changes back into that dataset through the dataset's own operations.
#pragma once

#include <vector>

#include "platform/db/DB.h"
#include "platform/db/Recordset.h"

namespace vcl {

class TRecordsetDataSet;

enum TUpdateMode { upWhereAll, upWhereChanged, upWhereKeyOnly };

class TDataSetProvider : public TComponent {
public:
    explicit TDataSetProvider(TComponent* owner = nullptr) : TComponent(owner) {}
    ~TDataSetProvider() override;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    // How a changed or deleted row is found again in DataSet: by the fields in the where
    // part of their provider flags (upWhereAll), by the key fields (upWhereKeyOnly; all
    // fields when none is a key), or by the key and the changed fields.
    TUpdateMode UpdateMode = upWhereAll;

    // A copy of DataSet's data fields and rows (opening it when closed); the position of
    // DataSet is kept. Raises "Missing DataSet property" without a dataset.
    RecordsetPtr GetRecords();

    // Writes the pending rows of delta into DataSet (Append/Edit/Delete and Post, the rows
    // found with Locate by their original values), between PSStartTransaction and
    // PSEndTransaction(commit). Gives the number of rows that failed; `applied` receives
    // the rows written when the pass commits. More failures than maxErrors (-1: any
    // number) stop the pass and commit nothing.
    int ApplyUpdates(TRecordsetDataSet& delta, int maxErrors, std::vector<RowId>& applied);

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    void applyRow(Recordset& delta, RowId row);
    void locate(Recordset& delta, RowId row);

    TDataSet* dataSet_ = nullptr;
};

}  // namespace vcl
