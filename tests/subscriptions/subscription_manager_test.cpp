// The subscription manager over a real job queue on a temporary support
// folder: the editor's edits under the limits, the charging of finished
// downloads (also across a restart), the outcomes of one check, and timed
// polls driven by the manual scheduler.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/model/engine_error.h"
#include "core/model/media_archive.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_messages.h"
#include "core/runtime/manual_scheduler.h"
#include "core/subscriptions/subscription_job_ledger.h"
#include "core/subscriptions/subscription_manager.h"
#include "core/util/cancellation.h"
#include "tests/support/file_contents.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/storage_test_mount.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = JobSummary::State;
namespace Messages = SubscriptionManagerMessages;

// Held as a 64-bit value so that products such as 100 * GiB, which is 107,374,182,400, do not
// overflow a 32-bit int.
constexpr std::int64_t GiB = 1'073'741'824;

// The feed URL is derived from the id, in the same form ScriptedFeeds uses for its keys, so one id
// ties a subscription to its scripted listing. Tests that need a clash of feeds copy the URL of
// another id.
MediaSubscription followed(const std::string& id, std::int64_t itemsPerPoll = 5) {
    MediaSubscription s;
    s.id = id;
    s.title = "Channel " + id;
    s.feedURL = "https://videos.example/@" + id;
    s.maxItemsPerPoll = itemsPerPoll;
    return s;
}

// The range is half open: feedItems("kept", 0, 1) gives the single item kept-0. Ids and URLs
// depend only on the feed and the number, so overlapping ranges repeat the same items and a later
// range such as 10 to 11 gives new ones.
std::vector<CollectionItem> feedItems(const std::string& feed, int from, int to) {
    std::vector<CollectionItem> items;
    for (int i = from; i < to; ++i) {
        const std::string url = "https://cdn.example/" + feed + "/v" + std::to_string(i) + ".mp4";
        items.push_back(CollectionItem{feed + "-" + std::to_string(i), url, "Clip " + std::to_string(i)});
    }
    return items;
}

// The listings of every feed, with what each call asked for; a feed may be
// told to fail, or to wait until released (the listing of a slow channel).
class ScriptedFeeds {
public:
    // Replaces the whole listing of the feed; it does not add to it. The key must equal what
    // Url::toString gives for the subscription's feed URL, or the fetcher finds no items.
    void set(const std::string& id, std::vector<CollectionItem> items) {
        std::lock_guard guard(mutex_);
        items_["https://videos.example/@" + id] = std::move(items);
    }
    // The failure stays until clearFailure and takes precedence over any items set for the same
    // feed, so each listing in between throws it again.
    void fail(const std::string& id, std::exception_ptr error) {
        std::lock_guard guard(mutex_);
        failures_["https://videos.example/@" + id] = std::move(error);
    }
    void clearFailure(const std::string& id) {
        std::lock_guard guard(mutex_);
        failures_.erase("https://videos.example/@" + id);
    }
    // Every listing that starts from now on waits, whichever feed it is for, until release is
    // called or its stop token fires.
    void hold() {
        std::lock_guard guard(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard guard(mutex_);
            held_ = false;
        }
        // Notified after the lock is given up, so that the woken listings can take the mutex at
        // once. All are woken because several listings may be held together, for example one of a
        // manual check and one of a poll.
        changed_.notify_all();
    }
    // Waits until a listing is held.
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        // The 20 second bound turns a listing that never starts into a failed assertion instead of
        // a test that hangs. The predicate is tested first, so a listing that is already waiting
        // is seen even if its notification came earlier.
        return changed_.wait_for(lock, 20s, [&] { return waiting_ > 0; });
    }
    std::vector<std::string> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }

    // The returned function keeps a pointer to this object, so the feeds must outlive the manager
    // that calls it. In the fixture they do, because feeds is declared before manager and is
    // therefore destroyed after it.
    SubscriptionFetcher fetcher() {
        return [this](const Url& feed, std::stop_token token) {
            std::unique_lock lock(mutex_);
            calls_.push_back(feed.toString());
            ++waiting_;
            // Wakes waitUntilHeld, which shares this condition variable with the held listings.
            changed_.notify_all();
            // The wait gives up the mutex, so the test can still call set, calls or release while
            // a listing is held. Passing the token lets a stop request end the wait even though
            // held_ is still true, which the test of stopPolling depends on.
            changed_.wait(lock, token, [&] { return !held_; });
            --waiting_;
            // Tested before the failure and the items, so a listing that was called off reports a
            // cancellation and never a result.
            if (token.stop_requested()) throw CancellationError();
            if (const auto failure = failures_.find(feed.toString()); failure != failures_.end()) {
                std::rethrow_exception(failure->second);
            }
            // A feed with no items set lists as empty and succeeds, which is how a check can
            // succeed with a fetched count of 0.
            return items_[feed.toString()];
        };
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<std::string, std::vector<CollectionItem>> items_;
    std::map<std::string, std::exception_ptr> failures_;
    std::vector<std::string> calls_;
    bool held_ = false;
    int waiting_ = 0;
};

// Free space as the test sets it, with the folders it was asked about.
class SettableFreeSpace final : public FreeSpaceProvider {
public:
    // The call is const in the interface, yet it records each request, hence the mutable members.
    // The lock is needed because checks may run on another thread while the test changes the
    // figure.
    std::optional<std::int64_t> availableBytes(const fs::path& folder) const override {
        std::lock_guard guard(mutex_);
        asked.push_back(folder);
        return figure;
    }
    void set(std::optional<std::int64_t> bytes) {
        std::lock_guard guard(mutex_);
        figure = bytes;
    }
    std::size_t askedCount() const {
        std::lock_guard guard(mutex_);
        return asked.size();
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<fs::path> asked;
    // Far above the minimum a manager asks for by default, so tests that are not about disk space
    // are not stopped by it.
    std::optional<std::int64_t> figure = 100 * GiB;
};

// Builds a manager over a real queue and real files, with the feeds, free space, clocks and log
// under the test's control. Those controlled parts live as long as the test, while queue and
// manager are replaced on a restart; recorded feed calls and log events therefore carry over from
// one manager to the next.
struct SubscriptionManagerTest : ::testing::Test {
    testkit::QueueFixture fixture;
    std::shared_ptr<JobQueue> queue;
    ScriptedFeeds feeds;
    std::shared_ptr<SettableFreeSpace> freeSpace = std::make_shared<SettableFreeSpace>();
    // The same clock object as the queue fixture's, so moving wall moves the fixture's time too.
    std::shared_ptr<ManualWallClock> wall = fixture.wallClock;
    ManualScheduler scheduler;
    std::shared_ptr<RecordingLogSink> log = std::make_shared<RecordingLogSink>();
    std::shared_ptr<testkit::SwitchablePrivateFileSystem> storeFileSystem =
        std::make_shared<testkit::SwitchablePrivateFileSystem>();
    // Copied into the options by makeManager, as is minimumFreeBytes below; a change has no effect
    // on a manager that already exists, so a test must call makeManager again after it.
    IPCDownloadLimits limits;
    std::int64_t minimumFreeBytes = SubscriptionLimits::defaultMinimumFreeBytes;
    std::shared_ptr<SubscriptionManager> manager;
    std::atomic<int> timedPollsHeard{0};

