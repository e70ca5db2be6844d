#include "platform/xml/XMLDoc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/MemoryMeter.h"

namespace vcl {

namespace {

// A parse's memory is asked of the thread's meter (TMemoryMeter), so that a server counts a
// document at what it costs to read rather than at its length: every block the parser allocates
// carries its size and, when a meter counted it, that meter's id, so that it is given back to
// that meter once freed while the meter is current (after it, the meter has settled already).
struct alignas(std::max_align_t) TBlockHead {
    uint64_t meter;
    size_t size;
};
thread_local bool parsing = false;

void* allocateBlock(size_t size)
{
    const size_t whole = size + sizeof(TBlockHead);
    TMemoryMeter* meter = parsing ? TMemoryMeter::Current() : nullptr;
    if (meter && !meter->Take(whole)) return nullptr;  // the parse fails as out of memory
    auto* head = static_cast<TBlockHead*>(std::malloc(whole));
    if (!head) {
        if (meter) meter->Give(whole);
        return nullptr;
    }
    head->meter = meter ? meter->Id() : 0;
    head->size = whole;
    return head + 1;
}

void freeBlock(void* block)
{
    if (!block) return;
    TBlockHead* head = static_cast<TBlockHead*>(block) - 1;
    if (head->meter != 0) {
        TMemoryMeter* meter = TMemoryMeter::Current();
        if (meter && meter->Id() == head->meter) meter->Give(head->size);
    }
    std::free(head);
}

// Installed as the library loads, before any document exists.
[[maybe_unused]] const bool blocksCounted = [] {
    pugi::set_memory_management_functions(allocateBlock, freeBlock);
    return true;
}();

class TParsing {
public:
    TParsing() { parsing = true; }
    ~TParsing() { parsing = false; }
    TParsing(const TParsing&) = delete;
    TParsing& operator=(const TParsing&) = delete;
};

// An attribute given twice on one element. Small elements compare every pair; large ones sort
// their names, so the check stays O(n log n) and takes 16 bytes a name, which is the parse's
// memory too (asked of the thread's meter).
bool hasDuplicateAttribute(pugi::xml_node element)
{
    constexpr size_t PairwiseLimit = 16;
    size_t count = 0;
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) ++count;
    if (count <= PairwiseLimit) {
        for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute())
            for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute())
                if (std::strcmp(a.name(), b.name()) == 0) return true;
        return false;
    }
    const size_t bytes = count * sizeof(std::string_view);
    TMemoryMeter* meter = parsing ? TMemoryMeter::Current() : nullptr;
    if (meter && !meter->Take(bytes)) throw EDOMParseError("Out of memory");
    struct TGiveBack {
        TMemoryMeter* meter;
        size_t bytes;
        ~TGiveBack()
        {
            if (meter) meter->Give(bytes);
        }
    } giveBack{meter, bytes};
    std::vector<std::string_view> names;
    names.reserve(count);
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) names.emplace_back(a.name());
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

// What pugixml lets through but a validating DOM parser refuses: more than one top-level
// element, text beside the document element, and an attribute given twice.
const char* wellFormednessFault(const pugi::xml_document& doc)
{
    int elements = 0;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element) ++elements;
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) return "Text outside the document element";
    }
    if (elements != 1) return elements == 0 ? "No document element" : "More than one document element";
    for (pugi::xml_node n = doc.document_element(); n;) {
        if (hasDuplicateAttribute(n)) return "Duplicate attribute";
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && !n.next_sibling() && n != doc.document_element()) n = n.parent();
        if (!n || n == doc.document_element()) break;
        n = n.next_sibling();
    }
    return nullptr;
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

}  // namespace

std::string TXMLNode::NodeName() const { return node_.name(); }

TNodeType TXMLNode::NodeType() const
{
    switch (node_.type()) {
    case pugi::node_element: return TNodeType::ntElement;
    case pugi::node_pcdata: return TNodeType::ntText;
    case pugi::node_cdata: return TNodeType::ntCData;
    case pugi::node_comment: return TNodeType::ntComment;
    case pugi::node_pi: return TNodeType::ntProcessingInstr;
    case pugi::node_document: return TNodeType::ntDocument;
    default: return TNodeType::ntReserved;
    }
}

std::string TXMLNode::NodeValue() const
{
    if (node_.type() == pugi::node_pcdata || node_.type() == pugi::node_cdata) return node_.value();
    for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) return c.value();
    return {};
}

std::string TXMLNode::Text() const
{
    std::string text;
    for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    return text;
}

void TXMLNode::SetText(std::string_view text)
{
    while (node_.first_child()) node_.remove_child(node_.first_child());
    node_.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
}

bool TXMLNode::HasAttribute(std::string_view name) const { return bool(node_.attribute(std::string(name).c_str())); }

std::optional<std::string> TXMLNode::Attribute(std::string_view name) const
{
    pugi::xml_attribute a = node_.attribute(std::string(name).c_str());
    if (!a) return std::nullopt;
    return std::string(a.value());
}

