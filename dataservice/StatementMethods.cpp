// "ExecSQL", "ExecProc", "StoredProcOpen" and "BatchExec".
#include <memory>

#include "dataservice/DataMethods.h"
#include "dataservice/RequestFrame.h"
#include "dataservice/TransferFile.h"
#include "platform/xml/Base64.h"

namespace {

// An attribute that the item's kind requires: a missing one fails as reading a Null as text
// does.
std::string requiredAttribute(const vcl::TXMLNode& node, std::string_view name)
{
    if (auto value = node.Attribute(name)) return *value;
    return vcl::Variant::Null().ToString();
}

// "storedproc", "enablebcd" and the parameters of the procedure methods.
struct ProcedureRequest {
    std::string name;
    bool enableBCD = false;
    TServerParams parameters;
};

// The frame's steps of a procedure method: its request read into procedure, then a
// stored-procedure object set up on the call's connection (every parameter created from its
// full description, with the value as it came) and handed to the method's rest, whose reply
// stage may keep it.
void procedureSteps(TFrameSteps& steps, ProcedureRequest& procedure,
                    std::function<TWorkResult(std::shared_ptr<vcl::TADOStoredProc> proc, TCallContext& call)> rest)
{
    steps.ownTransaction = true;
    steps.readItems = [&procedure](const vcl::TXMLNode& root) {
        procedure.name = root.AttributeText("storedproc");
        procedure.enableBCD = IsTrueText(root, "enablebcd");
        procedure.parameters = ReadServerParams(root);
    };
    steps.work = [&procedure, rest = std::move(rest)](TCallContext& call) {
        auto proc = std::make_shared<vcl::TADOStoredProc>();
        proc->SetConnection(call.connection);
        proc->CommandTimeout = call.header.commandTimeout;
        proc->SetProcedureName(procedure.name);
        proc->EnableBCD = procedure.enableBCD;
        proc->Parameters().Clear();
        for (const TServerParam& p : procedure.parameters)
            proc->Parameters().CreateParameter(p.name, static_cast<vcl::TFieldType>(p.datatype),
                                               static_cast<vcl::TParameterDirection>(p.direction), p.size, p.value);
        return rest(std::move(proc), call);
    };
}

}  // namespace

// ---- ExecSQL ------------------------------------------------------------------------------

void TDataService::DoExecSQL(const TRemoteMethod& method, const std::string& request, std::string& reply)
{
    std::vector<TServerTable> items;
    TFrameSteps steps(method);
    steps.ownTransaction = true;
    steps.readItems = [&](const vcl::TXMLNode& root) {
        for (const vcl::TXMLNode node : root.ChildNodes()) {
            TServerTable item;
            item.enableBCD = IsTrueText(node, "enablebcd");
            item.sql = node.AttributeText("sql");
            item.parameters = ReadServerParams(node);
            items.push_back(std::move(item));
        }
    };
    steps.work = [&](TCallContext& call) {
        vcl::TADOQuery query;
        query.SetConnection(call.connection);
        query.CommandTimeout = call.header.commandTimeout;
        for (TServerTable& item : items) {
            query.EnableBCD = item.enableBCD;
            PrepareStatement(query, item.sql);
            // Data types go by position, values by name.
            for (size_t m = 0; m < item.parameters.size(); ++m) {
                const TServerParam& p = item.parameters[m];
                query.Parameters().Items(static_cast<int>(m)).DataType = static_cast<vcl::TFieldType>(p.datatype);
                query.Parameters().ParamByName(p.name).SetValue(p.value);
            }
            const int32_t count = query.ExecSQL();
            query.Close();
            item.sql = CountText(count);
        }
        // The counts' reply follows the commit.
        return TWorkResult{.reply = [&items, document = call.document] {
            vcl::TXMLNode result = document->AddChild("result");
            for (const TServerTable& item : items) result.AddChild("datatable").SetAttribute("affected", item.sql);
            return TWorkResult{document->XML()};
        }};
    };
    reply = runFrame(request, steps);
}

// ---- ExecProc -----------------------------------------------------------------------------

void TDataService::DoExecProc(const TRemoteMethod& method, const std::string& request, std::string& reply)
{
    ProcedureRequest procedure;
    TFrameSteps steps(method);
    procedureSteps(steps, procedure, [&procedure](std::shared_ptr<vcl::TADOStoredProc> proc, TCallContext& call) {
        proc->ExecProc();
        // The parameters' values are read for the reply, which follows the commit.
        return TWorkResult{.reply = [&procedure, proc, document = call.document] {
            vcl::TXMLNode result = document->AddChild("result");
            for (const TServerParam& p : procedure.parameters) {
                vcl::TXMLNode element = result.AddChild("parameter");
                element.SetAttribute("name", p.name);
                // A Null value has no text: the attribute is left out and reads back as Null.
                const vcl::Variant value = proc->Parameters().GetParamValue(p.name);
                if (!vcl::VarIsNull(value)) element.SetAttribute("value", ValueText(value));
            }
            return TWorkResult{document->XML()};
        }};
    });
    reply = runFrame(request, steps);
}

