// The queue's run loop end to end: plain files, progressive clips, HLS and
// DASH streams made by ffmpeg and served by a real nginx, downloaded by the
// real engine at the queue's concurrency, finished media checked by ffprobe;
// pause, resume and cancel while they run; and a queue made anew over the
// job file in the middle of a run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/model/artifact_digest_cache.h"
#include "core/model/media_archive.h"
#include "core/queue/job_queue.h"
#include "core/queue/jobs_store.h"
#include "core/runtime/timer_scheduler.h"
#include "tests/support/dash_media.h"
#include "tests/support/engine_media.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/slowed_clock.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using State = JobSummary::State;
using namespace std::chrono_literals;

std::string randomBytes(std::size_t size, unsigned seed) { return testkit::patternedBytes(size, seed); }
void writeFile(const fs::path& file, const std::string& bytes) { testkit::placeFile(file, bytes); }
using testkit::readFile;

// The media of the whole suite, made once: five of each kind under
// distinct links, plus slow copies of the plain files for the controls.
class Media {
public:
    Media() {
        const fs::path www = folder_.path() / "www";
        for (int i = 0; i < 5; ++i) {
            const std::string bytes = randomBytes(400'000 + static_cast<std::size_t>(i) * 1000, static_cast<unsigned>(i));
            writeFile(www / "files" / ("file" + std::to_string(i) + ".bin"), bytes);
            files.push_back(bytes);
        }
        for (int i = 0; i < 8; ++i) {
            writeFile(www / "slow" / ("slow" + std::to_string(i) + ".bin"),
                      randomBytes(600'000, static_cast<unsigned>(100 + i)));
        }
        testkit::makeProgressiveClip(www / "clips" / "clip0.mp4", 2);
        testkit::makeLongHlsPlaylist(www / "hls0", 4);
        fs::create_directories(www / "dash0");
        testkit::makeDashMedia(www / "dash0");
        for (int i = 1; i < 5; ++i) {
            fs::copy_file(www / "clips" / "clip0.mp4", www / "clips" / ("clip" + std::to_string(i) + ".mp4"));
            fs::copy(www / "hls0", www / ("hls" + std::to_string(i)), fs::copy_options::recursive);
            fs::copy(www / "dash0" / "timeline", www / ("dash" + std::to_string(i)), fs::copy_options::recursive);
        }
        fs::copy(www / "dash0" / "timeline", www / "dashT", fs::copy_options::recursive);
        // Slow enough that a control reaches a download while it runs.
        server = std::make_unique<testkit::NginxServer>(testkit::NginxOptions{
            .root = www, .mediaTypes = true, .serverConfig = "    location /slow/ { limit_rate 100k; }\n"});
    }

    CaptureJob capture(const std::string& jobId, MediaKind kind, const std::string& path) const {
        CaptureJob job;
        job.jobId = jobId;
        job.kind = kind;
        job.pageTitle = "Item " + jobId;
        job.source.url = server->url(path);
        job.selection = Selection{};
        return job;
    }

    // Twenty jobs: five of each kind.
    std::vector<CaptureJob> twenty(const std::string& prefix) const {
        std::vector<CaptureJob> jobs;
        for (int i = 0; i < 5; ++i) {
            const std::string n = std::to_string(i);
            jobs.push_back(capture(prefix + "file" + n, MediaKind::file, "/files/file" + n + ".bin"));
            jobs.push_back(capture(prefix + "clip" + n, MediaKind::progressive, "/clips/clip" + n + ".mp4"));
            jobs.push_back(capture(prefix + "hls" + n, MediaKind::hls, "/hls" + n + "/index.m3u8"));
            jobs.push_back(capture(prefix + "dash" + n, MediaKind::dash,
                                   i == 0 ? "/dash0/timeline/manifest.mpd" : "/dash" + n + "/manifest.mpd"));
        }
        return jobs;
    }

    testkit::TempFolder folder_{"tavro-runloop-media"};
    std::vector<std::string> files;
    std::unique_ptr<testkit::NginxServer> server;
};

Media* media = nullptr;

class RunLoopServedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { media = new Media(); }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    std::shared_ptr<JobQueue> makeQueue(std::int64_t concurrency) {
        JobQueueOptions options;
        options.digestCache = digestCache;
        options.outputDirectory = work.path() / "out";
        options.persistURL = work.path() / "support" / "jobs.json";
        options.probeURL = fs::path("/usr/bin/ffprobe");
        options.probeClock = std::make_shared<testkit::SlowedClock>(20);
        options.maxConcurrent = concurrency;
        options.onChange = [this] { changed(); };
        fs::create_directories(options.persistURL->parent_path());
        fs::create_directories(options.outputDirectory);
        auto made = JobQueue::create(engine, scheduler, std::move(options));
        const std::lock_guard guard(watchedMutex);
        watched = made.get();
        return made;
    }

    // Lets go of the queue whose changes are counted: a change callback
    // already under way may still end after the queue's release.
    void stopWatching() {
        const std::lock_guard guard(watchedMutex);
        watched = nullptr;
    }

    // Every change: how many attempts run, at most. Holds no reference to
    // the queue, which must go away where the test lets go of it.
    void changed() {
        const std::lock_guard guard(watchedMutex);
        if (!watched) return;
        const auto running = static_cast<std::int64_t>(watched->outstandingAttemptCount());
        std::int64_t seen = mostRunning.load();
        while (running > seen && !mostRunning.compare_exchange_weak(seen, running)) {
        }
    }

    // Waits (generously: a test of outcomes, not of speed) until `done`
    // holds for the rows.
    template <typename Done>
    // Gives up well before the test program's own time limit, so a row that
    // never ends is reported with what it was doing.
    bool waitFor(JobQueue& q, Done done, std::chrono::seconds limit = 200s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done(q.list())) return true;
            std::this_thread::sleep_for(50ms);
        }
        for (const auto& row : q.list()) {
            ADD_FAILURE() << "still " << static_cast<int>(row.state) << ": " << row.jobId << " bytes "
                          << row.bytes.value_or(-1) << " "
                          << row.message.value_or("");
        }
        return false;
    }

