// The queue as one object over a real support folder: construction, the job
// file across restarts, failed saves (injected through the writer's file
// system), speed and preference changes, and its change callback.

#include "core/queue/job_queue.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>

#include "core/queue/queue_files.h"
#include "tests/support/file_contents.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using State = JobSummary::State;
using testkit::QueueFixture;
using testkit::sampleQueueRow;

mode_t permissionBits(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

std::vector<JobSummary> mixedRows() {
    auto running = sampleQueueRow("running", State::running);
    running.capture->source.cookie = "session=cookiesecret";
    running.capture->source.extraHeaders = {{"Authorization", "Bearer headersecret"}};
    running.sourceURL = "https://cdn.example/a.mp4?token=urlsecret";
    auto failed = sampleQueueRow("failed", State::error);
    failed.message = "HTTP 403";
    failed.failedOutputs = std::vector<ProducedOutput>{{"/media/failed.part", FileIdentity{1, 2, 3, 4, 5}}};
    auto done = sampleQueueRow("done", State::done);
    done.verified = true;
    done.durationSeconds = 12.5;
    return {running, sampleQueueRow("paused", State::paused), done, failed,
            sampleQueueRow("waiting", State::waiting)};
}

std::size_t countEvents(const RecordingLogSink& log, const std::string& event) {
    std::size_t count = 0;
    for (const auto& e : log.events()) count += e.event == event ? 1 : 0;
    return count;
}

TEST(JobQueueTest, ConstructionTouchesNothingAndKeepsAtLeastOneSlot) {
    QueueFixture fixture;
    for (const std::int64_t requested : {0, -3, 1, 3}) {
        JobQueueOptions options;
        options.outputDirectory = fixture.output();
        options.persistURL = fixture.jobsFile();
        options.maxConcurrent = requested;
        const auto queue = JobQueue::create(fixture.engine, fixture.scheduler, options);
        EXPECT_EQ(queue->maxConcurrent(), std::max<std::int64_t>(requested, 1));
        EXPECT_TRUE(queue->list().empty());
        EXPECT_EQ(queue->outstandingAttemptCount(), 0u);
    }
    EXPECT_TRUE(fs::is_empty(fixture.support()));
    EXPECT_EQ(fixture.scheduler.pendingCount(), 0u);
}

TEST(JobQueueTest, AQueueMadeAnewOverTheSameFileListsTheSameRows) {
    QueueFixture fixture;
    fixture.writeRows(mixedRows());
    const auto first = fixture.make();
    ASSERT_EQ(first->loadPersisted(), std::nullopt);
    ASSERT_EQ(first->setJobSpeed("paused", SpeedPreset::low), std::nullopt);  // a save by the queue itself
    const auto listed = first->list();
    ASSERT_EQ(listed.size(), 5u);

    const auto second = fixture.make();
    ASSERT_EQ(second->loadPersisted(), std::nullopt);
    EXPECT_EQ(second->list(), listed);
    EXPECT_EQ(second->list()[1].speedPreset, SpeedPreset::low);

    // The file is the owner's only, holds no credentials and keeps the
    // failed outputs for their clean-up.
    EXPECT_EQ(permissionBits(fixture.jobsFile()), 0600u);
    const std::string text = *readQueueFile(fixture.jobsFile());
    for (const char* secret : {"cookiesecret", "headersecret", "urlsecret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    const auto saved = fixture.savedRows();
    ASSERT_EQ(saved.size(), 5u);
    EXPECT_TRUE(saved[3].failedOutputs && saved[3].failedOutputs->size() == 1);
    EXPECT_FALSE(saved[0].desktopRevision);
}

TEST(JobQueueTest, AFirstStartHasNoFileAndSavesNormallyAfterwards) {
    QueueFixture fixture;
    const auto queue = fixture.make();
    EXPECT_EQ(queue->loadPersisted(), std::nullopt);
    EXPECT_TRUE(queue->list().empty());
    EXPECT_EQ(queue->setJobSpeed("nobody", SpeedPreset::high), std::nullopt);
    EXPECT_TRUE(fixture.savedRows().empty());
    EXPECT_TRUE(fs::exists(fixture.jobsFile()));
}

TEST(JobQueueTest, AnUnreadableLibraryIsReportedAndNeverWrittenOver) {
    const std::vector<std::string> damaged = {
        "not json", "{}", "[{\"title\":\"no id\",\"state\":\"done\"}]", "[{\"jobId\":\"a\",\"title\":\"t\",\"state\":\"?\"}]"};
    for (const auto& text : damaged) {
        SCOPED_TRACE(text);
        QueueFixture fixture;
        testkit::writeFile(fixture.jobsFile(), text);
        const auto queue = fixture.make();
        const auto error = queue->loadPersisted();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), EngineError::Case::http);
        EXPECT_EQ(error->message(), QueueMessages::libraryUnreadable);
        EXPECT_TRUE(queue->list().empty());

        // Changes still take effect and notify, but the file stays as it was.
        const int before = *fixture.changes;
        EXPECT_EQ(queue->setJobSpeed("a", SpeedPreset::low), std::nullopt);
        EXPECT_EQ(*fixture.changes, before + 1);
        EXPECT_EQ(testkit::readFile(fixture.jobsFile()), text);
        EXPECT_THROW(queue->resolveWorkspaceIntent(testkit::sampleQueueCapture("new")), EngineError);
    }

    // A folder where the file should be is just as unreadable.
    QueueFixture fixture;
    fs::create_directory(fixture.jobsFile());
    EXPECT_TRUE(fixture.make()->loadPersisted());
}

// A change the queue saves durably (an admission, a download saved for
// later, a move of saved rows) is answered only once it is on storage: the
// answer waits for the journal's flush, and the queue serves meanwhile.
TEST(JobQueueTest, ADurableSaveIsAnsweredOnceItsChangeIsOnStorage) {
    struct Case {
        const char* name;
        std::function<std::optional<EngineError>(JobQueue&)> change;
    };
    const std::vector<Case> cases = {
        {"saved for later", [](JobQueue& q) { return q.enqueueWaiting(testkit::sampleQueueCapture("later")); }},
        {"admitted", [](JobQueue& q) { return q.enqueueDownload(testkit::sampleQueueCapture("now")); }},
        {"saved rows moved", [](JobQueue& q) { return q.moveWaiting("first", std::nullopt, {"first", "second"}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueFixture fixture;
        const auto queue = fixture.make();
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
        ASSERT_EQ(queue->enqueueWaiting(testkit::sampleQueueCapture("first")), std::nullopt);
        ASSERT_EQ(queue->enqueueWaiting(testkit::sampleQueueCapture("second")), std::nullopt);

        fixture.fileSystem->holdFlushes = true;
        auto answer = std::async(std::launch::async, [&] { return c.change(*queue); });
        ASSERT_TRUE(testkit::queueEventually([&] { return fixture.fileSystem->heldFlushes > 0; }));
        EXPECT_EQ(queue->list().size(), c.name == std::string("saved rows moved") ? 2u : 3u);
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
            << "answered before the change reached storage";
        fixture.fileSystem->holdFlushes = false;
        EXPECT_EQ(answer.get(), std::nullopt);
    }
}

TEST(JobQueueTest, AFailedSaveIsReportedLoggedAndWrittenLater) {
    QueueFixture fixture;
    fixture.writeRows(mixedRows());
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);

    fixture.fileSystem->failSaves = true;
    const auto error = queue->setJobSpeed("paused", SpeedPreset::medium);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), EngineError::Case::http);
    EXPECT_EQ(error->message(), QueueMessages::changeNotSaved);
    EXPECT_EQ(countEvents(*fixture.log, "queue.saveFailed"), 1u);
    // In effect, shown, but not yet on disk.
    EXPECT_EQ(queue->list()[1].speedPreset, SpeedPreset::medium);
    EXPECT_FALSE(fixture.savedRows()[1].speedPreset);
    // The failed save leaves no temporary file behind. The restore seeds the
    // archive of earlier downloads beside the job file in the background:
    // its own temporary may still be on its way, and is not this save's.
    for (const auto& entry : fs::directory_iterator(fixture.support())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".") && name.find("archive") == std::string::npos) << entry.path();
    }

    // The retry fails too while the disk does, and tries again later.
    fixture.scheduler.advance(QueueLimits::saveRetryDelay);
    EXPECT_EQ(countEvents(*fixture.log, "queue.saveFailed"), 2u);

    fixture.fileSystem->failSaves = false;
    fixture.scheduler.advance(QueueLimits::saveRetryDelay);
    EXPECT_EQ(fixture.savedRows()[1].speedPreset, SpeedPreset::medium);
    EXPECT_EQ(countEvents(*fixture.log, "queue.saveRecovered"), 1u);
    EXPECT_EQ(fixture.scheduler.pendingCount(), 0u);
}

