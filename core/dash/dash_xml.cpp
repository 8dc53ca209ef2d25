#include "core/dash/dash_xml.h"

#include <ostream>
#include <utility>

#include <pugixml.hpp>

#include "core/model/engine_error.h"
#include "core/util/text.h"

namespace tavro {
namespace {

constexpr const char* invalidXml = "invalid MPD XML";

bool isNamespaceDeclaration(std::string_view name) {
    return name == "xmlns" || name.starts_with("xmlns:");
}

// Walks the element tree without recursion, so even a document nested far
// beyond the cap is measured without touching the stack.
bool nestsDeeperThan(const pugi::xml_node& root, std::size_t limit) {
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

XNode convert(const pugi::xml_node& element) {
    XNode node;
    node.name = DashXML::localName(element.name());
    for (const pugi::xml_attribute& attribute : element.attributes()) {
        const std::string_view qualified = attribute.name();
        if (isNamespaceDeclaration(qualified)) continue;
        const std::string name = DashXML::localName(qualified);
        if (name.empty()) continue;
        // A later attribute with the same local name replaces the earlier one.
        node.attrs.set(name, attribute.value());
    }
    // Reserved once: a timeline holds up to 100,000 elements, and growing the
    // list by doubling would touch about three times the memory it keeps.
    std::size_t elements = 0;
    for (const pugi::xml_node& child : element.children()) elements += child.type() == pugi::node_element ? 1 : 0;
    node.children.reserve(elements);
    for (const pugi::xml_node& child : element.children()) {
        switch (child.type()) {
            case pugi::node_element:
                node.children.push_back(convert(child));
                break;
            case pugi::node_pcdata:
            case pugi::node_cdata:
                node.text += child.value();
                break;
            default:
                break;
        }
    }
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
    while (length >= 0x80) {
        out += static_cast<char>((length & 0x7F) | 0x80);
        length >>= 7;
    }
    out += static_cast<char>(length);
}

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
        const std::string_view value = takeField(rest);
        if (entryName == name) return value;
    }
    return std::nullopt;
}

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
        if (!stored && name <= entryName) {
            append(name, value);
            stored = true;
            if (name == entryName) continue;
        }
        append(entryName, entryValue);
    }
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

namespace DashXML {

std::string localName(std::string_view qualifiedName) {
    const std::size_t colon = qualifiedName.rfind(':');
    if (colon == std::string_view::npos) return std::string(qualifiedName);
    return std::string(qualifiedName.substr(colon + 1));
}

XNode parse(std::string_view text) {
    text = tavro::text::withoutByteOrderMark(text);
    pugi::xml_document document;
    // Whitespace between elements is kept: it is part of the parent's text.
    // No DOCTYPE option: a document type declaration is skipped, never
    // fetched, and the entities it declares stay unexpanded.
    constexpr unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
    const pugi::xml_parse_result result =
        document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!result) throw EngineError::badManifest(invalidXml);
    const pugi::xml_node root = document.document_element();
    if (!root) throw EngineError::badManifest(invalidXml);
    if (nestsDeeperThan(root, DashXmlLimits::maxDepth)) throw EngineError::badManifest(invalidXml);
    return convert(root);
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
    for (const auto& [name, value] : attributes) {
        if (isNamespaceDeclaration(name)) continue;
        const std::string local = DashXML::localName(name);
        if (local.empty()) continue;
        node.attrs.set(local, value);
    }
    XNode* opened = nullptr;
    if (stack_.empty()) {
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
    if (!stack_.empty()) stack_.pop_back();
}

void XNodeBuilder::foundCharacters(std::string_view characters) {
    if (!stack_.empty()) stack_.back()->text += characters;
}

void XNodeBuilder::foundCDATA(std::string_view bytes) {
    if (stack_.empty() || !text::isValidUtf8(bytes)) return;
    stack_.back()->text += bytes;
}

void XNodeBuilder::parseErrorOccurred(std::string error) { parseError_ = std::move(error); }

}  // namespace tavro