    static JobSummary rowOf(const JobQueue& q, const std::string& jobId) {
        for (const auto& row : q.list())
            if (row.jobId == jobId) return row;
        ADD_FAILURE() << "no row " << jobId;
        return {};
    }

    // The rows as a failed wait shows them.
    static std::string describe(const JobQueue& q) {
        std::string text;
        for (const auto& row : q.list())
            text += row.jobId + " " + std::string(rawValue(row.state)) + " " + std::to_string(row.bytes.value_or(-1)) +
                    " " + row.message.value_or("") + "\n";
        return text;
    }

    static bool finished(const JobSummary& row) {
        return (row.state == State::done && row.verified == true) || row.state == State::error;
    }

    testkit::TempFolder work{"tavro-runloop"};
    TimerScheduler scheduler;
    Engine engine = testkit::makeServedEngine(work.path() / "scratch");
    std::shared_ptr<ArtifactDigestCache> digestCache = std::make_shared<ArtifactDigestCache>();
    std::mutex watchedMutex;
    JobQueue* watched = nullptr;
    std::atomic<std::int64_t> mostRunning{0};
};

class RunLoopConcurrencyTest : public RunLoopServedTest, public ::testing::WithParamInterface<int> {};

TEST_P(RunLoopConcurrencyTest, TwentyMixedJobsEndDoneAndVerified) {
    const int concurrency = GetParam();
    const auto q = makeQueue(concurrency);
    for (const auto& job : media->twenty("m")) ASSERT_EQ(q->enqueueDownload(job), std::nullopt) << job.jobId;

    ASSERT_TRUE(waitFor(*q, [](const std::vector<JobSummary>& rows) {
        return std::all_of(rows.begin(), rows.end(), [](const JobSummary& row) { return finished(row); });
    }));
    const auto rows = q->list();
    ASSERT_EQ(rows.size(), 20u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.state, State::done) << row.jobId << ": " << row.message.value_or("");
        EXPECT_EQ(row.verified, true) << row.jobId;
        ASSERT_TRUE(row.path) << row.jobId;
        EXPECT_TRUE(fs::is_regular_file(*row.path)) << row.jobId;
        if (row.category == JobCategory::video) {
            ASSERT_TRUE(row.durationSeconds) << row.jobId;
            EXPECT_GT(*row.durationSeconds, 1.0) << row.jobId;
        }
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(readFile(*rowOf(*q, "mfile" + std::to_string(i)).path), media->files[static_cast<std::size_t>(i)]);
    // The concurrency was used and never exceeded.
    EXPECT_LE(mostRunning.load(), concurrency);
    EXPECT_GE(mostRunning.load(), 2);
    EXPECT_EQ(q->outstandingAttemptCount(), 0u);

    // What the job file with its journal says is what the queue shows.
    const auto stored = JobsStore(work.path() / "support" / "jobs.json", nullptr).load();
    ASSERT_TRUE(stored);
    const auto saved = stored->summaries();
    ASSERT_EQ(saved.size(), 20u);
    for (const auto& row : saved) {
        EXPECT_EQ(row.state, State::done) << row.jobId;
        EXPECT_EQ(row.verified, true) << row.jobId;
    }
}