std::string TXMLNode::AttributeText(std::string_view name) const
{
    return node_.attribute(std::string(name).c_str()).value();
}

void TXMLNode::SetAttribute(std::string_view name, std::string_view value)
{
    std::string key(name);
    pugi::xml_attribute a = node_.attribute(key.c_str());
    if (!a) a = node_.append_attribute(key.c_str());
    a.set_value(std::string(value).c_str());
}

int TXMLNode::AttributeCount() const
{
    int n = 0;
    for (pugi::xml_attribute a = node_.first_attribute(); a; a = a.next_attribute()) ++n;
    return n;
}

TXMLNodeList TXMLNode::ChildNodes() const { return TXMLNodeList(node_); }

TXMLNode TXMLNode::AddChild(std::string_view name)
{
    return TXMLNode(node_.append_child(std::string(name).c_str()));
}

TXMLNode TXMLNode::AddCDATA(std::string_view value)
{
    pugi::xml_node c = node_.append_child(pugi::node_cdata);
    c.set_value(std::string(value).c_str());
    return TXMLNode(c);
}

TXMLNode TXMLNode::AddTextNode(std::string_view value)
{
    pugi::xml_node c = node_.append_child(pugi::node_pcdata);
    c.set_value(std::string(value).c_str());
    return TXMLNode(c);
}

int TXMLNodeList::Count() const
{
    int n = 0;
    for (pugi::xml_node c = parent_.first_child(); c; c = c.next_sibling()) ++n;
    return n;
}

TXMLNode TXMLNodeList::operator[](int index) const
{
    if (index >= 0) {
        int i = 0;
        for (pugi::xml_node c = parent_.first_child(); c; c = c.next_sibling(), ++i)
            if (i == index) return TXMLNode(c);
    }
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

TXMLNode TXMLNodeList::FindNode(std::string_view name) const
{
    return TXMLNode(parent_.child(std::string(name).c_str()));
}

void TXMLNodeList::Clear()
{
    while (parent_.first_child()) parent_.remove_child(parent_.first_child());
}

TXMLDocument::TXMLDocument() = default;

void TXMLDocument::LoadFromXML(std::string_view text)
{
    const TParsing counted;
    doc_.reset();
    // CDATA sections and comments are kept as nodes; text that is only white space between
    // elements is not a node, so positions count elements as the writers lay them out.
    const unsigned options = pugi::parse_default | pugi::parse_comments | pugi::parse_fragment;
    pugi::xml_parse_result result = doc_.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!result) {
        doc_.reset();
        throw EDOMParseError(std::string(result.description()) + " (offset " + std::to_string(result.offset) + ")");
    }
    const char* fault = nullptr;
    try {
        fault = wellFormednessFault(doc_);
    } catch (...) {
        doc_.reset();
        throw;
    }
    if (fault) {
        doc_.reset();
        throw EDOMParseError(fault);
    }
}

void TXMLDocument::LoadFromFile(const std::string& fileName) { LoadFromXML(ReadFileBytes(fileName)); }

std::string TXMLDocument::XML() const
{
    StringWriter writer;
    doc_.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(writer.out);
}

void TXMLDocument::Clear() { doc_.reset(); }

bool TXMLDocument::IsEmpty() const { return !doc_.first_child(); }

TXMLNode TXMLDocument::DocumentElement() const { return TXMLNode(doc_.document_element()); }

TXMLNode TXMLDocument::AddChild(std::string_view name)
{
    return TXMLNode(doc_.append_child(std::string(name).c_str()));
}

bool IsXmlName(std::string_view name)
{
    if (name.empty()) return false;
    auto isStart = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    };
    if (!isStart(static_cast<unsigned char>(name.front()))) return false;
    for (char ch : name.substr(1)) {
        const auto c = static_cast<unsigned char>(ch);
        if (!isStart(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
    }
    return true;
}

size_t XmlFindUnquoted(std::string_view text, size_t from, std::string_view chars)
{
    char quote = 0;
    for (size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (chars.find(c) != std::string_view::npos) {
            return i;
        }
    }
    return std::string_view::npos;
}

size_t XmlRootStart(std::string_view text)
{
    constexpr size_t none = std::string_view::npos;
    size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (;;) {
        at = text.find_first_not_of(" \t\r\n", at);
        if (at == none || text[at] != '<' || at + 1 >= text.size()) return none;
        if (text[at + 1] == '?') {
            const size_t end = text.find("?>", at + 2);
            if (end == none) return none;
            at = end + 2;
        } else if (text.compare(at, 9, "<!DOCTYPE") == 0) {
            // It ends at the first '>' outside a quoted literal.
            const size_t end = XmlFindUnquoted(text, at + 9, ">[");
            if (end == none || text[end] == '[') return none;
            at = end + 1;
        } else if (text[at + 1] == '!') {
            return none;
        } else {
            return at;
        }
    }
}

std::string XmlEscapeAttribute(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace vcl
