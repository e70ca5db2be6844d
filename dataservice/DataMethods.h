// Work shared by the data methods: reading query items, opening a statement's rowsets,
// applying a delta.
#pragma once

#include <string>

#include "dataservice/RemoteData.h"
#include "dataservice/webdb.h"

class TransferFile;

// "sql", "enablebcd", "writeunknown" and the parameters of a query item.
void ReadQueryItem(const vcl::TXMLNode& node, TServerTable& item);
// Empties the statement and its parameters, then sets the text, which declares one parameter
// per marker.
void PrepareStatement(vcl::TADOQuery& query, const std::string& sql);
// Each request value, as it came, to the query parameter of its name (the last one wins).
void BindValuesByName(vcl::TADOQuery& query, const TServerParams& params);
// Opens the statement and persists its first and every further rowset into the item. For the
// request's last item (intoReply) rowsets in the binary form are only sized: they are persisted
// straight into the reply by AssembleTableReply, once the reply's head is known.
void OpenItem(vcl::TADOQuery& query, TServerTable& item, TransferFile& file, bool intoReply);
// The "table" element of an opened item, with its "subtable" children; adds the sizes.
void AddTableElement(vcl::TXMLNode& result, const TServerTable& item, size_t& payloadSize);
// The whole length-prefixed reply in one buffer of its final size: the XML text, then the
// rowsets of the open items (batch type 0 for "DataQuery" items, or btOpen) in order. The
// rowsets left to it are persisted in their places there (through the transfer file).
std::string AssembleTableReply(const std::string& xml, const std::vector<TServerTable>& items, size_t payloadSize,
                               TransferFile& file);
// Loads a Base64 delta into the query and applies it: by the data layer's batch update (data
// then holds the rowset persisted again, as Base64) or through the three templates (which use
// the stream for blob values).
void ApplyDeltaItem(vcl::TADOQuery& query, TServerConnection& connection, TransferFile& file,
                    vcl::TMemoryStream& stream, bool enableBCD, bool sqlAdapter, const std::string& insertCommand,
                    const std::string& updateCommand, const std::string& deleteCommand, std::string& data);