    void SetUp() override {
        queue = fixture.make();
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
        makeManager();
    }

    fs::path storeFile() const { return fixture.support() / "subscriptions.json"; }
    fs::path ledgerFile() const { return fixture.support() / "subscriptions.jobs.json"; }

    void makeManager() {
        // The old manager goes before the new one is built, so two of them never work on the same
        // store, ledger and scheduler at once.
        manager.reset();
        SubscriptionManagerOptions options;
        options.defaultOutputDirectory = fixture.output();
        options.minimumFreeBytes = minimumFreeBytes;
        options.clock = wall;
        options.fetcher = feeds.fetcher();
        options.freeSpace = freeSpace;
        options.diagnostics = log;
        options.admissionLimits = limits;
        // Timed polls run on the scheduler's (the test's) thread.
        options.pollExecutor = [](std::function<void()> poll) { poll(); };
        // Counted through the callback, separately from the manager's own completedTimedPolls.
        options.onTimedPollEnded = [this] { ++timedPollsHeard; };
        manager = SubscriptionManager::create(SubscriptionStore(storeFile(), storeFileSystem), queue, scheduler,
                                              std::move(options));
    }

    // A restart of the application: a new queue from the job file and a new
    // manager on the same files.
    void restart() {
        // The manager was given the queue, so it is dropped first; the old queue is dropped before
        // a new one reads the job file.
        manager.reset();
        queue.reset();
        queue = fixture.make();
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
        makeManager();
    }

    // Returns a copy of the record as the manager holds it now, so a later check does not change
    // it. An unknown id fails the test but still returns an empty record, so the test goes on to
    // its next line.
    MediaSubscription held(const std::string& id) {
        for (const auto& s : manager->subscriptions()) {
            if (s.id == id) return s;
        }
        ADD_FAILURE() << "no subscription " << id;
        return {};
    }

    // Both clocks move: the wall clock that decides what is due and the
    // scheduler's that fires the ticks, one tick at a time.
    void advance(std::chrono::seconds by, std::chrono::seconds step = 60s) {
        // The last step is cut to what remains: 90 seconds in steps of 60 become 60 and 30. The
        // wall clock moves first, so a tick fired by the scheduler already sees the new time; the
        // other way round, a subscription due at exactly that tick would be found one tick late.
        for (auto done = 0s; done < by; done += step) {
            const auto now = std::min(step, by - done);
            wall->advance(now);
            scheduler.advance(now);
        }
    }

    // Picks the rows that came from subscriptions by the prefix of their job ids, in the queue's
    // order. Finished rows count as well as waiting ones.
    std::vector<std::string> subscriptionJobs() const {
        std::vector<std::string> ids;
        for (const auto& row : queue->list()) {
            if (row.jobId.starts_with("sub-")) ids.push_back(row.jobId);
        }
        return ids;
    }

    // One entry for each event of that name, in the order logged, so the result gives both how
    // often it was written and for whom. An event without a subscription id is kept as an empty
    // string, not dropped.
    std::vector<std::string> events(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& e : log->events()) {
            if (e.event == name) found.push_back(e.extra.contains("subscriptionId") ? e.extra.at("subscriptionId") : "");
        }
        return found;
    }

    // Marks the queue's rows of the given jobs done with `bytes` each, as a
    // restart finds them after the downloads finished.
    void finishJobs(const std::map<std::string, std::optional<std::int64_t>>& bytes,
                    State state = State::done) {
        // Manager and queue are let go before the rows are read and rewritten, so that neither can
        // save its own state over the edited job file.
        manager.reset();
        queue.reset();
        auto rows = fixture.savedRows();
        for (auto& row : rows) {
            if (const auto found = bytes.find(row.jobId); found != bytes.end()) {
                row.state = state;
                // An absent size is stored as absent, which is how a finished download of unknown
                // size is made.
                row.fileBytes = found->second;
                if (state == State::done) {
                    row.path = (fixture.output() / (row.jobId + ".mp4")).string();
                    // A done row gets a real file of the stated size, or of one byte when the size
                    // is unknown, so that the row and the disk agree when the new queue loads it.
                    testkit::writeFile(*row.path, std::string(static_cast<std::size_t>(found->second.value_or(1)), 'x'));
                }
            }
        }
        fixture.writeRows(rows);
        queue = fixture.make();
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
        makeManager();
    }
};

// ---------------------------------------------------------------- edits

