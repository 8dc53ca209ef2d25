/*
 * Feeds playlist text to HlsParser and checks the resulting master or media playlist, or the exact
 * error code and message. Successful parses go through media() or master(), which also pin which
 * kind of playlist the parser chose, while failures go through parseError(), which turns a thrown
 * EngineError into a comparable pair. Relative references are resolved against kBase, so expected
 * addresses start from its folder. Many tests are tables of inputs and outcomes that sit on both
 * sides of a limit, so a changed boundary shows up as one failing row. A few tests call the static
 * helpers resolve, parseHexIV and parseAttributes directly.
 */
#include "core/hls/hls_parser.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/model/engine_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// Has a folder, a file name and a query so that resolution can be told apart: "seg.ts" replaces
// the file name and drops the query, while "?q=2" keeps the file name and replaces the query.
const Url kBase = *Url::parse("https://cdn.example.com/path/to/index.m3u8?token=1");

// Dereferences the parse result unchecked, so the text must be a valid URL.
Url url(const std::string& text) { return *Url::parse(text); }

// std::get throws std::bad_variant_access when the parser returned a master playlist, so a test
// using this helper also fails on the wrong kind.
HlsMedia media(const std::string& text) {
    return std::get<HlsMedia>(HlsParser::parse(text, kBase));
}

// The counterpart of media(): the text needs an EXT-X-STREAM-INF tag, or the parser yields a media
// playlist and std::get throws.
HlsMaster master(const std::string& text) {
    return std::get<HlsMaster>(HlsParser::parse(text, kBase));
}

// The error a parse throws, as (case, message); ("", "") when it succeeds.
std::pair<std::string, std::string> parseError(const std::string& text) {
    // Other exception types pass through and fail the test, so an unexpected throw is not mistaken
    // for a parse error.
    try {
        HlsParser::parse(text, kBase);
    } catch (const EngineError& e) {
        return {e.code(), e.message()};
    }
    return {};
}

// Supplies the required first line, so the bodies in the tables below hold just the lines under
// test.
std::string mediaText(const std::string& body) { return "#EXTM3U\n" + body; }

TEST(HlsParserTest, OnlyHeaderIsAnEmptyMediaPlaylist) {
    for (const std::string text : {"#EXTM3U", "\n\n  #EXTM3U\t \n\n", " \t#EXTM3U"}) {
        const HlsMedia m = media(text);
        // Comparing with a default HlsMedia checks the whole record at once: no segments, no map
        // and the default value in the other fields.
        EXPECT_EQ(m, HlsMedia{}) << text;
        EXPECT_FALSE(m.isVOD());
    }
}

TEST(HlsParserTest, MissingHeaderFails) {
    // The header has to be the first line that is not blank, and the whole of it: trailing text, a
    // colon, an earlier URI line or lower case all lose it. Empty and blank input give the same
    // error as a wrong first line.
    for (const std::string text : {"", "  \n\t\n", "#EXTM3U x", "#EXTM3U:1", "seg.ts\n#EXTM3U",
                                   "#extm3u"}) {
        EXPECT_EQ(parseError(text), std::make_pair(std::string("badManifest"),
                                                   std::string("missing #EXTM3U")))
            << text;
    }
}

TEST(HlsParserTest, OneLeadingByteOrderMarkIsDropped) {
    // The three bytes are U+FEFF in UTF-8.
    const std::string bom = "\xEF\xBB\xBF";
    const std::string plain = "#EXTM3U\n#EXTINF:4,\na.ts\n#EXT-X-ENDLIST";
    EXPECT_EQ(media(bom + plain), media(plain));
    EXPECT_EQ(master(bom + "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlo.m3u8"),
              master("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlo.m3u8"));
    // Only a mark at the very start is the encoding's: a second one, or one
    // after a line break, is text and leaves no "#EXTM3U" first line.
    for (const std::string& text : {bom + bom + plain, "\n" + bom + plain, " " + bom + plain}) {
        EXPECT_EQ(parseError(text), std::make_pair(std::string("badManifest"), std::string("missing #EXTM3U")));
    }
}

