/*
 * Pins how a capture job is written as JSON and which JSON is accepted when one is read back. Two
 * fixtures feed the tests: a text holding just the required keys, and a job built in code with
 * every field set. The tests of refused input and of equality start from a fresh copy, change one
 * key or field and expect that change alone to matter. The last test compares a redacted job with
 * the job it came from.
 */
#include "core/model/capture_job.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// Holds the six required keys and no optional one. Several texts are empty on purpose: an empty
// string counts as present, while a missing key or a null does not.
const char* const kMinimalJob = R"({
    "version": 1, "jobId": "job-1", "kind": "hls",
    "pageUrl": "https://page.example/watch", "pageTitle": "",
    "source": {"url": "https://cdn.example/master.m3u8", "referrer": "", "userAgent": "",
               "cookie": "", "extraHeaders": {}}
})";

// Sets all eleven optional fields, so a test may write through `selection->`, `output->` and
// `destination->` without checking for a value first. It returns a new job on each call, so
// changes made by one test never reach another.
CaptureJob fullJob() {
    return CaptureJob{
        .version = 1,
        .jobId = "8C1C3F1E-0B7A-4C55-9E1D-3D1F7B2A9C10",
        .kind = MediaKind::page,
        .pageUrl = "https://page.example/watch?v=42&token=t",
        .pageTitle = "A talk — part 1",
        .source = Source{.url = "https://page.example/watch?v=42",
                         .referrer = "https://page.example/",
                         .userAgent = "UA/2",
                         .cookie = "sid=1",
                         .extraHeaders = {{"X-Auth-Token", "t"}, {"Accept-Language", "de"}},
                         .credentialRefreshRequired = false},
        .selection = Selection{.mode = Selection::Mode::heightLimit, .height = 1080},
        .speedPreset = SpeedPreset::useDefault,
        .maxBytesPerSecond = 1048576,
        .expectedBytes = 9007199254740993LL,  // beyond double precision
        .suggestedFilename = "talk",
        .fileConnections = 4,
        .output = MediaOutput{.audio = MediaOutput::Audio::m4a, .subtitleLanguage = "en-US",
                              .subtitleFormat = MediaOutput::Subtitle::vtt,
                              .automaticSubtitles = true},
        .forceDownload = false,
        .destination = DownloadDestination{.folder = "/home/me/Videos", .filename = "talk",
                                           .collision = DownloadDestination::Collision::fail},
        .queueId = "Q1",
        .categoryId = "C1",
    };
}

TEST(CaptureJobTest, MinimalJobDecodesAndEncodesOnlyRequiredKeys) {
    const Json in = Json::parse(kMinimalJob);
    const CaptureJob job = in.get<CaptureJob>();
    EXPECT_EQ(job.version, 1);
    EXPECT_EQ(job.jobId, "job-1");
    EXPECT_EQ(job.kind, MediaKind::hls);
    EXPECT_EQ(job.pageTitle, "");
    EXPECT_EQ(job.selection, std::nullopt);
    EXPECT_EQ(job.speedPreset, std::nullopt);
    EXPECT_EQ(job.maxBytesPerSecond, std::nullopt);
    EXPECT_EQ(job.expectedBytes, std::nullopt);
    EXPECT_EQ(job.suggestedFilename, std::nullopt);
    EXPECT_EQ(job.fileConnections, std::nullopt);
    EXPECT_EQ(job.output, std::nullopt);
    EXPECT_EQ(job.forceDownload, std::nullopt);
    EXPECT_EQ(job.destination, std::nullopt);
    EXPECT_EQ(job.queueId, std::nullopt);
    EXPECT_EQ(job.categoryId, std::nullopt);
    // An empty optional must leave its key out. If it were written as null, the result would have
    // more keys than the input and this comparison would fail.
    EXPECT_EQ(Json(job), in);
}

