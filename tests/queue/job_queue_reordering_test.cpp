// Reordering the queued rows (their start order) and the saved rows (their
// place in the list) against the order the client last saw.

#include <gtest/gtest.h>

#include "core/queue/job_queue.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace testkit;
using State = JobSummary::State;
using Ids = std::vector<std::string>;

// The tests compare whole messages, so any change of wording in the queue must be made here too.
// In the cases below, the "invalid" texts answer a request that is wrong in itself, such as a row
// moved before itself, while the "changed" texts answer one that does not fit the rows as they now
// stand.
const std::string queueChanged = "The queue changed. Refresh it before moving this download.";
const std::string queueInvalid = "Queue move details are invalid. Refresh the queue and try again.";
const std::string savedChanged = "Saved downloads changed. Refresh the list before moving this download.";
const std::string savedInvalid = "Saved download move details are invalid. Refresh the list and try again.";

// The queue is declared after the fixture, so this reference to it is released before the fixture
// it was made from is destroyed.
class JobQueueReorderingTest : public ::testing::Test {
protected:
    // Rows go in through the job file and a load, so the queue starts from a restored state rather
    // than from enqueue calls. It returns void because ASSERT macros leave the function they stand
    // in with a plain return.
    void start(const std::vector<JobSummary>& rows) {
        fixture.writeRows(rows);
        queue = fixture.make();
        ASSERT_FALSE(queue->loadPersisted());
    }
    Ids order() const {
        Ids ids;
        for (const auto& row : queue->list()) ids.push_back(row.jobId);
        return ids;
    }
    // Read from what was saved, not from the live queue; paired with order(), it shows that memory
    // and storage agree after a move or a refusal.
    Ids savedOrder() const {
        Ids ids;
        for (const auto& row : fixture.savedRows()) ids.push_back(row.jobId);
        return ids;
    }
    // Folds success and refusal into one string, so a single table column can hold either
    // "applied" or "code: message".
    static std::string text(const std::optional<EngineError>& error) {
        return error ? error->code() + ": " + error->message() : "applied";
    }

    QueueFixture fixture;
    std::shared_ptr<JobQueue> queue;
};

