// Finished work leaving the queue and coming back: clearing, removing and
// reviewing library rows (only what a failed job produced goes, with its
// scratch folder), saving a retry for later, downloading a row again, and
// the retirement of an attempt.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/model/media_output_options.h"
#include "core/model/produced_output.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_messages.h"
#include "tests/support/file_contents.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::QueueFixture;
using testkit::sampleQueueCapture;
using testkit::sampleQueueRow;
using State = JobSummary::State;

// Keeps order and duplicates, so comparisons also catch rows that moved and can show two rows
// under one identifier.
std::vector<std::string> ids(const std::vector<JobSummary>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.jobId);
    return out;
}

// Returns a copy of the first row with this identifier, so a test can alter it and hand it back as
// what a client saw. A missing row is recorded as a failure and gives an empty row, not a crash.
JobSummary rowOf(const JobQueue& queue, const std::string& jobId) {
    for (const auto& row : queue.list(true))
        if (row.jobId == jobId) return row;
    ADD_FAILURE() << "no row " << jobId;
    return {};
}

// A failed row that produced `file` in the output folder, with its scratch
// folder holding a part file.
JobSummary failedWithOutput(QueueFixture& fixture, const std::string& jobId, const fs::path& file) {
    // The file is written before it is recorded, because ProducedOutput::of looks at the file and
    // its result is used without a check. What happens to the file afterwards no longer matches
    // the record.
    testkit::writeFile(file, "half a video");
    JobSummary row = sampleQueueRow(jobId, State::error);
    row.message = "HTTP 500";
    // The folder is stored with links and relative parts resolved. Together with the recorded
    // output it decides later whether the file lies inside the folder the job was admitted into.
    row.admittedFolder = fs::weakly_canonical(fixture.output()).string();
    row.failedOutputs = std::vector<ProducedOutput>{*ProducedOutput::of(file)};
    const fs::path scratch = fixture.engine.scratchFolder(jobId);
    fs::create_directories(scratch);
    testkit::writeFile(scratch / "part-0", "bytes");
    return row;
}

TEST(JobQueueLibraryTest, ClearingFailedRowsRemovesOnlyWhatTheirJobsProducedAndTheirScratch) {
    QueueFixture fixture;
    const fs::path produced = fixture.output() / "failed.mp4";
    JobSummary failed = failedWithOutput(fixture, "failed", produced);
    // Another failed row whose recorded file was replaced since, and one
    // whose recorded file lies outside the folder it was admitted into.
    const fs::path replaced = fixture.output() / "replaced.mp4";
    // The record is made from the first file, which is then deleted and written again with other
    // content. The path still matches but the file does not, so clearing may remove the row and
    // must leave the file.
    JobSummary stale = failedWithOutput(fixture, "stale", replaced);
    fs::remove(replaced);
    testkit::writeFile(replaced, "the user's own new file");
    // The file lies in the support folder, while the row was admitted into the output folder. Its
    // record is accurate, so only its place keeps it from being deleted.
    const fs::path elsewhere = fixture.support() / "elsewhere.mp4";
    JobSummary outside = failedWithOutput(fixture, "outside", elsewhere);
    // Three settings of verified are covered. False on a finished row counts as failed, true does
    // not, and an unset value, as in "unchecked", does not either. The waiting row shows that
    // false means nothing before a row is finished.
    auto unverified = sampleQueueRow("unverified", State::done);
    unverified.verified = false;
    auto verified = sampleQueueRow("verified", State::done);
    verified.verified = true;
    auto unchecked = sampleQueueRow("unchecked", State::done);
    auto heldBad = sampleQueueRow("held-bad", State::waiting);
    heldBad.verified = false;
    // A scratch folder for a row that is not failed, so the test can see that neither kind of
    // clearing reaches it.
    fs::create_directories(fixture.engine.scratchFolder("verified"));
    fixture.writeRows({failed, stale, outside, unverified, verified, unchecked, heldBad});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    const auto generation = queue->libraryGeneration();

    // Of the seven rows, four go: failed, stale, outside and unverified. The others keep their
    // order, in memory and in the saved file alike.
    queue->clearFailed();
    EXPECT_EQ(ids(queue->list()), (std::vector<std::string>{"verified", "unchecked", "held-bad"}));
    EXPECT_EQ(ids(fixture.savedRows()), ids(queue->list()));
    // The value is only compared for being different. It has to change so that a client holding an
    // older one can tell that the library is no longer what it saw.
    EXPECT_NE(queue->libraryGeneration(), generation);
    EXPECT_FALSE(fs::exists(produced));
    // The row's removal and the file's are decided separately: stale and outside lose their rows
    // and scratch folders, yet both files remain.
    EXPECT_EQ(testkit::readFile(replaced), "the user's own new file");
    EXPECT_TRUE(fs::exists(elsewhere));
    for (const char* jobId : {"failed", "stale", "outside", "unverified"})
        EXPECT_FALSE(fs::exists(fixture.engine.scratchFolder(jobId))) << jobId;
    EXPECT_TRUE(fs::exists(fixture.engine.scratchFolder("verified")));

    // Clearing finished rows keeps every file and scratch folder.
    queue->clearFinished();
    // Clearing finished rows takes both the verified and the unchecked one. The held row stays,
    // because waiting is not finished whatever its verified flag says.
    EXPECT_EQ(ids(queue->list()), (std::vector<std::string>{"held-bad"}));
    EXPECT_TRUE(fs::exists(fixture.engine.scratchFolder("verified")));
}

