// XML document classes in the component library's manner, over pugixml.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "platform/core/SysUtils.h"

namespace vcl {

// Text that is not well-formed XML.
class EDOMParseError : public Exception {
public:
    using Exception::Exception;
};

enum class TNodeType { ntReserved, ntElement, ntAttribute, ntText, ntCData, ntComment, ntProcessingInstr, ntDocument };

class TXMLNodeList;

// A node of a TXMLDocument: a cheap handle, valid while the document holds the node. A null
// node (IsNull) answers empty texts and has no children.
class TXMLNode {
public:
    TXMLNode() = default;
    explicit TXMLNode(pugi::xml_node node) : node_(node) {}

    bool IsNull() const { return !node_; }
    explicit operator bool() const { return bool(node_); }

    std::string NodeName() const;
    TNodeType NodeType() const;
    // The value of a text or CDATA node; for an element, the value of its first text or CDATA
    // child (empty when it has none).
    std::string NodeValue() const;
    // The concatenated text of an element's text and CDATA children.
    std::string Text() const;
    void SetText(std::string_view text);

    bool HasAttribute(std::string_view name) const;
    // The attribute's value; nullopt when it is missing.
    std::optional<std::string> Attribute(std::string_view name) const;
    // The attribute's value, or an empty text when it is missing.
    std::string AttributeText(std::string_view name) const;
    // Sets an attribute, appending it after the existing ones when it is new.
    void SetAttribute(std::string_view name, std::string_view value);
    int AttributeCount() const;

    TXMLNodeList ChildNodes() const;
    // The next node under the same parent; a null node after the last.
    TXMLNode NextSibling() const { return TXMLNode(node_.next_sibling()); }
    TXMLNode AddChild(std::string_view name);
    TXMLNode AddCDATA(std::string_view value);
    TXMLNode AddTextNode(std::string_view value);

    pugi::xml_node Native() const { return node_; }

private:
    pugi::xml_node node_;
};

// The child nodes of a node, addressed by position (elements, texts, CDATA sections and
// comments alike, as the DOM lists them). Count and operator[] walk the siblings from the
// first on every call; a loop over every child goes through begin/end, which walks them once.
class TXMLNodeList {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TXMLNode;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = TXMLNode;

        explicit Iterator(pugi::xml_node node = {}) : node_(node) {}
        TXMLNode operator*() const { return TXMLNode(node_); }
        Iterator& operator++()
        {
            node_ = node_.next_sibling();
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return node_ == other.node_; }

    private:
        pugi::xml_node node_;
    };

    explicit TXMLNodeList(pugi::xml_node parent) : parent_(parent) {}

    Iterator begin() const { return Iterator(parent_.first_child()); }
    Iterator end() const { return Iterator(); }
    int Count() const;
    // Raises EListError for an index out of range.
    TXMLNode operator[](int index) const;
    TXMLNode First() const { return TXMLNode(parent_.first_child()); }
    // The first child element with that name; a null node when none.
    TXMLNode FindNode(std::string_view name) const;
    void Clear();

private:
    pugi::xml_node parent_;
};

// A DOM document. Serialised text has no XML declaration and no formatting, so what it holds
// travels byte for byte as written. Not thread-safe; one document per thread at a time.
class TXMLDocument {
public:
    TXMLDocument();
    TXMLDocument(const TXMLDocument&) = delete;
    TXMLDocument& operator=(const TXMLDocument&) = delete;

    // Parses text as the whole document; raises EDOMParseError (and keeps the document
    // empty) when it is not well-formed XML with one document element. What the parse
    // allocates is asked of the thread's current TMemoryMeter, if any: when it refuses, the
    // parse fails as out of memory.
    void LoadFromXML(std::string_view text);
    // Parses a file's bytes in the same way.
    void LoadFromFile(const std::string& fileName);
    // The serialised document (UTF-8, no declaration, no line break at the end).
    std::string XML() const;

    // Removes every node.
    void Clear();
    bool IsEmpty() const;

    // The document's first element child; a null node when there is none.
    TXMLNode DocumentElement() const;
    TXMLNodeList ChildNodes() const { return TXMLNodeList(doc_); }
    // Adds a top-level element (the document element when it is the first).
    TXMLNode AddChild(std::string_view name);

private:
    pugi::xml_document doc_;
};

// Whether a text can name an element or attribute: a letter, '_', ':' or a non-ASCII byte
// first, then also digits, '-' and '.'.
bool IsXmlName(std::string_view name);

// The position of the first of chars in text from from on that stands outside a quoted literal
// ('...' or "..."), as the markup of a tag or declaration reads; npos when the text ends first.
size_t XmlFindUnquoted(std::string_view text, size_t from, std::string_view chars);

// Where the document element's start tag begins (at its '<') in a text LoadFromXML reads: past
// what the parser passes over before it, a UTF-8 byte-order mark, white space, the XML
// declaration and processing instructions, and a document type declaration without an internal
// subset. npos when anything else comes first (a comment, text, an internal subset) or the text
// ends before: what the parser makes of that cannot be told from here.
size_t XmlRootStart(std::string_view text);

// Escapes a text for use inside an attribute value quoted with ' or ".
std::string XmlEscapeAttribute(std::string_view text);

}  // namespace vcl