TEST_F(SubscriptionManagerTest, EditsKeepTheLimitsAndAreWrittenBeforeTheyAreHeld) {
    for (int i = 0; i < 64; ++i) manager->add(followed("s" + std::to_string(i)));
    // The file's write time serves as evidence below: a refused edit that still saved the store
    // would change it.
    const auto written = fs::last_write_time(storeFile());
    // Returns the message of the refusal, or "no error" when the edit went through, so an edit
    // that was wrongly accepted shows up as a mismatch. Exceptions other than EngineError are not
    // caught and fail the test.
    const auto refusedWith = [&](auto&& edit) -> std::string {
        try {
            edit();
        } catch (const EngineError& error) {
            return error.message();
        }
        return "no error";
    };
    EXPECT_EQ(refusedWith([&] { manager->add(followed("s64")); }), "Tavro supports up to 64 subscriptions.");
    // Validation comes before the count.
    MediaSubscription invalid = followed("bad");
    invalid.maxItemsPerPoll = 0;
    EXPECT_EQ(refusedWith([&] { manager->add(invalid); }), SubscriptionMessages::itemsPerPoll);
    EXPECT_EQ(fs::last_write_time(storeFile()), written);
    // An id not stored: no error, nothing written.
    manager->remove("nobody");
    EXPECT_EQ(fs::last_write_time(storeFile()), written);
    // Removing one brings the count from 64 to 63, and the add that was refused above now
    // succeeds.
    manager->remove("s63");
    manager->add(followed("s64"));

    // Leaves 63 held, so the limit of 64 cannot be what refuses the next two additions; only the
    // clash of id or feed can.
    manager->remove("s1");
    MediaSubscription sameId = followed("s0");
    sameId.feedURL = "https://videos.example/@elsewhere";
    EXPECT_EQ(refusedWith([&] { manager->add(sameId); }), Messages::duplicateIdentifier);
    MediaSubscription sameFeed = followed("fresh");
    sameFeed.feedURL = followed("s2").feedURL;
    EXPECT_EQ(refusedWith([&] { manager->add(sameFeed); }), Messages::duplicateFeed);

    MediaSubscription edited = held("s2");
    edited.title = "Renamed";
    // The record keeps its own feed URL, which must not be counted as a clash with itself.
    EXPECT_NO_THROW(manager->update(edited));
    edited.feedURL = followed("s3").feedURL;
    EXPECT_EQ(refusedWith([&] { manager->update(edited); }), Messages::feedInUse);
    EXPECT_EQ(refusedWith([&] { manager->update(followed("ghost")); }), Messages::notFound);

    // A failed write leaves what is held as it was.
    manager->remove("s4");
    storeFileSystem->failSaves = true;
    EXPECT_ANY_THROW(manager->add(followed("late")));
    EXPECT_ANY_THROW(manager->setGlobalMaxTotalBytes(5000));
    storeFileSystem->failSaves = false;
    const auto snapshot = manager->snapshot();
    // The count traced: 64 added, s63 out and s64 in, then s1 and s4 out, which leaves 62. The two
    // edits whose save failed add nothing and set no global cap.
    EXPECT_EQ(snapshot.subscriptions.size(), 62u);
    EXPECT_FALSE(snapshot.globalMaxTotalBytes);
    EXPECT_EQ(held("s2").title, "Renamed");
    for (const auto& s : snapshot.subscriptions) EXPECT_NE(s.id, "late");

    // The file changed behind the manager: held until load().
    SubscriptionStore(storeFile()).save(SubscriptionSnapshot{});
    EXPECT_EQ(manager->snapshot().subscriptions.size(), 62u);
    EXPECT_TRUE(manager->load().subscriptions.empty());
    EXPECT_TRUE(manager->snapshot().subscriptions.empty());
}

// ---------------------------------------------------------------- charging

TEST_F(SubscriptionManagerTest, FinishedJobsAreChargedOnceAndSurviveARestart) {
    MediaSubscription capped = followed("capped", 3);
    capped.maxTotalBytes = 1000;
    // 900 of 1,000 bytes are used, which leaves exactly 100: a job of 99 bytes stays below the cap
    // and one more byte reaches it.
    capped.bytesDownloaded = 900;
    manager->add(capped);
    manager->add(followed("open", 3));
    feeds.set("capped", feedItems("capped", 0, 3));
    feeds.set("open", feedItems("open", 0, 3));
    const auto first = manager->checkNow("capped");
    const auto second = manager->checkNow("open");
    ASSERT_EQ(first.enqueuedCount, 3) << first.errorMessage.value_or("");
    ASSERT_EQ(second.enqueuedCount, 3) << second.errorMessage.value_or("");
    const auto jobs = subscriptionJobs();
    ASSERT_EQ(jobs.size(), 6u);

    // Queued by a run before this one: the ledger still knows whose they are.
    restart();
    // The ledger maps each tracked job id to the id of its subscription. It is read from the file
    // here, not from the manager, to show that the link survives outside memory.
    const auto ledger = SubscriptionJobLedger::read(ledgerFile());
    ASSERT_EQ(ledger.trackedJobs.size(), 6u);
    std::map<std::string, std::string> owner = ledger.trackedJobs;

    // capped: 99 bytes keep it under its cap, one job fails, one is gone;
    // open: 500 bytes, one job without a size, one still running.
    std::map<std::string, std::optional<std::int64_t>> done;
    std::vector<std::string> cappedJobs, openJobs;
    // Splits the jobs by owner. The map is walked in the order of its keys, so both lists are
    // sorted by job id.
    for (const auto& [job, id] : owner) (id == "capped" ? cappedJobs : openJobs).push_back(job);
    done[cappedJobs[0]] = 99;
    done[openJobs[0]] = 500;
    done[openJobs[1]] = std::nullopt;
    // Two calls, because finishJobs gives all the jobs it is handed one state. Each call also
    // restarts queue and manager, so the charging that follows works from the saved ledger alone.
    finishJobs(done);
    finishJobs({{cappedJobs[1], std::nullopt}}, State::error);
    {
        auto rows = fixture.savedRows();
        // The third job's row disappears from the job file, as if it had been removed from the
        // list; no size can be learned for it any more.
        std::erase_if(rows, [&](const JobSummary& row) { return row.jobId == cappedJobs[2]; });
        fixture.writeRows(rows);
        restart();
    }
    manager->syncCompletedDownloads();
    // 900 + 99 = 999: the failed job and the vanished one are charged nothing, and one byte below
    // the cap the subscription stays enabled.
    EXPECT_EQ(held("capped").bytesDownloaded, 999);
    EXPECT_TRUE(held("capped").enabled);
    // The finished job without a known size adds nothing to the 500 bytes of the other.
    EXPECT_EQ(held("open").bytesDownloaded, 500);
    const auto after = SubscriptionJobLedger::read(ledgerFile());
    // Whatever has ended leaves the tracked jobs, whether it was charged, failed, vanished or had
    // no size. Only the job still in the queue remains, to be charged by a later sync.
    EXPECT_EQ(after.trackedJobs, (std::map<std::string, std::string>{{openJobs[2], "open"}}));

    // Charged once, also after another restart.
    manager->syncCompletedDownloads();
    restart();
    manager->syncCompletedDownloads();
    EXPECT_EQ(held("capped").bytesDownloaded, 999);
    EXPECT_EQ(held("open").bytesDownloaded, 500);

    // One more byte reaches the cap: the subscription pauses itself.
    feeds.set("capped", feedItems("capped", 10, 11));
    // Item 10 lies outside the range listed before, so it is new to the subscription and gets
    // queued.
    ASSERT_EQ(manager->checkNow("capped").enqueuedCount, 1);
    std::string last;
    // The ledger still tracks the unfinished job of "open", so the new job is picked by its owner.
    for (const auto& [job, id] : SubscriptionJobLedger::read(ledgerFile()).trackedJobs) {
        if (id == "capped") last = job;
    }
    ASSERT_FALSE(last.empty());
    finishJobs({{last, 1}});
    manager->syncCompletedDownloads();
    // 999 + 1 equals the cap of 1,000, and reaching the cap is enough to pause; it need not be
    // exceeded.
    EXPECT_EQ(held("capped").bytesDownloaded, 1000);
    EXPECT_FALSE(held("capped").enabled);
    EXPECT_EQ(held("capped").lastError, SubscriptionLimits::storageQuotaReachedMessage);
}

