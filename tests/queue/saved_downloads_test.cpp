// Saved downloads: a capture held for later, and its start (its plain-file
// size first, then its admission), with each refusal's sentence and where
// the refusal is recorded.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/media_archive.h"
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

// One id serves two start cases: in one the workspace defines it as a stopped queue, in the other
// nothing defines it.
const std::string kQueue = "6F1C2B4A-0000-4000-8000-000000000001";

// Saving a capture for later adds one waiting row, in memory and on disk alike, and leaves the
// capture as it came. A bad link or a failed save adds no row in either place.
TEST(SavedDownloadsTest, ACaptureIsSavedAsItCameOrNotAtAll) {
    QueueFixture fixture;
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    auto preferences = DownloadPreferences{};
    // A preset is set before saving so that applying it too early would show: the saved capture
    // must still equal the original, and the row must carry no speed of its own.
    preferences.speedPreset = SpeedPreset::low;
    queue->setPreferences(preferences);
    // Counted after loading and setting preferences, so that the save can be held to exactly one
    // further change notice.
    const int before = *fixture.changes;

    CaptureJob file = sampleQueueCapture("file");
    file.kind = MediaKind::file;
    file.source.url = "https://files.example/setup.zip";
    ASSERT_EQ(queue->enqueueWaiting(file), std::nullopt);
    const auto rows = queue->list();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, State::waiting);
    EXPECT_EQ(rows[0].category, JobCategory::file);
    EXPECT_EQ(rows[0].capture, file);  // no preferences applied
    EXPECT_FALSE(rows[0].speedPreset);
    EXPECT_FALSE(rows[0].admittedFolder);
    EXPECT_EQ(fixture.savedRows(), rows);
    EXPECT_EQ(*fixture.changes, before + 1);
    EXPECT_EQ(fixture.scheduler.pendingCount(), 1u);  // only the preferences' pass

    // None of these is a web address: two have another scheme and the last is empty. All three get
    // the same sentence, and the list keeps its single row.
    for (const std::string link : {"ftp://files.example/x.zip", "javascript:alert(1)", ""}) {
        CaptureJob bad = sampleQueueCapture("bad");
        bad.source.url = link;
        const auto error = queue->enqueueWaiting(bad);
        ASSERT_TRUE(error) << link;
        EXPECT_EQ(error->message(), "Saved download details are invalid. Cancel this item and paste the link again.");
    }
    EXPECT_EQ(queue->list().size(), 1u);

    // From here each save fails. The list must stay at one row, since a row kept only in memory
    // would be lost at the next start.
    fixture.fileSystem->failSaves = true;
    const auto failed = queue->enqueueWaiting(sampleQueueCapture("later"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message(), "Could not save the download library. Check its folder and try again.");
    EXPECT_EQ(queue->list().size(), 1u);
}

// One way of calling startWaiting on a saved row. The arrange step edits the single row and the
// workspace before they are written, so the queue meets them by loading, as after a restart.
struct StartCase {
    std::string name;
    // The rows and workspace on disk before the queue starts.
    std::function<void(QueueFixture&, std::vector<JobSummary>&, DownloadWorkspaceDefinitions&)> arrange;
    // Passed on to startWaiting. It matters for a row that is already queued: false accepts that
    // as success, true refuses it.
    bool requireWaiting;
    std::string code;  // empty: no error
    // When a code is given but this is empty, the sentence is not compared. The folder that cannot
    // be made relies on that.
    std::string message;
    // The refusal is written into the row's message (and the job file).
    bool recorded;
    // In each case this equals the state the row was arranged in: neither a refusal nor a lenient
    // repeat moves it.
    State stateAfter;
};