TEST(JobQueueTest, TheNextChangeWritesTheStateAFailedSaveMissed) {
    QueueFixture fixture;
    fixture.writeRows(mixedRows());
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);

    fixture.fileSystem->failSaves = true;
    ASSERT_TRUE(queue->setJobSpeed("paused", SpeedPreset::medium));
    fixture.fileSystem->failSaves = false;
    ASSERT_EQ(queue->setJobSpeed("running", SpeedPreset::high), std::nullopt);
    const auto saved = fixture.savedRows();
    EXPECT_EQ(saved[1].speedPreset, SpeedPreset::medium);
    EXPECT_EQ(saved[0].speedPreset, SpeedPreset::high);

    // The retry that was armed has nothing left to do.
    const int savesBefore = fixture.fileSystem->saves;
    fixture.scheduler.advance(QueueLimits::saveRetryDelay * 2);
    EXPECT_EQ(fixture.fileSystem->saves, savesBefore);
}

TEST(JobQueueTest, AQueueWithoutAFileNeverWritesOne) {
    QueueFixture fixture;
    const auto queue = fixture.makeInMemory();
    EXPECT_EQ(queue->loadPersisted(), std::nullopt);
    EXPECT_EQ(queue->setJobSpeed("a", SpeedPreset::low), std::nullopt);
    EXPECT_TRUE(fs::is_empty(fixture.support()));
    const auto workspace = queue->workspace();
    EXPECT_EQ(queue->editWorkspace({DownloadWorkspaceEdit::CreateQueue{"Later"}}, workspace.revision),
              EngineError::http(std::string(QueueMessages::workspaceUnavailable)));
}

