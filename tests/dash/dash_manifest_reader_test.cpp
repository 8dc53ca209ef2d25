/*
 * Pins how MPD XML becomes a DashMPD and which message a faulty manifest is refused with. Tests
 * write manifest text, often just the inside of one adaptation set, parse it against a fixed
 * manifest URL and compare the resulting fields. Much of it concerns inheritance: values given on
 * the MPD, period or adaptation set reach the representation, which may override them. The helpers
 * for durations, byte ranges and template tokens are also called directly, where odd forms are
 * easier to list. Where a manifest has two faults, the order of the parser's walk decides which
 * one is reported.
 */
#include "core/dash/dash_manifest_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/dash_expectations.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::expectBadManifest;

// Relative URLs replace the last path part, so media/ resolves to videos/show/media/ on the same
// host.
const Url manifestURL = *Url::parse("https://cdn.example/videos/show/manifest.mpd");

// Callers that expect a refusal drop the result and rely on the exception alone.
DashMPD read(const std::string& text) { return DashParser::parse(text, manifestURL); }

// A manifest with one period and one adaptation set around `body`.
std::string inSet(const std::string& body, const std::string& setAttributes = "") {
    // The attributes are pasted into the start tag as they stand. An empty body gives a set
    // without representations, which still parses.
    return "<MPD><Period><AdaptationSet " + setAttributes + ">" + body + "</AdaptationSet></Period></MPD>";
}

// The result refers into mpd, so a temporary may be passed only if the value is used within the
// same expression. The at calls throw if a level is missing.
const DashRepresentation& onlyRepresentation(const DashMPD& mpd) {
    return mpd.periods.at(0).adaptationSets.at(0).representations.at(0);
}

// Has what the parser demands of a complete template: a media pattern with $Number$ and a
// duration.
constexpr const char* numberTemplate = R"(<SegmentTemplate media="s$Number$.m4s" duration="4"/>)";

TEST(DashParserTest, RootTypeAndDurations) {
    // The type is matched without regard to case, so "Dynamic" counts as dynamic.
    const DashMPD mpd = read(R"(<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="Dynamic" mediaPresentationDuration="PT1H30M">)"
                             R"(<Period/><Period duration="PT90.5S"/><Period duration="garbage"/></MPD>)");
    EXPECT_TRUE(mpd.isDynamic);
    EXPECT_EQ(mpd.mediaPresentationDuration, 5400.0);
    ASSERT_EQ(mpd.periods.size(), 3u);
    // A period without a duration takes the presentation's: 1 h 30 min is 5400 seconds. The
    // unreadable "garbage" below falls back the same way instead of failing the manifest.
    EXPECT_EQ(mpd.periods[0].duration, 5400.0);
    EXPECT_EQ(mpd.periods[1].duration, 90.5);
    EXPECT_EQ(mpd.periods[2].duration, 5400.0);

    EXPECT_FALSE(read(R"(<MPD type="live"/>)").isDynamic);
    EXPECT_TRUE(read("<MPD/>").periods.empty());
    // A namespace prefix on the root does not matter, but the case of its name does, as <Mpd/> is
    // refused.
    EXPECT_EQ(read(R"(<x:MPD xmlns:x="urn:mpeg:dash:schema:mpd:2011"/>)"), DashMPD{});
    expectBadManifest([] { read("<Mpd/>"); }, "root is not MPD");
    expectBadManifest([] { read("<MPD>"); }, "invalid MPD XML");
}

TEST(DashParserTest, OneLeadingByteOrderMarkIsDropped) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string manifest = inSet(R"(<Representation id="r" bandwidth="1">)" + std::string(numberTemplate) +
                                       "</Representation>");
    // The second text begins with an XML declaration, which XML allows only at the very start, so
    // nothing of the mark may remain in front of it.
    for (const std::string& text : {manifest, R"(<?xml version="1.0" encoding="UTF-8"?>)" "\n" + manifest}) {
        EXPECT_EQ(read(bom + text), read(text));
    }
}