TEST_F(SubscriptionManagerTest, TheGlobalCapPausesEverySubscriptionOnceAJobIsSettled) {
    MediaSubscription a = followed("a", 1);
    a.bytesDownloaded = 600;
    MediaSubscription b = followed("b", 1);
    b.bytesDownloaded = 400;
    manager->add(a);
    manager->add(b);
    // The cap applies to the sum over the subscriptions: 600 + 400 is exactly 1,000, so it counts
    // as reached although neither has a cap of its own.
    manager->setGlobalMaxTotalBytes(1000);
    // Nothing tracked: nothing settles, though the cap is reached.
    manager->syncCompletedDownloads();
    EXPECT_TRUE(held("a").enabled);
    EXPECT_TRUE(held("b").enabled);
    // The check itself stops on the cap before any listing.
    const auto stopped = manager->checkNow("a");
    EXPECT_TRUE(stopped.pausedForStorageQuota);
    EXPECT_TRUE(feeds.calls().empty());
    EXPECT_FALSE(held("a").enabled);

    // The cap is raised for a moment so that b can queue a job and have it tracked, then lowered
    // again to the 1,000 bytes already used.
    manager->setGlobalMaxTotalBytes(5000);
    feeds.set("b", feedItems("b", 0, 1));
    ASSERT_EQ(manager->checkNow("b").enqueuedCount, 1);
    manager->setGlobalMaxTotalBytes(1000);
    manager->syncCompletedDownloads();  // the job is still queued, but one is tracked
    EXPECT_FALSE(held("b").enabled);
    EXPECT_EQ(held("b").lastError, SubscriptionLimits::storageQuotaReachedMessage);
}

// ---------------------------------------------------------------- one check

TEST_F(SubscriptionManagerTest, ACheckListsWithoutTheLockAndASecondCheckOfItIsTurnedAway) {
    manager->add(followed("slow"));
    manager->add(followed("other"));
    feeds.set("slow", feedItems("slow", 0, 2));
    feeds.hold();
    // The check runs on another thread because it stays inside the held listing until release is
    // called.
    auto running = std::async(std::launch::async, [&] { return manager->checkNow("slow"); });
    ASSERT_TRUE(feeds.waitUntilHeld());

    // While yt-dlp lists the feed the manager answers everything else.
    const auto again = manager->checkNow("slow");
    // A check that is turned away leaves no trace: it fetches nothing and does not set the time of
    // the last check.
    EXPECT_EQ(again.errorMessage, Messages::checkRunning);
    EXPECT_EQ(again.fetchedCount, 0);
    EXPECT_FALSE(held("slow").lastCheckedAt);
    EXPECT_NO_THROW(manager->add(followed("added")));
    EXPECT_EQ(manager->snapshot().subscriptions.size(), 3u);
    // A poll meanwhile passes the running one over (and lists the others,
    // whose listings wait their turn here too).
    auto poll = std::async(std::launch::async, [&] { return manager->pollDueSubscriptions(); });
    // Ends the hold for the slow check and for the listings of the poll alike; both results are
    // collected below.
    feeds.release();
    const auto result = running.get();
    EXPECT_EQ(result.enqueuedCount, 2);
    EXPECT_EQ(result.errorMessage, std::nullopt);
    // This holds whichever thread gets ahead. If the poll starts only after the check has ended,
    // the slow subscription has just been checked at the same manual time and is not due.
    for (const auto& r : poll.get()) EXPECT_NE(r.subscriptionId, "slow");
}

TEST_F(SubscriptionManagerTest, ASubscriptionRemovedDuringItsListingQueuesNothing) {
    manager->add(followed("gone"));
    feeds.set("gone", feedItems("gone", 0, 4));
    feeds.hold();
    auto running = std::async(std::launch::async, [&] { return manager->checkNow("gone"); });
    ASSERT_TRUE(feeds.waitUntilHeld());
    // This call could not return if the manager kept its lock during a listing, because the
    // listing is released only afterwards.
    manager->remove("gone");
    feeds.release();
    const auto result = running.get();
    // The subscription is looked up again once the listing is back. The four fetched items show
    // that the listing did arrive, and the message differs from the one for an id that was not
    // there when the check began.
    EXPECT_EQ(result.errorMessage, Messages::removed);
    EXPECT_EQ(result.fetchedCount, 4);
    EXPECT_EQ(result.enqueuedCount, 0);
    EXPECT_TRUE(subscriptionJobs().empty());
    EXPECT_EQ(manager->checkNow("gone").errorMessage, Messages::notFound);
}