// Refusals fall into two groups. Those about the row's state, its queue or its saved destination
// are only returned, while those about the capture, the job id, the folder on disk or an earlier
// download are also written into the row and the job file, where they outlast the call.
TEST(SavedDownloadsTest, StartingASavedRowRefusesWithItsSentenceAndRecordsOnlyCaptureFaults) {
    // Builds an arrange step that changes only the state. The state is captured by value because
    // the step runs long after this call has returned.
    const auto set = [](State state) {
        return [state](QueueFixture&, std::vector<JobSummary>& rows, DownloadWorkspaceDefinitions&) {
            rows[0].state = state;
        };
    };
    const std::vector<StartCase> cases = {
        {"a row that is already queued, leniently", set(State::queued), false, "", "", false, State::queued},
        {"a row that is already queued, strictly", set(State::queued), true, "badManifest",
         "This download is no longer waiting. Review its current state before starting it again.", false,
         State::queued},
        {"a failed row", set(State::error), false, "badManifest",
         "This download is no longer waiting. Review its current state before starting it again.", false,
         State::error},
        {"a scheduled row",
         [](QueueFixture&, std::vector<JobSummary>& rows, DownloadWorkspaceDefinitions&) {
             rows[0].state = State::scheduled;
             rows[0].scheduledStartAt = 4'000'000'000;
             rows[0].scheduleId = "6F1C2B4A-0000-4000-8000-0000000000AA";
         },
         false, "badManifest", "This download is scheduled. Refresh its schedule and choose Start now.", false,
         State::scheduled},
        {"a stopped queue",
         [](QueueFixture&, std::vector<JobSummary>& rows, DownloadWorkspaceDefinitions& workspace) {
             // The last field marks the queue as stopped. The row and its capture each hold a
             // queue id, and both are set so that they agree.
             workspace.queues.push_back({kQueue, "Night", true});
             rows[0].queueId = kQueue;
             rows[0].capture->queueId = kQueue;
         },
         false, "badManifest", "This queue is stopped. Start the queue before starting its saved downloads.", false,
         State::waiting},
        {"a queue nobody knows",
         [](QueueFixture&, std::vector<JobSummary>& rows, DownloadWorkspaceDefinitions&) {
             rows[0].queueId = kQueue;
             rows[0].capture->queueId = kQueue;
         },
         false, "badManifest", std::string(QueueMessages::unresolvedRow), false, State::waiting},
        {"a saved destination that climbs",
         [](QueueFixture&, std::vector<JobSummary>& rows, DownloadWorkspaceDefinitions&) {
             // Only the row's destination is changed, not the capture's, so the refusal comes from
             // checking the row's own copy. It is returned without being recorded.
             rows[0].destination = DownloadDestination{"/tmp/../etc", std::nullopt, {}};
         },
         false, "badManifest", "The saved destination is invalid. Check this download's folder and filename.", false,
         State::waiting},
        {"no saved capture",
         [](QueueFixture&, std::vector<JobSummary>& rows, DownloadWorkspaceDefinitions&) { rows[0].capture.reset(); },
         false, "badManifest", "Saved download details are missing. Cancel this item and paste the link again.", true,
         State::waiting},
        {"a capture of another job",
         [](QueueFixture&, std::vector<JobSummary>& rows, DownloadWorkspaceDefinitions&) {
             rows[0].capture->jobId = "someone-else";
         },
         false, "badManifest", "Saved download details are invalid. Cancel this item and paste the link again.", true,
         State::waiting},
        {"an id that cannot name a working folder",
         [](QueueFixture&, std::vector<JobSummary>& rows, DownloadWorkspaceDefinitions&) {
             // Both ids change together. With only one changed, the row would be refused for
             // holding another job's capture, as in the case above, and the unsafe id would go
             // untested.
             rows[0].jobId = "../saved";
             rows[0].capture->jobId = "../saved";
         },
         false, "badManifest", std::string(QueueMessages::unsafeJobId), true, State::waiting},
        {"a link that needs a fresh login",
         [](QueueFixture&, std::vector<JobSummary>& rows, DownloadWorkspaceDefinitions&) {
             rows[0].capture->source.credentialRefreshRequired = true;
         },
         false, "loginRequired",
         "This saved link needs a fresh source. Cancel this item and paste a fresh link in Review, or play it in "
         "your browser and save it again.",
         true, State::waiting},
        {"a folder that cannot be made",
         [](QueueFixture& fixture, std::vector<JobSummary>& rows, DownloadWorkspaceDefinitions&) {
             // A plain file stands where the parent folder would have to be, so creating the
             // folder below it must fail.
             testkit::writeFile(fixture.output() / "taken", "x");
             const DownloadDestination into{(fixture.output() / "taken" / "sub").string(), std::nullopt, {}};
             rows[0].destination = into;
             rows[0].capture->destination = into;
         },
         false, "http", "", true, State::waiting},
        {"an earlier download whose file is gone",
         [](QueueFixture& fixture, std::vector<JobSummary>& rows, DownloadWorkspaceDefinitions&) {
             const fs::path file = fixture.output() / "earlier.mp4";
             testkit::writeFile(file, "earlier");
             // The download is recorded while its file exists and the file is removed afterwards.
             // The archive therefore knows the capture but points at a missing file, which has a
             // sentence of its own.
             MediaArchive::besideJobsFile(fixture.jobsFile()).record(*rows[0].capture, file);
             fs::remove(file);
         },
         false, "previouslyDownloaded",
         "Previously downloaded. The original file is missing. Choose Download again in Review to fetch another "
         "copy.",
         true, State::waiting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueFixture fixture;
        std::vector<JobSummary> rows{sampleQueueRow("saved", State::waiting)};
        DownloadWorkspaceDefinitions workspace;
        // The order matters: arrange edits the values, they are written to disk, and only then is
        // the queue made and loaded. An edit after the load would not reach it.
        c.arrange(fixture, rows, workspace);
        fixture.writeWorkspace(workspace);
        fixture.writeRows(rows);
        const auto queue = fixture.make();
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
        // Read back from the queue because one case renames the job.
        const std::string jobId = queue->list()[0].jobId;
        // Taken after loading, not from the arranged row, so that only what startWaiting itself
        // writes counts as a change.
        const auto messageBefore = queue->list()[0].message;

        const auto error = queue->startWaiting(jobId, c.requireWaiting);
        if (c.code.empty()) {
            EXPECT_EQ(error, std::nullopt);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), c.code);
            if (!c.message.empty()) {
                EXPECT_EQ(error->message(), c.message);
            }
        }
        const JobSummary after = queue->list()[0];
        EXPECT_EQ(after.state, c.stateAfter);
        // Each recorded case also has a code, so the error was already shown to hold a value
        // before it is read here. The job file is checked besides the list, since a message kept
        // only in memory would not survive a restart.
        if (c.recorded) {
            EXPECT_EQ(after.message, error->message());
            EXPECT_EQ(fixture.savedRows()[0].message, error->message());
        } else if (c.message != QueueMessages::unresolvedRow) {
            EXPECT_EQ(after.message, messageBefore);
        }
    }
}

