/*
 * Checks the two halves of TrackPicker: formats() turns a master playlist into a list of formats
 * with ids, codecs and track flags, and pick() chooses one of them for a Selection. The first
 * tests parse small master playlists, while the later ones build Format records by hand, so that
 * height, bandwidth and flags can be set freely. Order in the list matters throughout, because
 * ties go to the earlier entry. Refusals are EngineErrors with the code badManifest, told apart by
 * their message.
 */
#include "core/hls/track_picker.h"

#include <gtest/gtest.h>

#include "core/hls/hls_parser.h"
#include "core/model/engine_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

const Url kBase = *Url::parse("https://cdn.example.com/master.m3u8");

// Adds the header line itself; a body that parses as a media playlist makes std::get throw.
HlsMaster master(const std::string& body) {
    return std::get<HlsMaster>(HlsParser::parse("#EXTM3U\n" + body, kBase));
}

std::vector<std::string> ids(const std::vector<Format>& formats) {
    std::vector<std::string> out;
    for (const auto& f : formats) out.push_back(f.id);
    return out;
}

// With hasAudio left at true this is a muxed format; pass false for video that has no sound of its
// own.
Format video(std::string id, std::optional<std::int64_t> height, std::optional<std::int64_t> bandwidth,
             bool hasAudio = true) {
    Format f;
    f.id = std::move(id);
    f.kind = MediaKind::hls;
    f.height = height;
    f.bandwidth = bandwidth;
    f.hasVideo = true;
    f.hasAudio = hasAudio;
    return f;
}

// hasVideo and the height keep their defaults, which is what makes this an audio format to the
// picker.
Format audio(std::string id, std::optional<std::int64_t> bandwidth) {
    Format f;
    f.id = std::move(id);
    f.kind = MediaKind::hls;
    f.bandwidth = bandwidth;
    f.hasAudio = true;
    return f;
}

// Also checks the error code, so callers compare just the message. An empty result means that
// pick() found a format.
std::string pickError(const std::vector<Format>& formats, const Selection& selection) {
    try {
        TrackPicker::pick(formats, selection);
    } catch (const EngineError& e) {
        EXPECT_EQ(e.code(), "badManifest");
        return e.message();
    }
    return {};
}

// Two languages in one group. They yield a single format, described by the first rendition, hence
// the language "en" below.
const char* kAudioGroup =
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",LANGUAGE=\"en\",URI=\"en.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",LANGUAGE=\"de\",URI=\"de.m3u8\"\n";

TEST(TrackPickerTest, FormatsOfVariantsAndAudioGroups) {
    const auto formats = TrackPicker::formats(master(
        std::string(kAudioGroup) +
        "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720,CODECS=\"avc1.64001f,mp4a.40.2\",AUDIO=\"aac\"\n"
        "720.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080,CODECS=\"avc1.64001f,mp4a.40.2\",AUDIO=\"aac\"\n"
        "1080.m3u8\n"));
    // Variants keep the order of the playlist, not of quality, and audio groups follow after them.
    EXPECT_EQ(ids(formats), (std::vector<std::string>{"video:720+audio:aac", "video:1080+audio:aac", "audio:aac"}));
    EXPECT_TRUE(formats[0].hasAudio);
    EXPECT_EQ(formats[0].videoCodec, "avc1.64001f");
    EXPECT_EQ(formats[0].audioCodec, "mp4a.40.2");
    EXPECT_EQ(formats[1].width, 1920);
    EXPECT_EQ(formats[2].language, "en");
    EXPECT_FALSE(formats[2].hasVideo);
    // A media tag states no bandwidth, so the field stays unset instead of becoming 0.
    EXPECT_EQ(formats[2].bandwidth, std::nullopt);

    const auto videoOnly = TrackPicker::formats(master(
        std::string(kAudioGroup) +
        "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720,CODECS=\"avc1.64001f\",AUDIO=\"aac\"\n720.m3u8\n"));
    // The codec list names no audio and the sound lies in a separate playlist, so the variant
    // itself is silent.
    EXPECT_FALSE(videoOnly[0].hasAudio);
}

TEST(TrackPickerTest, VariantFormatDetails) {
    const auto formats = TrackPicker::formats(master(
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"nouri\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"late\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"late\",URI=\"late.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=800000,AUDIO=\"late\"\nnores.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\naudio-only-variant.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=2x2,CODECS=\" hvc1.2.4.L120.90 ,\tec-3 \"\nh.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=2,RESOLUTION=4x4,CODECS=\"AVC1.4d401e\",AUDIO=\"nouri\"\nu.m3u8\n"));
    // An id uses the height, or the bandwidth when no resolution is given, so the first two end in
    // 800000 and 64000. The group "nouri" yields no audio format as none of its renditions has a
    // URI, while "late" yields one through its second rendition.
    EXPECT_EQ(ids(formats), (std::vector<std::string>{"video:800000", "video:64000", "video:2", "video:4",
                                                      "audio:late"}));
    EXPECT_EQ(formats[0].height, std::nullopt);
    EXPECT_FALSE(formats[0].hasAudio);  // separate audio, no audio codec
    // A variant counts as video even when its codec list names audio alone.
    EXPECT_TRUE(formats[1].hasVideo);
    EXPECT_EQ(formats[1].videoCodec, std::nullopt);
    EXPECT_EQ(formats[1].audioCodec, "mp4a.40.2");
    EXPECT_TRUE(formats[1].hasAudio);
    // Spaces and tabs around the names in the codec list are trimmed.
    EXPECT_EQ(formats[2].videoCodec, "hvc1.2.4.L120.90");
    EXPECT_EQ(formats[2].audioCodec, "ec-3");
    EXPECT_EQ(formats[3].videoCodec, std::nullopt);  // case-sensitive prefix
    EXPECT_TRUE(formats[3].hasAudio);                // group without URI: not separate
}

