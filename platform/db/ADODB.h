// The ADO dataset base over the recordset engine, without SQL: the dataset the remote-data
// client's query and stored procedure derive from, and the one the server's ADO query is
// built on. A database layer plugs in through CreateRecordset (rows of a statement) and the
// recordset's TBatchResolver (UpdateBatch against a connection).
#pragma once

#include <string>

#include "platform/db/RecordsetDataSet.h"

namespace vcl {

enum TADOLockType { ltUnspecified, ltReadOnly, ltPessimistic, ltOptimistic, ltBatchOptimistic };
enum TCommandType { cmdUnknown, cmdText, cmdTable, cmdStoredProc, cmdFile, cmdTableDirect };

class TCustomADODataSet : public TRecordsetDataSet {
public:
    explicit TCustomADODataSet(TComponent* owner = nullptr);

    // ltReadOnly refuses edits ("Cannot modify a read-only dataset"). Set while closed.
    TADOLockType LockType() const { return lockType_; }
    void SetLockType(TADOLockType lockType);
    // With EnableBCD, numeric columns are BCD fields (FMT BCD beyond 18 digits or 4
    // decimals); without it, float fields.
    bool EnableBCD = true;
    int CommandTimeout = 30;
    std::string CommandText;
    TCommandType CommandType = cmdText;
    // The master data source and the prepared flag of a query; kept for the query classes,
    // nothing here acts on them.
    TDataSource* DataSource = nullptr;
    bool Prepared = false;

    // Persists the recordset (every row with its status and original values) into a file,
    // replacing it. Raises "Cannot perform this operation on a closed dataset" when closed.
    void SaveToFile(const std::string& fileName, TPersistFormat format = pfADTG);
    void SaveToStream(TStream& stream, TPersistFormat format = pfADTG);
    // Closes, loads a persisted recordset of either form and opens on it; the command
    // becomes the file. On failure the dataset stays closed and the error passes on.
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TStream& stream);

    // Opens on a new cursor over the source's rows (changes show in both), with the given
    // lock type or the source's.
    void Clone(TCustomADODataSet* source, TADOLockType lockType = ltUnspecified);
    // The next further result set of the statement behind the recordset, or null.
    RecordsetPtr NextRecordset(int& recordsAffected);

    // Posts an edit in progress, then applies the pending rows: through the recordset's
    // resolver when one is set (a connection), else locally (the rows keep their values and
    // are no longer pending).
    void UpdateBatch(TAffectRecords affect = arAll);
    // Cancels an edit in progress and undoes the pending rows.
    void CancelBatch(TAffectRecords affect = arAll);

    virtual bool SetConnectionFlag(int flag, bool value)
    {
        (void)flag;
        (void)value;
        return true;
    }

    bool CanModify() const override { return lockType_ != ltReadOnly && TRecordsetDataSet::CanModify(); }

protected:
    // Without a database layer there is nothing to run: "Missing Connection or
    // ConnectionString". Query classes override it to run their command.
    RecordsetPtr CreateRecordset() override;
    TFieldType FieldTypeOf(const TColumnInfo& column) const override;
    bool CheckRequiredOnPost() const override { return false; }

private:
    void openLoaded();

    TADOLockType lockType_ = ltOptimistic;
};

class TADODataSet : public TCustomADODataSet {
public:
    explicit TADODataSet(TComponent* owner = nullptr) : TCustomADODataSet(owner) {}
};

}  // namespace vcl