// ---- StoredProcOpen -----------------------------------------------------------------------

void TDataService::DoStoredProcOpen(const TRemoteMethod& method, const std::string& request, std::string& reply)
{
    ProcedureRequest procedure;
    TFrameSteps steps(method);
    procedureSteps(steps, procedure, [](std::shared_ptr<vcl::TADOStoredProc> proc, TCallContext& call) {
        auto file = std::make_shared<TransferFile>();
        proc->Open();
        // The opened rows are persisted for the reply, which follows the commit: they stay
        // readable after it.
        return TWorkResult{.reply = [proc, file, document = call.document] {
            const std::string text = vcl::EncodeString(file->Persist(*proc, vcl::pfADTG));
            file->Delete();
            document->AddChild("result").AddCDATA(text);
            return TWorkResult{document->XML()};
        }};
    });
    reply = runFrame(request, steps);
}

// ---- BatchExec ----------------------------------------------------------------------------

void TDataService::DoBatchExec(const TRemoteMethod& method, const std::string& request, std::string& reply)
{
    std::vector<TServerTable> items;
    TFrameSteps steps(method);
    steps.ownTransaction = true;
    steps.readItems = [&](const vcl::TXMLNode& root) {
        for (const vcl::TXMLNode node : root.ChildNodes()) {
            TServerTable item;
            item.batchType = static_cast<uint8_t>(vcl::StrToInt(requiredAttribute(node, "batchtype")) & 0xFF);
            switch (item.batchType) {
            case btOpen:
                item.sql = requiredAttribute(node, "sql");
                item.enableBCD = requiredAttribute(node, "enablebcd") == "true";
                item.writeUnknown = requiredAttribute(node, "writeunknown") == "true";
                item.parameters = ReadServerParams(node);
                break;
            case btUpdate: {
                item.enableBCD = requiredAttribute(node, "enablebcd") == "true";
                item.sqlAdapter = requiredAttribute(node, "sqladapter") == "true";
                if (item.sqlAdapter) {
                    item.insertCommand = requiredAttribute(node, "insertcommand");
                    item.updateCommand = requiredAttribute(node, "updatecommand");
                    item.deleteCommand = requiredAttribute(node, "deletecommand");
                }
                const vcl::TXMLNode delta = node.ChildNodes().First();
                if (delta.IsNull()) throw vcl::EListError("List index out of bounds (0)");
                item.data = delta.NodeValue();
                break;
            }
            case btExecute:
                item.sql = requiredAttribute(node, "sql");
                item.parameters = ReadServerParams(node);
                break;
            default:
                break;
            }
            items.push_back(std::move(item));
        }
    };
    steps.work = [&](TCallContext& call) {
        vcl::TMemoryStream stream;
        vcl::TADOQuery query;
        TransferFile file;
        query.Close();
        query.SetConnection(call.connection);
        query.CommandTimeout = call.header.commandTimeout;
        query.SetLockType(vcl::ltBatchOptimistic);
        for (TServerTable& item : items) {
            switch (item.batchType) {
            case btOpen:
                query.Close();
                query.CommandType = vcl::cmdText;
                query.SetConnection(call.connection);
                query.EnableBCD = item.enableBCD;
                PrepareStatement(query, item.sql);
                BindValuesByName(query, item.parameters);
                OpenItem(query, item, file, &item == &items.back());
                break;
            case btUpdate:
                query.Close();
                ApplyDeltaItem(query, *call.connection, file, stream, item.enableBCD, item.sqlAdapter,
                               item.insertCommand, item.updateCommand, item.deleteCommand, item.data);
                break;
            case btExecute: {
                query.Close();
                query.CommandType = vcl::cmdText;
                PrepareStatement(query, item.sql);
                BindValuesByName(query, item.parameters);
                const int32_t count = query.ExecSQL();
                query.Close();
                item.sql = std::to_string(count);
                break;
            }
            default:
                break;
            }
        }
        // The reply is made before the commit: one the adapter cannot carry is a fault, and the
        // client keeps its changes pending, so nothing may stay applied.
        vcl::TXMLNode result = call.document->AddChild("result");
        size_t payloadSize = 0;
        for (const TServerTable& item : items) {
            switch (item.batchType) {
            case btOpen:
                AddTableElement(result, item, payloadSize);
                break;
            case btUpdate: {
                vcl::TXMLNode table = result.AddChild("datatable");
                if (!item.sqlAdapter) table.AddCDATA(item.data);
                break;
            }
            case btExecute:
                result.AddChild("datatable").SetAttribute("affected", item.sql);
                break;
            default:
                break;
            }
        }
        const std::string xml = call.document->XML();
        checkReplySize(4 + xml.size() + payloadSize);
        // Laid out before the commit (the frame's, as the work returns): the last open item's
        // rowsets are persisted in it.
        TWorkResult reply{AssembleTableReply(xml, items, payloadSize, file), true};
        items.clear();
        file.Delete();
        return reply;
    };
    reply = runFrame(request, steps);
}
