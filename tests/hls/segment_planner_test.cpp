/*
 * Feeds small hand-written playlists through HlsParser and checks the plan that SegmentPlanner
 * builds from them: piece names, URLs, byte ranges, keys, sequence numbers and the chosen format.
 * Nothing is fetched, so the URLs serve just as text to resolve and compare. A lone media playlist
 * goes straight to planHLS, by way of planBare or planError. With a master playlist there are two
 * steps: requiredPlaylists names the media playlists to load, then planHLS takes them back in a
 * map keyed by URL text. Refusals arrive as EngineError and are compared by code or message.
 */
#include "core/hls/segment_planner.h"

#include <gtest/gtest.h>

#include "core/hls/hls_parser.h"
#include "core/model/engine_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// Base for the relative references in master bodies: video/1080.m3u8 resolves to
// /m/video/1080.m3u8 on the same host. The expected URLs below depend on this folder.
const Url kMasterUrl = *Url::parse("https://cdn.example.com/m/master.m3u8");

// Dereferences the parse result without a check, so pass only text that is a valid URL.
Url url(const std::string& text) { return *Url::parse(text); }

// Adds the #EXTM3U header itself, so bodies must leave it out. A body that parses as a media
// playlist makes std::get throw std::bad_variant_access, which fails the test.
HlsMaster master(const std::string& body) {
    return std::get<HlsMaster>(HlsParser::parse("#EXTM3U\n" + body, kMasterUrl));
}

// The second argument is the playlist's own address, against which its segment references resolve.
// Pass it when two playlists share a body but must yield different segment URLs.
HlsMedia media(const std::string& body, const std::string& at = "https://cdn.example.com/m/v.m3u8") {
    return std::get<HlsMedia>(HlsParser::parse("#EXTM3U\n" + body, url(at)));
}

std::vector<std::string> names(const std::vector<PlannedSegment>& pieces) {
    std::vector<std::string> out;
    for (const auto& p : pieces) out.push_back(p.outputName);
    return out;
}

// A default Selection; with the master below it picks the 1080 variant.
const Selection kBest{};
const Selection kAudioOnly{Selection::Mode::audioOnly, {}, {}};

// (code, message) of a bare-playlist plan; ("", "") when it plans.
std::pair<std::string, std::string> planError(const HlsMedia& m, const Selection& s = kBest) {
    try {
        // The plan is dropped, as only a throw matters here. Anything other than an EngineError
        // passes through and fails the test.
        SegmentPlanner::planHLS(std::nullopt, m, std::nullopt, s, kMasterUrl);
    } catch (const EngineError& e) {
        return {e.code(), e.message()};
    }
    // Two empty strings mean the plan succeeded, which lets one case table hold accepted and
    // refused playlists alike.
    return {};
}

SegmentPlan planBare(const HlsMedia& m, const Selection& s = kBest) {
    return SegmentPlanner::planHLS(std::nullopt, m, std::nullopt, s, kMasterUrl);
}

TEST(SegmentPlannerTest, MediaPlaylistAlone) {
    // Names count from 0 while sequence numbers count from the playlist's own start, so the three
    // entries are numbered 0, 1, 2 in their names but 10, 11, 12 as media sequences.
    const SegmentPlan plan = planBare(media(
        "#EXT-X-MEDIA-SEQUENCE:10\nseg0.ts\nseg1.TS?x=1#frag\nseg2\n#EXT-X-ENDLIST\n"));
    // The extension comes from the path alone and keeps its case; the query and fragment of the
    // second entry play no part, and an entry with no extension gets "bin".
    EXPECT_EQ(names(plan.video), (std::vector<std::string>{"v_000000.ts", "v_000001.TS", "v_000002.bin"}));
    ASSERT_EQ(plan.video.size(), 3u);
    EXPECT_EQ(plan.video[0].mediaSequence, 10);
    EXPECT_EQ(plan.video[2].mediaSequence, 12);
    // The fetch URL, unlike the output name, keeps its query and fragment.
    EXPECT_EQ(plan.video[1].url, "https://cdn.example.com/m/seg1.TS?x=1#frag");
    EXPECT_TRUE(plan.audio.empty());
    EXPECT_TRUE(plan.initSegments.empty());
    EXPECT_EQ(plan.format, SegmentPlanner::mediaFormat());
    EXPECT_EQ(plan.format.id, "media");

    // For a lone playlist the selection decides the track: audioOnly puts the pieces under audio
    // with the a_ prefix and leaves video empty.
    const SegmentPlan audioPlan = planBare(media("a.aac\n#EXT-X-ENDLIST\n"), kAudioOnly);
    EXPECT_EQ(names(audioPlan.audio), std::vector<std::string>{"a_000000.aac"});
    EXPECT_TRUE(audioPlan.video.empty());

    // A lone playlist offers a single format, so even a format id that matches nothing still
    // plans.
    const Selection byFormat{Selection::Mode::format, {}, "anything"};
    EXPECT_EQ(planBare(media("a.ts\n#EXT-X-ENDLIST\n"), byFormat).format.id, "media");
    // A height limit is refused rather than ignored, because a media playlist says nothing about
    // its height and the limit could not be honoured.
    EXPECT_EQ(planError(media("a.ts\n#EXT-X-ENDLIST\n"), Selection{Selection::Mode::heightLimit, 720, {}}),
              std::make_pair(std::string("badManifest"),
                             std::string("media playlist has no reported video height")));
}

