// TClientQuery: opening, loading recordsets, applying updates, executing statements.
#include <exception>
#include <memory>

#include "dataclient/CallFrame.h"
#include "dataclient/webdb.h"
#include "platform/xml/Base64.h"

using namespace dataclient;

namespace {

// Sets a flag for a scope and clears it on every way out.
class TFlagScope {
public:
    // Scopes on one flag must not be nested, because the end of the inner one clears the flag for
    // the outer one too. For that reason code that already holds a scope has to call
    // loadRecordset, as remoteOpen does, and not LoadFromFile, which opens a scope itself.
    explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~TFlagScope() { flag_ = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& flag_;
};

// Takes the parameters out by value, so that the list stays usable while loadRecordset has the
// query's own Parameters replaced and rebuilt.
std::vector<TClientParam> keepParameters(const vcl::TParameters& parameters)
{
    std::vector<TClientParam> kept;
    kept.reserve(static_cast<size_t>(parameters.Count()));
    for (int i = 0; i < parameters.Count(); ++i) {
        const vcl::TParameter& p = parameters[i];
        kept.push_back(TClientParam{p.Name, p.DataType, p.Direction, p.Size, p.Value()});
    }
    return kept;
}

}  // namespace

TClientQuery::TClientQuery(vcl::TComponent* owner) : vcl::TCustomADODataSet(owner)
{
    sql_.SetOnChange([this] { queryChanged(); });
    vcl::TCustomADODataSet::SetLockType(vcl::ltBatchOptimistic);
}

TClientQuery::~TClientQuery()
{
    // Closed here, while the query is whole, so that closing goes through SetActive.
    CloseForDestroy();
    if (adapter_) adapter_->RemoveFreeNotification(this);
}

void TClientQuery::SetAdapter(TSQLAdapter* adapter)
{
    if (adapter == adapter_) return;
    if (adapter_) adapter_->RemoveFreeNotification(this);
    adapter_ = adapter;
    if (adapter_) adapter_->FreeNotification(this);
}

void TClientQuery::Notification(vcl::TComponent* component, vcl::TOperation operation)
{
    vcl::TCustomADODataSet::Notification(component, operation);
    if (operation == vcl::TOperation::opRemove && component == adapter_) adapter_ = nullptr;
}

void TClientQuery::queryChanged()
{
    // While a form is read, the parameters it stores come with it: only the text is taken.
    if (ComponentState.Contains(vcl::csLoading)) {
        CommandText = sql_.Text();
        return;
    }
    // The rows held belong to the old text, so the query is closed before the text changes.
    // Closing an open query goes through SetActive, which drops the further result sets of the old
    // statement as well.
    Close();
    CommandText = sql_.Text();
    Parameters().ParseSQL(CommandText, true);
}

void TClientQuery::SetLockType(vcl::TADOLockType lockType)
{
    if (lockType != vcl::ltBatchOptimistic) throw vcl::Exception(SInvalidPropertyValue);
    vcl::TCustomADODataSet::SetLockType(lockType);
}

// ---- states -----------------------------------------------------------------------------------

void TClientQuery::CheckInactive()
{
    // A load replaces the recordset while it is under way, so the base's demand for a closed
    // dataset is lifted for its duration.
    if (!loading_) vcl::TCustomADODataSet::CheckInactive();
}

void TClientQuery::DoBeforeOpen()
{
    // The base's file load opens the dataset and would raise the event again. remoteOpen has
    // raised it by then, before setting the flag, so the handler runs once per open.
    if (!loading_) vcl::TCustomADODataSet::DoBeforeOpen();
}

void TClientQuery::DoAfterOpen()
{
    if (!loading_) vcl::TCustomADODataSet::DoAfterOpen();
}

void TClientQuery::DoAfterScroll()
{
    if (!loading_) vcl::TCustomADODataSet::DoAfterScroll();
}

void TClientQuery::DoBeforeClose() { vcl::TCustomADODataSet::DoBeforeClose(); }

void TClientQuery::DoAfterClose() { vcl::TCustomADODataSet::DoAfterClose(); }

vcl::Variant TClientQuery::Lookup(std::string_view keyFields, const vcl::Variant& keyValues,
                                  std::string_view resultFields)
{
    if (keyValues.IsNull()) return vcl::Variant();
    return vcl::TCustomADODataSet::Lookup(keyFields, keyValues, resultFields);
}

bool TClientQuery::SetConnectionFlag(int, bool) { return true; }

void TClientQuery::PSEndTransaction(bool)
{
    if (!batchInternal_) UpdateBatch(vcl::arAll);
}

void TClientQuery::SetActive(bool value)
{
    if (value == Active()) return;
    // Tested ahead of the loading case, so the opening inside a file load needs a connection as
    // well, although nothing is sent for it. loadMember lends one for exactly this test.
    if (value && !connection_) throw vcl::Exception(SMissingConnection);
    // A load's own opening, a close, or an open on a recordset already held: nothing is sent.
    if (loading_ || !value || Recordset()) {
        vcl::TCustomADODataSet::SetActive(value);
        if (!value) furtherRecordsets_.clear();
        return;
    }
    remoteOpen();
}

void TClientQuery::remoteOpen()
{
    // Has to precede the flag, since DoBeforeOpen does nothing while loading_ is set. A handler
    // that raises here ends the open before a request is built.
    DoBeforeOpen();
    {
        TFlagScope loading(loading_);
        TRemoteCall call(*connection_, RemoteMethod("DataQuery"), CommandTimeout);
        vcl::TXMLNode item = call.Request().AddChild("datatable");
        item.SetAttribute("sql", sql_.Text());
        item.SetAttribute("enablebcd", BoolText(EnableBCD));
        item.SetAttribute("writeunknown", BoolText(WriteUnknown));
        AppendParameters(item, Parameters());
        const vcl::TXMLNode root = call.Send();

        const vcl::TXMLNode table = root.ChildNodes().First();
        // The reply holds the recordsets' bytes after its XML, and the XML gives their sizes.
        // offset moves on with each piece cut: with a payload at 200, a first table of 50 bytes
        // and subtables of 30 and 20, the pieces start at 200, 250 and 280. The first table must
        // therefore be cut before the subtables.
        int64_t offset = call.PayloadOffset();
        const int64_t size = vcl::StrToInt(RequiredAttribute(table, "size"));
        TTempFile file;
        WriteRecordsetFile(file, CutPiece(call.Reply(), offset, size), WriteUnknown);
        // The further result sets are cut out before the load, so that the reply is let go
        // before it becomes a recordset and a big one is never held twice. One that cannot be
        // cut out still fails after the load.
        std::vector<std::string> further;
        std::exception_ptr unreadable;
        try {
            cutFurtherRecordsets(table, call.Reply(), offset, further);
        } catch (...) {
            unreadable = std::current_exception();
        }
        // Nothing below may refer to the reply any more: the first result set is in the file, and
        // further holds strings of its own.
        call.ReleaseReply();
        loadRecordset(file.Name(), &file);
        // Stored after the load, so that a load that raises does not leave this reply's result
        // sets behind in the query.
        furtherRecordsets_ = std::move(further);
        if (unreadable) std::rethrow_exception(unreadable);
    }
    afterRemoteOpen();
}

void TClientQuery::takeFurtherRecordsets(const vcl::TXMLNode& table, std::string_view reply, int64_t& offset)
{
    // Replaces the list, while cutFurtherRecordsets appends to what it is given. remoteOpen calls
    // the latter with a local vector instead, because it must cut the pieces before the load but
    // store them after it.
    furtherRecordsets_.clear();
    cutFurtherRecordsets(table, reply, offset, furtherRecordsets_);
}

void TClientQuery::cutFurtherRecordsets(const vcl::TXMLNode& table, std::string_view reply, int64_t& offset,
                                        std::vector<std::string>& pieces)
{
    for (const vcl::TXMLNode subtable : table.ChildNodes()) {
        const int64_t size = vcl::StrToInt(RequiredAttribute(subtable, "size"));
        pieces.emplace_back(CutPiece(reply, offset, size));
    }
}

void TClientQuery::afterRemoteOpen()
{
    // The load ran with the loading flag set, so the open's events come now, after it.
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
}

// ---- loading ----------------------------------------------------------------------------------

void TClientQuery::loadRecordset(const std::string& fileName, TTempFile* fileToDelete)
{
    // Copied before the load, which does not preserve the parameters. Afterwards they are made
    // anew from the statement's markers, and each kept entry gives its settings back by name, so
    // the names must match markers in the text.
    const std::vector<TClientParam> kept = keepParameters(Parameters());
    vcl::TCustomADODataSet::LoadFromFile(fileName);
    // Back to a statement after the file load, so that the query's command is again the text held
    // in sql_.
    CommandType = vcl::cmdText;
    if (fileToDelete) fileToDelete->Delete();
    Parameters().ParseSQL(sql_.Text(), true);
    for (const TClientParam& p : kept) {
        Parameters().ParamByName(p.Name).DataType = p.DataType;
        Parameters().ParamByName(p.Name).Direction = p.Direction;
        Parameters().ParamByName(p.Name).Size = p.Size;
        Parameters().ParamByName(p.Name).SetValue(p.Value);
    }
}

void TClientQuery::LoadFromFile(const std::string& fileName)
{
    // With the flag set, the opening inside the load takes SetActive's local path; without it,
    // SetActive could go on to remoteOpen and send a "DataQuery".
    TFlagScope loading(loading_);
    loadRecordset(fileName);
}

void TClientQuery::loadMember(const std::string& fileName, TClientConnection& batchConnection)
{
    // A member needs no connection of its own: the batch's serves the load's opening.
    struct TLend {
        // A reference to the member connection_, so the destructor resets the query itself, also
        // when the load raises. lent is worked out while connection_ still has its own value;
        // assigning the batch's connection first would make it false and leave the borrowed
        // pointer in the query.
        TClientConnection*& connection;
        bool lent;
        ~TLend()
        {
            if (lent) connection = nullptr;
        }
    } lend{connection_, connection_ == nullptr};
    if (lend.lent) connection_ = &batchConnection;
    LoadFromFile(fileName);
}

vcl::RecordsetPtr TClientQuery::NextRecordset(int&)
{
    if (furtherRecordsets_.empty()) return nullptr;
    vcl::RecordsetPtr next;
    {
        TTempFile file;
        WriteRecordsetFile(file, furtherRecordsets_.front(), false);
        // A separate query reads the piece, so this one's rows and position are untouched. next
        // keeps the recordset beyond the block in which the scratch query and the file end.
        vcl::TADOQuery scratch;
        scratch.LoadFromFile(file.Name());
        next = scratch.Recordset();
    }
    // Removed last, since an exception above must leave the piece at the front for another call.
    furtherRecordsets_.erase(furtherRecordsets_.begin());
    return next;
}

int TClientQuery::GetChangeCount()
{
    if (!Active()) return 0;
    vcl::TADODataSet clone;
    // The pending-records filter is set on a clone, so the query's own filter and current row stay
    // as they are.
    clone.Clone(this, vcl::ltBatchOptimistic);
    clone.SetFilterGroup(vcl::fgPendingRecords);
    clone.SetFiltered(true);
    const bool editing = State() == vcl::dsEdit || State() == vcl::dsInsert;
    // An edit not yet posted is missing from the filtered clone. Editing with nothing posted gives
    // 1, editing with two posted changes gives 2, and browsing without changes gives 0.
    const int count = editing && clone.IsEmpty() ? 1 : clone.RecordCount();
    clone.Close();
    return count;
}

// ---- applying updates -------------------------------------------------------------------------

void TClientQuery::checkAdapter() const
{
    // Having no adapter is valid and passes. With one, all three commands must hold more than
    // white space, even when the pending changes are of one kind, and the first one missing in
    // this order decides the error.
    if (!adapter_) return;
    if (vcl::Trim(adapter_->InsertCommand().Text()).empty()) throw vcl::Exception(SMissingInsertCommand);
    if (vcl::Trim(adapter_->UpdateCommand().Text()).empty()) throw vcl::Exception(SMissingUpdateCommand);
    if (vcl::Trim(adapter_->DeleteCommand().Text()).empty()) throw vcl::Exception(SMissingDeleteCommand);
}

void TClientQuery::appendChangeSet(vcl::TXMLNode item, TTempFile& file)
{
    item.SetAttribute("enablebcd", BoolText(EnableBCD));
    item.SetAttribute("sqladapter", BoolText(adapter_ != nullptr));
    if (adapter_) {
        item.SetAttribute("insertcommand", adapter_->InsertCommand().Text());
        item.SetAttribute("updatecommand", adapter_->UpdateCommand().Text());
        item.SetAttribute("deletecommand", adapter_->DeleteCommand().Text());
    }
    // Base64 text contains no "]", so it cannot end the CDATA section early.
    item.AddCDATA(PersistedBase64(*this, file));
}

void TClientQuery::settleApplied() noexcept
{
    try {
        // Calls the base's UpdateBatch, because the query's own would send the changes again.
        // Active is tested first since the failed load may have closed the query. Nothing may
        // escape from here: callers are handling the error that they go on to raise.
        if (Active()) vcl::TCustomADODataSet::UpdateBatch(vcl::arAll);
    } catch (...) {
        // Rows that cannot even be taken over locally must not stay pending either.
        try {
            Close();
        } catch (...) {
        }
    }
}

void TClientQuery::UpdateBatch(vcl::TAffectRecords)
{
    if (!connection_) throw vcl::Exception(SMissingConnection);
    if (State() == vcl::dsInactive) throw vcl::Exception(SDataSetClosed);
    checkAdapter();
    TRemoteCall call(*connection_, RemoteMethod("DataUpdate"), CommandTimeout);
    // What is sent is what will be taken as applied.
    CheckBrowseMode();
    {
        // The block ends the file's scope before the blocking call, as the request carries the
        // content by then.
        TTempFile file;
        appendChangeSet(call.Request().AddChild("datatable"), file);
    }
    const vcl::TXMLNode root = call.Send();
    // From here on the server holds the changes.
    try {
        if (adapter_) {
            // With templates the reply's content is not read: the local rows already hold what was
            // sent, and they just stop being pending.
            InnerUpdateBatch();
            return;
        }
        TTempFile file;
        const std::string bytes = vcl::DecodeString(root.ChildNodes().First().ChildNodes().First().NodeValue());
        file.Write(bytes);
        // Read before the load, which replaces the recordset and its position. From record 7 the
        // query returns to 7; a number of 0 or less names no record, so the position is then left
        // as the load set it.
        const int recNo = RecNo();
        LoadFromFile(file.Name());
        file.Delete();
        if (recNo > 0) SetRecNo(recNo);
    } catch (...) {
        settleApplied();
        throw;
    }
}

void TClientQuery::InnerUpdateBatch() { vcl::TCustomADODataSet::UpdateBatch(vcl::arAll); }

// ---- executing statements ---------------------------------------------------------------------

int TClientQuery::ExecSQL()
{
    if (!connection_) throw vcl::Exception(SMissingConnection);
    TRemoteCall call(*connection_, RemoteMethod("ExecSQL"), CommandTimeout);
    vcl::TXMLNode item = call.Request().AddChild("datatable");
    item.SetAttribute("enablebcd", BoolText(EnableBCD));
    item.SetAttribute("sql", sql_.Text());
    AppendParameters(item, Parameters());
    const vcl::TXMLNode root = call.Send();
    // Assigned after the answer has been read in full, so a failed call leaves the previous count
    // in place.
    rowsAffected_ = AffectedCount(RequiredAttribute(root.ChildNodes().First(), "affected"));
    return rowsAffected_;
}

void TClientQuery::AsyncExecSQL(const std::string& sql)
{
    if (!connection_) throw vcl::Exception(SMissingConnection);
    TRemoteCall call(*connection_, RemoteMethod("ExecSQL"), CommandTimeout);
    vcl::TXMLNode item = call.Request().AddChild("datatable");
    item.SetAttribute("enablebcd", BoolText(EnableBCD));
    item.SetAttribute("sql", sql);
    // Post hands over no answer to read, so rowsAffected_ keeps the count of an earlier execution.
    call.Post();
}