TEST(TrackPickerTest, IdsAreUniqueSoEveryVariantIsSelectable) {
    const auto formats = TrackPicker::formats(master(
        "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720\na.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=4000000,RESOLUTION=1280x720\nb.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=4000000,RESOLUTION=1280x720\nc.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=720\nd.m3u8\n"));
    // The first variant keeps the plain id. The second clashes and gets its bandwidth, the third
    // clashes again and gets the counter 2. The last has no resolution, so its bandwidth of 720
    // also gives "video:720", and the same step turns it into "video:720-720".
    EXPECT_EQ(ids(formats), (std::vector<std::string>{"video:720", "video:720-4000000",
                                                      "video:720-4000000-2", "video:720-720"}));
    for (const auto& f : formats) {
        Selection s{Selection::Mode::format, std::nullopt, f.id};
        // Compares whole formats, so an id that led to a twin with another bandwidth would fail.
        EXPECT_EQ(TrackPicker::pick(formats, s), f);
    }
}

TEST(TrackPickerTest, Best) {
    EXPECT_EQ(pickError({}, Selection{}), "no formats");
    const std::vector<Format> three = {video("a", 1080, 4000000), video("b", 1080, 6000000),
                                       video("c", 1080, 6000000)};
    // Height ties at 1080, so bandwidth decides and "a" drops out; "b" and "c" are equal and the
    // earlier one wins.
    EXPECT_EQ(TrackPicker::pick(three, Selection{}).id, "b");
    const std::vector<Format> audios = {audio("x", 1), audio("y", 9)};
    // With no video in the list the first entry is taken, whatever its bandwidth.
    EXPECT_EQ(TrackPicker::pick(audios, Selection{}).id, "x");
}

TEST(TrackPickerTest, Height) {
    const std::vector<Format> list = {video("1080", 1080, 5000000), video("720", 720, 2000000),
                                      video("480", 480, 900000), video("none", std::nullopt, 9000000)};
    Selection s{Selection::Mode::height, 720, std::nullopt};
    EXPECT_EQ(TrackPicker::pick(list, s).id, "720");
    s.height = 360;
    EXPECT_EQ(TrackPicker::pick(list, s).id, "none");  // no height counts as 0
    // Nothing here fits under 360 and no entry lacks a height, so the pick fails instead of going
    // above the request.
    EXPECT_EQ(pickError({video("1080", 1080, 1), video("720", 720, 1)}, s),
              "no video format at or below requested height");
    // The height is disregarded when the list has no video at all.
    EXPECT_EQ(TrackPicker::pick({audio("x", 1), audio("y", 2)}, s).id, "x");
    s.height.reset();
    EXPECT_EQ(pickError(list, s), "height selection missing height");
}

TEST(TrackPickerTest, HeightLimit) {
    const std::vector<Format> list = {video("2160", 2160, 1), video("720", 720, 1),
                                      video("none", std::nullopt, 9)};
    // The limit may be at most 16384, may not be 0 or missing, and may not come with a format id,
    // not even a fitting one. With 719 the 720 entry is too tall and the one without a height does
    // not count, unlike in height mode, so nothing is left.
    const struct {
        std::optional<std::int64_t> height;
        std::optional<std::string> formatId;
        std::string expected;  // id, or the error
    } cases[] = {
        {16384, std::nullopt, "2160"},
        {720, std::nullopt, "720"},
        {16385, std::nullopt, "invalid explicit height limit"},
        {0, std::nullopt, "invalid explicit height limit"},
        {std::nullopt, std::nullopt, "invalid explicit height limit"},
        {720, "720", "invalid explicit height limit"},
        {719, std::nullopt, "no video format with a reported height at or below requested limit"},
    };
    for (const auto& c : cases) {
        const Selection s{Selection::Mode::heightLimit, c.height, c.formatId};
        const std::string error = pickError(list, s);
        // pick() runs again only when the first call gave no error, since it would throw
        // otherwise.
        EXPECT_EQ(error.empty() ? TrackPicker::pick(list, s).id : error, c.expected);
    }
    EXPECT_EQ(pickError({video("none", std::nullopt, 1)}, Selection{Selection::Mode::heightLimit, 720, {}}),
              "no video format with a reported height at or below requested limit");
}

TEST(TrackPickerTest, FormatAndAudioOnly) {
    const std::vector<Format> twins = {video("video:720", 720, 1), video("video:720", 720, 2)};
    // For equal ids the first entry wins, here the one with bandwidth 1.
    EXPECT_EQ(TrackPicker::pick(twins, Selection{Selection::Mode::format, {}, "video:720"}).bandwidth, 1);
    EXPECT_EQ(pickError(twins, Selection{Selection::Mode::format, {}, "video:999"}), "unknown format video:999");
    // A missing id is treated as empty text, which leaves the message with a trailing space.
    EXPECT_EQ(pickError(twins, Selection{Selection::Mode::format, {}, {}}), "unknown format ");

    const Selection audioOnly{Selection::Mode::audioOnly, {}, {}};
    // A pure audio format is preferred even with unknown bandwidth beside a large muxed one.
    EXPECT_EQ(TrackPicker::pick({video("muxed", 720, 5000000), audio("aud", std::nullopt)}, audioOnly).id, "aud");
    // Without a pure audio format the muxed one with the highest bandwidth is chosen; its lower
    // height does not matter.
    EXPECT_EQ(TrackPicker::pick({video("m1", 720, 1), video("m2", 480, 3)}, audioOnly).id, "m2");
    EXPECT_EQ(pickError({video("v", 720, 1, false)}, audioOnly), "no audio format");
}

}  // namespace
}  // namespace tavro
