/*
 * Loads manifest text into a pugixml document and reads it either in place, through XElement
 * handles, or as an independent XNode tree that convert() copies out of those handles. Both routes
 * start in XDocument::parse, which also measures nesting, so the recursive copy runs only on a
 * tree of bounded depth. Names pass through the same prefix stripping on either route, and the
 * whitespace choice made at parse time travels with each handle because text() depends on it.
 * XAttributes packs names and values into one sorted byte string that is rebuilt on each change.
 * XNodeBuilder assembles XNode trees from parser events instead, keeping a stack of open elements.
 */
#include "core/dash/dash_xml.h"

#include <ostream>
#include <utility>

#include <pugixml.hpp>

#include "core/model/engine_error.h"
#include "core/util/text.h"

namespace tavro {
namespace {

constexpr const char* invalidXml = "invalid MPD XML";

// Has to be tested on the qualified name: once the prefix is cut, "xmlns:cenc" would look like an
// ordinary attribute called "cenc".
bool isNamespaceDeclaration(std::string_view name) {
    return name == "xmlns" || name.starts_with("xmlns:");
}

// Walks the element tree without recursion, so even a document nested far
// beyond the cap is measured without touching the stack.
bool nestsDeeperThan(const pugi::xml_node& root, std::size_t limit) {
    // The root counts as level 1, so with a limit of 256 a chain of 256 elements passes and one of
    // 257 is refused.
    std::size_t depth = 1;
    pugi::xml_node node = root;
    while (true) {
        if (depth > limit) return true;
        pugi::xml_node child = node.first_child();
        while (child && child.type() != pugi::node_element) child = child.next_sibling();
        if (child) {
            node = child;
            ++depth;
            continue;
        }
        // Climb until an ancestor (or the node itself) has a later element sibling.
        while (true) {
            // Tested before looking for siblings, so the walk ends at the root and never moves on
            // to nodes that follow it in the document.
            if (node == root) return false;
            pugi::xml_node sibling = node.next_sibling();
            while (sibling && sibling.type() != pugi::node_element) sibling = sibling.next_sibling();
            if (sibling) {
                node = sibling;
                break;
            }
            node = node.parent();
            --depth;
        }
    }
}

// Cuts at the last colon: "a:b:c" gives "c", and "a:" gives an empty name, which the attribute
// readers skip. The view points into the argument's memory.
std::string_view localNameView(std::string_view qualifiedName) {
    const std::size_t colon = qualifiedName.rfind(':');
    return colon == std::string_view::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

// Returns the node itself if it is an element, else the next sibling that is one. A null node
// passes straight through, which is how the sibling loops end.
pugi::xml_node elementFrom(pugi::xml_node node) {
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
}

// Recurses once per level and relies on the depth check in XDocument::parse. The result owns its
// strings, so it may outlive the document.
XNode convert(const XElement& element) {
    XNode node;
    node.name = std::string(element.name());
    node.attrs = element.attributes();
    // Reserved once: a timeline holds up to 100,000 elements, and growing the
    // list by doubling would touch about three times the memory it keeps.
    std::size_t elements = 0;
    for (XElement child = element.firstChild(); child; child = child.nextSibling()) ++elements;
    node.children.reserve(elements);
    for (XElement child = element.firstChild(); child; child = child.nextSibling()) {
        node.children.push_back(convert(child));
    }
    node.text = element.text();
    return node;
}

}  // namespace

XAttributes::XAttributes(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
    for (const auto& [name, value] : entries) set(name, value);
}

namespace {

// A length as 7-bit groups, low group first, each but the last with its
// high bit set.
void appendLength(std::string& out, std::size_t length) {
    // A length of 300 is written as 0xAC 0x02: the low seven bits are 44, marked with the high
    // bit, and the remaining 2 follows. A length of 0 still takes one byte.
    while (length >= 0x80) {
        out += static_cast<char>((length & 0x7F) | 0x80);
        length >>= 7;
    }
    out += static_cast<char>(length);
}

// Removes one length and its field from the front of `packed`. It expects a non-empty string in
// the form set() writes. For 0xAC 0x02 it computes 44 + (2 << 7) = 300.
std::string_view takeField(std::string_view& packed) {
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(packed.front());
        packed.remove_prefix(1);
        length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) break;
    }
    const std::string_view field = packed.substr(0, length);
    packed.remove_prefix(length);
    return field;
}

}  // namespace