TEST(HlsParserTest, LineBreaksAndSurroundingSpacesDoNotChangeThePlaylist) {
    const std::string plain =
        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:4,\na.ts\n#EXTINF:5,\nb.ts\n#EXT-X-ENDLIST";
    const HlsMedia expected = media(plain);
    ASSERT_EQ(expected.segments.size(), 2u);
    const std::vector<std::string> variants = {
        "#EXTM3U\r\n#EXT-X-TARGETDURATION:10\r\n#EXTINF:4,\r\na.ts\r\n#EXTINF:5,\r\nb.ts\r\n#EXT-X-ENDLIST\r\n",
        "#EXTM3U\r#EXT-X-TARGETDURATION:10\r#EXTINF:4,\ra.ts\r#EXTINF:5,\rb.ts\r#EXT-X-ENDLIST",
        "#EXTM3U\u2028#EXT-X-TARGETDURATION:10\u2029#EXTINF:4,\u0085a.ts\v#EXTINF:5,\fb.ts\n#EXT-X-ENDLIST",
        "\n\n#EXTM3U\n\n  #EXT-X-TARGETDURATION:10\t\n\t#EXTINF:4,\n\u00a0a.ts\u3000\n#EXTINF:5,\nb.ts \n#EXT-X-ENDLIST\n\n",
    };
    for (const auto& text : variants) EXPECT_EQ(media(text), expected) << text;
}

