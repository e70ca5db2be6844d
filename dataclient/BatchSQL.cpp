// TBatchSQL: its members, and the four requests that carry all of them at once.
#include <algorithm>
#include <memory>

#include "dataclient/CallFrame.h"
#include "dataclient/webdb.h"
#include "platform/db/Provider.h"
#include "platform/xml/Base64.h"

using namespace dataclient;

// ---- members ----------------------------------------------------------------------------------

TBatchSQL::TBatchSQL(vcl::TComponent* owner) : vcl::TComponent(owner) {}

TBatchSQL::~TBatchSQL() { Clear(); }

void TBatchSQL::Add(const std::string& sql)
{
    auto query = std::make_unique<TClientQuery>(nullptr);
    query->batchInternal_ = true;
    query->batchType_ = btExecute;
    query->CommandTimeout = 0;
    query->SQL().SetText(sql);
    members_.push_back(query.release());
}

void TBatchSQL::Add(TClientQuery* query, TBatchType batchType)
{
    if (!query) throw vcl::Exception(SQueryNull);
    if (std::find(members_.begin(), members_.end(), query) != members_.end()) throw vcl::Exception(SObjectExists);
    query->batchInternal_ = false;
    query->batchType_ = batchType;
    members_.push_back(query);
}

void TBatchSQL::Add(vcl::TClientDataSet* clientDataSet, TBatchType batchType)
{
    vcl::TComponent* owner = clientDataSet->Owner();
    if (!owner) throw vcl::Exception(SOwnerNull);
    if (clientDataSet->ProviderName.empty()) throw vcl::Exception(SProviderNameEmpty);
    // The client dataset looks its provider up among its owner's components; so does this.
    auto* provider = dynamic_cast<vcl::TDataSetProvider*>(owner->FindComponent(clientDataSet->ProviderName));
    if (!provider) throw vcl::Exception(SProviderNotFound);
    if (!provider->DataSet()) throw vcl::Exception(SProviderDataSetNull);
    auto* query = dynamic_cast<TClientQuery*>(provider->DataSet());
    if (!query) throw vcl::Exception(SProviderDataSetNotQuery);
    Add(clientDataSet, query, batchType);
}

void TBatchSQL::Add(vcl::TClientDataSet* clientDataSet, TClientQuery* query, TBatchType batchType)
{
    if (!query) throw vcl::Exception(SQueryNull);
    {
        // The provider writes the changes into the query, whose own transaction end must not
        // send them; the flag is cleared again on every path.
        struct Restore {
            TClientQuery* query;
            ~Restore() { query->batchInternal_ = false; }
        } restore{query};
        query->batchInternal_ = true;
        clientDataSet->ApplyUpdates(0);
    }
    Add(query, batchType);
}

void TBatchSQL::Delete(TClientQuery* query)
{
    const auto it = std::find(members_.begin(), members_.end(), query);
    if (it == members_.end()) return;
    members_.erase(it);
    if (query->batchInternal_) delete query;
}

void TBatchSQL::Remove(int index)
{
    if (index < 0 || index >= GetCount()) return;
    TClientQuery* query = members_[static_cast<size_t>(index)];
    members_.erase(members_.begin() + index);
    if (query->batchInternal_) delete query;
}

void TBatchSQL::Clear()
{
    for (TClientQuery* query : members_) {
        if (!query->batchInternal_) continue;
        try {
            delete query;
        } catch (...) {
            // One member's failure must not keep the others from being freed.
        }
    }
    members_.clear();
}

TClientQuery* TBatchSQL::GetItem(int index) const
{
    return index < 0 || index >= GetCount() ? nullptr : members_[static_cast<size_t>(index)];
}

// ---- shared steps -----------------------------------------------------------------------------

void TBatchSQL::settleFrom(size_t index, bool byBatchType) noexcept
{
    for (size_t k = index; k < members_.size(); ++k) {
        TClientQuery* member = members_[k];
        if (member->batchInternal_) continue;
        if (byBatchType && member->batchType_ != btUpdate) continue;
        member->settleApplied();
    }
}

namespace {

// Writes an opened member's recordset from the reply at offset into the file.
void writeMemberFile(const TClientQuery& member, const vcl::TXMLNode& table, std::string_view reply,
                     int64_t& offset, TTempFile& file)
{
    const int64_t size = vcl::StrToInt(RequiredAttribute(table, "size"));
    WriteRecordsetFile(file, CutPiece(reply, offset, size), member.WriteUnknown);
}

}  // namespace

// ---- Open, Update, ExecSQL ----------------------------------------------------------------------

void TBatchSQL::Open()
{
    if (!connection_) throw vcl::Exception(SMissingConnection);
    for (TClientQuery* member : members_)
        if (member->Active()) throw vcl::Exception(SBatchMemberOpen);
    if (members_.empty()) return;

    TRemoteCall call(*connection_, RemoteMethod("DataQuery"), connection_->CommandTimeout());
    for (TClientQuery* member : members_) {
        member->DoBeforeOpen();
        vcl::TXMLNode item = call.Request().AddChild("datatable");
        item.SetAttribute("sql", member->SQL().Text());
        item.SetAttribute("enablebcd", BoolText(member->EnableBCD));
        item.SetAttribute("writeunknown", BoolText(member->WriteUnknown));
        AppendParameters(item, member->Parameters());
    }
    const std::vector<vcl::TXMLNode> tables = AnswersOf(call.Send());

    TTempFile file;
    int64_t offset = call.PayloadOffset();
    for (size_t j = 0; j < members_.size(); ++j) {
        TClientQuery& member = *members_[j];
        const vcl::TXMLNode table = AnswerAt(tables, j);
        writeMemberFile(member, table, call.Reply(), offset, file);
        member.loadMember(file.Name(), *connection_);
        member.takeFurtherRecordsets(table, call.Reply(), offset);
        member.afterRemoteOpen();
    }
}