TEST(SegmentPlannerTest, OutputNamesNeverCarryPathsOrLongText) {
    // The extension is the text after the last dot of the last path segment, kept if it is one to
    // eight plain characters; otherwise it becomes "bin". So a.tar.gz gives "gz", eight letters
    // pass and nine do not, and a percent escape or a hyphen is enough to fall back. A leading dot
    // starts a hidden name, not an extension.
    const struct {
        std::string reference;
        std::string extension;
    } cases[] = {
        {"a.ts", "ts"},
        {"a.M4S", "M4S"},
        {"a.mp4?x=.y/z", "mp4"},
        {"a.tar.gz", "gz"},
        {"noext", "bin"},
        {"trailingdot.", "bin"},
        {".hidden", "bin"},
        {"a.%2F..%2Fetc", "bin"},
        {"a.t%00s", "bin"},
        {"a.abcdefgh", "abcdefgh"},
        {"a.abcdefghi", "bin"},
        {"a.t-s", "bin"},
        {"dir.d/", "d"},  // the last segment of a folder path, as Url reads it
        {"a.%E2%82%AC", "bin"},
    };
    for (const auto& c : cases) {
        // The reference is resolved first so that the extension is read from a full URL, in the
        // same form the planner meets.
        const Url u = HlsParser::resolve(c.reference, kMasterUrl);
        EXPECT_EQ(SegmentPlanner::outputExtension(u.toString()), c.extension) << c.reference;
    }
}

TEST(SegmentPlannerTest, MediaChecksInOrder) {
    // Several rows break two rules at once, and the expected message shows which check comes
    // first. SAMPLE-AES without an end tag is reported as live, not as drm; SAMPLE-AES on fMP4
    // without a map is reported as the missing map. In the row with KEYFORMAT "other" the segments
    // are clear again through METHOD=NONE, yet the key in force at the map still leads to drm, and
    // that comes before the missing IV. Moving a check in the planner changes these answers.
    const struct {
        std::string body;
        std::string code;
        std::string message;
    } cases[] = {
        {"#EXT-X-PLAYLIST-TYPE:VOD\na.ts\n", "", ""},
        {"#EXT-X-PLAYLIST-TYPE:EVENT\na.ts\n", "live", "playlist is live"},
        {"a.ts\n", "live", "playlist is live"},
        {"#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\na.ts\n", "live", "playlist is live"},
        {"part.M4S\n#EXT-X-ENDLIST\n", "badManifest", "fMP4 playlist missing EXT-X-MAP"},
        {"#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\na.m4s\n#EXT-X-ENDLIST\n", "badManifest",
         "fMP4 playlist missing EXT-X-MAP"},
        {"a.ts\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\",KEYFORMAT=\"com.x\"\nb.ts\n#EXT-X-ENDLIST\n",
         "drm", "SAMPLE-AES com.x"},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-MAP:URI=\"i.mp4\"\na.m4s\n#EXT-X-ENDLIST\n",
         "badManifest", "AES-128 EXT-X-MAP requires an explicit IV"},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"other\"\n#EXT-X-MAP:URI=\"i.mp4\"\n"
         "#EXT-X-KEY:METHOD=NONE\na.m4s\n#EXT-X-ENDLIST\n",
         "drm", "AES-128 other"},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x1\n#EXT-X-MAP:URI=\"i.mp4\"\na.m4s\n#EXT-X-ENDLIST\n", "", ""},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\na.ts\nb.ts\n#EXT-X-ENDLIST\n", "", ""},
    };
    for (const auto& c : cases) {
        // The body is printed on a mismatch, since the rows have no other label.
        EXPECT_EQ(planError(media(c.body)), std::make_pair(c.code, c.message)) << c.body;
    }
}