// The rows stay as they were saved: the job file needs no write.
TEST(JobQueueLibraryTest, ClearingNothingStillRenewsTheLibraryAndNotifies) {
    QueueFixture fixture;
    fixture.writeRows({sampleQueueRow("queued", State::queued)});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    const auto generation = queue->libraryGeneration();
    // The counter is read through its pointer into a plain int, so later notifications do not move
    // the baseline.
    const int changes = *fixture.changes;
    // The only row is queued, so nothing qualifies. The call must still change the generation and
    // notify exactly once, while the rows stay as they are.
    queue->clearFinished();
    EXPECT_NE(queue->libraryGeneration(), generation);
    EXPECT_EQ(fixture.savedRows(), queue->list());
    EXPECT_EQ(*fixture.changes, changes + 1);
    EXPECT_EQ(queue->list().size(), 1u);
}

TEST(JobQueueLibraryTest, RemovingOneRowTakesAFailedJobsLeftoversOnly) {
    QueueFixture fixture;
    const fs::path produced = fixture.output() / "failed.mp4";
    JobSummary failed = failedWithOutput(fixture, "failed", produced);
    const fs::path adopted = fixture.output() / "adopted.mp4";
    // Built exactly like the failed row, with a recorded output in the output folder. Only the
    // "file:" at the start of its identifier marks it as adopted, and that must be enough to keep
    // its file.
    JobSummary imported = failedWithOutput(fixture, "file:adopted", adopted);
    auto done = sampleQueueRow("done", State::done);
    done.verified = true;
    done.path = (fixture.output() / "done.mp4").string();
    testkit::writeFile(*done.path, "media");
    fs::create_directories(fixture.engine.scratchFolder("done"));
    fixture.writeRows({failed, imported, done, sampleQueueRow("queued", State::queued)});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);

    // An unfinished row and an unknown identifier are both ignored without an error, so the count
    // of four is what shows that nothing was removed.
    queue->removeLibraryJob("queued");
    queue->removeLibraryJob("unknown");
    EXPECT_EQ(queue->list().size(), 4u);

    // Removing a finished row only ends its place in the library: the media and even a leftover
    // scratch folder stay on disk. The failed row after it loses both its output and its scratch
    // folder.
    queue->removeLibraryJob("done");
    EXPECT_TRUE(fs::exists(*done.path));
    EXPECT_TRUE(fs::exists(fixture.engine.scratchFolder("done")));
    queue->removeLibraryJob("failed");
    EXPECT_FALSE(fs::exists(produced));
    EXPECT_FALSE(fs::exists(fixture.engine.scratchFolder("failed")));
    // A file the queue adopted into the library was never its to delete.
    queue->removeLibraryJob("file:adopted");
    EXPECT_TRUE(fs::exists(adopted));
    EXPECT_EQ(ids(fixture.savedRows()), (std::vector<std::string>{"queued"}));
}