// Preferences take effect when a saved row is started, not when it is saved. The start also fixes
// the folder and clears the message of an earlier refusal.
TEST(SavedDownloadsTest, AStartedRowIsQueuedUnderTheCurrentPreferencesAndItsCurrentFolder) {
    QueueFixture fixture;
    JobSummary saved = sampleQueueRow("saved", State::waiting);
    saved.message = "An earlier refusal.";
    fixture.writeRows({saved});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    auto preferences = DownloadPreferences{};
    preferences.speedPreset = SpeedPreset::medium;
    queue->setPreferences(preferences);
    // Uses up the pass that setting the preferences left pending, so the single pending pass
    // counted after the start can only be the start's own.
    fixture.scheduler.runDue();

    ASSERT_EQ(queue->startWaiting("saved", true), std::nullopt);
    const JobSummary row = queue->list()[0];
    EXPECT_EQ(row.state, State::queued);
    EXPECT_FALSE(row.message);
    // The folder is kept in resolved form, so the expectation is resolved in the same way before
    // the two are compared as text.
    EXPECT_EQ(row.admittedFolder, fs::weakly_canonical(fixture.output()).string());
    EXPECT_EQ(row.capture, preferences.applying(*saved.capture));
    EXPECT_EQ(fixture.savedRows()[0], queue->list()[0]);
    EXPECT_EQ(fixture.scheduler.pendingCount(), 1u);  // the scheduling pass

    // Started a moment earlier: no second start, no error.
    EXPECT_EQ(queue->startWaiting("saved", false), std::nullopt);
    // The whole row is compared with the copy taken after the first start, so a repeated call may
    // not alter any of its fields.
    EXPECT_EQ(queue->list()[0], row);
    // The lenient form forgives only a row that is already queued; an id that is not in the list
    // is still an error.
    EXPECT_EQ(queue->startWaiting("missing", false)->message(), "Download not found.");
}

// The size is asked of the server during startWaiting and put into the row's capture. The 4096
// expected below comes from the reply's Content-Length header, as the reply's text is empty.
TEST(SavedDownloadsTest, ASavedPlainFileLearnsItsSizeBeforeTheSpaceCheck) {
    QueueFixture fixture;
    fixture.http->add("https://files.example/setup.zip", {200}, "", std::nullopt, std::nullopt,
                      {{"Content-Length", "4096"}});
    CaptureJob file = sampleQueueCapture("file");
    file.kind = MediaKind::file;
    file.source.url = "https://files.example/setup.zip";
    JobSummary row = JobSummary::make("file", "setup", State::waiting, file, JobCategory::file);
    row.sourceURL = file.source.url;
    fixture.writeRows({row});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);

    ASSERT_EQ(queue->startWaiting("file", false), std::nullopt);
    EXPECT_EQ(queue->list()[0].capture->expectedBytes, 4096);
    // The learned size must reach the job file too, so that it is still known after a restart.
    EXPECT_EQ(fixture.savedRows()[0].capture->expectedBytes, 4096);
}

// The server is asked in the middle of startWaiting, and the row may change meanwhile. The hook
// makes such a change from inside the request, which fixes the timing without threads. It also
// requires the queue to accept another call while the request is under way.
TEST(SavedDownloadsTest, ARowChangedWhileItsSizeIsAskedIsNotStarted) {
    QueueFixture fixture;
    CaptureJob file = sampleQueueCapture("file");
    file.kind = MediaKind::file;
    file.source.url = "https://files.example/setup.zip";
    JobSummary row = JobSummary::make("file", "setup", State::waiting, file, JobCategory::file);
    row.sourceURL = file.source.url;
    fixture.writeRows({row});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    // The user changes the row's speed while the server is asked.
    bool edited = false;
    fixture.http->setArrivalHook([&](const HTTPRequest&) {
        // The exchange returns the old value and sets the flag, so the first request makes the
        // edit and later ones pass straight through.
        if (std::exchange(edited, true)) return;
        ASSERT_EQ(queue->setJobSpeed("file", SpeedPreset::low), std::nullopt);
    });

    const auto error = queue->startWaiting("file", false);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "The saved download changed. Review it again.");
    // The user's edit wins: the row keeps its new speed and stays waiting, ready to be started
    // again. The refusal is only returned, so no message is left on the row.
    const JobSummary after = queue->list()[0];
    EXPECT_EQ(after.state, State::waiting);
    EXPECT_FALSE(after.message);
    EXPECT_FALSE(after.capture->expectedBytes);
    EXPECT_EQ(after.speedPreset, SpeedPreset::low);
}

}  // namespace
}  // namespace tavro
