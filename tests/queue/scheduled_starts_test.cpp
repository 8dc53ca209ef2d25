// Scheduled starts on the manual scheduler and a manual wall clock: setting,
// moving and clearing a time against its identifier, the one timer that
// wakes at the earliest due time or after 30 s, due rows started once in
// time order, a start missed while the machine slept, and a start whose
// disarm cannot be saved.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/extract/page_extractor_substitutes.h"
#include "core/http/system_http_client.h"
#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_messages.h"
#include "core/runtime/sleeper.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/silent_listener.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono_literals;
using testkit::QueueFixture;
using testkit::sampleQueueCapture;
using testkit::sampleQueueRow;
using State = JobSummary::State;

const std::string kQueue = "6F1C2B4A-0000-4000-8000-000000000001";

std::int64_t nowSeconds(const QueueFixture& fixture) {
    return std::chrono::duration_cast<std::chrono::seconds>(fixture.wallClock->now().time_since_epoch()).count();
}

// Time passes for the machine: the wall clock and the scheduler's clock move
// together (the scheduler keeps boot time, which counts through a suspend).
// Due rows are started on a worker the timer hands them to: waited for,
// and then what that worker left for the scheduler at once (the run loop's
// kick) runs, as a real scheduler's thread would run it.
void passTime(QueueFixture& fixture, const JobQueue& queue, std::chrono::nanoseconds span) {
    fixture.wallClock->advance(span);
    fixture.scheduler.advance(span);
    queue.waitForScheduledStarts();
    fixture.scheduler.runDue();
}

JobSummary rowOf(const JobQueue& queue, const std::string& jobId) {
    for (const auto& row : queue.list())
        if (row.jobId == jobId) return row;
    ADD_FAILURE() << "no row " << jobId;
    return {};
}

// Started by its schedule: queued, or already handed to the engine.
bool admitted(JobSummary::State state) { return state == JobSummary::State::queued || state == JobSummary::State::running; }

struct Scheduled {
    QueueFixture fixture;
    std::shared_ptr<JobQueue> queue;

    explicit Scheduled(std::vector<JobSummary> rows = {sampleQueueRow("saved", State::waiting)}) {
        fixture.writeRows(rows);
        // A started row stays running: its download waits for an answer
        // until the queue goes.
        fixture.http->setDelayNanoseconds(std::uint64_t{3600} * 1'000'000'000);
        queue = fixture.make();
        EXPECT_EQ(queue->loadPersisted(), std::nullopt);
        fixture.scheduler.runDue();
    }

    void pass(std::chrono::nanoseconds span) { passTime(fixture, *queue, span); }

    std::string schedule(const std::string& jobId, std::int64_t inSeconds) {
        const auto current = rowOf(*queue, jobId).scheduleId;
        EXPECT_EQ(queue->scheduleWaiting(jobId, nowSeconds(fixture) + inSeconds, current), std::nullopt);
        return *rowOf(*queue, jobId).scheduleId;
    }
};

TEST(ScheduledStartsTest, OnlyAFutureTimeUpToTheYear9999IsAccepted) {
    Scheduled s;
    const std::int64_t now = nowSeconds(s.fixture);
    for (const std::int64_t refused : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{253402300800}, now, now - 1}) {
        const auto error = s.queue->scheduleWaiting("saved", refused, std::nullopt);
        ASSERT_TRUE(error) << refused;
        EXPECT_EQ(error->message(), "Choose a valid future start time.");
        EXPECT_EQ(rowOf(*s.queue, "saved").state, State::waiting);
    }
    ASSERT_EQ(s.queue->scheduleWaiting("saved", now + 1, std::nullopt), std::nullopt);
    const JobSummary row = rowOf(*s.queue, "saved");
    EXPECT_EQ(row.state, State::scheduled);
    EXPECT_EQ(row.scheduledStartAt, now + 1);
    EXPECT_EQ(row.hadScheduledStart, true);
    EXPECT_EQ(row.scheduleId->size(), 36u);
    EXPECT_EQ(s.fixture.savedRows()[0].scheduleId, row.scheduleId);
    EXPECT_EQ(s.queue->scheduleWaiting("saved", 253402300799, row.scheduleId), std::nullopt);
}

