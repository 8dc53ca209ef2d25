// DASH downloads end to end: manifests of ffmpeg's dash muxer (segment
// templates with a timeline and with a duration) and a SegmentBase manifest
// over files with a segment index, served by nginx, downloaded by the engine
// and compared frame for frame with the clip they were made from.

#include "core/engine/dash_download.h"
#include "core/http/http_status_text.h"

#include <gtest/gtest.h>

#include "core/model/engine_error.h"
#include "tests/support/dash_media.h"
#include "tests/support/engine_media.h"
#include "tests/support/engine_test_support.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/nginx_server.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::NginxServer;
using testkit::ProgressLog;
using testkit::TempFolder;

class DashDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<NginxServer>(
            testkit::NginxOptions{.serverConfig = "    location /expired/ { return 403; }\n"});
        testkit::makeDashMedia(server->documentRoot());
    }
    CaptureJob job(const std::string& path) const {
        CaptureJob made;
        made.jobId = "dashjob1";
        made.kind = MediaKind::dash;
        made.pageTitle = "Clip";
        made.source.url = server->url(path);
        made.selection = Selection{};
        return made;
    }
    std::size_t requestsFor(const std::string& uri) const {
        std::size_t count = 0;
        for (const auto& line : testkit::settleAccessLog(*server).lines) count += line.uri == uri ? 1 : 0;
        return count;
    }
    // Video frame for frame as the clip the manifest was made from; audio as
    // ffmpeg decodes the served track (a fragmented track keeps the encoder's
    // priming frame that the clip's edit list hides).
    void expectSameAsSource(const fs::path& made, const std::string& audioReference) const {
        const auto probed = testkit::probeWithFfprobe(made);
        ASSERT_TRUE(probed);
        EXPECT_EQ(probed->codecTypes, (std::vector<std::string>{"video", "audio"}));
        const auto mine = testkit::trackFrames(made.string());
        EXPECT_EQ(mine.video, testkit::trackFrames((server->documentRoot() / "source.mp4").string()).video);
        EXPECT_TRUE(testkit::isFramePrefix(mine.audio, testkit::trackFrames(audioReference).audio, 3));
    }
    fs::path out() const { return work.path() / "out"; }

    TempFolder work{"tavro-dash-e2e"};
    std::unique_ptr<NginxServer> server;
};

TEST_F(DashDownloadTest, SegmentTemplatesDownloadAsTheirSource) {
    const Engine engine = testkit::makeServedEngine(work.path() / "scratch");
    for (const std::string layout : {"timeline", "duration"}) {
        ProgressLog progress;
        const ProducedDownload made =
            engine.downloadMedia(job("/" + layout + "/manifest.mpd"), out() / layout, std::nullopt, progress.callback());
        EXPECT_EQ(made.media, out() / layout / "Clip-dashjob1-120p.mp4") << layout;
        expectSameAsSource(made.media, server->url("/" + layout + "/manifest.mpd"));
        EXPECT_TRUE(progress.isMonotonic());
        EXPECT_EQ(progress.updates().back().segmentsDone, progress.updates().back().segmentsTotal);
        EXPECT_FALSE(fs::exists(work.path() / "scratch" / "dashjob1"));
    }
}

TEST_F(DashDownloadTest, ASegmentBaseManifestIsResolvedFromItsIndexes) {
    const Engine engine = testkit::makeServedEngine(work.path() / "scratch");
    const ProducedDownload made = engine.downloadMedia(job("/indexed/manifest.mpd"), out(), std::nullopt, {});
    expectSameAsSource(made.media, (server->documentRoot() / "indexed" / "audio.mp4").string());
    // Both files were read in ranges: the index of each once, then its pieces.
    EXPECT_GT(requestsFor("/indexed/video.mp4"), 2u);
    EXPECT_GT(requestsFor("/indexed/audio.mp4"), 2u);

    // Media whose address refuses access fails as a lapsed link does.
    try {
        engine.downloadMedia(job("/indexed/expired.mpd"), out(), std::nullopt, {});
        FAIL() << "an expired location was read";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError::expired("Segment index: " + httpStatusSentence(403)));
    }
}

}  // namespace
}  // namespace tavro
