// HLS downloads end to end: ffmpeg-made playlists served by a real nginx,
// downloaded by the engine with the real ffmpeg joining, and each output
// compared frame by frame with what ffmpeg decodes from the source playlist.
// Also every refusal a server can answer with, and a download killed
// halfway whose rerun fetches only what was missing.

#include "core/engine/hls_download.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "core/engine/plan_realisation.h"
#include "core/engine/segment_journal.h"
#include "core/http/http_status_text.h"
#include "core/http/transport_error.h"
#include "core/model/engine_error.h"
#include "core/platform/held_temporary.h"
#include "core/platform/leftover_sweep.h"
#include "core/util/crypto.h"
#include "tests/support/engine_media.h"
#include "tests/support/engine_test_support.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/nginx_server.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::AccessLine;
using testkit::NginxServer;
using testkit::ProgressLog;
using testkit::TempFolder;

constexpr int kLongSegments = 40;

std::string statusLocations() {
    std::string config = "    location /slow/ { limit_rate 40k; }\n";
    for (const int status : {401, 403, 410, 429, 500}) {
        config += "    location /status/" + std::to_string(status) + "/ { return " + std::to_string(status) + "; }\n";
    }
    return config;
}

class HlsDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<NginxServer>(testkit::NginxOptions{.serverConfig = statusLocations()});
    }

    // Made on first use: each test runs in its own process and pays only for
    // the sets it reads.
    void need(const std::string& set) {
        const fs::path root = server->documentRoot();
        if (set == "master" && !fs::exists(root / "master")) testkit::makeEncryptedHlsMaster(root / "master");
        if (set == "long" && !fs::exists(root / "slow" / "long")) {
            testkit::makeLongHlsPlaylist(root / "slow" / "long", kLongSegments);
        }
        if (set == "short" && !fs::exists(root / "short")) testkit::makeLongHlsPlaylist(root / "short", 4);
    }

    CaptureJob job(const std::string& path, Selection selection = {}) const {
        CaptureJob made;
        made.jobId = "hlsjob01";
        made.kind = MediaKind::hls;
        made.pageTitle = "Clip";
        made.source.url = server->url(path);
        made.selection = selection;
        return made;
    }

    std::vector<AccessLine> requests() const { return testkit::settleAccessLog(*server).lines; }
    std::size_t requestsFor(const std::string& uri) const {
        std::size_t count = 0;
        for (const auto& line : requests()) count += line.uri == uri ? 1 : 0;
        return count;
    }

    std::optional<EngineError> failure(const Engine& engine, const CaptureJob& j) const {
        try {
            engine.downloadMedia(j, out(), std::nullopt, {});
        } catch (const EngineError& error) {
            return error;
        }
        return std::nullopt;
    }

    fs::path out() const { return work.path() / "out"; }
    fs::path scratchRoot() const { return work.path() / "scratch"; }

    TempFolder work{"tavro-hls-e2e"};
    std::unique_ptr<NginxServer> server;
};

TEST_F(HlsDownloadTest, AMasterWithTwoVariantsAnAudioRenditionAndKeysDownloadsTheChosenTracks) {
    need("master");
    const Engine engine = testkit::makeServedEngine(scratchRoot());
    ProgressLog progress;
    const ProducedDownload made = engine.downloadMedia(job("/master/master.m3u8"), out(), std::nullopt,
                                                       progress.callback());

    EXPECT_EQ(made.media, out() / "Clip-hlsjob01-240p.mp4");
    const auto probed = testkit::probeWithFfprobe(made.media);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codecTypes, (std::vector<std::string>{"video", "audio"}));
    // Only what the selection needs, each key once.
    EXPECT_EQ(requestsFor("/master/master.m3u8"), 1u);
    EXPECT_EQ(requestsFor("/master/stream_0/index.m3u8"), 1u);
    EXPECT_EQ(requestsFor("/master/stream_2/index.m3u8"), 1u);
    EXPECT_EQ(requestsFor("/master/stream_1/index.m3u8"), 0u);
    EXPECT_EQ(requestsFor("/master/key.bin"), 1u);

    // Frame for frame what ffmpeg decodes from the chosen playlists.
    const auto mine = testkit::trackFrames(made.media.string());
    EXPECT_EQ(mine.video, testkit::trackFrames(server->url("/master/stream_0/index.m3u8")).video);
    EXPECT_TRUE(testkit::isFramePrefix(mine.audio, testkit::trackFrames(server->url("/master/stream_2/index.m3u8")).audio, 3));
    EXPECT_FALSE(fs::exists(scratchRoot() / "hlsjob01"));
    ASSERT_TRUE(made.thumbnail);
    EXPECT_TRUE(fs::exists(*made.thumbnail));
    EXPECT_TRUE(progress.isMonotonic());
    ASSERT_FALSE(progress.updates().empty());
    EXPECT_EQ(progress.updates().back().segmentsDone, progress.updates().back().segmentsTotal);

    // The smaller variant by height: its own frames, and a name of its own.
    const ProducedDownload small = engine.downloadMedia(
        job("/master/master.m3u8", Selection{Selection::Mode::height, 120, std::nullopt}), out(), std::nullopt, {});
    EXPECT_EQ(small.media, out() / "Clip-hlsjob01-120p.mp4");
    EXPECT_EQ(testkit::trackFrames(small.media.string()).video,
              testkit::trackFrames(server->url("/master/stream_1/index.m3u8")).video);
}