TEST(DashParserTest, DurationForms) {
    struct Case {
        const char* text;
        // No value means that the text is not taken as a duration at all, which differs from zero.
        // Text must start with exactly "PT", so P1DT1H, a leading space and lower case give no
        // value, while "PT" and "PTxS" give 0.
        std::optional<double> seconds;
    };
    for (const Case& c : std::vector<Case>{{"PT1H30M", 5400}, {"PT90.5S", 90.5}, {"PT0.5M30S", 60}, {"P1DT1H", std::nullopt},
                                           {"PT", 0}, {"PTxS", 0}, {"PT1.5e1S", 15}, {" PT1S", std::nullopt},
                                           {"PT2H1S", 7201}, {"pt1s", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        // Fractions and exponents are read in each part: PT0.5M30S is 0.5 * 60 + 30 = 60, and
        // PT1.5e1S is 15.
        EXPECT_EQ(DashParser::parseDuration(c.text), c.seconds);
    }
}

TEST(DashParserTest, ByteRanges) {
    // The range holds length first, then offset. The last byte in the text is included, so
    // 800-1199 has 1199 - 800 + 1 = 400 bytes.
    EXPECT_EQ(DashParser::parseDashRange("0-99"), (HlsByteRange{100, 0}));
    EXPECT_EQ(DashParser::parseDashRange("800-1199"), (HlsByteRange{400, 800}));
    EXPECT_EQ(DashParser::parseDashRange("7-7"), (HlsByteRange{1, 7}));
    // Both ends are required and spaces are not trimmed. The range from 0 to the largest int64 is
    // refused because its length would be one more than int64 can hold.
    for (const char* refused : {"100-99", "5-", "-5", "1--5", "a-b", " 1-2", "1-2 ", "1-2-3", "",
                                "0-9223372036854775807", "-1-5"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(DashParser::parseDashRange(refused), std::nullopt);
    }
    // Inside a manifest, an unreadable range is an error that names the attribute, not a value
    // left out.
    expectBadManifest([] { read(inSet(R"(<Representation id="r" bandwidth="1"><SegmentBase indexRange="100-99"/></Representation>)")); },
                      "invalid SegmentBase@indexRange");
    expectBadManifest(
        [] { read(inSet(R"(<Representation id="r" bandwidth="1"><SegmentBase><Initialization range="5-"/></SegmentBase></Representation>)")); },
        "invalid Initialization@range");
}

TEST(DashParserTest, BaseURLsResolveLevelByLevel) {
    const DashMPD mpd = read(
        "<MPD><BaseURL>media/</BaseURL><Period><BaseURL>p1/</BaseURL>"
        "<AdaptationSet><BaseURL> set/ </BaseURL>"
        "<Representation id=\"a\" bandwidth=\"1\"><BaseURL>file.mp4</BaseURL></Representation>"
        "<Representation id=\"b\" bandwidth=\"1\"><BaseURL>  \n </BaseURL></Representation>"
        "<Representation id=\"c\" bandwidth=\"1\"><BaseURL></BaseURL><BaseURL>ignored/</BaseURL></Representation>"
        "<Representation id=\"d\" bandwidth=\"1\"><BaseURL>https://other.example/x.mp4</BaseURL></Representation>"
        "</AdaptationSet></Period></MPD>");
    // The four representations share the base media/p1/set/, built by resolving each level against
    // the one above, and differ only in their own BaseURL.
    const auto& reps = mpd.periods.at(0).adaptationSets.at(0).representations;
    EXPECT_EQ(reps.at(0).baseURL->toString(), "https://cdn.example/videos/show/media/p1/set/file.mp4");
    // A BaseURL of whitespace alone leaves the inherited base as it is.
    EXPECT_EQ(reps.at(1).baseURL->toString(), "https://cdn.example/videos/show/media/p1/set/");
    // Only the first BaseURL counts, even when it is empty, so "ignored/" has no effect.
    EXPECT_EQ(reps.at(2).baseURL->toString(), "https://cdn.example/videos/show/media/p1/set/");
    // An absolute URL replaces the inherited base entirely.
    EXPECT_EQ(reps.at(3).baseURL->toString(), "https://other.example/x.mp4");
    // Without any BaseURL the base is the manifest's own URL, file name included.
    EXPECT_EQ(read(inSet(R"(<Representation id="r" bandwidth="1"/>)")).periods[0].adaptationSets[0].representations[0].baseURL,
              manifestURL);
    expectBadManifest([] { read("<MPD><BaseURL>file:///etc/</BaseURL></MPD>"); }, "unsupported URL scheme");
}

TEST(DashParserTest, BaseURLTextKeepsWhitespaceBetweenItsParts) {
    // The reader first reads documents without whitespace-only text; a
    // BaseURL whose text is cut by comments must still read whole, spaces
    // between the parts included (here escaped into the path).
    const DashMPD mpd = read(inSet(R"(<Representation id="r" bandwidth="1">)"
                                   "<BaseURL>a<!-- one -->  <!-- two -->b/\n<![CDATA[c]]> d/</BaseURL>"
                                   "</Representation>"));
    // The two spaces between the comments become %20%20, the newline drops out, and the CDATA text
    // "c" joins " d/" as c%20d/.
    EXPECT_EQ(onlyRepresentation(mpd).baseURL->toString(), "https://cdn.example/videos/show/a%20%20b/c%20d/");
}

TEST(DashParserTest, SetDefaultsAndRepresentationAttributes) {
    const DashMPD mpd = read(inSet(
        R"(<ContentProtection/><Representation id="1" bandwidth=" 5000 " width="640"/>)"
        R"(<Representation id="2" bandwidth="7" height="480" codecs=" " mimeType="video/webm"><ContentProtection/></Representation>)",
        R"(mimeType="video/mp4" lang="en" width="1280" height="720" codecs="avc1.64001f")"));
    const DashAdaptationSet& set = mpd.periods.at(0).adaptationSets.at(0);
    // The set gives no contentType, so the whole mimeType stands in for it. If both are given,
    // contentType wins, and with neither the field stays empty, as the last two checks show.
    EXPECT_EQ(set.contentType, "video/mp4");
    EXPECT_EQ(set.language, "en");
    EXPECT_TRUE(set.isProtected);
    const DashRepresentation& first = set.representations.at(0);
    // Spaces around the number are trimmed.
    EXPECT_EQ(first.bandwidth, 5000);
    // Inheritance works per attribute: this representation has its own width of 640 but takes the
    // height of 720 from the set.
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 720);
    EXPECT_EQ(first.codecs, "avc1.64001f");
    EXPECT_EQ(first.mimeType, "video/mp4");
    // The set's protection is not copied down to its representations, so code that asks about
    // protection must look at both levels.
    EXPECT_FALSE(first.isProtected);
    const DashRepresentation& second = set.representations.at(1);
    EXPECT_EQ(second.width, 1280);
    // A single space is a value of its own and hides the set's codecs. Only an empty attribute is
    // refused.
    EXPECT_EQ(second.codecs, " ");
    EXPECT_EQ(second.mimeType, "video/webm");
    EXPECT_TRUE(second.isProtected);
    // A representation without any addressing is still parsed; it is left to planning to refuse
    // it.
    EXPECT_FALSE(second.segmentTemplate || second.segmentList || second.segmentBase);

    EXPECT_EQ(read(inSet("", R"(contentType="audio" mimeType="audio/mp4")")).periods[0].adaptationSets[0].contentType, "audio");
    EXPECT_EQ(read(inSet("")).periods[0].adaptationSets[0].contentType, std::nullopt);
}

TEST(DashParserTest, ProtectionMarkers) {
    EXPECT_TRUE(DashParser::isProtected(read(inSet("<ContentProtection/>"))));
    EXPECT_TRUE(DashParser::isProtected(read(inSet(R"(<Representation id="r" bandwidth="1"><ContentProtection/></Representation>)"))));
    // Markers placed directly under the MPD or the period do not count, only those on a set or a
    // representation.
    EXPECT_FALSE(DashParser::isProtected(read("<MPD><ContentProtection/><Period><ContentProtection/><AdaptationSet/></Period></MPD>")));
}

TEST(DashParserTest, AttributeErrors) {
    struct Case {
        std::string body;
        std::string setAttributes;
        std::string message;
    };
    // An empty id has its own message, while a missing id and one with a space, a control or an
    // invisible format character share another. The bandwidth 9223372036854775808 is one above the
    // int64 limit.
    const std::vector<Case> cases = {
        {R"(<Representation bandwidth="1"/>)", "", "Representation missing valid id"},
        {R"(<Representation id="" bandwidth="1"/>)", "", "Representation@id is empty"},
        {R"(<Representation id="a b" bandwidth="1"/>)", "", "Representation missing valid id"},
        {"<Representation id=\"a\xe2\x80\x8b\" bandwidth=\"1\"/>", "", "Representation missing valid id"},  // ZWSP (Cf)
        {R"(<Representation id="a&#9;" bandwidth="1"/>)", "", "Representation missing valid id"},
        {R"(<Representation id="r"/>)", "", "Representation missing bandwidth"},
        {R"(<Representation id="r" bandwidth="-1"/>)", "", "invalid Representation@bandwidth"},
        {R"(<Representation id="r" bandwidth="1.5"/>)", "", "invalid Representation@bandwidth"},
        {R"(<Representation id="r" bandwidth="9223372036854775808"/>)", "", "invalid Representation@bandwidth"},
        {R"(<Representation id="r" bandwidth="1" width="0"/>)", "", "invalid Representation@width"},
        {R"(<Representation id="r" bandwidth="1" codecs=""/>)", "", "Representation@codecs is empty"},
        {"", R"(height="x")", "invalid AdaptationSet@height"},
        {"", R"(mimeType="")", "AdaptationSet@mimeType is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body + c.setAttributes);
        expectBadManifest([&] { read(inSet(c.body, c.setAttributes)); }, c.message);
    }
    // A leading plus sign is accepted, and so is the largest int64 itself.
    EXPECT_EQ(onlyRepresentation(read(inSet(R"(<Representation id="r" bandwidth="+9223372036854775807"/>)"))).bandwidth,
              9223372036854775807);
}

TEST(DashParserTest, TemplatesMergeFieldByFieldDownTheLevels) {
    const DashMPD mpd = read(
        R"(<MPD><Period><SegmentTemplate timescale="1000" startNumber="5"/>)"
        R"(<AdaptationSet><SegmentTemplate media="$RepresentationID$/$Number%05d$.m4s" duration="4000"/>)"
        R"(<Representation id="v1" bandwidth="1"><SegmentTemplate initialization="$RepresentationID$/init.mp4"/></Representation>)"
        R"(<Representation id="v2" bandwidth="1"/>)"
        R"(</AdaptationSet></Period></MPD>)");
    const auto& reps = mpd.periods.at(0).adaptationSets.at(0).representations;
    // The period supplies timescale and startNumber, the set media and duration, and v1 its
    // initialization. Tokens stay unreplaced at this stage.
    DashTemplate expected;
    expected.initialization = "$RepresentationID$/init.mp4";
    expected.media = "$RepresentationID$/$Number%05d$.m4s";
    expected.startNumber = 5;
    expected.timescale = 1000;
    expected.duration = 4000;
    EXPECT_EQ(reps.at(0).segmentTemplate, expected);
    // v2 has no template of its own, so it gets the merged one from above. The initialization set
    // on its sibling v1 must not show up here.
    expected.initialization.reset();
    EXPECT_EQ(reps.at(1).segmentTemplate, expected);
}

TEST(DashParserTest, TimelineEntries) {
    const DashMPD mpd = read(inSet(
        R"(<Representation id="r" bandwidth="1"><SegmentTemplate media="$Time$.m4s"><SegmentTimeline>)"
        R"(<S t="0" d="30" r="-1"/><S t="100" d=" 10 "/><X/></SegmentTimeline></SegmentTemplate></Representation>)"));
    // Entries are t, d and r. A missing r becomes 0, r="-1" is kept for the expansion to resolve,
    // and the unknown element X is skipped.
    const std::vector<DashTimelineS> expected = {{0, 30, -1}, {100, 10, 0}};
    EXPECT_EQ(onlyRepresentation(mpd).segmentTemplate->timeline, expected);

    // Wraps the given S elements in an otherwise valid template, so a refusal comes from the
    // entries themselves.
    const auto withS = [](const std::string& s) {
        return inSet(R"(<Representation id="r" bandwidth="1"><SegmentTemplate media="$Time$"><SegmentTimeline>)" + s +
                     "</SegmentTimeline></SegmentTemplate></Representation>");
    };
    // A repeat of 100000 would mean 100001 segments, one over the cap.
    expectBadManifest([&] { read(withS(R"(<S d="1" r="100000"/>)")); }, "invalid S@r");
    expectBadManifest([&] { read(withS(R"(<S d="1" r="-2"/>)")); }, "invalid S@r");
    expectBadManifest([&] { read(withS(R"(<S r="1"/>)")); }, "S missing d");
    expectBadManifest([&] { read(withS(R"(<S d="0"/>)")); }, "invalid S@d");
    expectBadManifest([&] { read(withS(R"(<S d="1" t="-1"/>)")); }, "invalid S@t");
    expectBadManifest([&] { read(withS("")); }, "SegmentTimeline has no S elements");
    // Each timeline would be valid alone, so having two of them is the only fault.
    expectBadManifest(
        [] { read(inSet(R"(<Representation id="r" bandwidth="1"><SegmentTemplate media="$Time$"><SegmentTimeline><S d="1"/></SegmentTimeline><SegmentTimeline><S d="1"/></SegmentTimeline></SegmentTemplate></Representation>)")); },
        "SegmentTemplate has multiple SegmentTimeline elements");
}

TEST(DashParserTest, AddressingModesAndInheritanceErrors) {
    struct Case {
        // Rows hold whole manifests because some faults sit on the MPD or the period, outside what
        // inSet can vary.
        std::string manifest;
        std::string message;
    };
    const std::string rep = R"(<Representation id="r" bandwidth="1">)";
    // A level may use one of template, list and base, and a level below may not switch to another.
    // Duration together with a timeline is refused on one element and also when one of them is
    // inherited, with different messages. Missing media or timing is judged on the merged result,
    // which is why those messages name the representation.
    const std::vector<Case> cases = {
        {"<MPD><Period><SegmentTemplate media=\"$Number$\" duration=\"1\"/><AdaptationSet>" + rep +
             "<SegmentList><SegmentURL media=\"a\"/></SegmentList></Representation></AdaptationSet></Period></MPD>",
         "DASH addressing mode changes below an inherited mode"},
        {inSet(rep + std::string(numberTemplate) + "<SegmentBase/></Representation>"),
         "multiple DASH addressing modes at Representation"},
        {"<MPD><SegmentList/><SegmentList/></MPD>", "multiple DASH addressing modes at MPD"},
        {"<MPD><Period><SegmentBase/><SegmentTemplate/></Period></MPD>", "multiple DASH addressing modes at Period"},
        {"<MPD><Period><AdaptationSet><SegmentTemplate><SegmentTimeline><S d=\"1\"/></SegmentTimeline></SegmentTemplate>" + rep +
             "<SegmentTemplate media=\"$Number$\" duration=\"1\"/></Representation></AdaptationSet></Period></MPD>",
         "inherited SegmentTemplate contains duration and SegmentTimeline"},
        {inSet(rep + "<SegmentTemplate media=\"$Number$\" duration=\"1\"><SegmentTimeline><S d=\"1\"/></SegmentTimeline></SegmentTemplate></Representation>"),
         "SegmentTemplate cannot define duration and SegmentTimeline together"},
        {inSet(rep + "<SegmentTemplate duration=\"1\"/></Representation>"), "SegmentTemplate missing media for r"},
        {inSet(rep + "<SegmentTemplate media=\"$Number$\"/></Representation>"),
         "SegmentTemplate requires exactly one of duration or SegmentTimeline for r"},
        {inSet(rep + "<SegmentTemplate media=\"\" duration=\"1\"/></Representation>"), "SegmentTemplate@media is empty"},
        {inSet(rep + "<SegmentTemplate media=\"$Number$\" duration=\"1\" timescale=\"0\"/></Representation>"),
         "invalid SegmentTemplate@timescale"},
        {inSet(rep + "<SegmentList><Initialization/><Initialization/></SegmentList></Representation>"),
         "SegmentList has multiple Initialization elements"},
        {inSet(rep + "<SegmentList><SegmentURL/></SegmentList></Representation>"), "SegmentURL missing media"},
        {inSet(rep + "<SegmentList><SegmentURL media=\"\"/></SegmentList></Representation>"), "SegmentURL@media is empty"},
        {inSet(rep + "<SegmentList><Initialization sourceURL=\"i.mp4\"/></SegmentList></Representation>"),
         "SegmentList has no media for r"},
        {inSet(rep + "<SegmentBase><Initialization/><Initialization/></SegmentBase></Representation>"),
         "SegmentBase has multiple Initialization elements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        expectBadManifest([&] { read(c.manifest); }, c.message);
    }
}

TEST(DashParserTest, SegmentListAndBaseAreRead) {
    const DashMPD list = read(inSet(
        R"(<SegmentList><Initialization sourceURL="init.mp4" range="0-10"/><SegmentURL media="a.m4s" mediaRange="1-2"/></SegmentList>)"
        R"(<Representation id="r" bandwidth="1"><SegmentList><SegmentURL media="$RepresentationID$.m4s"/></SegmentList></Representation>)"
        R"(<Representation id="s" bandwidth="1"/>)"));
    const auto& reps = list.periods[0].adaptationSets[0].representations;
    // The representation's own media entries replace the inherited ones rather than adding to
    // them, while the Initialization is still inherited. $RepresentationID$ is plain text in a
    // list, not a token.
    EXPECT_EQ(reps[0].segmentList, (DashSegmentList{"init.mp4", {"$RepresentationID$.m4s"}}));
    EXPECT_EQ(reps[1].segmentList, (DashSegmentList{"init.mp4", {"a.m4s"}}));

    const DashMPD base = read(inSet(
        R"(<SegmentBase indexRange="800-1199"/>)"
        R"(<Representation id="r" bandwidth="1"><SegmentBase><Initialization range="0-799" sourceURL="i.mp4"/></SegmentBase></Representation>)"));
    // The fields are merged one by one: indexRange comes from the set, and the initialization
    // range and source from the representation. 800-1199 reads as 400 bytes at offset 800.
    EXPECT_EQ(onlyRepresentation(base).segmentBase,
              (DashSegmentBase{HlsByteRange{800, 0}, HlsByteRange{400, 800}, std::string("i.mp4")}));
}

TEST(DashParserTest, SegmentListCap) {
    const auto withEntries = [](int count) {
        std::string body = R"(<Representation id="r" bandwidth="1"><SegmentList>)";
        for (int i = 0; i < count; ++i) body += R"(<SegmentURL media="s"/>)";
        return inSet(body + "</SegmentList></Representation>");
    };
    // Exactly the cap is accepted; one entry more is refused below.
    EXPECT_EQ(onlyRepresentation(read(withEntries(100000))).segmentList->media.size(), 100000u);
    expectBadManifest([&] { read(withEntries(100001)); }, "SegmentList exceeded 100000 segments");
}

TEST(DashParserTest, TemplateIdentifiers) {
    using V = DashParser::TemplateVariable;
    // The third argument lists the variables a field may use. The result is the set of those
    // found, so an escaped $$ adds nothing to it.
    const std::set<V> all = {V::representationID, V::number, V::time, V::bandwidth};
    const std::string field = "SegmentTemplate@media";
    EXPECT_EQ(DashParser::validateTemplateTokens("$Number%05d$", field, all), std::set<V>{V::number});
    EXPECT_EQ(DashParser::validateTemplateTokens("$Number%032d$-$Time$-$$", field, all), (std::set<V>{V::number, V::time}));
    EXPECT_EQ(DashParser::validateTemplateTokens("a$$b", field, all), std::set<V>{});
    struct Case {
        std::string templateText;
        std::string message;
    };
    // A width is written as %0, a number from 1 to 32 and d. Without the zero, or with a second
    // one, the token is unsupported; 33, a number too long to store, or a width on
    // RepresentationID is a width error. "$$$" is an escape followed by a lone dollar that opens a
    // token without end.
    for (const Case& c : std::vector<Case>{
             {"$Number%5d$", "unsupported DASH template token in "},
             {"$Number%005d$", "unsupported DASH template token in "},
             {"$Number%033d$", "invalid DASH template width in "},
             {"$Number%099999999999d$", "invalid DASH template width in "},
             {"$RepresentationID%02d$", "invalid DASH template width in "},
             {"$number$", "unsupported DASH template token in "},
             {"seg-$Number", "unterminated DASH template token in "},
             {"$$$", "unterminated DASH template token in "},
         }) {
        SCOPED_TRACE(c.templateText);
        expectBadManifest([&] { DashParser::validateTemplateTokens(c.templateText, field, all); }, c.message + field);
    }
    const std::string rep = R"(<Representation id="r" bandwidth="1">)";
    // Without $Number$ or $Time$ each segment would get the same URL.
    expectBadManifest([&] { read(inSet(rep + R"(<SegmentTemplate media="$RepresentationID$-$Bandwidth$" duration="1"/></Representation>)")); },
                      "SegmentTemplate media must contain $Number$ or $Time$ for r");
    // The initialization allows fewer variables than media, so $Number$ is refused there although
    // the same text is valid for media.
    expectBadManifest(
        [&] { read(inSet(rep + R"(<SegmentTemplate media="$Number$" initialization="$Number$" duration="1"/></Representation>)")); },
        "unsupported DASH template token in SegmentTemplate@initialization");
}

// Both manifests also hold a representation without an id, so the reported message shows which
// element was read first.
TEST(DashParserTest, FirstFaultOnTheWalkIsReported) {
    // The set's width is read before its representations.
    expectBadManifest([] { read(inSet(R"(<Representation bandwidth="1"/>)", R"(width="-3")")); }, "invalid AdaptationSet@width");
    // The root's addressing is read before any period.
    expectBadManifest([] { read(R"(<MPD><SegmentBase indexRange="x"/><Period><AdaptationSet><Representation/></AdaptationSet></Period></MPD>)"); },
                      "invalid SegmentBase@indexRange");
}

}  // namespace
}  // namespace tavro
