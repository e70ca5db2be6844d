// "DataQuery" and "DataUpdate": statements whose rowsets travel back, and changes written back.
#include "dataservice/DataMethods.h"

#include <cstring>

#include "dataservice/RequestFrame.h"
#include "dataservice/SqlTemplates.h"
#include "dataservice/TransferFile.h"
#include "platform/xml/Base64.h"
#include "transport/OutputQueue.h"

// ---- Shared item work ---------------------------------------------------------------------

void ReadQueryItem(const vcl::TXMLNode& node, TServerTable& item)
{
    item.sql = node.AttributeText("sql");
    item.enableBCD = IsTrueText(node, "enablebcd");
    item.writeUnknown = IsTrueText(node, "writeunknown");
    item.parameters = ReadServerParams(node);
}

void PrepareStatement(vcl::TADOQuery& query, const std::string& sql)
{
    query.SQL().Clear();
    query.Parameters().Clear();
    query.SQL().SetText(sql);
}

void BindValuesByName(vcl::TADOQuery& query, const TServerParams& params)
{
    for (const TServerParam& p : params) query.Parameters().ParamByName(p.name).SetValue(p.value);
}

void OpenItem(vcl::TADOQuery& query, TServerTable& item, TransferFile& file, bool intoReply)
{
    query.Open();
    const vcl::TPersistFormat format = item.writeUnknown ? vcl::pfXML : vcl::pfADTG;
    const bool direct = intoReply && format == vcl::pfADTG;
    auto persist = [&](vcl::TCustomADODataSet& dataset) {
        if (!direct) return file.Persist(dataset, format);
        dataset.CheckActive();
        vcl::RecordsetPtr recordset = dataset.Recordset();
        const size_t size = recordset->BinarySize();
        item.directRowsets.emplace_back(std::move(recordset), size);
        return std::string();
    };
    item.sql = persist(query);
    vcl::TADOQuery further;
    int affected = 0;
    further.SetRecordset(query.NextRecordset(affected));
    while (further.Recordset()) {
        std::string bytes = persist(further);
        if (!direct) item.furtherRowsets.push_back(std::move(bytes));
        further.SetRecordset(query.NextRecordset(affected));
    }
}

void AddTableElement(vcl::TXMLNode& result, const TServerTable& item, size_t& payloadSize)
{
    std::vector<size_t> sizes;
    if (item.directRowsets.empty()) {
        sizes.push_back(item.sql.size());
        for (const std::string& rowset : item.furtherRowsets) sizes.push_back(rowset.size());
    } else {
        for (const auto& rowset : item.directRowsets) sizes.push_back(rowset.second);
    }
    vcl::TXMLNode table = result.AddChild("table");
    table.SetAttribute("size", std::to_string(sizes.front()));
    payloadSize += sizes.front();
    for (size_t i = 1; i < sizes.size(); ++i) {
        table.AddChild("subtable").SetAttribute("size", std::to_string(sizes[i]));
        payloadSize += sizes[i];
    }
}

std::string AssembleTableReply(const std::string& xml, const std::vector<TServerTable>& items, size_t payloadSize,
                               TransferFile& file)
{
    // Built in a warm buffer of an earlier reply when it is big (the output queue gives them back).
    std::string reply = TReplyBuffers::Take(4 + xml.size() + payloadSize);
    reply.resize(4 + xml.size() + payloadSize);
    char* at = reply.data();
    const uint32_t n = static_cast<uint32_t>(xml.size());
    for (int i = 0; i < 4; ++i) *at++ = static_cast<char>((n >> (8 * i)) & 0xFF);
    auto put = [&](std::string_view bytes) {
        std::memcpy(at, bytes.data(), bytes.size());
        at += bytes.size();
    };
    put(xml);
    for (const TServerTable& item : items) {
        if (item.batchType != 0 && item.batchType != btOpen) continue;
        for (const auto& [recordset, size] : item.directRowsets) {
            file.PersistInto(*recordset, at, size);
            at += size;
        }
        put(item.sql);
        for (const std::string& rowset : item.furtherRowsets) put(rowset);
    }
    return reply;
}

