/*
 * Feeds the extractor's JSON for one page to the reader and checks the formats and subtitle tracks
 * that come out, or the kind of error raised. Most inputs are built in code and serialized, so a
 * case can differ from a valid dump in a single field. Refusals are compared by error kind, with
 * an empty value meaning that the dump was accepted. A dump without usable formats is no refusal:
 * it yields one format standing for the page.
 */
#include "core/extract/extractor_dump.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/model/engine_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Case = EngineError::Case;
using nlohmann::json;

// The one format expected when a page lists nothing usable. The other fields keep their defaults,
// so comparing whole formats also shows that no size, codec or bandwidth was made up.
Format pageFormat() {
    Format format;
    format.id = "page";
    format.kind = MediaKind::page;
    format.hasAudio = true;
    format.hasVideo = true;
    return format;
}

// Reduces a run to its error kind, or to nothing when the dump is accepted. Exceptions other than
// EngineError pass through and fail the test.
std::optional<Case> failureOf(const std::string& dump) {
    try {
        ExtractorDump::probeResult(dump);
    } catch (const EngineError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(ExtractorDumpTest, ReadsFormatsInDumpOrder) {
    // Three of the five formats survive. "sb0" has neither video nor audio, and "story" is dropped
    // for its "mhtml" protocol although it names a video codec. "bare" stays because its audio
    // codec is enough. The null "has_drm" counts as not set.
    const json dump = {
        {"title", "ignored"},
        {"is_live", false},
        {"live_status", "not_live"},
        {"has_drm", nullptr},
        {"formats",
         {{{"format_id", "hls-720"}, {"vcodec", "avc1.64001f"}, {"acodec", "mp4a.40.2"}, {"height", 720.0},
           {"width", 1280}, {"tbr", 1234.5678}, {"language", "en"}, {"protocol", "m3u8_native"}},
          {{"format_id", "audio"}, {"vcodec", "none"}, {"acodec", "opus"}, {"tbr", 0}},
          {{"format_id", "sb0"}, {"vcodec", "none"}, {"acodec", "none"}, {"protocol", "mhtml"}},
          {{"format_id", "story"}, {"vcodec", "avc1"}, {"protocol", "mhtml"}},
          {{"format_id", "bare"}, {"vcodec", nullptr}, {"acodec", "aac"}}}},
    };
    const auto formats = ExtractorDump::formats(dump.dump());
    ASSERT_EQ(formats.size(), 3u);
    EXPECT_EQ(formats[0].id, "hls-720");
    EXPECT_EQ(formats[0].kind, MediaKind::page);
    // A whole number written as 720.0 is accepted; the table of refusals below shows that 720.5 is
    // not.
    EXPECT_EQ(formats[0].height, 720);
    EXPECT_EQ(formats[0].width, 1280);
    // The rate is given in thousands of bits per second: 1234.5678 * 1000 = 1234567.8, and the
    // fraction is cut off, not rounded.
    EXPECT_EQ(formats[0].bandwidth, 1234567);
    EXPECT_EQ(formats[0].videoCodec, "avc1.64001f");
    EXPECT_EQ(formats[0].audioCodec, "mp4a.40.2");
    EXPECT_EQ(formats[0].language, "en");
    EXPECT_TRUE(formats[0].hasVideo && formats[0].hasAudio);
    EXPECT_EQ(formats[1].id, "audio");
    EXPECT_FALSE(formats[1].hasVideo);
    // The text "none" marks a missing stream and must not show up as a codec name.
    EXPECT_EQ(formats[1].videoCodec, std::nullopt);
    EXPECT_EQ(formats[1].bandwidth, 0);
    EXPECT_EQ(formats[2].id, "bare");
}

TEST(ExtractorDumpTest, PagesWithoutUsableFormatsOfferThePageItself) {
    // A missing, empty or null list and a list whose formats are all dropped end the same way.
    for (const std::string dump : {R"({})", R"({"formats":[]})", R"({"formats":null})",
                                   R"({"formats":[{"format_id":"x","vcodec":"none","acodec":"none"}]})"}) {
        SCOPED_TRACE(dump);
        EXPECT_EQ(ExtractorDump::formats(dump), std::vector<Format>{pageFormat()});
    }
}

TEST(ExtractorDumpTest, RefusesBadValuesLivePagesAndProtection) {
    auto withFormat = [](json format) { return json{{"formats", json::array({format})}}.dump(); };
    const json base = {{"format_id", "f"}, {"vcodec", "avc1"}};
    // Changes one field of an otherwise valid format, so a refusal can only come from that field.
    auto variant = [&](const char* key, json value) {
        json format = base;
        format[key] = value;
        return withFormat(format);
    };
    // One more than the 512 formats that the last test in this file reads successfully.
    std::vector<json> many(513, base);
    // A bad value in one format fails the whole dump; the format is not skipped. Heights must be
    // whole numbers up to 16384, and booleans or numeric strings don't pass as numbers. The
    // refused width 9007199254740992 is 2 to the power of 53, and a rate of 1e300 can't be held as
    // an integer. Protection is reported as drm whether the page or a single format declares it.
    const std::vector<std::pair<std::string, std::optional<Case>>> rows{
        {R"([])", Case::badManifest},
        {R"({"is_live":true})", Case::live},
        {R"({"is_live":"yes"})", Case::badManifest},
        {R"({"has_drm":true})", Case::drm},
        {R"({"has_drm":"no"})", Case::badManifest},
        {R"({"live_status":"is_upcoming"})", Case::live},
        {R"({"live_status":"post_live"})", Case::live},
        {R"({"live_status":"was_live"})", std::nullopt},
        {R"({"formats":{}})", Case::badManifest},
        {R"({"formats":[1]})", Case::badManifest},
        {withFormat({{"vcodec", "avc1"}}), Case::badManifest},
        {variant("format_id", ""), Case::badManifest},
        {variant("height", 0), Case::badManifest},
        {variant("height", 16385), Case::badManifest},
        {variant("height", 720.5), Case::badManifest},
        {variant("height", true), Case::badManifest},
        {variant("height", 16384), std::nullopt},
        {variant("width", -1), Case::badManifest},
        {variant("width", 9007199254740992LL), Case::badManifest},
        {variant("tbr", -1), Case::badManifest},
        {variant("tbr", "100"), Case::badManifest},
        {variant("tbr", false), Case::badManifest},
        {variant("tbr", 1e300), Case::badManifest},
        {variant("has_drm", true), Case::drm},
        {variant("protocol", std::string(300, 'm')), Case::badManifest},
        {variant("vcodec", std::string(257, 'a')), Case::badManifest},
        {json{{"formats", many}}.dump(), Case::badManifest},
    };
    for (const auto& [dump, expected] : rows) {
        SCOPED_TRACE(dump.substr(0, 120));
        EXPECT_EQ(failureOf(dump), expected);
    }
}

TEST(ExtractorDumpTest, NotJsonFailsWithTheReadersOwnError) {
    EXPECT_THROW(ExtractorDump::probeResult(""), std::exception);
    // Handlers are tried in order, so the one for EngineError has to stand before the general one,
    // which is the expected outcome. FAIL covers the case where nothing is thrown.
    try {
        ExtractorDump::probeResult("{not json");
        FAIL();
    } catch (const EngineError&) {
        FAIL() << "not JSON is the reader's error, not a metadata error";
    } catch (const std::exception&) {
    }
    // The size is checked before parsing: one byte over 8 MiB of blanks gives badManifest, whereas
    // parsing them would have ended in the reader's own error.
    EXPECT_EQ(failureOf(std::string(8 * 1024 * 1024 + 1, ' ')), Case::badManifest);
}

TEST(ExtractorDumpTest, CollectsSubtitleTracksOncePerCodeAndKind) {
    // Codes are trimmed and compared without regard to case, so "EN" repeats " en " and the first
    // one wins. "en_US" and "english" are not accepted as codes, while "pt-BR" is kept without a
    // name although its value is no array. The name comes from the first entry that has one, which
    // for "de" is the second.
    const json dump = {
        {"subtitles",
         {{" en ", {{{"name", "  English  "}}}},
          {"EN", {{{"name", "Other"}}}},
          {"de", {{{"ext", "vtt"}}, {{"name", "Deutsch"}}}},
          {"en_US", json::array()},
          {"english", json::array()},
          {"pt-BR", "not an array"}}},
        {"automatic_captions", {{"en", {{{"name", 5}}}}, {"fr", json::array()}}},
    };
    const auto result = ExtractorDump::probeResult(dump.dump());
    EXPECT_EQ(result.formats, std::vector<Format>{pageFormat()});
    // Automatic captions are a separate kind, so "en" appears again after the listed subtitles. A
    // name that isn't a string is left empty.
    const std::vector<SubtitleTrack> expected{
        {"en", "English", false},
        {"de", "Deutsch", false},
        {"pt-BR", std::nullopt, false},
        {"en", std::nullopt, true},
        {"fr", std::nullopt, true},
    };
    EXPECT_EQ(result.subtitles, expected);
}

TEST(ExtractorDumpTest, TrackListIsCutToCountAndEncodedSize) {
    json subtitles = json::object();
    json automatic = json::object();
    const std::string longName(250, 'n');
    // The codes are padded to four digits so that the sorted keys of the JSON object follow the
    // counter.
    for (int i = 0; i < 300; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "en-x%04d", i);
        subtitles[code] = json::array({{{"name", longName}}});
        automatic[code] = json::array({{{"name", longName}}});
    }
    // Enough big formats that the tracks have to give way to the size limit.
    json formats = json::array();
    // Each format encodes to at least 180 * 6 + 3 * 250 = 1830 bytes, so 512 of them take about
    // 937,000 of the 1,044,480 allowed, before any field names.
    for (int i = 0; i < 512; ++i)
        // Control characters take six bytes each once encoded.
        formats.push_back({{"format_id", std::to_string(i) + std::string(180, '\x01')},
                           {"vcodec", std::string(250, 'v')},
                           {"acodec", std::string(250, 'a')},
                           {"language", std::string(250, 'l')}});
    const auto small = ExtractorDump::probeResult(json{{"subtitles", subtitles}, {"automatic_captions", automatic}}.dump());
    // Of 600 tracks 256 remain. Listed subtitles come before automatic ones, so the 300 listed
    // ones already fill the list and the last track kept is still one of them.
    EXPECT_EQ(small.subtitles.size(), 256u);
    EXPECT_FALSE(small.subtitles.back().automatic);

    const auto big = ExtractorDump::probeResult(json{{"formats", formats}, {"subtitles", subtitles}}.dump());
    // The formats are all kept; only tracks are given up to meet the size limit.
    EXPECT_EQ(big.formats.size(), 512u);
    EXPECT_LT(big.subtitles.size(), 256u);
    // Measures the encoded result, not the input dump: it has to stay 4096 bytes below 1 MiB.
    EXPECT_LE(json(big).dump().size(), 1024u * 1024 - 4096);
}

}  // namespace
}  // namespace tavro