TEST_F(SubscriptionManagerTest, FailedListingsAreRecordedAndASuccessClearsThem) {
    manager->add(followed("flaky"));
    // The error's text carries a link with a token, so that the assertions can tell whether raw
    // text from the failure reaches the message that is stored and shown.
    feeds.fail("flaky", std::make_exception_ptr(EngineError::http("raw text with https://secret.example/?token=1")));
    const auto failed = manager->checkNow("flaky");
    ASSERT_TRUE(failed.errorMessage);
    EXPECT_EQ(failed.errorMessage->find("secret"), std::string::npos) << *failed.errorMessage;
    EXPECT_EQ(held("flaky").lastError, failed.errorMessage);
    // Check times are kept in whole seconds, so the clock's finer reading is rounded down before
    // the comparison.
    EXPECT_EQ(held("flaky").lastCheckedAt, std::chrono::floor<std::chrono::seconds>(wall->now()));
    ASSERT_EQ(events("subscription.error"), std::vector<std::string>{"flaky"});
    EXPECT_EQ(log->events().back().code, "http");

    // Another kind of failure: the same kind of sentence, no event.
    feeds.fail("flaky", std::make_exception_ptr(std::runtime_error("disk on fire")));
    const auto other = manager->checkNow("flaky");
    ASSERT_TRUE(other.errorMessage);
    EXPECT_EQ(other.errorMessage->find("fire"), std::string::npos);
    // Still the one event of the HTTP failure. The result and the record carry the error in both
    // cases, but only the first kind was logged.
    EXPECT_EQ(events("subscription.error").size(), 1u);

    feeds.clearFailure("flaky");
    // Moves the clock so that the time of the successful check differs from that of the failed
    // ones; otherwise a check that did not update it would pass unnoticed.
    wall->advance(10s);
    const auto ok = manager->checkNow("flaky");
    EXPECT_EQ(ok.errorMessage, std::nullopt);
    EXPECT_EQ(ok.fetchedCount, 0);
    EXPECT_EQ(held("flaky").lastError, std::nullopt);
    EXPECT_EQ(held("flaky").lastCheckedAt, std::chrono::floor<std::chrono::seconds>(wall->now()));
    // Only the successful check has written this event; the failed ones before it did not.
    EXPECT_EQ(events("subscription.check"), std::vector<std::string>{"flaky"});

    EXPECT_EQ(manager->checkNow("missing").errorMessage, Messages::notFound);
}

TEST_F(SubscriptionManagerTest, TheFreeSpaceGuardStopsAChecksAdmission) {
    manager->add(followed("space", 5));
    feeds.set("space", feedItems("space", 0, 5));

    // Unknown or negative figures never stop a check.
    for (const std::optional<std::int64_t> figure : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{-5}}) {
        freeSpace->set(figure);
        wall->advance(1s);
        EXPECT_FALSE(manager->checkNow("space").pausedForStorageQuota);
    }
    // The first round queues all five items. The second lists the same five, which are already
    // taken, so the total does not grow to ten.
    EXPECT_EQ(subscriptionJobs().size(), 5u);

    // Below 2 GiB before the listing: paused, nothing listed.
    feeds.set("space", feedItems("space", 5, 10));
    freeSpace->set(GiB);
    const auto calls = feeds.calls().size();
    const auto stopped = manager->checkNow("space");
    EXPECT_TRUE(stopped.pausedForStorageQuota);
    EXPECT_EQ(stopped.errorMessage, SubscriptionLimits::storageQuotaReachedMessage);
    // The number of listings is unchanged: the space is tested before the feed is asked for, so a
    // full disk costs no listing.
    EXPECT_EQ(feeds.calls().size(), calls);
    EXPECT_FALSE(held("space").enabled);
    EXPECT_EQ(events("subscription.quotaPaused"), std::vector<std::string>{"space"});

    // The disk fills while the feed is listed: tested again before
    // admission, nothing is queued and no event is written.
    MediaSubscription resumed = held("space");
    // A pause is part of the stored record and outlasts the shortage, so it is taken back through
    // an update that also clears the error.
    resumed.enabled = true;
    resumed.lastError.reset();
    manager->update(resumed);
    freeSpace->set(100 * GiB);
    feeds.hold();
    auto running = std::async(std::launch::async, [&] { return manager->checkNow("space"); });
    ASSERT_TRUE(feeds.waitUntilHeld());
    // 2,147,483,647 bytes, one below the minimum. The test before the listing has already passed
    // with 100 GiB, so only a second test after the listing can stop this check.
    freeSpace->set(2 * GiB - 1);
    feeds.release();
    const auto late = running.get();
    EXPECT_TRUE(late.pausedForStorageQuota);
    // All five items were fetched, yet the queue keeps the five rows it had: the pause takes
    // effect between listing and admission.
    EXPECT_EQ(late.fetchedCount, 5);
    EXPECT_EQ(subscriptionJobs().size(), 5u);
    EXPECT_FALSE(held("space").enabled);
    EXPECT_EQ(events("subscription.quotaPaused").size(), 1u);

    // A guard of 0 never asks for the folder's space.
    minimumFreeBytes = 0;
    // The new minimum is read when a manager is built. The update then reuses the enabled copy
    // from above to undo the second pause.
    makeManager();
    manager->update(resumed);
    const auto asked = freeSpace->askedCount();
    freeSpace->set(0);
    // With a figure of 0 bytes free a minimum above 0 would pause this check, so its success shows
    // that the guard is off.
    EXPECT_FALSE(manager->checkNow("space").pausedForStorageQuota);
    EXPECT_EQ(freeSpace->askedCount(), asked);
}

TEST_F(SubscriptionManagerTest, AnArchivedItemIsNotHashedAgainUntilItsFileChanges) {
    // The cache has to be in the fixture before a queue is made from it, hence the restart after
    // this line.
    fixture.digestCache = std::make_shared<ArtifactDigestCache>();
    restart();
    MediaSubscription s = followed("kept");
    manager->add(s);
    // An earlier download of the feed's one item, recorded in the archive.
    const auto items = feedItems("kept", 0, 1);
    // The archive entry is made for the URL and the selection the subscription itself uses, so
    // that the check's own request finds it.
    CaptureJob capture = *CaptureJob::fromPastedURL(items[0].url);
    capture.selection = s.selection;
    const fs::path file = fixture.output() / "earlier.mp4";
    testkit::writeFile(file, "earlier media bytes");
    MediaArchive::besideJobsFile(fixture.jobsFile()).record(capture, file);
    feeds.set("kept", items);

    const auto first = manager->checkNow("kept");
    EXPECT_EQ(first.skippedDuplicateCount, 1);
    const auto hashed = fixture.digestCache->computedCount();
    // The first check has to read the file once to confirm that it is still the recorded copy. The
    // count taken here is what later checks must not raise.
    EXPECT_GE(hashed, 1u);
    for (int poll = 0; poll < 3; ++poll) {
        // The item is counted as a skipped duplicate at each of these checks, an hour apart, but
        // its unchanged file is not read again.
        wall->advance(3600s);
        EXPECT_EQ(manager->checkNow("kept").skippedDuplicateCount, 1);
    }
    EXPECT_EQ(fixture.digestCache->computedCount(), hashed);

    // The same size, other bytes, a later time: read again, and no longer
    // the verified copy.
    testkit::writeFile(file, "altered media bytes");
    // The new content has the same 19 bytes in length, so size alone does not betray the change.
    // The time is pushed on by 5 seconds because two writes close together may get the same stamp
    // from the file system.
    fs::last_write_time(file, fs::last_write_time(file) + 5s);
    wall->advance(3600s);
    const auto changed = manager->checkNow("kept");
    EXPECT_GT(fixture.digestCache->computedCount(), hashed);
    // The file no longer matches its archive entry, so the item counts as missing and is
    // downloaded again.
    EXPECT_EQ(changed.enqueuedCount, 1);
}

