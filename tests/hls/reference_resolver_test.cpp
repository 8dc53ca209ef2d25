/*
 * Holds ReferenceResolver to the answers of HlsParser::resolve, which serves as the reference
 * rule. Both are run over the same grid of bases and references, and their results, or their error
 * messages, are compared as text. One resolver serves all the references of a base, so anything it
 * keeps between calls is tested too.
 */
#include "core/hls/reference_resolver.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hls/hls_parser.h"
#include "core/model/engine_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// The full rule's answer as text, or "!" and its error.
std::string byTheRule(std::string_view reference, const Url& base) {
    try {
        return HlsParser::resolve(reference, base).toString();
    } catch (const EngineError& e) {
        // A resolved address starts with its scheme, so the "!" keeps an error from passing for
        // one.
        return "!" + e.message();
    }
}

// Returns the same form as byTheRule(), so the two can be compared directly, failures included.
std::string byTheResolver(ReferenceResolver& resolver, std::string_view reference) {
    try {
        return resolver.resolve(reference).str();
    } catch (const EngineError& e) {
        return "!" + e.message();
    }
}

TEST(ReferenceResolverTest, GivesTheTextOfTheFullRuleForEveryShapeOfReference) {
    // The bases vary what a shortcut might get wrong: query and fragment, user info and port, no
    // path at all, dot segments, capitals, a trailing slash and an IPv6 host.
    const std::vector<std::string> bases = {
        "https://cdn.example.com/path/to/index.m3u8?token=1#top",
        "http://u:p@host.example:8080/a/b",
        "https://host.example",
        "https://host.example/a/./b/../c/index.m3u8",  // dot segments in the base's folder
        "HTTPS://Host.Example/x/y.m3u8",
        "https://host.example/folder/",
        "https://[::1]:9000/v/index.m3u8",
    };
    const std::vector<std::string> references = {
        "seg_000001.ts", "a/b/c.ts?x=1&y=/../z", "seg.ts?", "seg.ts#frag", "./seg.ts", "../seg.ts", "a/../b.ts",
        "a/./b.ts", ".", "..", "a/.", "a/..", "...", "..a/b.ts", "/abs/seg.ts", "//other.example/x.ts", "?q=1", "#f",
        "", "http:rel.ts", "HTTP:rel.ts", "https://other.example/x.ts", "seg with space.ts", " seg.ts ",
        "s\xC3\xA9g.ts", "a%20b.ts", "a\\b.ts", "x:y.ts", "a:b/c.ts", "seg\t.ts", "ftp://x.example/y",
        "file:///etc/passwd", "data:text/plain,hi", "~user/$v!'()*+,;=@.ts", "a?b?c#d#e",
    };
    for (const std::string& baseText : bases) {
        const Url base = *Url::parse(baseText);
        // Must stay outside the loops below, since a new resolver for each reference would have no
        // earlier answer to return by mistake.
        ReferenceResolver resolver(base);
        // Each reference twice in a row and again after the others, so an
        // answer kept from an earlier reference is checked as well.
        for (int round = 0; round < 2; ++round) {
            for (const std::string& reference : references) {
                SCOPED_TRACE(baseText + " + " + reference);
                // Computed afresh by the full rule, so the expected text does not depend on the
                // resolver's earlier calls.
                const std::string expected = byTheRule(reference, base);
                EXPECT_EQ(byTheResolver(resolver, reference), expected);
                EXPECT_EQ(byTheResolver(resolver, reference), expected);
            }
        }
    }
}

TEST(ReferenceResolverTest, PlainNamesJoinTheBasesFolder) {
    // Expected texts are written out here, so this test would still catch a mistake that the
    // resolver and the full rule share.
    ReferenceResolver resolver(*Url::parse("https://cdn.example.com/path/to/index.m3u8?token=1"));
    EXPECT_EQ(resolver.resolve("seg_000001.ts"), "https://cdn.example.com/path/to/seg_000001.ts");
    EXPECT_EQ(resolver.resolve("v/s.m4s?n=2"), "https://cdn.example.com/path/to/v/s.m4s?n=2");
    EXPECT_EQ(resolver.resolve("../up.ts"), "https://cdn.example.com/path/up.ts");
    EXPECT_THROW(resolver.resolve("skd://key"), EngineError);
}

}  // namespace
}  // namespace tavro
