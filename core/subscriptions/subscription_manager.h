#pragma once
// The followed channels and playlists while the application runs: the one
// owner of the subscriptions, their edits under the limits, the charging of
// finished downloads against the storage caps, the check of one
// subscription for new items and the timed polls of every due one.
//
// A serialised object: one lock guards the state. It is released around
// every call into the job queue, the free-space probe and the listing of a
// feed (a yt-dlp run), so an edit or a second check is never held up by a
// slow listing; after each such call the subscription is looked up by id
// again. A subscription whose check is running is not checked a second time
// alongside: that check answers "A check for this subscription is already
// running." and a poll passes the subscription over.
//
// Edits (add, update, remove, the global cap) are written to the store first
// and adopted only once written; what checks and charging change is adopted
// first and written on a best-effort basis. The jobs a check queued and
// those already charged are kept in the job ledger beside the store, so a
// restart neither forgets nor double-charges them.
//
// Timed polls run on the scheduler (the application's runs on the boot-time
// clock, so an interval keeps counting through a suspend): each tick hands
// one poll to the poll executor and the next tick is set once that poll has
// ended, so two timed polls never overlap.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/collection_item.h"
#include "core/model/media_subscription.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/queue/ipc_download_limits.h"
#include "core/queue/job_queue.h"
#include "core/runtime/log_sink.h"
#include "core/runtime/monitor.h"
#include "core/runtime/scheduler.h"
#include "core/subscriptions/free_space_provider.h"
#include "core/subscriptions/serial_worker.h"
#include "core/subscriptions/subscription_check_result.h"
#include "core/subscriptions/subscription_job_ledger.h"
#include "core/subscriptions/subscription_snapshot.h"
#include "core/subscriptions/subscription_store.h"
#include "core/util/clock.h"
#include "core/util/url.h"

namespace tavro {

namespace SubscriptionManagerMessages {
inline constexpr std::string_view duplicateIdentifier = "A subscription with this identifier already exists.";
inline constexpr std::string_view duplicateFeed = "A subscription for this channel or playlist already exists.";
inline constexpr std::string_view notFound = "Subscription not found.";
inline constexpr std::string_view feedInUse = "Another subscription already uses this channel or playlist URL.";
inline constexpr std::string_view checkRunning = "A check for this subscription is already running.";
inline constexpr std::string_view invalidURL = "Invalid subscription URL.";
inline constexpr std::string_view removed = "Subscription was removed.";
inline constexpr std::string_view checked = "Checked subscription";
}  // namespace SubscriptionManagerMessages

namespace SubscriptionPollingLimits {
// The shortest time between two timed polls.
inline constexpr std::chrono::seconds minimumTick{1};
// What the application asks for.
inline constexpr std::chrono::seconds applicationTick{60};
}  // namespace SubscriptionPollingLimits

// Lists a channel's or playlist's items; throws what the listing throws.
using SubscriptionFetcher = std::function<std::vector<CollectionItem>(const Url& feed, std::stop_token token)>;
// Runs one timed poll somewhere other than the scheduler's thread.
using PollExecutor = std::function<void(std::function<void()> poll)>;

struct SubscriptionManagerOptions {
    // The application's default output folder; no check reads it (the
    // storage test asks the queue for the subscription's folder).
    std::filesystem::path defaultOutputDirectory;
    // Free space below which checks stop; negative counts as 0, and 0 turns
    // the free-space test off.
    std::int64_t minimumFreeBytes = SubscriptionLimits::defaultMinimumFreeBytes;
    // The clock of checks and polls; null: the system clock.
    std::shared_ptr<const WallClock> clock;
    // Null: the queue's listing for subscriptions (fetchCollectionPreview).
    SubscriptionFetcher fetcher;
    // Null: statvfs.
    std::shared_ptr<const FreeSpaceProvider> freeSpace;
    // Null: no events are written.
    std::shared_ptr<LogSink> diagnostics;
    // The caps every admission of a check's items counts against.
    IPCDownloadLimits admissionLimits;
    // The job ledger; absent: "subscriptions.jobs.json" beside the store.
    std::optional<std::filesystem::path> ledgerFile;
    // The ledger's file calls; null: POSIX.
    std::shared_ptr<const PrivateFileSystem> fileSystem;
    // Null: a worker thread of the manager's own.
    PollExecutor pollExecutor;
    // Called after each timed poll, without the lock and on the poll's
    // thread, so the owner can take the new snapshot. Null: nobody listens.
    std::function<void()> onTimedPollEnded;
};

class SubscriptionManager : public std::enable_shared_from_this<SubscriptionManager> {
    struct Construction {};

public:
    // Reads nothing and starts nothing. `scheduler` runs the polling ticks
    // and must outlive the manager; its ticks hold the manager weakly.
    static std::shared_ptr<SubscriptionManager> create(SubscriptionStore store, std::shared_ptr<JobQueue> queue,
                                                       Scheduler& scheduler, SubscriptionManagerOptions options = {});
    SubscriptionManager(Construction, SubscriptionStore store, std::shared_ptr<JobQueue> queue, Scheduler& scheduler,
                        SubscriptionManagerOptions options);
    // Stops polling and waits for a timed poll that is running (it is asked
    // to stop and ends after its current step).
    ~SubscriptionManager();

