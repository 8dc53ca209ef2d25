// The engine value: its services, the per-job limiter table its copies
// share, the result record of a download, and the housekeeping after one.

#include "core/engine/engine.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/extract/page_extractor_substitutes.h"
#include "core/http/scripted_http_client.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/media/thumbnail_extraction.h"
#include "core/util/crypto.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::TempFolder;

// Exercises an Engine assembled from substitutes: a memory HTTP client, no real sleeping, no page
// extractor and, unless a test passes one in, no ffmpeg. Each test builds its own bundle here,
// with a global limiter that starts without a limit, and roots its files in a temporary folder.
// The limiter tests hold registrations from the engine's job table and watch what setJobLimit
// changes on them while they live and after they end. The remaining tests put files on disk, then
// look at the returned download record and at what is left in the folder.
EngineServices services(const fs::path& scratchRoot, std::shared_ptr<Remuxer> remuxer = nullptr) {
    EngineServices made;
    made.client = std::make_shared<MemoryHTTPClient>();
    made.remuxer = remuxer ? std::move(remuxer) : std::make_shared<MissingFFmpegRemuxer>();
    made.scratchRoot = scratchRoot;
    made.sleeper = std::make_shared<NoSleeper>();
    made.pageExtractor = std::make_shared<MissingPageExtractor>();
    made.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    return made;
}

// Selection and output keep their defaults; a test that depends on either sets it on the returned
// job.
CaptureJob jobWithId(std::string id) {
    CaptureJob job;
    job.jobId = std::move(id);
    return job;
}

TEST(EngineTest, ConstructionTouchesNothingAndNeedsItsServices) {
    TempFolder folder;
    const fs::path root = folder / "support" / "scratch";
    const Engine engine(services(root));
    // Looks at the parent, not the scratch folder itself, so creating even the first folder on the
    // way would fail.
    EXPECT_FALSE(fs::exists(folder / "support"));
    EXPECT_EQ(engine.scratchRoot(), root);
    EXPECT_EQ(engine.diagnostics(), nullptr);
    // This link is what lets a job without a limit of its own fall back to the global one.
    EXPECT_EQ(engine.jobLimiters().parent(), engine.limiter());
    EXPECT_EQ(engine.scratchFolder("job-1"), root / "job-1");
    // 8'388'608 is 8 * 1024 * 1024, so 8 MiB.
    EXPECT_EQ(Engine::maxManifestBytes, 8'388'608);

    // Each case starts from a complete bundle and drops one pointer, so the exception can only be
    // about that service.
    auto missingClient = services(root);
    missingClient.client.reset();
    EXPECT_THROW(Engine{missingClient}, std::invalid_argument);
    auto missingLimiter = services(root);
    missingLimiter.limiter.reset();
    EXPECT_THROW(Engine{missingLimiter}, std::invalid_argument);
}

TEST(EngineTest, CopiesShareOneLimiterTable) {
    TempFolder folder;
    const Engine engine(services(folder.path()));
    const Engine copy = engine;  // NOLINT: the copy is the point
    // Addresses are compared because two separate tables with equal contents would not be enough:
    // a limit set through one copy has to reach a download started through another.
    EXPECT_EQ(&engine.jobLimiters(), &copy.jobLimiters());
    EXPECT_EQ(&engine.client(), &copy.client());

    // The registration has to stay in a named variable. Its entry lasts only as long as it does,
    // so a discarded one would be gone before the lookup below.
    const auto running = copy.jobLimiters().start(Engine::sanitizedJobId("job-1"), 1000, true);
    EXPECT_EQ(engine.jobLimiters().limiter("job-1"), running.limiter());
    // Set through the original although the download was started through the copy.
    engine.setJobLimit("  job-1 ", 5000, false);  // trimmed to its safe id
    EXPECT_EQ(running.limiter()->limit(), 5000);
    EXPECT_EQ(running.limiter()->effectiveLimit(), 5000);
}

