// Probing: fixed answers without a request, manifest statuses and sizes,
// live and protected playlists, the page extractor's answer, and the time
// limit, whose race leaves nothing running.

#include "core/engine/probing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/engine/engine_requests.h"
#include "core/engine/hls_download.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/model/engine_error.h"
#include "core/runtime/manual_scheduler.h"
#include "core/util/cancellation.h"
#include "tests/support/engine_test_support.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::TempFolder;

// Checks how a probe turns a job into formats and subtitles or into one definite EngineError.
// ProbingTest asks an engine whose manifests come from a client in memory and whose pages are
// answered by a ScriptedExtractor. ProbeTimeLimitTest calls EngineProbe::withinTimeLimit directly
// on a ManualScheduler, so the limit runs out only when a test advances the time. Where the work
// blocks, a second thread waits for its started flag before it advances the time or cancels, so
// the stop reaches work that is really running.
const std::string kManifest = "https://media.test/index.m3u8";

// Two variants that share one audio group, the lower one listed first. The test of the format list
// expects three formats from it, with height 720 at index 1.
const std::string kMaster =
    "#EXTM3U\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",URI=\"audio.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"aud\"\nlow.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720,AUDIO=\"aud\"\nhigh.m3u8\n";

// The key line goes before the segment because an HLS key applies to the segments after it; it has
// to bring its own line break. Without the end tag, and with no playlist type given, the playlist
// counts as live.
std::string mediaPlaylist(bool ended, const std::string& key = "") {
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n" + key + "#EXTINF:2,\nseg0.ts\n";
    return ended ? text + "#EXT-X-ENDLIST\n" : text;
}

