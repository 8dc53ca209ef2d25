// Bulk reviews through the queue: what a review offers, and what applying it
// does to the rows when the queue stayed as reviewed, when rows changed,
// moved or went meanwhile, when the queue's revision moved on, and when a
// row-by-row action is refused half way.

#include <gtest/gtest.h>

#include <functional>

#include "core/queue/job_queue.h"
#include "core/queue/pending_job_review.h"
#include "core/util/crypto.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace testkit;
using State = JobSummary::State;
using Ids = std::vector<std::string>;
using Lines = std::vector<std::string>;

// The text given to a chosen row that an apply leaves as it was without reporting a reason of its
// own. Rows get it when they changed since the review, and also when an earlier row's refusal
// stopped the group. The tables compare it word for word.
const std::string notApplied(JobReviewMessages::notApplied);
// Only controls reviews are expected to answer with this, when the queue's revision moved on but
// the chosen rows themselves are as reviewed. A chosen row that did change gives notApplied
// instead.
const std::string controlsStale =
    "Downloads changed or the selection is invalid. Open a new download-controls review.";

// A scheduled row whose time lies well after the fixture's clock.
JobSummary scheduledRow(const std::string& id) {
    // The id goes in the row as for any sample row; only the schedule fields set it apart from a
    // waiting one. WhatAReviewOffers depends on this start time, since the reason it checks shows
    // the date in January 2027.
    JobSummary row = sampleQueueRow(id, State::scheduled);
    row.scheduledStartAt = 1'800'000'000;
    row.scheduleId = makeUuid();
    row.hadScheduledStart = true;
    return row;
}

// A row needing attention: it can be saved for retry as long as it keeps its capture.
// LibraryReviewOutcomes resets the capture to get one that cannot.
JobSummary failedRow(const std::string& id) {
    JobSummary row = sampleQueueRow(id, State::error);
    row.message = "The server refused the download.";
    return row;
}

// Finished and verified. Such a row can be removed from the history or have its link copied, but
// cannot be saved for retry.
JobSummary doneRow(const std::string& id) {
    JobSummary row = sampleQueueRow(id, State::done);
    row.verified = true;
    return row;
}

// Each test goes the same way: start() persists rows and loads them into a new queue, review()
// opens a review and remembers its snapshot, and apply() attempts it with the chosen ids. Replies
// are flattened to strings so that a whole outcome compares in one expectation. The scheduler runs
// only when a test calls runDue(), so rows() can show the state right after an apply, before any
// started row is taken up.
class JobQueueReviewsTest : public ::testing::Test {
protected:
    // Can be called several times in one test; each call drops the old queue and fixture with
    // everything they held, pending reviews included. Workspace and rows must be written before
    // loadPersisted(), which is where the new queue reads its rows. The result of loading is false
    // when all went well.
    void start(const std::vector<JobSummary>& rows, const std::optional<DownloadWorkspaceDefinitions>& workspace = {}) {
        // The queue goes first: it runs on the fixture's scheduler.
        queue.reset();
        fixture = std::make_unique<QueueFixture>();
        if (workspace) fixture->writeWorkspace(*workspace);
        fixture->writeRows(rows);
        queue = fixture->make();
        ASSERT_FALSE(queue->loadPersisted());
    }

    // The review's id, or "error:<code>".
    std::string review(const std::string& scope, const std::string& action,
                       const std::optional<Ids>& jobIds = std::nullopt, bool acceptsScheduledRows = true) {
        // The helper takes jobIds before the flag, the queue takes them after it. No jobIds means
        // all rows of the scope may be offered; an empty list means none, and gives
        // error:unavailable.
        const auto replies = queue->createJobReview(scope, action, acceptsScheduledRows, jobIds);
        EXPECT_EQ(replies.size(), 1u);
        if (const auto* error = std::get_if<OutboundMessage::Error>(&replies[0].value)) {
            EXPECT_EQ(error->jobId, "review");
            return "error:" + error->code;
        }
        const auto& snapshot = std::get<OutboundMessage::JobReview>(replies[0].value).snapshot;
        // Set only when a review was made. After an error it still holds the snapshot of the last
        // review that worked, so read it straight after a successful call.
        lastSnapshot = snapshot;
        return snapshot.reviewId;
    }

