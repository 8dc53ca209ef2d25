#pragma once
// The manifest reader's own small XML tree: an element keeps its local name,
// its attributes by local name, its child elements and its own character
// data. Namespaces and prefixes are dropped, so the reader compares plain
// names whatever prefix a manifest writes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pugi {
struct xml_node_struct;
class xml_document;
}  // namespace pugi

namespace tavro {

// Attribute values by local name, each name once. A manifest may hold
// 100,000 timeline elements of one or two short attributes each, so the
// entries are packed into one text (each name and value after its length, in
// name order), which for such an element fits inside the string itself and
// needs no allocation of its own.
class XAttributes {
public:
    XAttributes() = default;
    XAttributes(std::initializer_list<std::pair<std::string_view, std::string_view>> entries);

    // The value stored under exactly `name`.
    std::optional<std::string_view> find(std::string_view name) const;
    // Stores `value` under `name`, replacing a value stored there before.
    void set(std::string_view name, std::string_view value);

    bool empty() const { return packed_.empty(); }
    // The entries in name order.
    std::vector<std::pair<std::string_view, std::string_view>> entries() const;

    bool operator==(const XAttributes&) const = default;

private:
    std::string packed_;
};

std::ostream& operator<<(std::ostream& out, const XAttributes& attributes);

struct XNode {
    std::string name;              // local name, without prefix
    XAttributes attrs;             // keyed by local name
    std::vector<XNode> children;   // child elements in document order
    std::string text;  // own character data in document order, untrimmed

    bool operator==(const XNode&) const = default;
};

namespace DashXmlLimits {
// Real manifests nest seven levels deep (MPD to S). The cap keeps a hostile
// document from driving the recursive conversion and the tree's destruction
// through the stack.
inline constexpr std::size_t maxDepth = 256;
}  // namespace DashXmlLimits

class XDocument;

// One element of a parsed document, read in place: the manifest reader walks
// the parsed document through these instead of copying it into a tree of its
// own (a timeline of 100,000 elements would be held twice). Names and
// attributes are read as XNode holds them: local names, namespace
// declarations left out, the later of two attributes with one local name
// winning. Valid while its document lives; a default element is none.
class XElement {
public:
    XElement() = default;
    explicit operator bool() const { return node_ != nullptr; }

    // The local name, without prefix.
    std::string_view name() const;
    // The value stored under exactly `name`; no case folding, no trimming.
    std::optional<std::string_view> attribute(std::string_view name) const;
    // Every attribute as XNode keeps it.
    XAttributes attributes() const;
    // Several attributes in one pass, each as attribute() gives it: a
    // timeline element is read for three of them.
    template <std::size_t N>
    std::array<std::optional<std::string_view>, N> attributes(const std::array<std::string_view, N>& names) const {
        std::array<std::optional<std::string_view>, N> values;
        findAttributes(names.data(), values.data(), N);
        return values;
    }

    // Child elements in document order: the first, then each one's next.
    XElement firstChild() const;
    XElement nextSibling() const;

    // The element's own character data in document order, untrimmed, as in
    // XNode::text. In a document read without whitespace-only text, the text
    // of an element with at most one child node lacks at most white space at
    // its ends; one with more children may lack white space inside it, and
    // throws XDocument::TextIncomplete (the caller reads the document again
    // with whitespace kept).
    std::string text() const;

private:
    friend class XDocument;
    void findAttributes(const std::string_view* names, std::optional<std::string_view>* values,
                        std::size_t count) const;
    XElement(pugi::xml_node_struct* node, bool keptWhitespace) : node_(node), keptWhitespace_(keptWhitespace) {}

    pugi::xml_node_struct* node_ = nullptr;
    bool keptWhitespace_ = true;
};

// A parsed manifest document that the reader walks in place.
class XDocument {
public:
    // Thrown by XElement::text where dropped whitespace may have been part
    // of the text.
    struct TextIncomplete {};

    // Parses as DashXML::parse does and fails the same way. Without
    // `keepWhitespace`, text made only of white space between elements is
    // not kept: the document then takes about half the memory, and only
    // elements with mixed content cannot give their exact text.
    static XDocument parse(std::string_view text, bool keepWhitespace);

    XDocument(XDocument&&) noexcept;
    XDocument& operator=(XDocument&&) noexcept;
    ~XDocument();

    XElement root() const;

private:
    XDocument();
    std::unique_ptr<pugi::xml_document> document_;
    bool keepWhitespace_ = true;
};

namespace DashXML {

// The tree of the document's root element; one leading UTF-8 byte-order
// mark is dropped. A text the parser rejects, a document without a root
// element or one nested deeper than the cap fails with EngineError
// badManifest "invalid MPD XML". Document type declarations are skipped
// unread: no external resource is loaded and no entity the document declares
// is expanded (only the five predefined ones and character references are).
XNode parse(std::string_view text);

// The value stored under exactly `name`; no case folding, no trimming.
std::optional<std::string> attribute(const XNode& node, std::string_view name);

// The part after the last colon ("mpd:Period" gives "Period").
std::string localName(std::string_view qualifiedName);

}  // namespace DashXML

// Builds the same kind of tree from the events of a streaming XML parser.
// Nothing in the reader uses it; it serves an event-driven parser should one
// replace the document parser.
class XNodeBuilder {
public:
    void didStartElement(std::string_view elementName, const std::optional<std::string>& namespaceURI,
                         const std::optional<std::string>& qualifiedName,
                         const std::map<std::string, std::string>& attributes);
    void didEndElement(std::string_view elementName, const std::optional<std::string>& namespaceURI,
                       const std::optional<std::string>& qualifiedName);
    void foundCharacters(std::string_view characters);
    // Dropped when the bytes are not UTF-8.
    void foundCDATA(std::string_view bytes);
    void parseErrorOccurred(std::string error);

    // The first top-level element; a later top-level element replaces it.
    const std::optional<XNode>& root() const { return root_; }
    // The last error the parser reported.
    const std::optional<std::string>& parseError() const { return parseError_; }
    std::size_t openElements() const { return stack_.size(); }

private:
    std::optional<XNode> root_;
    std::optional<std::string> parseError_;
    // Open elements, innermost last. A pointer stays valid while its node is
    // open: only closed siblings move when a parent's child list grows.
    std::vector<XNode*> stack_;
};

}  // namespace tavro