TEST(CaptureJobTest, FullJobRoundTrips) {
    const CaptureJob job = fullJob();
    const Json j = job;
    // One key per field: six required and eleven optional. A field added to the job and set in the
    // fixture changes this count.
    EXPECT_EQ(j.size(), 17u);
    // The JSON text is "default", although the enumerator is called `useDefault`.
    EXPECT_EQ(j.at("speedPreset"), "default");
    EXPECT_EQ(j.at("kind"), "page");
    EXPECT_EQ(j.at("forceDownload"), false);
    // The value is 2^53 + 1. A double would round it to 9007199254740992, so this holds only if
    // the number stays an integer all the way through.
    EXPECT_EQ(j.at("expectedBytes").get<std::int64_t>(), 9007199254740993LL);
    EXPECT_EQ(j.at("selection"), Json::parse(R"({"mode":"heightLimit","height":1080})"));
    EXPECT_EQ(j.at("destination"),
              Json::parse(R"({"folder":"/home/me/Videos","filename":"talk","collision":"fail"})"));
    EXPECT_EQ(j.get<CaptureJob>(), job);
    // Through text as well, as the job file and the wire carry it.
    EXPECT_EQ(parseJson(j.dump()).get<CaptureJob>(), job);
}

TEST(CaptureJobTest, NullReadsAsAbsentAndUnknownKeysAreIgnored) {
    Json in = Json::parse(kMinimalJob);
    // These are the eleven optional keys. A null in one of them must decode to the same job as
    // leaving the key out.
    for (const char* key : {"selection", "speedPreset", "maxBytesPerSecond", "expectedBytes",
                            "suggestedFilename", "fileConnections", "output", "forceDownload",
                            "destination", "queueId", "categoryId"}) {
        in[key] = nullptr;
    }
    // Protocol envelope keys ride along in download requests.
    in["type"] = "download";
    in["requestId"] = "r-1";
    // Unknown keys are ignored inside the nested source too, not just at the top level.
    in["source"]["somethingNew"] = true;
    EXPECT_EQ(in.get<CaptureJob>(), Json::parse(kMinimalJob).get<CaptureJob>());
}

TEST(CaptureJobTest, RequiredKeysMustBePresentAndNotNull) {
    // Each required key is tried twice on its own fresh copy, once erased and once null, so that
    // neither failure can hide the other. The exception type matters: EXPECT_THROW also fails when
    // something other than JsonDecodeError is thrown.
    for (const char* key : {"version", "jobId", "kind", "pageUrl", "pageTitle", "source"}) {
        Json missing = Json::parse(kMinimalJob);
        missing.erase(key);
        EXPECT_THROW(missing.get<CaptureJob>(), JsonDecodeError) << "missing " << key;
        Json null = Json::parse(kMinimalJob);
        null[key] = nullptr;
        EXPECT_THROW(null.get<CaptureJob>(), JsonDecodeError) << "null " << key;
    }
    // The source has required keys of its own. The cookie may be empty, as in the fixture, but its
    // key must be there.
    Json noCookie = Json::parse(kMinimalJob);
    noCookie["source"].erase("cookie");
    EXPECT_THROW(noCookie.get<CaptureJob>(), JsonDecodeError);
}

TEST(CaptureJobTest, WrongTypesAndUnknownEnumValuesFail) {
    // No value is converted to fit: "1" is not a number, 1.5 is not cut to 1, true is not a count
    // and 0 is not false. Enum texts must match exactly, so "Page" and the enumerator name
    // "useDefault" both fail. 18446744073709551615 is 2^64 - 1, beyond what a signed 64-bit
    // integer can hold.
    const std::vector<std::pair<const char*, Json>> cases = {
        {"version", "1"},
        {"version", 1.5},
        {"jobId", 7},
        {"kind", "Page"},
        {"kind", "video"},
        {"pageTitle", false},
        {"source", "https://cdn.example/x"},
        {"selection", Json{{"mode", "Best"}}},
        {"selection", Json{{"mode", "height"}, {"height", "720"}}},
        {"selection", Json::array()},
        {"speedPreset", "useDefault"},
        {"speedPreset", "Default"},
        {"maxBytesPerSecond", "1000"},
        {"maxBytesPerSecond", 1000.5},
        {"expectedBytes", 18446744073709551615ULL},
        {"fileConnections", true},
        {"output", Json{{"audio", "flac"}}},
        {"forceDownload", "false"},
        {"forceDownload", 0},
        {"destination", Json{{"folder", "/tmp"}}},
        {"destination", Json{{"collision", "overwrite"}}},
        {"queueId", 3},
        {"categoryId", Json::object()},
    };
    // Each value replaces or adds one key in an otherwise valid job, so the error can come only
    // from that key.
    for (const auto& [key, value] : cases) {
        Json bad = Json::parse(kMinimalJob);
        bad[key] = value;
        EXPECT_THROW(bad.get<CaptureJob>(), JsonDecodeError) << key << " = " << value.dump();
    }
    // A job must be a JSON object; a bare string is refused with the same exception.
    EXPECT_THROW(Json("job").get<CaptureJob>(), JsonDecodeError);
}

