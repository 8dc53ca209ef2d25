// The single-row controls: pause, resume and cancel, and the withdrawal of
// a saved row under its schedule.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/queue/job_queue.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace testkit;
using State = JobSummary::State;

// The one schedule identity in these tests: scheduledRow stores it in the row, and the
// cancelWaiting tests hand it back as the schedule the caller saw.
constexpr const char* scheduleId = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

JobSummary scheduledRow(const std::string& jobId) {
    JobSummary row = sampleQueueRow(jobId, State::scheduled);
    // Now in whole seconds since the epoch plus 86,400, so the start lies one day ahead and cannot
    // fall due while a test runs.
    row.scheduledStartAt =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        86'400;
    row.scheduleId = scheduleId;
    row.hadScheduledStart = true;
    return row;
}

// Each test writes its rows through the fixture, loads them into a fresh queue and calls one
// control. It then compares the live row with the saved one, since a control has to change both.
class JobQueueControlsTest : public ::testing::Test {
protected:
    // The rows must be written before loadPersisted, which is how they enter the queue; nothing is
    // enqueued here. Call it once, before any use of queue, which is null until then.
    void start(const std::vector<JobSummary>& rows) {
        fixture.writeRows(rows);
        queue = fixture.make();
        ASSERT_FALSE(queue->loadPersisted());
    }
    // Returns a copy taken from the list at this moment, so call it again after each control. An
    // unknown id records a failure and yields a default row, letting the test run on.
    JobSummary row(const std::string& jobId) const {
        for (const auto& r : queue->list())
            if (r.jobId == jobId) return r;
        ADD_FAILURE() << "no row " << jobId;
        return {};
    }
    // Looks in the fixture's saved rows instead of the queue's list, which shows that a change was
    // written and not just held in memory.
    JobSummary saved(const std::string& jobId) const {
        for (const auto& r : fixture.savedRows())
            if (r.jobId == jobId) return r;
        ADD_FAILURE() << "no saved row " << jobId;
        return {};
    }

    QueueFixture fixture;
    // Declared after the fixture, so this reference is released before the fixture is destroyed.
    std::shared_ptr<JobQueue> queue;
};

TEST_F(JobQueueControlsTest, ControlsOfRowsInTheWrongStateChangeNothing) {
    JobSummary done = sampleQueueRow("done", State::done);
    done.verified = true;
    start({done, sampleQueueRow("failed", State::error), sampleQueueRow("paused", State::paused),
           sampleQueueRow("queued", State::queued)});
    // Comparing the whole list catches a change of order or a touched neighbour as well as a
    // changed state.
    const auto before = queue->list();
    // An empty result means no error: cancelling a finished, failed or unknown row is quietly
    // accepted.
    EXPECT_FALSE(queue->cancel("done"));
    EXPECT_FALSE(queue->cancel("failed"));
    EXPECT_FALSE(queue->cancel("nobody"));
    queue->pause("paused");
    queue->pause("done");
    queue->resume("queued");
    queue->resume("failed");
    EXPECT_EQ(queue->list(), before);
}

TEST_F(JobQueueControlsTest, CancelFailsAnActiveRowAsCancelledAndSavesIt) {
    start({sampleQueueRow("queued", State::queued), sampleQueueRow("paused", State::paused)});
    for (const char* id : {"queued", "paused"}) {
        EXPECT_FALSE(queue->cancel(id)) << id;
        EXPECT_EQ(row(id).state, State::error) << id;
        EXPECT_EQ(row(id).message, "cancelled") << id;
        EXPECT_FALSE(row(id).path) << id;
        EXPECT_EQ(saved(id).state, State::error) << id;
    }
}

TEST_F(JobQueueControlsTest, CancelOfASavedRowWithdrawsItUnderItsOwnSchedule) {
    start({sampleQueueRow("waiting", State::waiting), scheduledRow("scheduled")});
    for (const char* id : {"waiting", "scheduled"}) {
        EXPECT_FALSE(queue->cancel(id)) << id;
        const JobSummary cancelled = row(id);
        EXPECT_EQ(cancelled.state, State::error) << id;
        EXPECT_EQ(cancelled.message, "cancelled") << id;
        EXPECT_FALSE(cancelled.scheduledStartAt) << id;
        EXPECT_FALSE(cancelled.scheduleId) << id;
        EXPECT_EQ(saved(id).state, State::error) << id;
    }
    // The cancellation clears the start time and the schedule id, but the mark that the row once
    // had a schedule stays.
    EXPECT_EQ(row("scheduled").hadScheduledStart, true);
    EXPECT_EQ(queue->scheduledStartTask(), 0u);
}