    SubscriptionManager(const SubscriptionManager&) = delete;
    SubscriptionManager& operator=(const SubscriptionManager&) = delete;

    // Reads the store every time, replacing what is held (also unwritten
    // changes). Throws the store's errors and changes nothing then.
    SubscriptionSnapshot load();
    // What is held, after reading the store once if it was not read yet (a
    // failed read is tried again next time).
    SubscriptionSnapshot snapshot();
    std::vector<MediaSubscription> subscriptions();
    void setDefaultOutputDirectory(const std::filesystem::path& folder);
    std::filesystem::path defaultOutputDirectory() const;

    // Edits from the subscriptions editor. Each throws the store's read
    // error, the record's validation error, EngineError badManifest with a
    // SubscriptionManagerMessages sentence, or the store's write error; a
    // failed write changes nothing held.
    MediaSubscription add(const MediaSubscription& subscription);
    // Replaces the stored record as a whole, its history and totals included.
    MediaSubscription update(const MediaSubscription& subscription);
    // The editor's save of a stored subscription: applies to the record as
    // it is now only the editable fields (title, feed, enabled, interval,
    // selection, output, category, destination, items per poll, cap) in
    // which `edited` differs from `opened`, the record the editor started
    // from; what a check changed meanwhile (history, totals, last check,
    // last error, a pause by a storage limit) stands. The storage-limit
    // error goes when the result is enabled. Throws as update(); answers the
    // stored record.
    MediaSubscription applyEdit(const MediaSubscription& opened, const MediaSubscription& edited);
    // An id not stored is no error and writes nothing.
    void remove(const std::string& id);
    void setGlobalMaxTotalBytes(std::optional<std::int64_t> bytes);

    // Charges the finished downloads the checks queued to their
    // subscriptions, once each, and pauses subscriptions over their cap or
    // all of them over the global cap. Never throws.
    void syncCompletedDownloads();

    // Checks one subscription: settles earlier jobs, tests the storage
    // limits and the free space, lists the feed, tests again, and hands the
    // items to the queue, which admits at most maxItemsPerPoll new ones.
    // Never throws: every failure is in the result. `token` stops the
    // listing.
    SubscriptionCheckResult checkNow(const std::string& id, std::stop_token token = {});
    // Checks every due subscription (enabled, interval run out, no check of
    // it running), one after another in list order; stops between checks
    // once `token` is stopped.
    std::vector<SubscriptionCheckResult> pollDueSubscriptions(std::stop_token token = {});

    // Polls every `tick` (at least 1 s) on the scheduler, first at once when
    // asked; replaces an earlier polling loop.
    void startPolling(std::chrono::nanoseconds tick = SubscriptionPollingLimits::applicationTick,
                      bool pollImmediately = true);
    // Ends the loop; a timed poll that is running starts no further check.
    void stopPolling();
    bool isPolling() const;

    // How many timed polls ran to their end.
    std::int64_t completedTimedPolls() const;

private:
    struct State {
        SubscriptionSnapshot current;
        bool hasLoaded = false;
        std::filesystem::path defaultOutputDirectory;
        std::set<std::string> checkingIDs;
        SubscriptionJobLedger ledger;
        bool ledgerRead = false;
        // Polling: a generation renewed by every start and stop, so a tick
        // or poll of an earlier loop does nothing.
        std::uint64_t pollingGeneration = 0;
        bool polling = false;
        std::chrono::nanoseconds tick{0};
        Scheduler::TaskId tickTask = 0;
        std::stop_source timedPollStop;
        std::int64_t completedTimedPolls = 0;
    };
    using Locked = Monitor<State>::Locked;

    bool lenientLoad(Locked& state);
    void strictLoad(Locked& state);
    void readLedger(Locked& state);
    void writeSnapshotLeniently(Locked& state);
    void writeLedgerLeniently(Locked& state);
    void syncCompletedDownloads(Locked& state);
    std::optional<std::string> storageQuotaViolation(Locked& state, const MediaSubscription& subscription);
    void log(LogLevel level, std::string_view event, std::optional<std::string> code, std::string message,
             std::map<std::string, std::string> extra) const;
    std::chrono::system_clock::time_point now() const;

    void scheduleTick(Locked& state, std::chrono::nanoseconds delay);
    void onTick(std::uint64_t generation);
    void runTimedPoll(std::uint64_t generation, std::stop_token token);

    SubscriptionStore store_;
    std::shared_ptr<JobQueue> queue_;
    Scheduler& scheduler_;
    const std::int64_t minimumFreeBytes_;
    std::shared_ptr<const WallClock> clock_;
    SubscriptionFetcher fetcher_;
    std::shared_ptr<const FreeSpaceProvider> freeSpace_;
    std::shared_ptr<LogSink> diagnostics_;
    IPCDownloadLimits admissionLimits_;
    std::filesystem::path ledgerFile_;
    std::shared_ptr<const PrivateFileSystem> fileSystem_;
    PollExecutor pollExecutor_;
    std::function<void()> onTimedPollEnded_;
    mutable Monitor<State> monitor_;
    // Declared last: destroyed (and joined) first, while the rest stands.
    std::unique_ptr<SerialWorker> worker_;
};

}  // namespace tavro