// ---------------------------------------------------------------- timed polls

TEST_F(SubscriptionManagerTest, TimedPollsFollowIntervalsBackOffAndSkipPausedSubscriptions) {
    for (const char* id : {"a", "b", "c", "off"}) {
        MediaSubscription s = followed(id, 1);
        s.enabled = std::string(id) != "off";
        manager->add(s);
        feeds.set(id, feedItems(id, 0, 10));
    }
    // The second argument asks for a first poll at once; it is queued on the scheduler and runs at
    // runDue, not inside this call.
    manager->startPolling(60s, true);
    scheduler.runDue();
    // All three enabled ones at once, in list order; the disabled one never.
    EXPECT_EQ(feeds.calls(), (std::vector<std::string>{"https://videos.example/@a", "https://videos.example/@b",
                                                         "https://videos.example/@c"}));
    EXPECT_EQ(subscriptionJobs().size(), 3u);

    // b fails from now on; c is paused by its own cap.
    feeds.fail("b", std::make_exception_ptr(EngineError::http("listing failed")));
    MediaSubscription c = held("c");
    // One byte used of a cap of one: the cap is already reached, so the next check of c pauses it
    // before any listing.
    c.maxTotalBytes = 1;
    c.bytesDownloaded = 1;
    manager->update(c);

    // 3,599 seconds after the last check nothing is due; at 3,600 it is.
    advance(3540s);
    // 59 ticks have fired by now, one a minute, and none of them found a subscription due.
    EXPECT_EQ(feeds.calls().size(), 3u);
    // Only the wall clock moves, so no tick fires and the poll called by hand tests the boundary
    // at 3,599 seconds.
    wall->advance(59s);
    EXPECT_TRUE(manager->pollDueSubscriptions().empty());
    wall->advance(1s);
    // The tick of the 60th minute fires while the wall clock stands at 3,600 seconds, when the
    // interval is exactly over.
    scheduler.advance(60s);
    // 3 + 2: c is due too, but it stops at its cap without a listing.
    EXPECT_EQ(feeds.calls().size(), 5u) << "a and b at the full interval";
    EXPECT_TRUE(held("c").lastError == SubscriptionLimits::storageQuotaReachedMessage);
    EXPECT_FALSE(held("c").enabled);
    EXPECT_TRUE(held("b").lastError);

    // A failed listing waits the full interval, not the next tick.
    advance(1800s);
    EXPECT_EQ(feeds.calls().size(), 5u);
    advance(1800s);
    EXPECT_EQ(feeds.calls().size(), 7u);
    // Three from the first poll and one more from a at each of the two later ones; b failed both
    // times and c was paused.
    EXPECT_EQ(subscriptionJobs().size(), 5u) << "a queued one item per poll";

    // Stopped: nothing more, however long.
    manager->stopPolling();
    EXPECT_FALSE(manager->isPolling());
    advance(3 * 3600s, 600s);
    EXPECT_EQ(feeds.calls().size(), 7u);
    // Stopping also withdraws the tick that was waiting, so nothing of the loop stays behind in
    // the scheduler.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(SubscriptionManagerTest, TicksAreAtLeastASecondAndANewLoopReplacesTheOld) {
    manager->add(followed("a"));
    // Zero, a negative time and one millisecond are all raised to one second, so 999 ms bring no
    // poll and one more millisecond brings the first.
    for (auto tick : {0ns, std::chrono::nanoseconds(-5s), std::chrono::nanoseconds(1ms)}) {
        manager->startPolling(tick, false);
        const auto before = manager->completedTimedPolls();
        scheduler.advance(999ms);
        EXPECT_EQ(manager->completedTimedPolls(), before);
        scheduler.advance(1ms);
        EXPECT_EQ(manager->completedTimedPolls(), before + 1);
        scheduler.advance(3s);
        // One poll at the first second and three in the next three. Each turn of the outer loop
        // calls startPolling again without stopping, so a surviving older loop would push the
        // count higher. Polls that find nothing due are counted too.
        EXPECT_EQ(manager->completedTimedPolls(), before + 4) << "one loop only";
        EXPECT_EQ(scheduler.pendingCount(), 1u);
    }
    manager->startPolling(60s, false);
    manager->startPolling(120s, false);
    const auto before = manager->completedTimedPolls();
    scheduler.advance(60s);
    // At 60 seconds the first loop would have polled; silence here shows that the second call
    // replaced it.
    EXPECT_EQ(manager->completedTimedPolls(), before);
    scheduler.advance(60s);
    EXPECT_EQ(manager->completedTimedPolls(), before + 1);
    // The manager's end ends its loop; a tick it left behind does nothing.
    manager.reset();
    scheduler.advance(600s);
}