    // "id: Accepted" or "id: refused <message>", in outcome order; or
    // "error:<code>".
    Lines apply(const std::string& reviewId, const Ids& chosen, bool acceptsScheduledRows = true) {
        const auto replies = queue->applyJobReview(reviewId, chosen, acceptsScheduledRows);
        EXPECT_EQ(replies.size(), 1u);
        if (const auto* error = std::get_if<OutboundMessage::Error>(&replies[0].value)) {
            EXPECT_EQ(error->jobId, "review");
            return {"error:" + error->code};
        }
        const auto& outcome = std::get<OutboundMessage::JobReviewResult>(replies[0].value).outcome;
        EXPECT_EQ(outcome.reviewId, reviewId);
        // Replaced by every outcome, even with an empty list, but left alone when the reply is an
        // error.
        lastLinks = outcome.links;
        // An accepted row's message is itself "Accepted", so only refusals need a prefix to tell
        // them apart in the tables.
        Lines lines;
        for (const auto& row : outcome.rows)
            lines.push_back(row.jobId + ": " + (row.accepted ? row.message : "refused " + row.message));
        return lines;
    }

    // "id=state" for every row, in queue order.
    Lines rows() const {
        Lines out;
        for (const auto& row : queue->list()) out.push_back(row.jobId + "=" + std::string(rawValue(row.state)));
        return out;
    }

    std::unique_ptr<QueueFixture> fixture;
    std::shared_ptr<JobQueue> queue;
    // The queue must be gone before the fixture whose scheduler it uses. The order of the members
    // gives the same result, as the queue is declared after the fixture and so destroyed first;
    // keep it that way.
    void TearDown() override { queue.reset(); }
    JobReviewSnapshot lastSnapshot;
    Ids lastLinks;
};

// One row of the tables below. The loop loads rows, opens the review, runs meanwhile, applies
// chosen, then compares outcome and after. Chosen is often given out of queue order on purpose of
// the comparison: the outcome lists accepted rows in the review's order, not in the order of
// choice.
struct OutcomeCase {
    std::string name;
    std::vector<JobSummary> rows;
    std::string scope, action;
    // What happens between the review and its apply.
    std::function<void(JobQueue&)> meanwhile;
    Ids chosen;
    Lines outcome;
    Lines after;  // the rows afterwards, before any attempt ran
    std::optional<DownloadWorkspaceDefinitions> workspace = {};
};

// For cases where the queue stays exactly as reviewed.
void nothing(JobQueue&) {}

