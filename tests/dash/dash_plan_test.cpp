/*
 * Pins the way from a parsed DashMPD to a list of segments to download. The listing of formats and
 * the planning share their refusals; planning then applies the Selection, looks up the chosen
 * representation and expands its template, list or base into init and media segments. Some tests
 * start from XML, while others build a representation by hand and expand it directly, which
 * reaches values the parser would refuse, such as a timescale of 0. Token substitution is tested
 * by itself, since the parser's validation and the expansion must read a pattern the same way.
 */
#include "core/dash/dash_plan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dash/dash_manifest_reader.h"
#include "tests/support/dash_expectations.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::expectBadManifest;
using testkit::expectDashError;

const Url manifestURL = *Url::parse("https://cdn.example/show/manifest.mpd");

DashMPD read(const std::string& text) { return DashParser::parse(text, manifestURL); }

// The arguments are passed on in the order of Selection's fields. Tests that want the best format
// use a plain Selection{} instead.
Selection select(Selection::Mode mode, std::optional<std::int64_t> height = std::nullopt,
                 std::optional<std::string> formatId = std::nullopt) {
    return Selection{mode, height, std::move(formatId)};
}

// Keeps the order of the segments, so comparing the result checks their order as well as their
// names.
std::vector<std::string> names(const std::vector<PlannedSegment>& segments) {
    std::vector<std::string> result;
    for (const auto& s : segments) result.push_back(s.outputName);
    return result;
}

std::vector<std::string> urls(const std::vector<PlannedSegment>& segments) {
    std::vector<std::string> result;
    for (const auto& s : segments) result.push_back(s.url.str());
    return result;
}

// The base is the manifest URL, so relative names land under show/. The default bandwidth of 800
// shows up where a pattern uses $Bandwidth$.
DashRepresentation templated(DashTemplate t, std::string id = "r", std::int64_t bandwidth = 800) {
    DashRepresentation r;
    r.id = std::move(id);
    r.bandwidth = bandwidth;
    r.segmentTemplate = std::move(t);
    r.baseURL = manifestURL;
    return r;
}

// The media pattern holds both number and time, so one URL shows both: 8-10.m4s is segment number
// 8 starting at time 10.
DashTemplate timeline(std::vector<DashTimelineS> entries, std::int64_t startNumber = 1, std::int64_t timescale = 1) {
    DashTemplate t;
    t.media = "$Number$-$Time$.m4s";
    t.startNumber = startNumber;
    t.timescale = timescale;
    t.timeline = std::move(entries);
    return t;
}

// The prefix "v" and first index 0 give names starting at v_000000. Without a period duration, an
// open-ended last timeline entry cannot be resolved.
DashExpansion expandOne(const DashRepresentation& r, std::optional<double> periodDuration = std::nullopt) {
    return DashParser::expand(r, manifestURL, "v", 0, periodDuration);
}

// Video in 2 qualities, English and French audio, and a subtitle track.
const std::string mixedManifest = R"(<MPD mediaPresentationDuration="PT8S"><Period>
  <AdaptationSet contentType="video" mimeType="video/mp4" codecs="avc1">
    <SegmentTemplate media="$RepresentationID$/$Number$.m4s" initialization="$RepresentationID$/init.mp4" duration="4"/>
    <Representation id="v360" bandwidth="500000" width="640" height="360"/>
    <Representation id="v720" bandwidth="2000000" width="1280" height="720"/>
  </AdaptationSet>
  <AdaptationSet contentType="audio" mimeType="audio/mp4" lang="en" codecs="mp4a.40.2">
    <SegmentTemplate media="$RepresentationID$/$Number$.m4s" duration="4"/>
    <Representation id="en" bandwidth="128000"/>
  </AdaptationSet>
  <AdaptationSet contentType="audio" mimeType="audio/mp4" lang="fr">
    <SegmentList><SegmentURL media="fr/1.m4s"/><SegmentURL media="fr/2.m4s"/></SegmentList>
    <Representation id="fr" bandwidth="96000"/>
  </AdaptationSet>
  <AdaptationSet contentType="text" mimeType="application/mp4"><Representation id="sub" bandwidth="1"/></AdaptationSet>