TEST(JobQueueLibraryTest, AReviewActsOnlyOnTheRowTheClientSaw) {
    QueueFixture fixture;
    auto failed = sampleQueueRow("failed", State::error);
    failed.message = "HTTP 500";
    // Two saved rows may share an identifier, and both are loaded. Such a pair cannot be told
    // apart by name, so actions on it have to be refused.
    auto twinA = sampleQueueRow("twin", State::error);
    auto twinB = sampleQueueRow("twin", State::error);
    fixture.writeRows({failed, twinA, twinB});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    // This copy stands for what the client was shown. The queue compares it with the stored row,
    // so the variants below each change one field of it.
    const JobSummary seen = rowOf(*queue, "failed");
    ASSERT_TRUE(queue->reviewedLibraryItem(seen));

    // The row changed since it was listed.
    JobSummary outdated = seen;
    // The identifier and state still match; a different message is enough to make the row count as
    // changed. Removal and retry refuse it with separate sentences.
    outdated.message = "HTTP 404";
    EXPECT_EQ(queue->removeLibraryHistory(outdated)->message(),
              "This Library item changed or is still finishing. Open a new review.");
    EXPECT_EQ(queue->saveLibraryRetryForLater(outdated, "retry")->message(),
              "This Library item changed or no longer needs retry. Open a new review.");
    // Two rows with its id.
    const JobSummary twin = rowOf(*queue, "twin");
    EXPECT_FALSE(queue->reviewedLibraryItem(twin));
    EXPECT_EQ(queue->removeLibraryHistory(twin)->code(), "badManifest");
    // An unfinished row is never a library item.
    JobSummary queued = seen;
    // The stored row is still failed. The copy claims to be queued, and an unfinished state is
    // turned down.
    queued.state = State::queued;
    EXPECT_FALSE(queue->reviewedLibraryItem(queued));

    // A failed save changes nothing; a good one removes the row, not files.
    fixture.fileSystem->failSaves = true;
    EXPECT_EQ(queue->removeLibraryHistory(seen)->message(),
              "Could not save the history change. The item and its files were kept.");
    EXPECT_EQ(queue->list().size(), 3u);
    fixture.fileSystem->failSaves = false;
    const auto generation = queue->libraryGeneration();
    EXPECT_EQ(queue->removeLibraryHistory(seen), std::nullopt);
    EXPECT_EQ(ids(queue->list()), (std::vector<std::string>{"twin", "twin"}));
    EXPECT_EQ(ids(fixture.savedRows()), ids(queue->list()));
    EXPECT_NE(queue->libraryGeneration(), generation);
}