TEST(CaptureJobTest, EnumValuesDecodeByRawValue) {
    Json in = Json::parse(kMinimalJob);
    in["kind"] = "page";
    in["speedPreset"] = "default";
    const CaptureJob job = in.get<CaptureJob>();
    EXPECT_EQ(job.kind, MediaKind::page);
    EXPECT_EQ(job.speedPreset, SpeedPreset::useDefault);
}

TEST(CaptureJobTest, ForceDownloadFalseDiffersFromAbsent) {
    CaptureJob a = fullJob();
    CaptureJob b = fullJob();
    a.forceDownload = std::nullopt;
    b.forceDownload = false;
    // The field has three states: absent, false and true. Treating absent as false would make
    // these two jobs equal and lose the difference when the job is written.
    EXPECT_NE(a, b);
    EXPECT_FALSE(Json(a).contains("forceDownload"));
    EXPECT_EQ(Json(b).get<CaptureJob>().forceDownload, std::optional<bool>(false));
}

TEST(CaptureJobTest, EqualityCoversEveryField) {
    const CaptureJob base = fullJob();
    // One copy per field, in the order `fullJob` lists them, so index 0 is field 1 in the failure
    // text. A new field needs a larger count and a line of its own below, or a comparison that
    // skips it goes unnoticed.
    std::vector<CaptureJob> variants(17, base);
    variants[0].version = 2;
    variants[1].jobId = "other";
    variants[2].kind = MediaKind::dash;
    variants[3].pageUrl = "";
    variants[4].pageTitle = "B";
    variants[5].source.cookie = "";
    variants[6].selection->height = 720;
    variants[7].speedPreset = SpeedPreset::low;
    variants[8].maxBytesPerSecond = std::nullopt;
    variants[9].expectedBytes = 1;
    variants[10].suggestedFilename = "Talk";
    variants[11].fileConnections = 8;
    variants[12].output->automaticSubtitles = false;
    variants[13].forceDownload = true;
    variants[14].destination->collision = DownloadDestination::Collision::keepBoth;
    variants[15].queueId = std::nullopt;
    variants[16].categoryId = "C2";
    for (std::size_t i = 0; i < variants.size(); ++i) {
        EXPECT_NE(variants[i], base) << "field " << i + 1;
        // Comparing the JSON as well catches a field that equality covers but the encoder leaves
        // out.
        EXPECT_NE(Json(variants[i]), Json(base)) << "field " << i + 1;
    }
}

TEST(CaptureJobTest, RedactedStripsPageUrlAndSourceOnly) {
    const CaptureJob job = fullJob();
    const CaptureJob r = job.redacted();
    // Only the token is cut from the query; `v=42` stays, so the address still names the same
    // video.
    EXPECT_EQ(r.pageUrl, "https://page.example/watch?v=42");
    EXPECT_EQ(r.source, job.source.redacted());
    EXPECT_EQ(r.source.cookie, "");
    // The `X-Auth-Token` header is dropped, while the harmless language header is kept.
    EXPECT_EQ(r.source.extraHeaders,
              (std::map<std::string, std::string>{{"Accept-Language", "de"}}));
    // The fixture sets this to false, so true here must come from the redaction.
    EXPECT_EQ(r.source.credentialRefreshRequired, std::optional<bool>(true));

    // Copies just the two redacted fields onto the original, so that equality proves the other
    // fifteen were left as they were.
    CaptureJob expected = job;
    expected.pageUrl = r.pageUrl;
    expected.source = r.source;
    EXPECT_EQ(r, expected);  // every other field unchanged
}

}  // namespace
}  // namespace tavro