</Period></MPD>)";

TEST(DashParserPlanTest, FormatsClassifyRepresentations) {
    const DashMPD mpd = read(R"(<MPD><Period>
      <AdaptationSet mimeType="audio/mp4"><Representation id="m" bandwidth="1" height="240" codecs="avc1,mp4a"/></AdaptationSet>
      <AdaptationSet contentType="audio"><Representation id="a" bandwidth="2" mimeType="application/mp4"/></AdaptationSet>
      <AdaptationSet contentType="Audio"><Representation id="t" bandwidth="3" mimeType="application/mp4"/></AdaptationSet>
      <AdaptationSet/>
      <AdaptationSet lang="de"><Representation id="n" bandwidth="4"/></AdaptationSet>
    </Period></MPD>)");
    // Five sets give four formats, because the empty one adds nothing. "Audio" with a capital is
    // not recognised as audio, so t is listed as text, as is n, which declares no type.
    const std::vector<Format> formats = DashParser::formats(mpd);
    ASSERT_EQ(formats.size(), 4u);
    Format muxed;
    muxed.id = "video:m";
    muxed.kind = MediaKind::dash;
    muxed.height = 240;
    muxed.bandwidth = 1;
    // The codec string is not split: a muxed format carries the whole of it in both codec fields.
    // It is listed as video although its set says audio/mp4.
    muxed.videoCodec = "avc1,mp4a";
    muxed.audioCodec = "avc1,mp4a";
    muxed.hasAudio = true;
    muxed.hasVideo = true;
    EXPECT_EQ(formats[0], muxed);
    EXPECT_EQ(formats[1].id, "audio:a");
    EXPECT_TRUE(formats[1].hasAudio);
    EXPECT_FALSE(formats[1].hasVideo);
    EXPECT_EQ(formats[2].id, "text:t");
    EXPECT_FALSE(formats[2].hasAudio || formats[2].hasVideo);
    EXPECT_EQ(formats[3].id, "text:n");
    EXPECT_EQ(formats[3].language, "de");
    EXPECT_TRUE(DashParser::formats(read("<MPD/>")).empty());
}

TEST(DashParserPlanTest, RefusalsComeInOrder) {
    // Two of the manifests break two rules at once, so the error shows which check comes first:
    // live before protection, and protection before the number of periods.
    const std::string protectedSet = R"(<AdaptationSet><ContentProtection/><Representation id="r" bandwidth="1"/></AdaptationSet>)";
    const DashMPD liveProtected = read(R"(<MPD type="dynamic"><Period>)" + protectedSet + "</Period></MPD>");
    const DashMPD protectedTwoPeriods = read("<MPD><Period>" + protectedSet + "</Period><Period/></MPD>");
    const DashMPD twoPeriods = read("<MPD><Period/><Period/></MPD>");
    // Listing and planning must refuse the same manifests with the same errors, so both run
    // through one set of expectations.
    for (const bool planning : {false, true}) {
        const auto run = [&](const DashMPD& mpd) {
            if (planning) {
                DashParser::plan(mpd, Selection{}, manifestURL);
            } else {
                DashParser::formats(mpd);
            }
        };
        expectDashError([&] { run(liveProtected); }, EngineError::Case::live, "dynamic MPD");
        expectDashError([&] { run(protectedTwoPeriods); }, EngineError::Case::drm, "ContentProtection");
        expectDashError([&] { run(twoPeriods); }, EngineError::Case::unsupported, "multi-period DASH is unsupported");
    }
    // An MPD without periods passes the three refusals above. Listing it gives an empty result,
    // but planning it is an error.
    expectBadManifest([] { DashParser::plan(read("<MPD/>"), Selection{}, manifestURL); }, "DASH contains no representations");
}