void ApplyDeltaItem(vcl::TADOQuery& query, TServerConnection& connection, TransferFile& file,
                    vcl::TMemoryStream& stream, bool enableBCD, bool sqlAdapter, const std::string& insertCommand,
                    const std::string& updateCommand, const std::string& deleteCommand, std::string& data)
{
    query.EnableBCD = enableBCD;
    file.Load(query, vcl::DecodeString(data));
    if (sqlAdapter) {
        ApplyUpdateTemplates(query, insertCommand, updateCommand, deleteCommand, connection, stream);
        return;
    }
    query.SetConnection(&connection);
    query.UpdateBatch(vcl::arAll);
    const std::string bytes = file.Persist(query, vcl::pfADTG);
    query.Close();
    data = vcl::EncodeString(bytes);
}

// ---- DataQuery ----------------------------------------------------------------------------

void TDataService::DoDataQuery(const TRemoteMethod& method, const std::string& request, std::string& reply)
{
    std::vector<TServerTable> items;
    TFrameSteps steps(method);
    steps.readItems = [&](const vcl::TXMLNode& root) {
        for (const vcl::TXMLNode node : root.ChildNodes()) {
            TServerTable item;
            ReadQueryItem(node, item);
            items.push_back(std::move(item));
        }
    };
    steps.work = [&](TCallContext& call) {
        TransferFile file;
        vcl::TADOQuery query;
        query.Close();
        query.SetConnection(call.connection);
        query.CommandTimeout = call.header.commandTimeout;
        for (TServerTable& item : items) {
            query.Close();
            query.EnableBCD = item.enableBCD;
            PrepareStatement(query, item.sql);
            BindValuesByName(query, item.parameters);
            OpenItem(query, item, file, &item == &items.back());
        }
        vcl::TXMLNode result = call.document->AddChild("result");
        size_t payloadSize = 0;
        for (const TServerTable& item : items) AddTableElement(result, item, payloadSize);
        const std::string xml = call.document->XML();
        checkReplySize(4 + xml.size() + payloadSize);
        TWorkResult reply{AssembleTableReply(xml, items, payloadSize, file), true};
        items.clear();
        return reply;
    };
    reply = runFrame(request, steps);
}

// ---- DataUpdate ---------------------------------------------------------------------------

void TDataService::DoDataUpdate(const TRemoteMethod& method, const std::string& request, std::string& reply)
{
    std::vector<TTableInfo> items;
    TFrameSteps steps(method);
    steps.ownTransaction = true;
    steps.readItems = [&](const vcl::TXMLNode& root) {
        for (const vcl::TXMLNode node : root.ChildNodes()) {
            TTableInfo item;
            if (auto sql = node.Attribute("sql")) {
                item.plain = true;
                item.enableBCD = true;
                item.data = std::move(*sql);
            } else {
                item.enableBCD = IsTrueText(node, "enablebcd");
                item.sqlAdapter = IsTrueText(node, "sqladapter");
                if (item.sqlAdapter) {
                    item.insertCommand = node.AttributeText("insertcommand");
                    item.updateCommand = node.AttributeText("updatecommand");
                    item.deleteCommand = node.AttributeText("deletecommand");
                }
                item.data = node.ChildNodes().First().NodeValue();
            }
            items.push_back(std::move(item));
        }
    };
    steps.work = [&](TCallContext& call) {
        TransferFile file;
        vcl::TMemoryStream stream;
        vcl::TADOQuery query;
        query.Close();
        query.CommandTimeout = call.header.commandTimeout;
        query.SetLockType(vcl::ltBatchOptimistic);
        for (TTableInfo& item : items) {
            if (item.plain) {
                call.connection->Execute(item.data, vcl::cmdText, {});
                continue;
            }
            ApplyDeltaItem(query, *call.connection, file, stream, item.enableBCD, item.sqlAdapter,
                           item.insertCommand, item.updateCommand, item.deleteCommand, item.data);
        }
        // The reply is made before the commit (the frame's, as the work returns): one the
        // adapter cannot carry is a fault (the frame's reply bound), and the client keeps its
        // changes pending, so nothing may stay applied; nor may anything else that fails it.
        vcl::TXMLNode result = call.document->AddChild("result");
        for (const TTableInfo& item : items) {
            vcl::TXMLNode table = result.AddChild("datatable");
            if (!item.sqlAdapter) table.AddCDATA(item.data);
        }
        return TWorkResult{call.document->XML()};
    };
    reply = runFrame(request, steps);
}
