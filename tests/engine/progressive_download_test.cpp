// Progressive and plain-file downloads end to end on a real nginx: a clip
// served with an entity tag and ranges comes out frame for frame, an
// interrupted download continues where it stopped, a plain file is fetched
// over several connections, and every refusal ends with its sentence.

#include "core/engine/progressive_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "core/engine/direct_file_download.h"
#include "core/http/http_status_text.h"
#include "core/http/transport_error.h"
#include "core/model/engine_error.h"
#include "core/util/crypto.h"
#include "tests/support/engine_media.h"
#include "tests/support/engine_test_support.h"
#include "tests/support/fetch_test_support.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/nginx_server.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::AccessLine;
using testkit::NginxServer;
using testkit::ProgressLog;
using testkit::TempFolder;

// Everything under /slow/ is held to 512 KiB per second on each connection, so a transfer lasts
// long enough to be interrupted or to overlap with another. Each /status/N/ path answers N
// whatever follows it. 404 is not in the list because nginx gives it by itself for a path with no
// file behind it.
std::string locations() {
    std::string config = "    location /slow/ { limit_rate 512k; }\n";
    for (const int status : {401, 403, 410, 429, 500}) {
        config += "    location /status/" + std::to_string(status) + "/ { return " + std::to_string(status) + "; }\n";
    }
    return config;
}

class ProgressiveDownloadTest : public ::testing::Test {
protected:
    // Each test gets its own server and so its own access log, which is why the tests can count
    // requests in absolute numbers.
    void SetUp() override { server = std::make_unique<NginxServer>(testkit::NginxOptions{.serverConfig = locations()}); }

    // The job id is the same for every job. It names the scratch folder and appears in the output
    // name, so a second download in the same test meets whatever the first one left in scratch.
    CaptureJob job(MediaKind kind, const std::string& path) const {
        CaptureJob made;
        made.jobId = "progjob1";
        made.kind = kind;
        made.pageTitle = "Clip";
        made.source.url = server->url(path);
        made.selection = Selection{};
        return made;
    }
    // The log is settled before it is read, since a request can be logged after the client has
    // already returned. Only an exact match of the URI counts, in log order.
    std::vector<AccessLine> requestsFor(const std::string& uri) const {
        std::vector<AccessLine> found;
        for (const auto& line : testkit::settleAccessLog(*server).lines) {
            if (line.uri == uri) found.push_back(line);
        }
        return found;
    }
    fs::path out() const { return work.path() / "out"; }
    fs::path scratchRoot() const { return work.path() / "scratch"; }

    TempFolder work{"tavro-progressive-e2e"};
    std::unique_ptr<NginxServer> server;
};

TEST_F(ProgressiveDownloadTest, AClipWithAnEntityTagAndRangesComesOutFrameForFrame) {
    const fs::path source = server->documentRoot() / "media" / "clip.mp4";
    testkit::makeProgressiveClip(source, 3);
    const Engine engine = testkit::makeServedEngine(scratchRoot());
    CaptureJob clip = job(MediaKind::progressive, "/media/clip.mp4");
    // The chosen height shows up in the file name as "-240p", after the page title and the job id.
    clip.selection = Selection{Selection::Mode::height, 240, std::nullopt};
    ProgressLog progress;
    const ProducedDownload made = engine.downloadMedia(clip, out(), std::nullopt, progress.callback());

    EXPECT_EQ(made.media, out() / "Clip-progjob1-240p.mp4");
    // The bytes must be the source's own, so nothing was remuxed on the way. Comparing digests
    // keeps a mismatch down to two short strings.
    EXPECT_EQ(sha256Hex(testkit::readBytes(made.media)), sha256Hex(testkit::readBytes(source)));
    const auto mine = testkit::trackFrames(made.media.string());
    const auto theirs = testkit::trackFrames(source.string());
    EXPECT_EQ(mine.video, theirs.video);
    EXPECT_EQ(mine.audio, theirs.audio);
    ASSERT_TRUE(made.thumbnail);
    EXPECT_EQ(made.files.size(), 2u);
    // Read back while it was written, and still true of the moved file.
    EXPECT_TRUE(testkit::isDigestOfFile(made.mediaDigest, made.media));
    // Success removes the job's whole scratch folder; an interrupted job keeps it, as the next
    // test needs.
    EXPECT_FALSE(fs::exists(scratchRoot() / "progjob1"));
    // One connection, one ranged request for the whole file.
    const auto lines = requestsFor("/media/clip.mp4");
    ASSERT_EQ(lines.size(), 1u);
    // A server answers 206 only to a request that carried a range; a plain GET would show 200
    // here.
    EXPECT_EQ(lines[0].status, 206);
    EXPECT_TRUE(progress.isMonotonic());
    EXPECT_EQ(progress.updates().back().bytes, static_cast<std::int64_t>(fs::file_size(source)));
}