TEST(DashParserPlanTest, BestPlansTopVideoWithFirstAudio) {
    const SegmentPlan plan = DashParser::plan(read(mixedManifest), Selection{}, manifestURL);
    EXPECT_EQ(plan.format.id, "video:v720");
    // Video files are prefixed v_ and audio files a_, so the two tracks cannot collide by name.
    // There is one init segment because the English audio has no initialization.
    EXPECT_EQ(names(plan.initSegments), std::vector<std::string>{"v_init.mp4"});
    EXPECT_EQ(urls(plan.initSegments), std::vector<std::string>{"https://cdn.example/show/v720/init.mp4"});
    EXPECT_EQ(names(plan.video), (std::vector<std::string>{"v_000000.m4s", "v_000001.m4s"}));
    EXPECT_EQ(urls(plan.video), (std::vector<std::string>{"https://cdn.example/show/v720/1.m4s", "https://cdn.example/show/v720/2.m4s"}));
    EXPECT_EQ(urls(plan.audio), (std::vector<std::string>{"https://cdn.example/show/en/1.m4s", "https://cdn.example/show/en/2.m4s"}));
    EXPECT_EQ(names(plan.audio), (std::vector<std::string>{"a_000000.m4s", "a_000001.m4s"}));
    EXPECT_TRUE(plan.subtitles.empty());
    // DASH segments here carry no key, no range and a media sequence of 0, since the manifest uses
    // neither encryption nor byte ranges.
    for (const PlannedSegment& s : plan.allMedia()) {
        EXPECT_TRUE(s.key.isNone());
        EXPECT_EQ(s.mediaSequence, 0);
        EXPECT_FALSE(s.byteRange || s.expectedBytes);
    }
}

TEST(DashParserPlanTest, SelectionModes) {
    const DashMPD mpd = read(mixedManifest);
    // A limit of 480 rules out the 720 format and leaves 360. The audio is still added, with its 2
    // segments.
    const SegmentPlan limited = DashParser::plan(mpd, select(Selection::Mode::heightLimit, 480), manifestURL);
    EXPECT_EQ(limited.format.id, "video:v360");
    EXPECT_EQ(limited.audio.size(), 2u);

    // Naming a video format fixes only the video; the first audio track is added as for the best
    // choice.
    const SegmentPlan named = DashParser::plan(mpd, select(Selection::Mode::format, std::nullopt, "video:v360"), manifestURL);
    EXPECT_EQ(named.format.id, "video:v360");
    EXPECT_EQ(urls(named.audio).at(0), "https://cdn.example/show/en/1.m4s");

    // An audio format the listing offers can be chosen too, and is then
    // downloaded alone.
    const SegmentPlan french = DashParser::plan(mpd, select(Selection::Mode::format, std::nullopt, "audio:fr"), manifestURL);
    EXPECT_EQ(french.format.id, "audio:fr");
    EXPECT_TRUE(french.video.empty());
    EXPECT_TRUE(french.initSegments.empty());
    EXPECT_EQ(urls(french.audio), (std::vector<std::string>{"https://cdn.example/show/fr/1.m4s", "https://cdn.example/show/fr/2.m4s"}));

    // A text representation cannot be chosen as the format to download, although it exists in the
    // manifest. It gets the same message as an id that does not exist.
    expectBadManifest([&] { DashParser::plan(mpd, select(Selection::Mode::format, std::nullopt, "text:sub"), manifestURL); },
                      "unknown format text:sub");
    expectBadManifest([&] { DashParser::plan(mpd, select(Selection::Mode::format, std::nullopt, "audio:none"), manifestURL); },
                      "unknown format audio:none");

    // The plan's format must then be one without video, not merely a video format with its
    // segments left out.
    const SegmentPlan audioOnly = DashParser::plan(mpd, select(Selection::Mode::audioOnly), manifestURL);
    EXPECT_TRUE(audioOnly.video.empty());
    EXPECT_FALSE(audioOnly.audio.empty());
    EXPECT_FALSE(audioOnly.format.hasVideo);
}

