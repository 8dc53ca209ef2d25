// DASH manifests made by ffmpeg's dash muxer and served by a local nginx:
// read, planned, resolved and fetched over real sockets, then joined and
// checked by ffprobe. Also the hostile manifests that must fail without
// reaching the network.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/http/http_status_text.h"
#include "core/dash/dash_manifest_reader.h"
#include "core/dash/dash_plan.h"
#include "core/dash/dash_segment_base_resolver.h"
#include "core/http/system_http_client.h"
#include "tests/support/dash_expectations.h"
#include "tests/support/dash_media.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::NginxOptions;
using testkit::NginxServer;
using testkit::expectBadManifest;
using testkit::expectDashError;

// Test fixture in which the generated media lives for the whole suite, while the nginx server,
// HTTP client and scratch folder are made anew for each test. A test reads a manifest through
// fetchManifest, turns it into a plan and checks the result through fetchTrack and expectPlayable,
// or checks the error that comes instead.
class DashParserServedTest : public ::testing::Test {
protected:
    // Runs once, before the suite's first test, so every test reads the same generated files.
    // Tests must leave this folder unchanged.
    static void SetUpTestSuite() {
        media_ = new testkit::TempFolder();
        testkit::makeDashMedia(media_->path());
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }
    // A lapsed signed link answers 403: so does everything under /expired/.
    void SetUp() override {
        // A new server for each test also means a new access log, which the hostile manifest test
        // relies on when it expects an empty one.
        server_ = std::make_unique<NginxServer>(NginxOptions{
            .root = media_->path(), .mediaTypes = true, .serverConfig = "    location /expired/ { return 403; }\n"});
    }

    // Takes the path without a leading slash, since one is added here. The parse result is
    // dereferenced unchecked, so the path must form a valid URL.
    Url url(const std::string& path) const { return *Url::parse(server_->url("/" + path)); }

    // A wrong status is recorded but does not stop the helper: the body is still parsed, with the
    // manifest's own URL as the base for relative addresses.
    DashMPD fetchManifest(const Url& manifestURL) {
        HTTPRequest request;
        request.url = manifestURL;
        const HTTPResponse response = client_.data(request, {});
        EXPECT_EQ(response.status, 200);
        return DashParser::parse(response.data, manifestURL);
    }

    // Fetches the track's pieces (init first) into one file, as the joiner
    // would see them. Ranged pieces must come back as real 206 answers.
    fs::path fetchTrack(const std::vector<PlannedSegment>& inits, const std::vector<PlannedSegment>& media,
                        const std::string& name) {
        std::string joined;
        std::vector<PlannedSegment> pieces = inits;
        pieces.insert(pieces.end(), media.begin(), media.end());
        for (const PlannedSegment& piece : pieces) {
            HTTPRequest request;
            request.url = *Url::parse(piece.url.view());
            request.range = piece.byteRange;
            const HTTPResponse response = client_.data(request, {});
            // A piece with a byte range must be answered 206; a plain 200 would mean the whole
            // file came back and would be joined in place of the slice.
            EXPECT_EQ(response.status, piece.byteRange ? 206 : 200) << piece.url;
            if (piece.expectedBytes) {
                EXPECT_EQ(static_cast<std::int64_t>(response.data.size()), *piece.expectedBytes) << piece.outputName;
            }
            joined += response.data;
        }
        const fs::path file = scratch_.path() / name;
        testkit::writeFile(file, joined);
        return file;
    }

    // The joined file's one stream type and its duration, read by ffprobe,
    // and every packet of it decodes.
    void expectPlayable(const fs::path& file, const std::string& codecType) {
        // Prints bare key=value lines without section headers, which is what the searches below
        // depend on.
        const testkit::ToolResult probe =
            testkit::runTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type:format=duration", "-of",
                                 "default=noprint_wrappers=1", file.string()});
        // Without a successful probe there is no output worth searching, so this returns at once,
        // though only from this helper: the caller goes on to its next track.
        ASSERT_EQ(probe.exitStatus, 0) << probe.err;
        EXPECT_NE(probe.out.find("codec_type=" + codecType), std::string::npos) << probe.out;
        const std::size_t at = probe.out.find("duration=");
        ASSERT_NE(at, std::string::npos) << probe.out;
        // The 9 skips the length of "duration=", and stod stops at the line's end. Anything from
        // 3.8 to 4.2 seconds passes, so a missing or repeated piece longer than 0.2 seconds is
        // caught.
        EXPECT_NEAR(std::stod(probe.out.substr(at + 9)), 4.0, 0.2) << probe.out;
        const testkit::ToolResult decode =
            testkit::runTool({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"});
        EXPECT_EQ(decode.exitStatus, 0) << decode.err;
        // ffmpeg can report damaged packets and still exit with 0, so its error output must be
        // empty as well.
        EXPECT_EQ(decode.err, "");
    }

    // The full path for one manifest: fetch and parse, plan, resolve, then download and probe
    // video and audio apart.
    void downloadAndCheck(const std::string& manifestPath) {
        const Url manifestURL = url(manifestPath);
        const DashMPD mpd = fetchManifest(manifestURL);
        SegmentPlan plan = DashParser::plan(mpd, Selection{}, manifestURL);
        ASSERT_TRUE(plan.format.hasVideo);
        // Resolving comes after planning and before the tracks are read, because a SegmentBase
        // manifest needs its index fetched to learn its pieces. The other manifest kinds go
        // through the same call.
        plan = DashSegmentBaseResolver::resolve(plan, mpd, manifestURL, Source{manifestURL.toString()}, client_, {});
        std::vector<PlannedSegment> videoInit;
        std::vector<PlannedSegment> audioInit;
        // Init segments of both tracks share one list. The first letter of the output name sorts
        // them: 'v' is video, everything else counts as audio.
        for (const PlannedSegment& s : plan.initSegments) (s.outputName[0] == 'v' ? videoInit : audioInit).push_back(s);
        ASSERT_FALSE(plan.video.empty());
        ASSERT_FALSE(plan.audio.empty());
        expectPlayable(fetchTrack(videoInit, plan.video, "video.mp4"), "video");
        expectPlayable(fetchTrack(audioInit, plan.audio, "audio.mp4"), "audio");
    }

    // A raw pointer because the folder must live exactly between the two suite hooks, which create
    // and delete it.
    static testkit::TempFolder* media_;
    std::unique_ptr<NginxServer> server_;
    SystemHTTPClient client_;
    testkit::TempFolder scratch_;
};