TEST(EngineTest, JobLimitsReachOnlyRunningDownloads) {
    TempFolder folder;
    const Engine engine(services(folder.path()));
    engine.limiter()->setLimit(2000);

    // No download runs: nothing is created.
    engine.setJobLimit("job-1", 500, true);
    EXPECT_EQ(engine.jobLimiters().limiter("job-1"), nullptr);

    // Declared outside the block so the limiter can still be read after its registration ends.
    // Holding this pointer keeps the object alive but not its entry in the table.
    std::shared_ptr<BandwidthLimiter> seen;
    {
        const auto running = engine.jobLimiters().start("job-1", std::nullopt, true);
        seen = running.limiter();
        EXPECT_EQ(seen->effectiveLimit(), 2000) << "inherits the global limit";
        engine.setJobLimit("job-1", 500, true);
        EXPECT_EQ(seen->effectiveLimit(), 500);
        // Zero is stored as no limit rather than as a rate of nothing, so the effective limit goes
        // back from 500 to the global 2000.
        engine.setJobLimit("job-1", 0, true);  // below 1: no limit of its own
        EXPECT_EQ(seen->limit(), std::nullopt);
        EXPECT_EQ(seen->effectiveLimit(), 2000);
        // The last argument decides whether the global limit counts. With false and no limit of
        // its own, the job is unlimited although the global limit is still 2000.
        engine.setJobLimit("job-1", std::nullopt, false);
        EXPECT_EQ(seen->effectiveLimit(), std::nullopt);

        // An id that is not a safe name is a fresh identifier each time, so
        // it never reaches a running download, not even one of its own.
        const auto unsafe = engine.jobLimiters().start(Engine::sanitizedJobId("a/b"), 100, false);
        // The same text is sanitized a second time and gives a different identifier, so 7 finds no
        // entry and the 100 from the start stays.
        engine.setJobLimit("a/b", 7, false);
        EXPECT_EQ(unsafe.limiter()->limit(), 100);
    }
    // The entry ends with the download; a later change is dropped.
    EXPECT_EQ(engine.jobLimiters().limiter("job-1"), nullptr);
    engine.setJobLimit("job-1", 42, true);
    // The last value set while the entry lived was no limit, so a 42 that still got through would
    // show here.
    EXPECT_EQ(seen->limit(), std::nullopt);
}

TEST(EngineTest, AnOverlappingStartKeepsItsEntryWhenTheEarlierEnds) {
    TempFolder folder;
    const Engine engine(services(folder.path()));
    // Held in an optional so that reset() can end the first registration while the second is still
    // in scope.
    std::optional<JobLimiterBox::Registration> first(engine.jobLimiters().start("job-1", 100, true));
    const auto second = engine.jobLimiters().start("job-1", 200, true);
    // The second start has taken over the entry for this id. Ending the first must therefore not
    // erase by id alone, or the running download could no longer be reached by a limit change.
    first.reset();
    EXPECT_EQ(engine.jobLimiters().limiter("job-1"), second.limiter());
}

TEST(EngineTest, ProducedDownloadListsTheMediaWhenItCanBeRead) {
    TempFolder folder;
    testkit::writeFile(folder / "clip.mp4", "media");
    const auto made = ProducedDownload::fromMedia(folder / "clip.mp4");
    EXPECT_EQ(made.media, folder / "clip.mp4");
    ASSERT_EQ(made.files.size(), 1u);
    EXPECT_EQ(made.files[0].path, (folder / "clip.mp4").string());
    // Five is the length of "media", so the identity was read from the file on disk.
    EXPECT_EQ(made.files[0].identity.bytes, 5);
    EXPECT_FALSE(made.thumbnail);

    // An unreadable file is no error: the path is kept and the list stays empty, so a caller
    // cannot count on files having a first element.
    const auto missing = ProducedDownload::fromMedia(folder / "gone.mp4");
    EXPECT_EQ(missing.media, folder / "gone.mp4");
    EXPECT_TRUE(missing.files.empty());
}

TEST(EngineTest, CompletedScratchRemovalTakesTheRightFolder) {
    TempFolder folder;
    const Engine engine(services(folder / "scratch"));
    const fs::path jobFolder = folder / "scratch" / "job-1";
    const fs::path heightFolder = jobFolder / "height-limit-720";
    fs::create_directories(heightFolder);
    testkit::writeFile(heightFolder / "piece.ts", "x");
    testkit::writeFile(jobFolder / "other.ts", "x");
    // A link inside goes with the folder; what it points at stays.
    testkit::writeFile(folder / "keep.txt", "keep");
    fs::create_symlink(folder / "keep.txt", heightFolder / "link");

    CaptureJob plain = jobWithId("job-1");
    // This job has no selection, so only the folder passed in goes; its parent keeps other.ts.
    engine.removeCompletedScratch(heightFolder, plain);
    EXPECT_FALSE(fs::exists(heightFolder));
    EXPECT_TRUE(fs::exists(jobFolder / "other.ts"));
    EXPECT_TRUE(fs::exists(folder / "keep.txt"));

    // The first call deleted this folder, so it is made again to give both jobs the same starting
    // point.
    fs::create_directories(heightFolder);
    CaptureJob limited = jobWithId("job-1");
    limited.selection = Selection{Selection::Mode::heightLimit, 720, std::nullopt};
    // The argument is the same as before, but a job with a height limit loses the whole job
    // folder, other.ts included. Removal stops there and leaves the scratch root.
    engine.removeCompletedScratch(heightFolder, limited);
    EXPECT_FALSE(fs::exists(jobFolder));
    EXPECT_TRUE(fs::exists(folder / "scratch"));

    engine.removeCompletedScratch(folder / "scratch" / "never-made", plain);  // no error
}