TEST(DashParserPlanTest, AudioOnlyManifests) {
    const DashMPD mpd = read(R"(<MPD mediaPresentationDuration="PT4S"><Period><AdaptationSet contentType="audio">
        <SegmentTemplate media="$RepresentationID$-$Number$.m4s" duration="4"/>
        <Representation id="low" bandwidth="64000"/><Representation id="high" bandwidth="256000"/>
      </AdaptationSet></Period></MPD>)");
    const SegmentPlan best = DashParser::plan(mpd, Selection{}, manifestURL);
    EXPECT_EQ(best.format.id, "audio:low");  // first in document order, not the richest
    EXPECT_EQ(urls(best.audio), std::vector<std::string>{"https://cdn.example/show/low-1.m4s"});
    EXPECT_EQ(DashParser::plan(mpd, select(Selection::Mode::format, std::nullopt, "audio:high"), manifestURL).format.id,
              "audio:high");
    // Here, without any video, the id "nothing" gives the first audio instead of an error, unlike
    // "audio:none" in the mixed manifest.
    EXPECT_EQ(DashParser::plan(mpd, select(Selection::Mode::format, std::nullopt, "nothing"), manifestURL).format.id, "audio:low");
    // A height limit is never met by audio alone, because it needs a video format that reports its
    // height.
    expectBadManifest([&] { DashParser::plan(mpd, select(Selection::Mode::heightLimit, 720), manifestURL); },
                      "no video format with a reported height at or below requested limit");
}

TEST(DashParserPlanTest, RepresentationLookup) {
    // The same id in an audio set and a later video set.
    const DashMPD mpd = read(R"(<MPD mediaPresentationDuration="PT1S"><Period>
      <AdaptationSet contentType="audio"><SegmentList><SegmentURL media="audio.m4s"/></SegmentList><Representation id="1" bandwidth="1"/></AdaptationSet>
      <AdaptationSet contentType="video"><SegmentList><SegmentURL media="video.m4s"/></SegmentList><Representation id="1" bandwidth="1" height="720"/></AdaptationSet>
    </Period></MPD>)");
    const DashPeriod& period = mpd.periods.at(0);
    // Only the part after the colon is matched. The last argument decides between video and audio
    // when both use the same id, which is why "x:1" finds the video one too.
    EXPECT_EQ(DashParser::representation("video:1", period, true)->height, 720);
    EXPECT_EQ(DashParser::representation("audio:1", period, false)->height, std::nullopt);
    EXPECT_EQ(DashParser::representation("x:1", period, true)->height, 720);
    EXPECT_EQ(DashParser::representation("video:2", period, true), std::nullopt);
    // The whole plan must keep the two apart: each track gets its own file despite the shared id.
    const SegmentPlan plan = DashParser::plan(mpd, Selection{}, manifestURL);
    EXPECT_EQ(urls(plan.video), std::vector<std::string>{"https://cdn.example/show/video.m4s"});
    EXPECT_EQ(urls(plan.audio), std::vector<std::string>{"https://cdn.example/show/audio.m4s"});
}

TEST(DashParserPlanTest, HeightLimitNeedsAnUnambiguousRepresentation) {
    // Used twice below, this gives two video representations with the same id, height and
    // bandwidth.
    const std::string set = R"(<AdaptationSet mimeType="video/mp4"><SegmentList><SegmentURL media="s.m4s"/></SegmentList><Representation id="1" bandwidth="1" height="360"/></AdaptationSet>)";
    const DashMPD mpd = read("<MPD><Period>" + set + set + "</Period></MPD>");
    expectBadManifest([&] { DashParser::plan(mpd, select(Selection::Mode::heightLimit, 480), manifestURL); },
                      "DASH selected representation is ambiguous or missing");
    // The best choice does not require a unique match and plans one segment from the same
    // manifest.
    EXPECT_EQ(DashParser::plan(mpd, Selection{}, manifestURL).video.size(), 1u);
}