TEST(JobQueueLibraryTest, ARetryIsSavedForLaterUnderANewIdAndTheFailedRowStays) {
    // Each case alters a plain failed row before it is saved and then names the identifier for the
    // retry. An empty code marks the case that must be accepted.
    struct Case {
        std::string name;
        std::function<void(JobSummary&)> row;
        std::string retryId;
        std::string code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"the same id", [](JobSummary&) {}, "failed", "badManifest",
         "A new download identifier is required for this retry."},
        {"an id with a folder in it", [](JobSummary&) {}, "a/b", "badManifest",
         "A new download identifier is required for this retry."},
        {"a link that needs a login",
         [](JobSummary& r) { r.capture->source.credentialRefreshRequired = true; }, "retry", "loginRequired",
         "Link needs refreshing. Capture a fresh link in the browser."},
        {"a link that carried a cookie", [](JobSummary& r) { r.capture->source.cookie = "session=1"; }, "retry",
         "loginRequired", "Link needs refreshing. Capture a fresh link in the browser."},
        {"no saved details", [](JobSummary& r) { r.capture.reset(); }, "retry", "badManifest",
         "Saved download details are missing. Copy its link or capture a fresh one."},
        {"a verified row", [](JobSummary& r) {
             // A finished and verified row has nothing left to retry, so it gets the same answer
             // as a row that changed since it was listed.
             r.state = State::done;
             r.verified = true;
         },
         "retry", "badManifest", "This Library item changed or no longer needs retry. Open a new review."},
        {"accepted", [](JobSummary&) {}, "retry", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps the rows and files of one case out of the next.
        QueueFixture fixture;
        auto failed = sampleQueueRow("failed", State::error);
        c.row(failed);
        fixture.writeRows({failed});
        const auto queue = fixture.make();
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
        // The row is read back from the loaded queue, so it matches what is stored. A refusal then
        // comes from the altered row or the chosen identifier, not from an outdated copy.
        const auto error = queue->saveLibraryRetryForLater(rowOf(*queue, "failed"), c.retryId);
        if (c.code.empty()) {
            ASSERT_EQ(error, std::nullopt);
            const auto rows = queue->list();
            // The retry is added behind the failed row instead of replacing it. Its capture
            // carries the new identifier too, so the waiting row can run as a job of its own,
            // while the title is taken over.
            ASSERT_EQ(ids(rows), (std::vector<std::string>{"failed", "retry"}));
            EXPECT_EQ(rows[0].state, State::error);
            EXPECT_EQ(rows[1].state, State::waiting);
            EXPECT_EQ(rows[1].capture->jobId, "retry");
            EXPECT_EQ(rows[1].title, failed.title);
            EXPECT_EQ(fixture.savedRows().size(), 2u);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), c.code);
            EXPECT_EQ(error->message(), c.message);
            EXPECT_EQ(queue->list().size(), 1u);
        }
    }
}

TEST(JobQueueLibraryTest, RedownloadLeavesRowsThatNeedNoRetryAlone) {
    auto verified = sampleQueueRow("verified", State::done);
    verified.verified = true;
    auto scheduled = sampleQueueRow("scheduled", State::scheduled);
    // A start time in Unix seconds, far enough ahead that the row cannot come due during the test.
    scheduled.scheduledStartAt = 4'000'000'000;
    scheduled.scheduleId = "6F1C2B4A-0000-4000-8000-0000000000AA";
    QueueFixture fixture;
    fixture.writeRows({sampleQueueRow("queued", State::queued), sampleQueueRow("running", State::running),
                       sampleQueueRow("waiting", State::waiting), scheduled, verified});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    // Taken after loading, so whatever loading itself does to a row, such as the one saved as
    // running, is already part of the baseline.
    const auto before = queue->list(true);
    // No error is returned both when a row is restarted and when it is left alone, so the
    // unchanged list is the check that counts. Only an identifier without a row gives an error.
    for (const auto& row : before) EXPECT_EQ(queue->redownload(row.jobId), std::nullopt) << row.jobId;
    EXPECT_EQ(queue->list(true), before);
    EXPECT_EQ(queue->redownload("unknown")->message(), "job not found");
}

