#include "platform/sqlserver/SqlSession.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/SysUtils.h"
#include "platform/sqlserver/Collation.h"
#include "platform/sqlserver/ConnectionString.h"
#include "platform/sqlserver/Procedure.h"
#include "platform/sqlserver/SqlEngine.h"
#include "platform/sqlserver/SqlShim.h"
#include "platform/sqlserver/Sqlite.h"

namespace sqlserver {

using namespace engine;

// Databases a session keeps open besides its current one.
constexpr size_t kSpareHandles = 3;

namespace {

// "name", "dbo.name", "[name]" or "name;1" as ADO writes a procedure's name: the name.
std::string procedureName(std::string_view text)
{
    std::vector<TToken> tokens = Tokenize(text);
    std::string name;
    for (const TToken& t : tokens) {
        if (t.kind == TTokenKind::Semicolon) break;
        if (IsName(t)) name = NameOf(text, t);
    }
    return name.empty() ? std::string(text) : name;
}

bool isLocalServer(const std::string& dataSource)
{
    std::string name = vcl::Trim(dataSource);
    if (name.empty() || name == "." || vcl::SameText(name, "(local)") || vcl::SameText(name, "localhost") ||
        name == "127.0.0.1")
        return true;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return false;
    std::string full = host;
    std::string shortName = full.substr(0, full.find('.'));
    return vcl::SameText(name, full) || vcl::SameText(name, shortName);
}

// Whether a handle may serve another session: no transaction, no statement running, and none
// of the session's own temporary objects.
bool reusable(THandle& h)
{
    if (!sqlite3_get_autocommit(h.db)) return false;
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(h.db, nullptr); stmt; stmt = sqlite3_next_stmt(h.db, stmt))
        if (sqlite3_stmt_busy(stmt)) return false;
    sqlite3_stmt* temp = nullptr;
    if (sqlite3_prepare_v2(h.db, "SELECT 1 FROM temp.sqlite_master LIMIT 1", -1, &temp, nullptr) != SQLITE_OK) return false;
    const bool empty = sqlite3_step(temp) == SQLITE_DONE;
    sqlite3_finalize(temp);
    return empty;
}

bool providerSupported(const std::string& provider)
{
    std::string upper = vcl::UpperCase(vcl::Trim(provider));
    return upper.empty() || upper.rfind("SQLOLEDB", 0) == 0 || upper.rfind("SQLNCLI", 0) == 0 ||
           upper.rfind("MSOLEDBSQL", 0) == 0;
}


}  // namespace

// ---------------------------------------------------------------------------------------

std::unique_ptr<TSession> TSession::Open(const std::string& connectionString)
{
    return Open(connectionString, nullptr);
}

std::unique_ptr<TSession> TSession::Open(const std::string& connectionString, std::shared_ptr<TSqlInstance> instance)
{
    TConnectionString cs(connectionString);
    if (!providerSupported(cs.Provider())) throw ESqlError(texts::ProviderNotFound);
    if (!isLocalServer(cs.DataSource())) throw ESqlError(texts::ServerNotFound);
    if (!instance) instance = TSqlInstance::Default();
    const std::string login = cs.UserID();
    const uint64_t checkedAt = instance->LoginGeneration();
    const auto checkedWhen = std::chrono::steady_clock::now();
    if (!instance->CheckLogin(login, cs.Password())) throw ESqlError(texts::LoginFailed(login));
    std::string database = cs.InitialCatalog();
    if (database.empty()) database = "master";
    std::optional<TDatabaseInfo> info = instance->FindDatabase(database);
    if (!info) throw ESqlError(texts::CannotOpenDatabase(database));
    std::unique_ptr<TSession> session(new TSession(std::move(instance), login));
    session->loginCheckedAt_ = checkedAt;
    session->loginCheckedWhen_ = checkedWhen;
    session->switchTo(*info);
    return session;
}

TSession::TSession(std::shared_ptr<TSqlInstance> instance, std::string login)
    : instance_(std::move(instance)), login_(std::move(login)), cacheBytes_(std::make_unique<memory::TCacheAccount>())
{
}