INSTANTIATE_TEST_SUITE_P(Concurrency, RunLoopConcurrencyTest, ::testing::Values(2, 4));

// A file that came over one connection was hashed while it was written: the
// archive records its digest without reading the file once more. (Pieces
// fetched over several connections are hashed once they are joined.)
TEST_F(RunLoopServedTest, TheArchiveTakesTheDigestMadeWhileTheFileCameIn) {
    const auto q = makeQueue(2);
    DownloadPreferences preferences;
    preferences.maxConcurrent = 2;
    preferences.fileConnections = 1;
    q->setPreferences(preferences);
    ASSERT_EQ(q->enqueueDownload(media->capture("dclip", MediaKind::progressive, "/clips/clip0.mp4")), std::nullopt);
    ASSERT_EQ(q->enqueueDownload(media->capture("dfile", MediaKind::file, "/files/file0.bin")), std::nullopt);
    ASSERT_TRUE(waitFor(*q, [](const std::vector<JobSummary>& rows) {
        return std::all_of(rows.begin(), rows.end(), [](const JobSummary& row) { return finished(row); });
    }));
    const MediaArchive archive = MediaArchive::besideJobsFile(work.path() / "support" / "jobs.json");
    for (const auto& row : q->list()) {
        ASSERT_EQ(row.state, State::done) << row.jobId << ": " << row.message.value_or("");
        EXPECT_EQ(row.message, std::nullopt) << row.jobId;
        const auto recorded = archive.verifiedOutput(media->capture(row.jobId, row.category == JobCategory::file
                                                                                    ? MediaKind::file
                                                                                    : MediaKind::progressive,
                                                                    row.jobId == "dclip" ? "/clips/clip0.mp4"
                                                                                         : "/files/file0.bin"));
        ASSERT_TRUE(recorded) << row.jobId << " is in the archive with its size and digest";
        EXPECT_EQ(recorded->string(), *row.path);
    }
    EXPECT_EQ(digestCache->computedCount(), 0u) << "no finished file was read again for its digest";
}

TEST_F(RunLoopServedTest, PauseResumeAndCancelWhileTheyRun) {
    const auto q = makeQueue(2);
    // One connection a file: its progress comes every 256 KiB, so bytes show
    // seconds before the end. Split into parts, a file shows its first bytes
    // only as its parts end, all about at once, and a control meant for a
    // running download could find it done on a loaded machine.
    DownloadPreferences preferences;
    preferences.maxConcurrent = 2;
    preferences.fileConnections = 1;
    q->setPreferences(preferences);
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(q->enqueueDownload(media->capture("c" + n, MediaKind::file, "/slow/slow" + n + ".bin")),
                  std::nullopt);
    }
    // The first two run, the others wait for a slot.
    ASSERT_TRUE(waitFor(*q, [](const std::vector<JobSummary>& rows) {
        return rows[0].state == State::running && rows[1].state == State::running && rows[0].bytes.value_or(0) > 0;
    }, 120s)) << describe(*q);
    EXPECT_EQ(rowOf(*q, "c2").state, State::queued);

    q->pause("c0");
    EXPECT_EQ(rowOf(*q, "c0").state, State::paused);
    ASSERT_EQ(q->cancel("c1"), std::nullopt);
    EXPECT_EQ(rowOf(*q, "c1").state, State::error);
    EXPECT_EQ(rowOf(*q, "c1").message, "cancelled");
    // Their slots go to the waiting rows once their attempts have ended.
    ASSERT_TRUE(waitFor(*q, [](const std::vector<JobSummary>& rows) {
        return rows[2].state != State::queued && rows[3].state != State::queued;
    }, 120s)) << describe(*q);
    EXPECT_EQ(rowOf(*q, "c0").state, State::paused);
    EXPECT_EQ(rowOf(*q, "c1").state, State::error);

    q->resume("c0");
    // (The resumed row may have moved behind the queued ones.)
    ASSERT_TRUE(waitFor(*q, [](const std::vector<JobSummary>& rows) {
        return std::all_of(rows.begin(), rows.end(), [](const JobSummary& row) { return finished(row); });
    }, 120s)) << describe(*q);
    for (const std::string id : {"c0", "c2", "c3"}) {
        const auto row = rowOf(*q, id);
        EXPECT_EQ(row.state, State::done) << id << ": " << row.message.value_or("");
        EXPECT_EQ(row.verified, true) << id;
        EXPECT_EQ(readFile(*row.path), readFile(media->server->documentRoot() / "slow" / ("slow" + id.substr(1) + ".bin")));
    }
    // The cancelled row stays cancelled and left no file behind.
    const auto cancelled = rowOf(*q, "c1");
    EXPECT_EQ(cancelled.state, State::error);
    EXPECT_EQ(cancelled.message, "cancelled");
    std::size_t outputs = 0;
    for (const auto& entry : fs::directory_iterator(work.path() / "out")) outputs += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(outputs, 3u);
}

