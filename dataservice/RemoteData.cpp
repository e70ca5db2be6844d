#include "dataservice/RemoteData.h"

#include <charconv>

#include "platform/core/SysUtils.h"

const char* const RemoteMethodNames[10] = {"OpenConnection", "BeginTrans", "CommitTrans", "RollbackTrans",
                                           "DataQuery",      "DataUpdate", "ExecSQL",     "BatchExec",
                                           "ExecProc",       "StoredProcOpen"};

const char* const TextMissingPool = "Missing ConnectionPool";

bool IsTrueText(const vcl::TXMLNode& node, std::string_view attribute)
{
    return node.AttributeText(attribute) == "true";
}

TRequestHeader ReadRequestHeader(const vcl::TXMLNode& root, bool tokenAndServerOnly)
{
    TRequestHeader header;
    header.token = vcl::StrToInt(root.AttributeText("token"));
    header.server = root.AttributeText("server");
    if (tokenAndServerOnly) return header;
    header.user = root.AttributeText("user");
    header.password = root.AttributeText("password");
    header.database = root.AttributeText("database");
    header.commandTimeout = vcl::StrToInt(root.AttributeText("commandtimeout"));
    header.connectionTimeout = vcl::StrToInt(root.AttributeText("connectiontimeout"));
    return header;
}

TServerParam ReadServerParam(const vcl::TXMLNode& node)
{
    TServerParam param;
    param.name = node.AttributeText("name");
    param.datatype = static_cast<uint8_t>(vcl::StrToInt(node.AttributeText("datatype")) & 0xFF);
    param.direction = static_cast<uint8_t>(vcl::StrToInt(node.AttributeText("direction")) & 0xFF);
    param.size = vcl::StrToInt(node.AttributeText("size"));
    if (auto value = node.Attribute("value"))
        param.value = vcl::Variant(std::move(*value));
    else
        param.value = vcl::Variant::Null();
    return param;
}

TServerParams ReadServerParams(const vcl::TXMLNode& node)
{
    TServerParams params;
    for (const vcl::TXMLNode child : node.ChildNodes()) params.push_back(ReadServerParam(child));
    return params;
}

std::string LengthPrefixed(std::string_view xml, std::string_view payload)
{
    std::string reply;
    reply.reserve(4 + xml.size() + payload.size());
    const uint32_t n = static_cast<uint32_t>(xml.size());
    for (int i = 0; i < 4; ++i) reply.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    reply.append(xml);
    reply.append(payload);
    return reply;
}

std::string FaultXml(std::string_view message)
{
    vcl::TXMLDocument doc;
    doc.AddChild("fault").SetAttribute("message", message);
    return doc.XML();
}

std::string CountText(int32_t count) { return std::to_string(static_cast<uint32_t>(count)); }

std::string ValueText(const vcl::Variant& value)
{
    switch (value.GetKind()) {
    case vcl::Variant::Kind::Double: {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.ToDouble());
        return std::string(buffer, result.ptr);
    }
    case vcl::Variant::Kind::Date:
        return vcl::SqlDateTimeText(value.ToDateTime());
    default:
        return value.ToString();
    }
}