bool TSession::LoginStillPasses(const std::string& login, const std::string& password)
{
    // Another process's change of master moves no count here: past a while after its last
    // check, the login is checked again whatever the count.
    constexpr auto Recheck = std::chrono::seconds(1);
    const uint64_t generation = instance_->LoginGeneration();
    const auto now = std::chrono::steady_clock::now();
    if (generation == loginCheckedAt_ && now - loginCheckedWhen_ < Recheck) return true;
    if (!instance_->CheckLogin(login, password)) return false;
    loginCheckedAt_ = generation;
    loginCheckedWhen_ = now;
    return true;
}

TSession::~TSession()
{
    if (!handle_) return;
    if (!sqlite3_get_autocommit(handle_->db)) sqlite3_exec(handle_->db, "ROLLBACK", nullptr, nullptr, nullptr);
    instance_->RemoveUse(handle_->file);
    // The handles go back to the instance for the next sessions, the current one last (the
    // one kept longest).
    spare_.push_back(std::move(handle_));
    for (std::shared_ptr<THandle>& h : spare_)
        if (reusable(*h)) instance_->keepIdle(std::move(h));
}

void TSession::switchTo(const TDatabaseInfo& info)
{
    std::shared_ptr<THandle> next;
    struct stat st;
    const bool exists = ::stat(info.file.c_str(), &st) == 0;
    if (exists) {
        std::vector<std::shared_ptr<THandle>> replaced;  // of a file that has been replaced since
        next = takeHandle(spare_, info.file, st, replaced);
    }
    if (!next && exists) next = instance_->takeIdle(info.file, st);
    if (!next) next = openHandle(info);
    next->instance = instance_;
    instance_->AddUse(info.file);
    if (handle_) {
        instance_->RemoveUse(handle_->file);
        spare_.push_back(std::move(handle_));
        if (spare_.size() > kSpareHandles) spare_.erase(spare_.begin());
    }
    handle_ = std::move(next);
    database_ = info.name;
}

void TSession::Use(std::string_view name)
{
    // master's name and file never change, so "use [master]", which every pooled connection
    // is given back with, asks nothing of the catalogue.
    const bool master = vcl::SameText(name, "master");
    std::optional<TDatabaseInfo> info =
        master ? std::optional<TDatabaseInfo>(TDatabaseInfo{"master", instance_->MasterFile()}) : instance_->FindDatabase(name);
    if (!info) throw ESqlError(texts::NoSuchDatabase(std::string(name)));
    struct stat st;
    if (handle_->file == info->file && (master || (::stat(info->file.c_str(), &st) == 0 && sameFile(*handle_, st)))) {
        database_ = info->name;
        return;
    }
    if (InTransaction()) throw ESqlError(texts::SwitchInTransaction);
    switchTo(*info);
}

std::string TSession::schemaFor(const std::string& database, const std::string& reference)
{
    THandle& h = *handle_;
    std::optional<TDatabaseInfo> info = instance_->FindDatabase(database);
    if (!info) throw ESqlError(texts::InvalidObjectName(reference));
    if (info->file == h.file) return "main";
    struct stat st;
    const bool exists = ::stat(info->file.c_str(), &st) == 0;
    const bool inTransaction = !sqlite3_get_autocommit(h.db);
    auto detach = [&](size_t k) {
        if (inTransaction) throw ESqlError(texts::AttachInTransaction);
        engine::forgetSchema(h, h.attached[k].alias);
        sqlite::TStatement(h.db, "DETACH DATABASE ?1").Bind(1, h.attached[k].alias).Step();
        h.attached.erase(h.attached.begin() + static_cast<std::ptrdiff_t>(k));
    };
    for (size_t k = 0; k < h.attached.size(); ++k) {
        if (h.attached[k].file != info->file) continue;
        if (exists && h.attached[k].dev == st.st_dev && h.attached[k].ino == st.st_ino) {
            std::rotate(h.attached.begin() + static_cast<std::ptrdiff_t>(k),
                        h.attached.begin() + static_cast<std::ptrdiff_t>(k) + 1, h.attached.end());
            return h.attached.back().alias;
        }
        detach(k);  // the file was replaced since it was attached
        break;
    }
    if (!exists)
        throw ESqlError("Cannot open the file of database '" + info->name + "' (" + info->file + "): " +
                        std::strerror(errno));
    if (inTransaction) throw ESqlError(texts::AttachInTransaction);
    for (size_t k = 0; k < h.attached.size(); ++k) {
        if (vcl::SameText(h.attached[k].alias, info->name)) {
            detach(k);  // a renamed database left its old name here
            break;
        }
    }
    if (static_cast<int>(h.attached.size()) >= sqlite3_limit(h.db, SQLITE_LIMIT_ATTACHED, -1)) detach(0);
    sqlite::TStatement(h.db, "ATTACH DATABASE ?1 AS ?2").Bind(1, info->file).Bind(2, info->name).Step();
    h.attached.push_back(THandle::TAttachment{info->name, info->file, st.st_dev, st.st_ino});
    execOn(h, ("PRAGMA " + QuoteName(info->name) + ".journal_mode=WAL").c_str());
    if (!HasCollationMark(h.db, info->name)) PrepareFile(info->file);
    exact::EnsureFormat(h.db, info->name);
    engine::forgetSchema(h, info->name);
    return info->name;
}