// The views point into packed_, so they hold only until the next set() or the end of this object.
std::vector<std::pair<std::string_view, std::string_view>> XAttributes::entries() const {
    std::vector<std::pair<std::string_view, std::string_view>> result;
    std::string_view rest = packed_;
    while (!rest.empty()) {
        const std::string_view name = takeField(rest);
        const std::string_view value = takeField(rest);
        result.emplace_back(name, value);
    }
    return result;
}

std::optional<std::string_view> XAttributes::find(std::string_view name) const {
    std::string_view rest = packed_;
    while (!rest.empty()) {
        const std::string_view entryName = takeField(rest);
        // The value is taken even when the name differs, since the next name starts right after
        // it.
        const std::string_view value = takeField(rest);
        if (entryName == name) return value;
    }
    return std::nullopt;
}

// Copies the entries into a new string, putting the new one in its sorted place. Equality compares
// the packed bytes, so this order makes sets with the same entries equal however they were filled.
// The old string stays untouched until the final move, so `name` and `value` may be views into it.
void XAttributes::set(std::string_view name, std::string_view value) {
    std::string packed;
    packed.reserve(packed_.size() + name.size() + value.size() + 4);
    bool stored = false;
    const auto append = [&packed](std::string_view entryName, std::string_view entryValue) {
        appendLength(packed, entryName.size());
        packed += entryName;
        appendLength(packed, entryValue.size());
        packed += entryValue;
    };
    for (const auto& [entryName, entryValue] : entries()) {
        // The first entry not smaller than `name` marks the place. With "d" and "t" stored,
        // setting "m" writes it before "t", while setting "d" writes the new value and skips the
        // old entry.
        if (!stored && name <= entryName) {
            append(name, value);
            stored = true;
            if (name == entryName) continue;
        }
        append(entryName, entryValue);
    }
    // Reached with nothing stored yet when the list was empty or `name` sorts after every entry.
    if (!stored) append(name, value);
    packed_ = std::move(packed);
}

std::ostream& operator<<(std::ostream& out, const XAttributes& attributes) {
    out << '{';
    const char* separator = "";
    for (const auto& [name, value] : attributes.entries()) {
        out << separator << name << "=\"" << value << '"';
        separator = ", ";
    }
    return out << '}';
}

std::string_view XElement::name() const { return localNameView(pugi::xml_node(node_).name()); }

std::optional<std::string_view> XElement::attribute(std::string_view name) const {
    std::optional<std::string_view> value;
    findAttributes(&name, &value, 1);
    return value;
}

// Slots whose name is not found are left as they were, so callers pass them in empty. The values
// are views into the document's memory.
void XElement::findAttributes(const std::string_view* names, std::optional<std::string_view>* values,
                              std::size_t count) const {
    for (const pugi::xml_attribute& attribute : pugi::xml_node(node_).attributes()) {
        const std::string_view qualified = attribute.name();
        if (isNamespaceDeclaration(qualified)) continue;
        const std::string_view local = localNameView(qualified);
        if (local.empty()) continue;
        for (std::size_t i = 0; i < count; ++i) {
            // A later attribute with the same local name replaces the earlier one.
            if (local == names[i]) values[i] = std::string_view(attribute.value());
        }
    }
}

XAttributes XElement::attributes() const {
    XAttributes attributes;
    for (const pugi::xml_attribute& attribute : pugi::xml_node(node_).attributes()) {
        const std::string_view qualified = attribute.name();
        if (isNamespaceDeclaration(qualified)) continue;
        const std::string_view name = localNameView(qualified);
        if (name.empty()) continue;
        // set() replaces, so the later of two attributes with one local name wins here as it does
        // in findAttributes.
        attributes.set(name, attribute.value());
    }
    return attributes;
}

XElement XElement::firstChild() const {
    // With no child element the wrapped pointer is null and the handle tests false. The whitespace
    // flag is handed on so that text() on the child knows how the document was read.
    return XElement(elementFrom(pugi::xml_node(node_).first_child()).internal_object(), keptWhitespace_);
}

XElement XElement::nextSibling() const {
    return XElement(elementFrom(pugi::xml_node(node_).next_sibling()).internal_object(), keptWhitespace_);
}