TEST(EngineTest, ThumbnailsAreSkippedForAudioExportsAndWithoutFfmpeg) {
    TempFolder folder;
    const fs::path log = folder / "ffmpeg.log";
    // The script fails on each run and leaves a log behind, which makes the log's existence the
    // sign that the tool was started.
    const auto fake = testkit::writeFakeFfmpeg(folder / "ffmpeg", log, "exit 1");
    const Engine withFake(services(folder / "scratch", std::make_shared<FFmpegRemuxer>(fake)));
    const Engine missing(services(folder / "scratch"));
    testkit::writeFile(folder / "clip.mp4", "not really media");

    for (const auto audio : {MediaOutput::Audio::mp3, MediaOutput::Audio::original}) {
        CaptureJob job = jobWithId("job-1");
        job.output = MediaOutput{};
        job.output->audio = audio;
        const auto made = withFake.attachLocalThumbnail(folder / "clip.mp4", job);
        EXPECT_FALSE(made.thumbnail);
        EXPECT_EQ(made.files.size(), 1u);
    }
    // Has to come before the failing run further down, which creates this log.
    EXPECT_FALSE(fs::exists(log)) << "no media tool ran";

    const auto withoutTool = missing.attachLocalThumbnail(folder / "clip.mp4", jobWithId("job-1"));
    EXPECT_FALSE(withoutTool.thumbnail);
    EXPECT_EQ(withoutTool.files.size(), 1u);

    // A tool that fails leaves the media listed alone.
    const auto failed = withFake.attachLocalThumbnail(folder / "clip.mp4", jobWithId("job-1"));
    EXPECT_FALSE(failed.thumbnail);
    EXPECT_EQ(failed.files.size(), 1u);
    // Compares the complete listing, so a half-written picture or a scratch folder left by the
    // failed run would show. The log's presence confirms that the tool did run this time.
    EXPECT_EQ(testkit::folderEntries(folder.path()),
              (std::set<std::string>{"clip.mp4", "ffmpeg", "ffmpeg.log"}));
}

TEST(EngineTest, AThumbnailIsMadeBesideRealVideo) {
    const auto ffmpeg = testkit::findTool("ffmpeg");
    if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
    TempFolder folder;
    ASSERT_TRUE(testkit::makeTestMedia(folder / "clip.mp4"));
    const Engine engine(services(folder / "scratch", std::make_shared<FFmpegRemuxer>(*ffmpeg)));

    // A loaded machine may need longer than a user's would.
    const auto generous = std::chrono::minutes(2);
    const auto made = engine.attachLocalThumbnail(folder / "clip.mp4", jobWithId("job-1"), {}, generous);
    ASSERT_TRUE(made.thumbnail);
    // The picture takes the media's name with the extension exchanged, clip.mp4 to clip.jpg, in
    // the same folder.
    EXPECT_EQ(*made.thumbnail, folder / "clip.jpg");
    ASSERT_EQ(made.files.size(), 2u);
    EXPECT_EQ(made.files[1].path, (folder / "clip.jpg").string());
    EXPECT_EQ(made.files[1].identity, FileIdentity::read(folder / "clip.jpg"));
    EXPECT_TRUE(MediaThumbnail::isValidThumbnail(folder / "clip.jpg"));

    // A picture already under that name is never replaced.
    testkit::writeFile(folder / "other.jpg", "mine");
    // A copy of real video, so a thumbnail could be made from it and the occupied name is the only
    // reason for getting none.
    fs::copy_file(folder / "clip.mp4", folder / "other.mp4");
    const auto kept = engine.attachLocalThumbnail(folder / "other.mp4", jobWithId("job-2"), {}, generous);
    EXPECT_FALSE(kept.thumbnail);
    EXPECT_EQ(testkit::readFile(folder / "other.jpg"), "mine");
}

}  // namespace
}  // namespace tavro