TEST_F(SubscriptionManagerTest, ItemLimitKnownItemsCapAndAFullQueue) {
    // The known history is full already.
    MediaSubscription big = followed("big", 4);
    std::set<std::string> known;
    // Starting at 10000 keeps all the numbers five digits long, so the set's text order is also
    // their numeric order and old-10000 comes first.
    for (int i = 0; i < 2000; ++i) known.insert("old-" + std::to_string(10000 + i));
    big.setKnownItemIDs(known);
    manager->add(big);
    feeds.set("big", feedItems("big", 0, 10));
    manager->startPolling(60s, true);
    scheduler.runDue();
    EXPECT_EQ(subscriptionJobs().size(), 4u) << "at most the items per poll";
    const auto history = held("big").knownItemOrder();
    EXPECT_EQ(history.size(), SubscriptionLimits::maxKnownItemIDs);
    // New ids are added at the end and the oldest fall off the front: four come in, so the size
    // stays at the limit and old-10000 is among those forgotten.
    EXPECT_EQ(std::vector<std::string>(history.end() - 4, history.end()),
              (std::vector<std::string>{"big-0", "big-1", "big-2", "big-3"}));
    EXPECT_FALSE(held("big").knowsItem("old-10000"));

    advance(3600s);
    EXPECT_EQ(subscriptionJobs().size(), 8u);
    // The second poll passes over big-0 to big-3, which are known by now, and takes the next four.
    EXPECT_TRUE(held("big").knowsItem("big-7"));

    // A queue that holds at most 10 unfinished rows: two more fit, the rest
    // of the feed waits, and the refusal is the subscription's last error.
    manager->stopPolling();
    limits = IPCDownloadLimits(512, 10);
    makeManager();
    // Twenty items are listed, of which eight are known. The item limit would allow four more, but
    // with eight unfinished rows the queue has room for only two.
    feeds.set("big", feedItems("big", 0, 20));
    manager->startPolling(60s, false);
    advance(3600s);
    EXPECT_EQ(subscriptionJobs().size(), 10u);
    EXPECT_EQ(held("big").lastError, QueueMessages::tooManyUnfinished);
    // A full queue is no reason to pause: the subscription stays enabled and tries again at its
    // next interval.
    EXPECT_TRUE(held("big").enabled);
    const auto warned = log->events().back();
    EXPECT_EQ(warned.event, "subscription.check");
    // The same event as for a successful check, but at warning level because admission was cut
    // short; it still tells how many got in.
    EXPECT_EQ(warned.level, LogLevel::warn);
    EXPECT_EQ(warned.extra.at("enqueued"), "2");
    advance(3600s);
    EXPECT_EQ(subscriptionJobs().size(), 10u) << "still full";
}

