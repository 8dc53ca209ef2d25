/*
 * Checks the JSON form of media formats, subtitle tracks and the probe result that holds lists of
 * both. Optional fields may be missing and are left out on writing, while required ones must be
 * present with the right type or decoding throws JsonDecodeError. A bad entry inside a list fails
 * the whole probe result.
 */
#include "core/model/format.h"

#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// Every field is filled in, so the decoding test can remove or replace one key at a time and know
// that the rest is valid.
const char* const kFullFormat = R"({"id":"hls-1080","kind":"hls","height":1080,"width":1920,
    "bandwidth":5000000,"videoCodec":"avc1.640028","audioCodec":"mp4a.40.2",
    "hasAudio":true,"hasVideo":true,"language":"en"})";

TEST(FormatTest, RoundTrips) {
    const Format f{.id = "hls-1080", .kind = MediaKind::hls, .height = 1080, .width = 1920,
                   .bandwidth = 5000000, .videoCodec = "avc1.640028", .audioCodec = "mp4a.40.2",
                   .hasAudio = true, .hasVideo = true, .language = "en"};
    EXPECT_EQ(Json::parse(kFullFormat).get<Format>(), f);
    EXPECT_EQ(Json(f), Json::parse(kFullFormat));

    const Format audio{.id = "a", .kind = MediaKind::page, .hasAudio = true, .hasVideo = false};
    // Compared as text to show that unset fields leave no key at all, not even null, while a false
    // flag is still written. The keys come out in alphabetical order.
    EXPECT_EQ(Json(audio).dump(), R"({"hasAudio":true,"hasVideo":false,"id":"a","kind":"page"})");
    EXPECT_EQ(Json(audio).get<Format>(), audio);
}

TEST(FormatTest, Decoding) {
    Json noWidth = Json::parse(kFullFormat);
    noWidth.erase("width");
    EXPECT_EQ(noWidth.get<Format>().width, std::nullopt);

    for (const char* key : {"id", "kind", "hasAudio", "hasVideo"}) {
        Json missing = Json::parse(kFullFormat);
        missing.erase(key);
        EXPECT_THROW(missing.get<Format>(), JsonDecodeError) << key;
    }
    // Values are not converted: "HLS" is no kind because letter case counts, "1080" is no number,
    // 1 is no boolean, and 1080.5 is not rounded.
    const std::vector<std::pair<const char*, Json>> wrong = {
        {"kind", "HLS"}, {"height", 1080.5}, {"height", "1080"}, {"bandwidth", true},
        {"hasAudio", 1}, {"hasVideo", nullptr}, {"videoCodec", 5}, {"id", Json::array()},
    };
    for (const auto& [key, value] : wrong) {
        // Starts again from the complete format, so only the value under test is wrong.
        Json bad = Json::parse(kFullFormat);
        bad[key] = value;
        EXPECT_THROW(bad.get<Format>(), JsonDecodeError) << key << " = " << value.dump();
    }
}

TEST(SubtitleTrackTest, RoundTripsAndDecodes) {
    const SubtitleTrack t{.code = "pt-BR", .name = "Português", .automatic = true};
    EXPECT_EQ(Json(t), Json::parse(R"({"code":"pt-BR","name":"Português","automatic":true})"));
    EXPECT_EQ(Json(t).get<SubtitleTrack>(), t);
    // A null name decodes as an absent one. The expected value leaves out the flag as well and
    // relies on its default of false.
    EXPECT_EQ(Json::parse(R"({"code":"en","name":null,"automatic":false})").get<SubtitleTrack>(),
              (SubtitleTrack{.code = "en"}));
    // That default does not help decoding: the flag must be present in the JSON.
    EXPECT_THROW(Json::parse(R"({"code":"en"})").get<SubtitleTrack>(), JsonDecodeError);
    EXPECT_THROW(Json::parse(R"({"automatic":false})").get<SubtitleTrack>(), JsonDecodeError);
}

TEST(SubtitleTrackTest, HashesAbsentNameApartFromEmptyName) {
    // Five insertions leave four entries, since only the second "English" repeats an earlier one.
    // The absent name and the empty name remain separate.
    std::unordered_set<SubtitleTrack> set;
    set.insert({.code = "en"});
    set.insert({.code = "en", .name = ""});
    set.insert({.code = "en", .automatic = true});
    set.insert({.code = "en", .name = "English"});
    set.insert({.code = "en", .name = "English"});
    EXPECT_EQ(set.size(), 4u);
    // Equal tracks must have equal hashes, or the set could keep both.
    EXPECT_EQ(std::hash<SubtitleTrack>{}({.code = "de", .name = "x"}),
              std::hash<SubtitleTrack>{}({.code = "de", .name = "x"}));
}

TEST(ProbeResultTest, RoundTripsAndRequiresBothLists) {
    const ProbeResult r{
        .formats = {{.id = "v", .kind = MediaKind::dash, .height = 720, .hasAudio = false, .hasVideo = true},
                    {.id = "a", .kind = MediaKind::dash, .hasAudio = true, .hasVideo = false}},
        .subtitles = {{.code = "en", .automatic = true}},
    };
    EXPECT_EQ(Json(r).get<ProbeResult>(), r);
    // Empty lists are written as [] and not left out, because decoding requires both keys.
    EXPECT_EQ(Json(ProbeResult{}).dump(), R"({"formats":[],"subtitles":[]})");

    // The fifth row has a format without hasVideo, and the fourth has null as an entry; neither is
    // skipped. The last gives an object where a list belongs.
    for (const char* bad : {
             R"({"formats":[]})",
             R"({"subtitles":[]})",
             R"({"formats":null,"subtitles":[]})",
             R"({"formats":[null],"subtitles":[]})",
             R"({"formats":[{"id":"x","kind":"file","hasAudio":true}],"subtitles":[]})",
             R"({"formats":{},"subtitles":[]})",
         }) {
        EXPECT_THROW(Json::parse(bad).get<ProbeResult>(), JsonDecodeError) << bad;
    }
}

}  // namespace
}  // namespace tavro