TEST_F(JobQueueControlsTest, CancelWaitingNeedsTheScheduleTheCallerSaw) {
    start({sampleQueueRow("waiting", State::waiting), scheduledRow("scheduled")});
    const std::string changed =
        "This saved download or its schedule changed. Check its current state before canceling it.";
    struct Case {
        const char* jobId;
        std::optional<std::string> expected;
    };
    // Each case disagrees with the row in its own way: no schedule given for a scheduled row, a
    // different one, one given for a row that has none, and a row that does not exist. All get the
    // same error.
    const Case refused[] = {
        {"scheduled", std::nullopt},
        {"scheduled", "9A0C0305-E82C-3301-3F25-04E04F8911D3"},
        {"waiting", std::string(scheduleId)},
        {"nobody", std::nullopt},
    };
    for (const auto& c : refused) {
        const auto error = queue->cancelWaiting(c.jobId, c.expected);
        ASSERT_TRUE(error) << c.jobId;
        EXPECT_EQ(error->code(), "badManifest");
        EXPECT_EQ(error->message(), changed);
    }
    // The refusals left the row scheduled, so the matching id below still has something to cancel.
    EXPECT_EQ(row("scheduled").state, State::scheduled);
    EXPECT_FALSE(queue->cancelWaiting("scheduled", std::string(scheduleId)));
    EXPECT_EQ(row("scheduled").state, State::error);
}

TEST_F(JobQueueControlsTest, AWithdrawalThatCannotBeSavedLeavesTheRowSaved) {
    start({sampleQueueRow("waiting", State::waiting), scheduledRow("scheduled")});
    // Switched on only after the rows are loaded, so the first save to fail is that of the
    // cancellation.
    fixture.fileSystem->failSaves = true;
    const auto waiting = queue->cancelWaiting("waiting", std::nullopt);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->code(), "http");
    EXPECT_EQ(waiting->message(), "Could not save the cancellation. This download remains waiting.");
    EXPECT_EQ(row("waiting").state, State::waiting);

    const auto scheduled = queue->cancelWaiting("scheduled", std::string(scheduleId));
    ASSERT_TRUE(scheduled);
    EXPECT_EQ(scheduled->code(), "http");
    // Only the beginning and the end of the message are pinned; the text between them is free to
    // vary.
    EXPECT_TRUE(scheduled->message().starts_with("Could not save cancellation. Automatic start is blocked"))
        << scheduled->message();
    EXPECT_TRUE(scheduled->message().ends_with("Check the library folder and cancel again.")) << scheduled->message();
    EXPECT_EQ(row("scheduled").state, State::scheduled);
}

TEST_F(JobQueueControlsTest, AResumedRowStartsAfterEveryQueuedRow) {
    start({sampleQueueRow("first", State::queued), sampleQueueRow("second", State::queued),
           sampleQueueRow("third", State::queued)});
    queue->pause("first");
    EXPECT_EQ(row("first").state, State::paused);
    queue->resume("first");
    std::vector<std::string> order;
    for (const auto& r : queue->list()) order.push_back(r.jobId);
    // From first, second, third, the paused and resumed row moves behind the two that kept
    // waiting.
    EXPECT_EQ(order, (std::vector<std::string>{"second", "third", "first"}));
    EXPECT_EQ(row("first").state, State::queued);
    EXPECT_EQ(saved("first").state, State::queued);
}

TEST_F(JobQueueControlsTest, AResumeWhoseFolderFailsItsCheckFailsTheRowWithTheReason) {
    // A file stands where the folder's parent should be: nothing can be
    // written there.
    std::ofstream(fixture.output() / "blocker") << "x";
    JobSummary gone = sampleQueueRow("gone", State::paused);
    gone.destination = DownloadDestination{(fixture.output() / "blocker" / "inside").string(), std::nullopt,
                                           DownloadDestination::Collision::keepBoth};
    // The capture carries a destination of its own, set here to match the row's so that both name
    // the blocked folder.
    gone.capture->destination = gone.destination;
    start({gone});
    // Loading leaves the row paused despite its folder, so the error below comes from the resume.
    ASSERT_EQ(row("gone").state, State::paused);
    queue->resume("gone");
    EXPECT_EQ(row("gone").state, State::error);
    EXPECT_TRUE(row("gone").message && !row("gone").message->empty());
    EXPECT_EQ(saved("gone").state, State::error);
}

}  // namespace
}  // namespace tavro