TEST(ScheduledStartsTest, EveryChangeQuotesTheCurrentIdentifier) {
    Scheduled s({sampleQueueRow("saved", State::waiting), sampleQueueRow("queued", State::queued)});
    const std::string changed = "This saved download or its schedule changed. Refresh before choosing a time.";
    // A waiting row has no identifier to quote; a queued row is not held.
    EXPECT_EQ(s.queue->scheduleWaiting("saved", nowSeconds(s.fixture) + 60, "6F1C2B4A-0000-4000-8000-0000000000AA")
                  ->message(),
              changed);
    EXPECT_EQ(s.queue->scheduleWaiting("queued", nowSeconds(s.fixture) + 60, std::nullopt)->message(), changed);
    EXPECT_EQ(s.queue->scheduleWaiting("missing", nowSeconds(s.fixture) + 60, std::nullopt)->message(), changed);

    const std::string first = s.schedule("saved", 60);
    EXPECT_EQ(s.queue->scheduleWaiting("saved", nowSeconds(s.fixture) + 90, std::nullopt)->message(), changed);
    const std::string second = s.schedule("saved", 90);
    EXPECT_NE(first, second);
    EXPECT_EQ(s.queue->scheduleWaiting("saved", nowSeconds(s.fixture) + 90, first)->message(), changed);
    EXPECT_EQ(s.queue->startScheduled("saved", first)->message(),
              "This schedule changed. Refresh before starting or editing it.");
    EXPECT_EQ(s.queue->startScheduled("saved", "not-an-identifier")->message(), "The schedule identifier is invalid.");
    EXPECT_EQ(s.queue->startScheduled("saved", second), std::nullopt);
    EXPECT_TRUE(admitted(rowOf(*s.queue, "saved").state));
    EXPECT_EQ(s.queue->scheduledStartTask(), 0u);
}

TEST(ScheduledStartsTest, ALinkThatNeedsAFreshLoginCanStillBeScheduledAndSaysSo) {
    auto row = sampleQueueRow("saved", State::waiting);
    row.capture->source.credentialRefreshRequired = true;
    Scheduled s({row});
    s.schedule("saved", 60);
    EXPECT_EQ(rowOf(*s.queue, "saved").message, QueueMessages::needsFreshSource);
}

TEST(ScheduledStartsTest, TheTimerWakesEvery30SecondsAndStartsTheRowOnceWhenDue) {
    Scheduled s;
    s.schedule("saved", 75);
    EXPECT_EQ(s.fixture.scheduler.nextDue(), std::optional<std::chrono::nanoseconds>(30s));

    s.pass(30s);
    EXPECT_EQ(rowOf(*s.queue, "saved").state, State::scheduled);
    s.pass(30s);
    EXPECT_EQ(rowOf(*s.queue, "saved").state, State::scheduled);
    // The last wake is at the due time itself.
    EXPECT_EQ(s.fixture.scheduler.nextDue(), std::optional<std::chrono::nanoseconds>(75s));
    s.pass(15s);

    const JobSummary row = rowOf(*s.queue, "saved");
    EXPECT_TRUE(admitted(row.state));
    EXPECT_FALSE(row.message);  // "Scheduled time reached" is cleared by the admission
    EXPECT_FALSE(row.scheduleId);
    EXPECT_EQ(row.hadScheduledStart, true);
    EXPECT_TRUE(admitted(s.fixture.savedRows()[0].state));
    EXPECT_EQ(s.queue->scheduledStartTask(), 0u);
    s.pass(10min);
    EXPECT_EQ(s.queue->list()[0], row);
}

TEST(ScheduledStartsTest, AStartDueWhileTheMachineSleptRunsOnceOnWaking) {
    Scheduled s({sampleQueueRow("a", State::waiting), sampleQueueRow("b", State::waiting)});
    s.schedule("a", 600);
    s.schedule("b", 3 * 3600);  // after the sleep: still waits
    const int changesBefore = *s.fixture.changes;

    // Two hours asleep: on the boot-time clock the timer falls due during
    // the sleep and runs once on waking, when the wall clock says the time
    // has passed.
    s.pass(2h);
    EXPECT_TRUE(admitted(rowOf(*s.queue, "a").state));
    EXPECT_FALSE(rowOf(*s.queue, "a").message);
    EXPECT_EQ(rowOf(*s.queue, "b").state, State::scheduled);
    const int changesAfterWake = *s.fixture.changes;
    EXPECT_GT(changesAfterWake, changesBefore);

    // Later wakes do not start it again; b starts at its own time.
    s.pass(30min);
    EXPECT_TRUE(admitted(rowOf(*s.queue, "a").state));
    s.pass(31min);
    EXPECT_TRUE(admitted(rowOf(*s.queue, "b").state));
    EXPECT_EQ(s.queue->scheduledStartTask(), 0u);
}

