#include "dataclient/CallFrame.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "dataclient/webdb.h"
#include "platform/core/FloatUtils.h"
#include "platform/core/Windows.h"
#include "platform/xml/Base64.h"
#include "transport/TcpChannel.h"

namespace dataclient {

// ---- TRemoteCall ------------------------------------------------------------------------------

TRemoteCall::TRemoteCall(const TClientConnection& connection, const TRemoteMethod& method, int commandTimeout,
                         bool initCom)
    : proxy_(connection.Proxy()), method_(method)
{
    if (!proxy_) throw vcl::Exception(SMissingProxy);
    if (initCom) win::CoInitialize();
    request_ = document_.AddChild("request");
    // The token goes as the signed reading of its 32 bits.
    request_.SetAttribute("token", vcl::IntToStr(static_cast<int32_t>(connection.Token())));
    request_.SetAttribute("server", connection.Server());
    if (method.header == THeaderForm::TokenAndServer) return;
    request_.SetAttribute("user", connection.User());
    request_.SetAttribute("password", connection.Password());
    request_.SetAttribute("database", connection.Database());
    request_.SetAttribute("commandtimeout", vcl::IntToStr(commandTimeout));
    request_.SetAttribute("connectiontimeout", vcl::IntToStr(connection.ConnectionTimeout()));
}

namespace {

// The 32-bit little-endian word at the start of a reply.
int32_t lengthWord(std::string_view reply)
{
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(static_cast<unsigned char>(reply[static_cast<size_t>(i)])) << (8 * i);
    return static_cast<int32_t>(n);
}

}  // namespace

vcl::TXMLNode TRemoteCall::Send()
{
    std::string body = document_.XML();
    document_.Clear();
    request_ = vcl::TXMLNode();
    reply_ = proxy_->InvokeReply(method_.name, body);
    body.clear();
    body.shrink_to_fit();
    const std::string_view reply = reply_.Body();

    // A plain reply begins with its root element. The transport answers a call it gave up
    // with a fault in the length-prefixed form whatever the method, so a reply that does not
    // begin with "<" is read in that form: its first byte is the low byte of a length.
    TReplyLayout layout = method_.layout;
    if (layout == TReplyLayout::Plain && !reply.empty() && reply[0] != '<') layout = TReplyLayout::LengthPrefixed;

    std::string_view xml;
    if (layout == TReplyLayout::LengthPrefixed) {
        if (reply.size() < 4) throw vcl::Exception(SShortReply);
        const int32_t n = lengthWord(reply);
        const int64_t available = static_cast<int64_t>(reply.size()) - 4;
        const int64_t taken = n <= 0 ? 0 : std::min<int64_t>(n, available);
        xml = reply.substr(4, static_cast<size_t>(taken));
        payload_ = 4 + taken;
    } else {
        xml = reply;
        payload_ = static_cast<int64_t>(reply.size());
    }
    document_.LoadFromXML(xml);

    const vcl::TXMLNode root = document_.ChildNodes().First();
    if (root.NodeName() == "fault") {
        std::string message = RequiredAttribute(root, "message");
        document_.Clear();
        throw vcl::Exception(std::move(message));
    }
    return root;
}

void TRemoteCall::Post()
{
    std::string body = document_.XML();
    document_.Clear();
    request_ = vcl::TXMLNode();
    proxy_->Invoke(method_.name, body, 0);
}

// ---- small readers and writers ----------------------------------------------------------------

std::vector<vcl::TXMLNode> AnswersOf(const vcl::TXMLNode& root)
{
    const vcl::TXMLNodeList list = root.ChildNodes();
    return std::vector<vcl::TXMLNode>(list.begin(), list.end());
}

vcl::TXMLNode AnswerAt(const std::vector<vcl::TXMLNode>& answers, size_t index)
{
    if (index >= answers.size()) throw vcl::EListError("List index out of bounds (" + std::to_string(index) + ")");
    return answers[index];
}

std::string RequiredAttribute(const vcl::TXMLNode& node, std::string_view name)
{
    if (auto value = node.Attribute(name)) return std::move(*value);
    return vcl::Variant::Null().ToString();  // raises the variant conversion error
}

int32_t AffectedCount(const std::string& text)
{
    const double value = std::trunc(vcl::StrToFloat(text));
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        throw vcl::EConvertError("'" + text + "' is not a valid integer value");
    // The server writes a count as the unsigned number of its 32 bits: 4294967295 is -1.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value))));
}

std::string_view CutPiece(std::string_view reply, int64_t& offset, int64_t size)
{
    const int64_t start = offset;
    offset += size;
    const int64_t total = static_cast<int64_t>(reply.size());
    if (size < 1 || start < 0 || start >= total) return {};
    return reply.substr(static_cast<size_t>(start), static_cast<size_t>(std::min(size, total - start)));
}

std::string ParameterValueText(const vcl::Variant& value)
{
    // The engine keeps booleans as 1 and 0; a bound text converts the same way.
    if (value.GetKind() == vcl::Variant::Kind::Boolean) return value.ToBoolean() ? "1" : "0";
    return ValueText(value);
}

void AppendParameters(vcl::TXMLNode parent, const vcl::TParameters& parameters)
{
    // The count is read before every element.
    for (int i = 0; i < parameters.Count(); ++i) {
        const vcl::TParameter& p = parameters[i];
        const vcl::Variant::Kind kind = p.Value().GetKind();
        if (kind == vcl::Variant::Kind::Bytes || kind == vcl::Variant::Kind::Array)
            throw vcl::Exception(SUnsendableValue + p.Name);
        vcl::TXMLNode element = parent.AddChild("parameter");
        element.SetAttribute("name", p.Name);
        element.SetAttribute("datatype", vcl::IntToStr(static_cast<int>(p.DataType)));
        element.SetAttribute("direction", vcl::IntToStr(static_cast<int>(p.Direction)));
        element.SetAttribute("size", vcl::IntToStr(p.Size));
        if (!p.Value().IsClear()) element.SetAttribute("value", ParameterValueText(p.Value()));
    }
}

// ---- persisted recordsets ---------------------------------------------------------------------

namespace {

// Whether an element has an attribute whose name, without its prefix, is "writeunknown".
bool hasWriteUnknown(const pugi::xml_node& node)
{
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        const size_t colon = name.rfind(':');
        if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
        if (name == "writeunknown") return true;
    }
    return false;
}

}  // namespace