TEST(SegmentPlannerTest, MapAndAesPieces) {
    // The map stands before the key line, so the init segment is clear while both parts are
    // encrypted. Swapping the two lines would put the map under a key without an IV, which the
    // planner refuses.
    const SegmentPlan plan = planBare(media(
        "#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\npart.M4S\npart2.M4S\n#EXT-X-ENDLIST\n"));
    ASSERT_EQ(plan.initSegments.size(), 1u);
    const PlannedSegment& init = plan.initSegments[0];
    EXPECT_EQ(init.outputName, "v_init.mp4");
    // Length comes first, then offset: BYTERANGE 720@0 is 720 bytes from the start of the file.
    // The same length becomes the expected size of the fetched body.
    EXPECT_EQ(init.byteRange, (HlsByteRange{720, 0}));
    EXPECT_EQ(init.expectedBytes, 720);
    EXPECT_EQ(init.mediaSequence, 0);
    EXPECT_TRUE(init.key.isNone());
    EXPECT_EQ(names(plan.video), (std::vector<std::string>{"v_000000.M4S", "v_000001.M4S"}));
    const HlsKey::Aes128* key = plan.video[1].key.asAes128();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->uri, url("https://cdn.example.com/m/key.bin"));
    // The second part is 7 + 1. With no IV in the key line this number also yields the IV, so a
    // wrong count would break decryption.
    EXPECT_EQ(plan.video[1].mediaSequence, 8);
    // The pieces under one key hold one record between them.
    EXPECT_EQ(&*plan.video[0].key, &*plan.video[1].key);
}

TEST(SegmentPlannerTest, SequenceOverflowOfHandBuiltRecordsFailsCleanly) {
    HlsMedia m = media("a.ts\nb.ts\n#EXT-X-ENDLIST\n");
    // Set on the record directly, after parsing. The first segment takes the largest 64-bit value
    // and the second would need one more, so the planner has to notice before adding.
    m.mediaSequence = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(planError(m).first, "badManifest");
}

// Shared by the master tests. The 1080 variant has an audio group and a subtitle group whose first
// renditions carry a URI. The 360 variant points to groups whose first rendition has none although
// a later one does, which tells "first rendition" apart from "first rendition with a URI".
const char* kMaster =
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",LANGUAGE=\"en\",URI=\"audio/en.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"first-no-uri\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"first-no-uri\",URI=\"audio/late.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",URI=\"subs/en.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",URI=\"subs/de.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"nosubs\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"nosubs\",URI=\"subs/x.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080,CODECS=\"avc1.64001f\",AUDIO=\"aud\",SUBTITLES=\"subs\"\n"
    "video/1080.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=1000000,RESOLUTION=640x360,AUDIO=\"first-no-uri\",SUBTITLES=\"nosubs\"\n"
    "video/360.m3u8\n";

// The references are relative, so one body can stand for both the video and the audio playlist and
// still give distinct URLs.
const char* kFmp4Body = "#EXT-X-MAP:URI=\"init.mp4\"\ns0.m4s\ns1.m4s\n#EXT-X-ENDLIST\n";

TEST(SegmentPlannerTest, VariantWithSeparateAudioAndSubtitles) {
    const HlsMaster m = master(kMaster);
    const auto urls = SegmentPlanner::requiredPlaylists(m, kBest);
    // Video comes first, then audio. The subtitle playlist is not among the URLs to load, although
    // the plan lists it later.
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0], url("https://cdn.example.com/m/video/1080.m3u8"));
    EXPECT_EQ(urls[1], url("https://cdn.example.com/m/audio/en.m3u8"));

    SegmentPlanner::MediaByUrl byUrl;
    // The planner finds a playlist by the text of its URL, so the key must be the toString() of
    // what requiredPlaylists returned.
    byUrl[urls[0].toString()] = media(kFmp4Body, urls[0].toString());
    byUrl[urls[1].toString()] = media(kFmp4Body, urls[1].toString());
    const SegmentPlan plan = SegmentPlanner::planHLS(m, byUrl, kBest);
    // Init segments of both tracks share one list, and the first letter of the name tells them
    // apart.
    EXPECT_EQ(names(plan.initSegments), (std::vector<std::string>{"v_init.mp4", "a_init.mp4"}));
    EXPECT_EQ(names(plan.video), (std::vector<std::string>{"v_000000.m4s", "v_000001.m4s"}));
    EXPECT_EQ(names(plan.audio), (std::vector<std::string>{"a_000000.m4s", "a_000001.m4s"}));
    EXPECT_EQ(plan.audio[0].url, "https://cdn.example.com/m/audio/s0.m4s");
    // Of the two renditions in "subs" just the first is planned, and its piece points at the
    // subtitle playlist itself.
    ASSERT_EQ(plan.subtitles.size(), 1u);
    EXPECT_EQ(plan.subtitles[0].outputName, "subs.vtt");
    EXPECT_EQ(plan.subtitles[0].url, "https://cdn.example.com/m/subs/en.m3u8");
    EXPECT_EQ(plan.format.id, "video:1080+audio:aud");

    // Without the audio playlist the plan has no separate audio; without the
    // video playlist it fails.
    SegmentPlanner::MediaByUrl videoOnly;
    // The two halves are left out in turn because they are treated differently: audio is dropped
    // quietly, video is required.
    videoOnly[urls[0].toString()] = byUrl[urls[0].toString()];
    EXPECT_TRUE(SegmentPlanner::planHLS(m, videoOnly, kBest).audio.empty());
    SegmentPlanner::MediaByUrl audioOnly;
    audioOnly[urls[1].toString()] = byUrl[urls[1].toString()];
    try {
        SegmentPlanner::planHLS(m, audioOnly, kBest);
        // Reached only if planHLS did not throw. ADD_FAILURE records the failure without throwing,
        // so the catch below does not swallow it.
        ADD_FAILURE() << "planned without the video playlist";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.message(), "video playlist missing");
    }
}