TEST_F(RunLoopServedTest, AQueueMadeAnewOverTheJobFileContinuesTheUnfinishedOnes) {
    auto first = makeQueue(2);
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(first->enqueueDownload(media->capture("r" + n, MediaKind::file, "/slow/slow" + n + ".bin")),
                  std::nullopt);
    }
    ASSERT_EQ(first->enqueueDownload(media->capture("rhls", MediaKind::hls, "/hls0/index.m3u8")), std::nullopt);
    ASSERT_EQ(first->enqueueDownload(media->capture("rdash", MediaKind::dash, "/dashT/manifest.mpd")), std::nullopt);
    // Mid-run: one cancelled, at least one done, the rest running or queued.
    ASSERT_EQ(first->cancel("r5"), std::nullopt);
    ASSERT_TRUE(waitFor(*first, [](const std::vector<JobSummary>& rows) {
        return std::any_of(rows.begin(), rows.end(), [](const JobSummary& row) { return row.state == State::done; });
    }));
    std::vector<std::string> doneBefore;
    for (const auto& row : first->list())
        if (row.state == State::done) doneBefore.push_back(row.jobId);
    ASSERT_LT(doneBefore.size(), 7u);

    // The application goes away mid-run; its downloads stop with it, and
    // the next run starts at once over the same files.
    stopWatching();
    first.reset();
    const auto second = makeQueue(2);
    ASSERT_EQ(second->loadPersisted(), std::nullopt);
    ASSERT_TRUE(waitFor(*second, [](const std::vector<JobSummary>& rows) {
        return std::all_of(rows.begin(), rows.end(), [](const JobSummary& row) { return finished(row); });
    }));
    for (const auto& row : second->list()) {
        if (row.jobId == "r5") {
            EXPECT_EQ(row.state, State::error);
            EXPECT_EQ(row.message, "cancelled");
            continue;
        }
        EXPECT_EQ(row.state, State::done) << row.jobId << ": " << row.message.value_or("");
        EXPECT_EQ(row.verified, true) << row.jobId;
    }
    for (int i = 0; i < 5; ++i) {
        const auto row = rowOf(*second, "r" + std::to_string(i));
        EXPECT_EQ(readFile(*row.path),
                  readFile(media->server->documentRoot() / "slow" / ("slow" + std::to_string(i) + ".bin")));
    }
}

