#include "platform/db/ADODB.h"

#include <algorithm>
#include <limits>

#include "platform/db/ADOEngine.h"
#include "platform/db/DBConsts.h"
#include "platform/db/RowStore.h"

namespace vcl {

using namespace dbconsts;

// ---- TCustomADODataSet ---------------------------------------------------------------------

TCustomADODataSet::TCustomADODataSet(TComponent* owner) : TRecordsetDataSet(owner) {}

TCustomADODataSet::~TCustomADODataSet()
{
    CloseForDestroy();
    if (connection_) connection_->detach(this);
}

void TCustomADODataSet::SetConnection(TADOConnection* connection)
{
    if (connection == connection_) return;
    if (connection_) connection_->detach(this);
    connection_ = connection;
    if (connection_) connection_->attach(this);
}

void TCustomADODataSet::SetLockType(TADOLockType lockType)
{
    if (lockType == lockType_) return;
    CheckInactive();
    lockType_ = lockType;
}

TADOConnection& TCustomADODataSet::requireConnection()
{
    if (!connection_) DatabaseError(SMissingConnection, this);
    return *connection_;
}

RecordsetPtr TCustomADODataSet::CreateRecordset()
{
    if (CommandType == cmdFile) return Recordset::LoadFromFile(CommandText);
    sqlserver::TSession& session = requireConnection().Session();
    ado::TTimeoutScope timeout(session, CommandTimeout);
    int64_t affected = -1;
    RecordsetPtr rs;
    if (CommandType == cmdStoredProc) {
        std::vector<sqlserver::TProcParam> arguments = ado::ProcedureArguments(parameters_);
        ado::EngineCall([&] {
            sqlserver::TCursor cursor = session.OpenProc(CommandText, std::move(arguments));
            rs = ado::ReadResults(cursor, true, affected);
            ado::WriteBackOutputs(parameters_, cursor.Parameters());
        });
    } else {
        const std::string text = CommandType == cmdTable || CommandType == cmdTableDirect
                                     ? "SELECT * FROM " + CommandText
                                     : CommandText;
        auto [native, values] = ado::BindStatement(text, parameters_, ParamCheck);
        ado::EngineCall([&] {
            sqlserver::TCursor cursor = session.Execute(native, std::move(values));
            rs = ado::ReadResults(cursor, true, affected);
        });
    }
    if (!rs) DatabaseError(ado::SNoResultSet, this);
    return rs;
}

int TCustomADODataSet::ExecuteCommand()
{
    sqlserver::TSession& session = requireConnection().Session();
    ado::TTimeoutScope timeout(session, CommandTimeout);
    int64_t affected = -1;
    if (CommandType == cmdStoredProc) {
        std::vector<sqlserver::TProcParam> arguments = ado::ProcedureArguments(parameters_);
        ado::EngineCall([&] {
            sqlserver::TCursor cursor = session.OpenProc(CommandText, std::move(arguments));
            ado::ReadResults(cursor, false, affected);
            ado::WriteBackOutputs(parameters_, cursor.Parameters());
        });
    } else {
        auto [native, values] = ado::BindStatement(CommandText, parameters_, ParamCheck);
        affected = ado::EngineCall([&] { return session.ExecuteNoRecords(native, std::move(values)); });
    }
    rowsAffected_ = static_cast<int>(std::min<int64_t>(affected, std::numeric_limits<int32_t>::max()));
    return rowsAffected_;
}

TFieldType TCustomADODataSet::FieldTypeOf(const TColumnInfo& column) const
{
    if (column.DataType != ftBCD && column.DataType != ftFMTBcd) return column.DataType;
    if (!EnableBCD) return ftFloat;
    return column.Precision > 18 || column.Scale > 4 ? ftFMTBcd : ftBCD;
}

void TCustomADODataSet::InternalClose()
{
    TRecordsetDataSet::InternalClose();
    if (connection_) connection_->dataSetClosed(this);
}

// ---- writing rows ----------------------------------------------------------------------------

bool TCustomADODataSet::writesAtOnce() const
{
    return connection_ && (lockType_ == ltOptimistic || lockType_ == ltPessimistic);
}

void TCustomADODataSet::InternalPost()
{
    if (!writesAtOnce()) {
        TRecordsetDataSet::InternalPost();
        return;
    }
    // What the row held before this post, to put back when the server refuses it.
    const bool inserting = State() == dsInsert;
    const RowId edited = inserting ? kNoRow : ActiveRow();
    const bool wasClean = edited != kNoRow && recordset_->RowStatus(edited) == adRecUnmodified;
    std::vector<Variant> before;
    if (edited != kNoRow && !wasClean)
        for (int c = 0; c < recordset_->FieldCount(); ++c) before.push_back(recordset_->Store().Get(edited, c));
    postedRow_ = kNoRow;
    try {
        TRecordsetDataSet::InternalPost();
    } catch (...) {
        const RowId row = postedRow_;
        postedRow_ = kNoRow;
        if (row != kNoRow && recordset_->RowExists(row)) {
            if (inserting || wasClean) {
                recordset_->CancelRow(row);
            } else {
                for (size_t c = 0; c < before.size(); ++c)
                    recordset_->Store().Set(row, static_cast<int>(c), before[c]);
            }
        }
        throw;
    }
    postedRow_ = kNoRow;
}

void TCustomADODataSet::RowPosted(RowId row, bool inserted)
{
    (void)inserted;
    if (!writesAtOnce()) return;
    postedRow_ = row;
    ado::TADOResolver resolver(connection_->Session(), CommandTimeout);
    resolver.ApplyUpdates(*recordset_, {row});
}

void TCustomADODataSet::InternalDelete()
{
    const RowId row = ActiveRow();
    TRecordsetDataSet::InternalDelete();
    if (!writesAtOnce() || row == kNoRow || !recordset_->RowExists(row)) return;
    try {
        ado::TADOResolver resolver(connection_->Session(), CommandTimeout);
        resolver.ApplyUpdates(*recordset_, {row});
    } catch (...) {
        recordset_->CancelRow(row);
        throw;
    }
}

void TCustomADODataSet::PSStartTransaction()
{
    if (!connection_ || transactionOf_ || connection_->InTransaction()) return;
    connection_->BeginTrans();
    transactionOf_ = connection_;
}

void TCustomADODataSet::PSEndTransaction(bool commit)
{
    TADOConnection* connection = transactionOf_;
    transactionOf_ = nullptr;
    if (!connection || connection != connection_ || !connection->InTransaction()) return;
    if (commit) connection->CommitTrans();
    else connection->RollbackTrans();
}

void TCustomADODataSet::UpdateBatch(TAffectRecords affect)
{
    CheckBrowseMode();
    UpdateCursorPos();
    try {
        if (connection_) {
            // The rows go to the connection for this call only: the recordset may outlive it.
            auto resolver = std::make_shared<ado::TADOResolver>(connection_->Session(), CommandTimeout);
            std::shared_ptr<TBatchResolver> previous = recordset_->Resolver();
            recordset_->SetResolver(resolver);
            try {
                recordset_->UpdateBatch(affect);
            } catch (...) {
                recordset_->SetResolver(previous);
                throw;
            }
            recordset_->SetResolver(previous);
        } else {
            recordset_->UpdateBatch(affect);
        }
    } catch (...) {
        Resync(0);
        throw;
    }
    Resync(0);
}

void TCustomADODataSet::CancelBatch(TAffectRecords affect)
{
    CheckActive();
    Cancel();
    UpdateCursorPos();
    recordset_->CancelBatch(affect);
    Resync(0);
}

// ---- files, clones, further rowsets ----------------------------------------------------------

void TCustomADODataSet::SaveToFile(const std::string& fileName, TPersistFormat format)
{
    CheckActive();
    recordset_->SaveToFile(fileName, format);
}

std::string TCustomADODataSet::SaveToBytes(TPersistFormat format)
{
    CheckActive();
    return recordset_->SaveToBytes(format);
}

void TCustomADODataSet::SaveToStream(TStream& stream, TPersistFormat format)
{
    CheckActive();
    recordset_->SaveToStream(stream, format);
}

void TCustomADODataSet::LoadFromFile(const std::string& fileName)
{
    Close();
    recordset_ = Recordset::LoadFromFile(fileName);
    CommandType = cmdFile;
    CommandText = fileName;
    openLoaded();
}

void TCustomADODataSet::LoadFromStream(TStream& stream)
{
    Close();
    recordset_ = Recordset::LoadFromStream(stream);
    openLoaded();
}

void TCustomADODataSet::openLoaded()
{
    // A load whose opening fails leaves nothing behind.
    try {
        Open();
    } catch (...) {
        if (!Active()) recordset_.reset();
        throw;
    }
}

void TCustomADODataSet::Clone(TCustomADODataSet* source, TADOLockType lockType)
{
    source->CheckActive();
    RecordsetPtr clone = source->Recordset()->Clone();
    Close();
    lockType_ = lockType == ltUnspecified ? source->LockType() : lockType;
    recordset_ = std::move(clone);
    Open();
}

RecordsetPtr TCustomADODataSet::NextRecordset(int& recordsAffected)
{
    recordsAffected = -1;
    return recordset_ ? recordset_->NextRecordset(recordsAffected) : nullptr;
}

// ---- TSQLStrings -----------------------------------------------------------------------------

void TSQLStrings::changed()
{
    if (updating_ > 0) {
        pending_ = true;
        return;
    }
    if (onChange_) onChange_();
}

void TSQLStrings::EndUpdate()
{
    if (updating_ > 0 && --updating_ == 0 && pending_) {
        pending_ = false;
        changed();
    }
}

void TSQLStrings::SetString(int index, std::string text)
{
    lines_.SetString(index, std::move(text));
    changed();
}

int TSQLStrings::Add(std::string text)
{
    const int index = lines_.Add(std::move(text));
    changed();
    return index;
}

void TSQLStrings::Insert(int index, std::string text)
{
    lines_.Insert(index, std::move(text));
    changed();
}

void TSQLStrings::Delete(int index)
{
    lines_.Delete(index);
    changed();
}

void TSQLStrings::Clear()
{
    lines_.Clear();
    changed();
}

void TSQLStrings::Assign(const TStringList& lines)
{
    lines_.Assign(lines);
    changed();
}

void TSQLStrings::AddStrings(const TStringList& lines)
{
    lines_.AddStrings(lines);
    changed();
}

void TSQLStrings::SetText(std::string_view text)
{
    lines_.SetText(text);
    changed();
}

void TSQLStrings::LoadFromFile(const std::string& fileName)
{
    lines_.LoadFromFile(fileName);
    changed();
}

// ---- TADOQuery -------------------------------------------------------------------------------

TADOQuery::TADOQuery(TComponent* owner) : TCustomADODataSet(owner)
{
    sql_.onChange_ = [this] { sqlChanged(); };
}

void TADOQuery::sqlChanged()
{
    Close();
    CommandText = sql_.Text();
    if (!ParamCheck) return;
    // A new list from the markers, keeping what the parameters of the same names held.
    TParameters fresh;
    fresh.ParseSQL(CommandText, true);
    fresh.AssignValues(Parameters());
    Parameters().Assign(fresh);
}

int TADOQuery::ExecSQL() { return ExecuteCommand(); }

// ---- TADOStoredProc --------------------------------------------------------------------------

TADOStoredProc::TADOStoredProc(TComponent* owner) : TCustomADODataSet(owner) { CommandType = cmdStoredProc; }

void TADOStoredProc::SetProcedureName(const std::string& name)
{
    Close();
    CommandText = name;
}

void TADOStoredProc::ExecProc() { ExecuteCommand(); }

}  // namespace vcl