// A page extractor that answers with formats and subtitles, or blocks until
// stopped.
class ScriptedExtractor final : public PageExtractor {
public:
    using PageExtractor::download;
    std::vector<Format> probe(const Url&, const Source&, std::stop_token) override { return result.formats; }
    // In blocking mode it returns only through a stop request and then throws, as a cancelled
    // extractor run would. Otherwise it hands back whatever result holds at that moment.
    ProbeResult probeMedia(const Url&, const Source&, std::stop_token token) override {
        if (blockUntilStopped) {
            // Tells the waiting thread that the run has begun. If the time moved earlier, the
            // limit could pass before there was anything to stop.
            started = true;
            while (!token.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Set before the throw, so a test can check that the run was over by the time the
            // probe returned.
            ended = true;
            throw CancellationError();
        }
        return result;
    }
    // A probe must not download, so a call that ends up here fails the test with an error.
    std::filesystem::path download(const PageDownloadRequest&, const ProgressCallback&, std::stop_token) override {
        throw EngineError::unsupported("not here");
    }
    // Not guarded by a lock: tests set it before a probe or between two probes, not during one.
    ProbeResult result;
    bool blockUntilStopped = false;
    // Atomic because the test's second thread polls it while the extractor runs.
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
};

Format pageFormat(const std::string& id, std::int64_t height) {
    Format format;
    format.id = id;
    format.kind = MediaKind::page;
    format.height = height;
    format.hasAudio = true;
    format.hasVideo = true;
    return format;
}

class ProbingTest : public ::testing::Test {
protected:
    // The engine is built per call but the client is shared, so answers and recorded requests
    // carry over from one probe to the next within a test.
    Engine engine(std::shared_ptr<PageExtractor> extractor = nullptr) const {
        return testkit::makeTestEngine(folder / "scratch", {.client = client, .pageExtractor = std::move(extractor)});
    }
    CaptureJob job(MediaKind kind, const std::string& url = kManifest) const {
        CaptureJob made;
        made.jobId = "probe";
        made.kind = kind;
        made.source.url = url;
        return made;
    }
    // Catches only EngineError; any other exception reaches the test and fails it.
    EngineError probeError(const CaptureJob& j) const {
        try {
            engine().probeMedia(j);
        } catch (const EngineError& error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        // A value has to be returned after the failure is noted. No test that uses this helper
        // expects a cancellation, so it cannot pass for the right answer.
        return EngineError::cancelled();
    }

    TempFolder folder;
    std::shared_ptr<MemoryHTTPClient> client = std::make_shared<MemoryHTTPClient>();
};

// A progressive file is answered from its kind alone, which is why even an ftp address on an
// unreachable host gives a format. A plain file gives one as well, but its address has to be http
// or https.
TEST_F(ProbingTest, PlainFilesAreAnsweredWithoutARequest) {
    const auto progressive = engine().probeMedia(job(MediaKind::progressive, "ftp://unreachable.invalid/clip.mp4"));
    ASSERT_EQ(progressive.formats.size(), 1u);
    EXPECT_EQ(progressive.formats[0].id, "file");
    EXPECT_EQ(progressive.formats[0].kind, MediaKind::progressive);
    EXPECT_TRUE(progressive.formats[0].hasAudio && progressive.formats[0].hasVideo);
    EXPECT_FALSE(progressive.formats[0].height);

    const auto file = engine().probeMedia(job(MediaKind::file, "https://unreachable.invalid/a.zip"));
    ASSERT_EQ(file.formats.size(), 1u);
    EXPECT_EQ(file.formats[0].kind, MediaKind::file);
    // A plain file may hold anything, so it claims neither audio nor video.
    EXPECT_FALSE(file.formats[0].hasAudio || file.formats[0].hasVideo);
    EXPECT_TRUE(client->requests().empty());

    // Every kind but progressive needs http(s), checked before any request.
    for (const auto kind : {MediaKind::file, MediaKind::hls, MediaKind::dash, MediaKind::page}) {
        // Capital letters in the scheme are refused here, although a key address with such a
        // scheme is accepted when a plan is realised.
        for (const std::string url : {"ftp://media.test/x", "not a url", "HTTPS://media.test/x"}) {
            EXPECT_EQ(probeError(job(kind, url)), EngineError::unsupported("probe needs an http(s) URL")) << url;
        }
    }
    // The request list was never reset, so this covers the two answered probes and all twelve
    // refusals, four kinds with three addresses each.
    EXPECT_TRUE(client->requests().empty());
}

TEST_F(ProbingTest, ManifestStatusesEachHaveTheirSentence) {
    struct Case {
        std::int64_t status;
        EngineError expected;
        std::size_t requests;
    };
    // 401 and 403 mean that the link has run out, and the user is asked for a fresh one. The
    // others share a general sentence; of these, 429 and 500 are tried three times, 404 and 410
    // once.
    const std::vector<Case> cases = {
        {401, EngineError::expired("Quality check needs a fresh link."), 1},
        {403, EngineError::expired("Quality check needs a fresh link."), 1},
        {404, EngineError::http("Quality check failed."), 1},
        {410, EngineError::http("Quality check failed."), 1},
        {429, EngineError::http("Quality check failed."), 3},
        {500, EngineError::http("Quality check failed."), 3},
    };
    for (const auto& c : cases) {
        // Requests are counted per case, so those of the case before must be dropped.
        client->resetRequests();
        client->add(kManifest, {c.status}, "#EXTM3U\n");
        EXPECT_EQ(probeError(job(MediaKind::hls)), c.expected) << c.status;
        EXPECT_EQ(client->requests().size(), c.requests) << c.status;
    }
}

TEST_F(ProbingTest, ManifestsAreReadUpToTheirCapAndMustBeUTF8) {
    const std::string media = mediaPlaylist(true);
    // Pads a valid playlist with a comment line to exactly the cap. The "#" and the line break
    // take two bytes, hence the 2 in the subtraction: size + 1 + (cap - size - 2) + 1 gives the
    // cap.
    std::string exact = media + "#" + std::string(Engine::maxManifestBytes - media.size() - 2, 'c') + "\n";
    ASSERT_EQ(static_cast<std::int64_t>(exact.size()), Engine::maxManifestBytes);
    client->add(kManifest, {200}, exact);
    EXPECT_EQ(engine().probeMedia(job(MediaKind::hls)).formats.at(0).id, "media");

    // One byte over the cap is enough to be refused; the added empty line would not matter to the
    // playlist itself.
    client->add(kManifest, {200}, exact + "\n");
    EXPECT_EQ(probeError(job(MediaKind::hls)),
              EngineError::badManifest("Available quality metadata is invalid or too large."));
    // The invalid bytes sit in a comment line, so the playlist would parse without them and only
    // the encoding can be the reason for the refusal.
    client->add(kManifest, {200}, media + "#\xff\xfe\n");
    EXPECT_EQ(probeError(job(MediaKind::hls)),
              EngineError::badManifest("Available quality metadata is invalid or too large."));
}

TEST_F(ProbingTest, PlaylistsGiveTheirFormatsOrTheReasonTheyCannotBeDownloaded) {
    client->add(kManifest, {200}, kMaster);
    const auto master = engine().probeMedia(job(MediaKind::hls));
    std::vector<std::string> ids;
    for (const auto& format : master.formats) ids.push_back(format.id);
    // The master playlist lists two variants, and the probe offers one format more than that.
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(master.formats[1].height, 720);
    EXPECT_TRUE(master.subtitles.empty());

    client->add(kManifest, {200}, mediaPlaylist(false));
    EXPECT_EQ(probeError(job(MediaKind::hls)), EngineError::live("playlist is live"));
    // The playlist has its end tag, so it cannot fail as live, and the protected key must be what
    // is reported.
    client->add(kManifest, {200},
                mediaPlaylist(true, "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://key\",KEYFORMAT=\"com.example\"\n"));
    EXPECT_TRUE(probeError(job(MediaKind::hls)).is(EngineError::Case::drm));
    client->add(kManifest, {200}, "not a playlist");
    EXPECT_TRUE(probeError(job(MediaKind::hls)).is(EngineError::Case::badManifest));
}

// Liveness is tested on playlists without segments, protection on a finished playlist. Each error
// can then have only one cause.
TEST_F(ProbingTest, ValidateHLSMediaJudgesLivenessAndProtection) {
    const auto outcome = [](const HlsMedia& media) -> std::optional<EngineError> {
        try {
            validateHLSMedia(media);
            return std::nullopt;
        } catch (const EngineError& error) {
            return error;
        }
    };
    struct Case {
        bool ended;
        std::optional<std::string> type;
        bool passes;
    };
    // An end tag passes without any type. Without the tag only "VOD" in capitals passes: "vod" and
    // "EVENT" count as live, as does a missing type.
    for (const Case& c : std::vector<Case>{{false, "EVENT", false},
                                           {false, std::nullopt, false},
                                           {false, "vod", false},
                                           {false, "VOD", true},
                                           {true, std::nullopt, true}}) {
        HlsMedia media;
        media.hasEndList = c.ended;
        media.playlistType = c.type;
        const auto error = outcome(media);
        if (c.passes) {
            EXPECT_FALSE(error) << c.type.value_or("none");
        } else {
            EXPECT_EQ(error, EngineError::live("playlist is live")) << c.type.value_or("none");
        }
    }

    HlsMedia media;
    // Rules out the live error, so what follows depends on the keys alone.
    media.hasEndList = true;
    media.segments.push_back(HlsSegment{"https://m.test/a.ts", 2, std::nullopt,
                                        HlsKey::aes128(*Url::parse("https://m.test/k"), std::nullopt), false});
    EXPECT_FALSE(outcome(media)) << "AES-128 passes";
    media.map = HlsMap{"https://m.test/init.mp4", std::nullopt, HlsKey::drm("SAMPLE-AES", "identity")};
    // The segment's AES-128 key is acceptable, so the error comes from the map. Its text joins the
    // method and the key format with a space.
    EXPECT_EQ(outcome(media), EngineError::drm("SAMPLE-AES identity")) << "a protected map alone fails";
    // Without the map, the next error can come only from the protected segment, which follows one
    // that passes: the check must not stop at the first segment.
    media.map.reset();
    media.segments.push_back(HlsSegment{"https://m.test/b.ts", 2, std::nullopt,
                                        HlsKey::drm("SAMPLE-AES-CTR", "com.example"), false});
    EXPECT_EQ(outcome(media), EngineError::drm("SAMPLE-AES-CTR com.example"));
}

TEST_F(ProbingTest, PagesAreProbedByTheExtractorWithTheirSubtitles) {
    auto extractor = std::make_shared<ScriptedExtractor>();
    extractor->result.formats = {pageFormat("137", 1080), pageFormat("22", 720)};
    extractor->result.subtitles = {SubtitleTrack{"en", "English", false}};
    // The engine shares the extractor with the test, so changing its result further down affects
    // the next probe without a new engine.
    const Engine e = engine(extractor);
    const auto page = job(MediaKind::page, "https://page.test/watch");
    const ProbeResult media = e.probeMedia(page);
    EXPECT_EQ(media.formats, extractor->result.formats);
    EXPECT_EQ(media.subtitles, extractor->result.subtitles);
    // probe() gives the same formats as probeMedia(), without the subtitles.
    EXPECT_EQ(e.probe(page), media.formats);

    // What breaks the probe limits is refused as a whole.
    extractor->result.formats = {pageFormat(std::string(300, 'x'), 720)};
    // The format ID has 300 characters. The probe throws and does not return a list with that
    // format left out.
    EXPECT_THROW(e.probeMedia(page), EngineError);
}

// The function has to return a Url even when the text does not parse. It then gives an https
// address under ".invalid", a top-level domain reserved so that it never resolves, and a request
// to it cannot reach a real host.
TEST_F(ProbingTest, ManifestURLOfTextThatIsNoURLReachesNothing) {
    for (const std::string text : {"", "no scheme/path", "::::", "//host/only"}) {
        Source source;
        source.url = text;
        const Url url = EngineRequests::manifestURL(source);
        EXPECT_EQ(url.lowercasedScheme(), "https") << text;
        EXPECT_TRUE(url.lowercasedHost().ends_with(".invalid")) << text;
    }
    Source real;
    real.url = kManifest;
    // A usable address has to come back unchanged, character for character.
    EXPECT_EQ(EngineRequests::manifestURL(real).toString(), kManifest);
}

// With no page extractor at hand the retry is refused with advice to update. The video path is
// never created, so the refusal cannot depend on the file.
TEST_F(ProbingTest, SubtitlesAreRetriedOnlyThroughYtDlp) {
    try {
        engine(std::make_shared<MissingPageExtractor>()).retrySubtitles(job(MediaKind::page), folder / "a.mp4");
        FAIL() << "no error";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError::unsupported("Update extractors before retrying subtitles."));
    }
}

// Runs work under a limit of 60 seconds in the scheduler's time. Real time only passes in the
// short sleeps of the polling loops.
class ProbeTimeLimitTest : public ::testing::Test {
protected:
    ProbeResult run(const std::function<ProbeResult(std::stop_token)>& work, std::stop_token token = {}) {
        return EngineProbe::withinTimeLimit(work, std::chrono::seconds(60), scheduler, std::move(token));
    }
    static ProbeResult someResult() { return ProbeResult{{pageFormat("a", 360)}, {}}; }
    // Waits (really) until `started`, then moves the scheduler's time.
    std::jthread advanceOnce(const std::atomic<bool>& started, std::chrono::seconds by) {
        return std::jthread([this, &started, by] {
            while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            scheduler.advance(by);
        });
    }