void TBatchSQL::Update()
{
    if (members_.empty()) return;
    if (!connection_) throw vcl::Exception(SMissingConnection);
    for (TClientQuery* member : members_) {
        if (!member->batchInternal_ && !member->Active()) throw vcl::Exception(SBatchMemberClosed);
        member->checkAdapter();
    }

    TRemoteCall call(*connection_, RemoteMethod("DataUpdate"), connection_->CommandTimeout());
    {
        TTempFile file;
        for (TClientQuery* member : members_) {
            vcl::TXMLNode item = call.Request().AddChild("datatable");
            if (member->batchInternal_) {
                item.SetAttribute("sql", member->SQL().Text());
                continue;
            }
            // What is sent is what will be taken as applied.
            member->CheckBrowseMode();
            member->appendChangeSet(item, file);
        }
    }
    const std::vector<vcl::TXMLNode> answers = AnswersOf(call.Send());

    TTempFile file;
    for (size_t j = 0; j < members_.size(); ++j) {
        TClientQuery& member = *members_[j];
        if (member.batchInternal_) continue;
        try {
            if (member.adapter_) {
                member.InnerUpdateBatch();
                continue;
            }
            const vcl::TXMLNode answer = AnswerAt(answers, j);
            file.Write(vcl::DecodeString(answer.ChildNodes().First().NodeValue()));
            const int recNo = member.RecNo();
            member.loadMember(file.Name(), *connection_);
            if (recNo > 0) member.SetRecNo(recNo);
        } catch (...) {
            settleFrom(j, false);
            throw;
        }
    }
}

void TBatchSQL::ExecSQL()
{
    if (!connection_) throw vcl::Exception(SMissingConnectionShort);
    for (TClientQuery* member : members_)
        if (member->Active()) throw vcl::Exception(SBatchMemberOpen);
    if (members_.empty()) return;

    TRemoteCall call(*connection_, RemoteMethod("ExecSQL"), connection_->CommandTimeout());
    for (TClientQuery* member : members_) {
        vcl::TXMLNode item = call.Request().AddChild("datatable");
        item.SetAttribute("enablebcd", BoolText(member->EnableBCD));
        item.SetAttribute("sql", member->SQL().Text());
        AppendParameters(item, member->Parameters());
    }
    const std::vector<vcl::TXMLNode> answers = AnswersOf(call.Send());
    for (size_t j = 0; j < members_.size(); ++j)
        members_[j]->rowsAffected_ = AffectedCount(RequiredAttribute(AnswerAt(answers, j), "affected"));
}

// ---- BatchExec --------------------------------------------------------------------------------

void TBatchSQL::BatchExec()
{
    if (members_.empty()) return;
    if (!connection_) throw vcl::Exception(SMissingConnection);
    for (TClientQuery* member : members_) {
        switch (member->batchType_) {
        case btOpen:
        case btExecute:
            if (member->Active()) throw vcl::Exception(SBatchMemberOpen);
            break;
        case btUpdate:
            if (!member->batchInternal_ && !member->Active()) throw vcl::Exception(SBatchMemberClosed);
            member->checkAdapter();
            break;
        default:
            throw vcl::Exception(SInvalidBatchType);
        }
    }

    TRemoteCall call(*connection_, RemoteMethod("BatchExec"), connection_->CommandTimeout());
    {
        TTempFile file;
        for (TClientQuery* member : members_) {
            vcl::TXMLNode item = call.Request().AddChild("datatable");
            item.SetAttribute("batchtype", vcl::IntToStr(member->batchType_));
            switch (member->batchType_) {
            case btOpen:
                item.SetAttribute("sql", member->SQL().Text());
                item.SetAttribute("enablebcd", BoolText(member->EnableBCD));
                item.SetAttribute("writeunknown", BoolText(member->WriteUnknown));
                AppendParameters(item, member->Parameters());
                break;
            case btUpdate:
                // What is sent is what will be taken as applied.
                if (member->Active()) member->CheckBrowseMode();
                member->appendChangeSet(item, file);
                break;
            default:
                item.SetAttribute("enablebcd", BoolText(member->EnableBCD));
                item.SetAttribute("sql", member->SQL().Text());
                AppendParameters(item, member->Parameters());
                break;
            }
        }
    }
    const std::vector<vcl::TXMLNode> answers = AnswersOf(call.Send());

    TTempFile file;
    int64_t offset = call.PayloadOffset();
    for (size_t j = 0; j < members_.size(); ++j) {
        TClientQuery& member = *members_[j];
        try {
            const vcl::TXMLNode answer = AnswerAt(answers, j);
            switch (member.batchType_) {
            case btOpen: {
                writeMemberFile(member, answer, call.Reply(), offset, file);
                member.loadMember(file.Name(), *connection_);
                member.takeFurtherRecordsets(answer, call.Reply(), offset);
                break;
            }
            case btUpdate: {
                if (member.batchInternal_) break;
                if (member.adapter_) {
                    member.InnerUpdateBatch();
                    break;
                }
                file.Write(vcl::DecodeString(answer.ChildNodes().First().NodeValue()));
                const int recNo = member.RecNo();
                member.loadMember(file.Name(), *connection_);
                if (recNo > 0) member.SetRecNo(recNo);
                break;
            }
            default:
                member.rowsAffected_ = AffectedCount(RequiredAttribute(answer, "affected"));
                break;
            }
        } catch (...) {
            settleFrom(j, true);
            throw;
        }
    }
}