void TSession::forgetFile(const std::string& file)
{
    for (auto it = spare_.begin(); it != spare_.end();) it = (*it)->file == file ? spare_.erase(it) : it + 1;
    THandle& h = *handle_;
    for (size_t k = 0; k < h.attached.size(); ++k) {
        if (h.attached[k].file != file) continue;
        engine::forgetSchema(h, h.attached[k].alias);
        sqlite::TStatement(h.db, "DETACH DATABASE ?1").Bind(1, h.attached[k].alias).Step();
        h.attached.erase(h.attached.begin() + static_cast<std::ptrdiff_t>(k));
        break;
    }
}

int TSession::TranCount() const
{
    if (pendingBegin_) return tranCount_;
    if (sqlite3_get_autocommit(handle_->db)) return 0;
    return std::max(tranCount_, 1);  // a SAVEPOINT of SQLite's own began one
}

void TSession::BeginTrans()
{
    if (InTransaction()) throw ESqlError(texts::TransactionActive);
    beginNested();
}

void TSession::beginNested()
{
    const int count = TranCount();
    if (count == 0) pendingBegin_ = true;
    tranCount_ = count + 1;
}

void TSession::beginIfPending()
{
    if (!pendingBegin_) return;
    THandle& h = *handle_;
    execOn(h, "BEGIN");
    try {
        // Takes the write lock of the current database now (and of no attached one): a
        // transaction that read first and wrote later could otherwise fail with SQLITE_BUSY
        // when another session wrote in between. incremental_vacuum changes nothing here.
        execOn(h, "PRAGMA main.incremental_vacuum");
    } catch (...) {
        sqlite3_exec(h.db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    pendingBegin_ = false;
}

void TSession::CommitTrans()
{
    const int count = TranCount();
    tranCount_ = count;
    if (count == 0) throw ESqlError(texts::CommitWithoutBegin);
    if (count > 1) {
        tranCount_ = count - 1;
        return;
    }
    if (pendingBegin_) {
        pendingBegin_ = false;
    } else {
        THandle& h = *handle_;
        TArm arm(h, h.deadline ? h.deadline : deadlineAfter(commandTimeout_));
        execOn(h, "COMMIT");
    }
    tranCount_ = 0;
}

void TSession::RollbackTrans()
{
    if (TranCount() == 0) {
        tranCount_ = 0;
        throw ESqlError(texts::RollbackWithoutBegin);
    }
    tranCount_ = 0;
    if (pendingBegin_) {
        pendingBegin_ = false;
        return;
    }
    execOn(*handle_, "ROLLBACK");
}

template <class T>
void TSession::keep(std::map<std::string, std::shared_ptr<const T>>& cache, size_t& cacheBytes, std::string key,
                    std::shared_ptr<const T> value, size_t bytes)
{
    constexpr size_t kept = 64;
    bytes += key.capacity() + 64;  // the key and the map's node
    if (!cacheBytes_->Keeps(bytes)) return;
    if (cache.size() >= kept || !cacheBytes_->Fits(bytes)) {
        cacheBytes_->Remove(cacheBytes);
        cacheBytes = 0;
        cache.clear();
    }
    if (!cacheBytes_->Fits(bytes)) forgetParsed();
    if (!cacheBytes_->Fits(bytes)) return;
    cache.emplace(std::move(key), std::move(value));
    cacheBytes += bytes;
    cacheBytes_->Add(bytes);
}

void TSession::forgetParsed()
{
    cacheBytes_->Remove(batchBytes_ + procedureBytes_);
    batchBytes_ = procedureBytes_ = 0;
    batches_.clear();
    procedures_.clear();
}

std::shared_ptr<const TBatch> TSession::parse(std::string_view sql)
{
    std::string key(sql);
    auto it = batches_.find(key);
    if (it != batches_.end()) {
        ++parsedHits_;
        return it->second;
    }
    ++parsedMisses_;
    auto batch = ParseBatch(key);
    keep(batches_, batchBytes_, std::move(key), batch, batch->Bytes());
    return batch;
}

TSession::TCacheFigures TSession::CacheFigures() const
{
    TCacheFigures figures;
    figures.parsedHits = parsedHits_;
    figures.parsedMisses = parsedMisses_;
    figures.sessionBytes = cacheBytes_->Held();
    if (handle_) {
        figures.typedHits = handle_->typedHits;
        figures.typedMisses = handle_->typedMisses;
        figures.preparedHits = handle_->preparedHits;
        figures.preparedMisses = handle_->preparedMisses;
        figures.connectionBytes = handle_->cacheBytes.Held();
    }
    return figures;
}

std::shared_ptr<const TProcedure> TSession::findProcedure(const std::string& name)
{
    THandle& h = *handle_;
    if (sqlite3_table_column_metadata(h.db, "main", "sysprocedures", nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr) != SQLITE_OK)
        throw ESqlError(texts::NoSuchProcedure(name));
    sqlite::TStatement find(h.db, "SELECT definition FROM main.sysprocedures WHERE name = ?1");
    if (!find.Bind(1, name).Step()) throw ESqlError(texts::NoSuchProcedure(name));
    std::string definition = find.Text(0);
    auto it = procedures_.find(definition);
    if (it != procedures_.end()) return it->second;
    auto proc = ParseProcedure(definition);
    size_t bytes = proc->definition.capacity() + proc->body->Bytes();
    for (const TProcParamDecl& p : proc->params) bytes += sizeof p + (p.defaultValue ? p.defaultValue->Bytes() : 0);
    keep(procedures_, procedureBytes_, std::move(definition), proc, bytes);
    return proc;
}

TCursor TSession::Execute(std::string_view sql, std::vector<TValue> params)
{
    instance_->Log(database_, sql);
    return StartBatch(*this, parse(sql), std::move(params));
}

int64_t TSession::ExecuteNoRecords(std::string_view sql, std::vector<TValue> params)
{
    TCursor cursor = Execute(sql, std::move(params));
    int64_t total = -1;
    while (!cursor.AtEnd()) {
        if (!cursor.IsRowset()) total = (total < 0 ? 0 : total) + cursor.RowsAffected();
        cursor.NextResult();
    }
    return total;
}

TCursor TSession::OpenProc(std::string_view name, std::vector<TProcParam> params)
{
    const std::string procedure = procedureName(name);
    instance_->Log(database_, "exec " + procedure);
    return StartCall(*this, procedure, std::move(params));
}

void TSession::ExecProc(std::string_view name, std::vector<TProcParam>& params)
{
    TCursor cursor = OpenProc(name, params);
    cursor.Finish();
    params = cursor.Parameters();
}

std::vector<TProcParamInfo> TSession::DescribeProcedure(std::string_view name)
{
    std::shared_ptr<const TProcedure> proc = findProcedure(procedureName(name));
    std::vector<TProcParamInfo> list;
    list.push_back(TProcParamInfo{"@RETURN_VALUE", TParamDirection::pdReturnValue, "int", MapDeclaredType("int"), false});
    for (const TProcParamDecl& decl : proc->params) {
        const TParamDirection direction = decl.output ? TParamDirection::pdInputOutput : TParamDirection::pdInput;
        list.push_back(TProcParamInfo{decl.name, direction, decl.type, MapDeclaredType(decl.type),
                                      decl.defaultValue != nullptr});
    }
    return list;
}

}  // namespace sqlserver
