/*
 * Checks how manifest XML becomes a tree of nodes with local names, attributes and text, and how
 * bad documents are refused. Most tests go through the whole parser; the last two drive the tree
 * builder with hand-made events, including orders that a well-formed document cannot produce. The
 * attribute store between them is tested on its own for lookup, replacement and equality. Each
 * refusal must look the same to the caller, which expectInvalid pins down.
 */
#include "core/dash/dash_xml.h"

#include <string>

#include <gtest/gtest.h>

#include "core/model/engine_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// Syntax errors, empty input and excessive depth must all give the same kind and message. The text
// is cut to 80 characters in the failure report because some inputs are megabytes long.
void expectInvalid(const std::string& text) {
    try {
        DashXML::parse(text);
        FAIL() << "accepted: " << text.substr(0, 80);
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), EngineError::Case::badManifest);
        EXPECT_EQ(error.message(), "invalid MPD XML");
    }
}

TEST(DashXMLTest, NamespacesAndPrefixesAreDropped) {
    const XNode plain = DashXML::parse(
        R"(<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" xmlns:xlink="http://www.w3.org/1999/xlink" type="static">)"
        R"(<Period xlink:href="p.xml"/></MPD>)");
    EXPECT_EQ(plain.name, "MPD");
    // The xmlns declarations are not kept as attributes, so only the type is left.
    EXPECT_EQ(plain.attrs, (XAttributes{{"type", "static"}}));
    ASSERT_EQ(plain.children.size(), 1u);
    EXPECT_EQ(plain.children[0].name, "Period");
    // Looked up by its local name, since the xlink prefix is gone.
    EXPECT_EQ(DashXML::attribute(plain.children[0], "href"), "p.xml");

    const XNode prefixed = DashXML::parse(R"(<mpd:MPD xmlns:mpd="urn:mpeg:dash:schema:mpd:2011"><mpd:Period/></mpd:MPD>)");
    EXPECT_EQ(prefixed.name, "MPD");
    EXPECT_TRUE(prefixed.attrs.empty());
    EXPECT_EQ(prefixed.children.at(0).name, "Period");
}

TEST(DashXMLTest, LaterAttributeWithSameLocalNameWins) {
    // The two names differ only by prefix, so both become "id" and the second value replaces the
    // first.
    const XNode node = DashXML::parse(R"(<MPD xmlns:a="urn:a" xmlns:b="urn:b" a:id="first" b:id="second"/>)");
    EXPECT_EQ(DashXML::attribute(node, "id"), "second");
}

TEST(DashXMLTest, TextIsConcatenatedUntrimmedAndBelongsToItsOwnElement) {
    const XNode node = DashXML::parse("<MPD>\n  <BaseURL> a/ </BaseURL>\n  <X>one<!-- c -->two</X>\n<Empty/></MPD>");
    // The parent keeps just the whitespace between its children, joined in document order: a
    // newline and two spaces before BaseURL, the same before X, and a newline before Empty.
    EXPECT_EQ(node.text, "\n  \n  \n");
    ASSERT_EQ(node.children.size(), 3u);
    EXPECT_EQ(node.children[0].text, " a/ ");
    // A comment splits the text into two events but leaves no trace in the result.
    EXPECT_EQ(node.children[1].text, "onetwo");
    EXPECT_EQ(node.children[2].text, "");
    EXPECT_TRUE(node.children[2].children.empty());
    // CDATA and character references read as text.
    EXPECT_EQ(DashXML::parse("<B><![CDATA[x<y]]>&amp;&#65;</B>").text, "x<y&A");
}

