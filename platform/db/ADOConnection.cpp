#include <algorithm>
#include <limits>

#include "platform/db/ADODB.h"
#include "platform/db/ADOEngine.h"
#include "platform/db/DBConsts.h"

namespace vcl {

using namespace ado;

TADOConnection::TADOConnection(TComponent* owner) : TComponent(owner) {}

TADOConnection::~TADOConnection()
{
    for (TCustomADODataSet* ds : std::vector<TCustomADODataSet*>(dataSets_)) {
        try {
            ds->Close();
        } catch (...) {
        }
        ds->connection_ = nullptr;
    }
    dataSets_.clear();
    session_.reset();  // rolls back an open transaction
}

void TADOConnection::SetConnectionString(const std::string& value)
{
    if (session_) RaiseOle(SObjectOpen, kHrObjectOpen);
    connectionString_ = value;
}

void TADOConnection::SetConnected(bool value)
{
    if (value == (session_ != nullptr)) return;
    if (value) {
        session_ = EngineCall([&] { return sqlserver::TSession::Open(connectionString_); });
        return;
    }
    if (session_->InTransaction()) RaiseOle(SCloseInTransaction, kHrInTransaction);
    for (TCustomADODataSet* ds : std::vector<TCustomADODataSet*>(dataSets_)) ds->Close();
    session_.reset();
}

sqlserver::TSession& TADOConnection::Session()
{
    if (!session_) TADOConnection::SetConnected(true);
    return *session_;
}

RecordsetPtr TADOConnection::Execute(const std::string& commandText, TCommandType commandType,
                                     TExecuteOptions executeOptions)
{
    if (commandType == cmdFile) return Recordset::LoadFromFile(commandText);
    if (commandText.empty()) RaiseOle(SNoCommandText, kHrNoCommand);
    sqlserver::TSession& session = Session();
    TTimeoutScope timeout(session, commandTimeout_);
    const bool readRows = !(executeOptions & eoExecuteNoRecords);
    int64_t affected = -1;
    return EngineCall([&] {
        if (commandType == cmdStoredProc) {
            sqlserver::TCursor cursor = session.OpenProc(commandText, {});
            return ReadResults(cursor, readRows, affected);
        }
        const std::string text =
            commandType == cmdTable || commandType == cmdTableDirect ? "SELECT * FROM " + commandText : commandText;
        sqlserver::TCursor cursor = session.Execute(text);
        return ReadResults(cursor, readRows, affected);
    });
}

void TADOConnection::Execute(const std::string& commandText, int& recordsAffected, TExecuteOptions executeOptions)
{
    (void)executeOptions;  // rows are never read here
    if (commandText.empty()) RaiseOle(SNoCommandText, kHrNoCommand);
    sqlserver::TSession& session = Session();
    TTimeoutScope timeout(session, commandTimeout_);
    const int64_t affected = EngineCall([&] { return session.ExecuteNoRecords(commandText); });
    recordsAffected = static_cast<int>(std::min<int64_t>(affected, std::numeric_limits<int32_t>::max()));
}

int TADOConnection::BeginTrans()
{
    sqlserver::TSession& session = Session();
    EngineCall([&] { session.BeginTrans(); });
    return 1;
}

void TADOConnection::CommitTrans()
{
    sqlserver::TSession& session = Session();
    TTimeoutScope timeout(session, commandTimeout_);
    EngineCall([&] { session.CommitTrans(); });
}

void TADOConnection::RollbackTrans()
{
    sqlserver::TSession& session = Session();
    EngineCall([&] { session.RollbackTrans(); });
}

bool TADOConnection::InTransaction() const { return session_ && session_->InTransaction(); }

TCustomADODataSet* TADOConnection::DataSets(int index) const
{
    if (index < 0 || index >= DataSetCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return dataSets_[static_cast<size_t>(index)];
}

void TADOConnection::attach(TCustomADODataSet* dataSet)
{
    if (std::find(dataSets_.begin(), dataSets_.end(), dataSet) == dataSets_.end()) dataSets_.push_back(dataSet);
}

void TADOConnection::detach(TCustomADODataSet* dataSet)
{
    dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), dataSet), dataSets_.end());
}

void TADOConnection::dataSetClosed(TCustomADODataSet* dataSet)
{
    if (KeepConnection || !session_ || session_->InTransaction()) return;
    for (TCustomADODataSet* ds : dataSets_)
        if (ds != dataSet && ds->Active()) return;
    session_.reset();
}

}  // namespace vcl