TEST(SegmentPlannerTest, OnlyTheFirstRenditionOfAGroupCounts) {
    const HlsMaster m = master(kMaster);
    // Of the two variants, 1080 and 360, only the second is at or below 360.
    const Selection low{Selection::Mode::height, 360, {}};
    const auto urls = SegmentPlanner::requiredPlaylists(m, low);
    // One URL, not two: the first rendition of the audio group has no URI, so the later one with a
    // URI is not asked for.
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], url("https://cdn.example.com/m/video/360.m3u8"));
    SegmentPlanner::MediaByUrl byUrl;
    byUrl[urls[0].toString()] = media("a.ts\n#EXT-X-ENDLIST\n");
    const SegmentPlan plan = SegmentPlanner::planHLS(m, byUrl, low);
    EXPECT_TRUE(plan.subtitles.empty());  // first "nosubs" rendition has no URI
    EXPECT_TRUE(plan.audio.empty());
}

TEST(SegmentPlannerTest, AudioGroupAlone) {
    const HlsMaster m = master(kMaster);
    const auto urls = SegmentPlanner::requiredPlaylists(m, kAudioOnly);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], url("https://cdn.example.com/m/audio/en.m3u8"));
    SegmentPlanner::MediaByUrl byUrl;
    // Parsed at the default address rather than its own, which is enough here because the checks
    // look at names and counts, not at segment URLs.
    byUrl[urls[0].toString()] = media(kFmp4Body);
    const SegmentPlan plan = SegmentPlanner::planHLS(m, byUrl, kAudioOnly);
    EXPECT_EQ(plan.format.id, "audio:aud");
    EXPECT_EQ(names(plan.initSegments), std::vector<std::string>{"a_init.mp4"});
    EXPECT_TRUE(plan.video.empty());
    EXPECT_EQ(plan.audio.size(), 2u);
    try {
        // An empty map. For an audio selection the audio playlist is the main track, so its
        // absence is an error, unlike the missing audio beside a video.
        SegmentPlanner::planHLS(m, {}, kAudioOnly);
        ADD_FAILURE() << "planned without the audio playlist";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.message(), "audio playlist missing");
    }
}

TEST(SegmentPlannerTest, GivenPlaylistsWithAMaster) {
    const HlsMaster m = master(kMaster);
    // This form takes the video and audio playlists directly instead of a map. The master still
    // supplies the format and the subtitles, hence the one subtitle piece at the end.
    const SegmentPlan plan = SegmentPlanner::planHLS(m, media("v.ts\n#EXT-X-ENDLIST\n"),
                                                     media("a.aac\n#EXT-X-ENDLIST\n"), kBest, kMasterUrl);
    EXPECT_EQ(names(plan.video), std::vector<std::string>{"v_000000.ts"});
    EXPECT_EQ(names(plan.audio), std::vector<std::string>{"a_000000.aac"});
    EXPECT_EQ(plan.subtitles.size(), 1u);
}

TEST(SegmentPlannerTest, PickErrorsPropagate) {
    const HlsMaster m = master(kMaster);
    try {
        // The picker's error surfaces already at this first step, before any playlist would be
        // loaded, and its message arrives unchanged.
        SegmentPlanner::requiredPlaylists(m, Selection{Selection::Mode::format, {}, "video:9"});
        ADD_FAILURE();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.message(), "unknown format video:9");
    }
}

}  // namespace
}  // namespace tavro