TEST(DashXMLTest, AttributeLookupIsExact) {
    const XNode node = DashXML::parse(R"(<MPD Type="dynamic"/>)");
    // Names are case-sensitive, so "type" does not find "Type".
    EXPECT_EQ(DashXML::attribute(node, "Type"), "dynamic");
    EXPECT_EQ(DashXML::attribute(node, "type"), std::nullopt);

    // Several attributes in any document order: each found by its name.
    const XNode s = DashXML::parse(R"(<S t="1" d="2" r="3" a="4" x:d="5" xmlns:x="urn:x"/>)");
    EXPECT_EQ(s.attrs, (XAttributes{{"a", "4"}, {"d", "5"}, {"r", "3"}, {"t", "1"}}));
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"a", "4"}, {"d", "5"}, {"r", "3"}, {"t", "1"}}) {
        EXPECT_EQ(DashXML::attribute(s, name), value) << name;
    }
    // The empty name, names before, between and after the stored ones, a dropped declaration and a
    // name still carrying its prefix all find nothing.
    for (const char* missing : {"", "b", "z", "xmlns", "x:d"}) EXPECT_EQ(DashXML::attribute(s, missing), std::nullopt);
}

TEST(DashXMLTest, MalformedAndEmptyDocumentsFail) {
    // Covers no content, an unclosed element, a mismatched end tag, a document without a root
    // element and plain text.
    for (const std::string text : {"", "   ", "<MPD>", "<MPD></Period>", "<!-- only a comment -->", "not xml"}) {
        SCOPED_TRACE(text);
        expectInvalid(text);
    }
}

TEST(DashXMLTest, DeclaredEntitiesAreNeverExpanded) {
    // An internal entity would let a small document grow without bound; an
    // external one would make the reader fetch or read what the document names.
    const std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE MPD [\n"
        "  <!ENTITY big \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\">\n"
        "  <!ENTITY file SYSTEM \"file:///etc/passwd\">\n"
        "]>\n"
        "<MPD><BaseURL>&big;&file;</BaseURL></MPD>";
    // Parsing must succeed: the references are left unexpanded, not treated as a malformed
    // document.
    const XNode node = DashXML::parse(text);
    ASSERT_EQ(node.children.size(), 1u);
    EXPECT_EQ(node.children[0].text.find("AAAA"), std::string::npos);
    // "root:" would show up if the file named by the external entity had been read.
    EXPECT_EQ(node.children[0].text.find("root:"), std::string::npos);
}

TEST(DashXMLTest, NestingBeyondTheCapFailsCleanly) {
    // The outermost element counts as level one. Each level takes 7 bytes, 3 to open and 4 to
    // close, hence the division by 7 in the large case below.
    const auto nested = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += "<a>";
        for (std::size_t i = 0; i < depth; ++i) text += "</a>";
        return text;
    };
    // The cap itself is still accepted, and one level more is refused.
    EXPECT_NO_THROW(DashXML::parse(nested(DashXmlLimits::maxDepth)));
    expectInvalid(nested(DashXmlLimits::maxDepth + 1));
    // About 8 MiB of nesting: far past any stack if conversion recursed.
    expectInvalid(nested(8 * 1024 * 1024 / 7));
    // Deep but with siblings at every level still measures the whole depth.
    std::string wide = "<MPD>";
    // The MPD element already uses one level, so the innermost "a" sits at maxDepth + 1. The empty
    // siblings would mislead a check that followed only the first child.
    for (std::size_t i = 0; i < DashXmlLimits::maxDepth; ++i) wide += "<b/><a>";
    for (std::size_t i = 0; i < DashXmlLimits::maxDepth; ++i) wide += "</a>";
    wide += "</MPD>";
    expectInvalid(wide);
}

TEST(XAttributesTest, EachNameOnceWhateverTheOrderOfStoring) {
    XAttributes forward;
    XAttributes backward;
    // Holds empty, short, 200-byte and 20000-byte values, so that the store is tried with very
    // different lengths.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"a", "1"}, {"bandwidth", std::string(200, 'b')}, {"d", ""}, {"media", std::string(20000, 'm')}, {"t", "0"}};
    for (const auto& [name, value] : entries) forward.set(name, value);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) backward.set(it->first, it->second);
    // Equality must depend on the contents alone, not on the order in which they were set.
    EXPECT_EQ(forward, backward);
    for (const auto& [name, value] : entries) EXPECT_EQ(forward.find(name), value) << name;
    EXPECT_EQ(forward.entries().size(), entries.size());
    // "b" is a prefix of the stored "bandwidth", and a prefix must not match.
    EXPECT_EQ(forward.find("b"), std::nullopt);
    EXPECT_EQ(forward.find(""), std::nullopt);

    // Setting a name again replaces its value without adding an entry, so the count stays at five.
    forward.set("d", "replaced");
    EXPECT_EQ(forward.find("d"), "replaced");
    EXPECT_EQ(forward.entries().size(), entries.size());
    EXPECT_NE(forward, backward);

    // Names and values are bytes: separators of any kind stay inside them.
    XAttributes odd;
    // The explicit lengths keep the zero bytes, at which a plain literal would end.
    odd.set(std::string("n\0x", 3), std::string("\x80\xff\0", 3));
    odd.set("", "empty name");
    EXPECT_EQ(odd.find(std::string("n\0x", 3)), std::string("\x80\xff\0", 3));
    // The empty name is an ordinary key once it has been set, unlike in the store above, where it
    // finds nothing.
    EXPECT_EQ(odd.find(""), "empty name");
    EXPECT_TRUE(XAttributes().empty());
}