TEST_F(HlsDownloadTest, ALoneMediaPlaylistIsOneTrackAndCannotHonourAHeightLimit) {
    need("master");
    const Engine engine = testkit::makeServedEngine(scratchRoot());
    const ProducedDownload audio = engine.downloadMedia(
        job("/master/stream_2/index.m3u8", Selection{Selection::Mode::audioOnly, std::nullopt, std::nullopt}), out(),
        std::nullopt, {});
    const auto probed = testkit::probeWithFfprobe(audio.media);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codecTypes, std::vector<std::string>{"audio"});

    EXPECT_EQ(failure(engine, job("/master/stream_0/index.m3u8", Selection{Selection::Mode::heightLimit, 720, {}})),
              EngineError::badManifest("media playlist has no reported video height"));
    // Only the playlist itself was asked for, no piece of it.
    EXPECT_EQ(requestsFor("/master/stream_0/index.m3u8"), 1u);
    for (const auto& line : requests()) EXPECT_FALSE(line.uri.starts_with("/master/stream_0/seg")) << line.uri;
}

TEST_F(HlsDownloadTest, AMasterNamingAnotherMasterIsRefused) {
    need("master");
    testkit::writeBytes(server->documentRoot() / "nested" / "master.m3u8",
                        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000,RESOLUTION=320x240\n../master/master.m3u8\n");
    EXPECT_EQ(failure(testkit::makeServedEngine(scratchRoot()), job("/nested/master.m3u8")),
              EngineError::badManifest("expected media playlist at " + server->url("/master/master.m3u8")));
}

TEST_F(HlsDownloadTest, EveryRefusalAndABrokenConnectionEndWithTheirSentence) {
    const testkit::MidBodyClosingServer closing;
    const fs::path root = server->documentRoot();
    const auto playlistOf = [&](const std::string& segment, const std::string& key = "") {
        return "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n" + key + "#EXTINF:2,\n" + segment +
               "\n#EXT-X-ENDLIST\n";
    };
    testkit::writeBytes(root / "ok" / "seg.ts", std::string(188 * 10, 'G'));
    const Engine engine = testkit::makeServedEngine(scratchRoot());
    for (const int status : {401, 403, 404, 410, 429, 500}) {
        const std::string code = std::to_string(status);
        // The user reads the status in words, with its number in brackets;
        // a key's failure says that it was the key.
        const std::string sentence = httpStatusSentence(status);
        const bool refused = status == 401 || status == 403;
        const EngineError expected = refused ? EngineError::expired(sentence) : EngineError::http(sentence);
        const EngineError expectedKey = refused ? EngineError::expired("Encryption key: " + sentence)
                                                : EngineError::http("Encryption key: " + sentence);
        // The playlist itself, one of its segments, and its key.
        EXPECT_EQ(failure(engine, job("/status/" + code + "/index.m3u8")), expected) << code;
        testkit::writeBytes(root / "bad" / ("segment" + code + ".m3u8"), playlistOf("/status/" + code + "/seg.ts"));
        EXPECT_EQ(failure(engine, job("/bad/segment" + code + ".m3u8")), expected) << code;
        testkit::writeBytes(root / "bad" / ("key" + code + ".m3u8"),
                            playlistOf("/ok/seg.ts", "#EXT-X-KEY:METHOD=AES-128,URI=\"/status/" + code + "/key\"\n"));
        EXPECT_EQ(failure(engine, job("/bad/key" + code + ".m3u8")), expectedKey) << code;
        // A busy or failing server is asked three times; a refusal once.
        const std::size_t asked = requestsFor("/status/" + code + "/index.m3u8");
        EXPECT_EQ(asked, status == 429 || status == 500 ? 3u : 1u) << code;
    }

    testkit::writeBytes(root / "bad" / "closing.m3u8", playlistOf(closing.url("/seg.ts")));
    const auto broken = failure(engine, job("/bad/closing.m3u8"));
    ASSERT_TRUE(broken);
    EXPECT_TRUE(broken->is(EngineError::Case::http));
    EXPECT_TRUE(broken->message().starts_with(TransportError(TransportError::Case::networkConnectionLost).userMessage()))
        << broken->message();
    EXPECT_EQ(closing.requests(), 3);
    EXPECT_TRUE(testkit::folderEntries(out()).empty()) << "no failure leaves a file in the output folder";
}

TEST_F(HlsDownloadTest, AStreamWhoseClockStartsAgainIsJoinedPieceByPieceFetchingEachPieceOnce) {
    // Two encodings in one playlist: the second's clock starts again, so the
    // track kept as one file cannot be remuxed as one stream and its pieces
    // go to the ordinary join instead, without being fetched again.
    const fs::path root = server->documentRoot();
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    std::vector<std::string> segments;
    std::vector<std::string> expected;
    for (const std::string set : {"first", "second"}) {
        testkit::makeLongHlsPlaylist(root / set, 3);
        std::ifstream playlist(root / set / "index.m3u8");
        for (std::string line; std::getline(playlist, line);) {
            if (!line.ends_with(".ts")) continue;
            segments.push_back("/" + set + "/" + line);
            text += "#EXTINF:1,\n" + segments.back() + "\n";
        }
        const auto frames = testkit::trackFrames(server->url("/" + set + "/index.m3u8")).video;
        expected.insert(expected.end(), frames.begin(), frames.end());
    }
    testkit::writeBytes(root / "spliced" / "index.m3u8", text + "#EXT-X-ENDLIST\n");

    // ffmpeg read the sets for the expected frames; the download's own
    // requests are what comes after.
    std::map<std::string, std::size_t> before;
    for (const std::string& segment : segments) before[segment] = requestsFor(segment);
    const Engine engine = testkit::makeServedEngine(scratchRoot());
    const ProducedDownload made = engine.downloadMedia(job("/spliced/index.m3u8"), out(), std::nullopt, {});
    EXPECT_EQ(testkit::trackFrames(made.media.string()).video, expected);
    for (const std::string& segment : segments) EXPECT_EQ(requestsFor(segment) - before[segment], 1u) << segment;
    EXPECT_FALSE(fs::exists(scratchRoot() / "hlsjob01"));
    EXPECT_EQ(testkit::folderEntries(out()).count(made.media.filename().string()), 1u);
}

// Runs the job's download in a program of its own until the piece journal
// shows about a third of the pieces finished, then kills it without warning.
// Returns the last connection number the killed download can have used.
long killHalfway(const CaptureJob& job, const fs::path& out, const fs::path& scratchRoot, const NginxServer& server,
                 const fs::path& journal) {
    std::vector<std::string> argv = {TAVRO_TEST_ENGINE_DOWNLOAD, job.source.url, job.jobId, out.string(),
                                     scratchRoot.string()};
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ);
    EXPECT_EQ(spawned, 0) << "cannot start " << argv[0];
    if (spawned != 0) return 0;
    const auto lines = [&] {
        std::ifstream in(journal);
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    pid_t ended = 0;
    while (lines() < kLongSegments / 3 && std::chrono::steady_clock::now() < deadline &&
           (ended = ::waitpid(child, &status, WNOHANG)) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(WIFSIGNALED(status)) << "the download ended before it was killed";
    return testkit::settleAccessLog(server).markerConnection;
}

TEST_F(HlsDownloadTest, AKilledDownloadsRerunFetchesOnlyTheMissingPieces) {
    need("long");
    const CaptureJob killed = job("/slow/long/index.m3u8");
    // The playlist is one track, kept as one file with its own journal.
    const fs::path journal = scratchRoot() / killed.jobId / (std::string(PlanRealisationLimits::spoolFolderPrefix) + "v") /
                             SegmentJournalLimits::fileName;
    const long killedConnections = killHalfway(killed, out(), scratchRoot(), *server, journal);
    // Nothing published: what the killed join had begun is a temporary
    // nobody holds any more, which the next start's sweep removes.
    for (const auto& name : testkit::folderEntries(out()))
        EXPECT_EQ(heldTemporaryForm(name), HeldTemporaryForm::file) << name;
    LeftoverSweep::sweepFolder(out());
    EXPECT_TRUE(testkit::folderEntries(out()).empty());

    // What the journal says was finished, whole lines only.
    std::set<std::string> finished;
    {
        std::ifstream in(journal);
        for (std::string line; std::getline(in, line);) {
            if (line.size() > 65) finished.insert(line.substr(0, 64));
        }
    }
    ASSERT_GE(finished.size(), static_cast<std::size_t>(kLongSegments / 3));

    // The rerun, on connections of its own; the killed run's last requests
    // may still be logged after this.
    const Engine engine = testkit::makeServedEngine(scratchRoot());
    const ProducedDownload resumed = engine.downloadMedia(killed, out(), std::nullopt, {});
    std::size_t segmentRequests = 0;
    for (const auto& line : requests()) {
        if (line.uri.ends_with(".ts") && std::stol(line.connection) > killedConnections) ++segmentRequests;
    }
    std::size_t planned = 0;
    {
        std::ifstream playlist(server->documentRoot() / "slow" / "long" / "index.m3u8");
        for (std::string line; std::getline(playlist, line);) planned += line.ends_with(".ts") ? 1 : 0;
    }
    EXPECT_EQ(segmentRequests, planned - finished.size()) << "every finished piece was taken over, nothing else";

    // The same file as an uninterrupted download of the same job.
    CaptureJob fresh = killed;
    fresh.jobId = "freshjob";
    const ProducedDownload clean = engine.downloadMedia(fresh, work.path() / "clean", std::nullopt, {});
    EXPECT_EQ(sha256Hex(testkit::readBytes(resumed.media)), sha256Hex(testkit::readBytes(clean.media)));
    EXPECT_EQ(testkit::trackFrames(resumed.media.string()).video,
              testkit::trackFrames((server->documentRoot() / "slow" / "long" / "index.m3u8").string()).video);
}

TEST_F(HlsDownloadTest, AStagedDownloadWhosePublicationFailedKeepsItsPiecesForTheNextRun) {
    need("short");
    const Engine engine = testkit::makeServedEngine(scratchRoot());
    CaptureJob named = job("/short/index.m3u8");
    named.destination = DownloadDestination{std::nullopt, "Lecture", DownloadDestination::Collision::fail};
    // The name is taken: the joined file cannot be published.
    testkit::writeBytes(out() / "Lecture.mp4", "someone else's");
    EXPECT_THROW(engine.downloadForQueue(named, out(), {}), EngineError);
    EXPECT_EQ(testkit::folderEntries(out()), std::set<std::string>{"Lecture.mp4"}) << "the staging folder went";
    EXPECT_FALSE(testkit::folderEntries(scratchRoot() / named.jobId).empty()) << "the pieces stayed";
    const auto segments = [&] {
        std::size_t count = 0;
        for (const auto& line : requests()) count += line.uri.ends_with(".ts") ? 1 : 0;
        return count;
    };
    const std::size_t fetched = segments();
    ASSERT_GT(fetched, 0u);

    fs::remove(out() / "Lecture.mp4");
    const ProducedDownload made = engine.downloadForQueue(named, out(), {});
    EXPECT_EQ(made.media, out() / "Lecture.mp4");
    EXPECT_EQ(segments(), fetched) << "no piece was fetched again";
    EXPECT_EQ(testkit::trackFrames(made.media.string()).video,
              testkit::trackFrames((server->documentRoot() / "short" / "index.m3u8").string()).video);
    EXPECT_TRUE(testkit::folderEntries(scratchRoot()).empty()) << "the scratch went with the published file";
}

}  // namespace
}  // namespace tavro