testkit::TempFolder* DashParserServedTest::media_ = nullptr;

TEST_F(DashParserServedTest, TemplateWithDuration) { downloadAndCheck("duration/manifest.mpd"); }

TEST_F(DashParserServedTest, TemplateWithTimeline) { downloadAndCheck("timeline/manifest.mpd"); }

TEST_F(DashParserServedTest, SegmentList) { downloadAndCheck("list/manifest.mpd"); }

TEST_F(DashParserServedTest, SegmentBaseWithGlobalIndex) {
    downloadAndCheck("indexed/manifest.mpd");
    // One ranged index request per file, then the pieces.
    const std::string log = server_->accessLog();
    // The log holds the path followed by the status, so this matches only a request answered as a
    // range.
    EXPECT_NE(log.find("GET /indexed/video.mp4 206"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /indexed/audio.mp4 206"), std::string::npos) << log;
}

// The manifest itself is served normally, so parsing and planning succeed. The 403 appears only
// when the resolver asks for the index, and it must surface as an expired link rather than a
// general HTTP error.
TEST_F(DashParserServedTest, RefusedIndexLocationIsExpired) {
    const Url manifestURL = url("indexed/expired.mpd");
    const DashMPD mpd = fetchManifest(manifestURL);
    const SegmentPlan plan = DashParser::plan(mpd, Selection{}, manifestURL);
    expectDashError([&] { DashSegmentBaseResolver::resolve(plan, mpd, manifestURL, Source{}, client_, {}); },
                    EngineError::Case::expired, "Segment index: " + httpStatusSentence(403));
}

TEST_F(DashParserServedTest, HostileManifestsNeverReachTheNetwork) {
    const std::string server = server_->url("/");
    // The placeholder is filled with this test's own server, so that a fetch of the external
    // entity would show in its access log.
    const std::string entityManifest = testkit::fillDashPlaceholder(
        testkit::readFile(fs::path(TAVRO_FIXTURES_DIR) / "dash" / "external_entity.mpd"), "server", server);
    const Url base = url("hostile/manifest.mpd");
    const DashMPD mpd = DashParser::parse(entityManifest, base);
    EXPECT_EQ(DashParser::plan(mpd, Selection{}, base).video.size(), 2u);

    // About 8 MiB of well-formed nesting.
    const std::size_t levels = 8 * 1024 * 1024 / 17;
    std::string nested = "<MPD>";
    nested.reserve(levels * 17 + 16);
    for (std::size_t i = 0; i < levels; ++i) nested += "<Period>";
    for (std::size_t i = 0; i < levels; ++i) nested += "</Period>";
    nested += "</MPD>";
    expectBadManifest([&] { DashParser::parse(nested, base); }, "invalid MPD XML");

    const DashMPD huge = DashParser::parse(testkit::readFile(fs::path(TAVRO_FIXTURES_DIR) / "dash" / "huge_index_range.mpd"),
                                           url("indexed/manifest.mpd"));
    // Planning accepts the huge range; the refusal belongs to the resolver and must come before it
    // sends the index request.
    const SegmentPlan hugePlan = DashParser::plan(huge, Selection{}, url("indexed/manifest.mpd"));
    expectBadManifest(
        [&] { DashSegmentBaseResolver::resolve(hugePlan, huge, url("indexed/manifest.mpd"), Source{}, client_, {}); },
        "SegmentBase indexRange too large");

    // Must stay ahead of the fetch below, which writes the first entry to this log.
    EXPECT_EQ(server_->accessLog(), "");
    // The log does record requests: the empty log above means none was made.
    fetchManifest(url("indexed/manifest.mpd"));
    EXPECT_NE(server_->accessLogHolding("GET /indexed/manifest.mpd").find("GET /indexed/manifest.mpd"),
              std::string::npos);
}

}  // namespace
}  // namespace tavro