TEST_F(ProgressiveDownloadTest, AnInterruptedDownloadContinuesWhereItStopped) {
    const fs::path source = server->documentRoot() / "slow" / "clip.mp4";
    testkit::makeProgressiveClip(source, 40, "640x480");
    const auto size = static_cast<std::int64_t>(fs::file_size(source));
    // More than 1,048,576 bytes at 524,288 bytes per second takes about two seconds, so the stop
    // at the halfway mark falls well inside the transfer.
    ASSERT_GT(size, 4 * 262'144) << "several ranges on each side of the interruption";
    const Engine engine = testkit::makeServedEngine(scratchRoot());
    const CaptureJob clip = job(MediaKind::progressive, "/slow/clip.mp4");

    std::stop_source stop;
    std::atomic<std::int64_t> reached{0};
    // The callback only asks for the stop and returns; the download notices it later and ends by
    // throwing. More than half may therefore be stored by then, and asking again on a later update
    // changes nothing.
    const auto stopHalfway = [&](const ProgressUpdate& update) {
        reached = update.bytes;
        if (update.bytes >= size / 2) stop.request_stop();
    };
    EXPECT_THROW(engine.downloadMedia(clip, out(), std::nullopt, stopHalfway, stop.get_token()), std::exception);
    const fs::path body = scratchRoot() / "progjob1" / "body.mp4";
    // The size is measured on disk after the throw, because the exact stopping point varies from
    // run to run. The checks on the rerun are all worked out from this number.
    const auto kept = fs::file_size(body);
    EXPECT_GE(static_cast<std::int64_t>(kept), size / 2);
    // The partial body stays in scratch; the output folder sees nothing before the download is
    // complete.
    EXPECT_TRUE(testkit::folderEntries(out()).empty());
    // The interrupted request may be logged late; the rerun's connections
    // are numbered after this marker.
    const long interrupted = testkit::settleAccessLog(*server).markerConnection;

    ProgressLog progress;
    // A second engine is built for the rerun, so what it knows about the first half can only come
    // from the scratch folder.
    const ProducedDownload made = testkit::makeServedEngine(scratchRoot())
                                      .downloadMedia(clip, out(), std::nullopt, progress.callback());
    EXPECT_EQ(sha256Hex(testkit::readBytes(made.media)), sha256Hex(testkit::readBytes(source)));
    EXPECT_TRUE(testkit::isDigestOfFile(made.mediaDigest, made.media)) << "the kept half is in the digest too";
    // Only what was missing was asked for, in one request.
    std::vector<testkit::LoggedRequest> rerun;
    // Called only to wait for the log; the requests are then read through loggedRequests, which
    // also gives the range header and the body size.
    testkit::settleAccessLog(*server);
    for (const auto& line : server->loggedRequests()) {
        if (line.connection > interrupted && line.uri == "/slow/clip.mp4") rerun.push_back(line);
    }
    ASSERT_EQ(rerun.size(), 1u);
    // The range is open-ended. With 700,000 bytes kept of 1,200,000, the request reads
    // "bytes=700000-" and the answer carries the other 500,000.
    EXPECT_EQ(rerun[0].range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(rerun[0].bodyBytes, size - static_cast<std::int64_t>(kept));
    // Progress counts the kept bytes from its first update on; it does not start again from zero.
    EXPECT_GT(progress.updates().front().bytes, static_cast<std::int64_t>(kept));
}

TEST_F(ProgressiveDownloadTest, EveryRefusalAndABrokenConnectionEndWithTheirSentence) {
    const testkit::MidBodyClosingServer closing;
    const Engine engine = testkit::makeServedEngine(scratchRoot());
    for (const MediaKind kind : {MediaKind::progressive, MediaKind::file}) {
        for (const int status : {401, 403, 404, 410, 429, 500}) {
            const std::string code = std::to_string(status);
            // The user reads the status in words, with its number in brackets.
            const EngineError expected = status == 401 || status == 403
                                             ? EngineError::expired(httpStatusSentence(status))
                                             : EngineError::http(httpStatusSentence(status));
            try {
                engine.downloadMedia(job(kind, "/status/" + code + "/clip.mp4"), out(), std::nullopt, {});
                ADD_FAILURE() << code << " succeeded";
            } catch (const EngineError& error) {
                EXPECT_EQ(error, expected);
            }
        }
        CaptureJob broken = job(kind, "/");
        // The address is replaced because this request must go to the closing server, not to
        // nginx.
        broken.source.url = closing.url("/clip.mp4");
        try {
            engine.downloadMedia(broken, out(), std::nullopt, {});
            ADD_FAILURE() << "a broken connection succeeded";
        } catch (const EngineError& error) {
            EXPECT_TRUE(error.is(EngineError::Case::http));
            // Only the start is compared, so the message may carry further detail after the
            // sentence.
            EXPECT_TRUE(error.message().starts_with(
                TransportError(TransportError::Case::networkConnectionLost).userMessage()))
                << error.message();
        }
    }
    EXPECT_EQ(requestsFor("/status/500/clip.mp4").size(), 6u) << "three attempts for each kind";
    // One request for each of the two kinds: a 404 is final at once, while a 500 is tried three
    // times, which makes six above.
    EXPECT_EQ(requestsFor("/status/404/clip.mp4").size(), 2u);
    EXPECT_TRUE(testkit::folderEntries(out()).empty());
}

TEST_F(ProgressiveDownloadTest, APlainFileComesOverSeveralConnections) {
    // Paced per connection, so the parts overlap and none can reuse another's.
    const std::string body = testkit::fetchPatternBody(4 * 1024 * 1024, 7);
    testkit::writeBytes(server->documentRoot() / "slow" / "archive.zip", body);
    const Engine engine = testkit::makeServedEngine(scratchRoot());
    CaptureJob file = job(MediaKind::file, "/slow/archive.zip");
    file.fileConnections = 4;
    file.pageTitle = "Archive";
    ProgressLog progress;
    const ProducedDownload made = engine.downloadMedia(file, out(), std::nullopt, progress.callback());

    EXPECT_EQ(made.media, out() / "Archive-progjob1.zip");
    EXPECT_EQ(sha256Hex(testkit::readBytes(made.media)), sha256Hex(body));
    const auto lines = requestsFor("/slow/archive.zip");
    std::set<std::string> connections;
    // Only GET requests answered with 206 are counted, so any other request for the same address
    // would not disturb the figures.
    std::size_t ranged = 0;
    for (const auto& line : lines) {
        if (line.method == "GET" && line.status == 206) {
            ++ranged;
            connections.insert(line.connection);
        }
    }
    EXPECT_EQ(ranged, 4u);
    EXPECT_EQ(connections.size(), 4u) << "each part on its own connection";
    EXPECT_TRUE(progress.isMonotonic());
    EXPECT_FALSE(fs::exists(scratchRoot() / "progjob1"));
    EXPECT_FALSE(made.thumbnail) << "plain files get no thumbnail";
}

// The first run fetches everything but fails at the last step, the move. It must leave enough in
// scratch for the second run to finish without the network.
TEST_F(ProgressiveDownloadTest, AFinishedFileWhoseMoveFailedIsTakenAgainWithoutARequest) {
    const std::string body = testkit::fetchPatternBody(1024 * 1024, 3);
    testkit::writeBytes(server->documentRoot() / "files" / "report.pdf", body);
    const Engine engine = testkit::makeServedEngine(scratchRoot());
    CaptureJob file = job(MediaKind::file, "/files/report.pdf");
    // A suggested name is used as it stands, without the page title or the job id.
    file.suggestedFilename = "Report.pdf";
    // The browser's name is taken: the finished body cannot be moved.
    testkit::writeBytes(out() / "Report.pdf", "someone else's");
    EXPECT_THROW(engine.downloadMedia(file, out(), std::nullopt, {}), EngineError);
    EXPECT_EQ(requestsFor("/files/report.pdf").size(), 1u);
    // The body stays together with its record of completion. An interrupted body and a finished
    // one are told apart by such a record, so neither may be lost when the move fails.
    EXPECT_EQ(testkit::folderEntries(scratchRoot() / "progjob1"),
              (std::set<std::string>{"body.pdf", "body.pdf.finished.json"}));

    fs::remove(out() / "Report.pdf");
    ProgressLog progress;
    const ProducedDownload made = engine.downloadMedia(file, out(), std::nullopt, progress.callback());
    EXPECT_EQ(made.media, out() / "Report.pdf");
    EXPECT_EQ(sha256Hex(testkit::readBytes(made.media)), sha256Hex(body));
    EXPECT_TRUE(testkit::isDigestOfFile(made.mediaDigest, made.media)) << "the digest the first run read";
    // The log covers both runs, so a count still at one means the second run sent no request.
    EXPECT_EQ(requestsFor("/files/report.pdf").size(), 1u) << "taken as it was";
    // Although no byte travelled, the last update still reports the full size.
    EXPECT_EQ(progress.updates().back().bytes, static_cast<std::int64_t>(body.size()));
    EXPECT_FALSE(fs::exists(scratchRoot() / "progjob1"));
}

}  // namespace
}  // namespace tavro