TEST(XNodeBuilderTest, BuildsTheSameTreeFromEvents) {
    XNodeBuilder builder;
    builder.foundCharacters("dropped before any element");
    // The prefix is cut from the element name, both declarations are skipped, and "x:" is dropped
    // because nothing remains after its prefix.
    builder.didStartElement("mpd:MPD", "urn:mpeg:dash:schema:mpd:2011", "mpd:MPD",
                            {{"xmlns", "urn:x"}, {"xmlns:mpd", "urn:y"}, {"type", "static"}, {"x:", "empty local"}});
    builder.didStartElement("BaseURL", std::nullopt, std::nullopt, {});
    builder.foundCharacters("a/");
    builder.foundCDATA("b/");
    builder.foundCDATA(std::string("\xff\xfe", 2));  // not UTF-8: dropped
    // End events close the innermost open element whatever name they carry, so this one closes
    // BaseURL.
    builder.didEndElement("Mismatched", std::nullopt, std::nullopt);
    builder.parseErrorOccurred("first");
    // The latest error is the one kept, and reporting it does not stop the building: the MPD
    // element is still closed afterwards.
    builder.parseErrorOccurred("second");
    builder.didEndElement("MPD", std::nullopt, std::nullopt);
    builder.didEndElement("extra", std::nullopt, std::nullopt);  // nothing open: ignored

    ASSERT_TRUE(builder.root());
    EXPECT_EQ(builder.root()->name, "MPD");
    EXPECT_EQ(builder.root()->attrs, (XAttributes{{"type", "static"}}));
    ASSERT_EQ(builder.root()->children.size(), 1u);
    EXPECT_EQ(builder.root()->children[0].text, "a/b/");
    EXPECT_EQ(builder.parseError(), "second");
    // The surplus end event must not take the count below zero.
    EXPECT_EQ(builder.openElements(), 0u);

    // The root is replaced as soon as the new element starts, without waiting for its end.
    builder.didStartElement("Other", std::nullopt, std::nullopt, {});
    EXPECT_EQ(builder.root()->name, "Other");  // a later top-level element replaces the first
}

TEST(XNodeBuilderTest, OpenNodesStayValidWhileSiblingsAccumulate) {
    XNodeBuilder builder;
    builder.didStartElement("MPD", std::nullopt, std::nullopt, {});
    // MPD stays open while a hundred children are added to it. A builder that remembered open
    // nodes by address would go wrong if adding a child moved the earlier ones.
    for (int i = 0; i < 100; ++i) {
        builder.didStartElement("Period", std::nullopt, std::nullopt, {});
        builder.didStartElement("AdaptationSet", std::nullopt, std::nullopt, {});
        builder.foundCharacters(std::to_string(i));
        builder.didEndElement("AdaptationSet", std::nullopt, std::nullopt);
        builder.didEndElement("Period", std::nullopt, std::nullopt);
    }
    builder.didEndElement("MPD", std::nullopt, std::nullopt);
    ASSERT_EQ(builder.root()->children.size(), 100u);
    // The text is the loop number, so the last Period must hold its own 99 and not a neighbour's
    // text.
    EXPECT_EQ(builder.root()->children[99].children.at(0).text, "99");
}

}  // namespace
}  // namespace tavro