TEST(ScheduledStartsTest, ADisarmedScheduleNeverStarts) {
    Scheduled s;
    const std::string id = s.schedule("saved", 60);
    ASSERT_EQ(s.queue->scheduleWaiting("saved", std::nullopt, id), std::nullopt);
    EXPECT_EQ(s.queue->scheduledStartTask(), 0u);
    EXPECT_EQ(s.fixture.scheduler.pendingCount(), 0u);
    s.pass(5min);
    const JobSummary row = rowOf(*s.queue, "saved");
    EXPECT_EQ(row.state, State::waiting);
    EXPECT_FALSE(row.scheduleId);
    EXPECT_FALSE(row.scheduledStartAt);
    EXPECT_EQ(row.hadScheduledStart, true);

    // Disarmed by hand with a message, the row is saved for the user.
    const std::string again = s.schedule("saved", 60);
    ASSERT_EQ(s.queue->disarmScheduled("saved", again, std::string("Held.")), std::nullopt);
    s.pass(5min);
    EXPECT_EQ(rowOf(*s.queue, "saved").state, State::waiting);
    EXPECT_EQ(rowOf(*s.queue, "saved").message, "Held.");
}

TEST(ScheduledStartsTest, DueRowsStartEarliestFirstAndTiesInQueueOrder) {
    Scheduled s({sampleQueueRow("late", State::waiting), sampleQueueRow("early", State::waiting),
                 sampleQueueRow("tie-1", State::waiting), sampleQueueRow("tie-2", State::waiting)});
    s.schedule("late", 50);
    s.schedule("early", 40);
    s.schedule("tie-1", 45);
    s.schedule("tie-2", 45);
    // Asleep through all four: they start in one wake.
    s.pass(1h);
    std::vector<std::string> order;
    for (const auto& row : s.queue->list()) {
        // Admitted: queued, or already handed to the engine by the run loop.
        EXPECT_FALSE(isHeld(row.state)) << row.jobId;
        order.push_back(row.jobId);
    }
    // Admitted rows follow their start order.
    EXPECT_EQ(order, (std::vector<std::string>{"early", "tie-1", "tie-2", "late"}));
}

TEST(ScheduledStartsTest, AStoppedQueueHoldsItsRowsUntilItStartsAgain) {
    QueueFixture fixture;
    DownloadWorkspaceDefinitions workspace;
    workspace.queues.push_back({kQueue, "Night", true});
    fixture.writeWorkspace(workspace);
    auto row = sampleQueueRow("saved", State::scheduled);
    row.queueId = kQueue;
    row.capture->queueId = kQueue;
    row.scheduledStartAt = nowSeconds(fixture) + 60;
    row.scheduleId = "6F1C2B4A-0000-4000-8000-0000000000AA";
    fixture.writeRows({row});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    // The stopped queue's row arms no timer.
    EXPECT_EQ(queue->scheduledStartTask(), 0u);
    passTime(fixture, *queue, 5min);
    EXPECT_EQ(rowOf(*queue, "saved").state, State::scheduled);

    ASSERT_EQ(queue->editWorkspace({DownloadWorkspaceEdit::SetQueueStopped{kQueue, false}}, queue->workspace().revision),
              std::nullopt);
    EXPECT_TRUE(admitted(rowOf(*queue, "saved").state));
}

