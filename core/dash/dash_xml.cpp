#include "core/dash/dash_xml.h"

#include <algorithm>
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
    std::size_t attributes = 0;
    for ([[maybe_unused]] const pugi::xml_attribute& attribute : element.attributes()) ++attributes;
    node.attrs.reserve(attributes);
    for (const pugi::xml_attribute& attribute : element.attributes()) {
        const std::string_view qualified = attribute.name();
        if (isNamespaceDeclaration(qualified)) continue;
        std::string name = DashXML::localName(qualified);
        if (name.empty()) continue;
        // A later attribute with the same local name replaces the earlier one.
        DashXML::setAttribute(node.attrs, std::move(name), attribute.value());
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
    const auto found = std::lower_bound(node.attrs.begin(), node.attrs.end(), name,
                                        [](const auto& entry, std::string_view key) { return entry.first < key; });
    if (found == node.attrs.end() || found->first != name) return std::nullopt;
    return found->second;
}

void setAttribute(XAttributes& attributes, std::string name, std::string value) {
    const auto at = std::lower_bound(attributes.begin(), attributes.end(), name,
                                     [](const auto& entry, const std::string& key) { return entry.first < key; });
    if (at != attributes.end() && at->first == name) {
        at->second = std::move(value);
    } else {
        attributes.emplace(at, std::move(name), std::move(value));
    }
}

}  // namespace DashXML

void XNodeBuilder::didStartElement(std::string_view elementName, const std::optional<std::string>&,
                                   const std::optional<std::string>&,
                                   const std::map<std::string, std::string>& attributes) {
    XNode node;
    node.name = DashXML::localName(elementName);
    for (const auto& [name, value] : attributes) {
        if (isNamespaceDeclaration(name)) continue;
        std::string local = DashXML::localName(name);
        if (local.empty()) continue;
        DashXML::setAttribute(node.attrs, std::move(local), value);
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