    ManualScheduler scheduler;
};

// Advances by exactly 60 seconds: the limit has passed when its full length is reached, not only
// beyond it.
TEST_F(ProbeTimeLimitTest, TheLimitStopsTheWorkAndWaitsForIt) {
    std::atomic<bool> started{false};
    std::atomic<bool> workEnded{false};
    const std::jthread limit = advanceOnce(started, std::chrono::seconds(60));
    try {
        run([&](std::stop_token token) -> ProbeResult {
            started = true;
            while (!token.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Set after the stop is seen. The check at the end holds only if the probe waits for
            // the work and does not return as soon as the time is up.
            workEnded = true;
            throw CancellationError();
        });
        FAIL() << "no time-out";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError::http("Quality check timed out."));
    }
    EXPECT_TRUE(workEnded) << "the work ended before the probe returned";
}

// The work moves the time itself and ignores its stop token, so it returns a good result just
// after the limit has passed. That result must be dropped in favour of the time-out.
TEST_F(ProbeTimeLimitTest, AResultArrivingAfterTheLimitStillTimesOut) {
    try {
        run([&](std::stop_token) {
            scheduler.advance(std::chrono::seconds(60));
            return someResult();
        });
        FAIL() << "no time-out";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError::http("Quality check timed out."));
    }
    // Within the limit the result stands, and the limit is gone with the call.
    EXPECT_EQ(run([&](std::stop_token) {
                  scheduler.advance(std::chrono::seconds(59));
                  return someResult();
              }),
              someResult());
    // No timer is left waiting on the scheduler, so an old limit cannot go off during a later
    // probe.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// The error has to arrive unchanged, neither replaced by the time-out nor wrapped, and the pending
// limit must be removed on this path as well.
TEST_F(ProbeTimeLimitTest, AWorkThatFailsAtOnceReportsItsOwnError) {
    try {
        run([](std::stop_token) -> ProbeResult { throw EngineError::http("Quality check failed."); });
        FAIL() << "no error";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError::http("Quality check failed."));
    }
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "the limit does not outlive the probe";
}