TEST(ScheduledStartsTest, ADisarmThatCannotBeSavedBlocksTheRowForThisRunWithAWarning) {
    Scheduled s;
    const std::string id = s.schedule("saved", 60);
    s.fixture.fileSystem->failSaves = true;
    s.pass(60s);

    const JobSummary row = rowOf(*s.queue, "saved");
    EXPECT_EQ(row.state, State::scheduled);
    EXPECT_EQ(row.message,
              "Could not save the scheduled start. Automatic start is blocked for this app session only. The previous "
              "time is still saved. Reopen before that time to rearm it. Check the library folder, then choose Start "
              "now, change or clear the time.");
    EXPECT_EQ(s.queue->scheduledStartTask(), 0u);
    s.fixture.fileSystem->failSaves = false;
    s.pass(10min);
    EXPECT_EQ(rowOf(*s.queue, "saved").state, State::scheduled);

    // A later change the file takes lifts the block.
    s.schedule("saved", 30);
    EXPECT_FALSE(rowOf(*s.queue, "saved").message);
    s.pass(30s);
    EXPECT_TRUE(admitted(rowOf(*s.queue, "saved").state));
}

TEST(ScheduledStartsTest, ARestoreDisarmsTimesMissedWhileTheAppWasClosed) {
    QueueFixture fixture;
    const std::int64_t now = nowSeconds(fixture);
    auto missed = sampleQueueRow("missed", State::scheduled);
    missed.scheduledStartAt = now;
    missed.scheduleId = "6F1C2B4A-0000-4000-8000-0000000000AA";
    auto later = sampleQueueRow("later", State::scheduled);
    later.scheduledStartAt = now + 90;
    later.scheduleId = "6F1C2B4A-0000-4000-8000-0000000000BB";
    fixture.writeRows({missed, later});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);

    EXPECT_EQ(rowOf(*queue, "missed").state, State::waiting);
    EXPECT_EQ(rowOf(*queue, "missed").message,
              "Scheduled time was missed while the app was closed. Choose Start or set a new time.");
    EXPECT_EQ(rowOf(*queue, "missed").hadScheduledStart, true);
    EXPECT_EQ(fixture.savedRows()[0].state, State::waiting);
    // The later one stays scheduled and armed.
    EXPECT_EQ(rowOf(*queue, "later").state, State::scheduled);
    EXPECT_NE(queue->scheduledStartTask(), 0u);
    passTime(fixture, *queue, 90s);
    EXPECT_TRUE(admitted(rowOf(*queue, "later").state));
}

// A due plain file whose size is asked of a server that never answers: the
// question waits on a worker, and the scheduler's one thread, which every
// other timer shares, stays free: a task due at 3 s runs at 3 s.
TEST(ScheduledStartsTest, ASilentServerAskedForAFileSizeHoldsUpNoOtherTimer) {
    const testkit::SilentListener silent;
    QueueFixture fixture;
    EngineServices services;
    services.client = std::make_shared<SystemHTTPClient>(
        HTTPSessionConfiguration{}, [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); });
    services.remuxer = std::make_shared<MissingFFmpegRemuxer>();
    services.scratchRoot = fixture.support() / "scratch";
    services.sleeper = std::make_shared<NoSleeper>();
    services.pageExtractor = std::make_shared<MissingPageExtractor>();
    services.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    fixture.engine = Engine(std::move(services));

    CaptureJob file = sampleQueueCapture("silent");
    file.kind = MediaKind::file;
    file.source.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/big.bin";
    JobSummary row = JobSummary::make("silent", "Big", State::waiting, file, JobCategory::file);
    row.sourceURL = file.source.url;
    fixture.writeRows({row});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    fixture.scheduler.runDue();
    ASSERT_EQ(queue->scheduleWaiting("silent", nowSeconds(fixture) + 1, std::nullopt), std::nullopt);

    std::optional<std::chrono::nanoseconds> ranAt;
    fixture.scheduler.runAfter(3s, [&] { ranAt = fixture.scheduler.clock().now(); });
    fixture.wallClock->advance(1s);
    fixture.scheduler.advance(1s);
    // The row came due and its size is being asked: the server has the
    // question and will never answer it.
    ASSERT_TRUE(silent.connectionArrived(std::chrono::seconds(30)));
    fixture.wallClock->advance(2s);
    fixture.scheduler.advance(2s);
    ASSERT_TRUE(ranAt);
    EXPECT_EQ(*ranAt, 3s);
    EXPECT_EQ(rowOf(*queue, "silent").state, State::scheduled);
}

}  // namespace
}  // namespace tavro