TEST(HlsParserTest, MasterPlaylistVariants) {
    // Six entries and five URI lines make four variants. An entry waits for the next URI line,
    // passing over comments and unknown tags, and a second entry replaces a waiting one.
    // "orphan.m3u8" has no entry before it and the final entry has no URI after it, so neither
    // adds a variant.
    const HlsMaster m = master(
        "#EXTM3U\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=800000,AVERAGE-BANDWIDTH=600000,RESOLUTION=1920x1080,"
        "CODECS=\"avc1.64001f,mp4a.40.2\",AUDIO=\"aac\",SUBTITLES=\"subs\"\n"
        "hi/index.m3u8\n"
        "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=600000,RESOLUTION=1920X1080\n"
        "# a comment between entry and URI\n"
        "#EXT-X-SOMETHING\n"
        "mid.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=fast,RESOLUTION=1920\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=-5,RESOLUTION=x640xx360x\n"
        "https://other.example.com/lo.m3u8\n"
        "#EXT-X-STREAM-INF:RESOLUTION=1x2x3\n"
        "none.m3u8\n"
        "orphan.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1\n");
    ASSERT_EQ(m.variants.size(), 4u);
    // BANDWIDTH wins over AVERAGE-BANDWIDTH when both are present, hence 800000 and not 600000.
    // The comma inside the quoted CODECS value does not end the attribute.
    EXPECT_EQ(m.variants[0], (HlsVariant{url("https://cdn.example.com/path/to/hi/index.m3u8"), 800000,
                                         HlsResolution{1920, 1080}, "avc1.64001f,mp4a.40.2", "aac",
                                         "subs"}));
    // Without BANDWIDTH the average is used. The capital X in 1920X1080 is not a separator, so the
    // resolution is absent and the variant is still kept.
    EXPECT_EQ(m.variants[1], (HlsVariant{url("https://cdn.example.com/path/to/mid.m3u8"), 600000,
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    // The second of two entries before one URI line counts.
    EXPECT_EQ(m.variants[2].bandwidth, -5);
    // Empty pieces around the separator are dropped, so "x640xx360x" leaves 640 and 360. "1x2x3"
    // below leaves three pieces, and a resolution needs exactly two.
    EXPECT_EQ(m.variants[2].resolution, (HlsResolution{640, 360}));
    EXPECT_EQ(m.variants[2].uri, url("https://other.example.com/lo.m3u8"));
    EXPECT_EQ(m.variants[3].bandwidth, 0);
    EXPECT_EQ(m.variants[3].resolution, std::nullopt);
}

TEST(HlsParserTest, BandwidthNotAnIntegerIsZero) {
    // A bad bandwidth costs the variant its number but does not fail the playlist. The
    // twenty-digit value is beyond the signed 64-bit maximum of 9223372036854775807 and reads as 0
    // instead of being clamped, and a leading plus sign is accepted.
    const HlsMaster m = master("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=fast\na.m3u8\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=99999999999999999999\nb.m3u8\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=+7\nc.m3u8\n");
    ASSERT_EQ(m.variants.size(), 3u);
    EXPECT_EQ(m.variants[0].bandwidth, 0);
    EXPECT_EQ(m.variants[1].bandwidth, 0);
    EXPECT_EQ(m.variants[2].bandwidth, 7);
}

TEST(HlsParserTest, StreamInfWithoutColonMakesAnEmptyMaster) {
    // The bare tag still makes the playlist a master, but it opens no entry, so the URI line after
    // it adds nothing. In the second text the entry is well formed and is dropped for lack of a
    // URI.
    EXPECT_EQ(master("#EXTM3U\n#EXT-X-STREAM-INF\na.m3u8\n"), HlsMaster{});
    EXPECT_EQ(master("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n"), HlsMaster{});
}

TEST(HlsParserTest, Renditions) {
    // Seven EXT-X-MEDIA lines leave three renditions. VIDEO, CLOSED-CAPTIONS, the lower-case
    // "audio" type and the line without GROUP-ID are skipped. Three of the skipped lines carry
    // URIs with refused schemes, and the parse still succeeds, so a rendition must be filtered
    // before its URI is resolved.
    const HlsMaster m = master(
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
        "URI=\"audio/en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",DEFAULT=yes\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Deutsch\",URI=\"subs/de.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"v\",URI=\"file:///etc/passwd\"\n"
        "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",INSTREAM-ID=\"CC1\"\n"
        "#EXT-X-MEDIA:TYPE=audio,GROUP-ID=\"low\",URI=\"data:x\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,NAME=\"no group\",URI=\"ftp://x/y\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
    ASSERT_EQ(m.renditions.size(), 3u);
    EXPECT_EQ(m.renditions[0], (HlsRendition{HlsRendition::Kind::audio, "aac", "English", "en",
                                             url("https://cdn.example.com/path/to/audio/en.m3u8"),
                                             true}));
    // A missing NAME falls back to the group id, a missing URI is allowed, and DEFAULT counts as
    // true for the exact text YES, not for "yes".
    EXPECT_EQ(m.renditions[1], (HlsRendition{HlsRendition::Kind::audio, "aac", "aac", std::nullopt,
                                             std::nullopt, false}));
    EXPECT_EQ(m.renditions[2].type, HlsRendition::Kind::subtitles);
    EXPECT_EQ(m.renditions[2].name, "Deutsch");
}

TEST(HlsParserTest, RefusedSchemesFailAnywhereTheyAreResolved) {
    // One text for each place a reference is resolved: variant, rendition, key, map and segment.
    // "FILE:" shows that the scheme is compared without regard to case. One refused URI fails the
    // whole playlist instead of dropping its entry.
    const std::vector<std::string> texts = {
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nfile:///etc/passwd\n",
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"data:,x\"\n#EXT-X-STREAM-INF:BANDWIDTH=1\na.m3u8\n",
        mediaText("#EXT-X-KEY:METHOD=AES-128,URI=\"skd://key\"\na.ts\n"),
        mediaText("#EXT-X-MAP:URI=\"ftp://host/init.mp4\"\n"),
        mediaText("#EXTINF:1,\nFILE:///tmp/a.ts\n"),
        mediaText("#EXTINF:1,\njavascript:alert(1)\n"),
    };
    for (const auto& text : texts) {
        EXPECT_EQ(parseError(text).second, "unsupported URL scheme") << text;
    }
}

TEST(HlsParserTest, ResolveRule) {
    const struct {
        std::string reference;
        std::string expected;  // "" when refused
    } cases[] = {
        {"seg.ts", "https://cdn.example.com/path/to/seg.ts"},
        {"../up.ts", "https://cdn.example.com/path/up.ts"},
        {"/root.ts", "https://cdn.example.com/root.ts"},
        {"//other.example.com/x.ts", "https://other.example.com/x.ts"},
        {"?q=2", "https://cdn.example.com/path/to/index.m3u8?q=2"},
        {"HTTP://Upper.example.com/a.ts", "HTTP://Upper.example.com/a.ts"},
        {"http://plain.example.com/a.ts", "http://plain.example.com/a.ts"},
        // Not a valid reference: percent-encoded and resolved against the
        // playlist's folder, never appended to the playlist's file name.
        {"my seg.ts", "https://cdn.example.com/path/to/my%20seg.ts"},
        {"file:///etc/passwd", ""},
        {"data:text/plain,hi", ""},
        {"skd://key-server/1", ""},
    };
    for (const auto& c : cases) {
        // An empty expectation selects the throwing branch, so a row for an accepted reference
        // must always give its full text.
        if (c.expected.empty()) {
            EXPECT_THROW(HlsParser::resolve(c.reference, kBase), EngineError) << c.reference;
        } else {
            EXPECT_EQ(HlsParser::resolve(c.reference, kBase).toString(), c.expected) << c.reference;
        }
    }
}

TEST(HlsParserTest, MediaTagsAndDefaults) {
    // When a tag is repeated the last value wins, so the target duration is 6 and not 10. A
    // segment without EXTINF is kept with duration 0, and the playlist type is stored as written,
    // even when unknown.
    const HlsMedia m = media(mediaText(
        "#EXT-X-TARGETDURATION:+10\n#EXT-X-MEDIA-SEQUENCE:5\n#EXT-X-PLAYLIST-TYPE:weird type\n"
        "a.ts\n#EXT-X-ENDLIST\n#EXTINF:2.5,title, with comma\nb.ts\n#EXT-X-TARGETDURATION:6\n"));
    EXPECT_EQ(m.targetDuration, 6);
    EXPECT_EQ(m.mediaSequence, 5);
    EXPECT_TRUE(m.hasEndList);
    EXPECT_EQ(m.playlistType, "weird type");
    ASSERT_EQ(m.segments.size(), 2u);  // segments after the end list are read
    EXPECT_EQ(m.segments[0].duration, 0);
    EXPECT_EQ(m.segments[1].duration, 2.5);
    EXPECT_EQ(m.segments[0].key, HlsKey::none());
    EXPECT_EQ(m.segments[1].uri, "https://cdn.example.com/path/to/b.ts");
}

TEST(HlsParserTest, ExtinfDurations) {
    // The duration is the first non-empty piece between commas, so ",5" and ",,5,x" both read 5.
    // That piece must be a number from end to end, with no spaces around it. Hexadecimal floats
    // are accepted, 0x1p3 being 1 times 2 to the 3rd, or 8. Negative, infinite and NaN values
    // fail, and so does 1e999, which is too large for a double, while "-0" passes because it is
    // not below zero.
    const struct {
        std::string rest;
        double expected;  // negative: fails
    } cases[] = {
        {"10.5,title, with a comma", 10.5}, {",5", 5},   {",,5,x", 5},  {"0", 0},
        {"-0", 0},                           {"1e1,", 10}, {"0x1p3", 8}, {"7", 7},
        {",title", -1},                      {"", -1},     {",", -1},    {"-1,", -1},
        {"10 ,x", -1},                       {", 10", -1}, {"inf", -1},  {"nan", -1},
        {"1e999", -1},                       {"abc", -1},  {"1.5s", -1},
    };
    for (const auto& c : cases) {
        const std::string text = mediaText("#EXTINF:" + c.rest + "\na.ts\n");
        // A negative number can mark failure because no accepted duration is below zero.
        if (c.expected < 0) {
            EXPECT_EQ(parseError(text).second, "invalid EXTINF duration") << c.rest;
        } else {
            EXPECT_EQ(media(text).segments.at(0).duration, c.expected) << c.rest;
        }
    }
}

TEST(HlsParserTest, PlainDecimalDurationsRoundAsStrtod) {
    // Plain decimals take a shortcut past the number reader; each must give
    // the very double strtod gives, at the edges of the shortcut too.
    for (const std::string text : {"9.009", "10.010", "0.1", "0.3", "2.002", "6.006006", "123456789012345",
                                   "12345678901234.5", "1234567890123456", "0.000000000000001", "5.",
                                   "99999999999999.99", "0.100000000000000005551"}) {
        const std::string playlist = mediaText("#EXTINF:" + text + ",\na.ts\n");
        // EXPECT_EQ demands the same value, while EXPECT_DOUBLE_EQ would accept a neighbouring
        // double and hide a rounding error.
        EXPECT_EQ(media(playlist).segments.at(0).duration, std::strtod(text.c_str(), nullptr)) << text;
    }
}

TEST(HlsParserTest, IntegerTags) {
    // A target duration must be at least 1, while a media sequence may be 0. Both accept a leading
    // plus sign but no space after the colon. The last two sequence rows sit on either side of the
    // signed 64-bit maximum, and there are no segments here, so numbering them cannot overflow.
    const struct {
        std::string line;
        std::string error;  // "" when accepted
    } cases[] = {
        {"#EXT-X-TARGETDURATION:0", "invalid EXT-X-TARGETDURATION"},
        {"#EXT-X-TARGETDURATION: 10", "invalid EXT-X-TARGETDURATION"},
        {"#EXT-X-TARGETDURATION:", "invalid EXT-X-TARGETDURATION"},
        {"#EXT-X-TARGETDURATION:1.5", "invalid EXT-X-TARGETDURATION"},
        {"#EXT-X-TARGETDURATION:-3", "invalid EXT-X-TARGETDURATION"},
        {"#EXT-X-TARGETDURATION:+10", ""},
        {"#EXT-X-MEDIA-SEQUENCE:-1", "invalid EXT-X-MEDIA-SEQUENCE"},
        {"#EXT-X-MEDIA-SEQUENCE:", "invalid EXT-X-MEDIA-SEQUENCE"},
        {"#EXT-X-MEDIA-SEQUENCE:9223372036854775808", "invalid EXT-X-MEDIA-SEQUENCE"},
        {"#EXT-X-MEDIA-SEQUENCE:0", ""},
        {"#EXT-X-MEDIA-SEQUENCE:9223372036854775807", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseError(mediaText(c.line + "\n")).second, c.error) << c.line;
    }
}

TEST(HlsParserTest, ByteRangesContinueOnlyOnTheSameResource) {
    // A range without an offset starts where the previous one ended: 1000@0 covers bytes 0 to 999,
    // so the 500 bytes that follow start at 1000. Spaces and tabs around either number are
    // ignored.
    const HlsMedia m = media(mediaText(
        "#EXT-X-BYTERANGE:1000@0\na.ts\n#EXT-X-BYTERANGE:500\na.ts\n#EXT-X-BYTERANGE: 10 @\t5 \nb.ts\n"));
    ASSERT_EQ(m.segments.size(), 3u);
    EXPECT_EQ(m.segments[0].byteRange, (HlsByteRange{1000, 0}));
    EXPECT_EQ(m.segments[1].byteRange, (HlsByteRange{500, 1000}));
    EXPECT_EQ(m.segments[2].byteRange, (HlsByteRange{10, 5}));

    // Three ways to have nothing to continue from: the URI differs, a segment without a range came
    // in between, or no range came before. The second fails although all three URIs are the same.
    const std::vector<std::string> changed = {
        "#EXT-X-BYTERANGE:1000@0\na.ts\n#EXT-X-BYTERANGE:500\nb.ts\n",
        "#EXT-X-BYTERANGE:1000@0\na.ts\na.ts\n#EXT-X-BYTERANGE:500\na.ts\n",
        "#EXT-X-BYTERANGE:500\na.ts\n",
    };
    for (const auto& body : changed) {
        EXPECT_EQ(parseError(mediaText(body)).second, "implicit EXT-X-BYTERANGE changed resource")
            << body;
    }
}

TEST(HlsParserTest, ByteRangeTexts) {
    // A length must be at least 1, and an "@" must be followed by a valid offset. Offset plus
    // length may reach the signed 64-bit maximum but not pass it: 10 + 9223372036854775797 is
    // exactly 9223372036854775807, and one more overflows.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"0@5", "invalid EXT-X-BYTERANGE length"},
        {"@5", "invalid EXT-X-BYTERANGE length"},
        {"", "invalid EXT-X-BYTERANGE length"},
        {"x", "invalid EXT-X-BYTERANGE length"},
        {"-3@0", "invalid EXT-X-BYTERANGE length"},
        {"10@-1", "invalid EXT-X-BYTERANGE offset"},
        {"10@", "invalid EXT-X-BYTERANGE offset"},
        {"10@5@6", "invalid EXT-X-BYTERANGE offset"},
        {"10@9223372036854775797", ""},
        {"10@9223372036854775798", "EXT-X-BYTERANGE overflows"},
        {"9223372036854775807@1", "EXT-X-BYTERANGE overflows"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseError(mediaText("#EXT-X-BYTERANGE:" + c.text + "\na.ts\n")).second, c.error)
            << c.text;
    }
}

TEST(HlsParserTest, PendingTagsAtTheEnd) {
    // Tags that describe the next segment must find one before the playlist ends. When both are
    // pending the byte range is reported, whichever came first. A trailing EXT-X-DISCONTINUITY is
    // dropped without an error.
    const struct {
        std::string body;
        std::string error;
    } cases[] = {
        {"a.ts\n#EXT-X-BYTERANGE:10@0\n", "EXT-X-BYTERANGE missing media URI"},
        {"a.ts\n#EXTINF:1,\n", "EXTINF missing media URI"},
        {"#EXTINF:1,\n#EXT-X-BYTERANGE:10@0\n", "EXT-X-BYTERANGE missing media URI"},
        {"#EXT-X-BYTERANGE:10@0\n#EXTINF:1,\n", "EXT-X-BYTERANGE missing media URI"},
        {"a.ts\n#EXT-X-DISCONTINUITY\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(mediaText(c.body)).second, c.error) << c.body;
}

TEST(HlsParserTest, Discontinuities) {
    // The tag sets a flag for the next segment, so two in a row act as one and a.ts uses it up.
    // The last two tags merely begin with the same name and must not set the flag, which would
    // happen if the tag were matched by prefix.
    const HlsMedia m = media(mediaText(
        "#EXT-X-DISCONTINUITY\n#EXT-X-DISCONTINUITY\na.ts\nb.ts\n#EXT-X-DISCONTINUITY-SEQUENCE:3\n"
        "#EXT-X-DISCONTINUITYX\nc.ts\n"));
    ASSERT_EQ(m.segments.size(), 3u);
    EXPECT_TRUE(m.segments[0].discontinuity);
    EXPECT_FALSE(m.segments[1].discontinuity);
    EXPECT_FALSE(m.segments[2].discontinuity);
}

std::string manySegments(std::size_t count) {
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    // Just an estimate: an entry with a five-digit index takes 21 characters, so the string may
    // still grow past it.
    text.reserve(count * 20);
    for (std::size_t i = 0; i < count; ++i) text += "#EXTINF:1,\ns" + std::to_string(i) + ".ts\n";
    return text + "#EXT-X-ENDLIST\n";
}

TEST(HlsParserTest, SegmentCap) {
    // Exactly 100000 segments are accepted, and one more fails the whole parse instead of cutting
    // the list short.
    const HlsMedia m = media(manySegments(100000));
    EXPECT_EQ(m.segments.size(), 100000u);
    EXPECT_EQ(m.segments.back().uri, "https://cdn.example.com/path/to/s99999.ts");
    EXPECT_EQ(parseError(manySegments(100001)),
              std::make_pair(std::string("badManifest"),
                             std::string("HLS media playlist exceeded 100000 segments")));
}

TEST(HlsParserTest, MediaSequenceOverflow) {
    // Segments are numbered upward from the media sequence, and the last number must fit in a
    // signed 64-bit integer. Starting at the maximum leaves room for one segment, starting one
    // below it for two, and a playlist without segments has nothing to number.
    const std::string top = "#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n";
    EXPECT_EQ(parseError(mediaText(top + "a.ts\n")).second, "");
    EXPECT_EQ(parseError(mediaText(top + "a.ts\nb.ts\n")).second,
              "EXT-X-MEDIA-SEQUENCE overflows segment numbering");
    EXPECT_EQ(parseError(mediaText(top)).second, "");
    EXPECT_EQ(parseError(mediaText("#EXT-X-MEDIA-SEQUENCE:9223372036854775806\na\nb\n")).second, "");
}

TEST(HlsParserTest, Keys) {
    // Each segment takes the latest key tag above it. Method and KEYFORMAT are matched without
    // regard to case, so "aes-128" and "IDENTITY" still give AES-128 keys. Another method, or
    // another key format even with AES-128, gives a DRM key, whose skd URI is not resolved and so
    // not refused. A tag without METHOD counts as no key and ends the one before it.
    const HlsMedia m = media(mediaText(
        "a.ts\n"
        "#EXT-X-KEY:METHOD=aes-128,URI=\"k1.bin\"\nb.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k2.bin\",KEYFORMAT=\"IDENTITY\",IV=0x0102\nc.ts\n"
        "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT=\"com.example.drm\"\nd.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"skd://x\",KEYFORMAT=\"Com.Example\"\ne.ts\n"
        "#EXT-X-KEY:URI=\"k3.bin\"\nf.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k4.bin\",IV=\"  0X000000000000000000000000000000ff  \"\ng.ts\n"
        "#EXT-X-KEY:METHOD=NONE\nh.ts\n"));
    ASSERT_EQ(m.segments.size(), 8u);
    // A short IV is a number padded with zeros on the left, so 0x0102 fills bytes 14 and 15.
    std::vector<std::uint8_t> iv0102(16, 0);
    iv0102[14] = 1;
    iv0102[15] = 2;
    std::vector<std::uint8_t> ivFF(16, 0);
    ivFF[15] = 0xFF;
    EXPECT_EQ(m.segments[0].key, HlsKey::none());
    EXPECT_EQ(m.segments[1].key, HlsKey::aes128(url("https://cdn.example.com/path/to/k1.bin"), std::nullopt));
    EXPECT_EQ(m.segments[2].key, HlsKey::aes128(url("https://cdn.example.com/path/to/k2.bin"), iv0102));
    // The DRM key keeps the key format as spelled in the playlist; the next line expects
    // "Com.Example" with its capitals.
    EXPECT_EQ(m.segments[3].key, HlsKey::drm("SAMPLE-AES", "com.example.drm"));
    EXPECT_EQ(m.segments[4].key, HlsKey::drm("AES-128", "Com.Example"));
    EXPECT_EQ(m.segments[5].key, HlsKey::none());
    EXPECT_EQ(m.segments[6].key, HlsKey::aes128(url("https://cdn.example.com/path/to/k4.bin"), ivFF));
    EXPECT_EQ(m.segments[7].key, HlsKey::none());
}

TEST(HlsParserTest, SegmentsUnderOneKeyShareItsRecord) {
    const HlsMedia m = media(mediaText("#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n#EXT-X-MAP:URI=\"i.mp4\"\n"
                                       "a.m4s\nb.m4s\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\nc.m4s\n"));
    ASSERT_EQ(m.segments.size(), 3u);
    // Compares addresses, not values: segments under one tag, and the map, must point to the same
    // record. Equal copies would pass an ordinary comparison and fail here.
    EXPECT_EQ(&*m.segments[0].key, &*m.segments[1].key);
    EXPECT_EQ(&*m.map->key, &*m.segments[0].key);
    // A repeated tag is a key of its own, equal to the first.
    EXPECT_EQ(m.segments[2].key, m.segments[0].key);
}

TEST(HlsParserTest, KeyErrors) {
    // IV= with nothing after it is an error, not the same as leaving IV out. An IV with too many
    // digits is refused even when the extra ones are leading zeros. The SAMPLE-AES row passes with
    // a file URI because a DRM key's URI is not resolved.
    const struct {
        std::string attributes;
        std::string error;
    } cases[] = {
        {"METHOD=AES-128", "AES-128 key missing URI"},
        {"METHOD=AES-128,URI=\"k\",IV=0x", "invalid AES-128 IV"},
        {"METHOD=AES-128,URI=\"k\",IV=0x000000000000000000000000000000001", "invalid AES-128 IV"},
        {"METHOD=AES-128,URI=\"k\",IV=0xZZ", "invalid AES-128 IV"},
        {"METHOD=AES-128,URI=\"k\",IV=", "invalid AES-128 IV"},
        // The IV is read before the URI is resolved.
        {"METHOD=AES-128,URI=\"file:///k\",IV=0xG", "invalid AES-128 IV"},
        {"METHOD=AES-128,URI=\"file:///k\"", "unsupported URL scheme"},
        {"METHOD=SAMPLE-AES,URI=\"file:///k\"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseError(mediaText("#EXT-X-KEY:" + c.attributes + "\na.ts\n")).second, c.error)
            << c.attributes;
    }
}

TEST(HlsParserTest, HexIVs) {
    std::vector<std::uint8_t> full;
    // Bytes 0x10 to 0x1f, all different, so a swapped or shifted byte would show.
    for (int i = 0; i < 16; ++i) full.push_back(static_cast<std::uint8_t>(0x10 + i));
    std::vector<std::uint8_t> one(16, 0);
    one[15] = 1;
    // The 0x prefix is optional, digits may be of either case, and surrounding whitespace is
    // trimmed. From 1 to 32 digits are accepted, an odd count included, so "0x1" sets the low half
    // of the last byte.
    EXPECT_EQ(HlsParser::parseHexIV("0x101112131415161718191a1b1c1d1e1f"), full);
    EXPECT_EQ(HlsParser::parseHexIV("101112131415161718191A1B1C1D1E1F"), full);
    EXPECT_EQ(HlsParser::parseHexIV("0x1"), one);
    EXPECT_EQ(HlsParser::parseHexIV(" \t0X01\n"), one);
    EXPECT_EQ(HlsParser::parseHexIV("0x"), std::nullopt);
    EXPECT_EQ(HlsParser::parseHexIV("0x" + std::string(33, '1')), std::nullopt);
    EXPECT_EQ(HlsParser::parseHexIV("0x1 2"), std::nullopt);
    EXPECT_EQ(HlsParser::parseHexIV("-1"), std::nullopt);
}

TEST(HlsParserTest, Maps) {
    // Repeating the same map is harmless, since the playlist holds a single map for all its
    // segments.
    const HlsMedia m = media(mediaText(
        "a.m4s\n#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\nb.m4s\n"
        "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\nc.m4s\n"));
    ASSERT_TRUE(m.map);
    EXPECT_EQ(*m.map, (HlsMap{"https://cdn.example.com/path/to/init.mp4", HlsByteRange{720, 0},
                              HlsKey::none()}));

    // A malformed map is "badManifest", while a well-formed second map that differs is
    // "unsupported". In the third row the second range has no offset and continues the first,
    // giving 720 bytes at 720 instead of at 0, so it counts as a change. The key is part of the
    // comparison too: the same URI under a new key is a different map.
    const struct {
        std::string body;
        std::string code;
        std::string error;
    } cases[] = {
        {"#EXT-X-MAP:BYTERANGE=\"1@0\"\n", "badManifest", "EXT-X-MAP missing URI"},
        {"#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"720\"\n", "badManifest",
         "implicit EXT-X-MAP BYTERANGE changed resource"},
        {"#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"720@0\"\n#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"720\"\n",
         "unsupported", "multiple EXT-X-MAP changes"},
        {"#EXT-X-MAP:URI=\"i.mp4\"\n#EXT-X-MAP:URI=\"j.mp4\"\n", "unsupported",
         "multiple EXT-X-MAP changes"},
        {"#EXT-X-MAP:URI=\"i.mp4\"\n#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"1@0\"\n", "unsupported",
         "multiple EXT-X-MAP changes"},
        {"#EXT-X-MAP:URI=\"i.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x1\n"
         "#EXT-X-MAP:URI=\"i.mp4\"\n",
         "unsupported", "multiple EXT-X-MAP changes"},
        {"#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"10@9223372036854775798\"\n", "badManifest",
         "EXT-X-BYTERANGE overflows"},
        {"#EXT-X-MAP:URI=\"i.mp4\"\n#EXT-X-MAP:URI=\"i.mp4\"\n", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseError(mediaText(c.body)), std::make_pair(c.code, c.error)) << c.body;
    }
}

TEST(HlsParserTest, MapTakesTheKeyInForceAtItsLine) {
    // The map keeps the AES-128 key from the line above it, although METHOD=NONE follows before
    // the first segment, which therefore has no key.
    const HlsMedia m = media(mediaText(
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x1\n#EXT-X-MAP:URI=\"i.mp4\"\n"
        "#EXT-X-KEY:METHOD=NONE\na.m4s\n"));
    ASSERT_TRUE(m.map);
    EXPECT_NE(m.map->key.asAes128(), nullptr);
    EXPECT_EQ(m.segments.at(0).key, HlsKey::none());
}

TEST(HlsParserTest, Attributes) {
    using Map = std::map<std::string, std::string>;
    // An unquoted value runs to the next comma, a quoted one to the closing quote or the end of
    // the text. Names and values are not trimmed, and text without an equals sign is dropped.
    // After a closing quote the next name starts at once and runs to the next equals sign, so
    // A="x"junk,B=2 gives the odd name "junk,B".
    const struct {
        std::string text;
        Map expected;
    } cases[] = {
        {"URI=\"a,b=c\",X=1", {{"URI", "a,b=c"}, {"X", "1"}}},
        {"A=1 2,B=3", {{"A", "1 2"}, {"B", "3"}}},
        {"A = 1", {{"A ", " 1"}}},
        {"A=1,TRAILING", {{"A", "1"}}},
        {"A=\"open, to the end", {{"A", "open, to the end"}}},
        {"A=1,A=2", {{"A", "2"}}},
        {"A=", {{"A", ""}}},
        {"A=\"x\"junk,B=2", {{"A", "x"}, {"junk,B", "2"}}},
        {" , ,A=1", {{"A", "1"}}},
        {"", {}},
        {"NOEQUALS", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(HlsParser::parseAttributes(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tavro
