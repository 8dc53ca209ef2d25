// A web page downloaded end to end through the real yt-dlp (its generic
// extractor reading a local page) and published with its subtitle file and
// thumbnail under the engine's names.

#include "core/engine/page_download.h"

#include <gtest/gtest.h>

#include "core/util/crypto.h"
#include "tests/support/engine_media.h"
#include "tests/support/engine_test_support.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/nginx_server.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::NginxServer;
using testkit::TempFolder;

// Serves a small page from a local nginx and runs a page job through downloadMedia, then checks
// what landed in the output folder. The page, clip and subtitle file share the server's root
// because the page names the other two by relative address. The job asks for English subtitles as
// vtt, so both a media file and a sidecar are expected, each named from the title and job id. The
// scratch and output folders are kept apart, so leftovers in one can be told from results in the
// other.
TEST(PageDownloadTest, ALocalPageIsReadByTheGenericExtractorAndPublished) {
    NginxServer server;
    const fs::path root = server.documentRoot();
    testkit::makeProgressiveClip(root / "clip.mp4", 2);
    const std::string vtt = "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\nHello\n";
    testkit::writeBytes(root / "en.vtt", vtt);
    testkit::writeBytes(root / "index.html",
                        "<!DOCTYPE html><html><head><title>Clip page</title></head><body>\n"
                        "<video controls><source src=\"clip.mp4\" type=\"video/mp4\">"
                        "<track kind=\"subtitles\" srclang=\"en\" label=\"English\" src=\"en.vtt\"></video>\n"
                        "</body></html>\n");

    TempFolder work("tavro-page-e2e");
    const Engine engine = testkit::makeServedEngine(work.path() / "scratch", true);
    CaptureJob page;
    page.jobId = "pagejob1";
    page.kind = MediaKind::page;
    page.pageTitle = "Clip page";
    page.source.url = server.url("/index.html");
    page.selection = Selection{};
    page.output = MediaOutput{std::nullopt, std::string("en"), MediaOutput::Subtitle::vtt, false};
    testkit::ProgressLog progress;
    const ProducedDownload made = engine.downloadMedia(page, work.path() / "out", std::nullopt, progress.callback());

    EXPECT_EQ(made.media, work.path() / "out" / "Clip page-pagejob1.mp4");
    // Equal digests show the clip was published byte for byte, with no remux or re-encode on the
    // way.
    EXPECT_EQ(sha256Hex(testkit::readBytes(made.media)), sha256Hex(testkit::readBytes(root / "clip.mp4")));
    const auto probed = testkit::probeWithFfprobe(made.media);
    // Stops here when probing fails, as the next line dereferences the result.
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codecTypes, (std::vector<std::string>{"video", "audio"}));
    // The sidecar shares the media file's stem, with the language code before the extension.
    const fs::path sidecar = work.path() / "out" / "Clip page-pagejob1.en.vtt";
    EXPECT_TRUE(testkit::readBytes(sidecar).find("Hello") != std::string::npos);
    // A lower bound: the media and the sidecar make two, and a further file is allowed.
    EXPECT_GE(made.files.size(), 2u);
    // The job's own folder under scratch, named by its id, must be gone once the download returns.
    EXPECT_FALSE(fs::exists(work.path() / "scratch" / "pagejob1"));
    EXPECT_TRUE(progress.isMonotonic());
}

}  // namespace
}  // namespace tavro