// Start and cancel judge saved rows one by one: a row that changed is skipped and the others go
// ahead. A refusal by the queue during the apply is different, as it stops all rows after it. An
// id the review never offered refuses the whole selection.
TEST_F(JobQueueReviewsTest, SavedReviewOutcomes) {
    const auto a = sampleQueueRow("a", State::waiting);
    const auto b = sampleQueueRow("b", State::waiting);
    const auto c = sampleQueueRow("c", State::waiting);
    // In a queue that is stopped: the review cannot know that its start
    // will be refused.
    const std::string stoppedId = makeUuid();
    DownloadWorkspaceDefinitions stopped;
    stopped.queues.push_back({stoppedId, "Night", true});
    // The queue id is set on the row and on its capture, so that both name the stopped queue.
    auto bStopped = b;
    bStopped.queueId = stoppedId;
    bStopped.capture->queueId = stoppedId;
    const auto s = scheduledRow("s");
    const std::string queueStopped = "This queue is stopped. Start the queue before starting its saved downloads.";
    // Skipped rows come after the attempted ones: with b started meanwhile, a and c are accepted
    // and b is listed last. The rows then read b, a, c, because b was queued first and the others
    // line up behind it. In the reordering case c was moved before a, giving c, a, b; the later
    // moveLast of a is refused although a itself is still waiting, since a move depends on the
    // order that was reviewed.
    const OutcomeCase cases[] = {
        {"start all", {a, b, c}, "saved", "start", nothing, {"a", "b", "c"},
         {"a: Accepted", "b: Accepted", "c: Accepted"}, {"a=queued", "b=queued", "c=queued"}},
        {"start stops at the first refusal", {a, bStopped, c}, "saved", "start", nothing, {"a", "b", "c"},
         {"a: Accepted", "b: refused " + queueStopped, "c: " + std::string("refused ") + notApplied},
         {"a=queued", "b=waiting", "c=waiting"}, stopped},
        {"a scheduled row starts under its schedule", {a, s}, "saved", "start", nothing, {"s"},
         {"s: Accepted"}, {"a=waiting", "s=queued"}},
        {"a row started meanwhile is skipped", {a, b, c}, "saved", "start",
         [](JobQueue& q) { ASSERT_FALSE(q.startWaiting("b", true)); }, {"a", "b", "c"},
         {"a: Accepted", "c: Accepted", "b: refused " + notApplied}, {"b=queued", "a=queued", "c=queued"}},
        {"a row removed meanwhile is skipped", {a, b, c}, "saved", "cancel",
         [](JobQueue& q) {
             // Cancelling alone would leave b in the list as an error row. The second call takes
             // it off, which is why the expected rows have no b.
             ASSERT_FALSE(q.cancelWaiting("b", std::nullopt));
             q.removeLibraryJob("b");
         },
         {"c", "b"}, {"c: Accepted", "b: refused " + notApplied}, {"a=waiting", "c=error"}},
        {"cancel", {a, s}, "saved", "cancel", nothing, {"s", "a"}, {"a: Accepted", "s: Accepted"},
         {"a=error", "s=error"}},
        {"move to the front", {a, b, c}, "saved", "moveFirst", nothing, {"c", "b"},
         {"b: Accepted", "c: Accepted"}, {"b=waiting", "c=waiting", "a=waiting"}},
        {"a move after another client reordered moves nothing", {a, b, c}, "saved", "moveLast",
         [](JobQueue& q) { ASSERT_FALSE(q.moveWaiting("c", "a", {"a", "b", "c"})); }, {"a"},
         {"a: refused " + notApplied}, {"c=waiting", "a=waiting", "b=waiting"}},
        {"an id outside the review applies nothing", {a, b, sampleQueueRow("q", State::queued)}, "saved", "cancel",
         nothing, {"a", "q"}, {"a: refused " + notApplied, "q: refused " + notApplied},
         {"a=waiting", "b=waiting", "q=queued"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.rows, c.workspace);
        const std::string id = review(c.scope, c.action);
        // A failed assertion here ends the whole test, so the cases after it do not run; the
        // expectations below let the loop go on.
        ASSERT_EQ(id.find("error:"), std::string::npos) << id;
        c.meanwhile(*queue);
        EXPECT_EQ(apply(id, c.chosen), c.outcome);
        // Must come before runDue(), which lets the run loop take queued rows and so change their
        // states.
        EXPECT_EQ(rows(), c.after);
        // The run loop takes the started rows; none of them is held again.
        fixture->scheduler.runDue();
        for (const auto& row : queue->list())
            if (std::find(c.after.begin(), c.after.end(), row.jobId + "=queued") != c.after.end()) {
                EXPECT_FALSE(isHeld(row.state)) << row.jobId;
            }
    }
}

// Unlike saved reviews, a controls review is all or nothing: if one chosen row cannot be acted on,
// none is.
TEST_F(JobQueueReviewsTest, ControlsReviewOutcomes) {
    const auto q1 = sampleQueueRow("q1", State::queued);
    const auto q2 = sampleQueueRow("q2", State::queued);
    const auto p = sampleQueueRow("p", State::paused);
    // In the stale case, saving w touches neither q1 nor q2, yet both are refused with
    // controlsStale because the revision moved. In the next one q2 was paused meanwhile, so q1 is
    // refused too and stays queued. In the last, q1 is already queued and cannot resume, which
    // also keeps p paused.
    const OutcomeCase cases[] = {
        {"pause", {q1, q2, p}, "controls", "pause", nothing, {"q2", "q1"}, {"q1: Accepted", "q2: Accepted"},
         {"q1=paused", "q2=paused", "p=paused"}},
        {"resume", {q1, p}, "controls", "resume", nothing, {"p"}, {"p: Accepted"}, {"q1=queued", "p=queued"}},
        {"a stale revision refuses the whole group", {q1, q2}, "controls", "cancel",
         [](JobQueue& q) { ASSERT_FALSE(q.enqueueWaiting(sampleQueueCapture("w"))); }, {"q1", "q2"},
         {"q1: refused " + controlsStale, "q2: refused " + controlsStale}, {"q1=queued", "q2=queued", "w=waiting"}},
        {"one row changed: nothing is applied", {q1, q2}, "controls", "pause", [](JobQueue& q) { q.pause("q2"); },
         {"q1", "q2"}, {"q1: refused " + notApplied, "q2: refused " + notApplied}, {"q1=queued", "q2=paused"}},
        {"one row removed: nothing is applied", {q1, q2}, "controls", "pause",
         [](JobQueue& q) {
             // As with saved rows, the row is cancelled first and then taken off the list, leaving
             // only q1.
             ASSERT_FALSE(q.cancel("q2"));
             q.removeLibraryJob("q2");
         },
         {"q1", "q2"}, {"q1: refused " + notApplied, "q2: refused " + notApplied}, {"q1=queued"}},
        {"a row that cannot take the action", {q1, p}, "controls", "resume", nothing, {"q1", "p"},
         {"q1: refused " + notApplied, "p: refused " + notApplied}, {"q1=queued", "p=paused"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.rows, c.workspace);
        const std::string id = review(c.scope, c.action);
        ASSERT_EQ(id.find("error:"), std::string::npos) << id;
        c.meanwhile(*queue);
        EXPECT_EQ(apply(id, c.chosen), c.outcome);
        EXPECT_EQ(rows(), c.after);
        fixture->scheduler.runDue();
    }
}

// Library reviews skip changed rows one by one, as saved ones do. Saving a retry keeps the failed
// row and adds a new waiting row at the end under an id of its own.
TEST_F(JobQueueReviewsTest, LibraryReviewOutcomes) {
    const auto d1 = doneRow("d1");
    const auto d2 = doneRow("d2");
    const auto e1 = failedRow("e1");
    auto e2 = failedRow("e2");
    auto e2WithoutCapture = e2;
    // Without a capture there is nothing to build a retry from. The row is passed over before the
    // attempt, so its neighbours still go ahead.
    e2WithoutCapture.capture.reset();
    // A saved download of the same media: the queue refuses a second one,
    // which the review of the library rows cannot foresee.
    auto sameAsE2 = sampleQueueRow("w", State::waiting);
    sameAsE2.capture = e2.capture;
    // The copied capture came with e2's job id; this puts it back in line with its own row.
    sameAsE2.capture->jobId = "w";
    sameAsE2.sourceURL = e2.sourceURL;
    sameAsE2.pageURL = e2.pageURL;
    const auto e3 = failedRow("e3");
    const std::string alreadySaved = "This download is already saved for later. Choose Start in Downloading.";
    // Two kinds of refusal differ here. The row without a capture is only skipped. With w already
    // saved, the queue itself refuses e2 after e1 was saved: e1's retry stays, e2 carries the
    // queue's message, and e3, which could have been retried, is never tried and gets notApplied.
    const OutcomeCase cases[] = {
        {"remove from the history", {d1, e1, d2}, "library", "removeHistory", nothing, {"e1", "d1"},
         {"d1: Accepted", "e1: Accepted"}, {"d2=done"}},
        {"a row removed meanwhile", {d1, d2}, "library", "removeHistory",
         [](JobQueue& q) { q.removeLibraryJob("d1"); }, {"d1", "d2"}, {"d2: Accepted", "d1: refused " + notApplied},
         {}},
        {"a row downloaded again meanwhile", {d1, e1}, "library", "removeHistory",
         [](JobQueue& q) { ASSERT_FALSE(q.redownload("e1")); }, {"e1", "d1"},
         {"d1: Accepted", "e1: refused " + notApplied}, {"e1=queued"}},
        {"save retries", {d1, e1, e2}, "library", "saveRetries", nothing, {"e1", "e2"},
         {"e1: Accepted", "e2: Accepted"}, {"d1=done", "e1=error", "e2=error", "<retry>=waiting", "<retry>=waiting"}},
        {"a row that cannot be retried is not applied", {e1, e2WithoutCapture}, "library", "saveRetries", nothing,
         {"e1", "e2"}, {"e1: Accepted", "e2: refused " + notApplied}, {"e1=error", "e2=error", "<retry>=waiting"}},
        {"a refusal half way stops the rest", {e1, e2, e3, sameAsE2}, "library", "saveRetries", nothing,
         {"e1", "e2", "e3"}, {"e1: Accepted", "e2: refused " + alreadySaved, "e3: refused " + notApplied},
         {"e1=error", "e2=error", "e3=error", "w=waiting", "<retry>=waiting"}},
        {"an id outside the review", {d1, d2}, "library", "removeHistory", nothing, {"d1", "x"},
         {"d1: refused " + notApplied, "x: refused " + notApplied}, {"d1=done", "d2=done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.rows, c.workspace);
        const std::string id = review(c.scope, c.action);
        ASSERT_EQ(id.find("error:"), std::string::npos) << id;
        Ids retryIds;
        c.meanwhile(*queue);
        EXPECT_EQ(apply(id, c.chosen), c.outcome);
        Lines after;
        for (const auto& row : queue->list()) {
            // Retry ids are made during the apply and cannot be written in the table. They are
            // told apart by length: a UUID's text has 36 characters, the sample ids one or two.
            const bool retry = row.jobId.size() == 36;
            after.push_back((retry ? "<retry>" : row.jobId) + "=" + std::string(rawValue(row.state)));
        }
        EXPECT_EQ(after, c.after);
        fixture->scheduler.runDue();
    }
}

TEST_F(JobQueueReviewsTest, CopyLinksReportTheRowsTakenAndTheirLinks) {
    auto noLink = doneRow("n");
    // All three fields are cleared so that no link is left to copy from any of them.
    noLink.pageURL.reset();
    noLink.sourceURL.reset();
    noLink.capture->pageUrl.clear();
    start({doneRow("d1"), noLink, doneRow("d2"), sampleQueueRow("w", State::waiting)});
    const std::string library = review("library", "copyLinks");
    // The waiting row w is not a library row, so three of the four are offered. The row without a
    // link is still listed, but cannot be chosen.
    ASSERT_EQ(lastSnapshot.rows.size(), 3u);
    EXPECT_EQ(lastSnapshot.rows[1].link, "");
    EXPECT_FALSE(lastSnapshot.rows[1].canSelect);
    EXPECT_EQ(lastSnapshot.rows[1].reason, "No available HTTP or HTTPS link to copy.");
    // Chosen as d2, n, d1, but answered in the review's order, with the skipped n last. The links
    // follow the accepted rows, so n leaves no gap among them.
    EXPECT_EQ(apply(library, {"d2", "n", "d1"}), (Lines{"d1: Accepted", "d2: Accepted", "n: refused " + notApplied}));
    EXPECT_EQ(lastLinks, (Ids{"https://video.example/watch?v=d1", "https://video.example/watch?v=d2"}));

    const std::string saved = review("saved", "copyLinks");
    EXPECT_EQ(apply(saved, {"w"}), (Lines{"w: Accepted"}));
    EXPECT_EQ(lastLinks, (Ids{"https://video.example/watch?v=w"}));
    // Other actions carry no links.
    const std::string removal = review("library", "removeHistory");
    EXPECT_EQ(apply(removal, {"d1"}), (Lines{"d1: Accepted"}));
    EXPECT_TRUE(lastLinks.empty());
}

TEST_F(JobQueueReviewsTest, AReviewIsAttemptedOnceAndOnlyEightArePending) {
    start({sampleQueueRow("a", State::waiting), sampleQueueRow("b", State::waiting)});
    Ids ids;
    // Nine reviews with room for eight: the ninth pushes out the oldest, ids[0], and ids[1] to
    // ids[8] stay pending.
    for (int i = 0; i < 9; ++i) ids.push_back(review("saved", "cancel"));
    EXPECT_EQ(apply(ids[0], {"a"}), (Lines{"error:staleReview"}));
    // A refused selection uses up the review as well, so the valid choice on the next line finds
    // it gone.
    EXPECT_EQ(apply(ids[1], {}), (Lines{"error:invalidSelection"}));
    EXPECT_EQ(apply(ids[1], {"a"}), (Lines{"error:staleReview"}));
    EXPECT_EQ(apply(ids[2], {"a", "a"}), (Lines{"error:invalidSelection"}));
    Ids tooMany;
    // One more id than the 100 rows a review offers at most. The number is what is refused here: a
    // short selection with unknown ids gets an outcome with refused rows, not an error.
    for (int i = 0; i < 101; ++i) tooMany.push_back("id" + std::to_string(i));
    EXPECT_EQ(apply(ids[3], tooMany), (Lines{"error:invalidSelection"}));
    EXPECT_EQ(apply(ids[8], {"a"}), (Lines{"a: Accepted"}));
    EXPECT_EQ(apply(ids[8], {"b"}), (Lines{"error:staleReview"}));
    // This review was made before a was cancelled through another one. It still works for b, which
    // has not changed.
    EXPECT_EQ(apply(ids[7], {"b"}), (Lines{"b: Accepted"}));
    EXPECT_EQ(apply("unknown", {"b"}), (Lines{"error:staleReview"}));
    EXPECT_EQ(rows(), (Lines{"a=error", "b=error"}));
}

TEST_F(JobQueueReviewsTest, WhatAReviewOffers) {
    auto refresh = sampleQueueRow("r", State::waiting);
    refresh.capture->source.credentialRefreshRequired = true;
    auto once = sampleQueueRow("o", State::waiting);
    // Waiting now, but scheduled once. That is enough to keep it from a client that knows no
    // scheduled rows, as the offer of only w and r shows below.
    once.hadScheduledStart = true;
    start({sampleQueueRow("w", State::waiting), scheduledRow("s"), refresh, once, failedRow("e"), doneRow("d"),
           sampleQueueRow("q", State::queued)});

    review("saved", "start");
    // The four saved rows are w, s, r and o; the failed, finished and queued rows belong to other
    // scopes.
    ASSERT_EQ(lastSnapshot.rows.size(), 4u);
    const auto& scheduled = lastSnapshot.rows[1];
    EXPECT_EQ(scheduled.jobId, "s");
    EXPECT_TRUE(scheduled.canSelect);
    // The day's last digit is left open, as the start falls on 14 or 15 January depending on the
    // time zone.
    EXPECT_TRUE(scheduled.reason.starts_with("Scheduled \u00B7 2027-01-1")) << scheduled.reason;
    EXPECT_EQ(lastSnapshot.rows[0].reason, "Ready");
    EXPECT_EQ(lastSnapshot.rows[0].link, "https://video.example/watch?v=w");
    EXPECT_FALSE(lastSnapshot.rows[2].canSelect);
    EXPECT_EQ(lastSnapshot.rows[2].reason,
              "Link needs refreshing. Cancel this item and paste a fresh link, or use the browser extension.");

    // A client that knows no scheduled rows is offered none to start or
    // cancel, but may copy or move them; it cannot start them either.
    const std::string forOldClient = review("saved", "cancel", std::nullopt, false);
    Ids offered;
    for (const auto& row : lastSnapshot.rows) offered.push_back(row.jobId);
    EXPECT_EQ(offered, (Ids{"w", "r"}));
    review("saved", "moveLast", std::nullopt, false);
    EXPECT_EQ(lastSnapshot.rows.size(), 4u);
    const std::string full = review("saved", "start");
    // The review was made with scheduled rows and offers s, but this apply comes from a client
    // that does not know them. It fails as a whole, w included, and uses up the review, as the
    // next line shows.
    EXPECT_EQ(apply(full, {"w", "s"}, false), (Lines{"error:scheduleUpdateRequired"}));
    EXPECT_EQ(apply(full, {"w"}), (Lines{"error:staleReview"}));
    // Newer reviews do not replace this one; it has been pending since before them. Cancelling w
    // makes it an error row, which the library checks below count on.
    EXPECT_EQ(apply(forOldClient, {"w"}, false), (Lines{"w: Accepted"}));

    // "w" was cancelled just now and is a library row as well.
    review("library", "saveRetries");
    ASSERT_EQ(lastSnapshot.rows.size(), 3u);
    const auto& failed = lastSnapshot.rows[1];
    EXPECT_EQ(failed.jobId, "e");
    EXPECT_TRUE(failed.needsAttention);
    EXPECT_TRUE(failed.canSelect);
    EXPECT_EQ(failed.reason, "Ready");
    const auto& finished = lastSnapshot.rows[2];
    EXPECT_FALSE(finished.needsAttention);
    EXPECT_FALSE(finished.canSelect);
    EXPECT_EQ(finished.reason, "Already saved successfully. Only items needing attention can be saved for retry.");
    // Given ids narrow the offer to those rows.
    review("library", "removeHistory", Ids{"d"});
    ASSERT_EQ(lastSnapshot.rows.size(), 1u);
    // An empty list is not the same as no list: it leaves nothing to offer, and a review without
    // rows is not made.
    EXPECT_EQ(review("library", "removeHistory", Ids{}), "error:unavailable");
    review("controls", "resume");
    // Only q is under the controls. It is offered although it cannot resume, with the reason
    // given, so a review can consist of rows that cannot be chosen.
    ASSERT_EQ(lastSnapshot.rows.size(), 1u);
    EXPECT_FALSE(lastSnapshot.rows[0].canSelect);
    EXPECT_EQ(lastSnapshot.rows[0].reason, "Only paused downloads can resume.");

    // Names must match exactly, so "Start" is not "start". An action of another scope is refused
    // like an unknown one: start belongs to saved and pause to controls.
    const struct {
        std::string scope, action, expected;
    } refused[] = {
        {"saved", "Start", "error:unavailable"},     {"saved", "pause", "error:unavailable"},
        {"controls", "start", "error:unavailable"}, {"library", "retry", "error:unavailable"},
        {"failed", "retry", "error:unavailable"},
    };
    for (const auto& r : refused) EXPECT_EQ(review(r.scope, r.action), r.expected) << r.scope << " " << r.action;
    fixture->scheduler.runDue();
}

// Too many library rows are cut to the first 100 in queue order, so d100 is left out here. Too
// many saved rows are not cut: the review is refused.
TEST_F(JobQueueReviewsTest, LimitsOfTheRowsOffered) {
    std::vector<JobSummary> many;
    for (int i = 0; i < 101; ++i) many.push_back(doneRow("d" + std::to_string(i)));
    start(many);
    review("library", "removeHistory");
    ASSERT_EQ(lastSnapshot.rows.size(), 100u);
    EXPECT_EQ(lastSnapshot.rows.back().jobId, "d99");

    std::vector<JobSummary> saved;
    for (int i = 0; i < 33; ++i) saved.push_back(sampleQueueRow("w" + std::to_string(i), State::waiting));
    start(saved);
    EXPECT_EQ(review("saved", "cancel"), "error:unavailable");
    // Waiting rows are not under the controls, so this scope has no rows at all and is refused for
    // that reason, not for a limit.
    EXPECT_EQ(review("controls", "pause"), "error:unavailable");

    // A reply that would not fit in one protocol message is not offered.
    std::vector<JobSummary> long_;
    // Exactly 100 rows, so the limit on rows plays no part. The titles alone come to 100 x 11,000
    // = 1,100,000 characters, and it is this size that is refused.
    for (int i = 0; i < 100; ++i) {
        JobSummary row = doneRow("L" + std::to_string(i));
        row.title = std::string(11'000, 'x');
        long_.push_back(row);
    }
    start(long_);
    // Makes sure that loading kept the long titles; shortened ones would make the next check
    // meaningless.
    ASSERT_EQ(queue->list()[0].title.size(), 11'000u);
    EXPECT_EQ(review("library", "removeHistory"), "error:tooLarge");
    // With fewer rows offered it fits.
    EXPECT_EQ(review("library", "removeHistory", Ids{"L0", "L1"}).find("error:"), std::string::npos);
}

}  // namespace
}  // namespace tavro
