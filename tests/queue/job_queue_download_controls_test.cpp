// Bulk pause, resume and cancel through a reviewed batch: all chosen rows or
// none, only while the queue still looks as the review showed it.

#include <gtest/gtest.h>

#include "core/queue/job_queue.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace testkit;
using State = JobSummary::State;
using Action = DownloadControlBatch::Action;
using Ids = std::vector<std::string>;

// Four different refusals share this text: an empty group, one of 33 ids, a repeated id and a
// batch the queue has moved past. A match therefore shows that the group was refused, not which of
// these checks refused it.
const std::string stale = "Downloads changed or the selection is invalid. Open a new download-controls review.";

class JobQueueDownloadControlsTest : public ::testing::Test {
protected:
    // The rows are written before the queue is made and reach it through loadPersisted(), as saved
    // rows would at a launch. Call this first in a test: until then `queue` is null and the other
    // helpers dereference it.
    void start(const std::vector<JobSummary>& rows) {
        fixture.writeRows(rows);
        queue = fixture.make();
        ASSERT_FALSE(queue->loadPersisted());
    }
    // The batch is a snapshot of the queue at this call, so take it before the change a test wants
    // it to miss. Empty `ids` give a batch with an action and no row selected.
    DownloadControlBatch review(Action action, const Ids& ids) const {
        DownloadControlBatch batch = queue->reviewDownloadControls();
        batch.setAction(action, queue->list(true));
        for (const auto& id : ids) batch.setSelected(true, id);
        return batch;
    }
    Ids order() const {
        Ids ids;
        for (const auto& row : queue->list()) ids.push_back(row.jobId);
        return ids;
    }
    // Joins code and message so that one comparison checks both; an absent error means the group
    // was applied.
    static std::string text(const std::optional<EngineError>& error) {
        return error ? error->code() + ": " + error->message() : "applied";
    }

    // Declared before `queue` so that it is destroyed after it: the test's hold on the queue goes
    // first.
    QueueFixture fixture;
    std::shared_ptr<JobQueue> queue;
};

TEST_F(JobQueueDownloadControlsTest, MalformedStaleAndForeignGroupsAreRefusedBeforeAnyRowIsLookedAt) {
    start({sampleQueueRow("a", State::queued), sampleQueueRow("b", State::queued), sampleQueueRow("w", State::waiting)});
    const auto batch = review(Action::pause, {"a", "b"});
    Ids many;
    for (int i = 0; i < 33; ++i) many.push_back("id" + std::to_string(i));
    EXPECT_EQ(text(queue->controlDownloads(batch, {})), "badManifest: " + stale);
    EXPECT_EQ(text(queue->controlDownloads(batch, many)), "badManifest: " + stale);
    EXPECT_EQ(text(queue->controlDownloads(batch, {"a", "a"})), "badManifest: " + stale);
    EXPECT_EQ(text(queue->controlDownloads(batch, {"a", "w"})),
              "badManifest: Selection contains an item outside this review.");
    const auto before = queue->list(true);

    // Still accepted after four refusals, so a refusal does not make the batch stale. The group
    // may also be smaller than the reviewed selection, here "a" out of "a" and "b".
    EXPECT_EQ(text(queue->controlDownloads(batch, {"a"})), "applied");
    EXPECT_EQ(queue->list()[0].state, State::paused);
    // The first group's announcement made the same batch stale, and a stale
    // batch says so before it judges its selection.
    EXPECT_EQ(text(queue->controlDownloads(batch, {"b"})), "badManifest: " + stale);
    EXPECT_EQ(text(queue->controlDownloads(batch, {"b", "w"})), "badManifest: " + stale);
    EXPECT_EQ(queue->list()[1].state, State::queued);
    EXPECT_NE(before, queue->list(true));
}

TEST_F(JobQueueDownloadControlsTest, AChangedOrRefusedRowStopsTheWholeGroup) {
    start({sampleQueueRow("a", State::queued), sampleQueueRow("b", State::running), sampleQueueRow("p", State::paused)});
    const std::string changed = "badManifest: A selected download changed or cannot use this action. Open a new review.";
    // A reviewed row whose job changed since (the revision kept).
    DownloadControlBatch batch = review(Action::cancel, {"a", "b"});
    DownloadControlBatch edited = batch;
    {
        // Only the snapshot is altered, under the revision the queue still has. The batch thus
        // passes as current, and the refusal has to come from comparing the rows themselves.
        auto rows = queue->list(true);
        rows[1].title = "Another";
        edited = DownloadControlBatch(rows, batch.revision());
        edited.setAction(Action::cancel, rows);
        edited.setAllSelected(true);
    }
    EXPECT_EQ(text(queue->controlDownloads(edited, {"a", "b"})), changed);
    // Pause of a paused row, refused by the action's rule.
    EXPECT_EQ(text(queue->controlDownloads(review(Action::pause, {}), {"a", "p"})), changed);
    for (const auto& row : queue->list()) EXPECT_NE(row.state, State::error) << row.jobId;
    // The ids passed here decide what is cancelled: "p" was not selected in the review, yet it is
    // cancelled with the others.
    EXPECT_EQ(text(queue->controlDownloads(batch, {"a", "b", "p"})), "applied");
    for (const auto& row : queue->list()) {
        // A cancelled row has no state of its own: it ends as an error whose message is
        // "cancelled", whether it was queued, running or paused.
        EXPECT_EQ(row.state, State::error) << row.jobId;
        EXPECT_EQ(row.message, "cancelled") << row.jobId;
        EXPECT_FALSE(row.path) << row.jobId;
    }
}

TEST_F(JobQueueDownloadControlsTest, ResumeAppendsTheRowsInReviewOrder) {
    start({sampleQueueRow("p2", State::paused), sampleQueueRow("q", State::queued), sampleQueueRow("p1", State::paused),
           sampleQueueRow("login", State::paused)});

    // The call names p1 first, but the review lists p2 first and that order wins: p2, q, p1, login
    // becomes q, p2, p1, login.
    EXPECT_EQ(text(queue->controlDownloads(review(Action::resume, {"p1", "p2"}), {"p1", "p2"})), "applied");
    EXPECT_EQ(order(), (Ids{"q", "p2", "p1", "login"}));
    for (const auto& row : fixture.savedRows())
        if (row.jobId != "login") {
            EXPECT_EQ(row.state, State::queued) << row.jobId;
        }
    // One log line for each resumed row, not one for the group: two rows, two lines.
    int lines = 0;
    for (const auto& event : fixture.log->events())
        if (event.event == "job.control") {
            ++lines;
            EXPECT_EQ(event.code, "resume");
            EXPECT_EQ(event.message, "Selected download control applied");
        }
    EXPECT_EQ(lines, 2);
}

TEST_F(JobQueueDownloadControlsTest, AFailedSaveAppliesNothing) {
    start({sampleQueueRow("a", State::queued), sampleQueueRow("b", State::queued)});
    const auto before = queue->list(true);
    // Set only after start(), so that the save made for the pause is the one that fails.
    fixture.fileSystem->failSaves = true;
    EXPECT_EQ(text(queue->controlDownloads(review(Action::pause, {"a", "b"}), {"a", "b"})),
              "http: Could not save these download controls. No selected action was applied.");
    EXPECT_EQ(queue->list(true), before);
}

}  // namespace
}  // namespace tavro