// The owner lets go while attempts run and report progress: the release
// returns only once they stopped and the job file was written for the last
// time, so a queue made at once over the same file finds it whole and every
// row in it; nothing of the old queue writes after. Repeated, since the
// release races with the queue's own threads holding it for a moment.
TEST_F(RunLoopServedTest, DroppingTheOwnersQueueMidRunLeavesTheJobFileWholeForTheNext) {
    const fs::path jobsFile = work.path() / "support" / "jobs.json";
    for (int round = 0; round < 6; ++round) {
        auto q = makeQueue(round % 2 == 0 ? 4 : 2);
        if (round == 0) {
            for (int i = 0; i < 8; ++i) {
                const std::string n = std::to_string(i);
                ASSERT_EQ(q->enqueueDownload(media->capture("s" + n, MediaKind::file, "/slow/slow" + n + ".bin")),
                          std::nullopt);
            }
            ASSERT_EQ(q->enqueueDownload(media->capture("shls", MediaKind::hls, "/hls1/index.m3u8")), std::nullopt);
        } else {
            ASSERT_EQ(q->loadPersisted(), std::nullopt) << "round " << round;
            const auto rows = q->list();
            EXPECT_EQ(rows.size(), 9u) << "round " << round;
            for (const auto& row : rows)
                EXPECT_NE(row.state, State::error) << row.jobId << ": " << row.message.value_or("");
        }
        // Let go while bytes arrive (a row of this round has progress).
        ASSERT_TRUE(waitFor(*q, [](const std::vector<JobSummary>& rows) {
            return std::any_of(rows.begin(), rows.end(), [](const JobSummary& row) {
                return row.state == State::running && row.bytes.value_or(0) > 0;
            });
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
        std::weak_ptr<JobQueue> gone = q;
        stopWatching();
        q.reset();
        EXPECT_TRUE(gone.expired());

        // Nothing of the dropped queue writes any more.
        const auto sizes = [&] {
            std::map<std::string, std::uintmax_t> seen;
            for (const auto& entry : fs::recursive_directory_iterator(work.path()))
                if (entry.is_regular_file()) seen[entry.path().string()] = entry.file_size();
            return seen;
        };
        const auto before = sizes();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(sizes(), before) << "round " << round;
        ASSERT_TRUE(fs::exists(jobsFile));
    }
    // The last queue finishes what the others left.
    const auto last = makeQueue(4);
    ASSERT_EQ(last->loadPersisted(), std::nullopt);
    ASSERT_TRUE(waitFor(*last, [](const std::vector<JobSummary>& rows) {
        return std::all_of(rows.begin(), rows.end(), [](const JobSummary& row) { return finished(row); });
    }));
    for (const auto& row : last->list()) {
        EXPECT_EQ(row.state, State::done) << row.jobId << ": " << row.message.value_or("");
        EXPECT_EQ(row.verified, true) << row.jobId;
        if (row.jobId == "shls") continue;
        EXPECT_EQ(readFile(*row.path),
                  readFile(media->server->documentRoot() / "slow" / ("slow" + row.jobId.substr(1) + ".bin")));
    }
}

// The owner's last pointer goes inside its own change callback, on the
// thread reporting progress: the queue shuts down there without waiting
// for that thread, and a new queue takes over the file.
TEST_F(RunLoopServedTest, TheOwnerMayLetGoOnTheQueuesOwnThread) {
    for (int round = 0; round < 4; ++round) {
        auto q = makeQueue(2);
        if (round == 0) {
            for (int i = 0; i < 3; ++i) {
                const std::string n = std::to_string(i);
                ASSERT_EQ(q->enqueueDownload(media->capture("t" + n, MediaKind::file, "/slow/slow" + n + ".bin")),
                          std::nullopt);
            }
        } else {
            ASSERT_EQ(q->loadPersisted(), std::nullopt) << "round " << round;
            EXPECT_EQ(q->list().size(), 3u);
        }
        auto holder = std::make_shared<std::shared_ptr<JobQueue>>(q);
        auto holderMutex = std::make_shared<std::mutex>();
        auto released = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<JobQueue> weak = q;
        q->setOnChange([holder, holderMutex, released, weak] {
            std::shared_ptr<JobQueue> last;
            {
                const std::lock_guard guard(*holderMutex);
                const auto alive = weak.lock();
                if (!alive || alive->outstandingAttemptCount() == 0) return;
                bool progress = false;
                for (const auto& row : alive->list()) progress |= row.bytes.value_or(0) > 0;
                if (!progress) return;
                last = std::move(*holder);
            }
            last.reset();  // the owner's last pointer, on this thread
            released->store(true);
        });
        q.reset();
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!released->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(released->load()) << "round " << round;
        EXPECT_TRUE(weak.expired());
    }
    const auto last = makeQueue(2);
    ASSERT_EQ(last->loadPersisted(), std::nullopt);
    ASSERT_TRUE(waitFor(*last, [](const std::vector<JobSummary>& rows) {
        return std::all_of(rows.begin(), rows.end(), [](const JobSummary& row) { return finished(row); });
    }));
    for (const auto& row : last->list()) {
        EXPECT_EQ(row.state, State::done) << row.jobId << ": " << row.message.value_or("");
        EXPECT_EQ(readFile(*row.path),
                  readFile(media->server->documentRoot() / "slow" / ("slow" + row.jobId.substr(1) + ".bin")));
    }
}

}  // namespace
}  // namespace tavro