std::string WritableSchema(std::string_view bytes, std::string_view& rows)
{
    const size_t data = bytes.find("<rs:data>");
    rows = data == std::string_view::npos ? std::string_view() : bytes.substr(data);
    std::string schema(data == std::string_view::npos ? std::string_view() : bytes.substr(0, data));
    schema += "</xml>";

    vcl::TXMLDocument document;
    document.LoadFromXML(schema);  // without "<rs:data>" the text is "</xml>" alone and fails here
    const pugi::xml_node elementType =
        document.ChildNodes().First().Native().first_child().first_child();
    for (pugi::xml_node column = elementType.first_child(); column; column = column.next_sibling()) {
        if (column.type() != pugi::node_element || hasWriteUnknown(column)) continue;
        if (std::string_view(column.name()) == "s:AttributeType")
            column.append_attribute("rs:writeunknown").set_value("true");
    }
    std::string edited = document.XML();
    const size_t end = edited.find("</xml>");
    if (end != std::string::npos) edited.resize(end);
    return edited;
}

void WriteWritableSchema(vcl::TStream& out, std::string_view bytes)
{
    std::string_view rows;
    const std::string schema = WritableSchema(bytes, rows);
    out.WriteBuffer(schema.data(), static_cast<int64_t>(schema.size()));
    out.WriteBuffer(rows.data(), static_cast<int64_t>(rows.size()));
}

void WriteRecordsetFile(TTempFile& file, std::string_view bytes, bool writable)
{
    if (!writable) return file.Write(bytes);
    std::string_view rows;
    const std::string schema = WritableSchema(bytes, rows);
    file.Write({schema, rows});  // the rows go from the reply into the file unchanged
}

std::string PersistedBase64(vcl::TCustomADODataSet& dataset, TTempFile& file)
{
    // The bytes written are the file's content: they are encoded as they are, not read back.
    const std::string bytes = dataset.SaveToBytes(vcl::pfADTG);
    file.Write(bytes);
    return vcl::EncodeString(bytes);
}

}  // namespace dataclient