TEST(JobQueueLibraryTest, RedownloadRestartsAFailedOrPausedRowFromTheRightScratch) {
    QueueFixture fixture;
    // The same identifier is written to the workspace and to the row. The workspace has to be
    // saved before loading, because a row naming a queue that nobody knows cannot be restarted.
    const std::string queueId = "6F1C2B4A-0000-4000-8000-000000000001";
    DownloadWorkspaceDefinitions workspace;
    workspace.queues.push_back({queueId, "Night", false});
    fixture.writeWorkspace(workspace);
    const fs::path produced = fixture.output() / "failed.mp4";
    JobSummary failed = failedWithOutput(fixture, "failed", produced);
    // Queue and output are kept on the row and on its capture. They are set in both places because
    // a restart replaces the capture while the row's own choices have to survive.
    failed.queueId = queueId;
    failed.capture->queueId = queueId;
    failed.output = MediaOutput{MediaOutput::Audio::m4a, std::nullopt, std::nullopt, false};
    failed.capture->output = failed.output;
    // A byte count left from the failed attempt. It must be gone after the restart, together with
    // the old message and the recorded outputs.
    failed.bytes = 1000;
    auto paused = sampleQueueRow("paused", State::paused);
    fs::create_directories(fixture.engine.scratchFolder("paused"));
    fixture.writeRows({failed, paused});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);

    // With a fresh capture: the scratch folder is kept for reuse, the failed
    // outputs go, and the row keeps its output, place and queue.
    CaptureJob fresh = sampleQueueCapture("failed");
    fresh.pageTitle = "Fresh title";
    ASSERT_EQ(queue->redownload("failed", fresh), std::nullopt);
    const JobSummary row = rowOf(*queue, "failed");
    EXPECT_EQ(row.state, State::queued);
    EXPECT_EQ(row.title, "Fresh title");
    EXPECT_FALSE(row.message);
    EXPECT_FALSE(row.bytes);
    EXPECT_FALSE(row.failedOutputs);
    EXPECT_EQ(row.output, failed.output);
    EXPECT_EQ(row.queueId, queueId);
    EXPECT_EQ(row.capture->queueId, queueId);
    // The half-written output goes but the scratch folder stays, so parts already fetched can be
    // used again. That differs from a restart without a new capture, which empties the scratch
    // folder.
    EXPECT_FALSE(fs::exists(produced));
    EXPECT_TRUE(fs::exists(fixture.engine.scratchFolder("failed")));

    // Without one: a paused row starts from an empty scratch folder.
    ASSERT_EQ(queue->redownload("paused"), std::nullopt);
    EXPECT_EQ(rowOf(*queue, "paused").state, State::queued);
    EXPECT_FALSE(fs::exists(fixture.engine.scratchFolder("paused")));
    // The paused row was saved second and is still second, so a restart keeps its place. Its new
    // state has also reached the file, not just memory.
    EXPECT_EQ(fixture.savedRows()[1].state, State::queued);

    // The log also holds the other row's events, so only those of the paused row are picked. The
    // order matters: the enqueue is logged before the change of state.
    std::vector<std::string> events;
    for (const auto& e : fixture.log->events())
        if (e.jobId == "paused") events.push_back(e.event + " " + e.message);
    EXPECT_EQ(events, (std::vector<std::string>{"job.enqueue redownload", "job.state queued"}));
}

TEST(JobQueueLibraryTest, RedownloadRefusalsChangeNothing) {
    struct Case {
        std::string name;
        std::function<void(JobSummary&)> row;
        std::string code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"only a file: link and no saved capture",
         [](JobSummary& r) {
             // With the capture and the page link gone, the source link is all that remains. A
             // file: link cannot be downloaded again, so there is nothing left to rebuild a
             // capture from.
             r.capture.reset();
             r.pageURL.reset();
             r.sourceURL = "file:///home/me/clip.mp4";
         },
         "badManifest", "no URL to retry"},
        {"a saved link that needs a login",
         [](JobSummary& r) { r.capture->source.credentialRefreshRequired = true; }, "loginRequired",
         "Play this video again in your browser to refresh its login and signed URL, then save it again."},
        {"a queue nobody knows",
         [](JobSummary& r) { r.queueId = "6F1C2B4A-0000-4000-8000-0000000000FF"; }, "badManifest",
         std::string(QueueMessages::unresolvedRow)},
        {"an id that cannot name a working folder",
         [](JobSummary& r) {
             // The row and its capture are renamed together so that they agree. The refusal is
             // then about the identifier itself: used as a folder name, "../failed" would lead out
             // of the scratch folder's parent.
             r.jobId = "../failed";
             r.capture->jobId = "../failed";
         },
         "badManifest", std::string(QueueMessages::unsafeJobId)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueFixture fixture;
        auto failed = sampleQueueRow("failed", State::error);
        c.row(failed);
        fixture.writeRows({failed});
        const auto queue = fixture.make();
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
        const auto before = queue->list(true);
        // Uses the identifier of the altered row, because one of the cases renames it. The
        // comparison that follows includes the state, so a refused row must not have been queued
        // even for a moment that lasts.
        const auto error = queue->redownload(failed.jobId);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(queue->list(true), before);
    }

    // A row without its capture is rebuilt from its page link.
    QueueFixture fixture;
    auto bare = sampleQueueRow("bare", State::error);
    bare.capture.reset();
    fixture.writeRows({bare});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    // The rebuilt row has to be saved before it counts. While saving fails, the row stays in
    // error, and the same call works once saving does.
    fixture.fileSystem->failSaves = true;
    EXPECT_EQ(queue->redownload("bare")->message(), QueueMessages::librarySaveFailed);
    EXPECT_EQ(rowOf(*queue, "bare").state, State::error);
    fixture.fileSystem->failSaves = false;
    ASSERT_EQ(queue->redownload("bare"), std::nullopt);
    const JobSummary rebuilt = rowOf(*queue, "bare");
    // The page link becomes both the capture's page and its referrer. No format choice survived
    // with the capture, so the rebuilt one asks for the best.
    EXPECT_EQ(rebuilt.capture->pageUrl, *bare.pageURL);
    EXPECT_EQ(rebuilt.capture->source.referrer, *bare.pageURL);
    EXPECT_EQ(rebuilt.capture->selection->mode, Selection::Mode::best);
}

