#include "dataservice/RemoteData.h"

#include <array>
#include <charconv>
#include <optional>

#include "platform/core/SysUtils.h"

const char* const TextMissingPool = "Missing ConnectionPool";

bool IsTrueText(const vcl::TXMLNode& node, std::string_view attribute)
{
    return node.AttributeText(attribute) == "true";
}

const char* const TextOrderUnknown = "服务器无法确定该请求所属的事务,请求未执行。";

TRequestHeader ReadRequestHeader(const vcl::TXMLNode& root, THeaderForm form,
                                 std::optional<uint64_t> arrivedUnder)
{
    TRequestHeader header;
    header.token = vcl::StrToInt(root.AttributeText("token"));
    if (arrivedUnder && *arrivedUnder != static_cast<uint32_t>(header.token)) throw vcl::Exception(TextOrderUnknown);
    header.server = root.AttributeText("server");
    if (form == THeaderForm::TokenAndServer) return header;
    header.user = root.AttributeText("user");
    header.password = root.AttributeText("password");
    header.database = root.AttributeText("database");
    header.commandTimeout = vcl::StrToInt(root.AttributeText("commandtimeout"));
    header.connectionTimeout = vcl::StrToInt(root.AttributeText("connectiontimeout"));
    return header;
}

namespace {

// What a byte may be in a start tag of the plain form below.
enum : uint8_t { NameStart = 1, NameChar = 2, Space = 4, PlainValue = 8 };

constexpr std::array<uint8_t, 256> tagBytes()
{
    std::array<uint8_t, 256> kinds{};
    for (int c = 0x20; c < 0x80; ++c) kinds[c] = PlainValue;
    kinds['&'] = kinds['<'] = 0;
    for (int c = 'A'; c <= 'Z'; ++c) kinds[c] |= NameStart | NameChar;
    for (int c = 'a'; c <= 'z'; ++c) kinds[c] |= NameStart | NameChar;
    for (int c = '0'; c <= '9'; ++c) kinds[c] |= NameChar;
    kinds['_'] |= NameStart | NameChar;
    kinds[':'] |= NameStart | NameChar;
    kinds['-'] |= NameChar;
    kinds['.'] |= NameChar;
    for (const char c : {' ', '\t', '\r', '\n'}) kinds[static_cast<uint8_t>(c)] |= Space;
    return kinds;
}

constexpr std::array<uint8_t, 256> TagBytes = tagBytes();

bool is(char c, uint8_t kind) { return (TagBytes[static_cast<uint8_t>(c)] & kind) != 0; }

// The token of the start tag text begins with (at its '<'), when the tag has the plain form
// clients write up to its token: an ASCII name, then name="value" pairs apart by white space,
// the token's value of printable ASCII without references. A document the parser reads has one
// token, and its attributes before it end where they end here, so it reads the very same value;
// one it refuses is a fault in whatever order its call runs. So only the bytes up to the token
// are read, and the select loop need not build a document for every call. A tag of any other
// form gives nothing and is left to the parser.
std::optional<uint64_t> plainTagToken(std::string_view text)
{
    size_t i = 1;  // past '<'
    if (i >= text.size() || !is(text[i], NameStart)) return std::nullopt;
    while (i < text.size() && is(text[i], NameChar)) ++i;
    for (;;) {
        const size_t gap = i;
        while (i < text.size() && is(text[i], Space)) ++i;
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '>' || (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '>')) return 0;  // no token
        if (i == gap || !is(text[i], NameStart)) return std::nullopt;
        const size_t nameAt = i;
        while (i < text.size() && is(text[i], NameChar)) ++i;
        const std::string_view name = text.substr(nameAt, i - nameAt);
        if (i + 1 >= text.size() || text[i] != '=' || (text[i + 1] != '"' && text[i + 1] != '\'')) return std::nullopt;
        const size_t valueAt = i + 2;
        const size_t valueEnd = text.find(text[i + 1], valueAt);
        if (valueEnd == std::string_view::npos) return std::nullopt;
        i = valueEnd + 1;
        if (name != "token") continue;
        const std::string_view value = text.substr(valueAt, valueEnd - valueAt);
        for (const char c : value)
            if (!is(c, PlainValue)) return std::nullopt;
        int32_t key = 0;
        if (!vcl::TryStrToInt(value, key)) return 0;
        return static_cast<uint32_t>(key);
    }
}

}  // namespace

uint64_t RequestOrderKey(std::string_view text)
{
    // Past what the parser passes over before the document element. Where that cannot be told,
    // the key is 0, and the frame refuses a call whose token is not (ReadRequestHeader).
    const size_t at = vcl::XmlRootStart(text);
    if (at == std::string_view::npos) return 0;
    if (const std::optional<uint64_t> plain = plainTagToken(text.substr(at))) return *plain;
    // The start tag ends at the first '>' outside a quoted value.
    const size_t end = vcl::XmlFindUnquoted(text, at + 1, "><");
    if (end == std::string_view::npos || text[end] == '<') return 0;
    // Read as an empty element of its own by the same parser and conversion as the frame's.
    std::string tag(text.substr(at, end - at));
    if (tag.ends_with('/')) tag.pop_back();
    tag += "/>";
    try {
        vcl::TXMLDocument document;
        document.LoadFromXML(tag);
        return static_cast<uint32_t>(vcl::StrToInt(document.ChildNodes().First().AttributeText("token")));
    } catch (...) {
        return 0;
    }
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