// The scheduler is never advanced here, so the stop seen by the work can come only from the
// caller's token.
TEST_F(ProbeTimeLimitTest, TheCallersCancellationStopsTheWork) {
    std::stop_source stop;
    std::atomic<bool> started{false};
    std::atomic<bool> workSawStop{false};
    std::jthread cancel([&] {
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop.request_stop();
    });
    EXPECT_THROW(run(
                     [&](std::stop_token token) {
                         started = true;
                         while (!token.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         workSawStop = true;
                         // Returns a result although it was stopped. The caller still gets the
                         // cancellation, so a late result does not hide it.
                         return someResult();
                     },
                     stop.get_token()),
                 CancellationError);
    EXPECT_TRUE(workSawStop);

    // A token that is already stopped must end the call before the work begins.
    std::stop_source already;
    already.request_stop();
    bool ran = false;
    EXPECT_THROW(run(
                     [&](std::stop_token) {
                         ran = true;
                         return someResult();
                     },
                     already.get_token()),
                 CancellationError);
    EXPECT_FALSE(ran);
}

// The same limit seen through a whole engine: the extractor answers the stop with a
// CancellationError, and the caller must be told of a time-out instead.
TEST_F(ProbeTimeLimitTest, AnExtractorRunThatOutlivesTheLimitIsEnded) {
    TempFolder folder;
    auto extractor = std::make_shared<ScriptedExtractor>();
    extractor->blockUntilStopped = true;
    // The engine takes its scheduler as a shared pointer, so this test uses one of its own and not
    // the fixture's.
    auto manual = std::make_shared<ManualScheduler>();
    const Engine e = testkit::makeTestEngine(folder / "scratch", {.pageExtractor = extractor, .scheduler = manual});
    // Declared after the extractor and the scheduler, so it is joined before they are destroyed.
    const std::jthread limit([&] {
        while (!extractor->started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Advances by the engine's own constant, so the test keeps working when the limit is
        // changed.
        manual->advance(EngineLimits::probeTimeout);
    });
    CaptureJob page;
    page.kind = MediaKind::page;
    page.source.url = "https://page.test/watch";
    try {
        e.probeMedia(page);
        FAIL() << "no time-out";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError::http("Quality check timed out."));
    }
    EXPECT_TRUE(extractor->ended);
}

}  // namespace
}  // namespace tavro