TEST_F(SubscriptionManagerTest, TheProductionWorkerRunsTimedPollsOffTheSchedulerThread) {
    manager.reset();
    // No poll executor is set here, unlike in makeManager, so the manager runs its timed polls on
    // its own worker.
    SubscriptionManagerOptions options;
    options.clock = wall;
    options.fetcher = feeds.fetcher();
    options.freeSpace = freeSpace;
    manager = SubscriptionManager::create(SubscriptionStore(storeFile()), queue, scheduler, std::move(options));
    manager->add(followed("w"));
    feeds.set("w", feedItems("w", 0, 2));
    feeds.hold();
    manager->startPolling(60s, true);
    scheduler.runDue();  // returns at once: the listing waits on the worker
    ASSERT_TRUE(feeds.waitUntilHeld());
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "no next tick while the poll runs";
    EXPECT_EQ(manager->checkNow("w").errorMessage, Messages::checkRunning);
    feeds.release();
    // Waits in real time for the worker, at most 2,000 times 5 ms, about 10 seconds, so a stuck
    // poll fails the next line instead of hanging.
    for (int i = 0; i < 2000 && manager->completedTimedPolls() == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(manager->completedTimedPolls(), 1);
    EXPECT_EQ(subscriptionJobs().size(), 2u);
    // The next tick is planned only when a poll has ended, so a slow listing cannot let polls pile
    // up.
    EXPECT_EQ(scheduler.pendingCount(), 1u);

    // Stopped while a poll waits on a listing: the listing is called off,
    // the subscription keeps what it had and no tick follows.
    wall->advance(3600s);
    // Held before the scheduler moves, so the poll that is now due is sure to be waiting inside
    // its listing when it is stopped.
    feeds.hold();
    scheduler.advance(60s);
    ASSERT_TRUE(feeds.waitUntilHeld());
    const auto before = held("w");
    // Stops the listing through its token while the feeds are still held; release comes only at
    // the end, so it cannot be what ended the poll.
    manager->stopPolling();
    for (int i = 0; i < 2000 && manager->completedTimedPolls() == 1; ++i) std::this_thread::sleep_for(5ms);
    // A poll that was called off still counts as completed, so a caller waiting for it is not left
    // waiting.
    EXPECT_EQ(manager->completedTimedPolls(), 2);
    // The whole record is compared: the cancelled check has set neither an error nor a new check
    // time.
    EXPECT_EQ(held("w"), before);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    feeds.release();
}

// ---------------------------------------------------------------- pieces

TEST(SubscriptionJobLedgerTest, ReadsWhatItWroteAndTakesABadFileAsEmpty) {
    testkit::TempFolder folder;
    // The ledger's name is derived from the store's by putting "jobs" before the extension, which
    // keeps the two files side by side.
    const fs::path file = SubscriptionJobLedger::besideStore(folder.path() / "subscriptions.json");
    EXPECT_EQ(file.filename(), "subscriptions.jobs.json");
    // A file that does not exist yet reads as an empty ledger, not as an error.
    EXPECT_EQ(SubscriptionJobLedger::read(file), SubscriptionJobLedger{});

    SubscriptionJobLedger ledger;
    ledger.trackedJobs = {{"sub-a-1", "a"}, {"sub-b-2", "b"}};
    // Three more than the limit, so job-0, job-1 and job-2 are dropped as the oldest and job-3 is
    // the first one kept.
    for (std::size_t i = 0; i < SubscriptionJobLedgerLimits::maxAccountedJobIDs + 3; ++i) {
        ledger.markAccounted("job-" + std::to_string(i));
    }
    // Already in the list: marking it again neither makes it longer nor pushes out job-3.
    ledger.markAccounted("job-10");
    EXPECT_EQ(ledger.accountedJobIDs.size(), SubscriptionJobLedgerLimits::maxAccountedJobIDs);
    EXPECT_FALSE(ledger.isAccounted("job-0"));
    EXPECT_TRUE(ledger.isAccounted("job-3"));
    ledger.write(file, posixPrivateFileSystem());
    // Readable and writable by the owner only, with no rights for group or others.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(SubscriptionJobLedger::read(file), ledger);

    // An empty file, text that is no JSON, JSON that is no object, and an object whose fields have
    // the wrong types.
    for (const char* bad : {"", "not json", "[]", R"({"trackedJobs": 5, "accountedJobIDs": {}})"}) {
        testkit::writeFile(file, bad);
        EXPECT_EQ(SubscriptionJobLedger::read(file), SubscriptionJobLedger{}) << bad;
    }
}

TEST(StatvfsFreeSpaceProviderTest, AnswersForTheNearestExistingFolder) {
    testkit::TempFolder folder;
    const StatvfsFreeSpaceProvider provider;
    const auto here = provider.availableBytes(folder.path());
    ASSERT_TRUE(here);
    EXPECT_GE(*here, 0);
    testkit::writeFile(folder.path() / "file.bin", "x");
    constexpr std::int64_t slack = 256 * 1024 * 1024;  // other writers meanwhile
    // A folder not made yet, a path that is a file, and a path with dot segments through missing
    // folders must all be answered from the volume that holds the temporary folder.
    for (const fs::path& path : {folder.path() / "not" / "yet" / "made", folder.path() / "file.bin",
                                 folder.path() / "not" / ".." / "made" / "."}) {
        const auto answer = provider.availableBytes(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_LT(std::abs(*answer - *here), slack) << path;
    }
    // An empty path has no existing folder to fall back on, so the answer is unknown.
    EXPECT_FALSE(provider.availableBytes(""));
}

TEST(StatvfsFreeSpaceProviderTest, AFullVolumeReadsAsNoRoomNotAsUnknown) {
    testkit::TempFolder folder;
    // Mounting may be refused, for instance without the needed rights, and then the test is
    // skipped.
    auto mount = testkit::StorageTestMount::tmpfs(folder.path() / "small", "size=1m");
    if (!mount.mounted()) GTEST_SKIP() << mount.error();
    const StatvfsFreeSpaceProvider provider;
    const auto empty = provider.availableBytes(folder.path() / "small" / "Downloads");
    ASSERT_TRUE(empty);
    // "Downloads" does not exist, so the answer comes from its parent, the mounted volume of 1
    // MiB. Going one folder too far up would give the figure of the surrounding volume.
    EXPECT_EQ(*empty, 1024 * 1024);
    {
        std::ofstream fill(folder.path() / "small" / "fill.bin", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        // Offers up to 2 MiB to a volume of 1 MiB and ends when a write fails. The block around it
        // closes the file before the space is measured.
        for (int i = 0; i < 32 && fill; ++i) fill.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // A present value of 0, not an absent one: an unknown figure never stops a check, so reporting
    // a full disk as unknown would let downloads go on.
    EXPECT_EQ(provider.availableBytes(folder.path() / "small"), std::optional<std::int64_t>(0));
}

TEST_F(SubscriptionManagerTest, AnEditAppliesOnlyWhatTheUserChangedOverWhatChecksDidMeanwhile) {
    manager->add(followed("edit"));
    manager->add(followed("other"));
    // The editor's copy, taken before the checks.
    const MediaSubscription opened = held("edit");
    feeds.set("edit", feedItems("edit", 0, 3));
    ASSERT_FALSE(manager->checkNow("edit").errorMessage);
    // Low disk space pauses it at the next check.
    freeSpace->set(GiB);
    wall->advance(1s);
    ASSERT_TRUE(manager->checkNow("edit").pausedForStorageQuota);
    const MediaSubscription checked = held("edit");
    ASSERT_EQ(checked.knownItemIDs().size(), 3u);
    ASSERT_FALSE(checked.enabled);

    // Based on the copy from before the checks, so it still says enabled, knows no items and has
    // no check time. Written back whole, it would undo what the checks recorded.
    MediaSubscription renamed = opened;
    renamed.title = "Renamed";
    // The edit is the difference between the two arguments. Only the title differs, so only the
    // title is laid over the current record; the old enabled flag equals the one opened and is
    // therefore no wish to resume.
    const MediaSubscription stored = manager->applyEdit(opened, renamed);
    EXPECT_EQ(stored.title, "Renamed");
    EXPECT_EQ(stored.knownItemIDs(), checked.knownItemIDs());
    EXPECT_EQ(stored.lastCheckedAt, checked.lastCheckedAt);
    EXPECT_FALSE(stored.enabled);
    EXPECT_EQ(stored.lastError, SubscriptionLimits::storageQuotaReachedMessage);
    restart();
    // Read back after a restart, so the merged record was saved and not just returned.
    EXPECT_EQ(held("edit"), stored);

    // Turned on by the user, it is on and the storage error goes.
    const MediaSubscription paused = held("edit");
    MediaSubscription resumed = paused;
    resumed.enabled = true;
    // Here the flag goes from false to true between the copies, which makes it the user's own
    // change. The edited copy still carries the storage error, so the merge itself has to clear
    // it.
    const MediaSubscription on = manager->applyEdit(paused, resumed);
    EXPECT_TRUE(on.enabled);
    EXPECT_EQ(on.lastError, std::nullopt);
    EXPECT_EQ(on.knownItemIDs().size(), 3u);

    // The checks of a whole record still hold for the merged one.
    const auto refusal = [&](const MediaSubscription& from, const MediaSubscription& to) -> std::string {
        try {
            manager->applyEdit(from, to);
        } catch (const EngineError& error) {
            return error.message();
        }
        return "";
    };
    MediaSubscription taken = on;
    taken.feedURL = held("other").feedURL;
    EXPECT_EQ(refusal(on, taken), Messages::feedInUse);
    MediaSubscription blank = on;
    // A single space counts as no title.
    blank.title = " ";
    EXPECT_EQ(refusal(on, blank), SubscriptionMessages::title);
    manager->remove("edit");
    EXPECT_EQ(refusal(on, renamed), Messages::notFound);
}

TEST_F(SubscriptionManagerTest, TheOwnerHearsOfEveryTimedPoll) {
    manager->add(followed("heard"));
    feeds.set("heard", feedItems("heard", 0, 1));
    manager->startPolling(60s, true);
    scheduler.runDue();
    EXPECT_EQ(timedPollsHeard.load(), 1);
    advance(60s);
    // The subscription was checked a minute ago and is not due, yet the owner is told of this poll
    // as well.
    EXPECT_EQ(timedPollsHeard.load(), 2);
    manager->stopPolling();
}

}  // namespace
}  // namespace tavro