// The end of a subtitle retry leaves the row what its file says now: the
// warning while the subtitle file is missing, nothing once the output asks
// for none. The test engine has no page extractor, so the retry fails.
TEST(JobQueueLibraryTest, TheEndOfASubtitleRetrySaysWhatTheFileNowLacks) {
    struct Case {
        const char* name;
        bool asksForSubtitles;
    };
    for (const Case c : {Case{"subtitles asked", true}, Case{"no output choice", false}}) {
        SCOPED_TRACE(c.name);
        QueueFixture fixture;
        auto done = sampleQueueRow("done", State::done);
        // The message makes the row eligible for a retry even though its file is verified. The
        // retry concerns the subtitles only, so state and path have to be the same afterwards.
        done.message = "Subtitles unavailable for en.";
        done.verified = true;
        done.path = (fixture.output() / "clip.mp4").string();
        // The unnamed stream closes at the end of this statement, so the media file is complete
        // before the queue loads its row.
        std::ofstream(*done.path) << "media";
        if (c.asksForSubtitles) {
            MediaOutput output;
            // Both the language and the format are set, so a missing subtitle file can be named in
            // the warning. In the other case no output is stored, and the old warning has nothing
            // to stand on.
            output.subtitleLanguage = "en";
            output.subtitleFormat = MediaOutput::Subtitle::srt;
            done.capture->output = output;
        }
        fixture.writeRows({done});
        auto queue = fixture.make();
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
        ASSERT_EQ(queue->redownload("done"), std::nullopt);
        // The retry ends on its own time after redownload has returned, so the test polls the row
        // until the progress message is gone. The deadline only stops the waiting; if it passes,
        // the message checks below fail.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (rowOf(*queue, "done").message == QueueMessages::retryingSubtitles &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const JobSummary row = rowOf(*queue, "done");
        EXPECT_EQ(row.state, State::done);
        EXPECT_EQ(row.path, done.path);
        if (c.asksForSubtitles) {
            // The expected text is worked out from the output choice and the media path after the
            // retry, so it reflects what is missing now and not the message the row was saved
            // with. The row also stays open to another retry.
            EXPECT_EQ(row.message, subtitleWarning(*done.capture->output, *done.path));
            EXPECT_TRUE(row.needsSubtitleRetry());
        } else {
            EXPECT_EQ(row.message, std::nullopt);
        }
        // What the row says is what the next start reads.
        queue.reset();
        const auto again = fixture.make();
        ASSERT_EQ(again->loadPersisted(), std::nullopt);
        EXPECT_EQ(rowOf(*again, "done").message, row.message);
    }
}

TEST(JobQueueLibraryTest, RetiringAnAttemptThatIsNotActiveChangesNothing) {
    QueueFixture fixture;
    fixture.writeRows({sampleQueueRow("queued", State::queued)});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    const int changes = *fixture.changes;
    const auto rows = queue->list(true);
    // The token names an existing job but an attempt that was never started. A late call for an
    // old attempt must not disturb the row that now holds the job's identifier, so neither a
    // notification nor a changed row is allowed.
    queue->retire(JobAttemptToken{"queued", "6F1C2B4A-0000-4000-8000-0000000000AA"});
    EXPECT_EQ(*fixture.changes, changes);
    EXPECT_EQ(queue->list(true), rows);
}

}  // namespace
}  // namespace tavro