// All cases run against one queue, so the order one case leaves is the order the next starts from.
// Adding or moving a case changes what the later ones mean.
TEST_F(JobQueueReorderingTest, QueuedMovesChangeTheStartOrderOrAreRefused) {
    start({sampleQueueRow("a", State::queued), sampleQueueRow("done", State::done), sampleQueueRow("b", State::queued),
           sampleQueueRow("c", State::queued), sampleQueueRow("p", State::paused), sampleQueueRow("w", State::waiting)});
    const std::optional<std::string> none;
    struct Case {
        std::string jobId;
        std::optional<std::string> before;
        Ids expected;
        std::string result;
        Ids after;
    };
    Ids tooMany;
    for (int i = 0; i < 33; ++i) tooMany.push_back("id" + std::to_string(i));
    // The moved row has to be in the list, or the refusal could be put down to its absence instead
    // of the 33 entries.
    tooMany[0] = "a";
    // Queued rows hold slots 0, 2 and 3. Moving c before a turns a, b, c into c, a, b, and filling
    // those slots in turn gives c, done, a, b, p, w. The repeat passes on its old order because
    // its result is again c, a, b; moving b before a would give b, a, c, which is not what the
    // queue holds, so there the old order is refused.
    const Case cases[] = {
        // Before itself, a before id the client never saw, 33 ids.
        {"a", "a", {"a", "b", "c"}, "badManifest: " + queueInvalid, {"a", "done", "b", "c", "p", "w"}},
        {"a", "x", {"a", "b", "c"}, "badManifest: " + queueInvalid, {"a", "done", "b", "c", "p", "w"}},
        {"a", none, tooMany, "badManifest: " + queueInvalid, {"a", "done", "b", "c", "p", "w"}},
        {"a", none, {}, "badManifest: " + queueInvalid, {"a", "done", "b", "c", "p", "w"}},
        // Rows that are not queued.
        {"p", "a", {"a", "b", "c", "p"}, "badManifest: " + queueChanged, {"a", "done", "b", "c", "p", "w"}},
        {"w", none, {"a", "w"}, "badManifest: " + queueChanged, {"a", "done", "b", "c", "p", "w"}},
        {"a", "p", {"a", "p"}, "badManifest: " + queueChanged, {"a", "done", "b", "c", "p", "w"}},
        // A stale order.
        {"c", "a", {"a", "c"}, "badManifest: " + queueChanged, {"a", "done", "b", "c", "p", "w"}},
        // Applied: only the queued slots change.
        {"c", "a", {"a", "b", "c"}, "applied", {"c", "done", "a", "b", "p", "w"}},
        // The same request again: already in place.
        {"c", "a", {"a", "b", "c"}, "applied", {"c", "done", "a", "b", "p", "w"}},
        // A different request on the old order is stale.
        {"b", "a", {"a", "b", "c"}, "badManifest: " + queueChanged, {"c", "done", "a", "b", "p", "w"}},
        {"c", none, {"c", "a", "b"}, "applied", {"a", "done", "b", "c", "p", "w"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(queue->moveQueued(c.jobId, c.before, c.expected)), c.result) << c.jobId;
        EXPECT_EQ(order(), c.after) << c.jobId;
        EXPECT_EQ(savedOrder(), c.after) << c.jobId;
    }
}

TEST_F(JobQueueReorderingTest, AMoveAlreadyInPlaceIsSavedButNotAnnounced) {
    start({sampleQueueRow("a", State::queued), sampleQueueRow("b", State::queued)});
    // Only differences from this value count, so whatever the load itself announced has no effect.
    const int changes = fixture.changes->load();
    // No before id means the end of the list, where b already is.
    EXPECT_FALSE(queue->moveQueued("b", std::nullopt, {"a", "b"}));
    EXPECT_EQ(fixture.changes->load(), changes);
    EXPECT_EQ(savedOrder(), (Ids{"a", "b"}));

    EXPECT_FALSE(queue->moveQueued("b", "a", {"a", "b"}));
    EXPECT_EQ(order(), (Ids{"b", "a"}));
    EXPECT_GT(fixture.changes->load(), changes);
}

// Waiting and scheduled rows share one order, here in slots 0, 2 and 4, while q and d stay in
// slots 1 and 3. Moving w2 before s turns w1, s, w2 into w1, w2, s, so the whole list reads w1, q,
// w2, d, s. As above, each case starts from the order the last one left.
TEST_F(JobQueueReorderingTest, SavedMovesKeepEveryOtherRowInPlace) {
    JobSummary scheduled = sampleQueueRow("s", State::scheduled);
    scheduled.scheduledStartAt = 1'800'000'000;
    scheduled.scheduleId = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    start({sampleQueueRow("w1", State::waiting), sampleQueueRow("q", State::queued), scheduled,
           sampleQueueRow("d", State::done), sampleQueueRow("w2", State::waiting)});
    struct Case {
        std::string jobId;
        std::optional<std::string> before;
        Ids expected;
        std::string result;
        Ids after;
    };
    const Case cases[] = {
        {"w1", "w1", {"w1", "s", "w2"}, "badManifest: " + savedInvalid, {"w1", "q", "s", "d", "w2"}},
        // A row that is not saved can match neither order.
        {"q", std::nullopt, {"w1", "q", "s", "w2"}, "badManifest: " + savedChanged, {"w1", "q", "s", "d", "w2"}},
        {"w2", "w1", {"w1", "w2"}, "badManifest: " + savedChanged, {"w1", "q", "s", "d", "w2"}},
        // A waiting row before a scheduled one: one list.
        {"w2", "s", {"w1", "s", "w2"}, "applied", {"w1", "q", "w2", "d", "s"}},
        // Repeated: accepted again.
        {"w2", "s", {"w1", "s", "w2"}, "applied", {"w1", "q", "w2", "d", "s"}},
        {"w1", std::nullopt, {"w1", "w2", "s"}, "applied", {"w2", "q", "s", "d", "w1"}},
    };
    for (const auto& c : cases) {
        const int changes = fixture.changes->load();
        EXPECT_EQ(text(queue->moveWaiting(c.jobId, c.before, c.expected)), c.result) << c.jobId;
        EXPECT_EQ(order(), c.after) << c.jobId;
        EXPECT_EQ(savedOrder(), c.after) << c.jobId;
        // The repeated move is announced as well, unlike a queued move that is already in place.
        EXPECT_EQ(fixture.changes->load() > changes, c.result == "applied") << c.jobId;
    }
    // The last case brings s back to index 2; its schedule id must have travelled with it through
    // both moves.
    EXPECT_EQ(queue->list()[2].scheduleId, scheduled.scheduleId);
}

TEST_F(JobQueueReorderingTest, SelectionsMoveToTheFrontOrBackInTheirListOrder) {
    const Ids all = {"a", "b", "c", "d"};
    const auto rows = [] {
        std::vector<JobSummary> list;
        for (const char* id : {"a", "b", "c", "d"}) list.push_back(sampleQueueRow(id, State::waiting));
        return list;
    };
    start(rows());
    // The selection names c first, yet a leads in the result: the order of the ids passed in does
    // not matter, only their order in the list.
    EXPECT_FALSE(queue->moveWaitingSelection({"c", "a"}, true, all));
    EXPECT_EQ(order(), (Ids{"a", "c", "b", "d"}));
    // Stale now, unless the result is already in place.
    EXPECT_FALSE(queue->moveWaitingSelection({"c", "a"}, true, all));
    // Moving to the back would give b, d, a, c, which is not in place, so the outdated order is
    // refused.
    EXPECT_EQ(text(queue->moveWaitingSelection({"c", "a"}, false, all)),
              "badManifest: Saved downloads changed. Open a new review before moving items.");
    EXPECT_FALSE(queue->moveWaitingSelection({"a", "c"}, false, {"a", "c", "b", "d"}));
    EXPECT_EQ(order(), (Ids{"b", "d", "a", "c"}));

    // By now the list is b, d, a, c, so `all` is outdated too. An empty, repeated or unknown
    // selection is still reported as such, ahead of the outdated order.
    const std::string invalid = "badManifest: Saved selection is invalid. Open a new review.";
    EXPECT_EQ(text(queue->moveWaitingSelection({}, true, all)), invalid);
    EXPECT_EQ(text(queue->moveWaitingSelection({"a", "a"}, true, all)), invalid);
    EXPECT_EQ(text(queue->moveWaitingSelection({"x"}, true, all)), invalid);
    // The selection is fine here; the repeated b in the expected order gets a message of its own.
    EXPECT_EQ(text(queue->moveWaitingSelection({"a", "b"}, true, {"a", "b", "b"})),
              "badManifest: Saved order is invalid. Open a new review.");
    EXPECT_EQ(order(), (Ids{"b", "d", "a", "c"}));
}

TEST_F(JobQueueReorderingTest, AFailedSaveChangesNothing) {
    // Two queued and two waiting rows, so that each of the three requests below would really
    // change an order and has to be saved.
    start({sampleQueueRow("a", State::queued), sampleQueueRow("b", State::queued), sampleQueueRow("w1", State::waiting),
           sampleQueueRow("w2", State::waiting)});
    // Set only after the load, so the failure hits the moves and not the restore.
    fixture.fileSystem->failSaves = true;
    EXPECT_EQ(text(queue->moveQueued("b", "a", {"a", "b"})),
              "http: Could not save the queue order. Check the download library folder and try again.");
    EXPECT_EQ(text(queue->moveWaiting("w2", "w1", {"w1", "w2"})),
              "http: Could not save the saved-download order. Check the download library folder and try again.");
    EXPECT_EQ(text(queue->moveWaitingSelection({"w2"}, true, {"w1", "w2"})),
              "http: Could not save the selected order. All items keep their previous order.");
    // One check after all three failures: none of them may leave its new order in memory.
    EXPECT_EQ(order(), (Ids{"a", "b", "w1", "w2"}));
    fixture.fileSystem->failSaves = false;
    // The start order is unchanged too: the moved request is not in place.
    EXPECT_FALSE(queue->moveQueued("b", "a", {"a", "b"}));
    EXPECT_EQ(order(), (Ids{"b", "a", "w1", "w2"}));
}

}  // namespace
}  // namespace tavro