TEST(JobQueueTest, SpeedChangesReachTheRowItsCaptureAndTheRunningDownload) {
    QueueFixture fixture;
    auto row = sampleQueueRow("job", State::running);
    row.capture->speedPreset = SpeedPreset::high;
    fixture.writeRows({row});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    auto preferences = DownloadPreferences{};
    preferences.speedPreset = SpeedPreset::medium;
    queue->setPreferences(preferences);
    const auto registration = fixture.engine.jobLimiters().start(Engine::sanitizedJobId("job"), 8'388'608, false);

    const auto revision = queue->downloadControlRevision();
    const int before = *fixture.changes;
    ASSERT_EQ(queue->setJobSpeed("job", SpeedPreset::useDefault), std::nullopt);
    EXPECT_EQ(*fixture.changes, before + 1);
    EXPECT_NE(queue->downloadControlRevision(), revision);

    const auto listed = queue->list().front();
    EXPECT_EQ(listed.speedPreset, SpeedPreset::useDefault);
    EXPECT_EQ(listed.capture->speedPreset, SpeedPreset::useDefault);
    EXPECT_EQ(listed.capture->maxBytesPerSecond, DownloadPreferences::defaultMediumBytes);
    // The job's own limit is the medium rate, and it follows the global one.
    EXPECT_EQ(registration.limiter()->limit(), DownloadPreferences::defaultMediumBytes);
    fixture.engine.limiter()->setLimit(1'024);
    EXPECT_EQ(registration.limiter()->effectiveLimit(), 1'024);

    ASSERT_EQ(queue->setJobSpeed("job", SpeedPreset::unlimited), std::nullopt);
    EXPECT_EQ(queue->list().front().capture->maxBytesPerSecond, std::nullopt);
    EXPECT_EQ(registration.limiter()->effectiveLimit(), std::nullopt);
    EXPECT_EQ(fixture.savedRows().front().speedPreset, SpeedPreset::unlimited);
}

TEST(JobQueueTest, PreferencesSetTheGlobalRateAndTheRowsThatFollowIt) {
    QueueFixture fixture;
    auto follows = sampleQueueRow("follows", State::queued);
    auto own = sampleQueueRow("own", State::queued);
    own.speedPreset = SpeedPreset::low;
    own.capture->speedPreset = SpeedPreset::low;
    own.capture->maxBytesPerSecond = DownloadPreferences::defaultLowBytes;
    auto held = sampleQueueRow("held", State::waiting);
    fixture.writeRows({follows, own, held});
    // Started rows stay running: their downloads wait for an answer until
    // the queue goes, so nothing they do is saved or announced meanwhile.
    fixture.http->setDelayNanoseconds(std::uint64_t{3600} * 1'000'000'000);
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    fixture.scheduler.runDue();  // the restore's own scheduling pass
    const auto revision = queue->downloadControlRevision();
    const int before = *fixture.changes;

    auto preferences = DownloadPreferences{};
    preferences.speedPreset = SpeedPreset::high;
    preferences.maxConcurrent = 4;
    queue->setPreferences(preferences);

    EXPECT_EQ(queue->maxConcurrent(), 4);
    EXPECT_EQ(queue->preferences(), preferences);
    EXPECT_NE(queue->downloadControlRevision(), revision);
    EXPECT_EQ(fixture.engine.limiter()->limit(), DownloadPreferences::defaultHighBytes);
    const auto rows = queue->list();
    EXPECT_EQ(rows[0].capture->maxBytesPerSecond, DownloadPreferences::defaultHighBytes);
    EXPECT_EQ(rows[1].capture->maxBytesPerSecond, DownloadPreferences::defaultLowBytes);
    EXPECT_EQ(rows[2].capture->maxBytesPerSecond, std::nullopt);
    // Nothing saved or announced; the scheduling pass runs after the call.
    EXPECT_EQ(fixture.savedRows()[0].capture->maxBytesPerSecond, std::nullopt);
    EXPECT_EQ(*fixture.changes, before);
    EXPECT_EQ(fixture.scheduler.pendingCount(), 1u);
    fixture.scheduler.runDue();
    EXPECT_EQ(fixture.scheduler.pendingCount(), 0u);

    preferences.speedPreset = SpeedPreset::unlimited;
    queue->setPreferences(preferences);
    EXPECT_EQ(fixture.engine.limiter()->limit(), std::nullopt);
    EXPECT_EQ(queue->list()[0].capture->maxBytesPerSecond, std::nullopt);
}

TEST(JobQueueTest, ANewOutputFolderRenewsTheRevisionsClientsQuote) {
    QueueFixture fixture;
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    const auto workspace = queue->workspace();
    const auto generation = queue->libraryGeneration();
    const auto control = queue->downloadControlRevision();

    queue->setOutputDirectory(fixture.support());
    EXPECT_NE(queue->workspace().revision, workspace.revision);
    EXPECT_NE(queue->libraryGeneration(), generation);
    EXPECT_NE(queue->downloadControlRevision(), control);
    EXPECT_EQ(queue->effectiveFolder(std::nullopt, std::nullopt), fs::canonical(fixture.support()));
    EXPECT_EQ(queue->editWorkspace({DownloadWorkspaceEdit::CreateQueue{"Later"}}, workspace.revision),
              EngineError::badManifest(std::string(QueueMessages::workspaceStale)));
}

TEST(JobQueueTest, TheChangeCallbackRunsWithoutTheLockAndMayCallBackIn) {
    QueueFixture fixture;
    fixture.writeRows(mixedRows());
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    std::vector<std::size_t> seen;
    const std::weak_ptr<JobQueue> weak = queue;
    queue->setOnChange([&seen, weak] {
        // Would deadlock if the queue still held its lock.
        if (const auto alive = weak.lock()) seen.push_back(alive->list().size());
    });
    ASSERT_EQ(queue->setJobSpeed("done", SpeedPreset::low), std::nullopt);
    EXPECT_EQ(seen, std::vector<std::size_t>{5});
    queue->setOnChange(nullptr);
    ASSERT_EQ(queue->setJobSpeed("done", SpeedPreset::high), std::nullopt);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(JobQueueTest, PendingDelayedWorkDoesNotKeepADroppedQueueAlive) {
    QueueFixture fixture;
    std::weak_ptr<JobQueue> weak;
    {
        const auto queue = fixture.make();
        weak = queue;
        queue->setPreferences(DownloadPreferences{});  // asks for a scheduling pass
        fixture.fileSystem->failSaves = true;
        EXPECT_TRUE(queue->setJobSpeed("a", SpeedPreset::low));  // arms a retry
    }
    EXPECT_TRUE(weak.expired());
    fixture.scheduler.advance(QueueLimits::saveRetryDelay * 2);  // nothing left to run into
}

// Every file of the support folder with its bytes.
std::map<std::string, std::string> folderContents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            contents[fs::relative(entry.path(), folder).string()] = testkit::readFile(entry.path());
    }
    return contents;
}

// A queue that only reads shows the rows as a start would (the interrupted
// download queued again), yet starts nothing, arms nothing and writes
// nothing, not even when told of a change: the next real start finds the
// job file as the last one left it.
TEST(JobQueueTest, AReadingQueueShowsTheRestoredRowsAndStartsAndWritesNothing) {
    QueueFixture fixture;
    auto missed = sampleQueueRow("missed", State::scheduled);
    missed.scheduledStartAt = 1'600'000'000;
    missed.scheduleId = "6B3C3C1E-0D9A-4C57-9F3B-2A1D5E7C9B10";
    fixture.writeRows({sampleQueueRow("running", State::running), sampleQueueRow("paused", State::paused),
                       sampleQueueRow("done", State::done), missed});
    const auto files = folderContents(fixture.support());

    JobQueueOptions options;
    options.outputDirectory = fixture.output();
    options.persistURL = fixture.jobsFile();
    options.readOnly = true;
    {
        const auto queue = JobQueue::create(fixture.engine, fixture.scheduler, options);
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
        EXPECT_EQ(testkit::queueRowOf(*queue, "running").state, State::queued);
        EXPECT_EQ(testkit::queueRowOf(*queue, "paused").state, State::paused);
        EXPECT_EQ(testkit::queueRowOf(*queue, "missed").state, State::scheduled);
        EXPECT_EQ(fixture.scheduler.pendingCount(), 0u) << "no scheduling pass, no timer";
        queue->setPreferences(DownloadPreferences{});
        EXPECT_EQ(queue->setJobSpeed("paused", SpeedPreset::low), std::nullopt);
        fixture.scheduler.runDue();
        EXPECT_EQ(queue->outstandingAttemptCount(), 0u);
    }
    EXPECT_EQ(folderContents(fixture.support()), files);

    // The next start runs what the reading left alone.
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    EXPECT_EQ(testkit::queueRowOf(*queue, "missed").state, State::waiting);
    EXPECT_EQ(fixture.savedRows()[0].state, State::queued);
}

// A quit cuts running downloads short; their rows are saved queued, since
// nothing runs them any more, and the next start resumes them.
TEST(JobQueueTest, AShutdownSavesTheDownloadsItCutShortQueued) {
    QueueFixture fixture;
    fixture.writeRows({sampleQueueRow("running", State::queued), sampleQueueRow("paused", State::paused),
                       sampleQueueRow("done", State::done)});
    // The download waits for an answer until the queue goes.
    fixture.http->setDelayNanoseconds(std::uint64_t{3600} * 1'000'000'000);
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    fixture.scheduler.runDue();
    ASSERT_EQ(testkit::queueRowOf(*queue, "running").state, State::running);
    ASSERT_EQ(fixture.savedRows()[0].state, State::running);

    queue->shutdown();
    const auto saved = fixture.savedRows();
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].state, State::queued);
    EXPECT_EQ(saved[0].message, std::nullopt);
    EXPECT_EQ(saved[1].state, State::paused);
    EXPECT_EQ(saved[2].state, State::done);

    const auto next = fixture.make();
    ASSERT_EQ(next->loadPersisted(), std::nullopt);
    fixture.scheduler.runDue();
    EXPECT_EQ(testkit::queueRowOf(*next, "running").state, State::running);
}

}  // namespace
}  // namespace tavro