std::string XElement::text() const {
    const pugi::xml_node element(node_);
    // With `<a>x<b/> <c/>y</a>` the blank between the children would be missing, giving "xy" for
    // "x y". A lone child node can only have lost blanks before or after it.
    if (!keptWhitespace_ && element.first_child() && element.first_child().next_sibling()) {
        throw XDocument::TextIncomplete{};
    }
    std::string text;
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    }
    return text;
}

XDocument::XDocument() : document_(std::make_unique<pugi::xml_document>()) {}
// The special members are defined here because the header only declares xml_document, and
// unique_ptr needs the full type to destroy it. Moving passes on the heap document itself, so
// existing handles stay valid under the new owner; the moved-from object has no document and
// root() must not be called on it.
XDocument::XDocument(XDocument&&) noexcept = default;
XDocument& XDocument::operator=(XDocument&&) noexcept = default;
XDocument::~XDocument() = default;

XDocument XDocument::parse(std::string_view text, bool keepWhitespace) {
    text = tavro::text::withoutByteOrderMark(text);
    XDocument parsed;
    parsed.keepWhitespace_ = keepWhitespace;
    // No DOCTYPE option: a document type declaration is skipped, never
    // fetched, and the entities it declares stay unexpanded.
    const unsigned options = pugi::parse_default | (keepWhitespace ? pugi::parse_ws_pcdata : 0u);
    const pugi::xml_parse_result result =
        parsed.document_->load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!result) throw EngineError::badManifest(invalidXml);
    const pugi::xml_node root = parsed.document_->document_element();
    if (!root) throw EngineError::badManifest(invalidXml);
    // Has to come before the document is handed out, because convert() recurses without a check of
    // its own.
    if (nestsDeeperThan(root, DashXmlLimits::maxDepth)) throw EngineError::badManifest(invalidXml);
    return parsed;
}

XElement XDocument::root() const { return XElement(document_->document_element().internal_object(), keepWhitespace_); }

namespace DashXML {

std::string localName(std::string_view qualifiedName) { return std::string(localNameView(qualifiedName)); }

XNode parse(std::string_view text) {
    // Whitespace between elements is kept: it is part of the parent's text.
    const XDocument document = XDocument::parse(text, true);
    return convert(document.root());
}

std::optional<std::string> attribute(const XNode& node, std::string_view name) {
    const std::optional<std::string_view> value = node.attrs.find(name);
    if (!value) return std::nullopt;
    return std::string(*value);
}

}  // namespace DashXML

void XNodeBuilder::didStartElement(std::string_view elementName, const std::optional<std::string>&,
                                   const std::optional<std::string>&,
                                   const std::map<std::string, std::string>& attributes) {
    XNode node;
    node.name = DashXML::localName(elementName);
    // The map is sorted by qualified name, so of "a:id" and "b:id" the value of "b:id" is kept,
    // whatever order the document had.
    for (const auto& [name, value] : attributes) {
        if (isNamespaceDeclaration(name)) continue;
        const std::string local = DashXML::localName(name);
        if (local.empty()) continue;
        node.attrs.set(local, value);
    }
    XNode* opened = nullptr;
    if (stack_.empty()) {
        // No element is open at this point, so no pointer on the stack refers to the tree being
        // replaced.
        root_ = std::move(node);
        opened = &*root_;
    } else {
        stack_.back()->children.push_back(std::move(node));
        opened = &stack_.back()->children.back();
    }
    stack_.push_back(opened);
}

void XNodeBuilder::didEndElement(std::string_view, const std::optional<std::string>&,
                                 const std::optional<std::string>&) {
    // An end event with nothing open is ignored.
    if (!stack_.empty()) stack_.pop_back();
}

void XNodeBuilder::foundCharacters(std::string_view characters) {
    // Appends, since a parser may deliver one run of text in several pieces. Text outside any
    // element is dropped.
    if (!stack_.empty()) stack_.back()->text += characters;
}

void XNodeBuilder::foundCDATA(std::string_view bytes) {
    if (stack_.empty() || !text::isValidUtf8(bytes)) return;
    stack_.back()->text += bytes;
}

// The tree built so far stays in root(), so a caller has to look at parseError() to tell a partial
// tree from a complete one.
void XNodeBuilder::parseErrorOccurred(std::string error) { parseError_ = std::move(error); }

}  // namespace tavro