TEST(DashParserPlanTest, TimelineExpansion) {
    // r counts repeats after the first segment, so r = 2 gives 3 segments, at times 0, 10 and 20,
    // numbered from 7.
    const DashExpansion three = expandOne(templated(timeline({{0, 10, 2}}, 7)));
    EXPECT_EQ(urls(three.media), (std::vector<std::string>{"https://cdn.example/show/7-0.m4s", "https://cdn.example/show/8-10.m4s",
                                                           "https://cdn.example/show/9-20.m4s"}));
    EXPECT_EQ(names(three.media), (std::vector<std::string>{"v_000000.m4s", "v_000001.m4s", "v_000002.m4s"}));
    EXPECT_TRUE(three.inits.empty());

    // r = -1 repeats until the next entry's t: segments of 30 start at 0, 30, 60 and 90. The
    // fourth is kept although it would run past 100, and the next entry makes the fifth.
    const DashExpansion untilNext = expandOne(templated(timeline({{0, 30, -1}, {100, 5, 0}})));
    EXPECT_EQ(urls(untilNext.media).size(), 5u);
    EXPECT_EQ(urls(untilNext.media)[3], "https://cdn.example/show/4-90.m4s");
    EXPECT_EQ(urls(untilNext.media)[4], "https://cdn.example/show/5-100.m4s");

    // A missing t on the first entry means 0. The period of 10 s at timescale 1000 is 10000 units,
    // and 10000 / 3000 rounded up gives 4 segments, the last at 9000.
    const DashRepresentation toEnd = templated(timeline({{std::nullopt, 3000, -1}}, 1, 1000));
    EXPECT_EQ(urls(expandOne(toEnd, 10.0).media).back(), "https://cdn.example/show/4-9000.m4s");
    EXPECT_EQ(expandOne(toEnd, 10.0).media.size(), 4u);

    struct Case {
        DashTemplate t;
        // No value and 0.0 both count as an unknown length.
        std::optional<double> period;
        std::string message;
    };
    // The overflow rows each stand at the edge of int64. A start at the maximum leaves no room for
    // a duration of 1, a timescale of the maximum cannot be multiplied by 10 s, and a startNumber
    // of the maximum leaves no number for the second segment. In the last row, r = 99999 already
    // makes 100000 segments, so the one after it breaks the cap.
    const std::vector<Case> cases = {
        {timeline({{std::nullopt, 3000, -1}}, 1, 1000), std::nullopt, "SegmentTimeline r=-1 requires period duration or next S@t"},
        {timeline({{std::nullopt, 3000, -1}}, 1, 1000), 0.0, "SegmentTimeline r=-1 requires period duration or next S@t"},
        {timeline({{0, 1, -1}, {std::nullopt, 1, 0}}), 10.0, "SegmentTimeline r=-1 requires the next S element to declare t"},
        {timeline({{50, 1, -1}, {50, 1, 0}}), 10.0, "SegmentTimeline end does not follow start"},
        {timeline({{0, 1, -1}}, 1, 9223372036854775807), 10.0, "SegmentTimeline period duration overflow"},
        {timeline({{0, 0, 0}}), 10.0, "invalid SegmentTimeline entry"},
        {timeline({{-1, 1, 0}}), 10.0, "SegmentTimeline t must be non-negative"},
        {timeline({{9223372036854775807, 1, 0}}), 10.0, "SegmentTimeline time overflow"},
        {timeline({{0, 9223372036854775807, -1}, {9223372036854775806, 1, 0}}), 10.0, "SegmentTimeline repeat span overflow"},
        {timeline({{0, 1, 1}}, 9223372036854775807), 10.0, "SegmentTemplate number overflow"},
        {timeline({{0, 1, 99999}, {std::nullopt, 1, 0}}), 10.0, "SegmentTimeline exceeded 100000 segments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expectBadManifest([&] { expandOne(templated(c.t), c.period); }, c.message);
    }
    // The total, not each element, is capped: exactly the cap is accepted.
    EXPECT_EQ(expandOne(templated(timeline({{0, 1, 49999}, {std::nullopt, 1, 49999}}))).media.size(), 100000u);
    // The timeline has two segments and the first output index is already the largest int64, so
    // the second has no index left.
    expectBadManifest([] { DashParser::expand(templated(timeline({{0, 1, 1}})), manifestURL, "v", 9223372036854775807, 1.0); },
                      "SegmentTemplate output index overflow");
}

TEST(DashParserPlanTest, DurationExpansion) {
    DashTemplate t;
    t.media = "$Number%05d$/$Time$.m4s";
    t.initialization = "$RepresentationID$-$Bandwidth$-$Number$-$Time$.mp4";
    t.duration = 4;
    // 10 seconds at 4 per segment are 2.5, rounded up to 3 segments, at times 0, 4 and 8. The last
    // one may reach past the end of the period.
    const DashExpansion e = expandOne(templated(t), 10.0);
    EXPECT_EQ(urls(e.media), (std::vector<std::string>{"https://cdn.example/show/00001/0.m4s", "https://cdn.example/show/00002/4.m4s",
                                                       "https://cdn.example/show/00003/8.m4s"}));
    // $Number$ and $Time$ stay as written in the initialization (percent-encoded as a URL).
    EXPECT_EQ(e.inits.at(0).url, "https://cdn.example/show/r-800-$Number$-$Time$.mp4");
    EXPECT_EQ(e.inits.at(0).outputName, "v_init.mp4");

    // 400000 / 4 is exactly the cap of 100000; one second more rounds up to 100001 and is refused.
    EXPECT_EQ(expandOne(templated(t), 400000.0).media.size(), 100000u);
    expectBadManifest([&] { expandOne(templated(t), 400001.0); }, "SegmentTemplate exceeded 100000 segments");
    expectBadManifest([&] { expandOne(templated(t)); }, "SegmentTemplate duration with no period length");
    // An infinite length is treated like a missing one, because no segment count can be drawn from
    // it.
    expectBadManifest([&] { expandOne(templated(t), std::numeric_limits<double>::infinity()); },
                      "SegmentTemplate duration with no period length");
    // With neither duration nor timeline there is nothing to count segments by, even though the
    // period length is known.
    DashTemplate noDuration = t;
    noDuration.duration.reset();
    expectBadManifest([&] { expandOne(templated(noDuration), 10.0); }, "SegmentTemplate missing timeline and duration");
    DashTemplate badTimescale = t;
    badTimescale.timescale = 0;
    expectBadManifest([&] { expandOne(templated(badTimescale), 10.0); }, "SegmentTemplate timescale must be positive");
    DashTemplate huge = t;
    huge.duration = 9223372036854775807;
    huge.timescale = 1;
    // One segment of an enormous duration is fine; the time of the second would overflow.
    EXPECT_EQ(expandOne(templated(huge), 10.0).media.size(), 1u);
}

TEST(DashParserPlanTest, Substitution) {
    // The first two dollars are an escape, so "Number" behind them is plain text and the dollar
    // after it opens no complete token and stays.
    EXPECT_EQ(DashParser::substitute("seg-$$Number$.m4s", "r", 3, 0, 1), "seg-$Number$.m4s");
    EXPECT_EQ(DashParser::substitute("$Number%05d$", "r", 42, 0, 1), "00042");
    // The width is a minimum: longer numbers are not cut.
    EXPECT_EQ(DashParser::substitute("$Number%05d$", "r", 1234567, 0, 1), "1234567");
    // Widths of 0 and above 32 do not fail here but are ignored, so 7 is written without padding.
    EXPECT_EQ(DashParser::substitute("$Number%00d$|$Number%033d$", "r", 7, 0, 1), "7|7");
    // The number is absent here, so its token is left as written instead of becoming empty. The
    // last two arguments are the time, 90, and the bandwidth, 5000, which may be padded like the
    // number.
    EXPECT_EQ(DashParser::substitute("$RepresentationID$/$Bandwidth%08d$/$Time$/$Number$", "v1", std::nullopt, 90, 5000),
              "v1/00005000/90/$Number$");
}

TEST(DashParserPlanTest, SubstitutionReadsTokensLeftToRightAsTheReaderDoes) {
    // "$$" is an escape only where a token would start; a token's closing "$"
    // is never half of an escape, and what a value brings in is not read again.
    struct Case {
        std::string templateText;
        // Ids that themselves contain a dollar or a token show that inserted text is copied
        // through unread.
        std::string representationId;
        std::string expected;
    };
    // "$$$Number$$$$Time$" reads as an escape, the number 42, an escape and the time 7, giving
    // "$42$7". Text that is no complete token, such as "$Number" or the last dollar of "$$$", is
    // kept as it stands, where the parser's validation would refuse it.
    for (const Case& c : std::vector<Case>{
             {"s$Number%05d$$$.m4s", "r", "s00042$.m4s"},
             {"s$Number$$$", "r", "s42$"},
             {"$$$Number$$$$Time$", "r", "$42$7"},
             {"$$$$", "r", "$$"},
             {"a$$b$$", "r", "a$b$"},
             {"$RepresentationID$$$$Bandwidth$", "r", "r$5"},
             {"$RepresentationID$-$Number$", "x$Number$", "x$Number$-42"},
             {"$RepresentationID$-$Number$", "$", "$-42"},
             {"$$$", "r", "$$"},
             {"$Number", "r", "$Number"},
             {"$RepresentationID%02d$/$Number$", "r", "$RepresentationID%02d$/42"},
         }) {
        SCOPED_TRACE(c.templateText);
        EXPECT_EQ(DashParser::substitute(c.templateText, c.representationId, 42, 7, 5), c.expected);
    }
}

TEST(DashParserPlanTest, SubstitutionAgreesWithThePatternSearch) {
    // Identifiers with a width are replaced exactly where the pattern search
    // finds them, with the same width rule.
    const Regex number(R"(\$Number(%0(\d+)d)?\$)");
    // Broken tokens are listed beside valid ones because both methods must also agree on what to
    // leave alone. In "x$Number$Number$" the first token uses up the middle dollar, so the result
    // is x42Number$.
    for (const std::string t : {"$Number$", "a$Number%05d$b$Number$", "$Number%0d$", "$Number%05d", "$Number%033d$",
                                "$Number%00005d$", "$Number%01d$", "x$Number$Number$", "$Number%05d$x$", "$Numbers$",
                                "$Number%05x$", "$Number%099999999999d$", "$Number%5d$"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(DashParser::substitute(t, "r", 42, std::nullopt, 1), DashParser::replaceTokenMatches(t, number, 42));
    }
    // The pattern's \d takes any decimal digit; a width is ASCII digits only,
    // as the reader demands, so this token is left as written.
    const std::string arabicIndicWidth = "\xd9\xa3$Number%0\xd9\xa3" "d$";
    EXPECT_EQ(DashParser::substitute(arabicIndicWidth, "r", 42, std::nullopt, 1), arabicIndicWidth);
}

TEST(DashParserPlanTest, IdentifierFollowedByAnEscapedDollarNumbersEverySegment) {
    const DashMPD mpd = read(R"(<MPD mediaPresentationDuration="PT12S"><Period><AdaptationSet contentType="video">)"
                             R"(<Representation id="r" bandwidth="1" height="2">)"
                             R"(<SegmentTemplate media="s$Number%05d$$$.m4s" duration="4"/></Representation>)"
                             R"(</AdaptationSet></Period></MPD>)");
    // Runs the pattern through parsing, planning and substitution together. 12 seconds at 4 give 3
    // segments, and if the token's closing dollar were taken as half of an escape, the number
    // would not be filled in and the URLs would be the same.
    EXPECT_EQ(urls(DashParser::plan(mpd, Selection{}, manifestURL).video),
              (std::vector<std::string>{"https://cdn.example/show/s00001$.m4s", "https://cdn.example/show/s00002$.m4s",
                                        "https://cdn.example/show/s00003$.m4s"}));
}

TEST(DashParserPlanTest, ListAndBaseExpansion) {
    DashRepresentation listed;
    listed.id = "r";
    listed.segmentList = DashSegmentList{"init.mp4", {"$RepresentationID$.m4s", "https://other.example/b.m4s"}};
    listed.segmentTemplate = timeline({{0, 1, 0}});  // the list wins
    // No base URL is set on this representation, so list entries resolve against the manifest URL
    // passed to expand. Tokens in them are not replaced.
    const DashExpansion e = expandOne(listed);
    EXPECT_EQ(urls(e.inits), std::vector<std::string>{"https://cdn.example/show/init.mp4"});
    EXPECT_EQ(urls(e.media), (std::vector<std::string>{"https://cdn.example/show/$RepresentationID$.m4s",
                                                       "https://other.example/b.m4s"}));
    listed.segmentList->media.clear();
    expectBadManifest([&] { expandOne(listed); }, "SegmentList has no media segments for r");

    DashRepresentation based;
    based.id = "b";
    based.baseURL = *Url::parse("https://cdn.example/show/file.mp4");
    based.segmentBase = DashSegmentBase{std::nullopt, HlsByteRange{400, 800}, std::nullopt};
    const DashExpansion placeholder = DashParser::expand(based, manifestURL, "v", 0, std::nullopt);
    EXPECT_TRUE(placeholder.inits.empty());
    ASSERT_EQ(placeholder.media.size(), 1u);
    // The index starts at 800 and is 400 bytes long, so the range runs from the start of the file
    // to 800 + 400 = 1200 and covers the index and what precedes it.
    EXPECT_EQ(placeholder.media[0].byteRange, (HlsByteRange{0, 1200}));
    // The expected size is 0 and not the 1200 of the range, so it must not be read as the length
    // of this segment.
    EXPECT_EQ(placeholder.media[0].expectedBytes, 0);
    EXPECT_EQ(placeholder.media[0].outputName, "v_000000.bin");
    EXPECT_EQ(placeholder.media[0].url, based.baseURL->toString());

    based.segmentBase->initializationRange = HlsByteRange{800, 0};
    based.segmentBase->sourceURL = "init.mp4";
    based.segmentBase->indexRange.reset();
    // Without an index range, the media segment is the whole file and has no byte range. The init
    // segment takes its expected size of 800 from its own range, and its source resolves beside
    // file.mp4.
    const DashExpansion whole = DashParser::expand(based, manifestURL, "a", 0, std::nullopt);
    EXPECT_EQ(whole.inits.at(0).url, "https://cdn.example/show/init.mp4");
    EXPECT_EQ(whole.inits.at(0).expectedBytes, 800);
    EXPECT_EQ(whole.inits.at(0).outputName, "a_init.mp4");
    EXPECT_EQ(whole.media.at(0).byteRange, std::nullopt);
    EXPECT_EQ(whole.media.at(0).outputName, "a_000000.bin");

    based.baseURL.reset();
    based.segmentBase->sourceURL.reset();
    // Unlike a list, a SegmentBase does not fall back to the manifest URL, since its base must
    // name the media file itself.
    expectBadManifest([&] { expandOne(based); }, "SegmentBase requires BaseURL");
    based.segmentBase.reset();
    expectBadManifest([&] { expandOne(based); }, "unknown DASH addressing for b");
    based.baseURL = manifestURL;
    // 9223372036854775806 + 2 is one above the int64 limit, so the end of the index cannot be
    // computed.
    based.segmentBase = DashSegmentBase{std::nullopt, HlsByteRange{2, 9223372036854775806}, std::nullopt};
    expectBadManifest([&] { expandOne(based); }, "SegmentBase index range overflow");
}

TEST(DashParserPlanTest, RepresentationWithoutAddressingProducesNoSegments) {
    const DashMPD mpd = read(R"(<MPD><Period><AdaptationSet contentType="text"><Representation id="t" bandwidth="1"/></AdaptationSet></Period></MPD>)");
    // The parser accepts a representation without addressing. As the manifest holds only text,
    // planning finds neither video nor audio to expand and refuses the empty result.
    expectBadManifest([&] { DashParser::plan(mpd, Selection{}, manifestURL); }, "DASH produced no segments");
}

}  // namespace
}  // namespace tavro
