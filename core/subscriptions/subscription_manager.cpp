// The manager's ownership of the subscriptions: loading, the editor's
// edits, and the charging of finished downloads against the storage caps.

#include "core/subscriptions/subscription_manager.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core/model/engine_error.h"

namespace tavro {
namespace {

EngineError refusal(std::string_view sentence) { return EngineError::badManifest(std::string(sentence)); }

// Searches whichever snapshot it is given: edits pass their working copy, so writing through the
// pointer leaves the held state alone until the save has succeeded.
MediaSubscription* find(SubscriptionSnapshot& snapshot, const std::string& id) {
    for (auto& subscription : snapshot.subscriptions) {
        if (subscription.id == id) return &subscription;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<SubscriptionManager> SubscriptionManager::create(SubscriptionStore store,
                                                                 std::shared_ptr<JobQueue> queue,
                                                                 Scheduler& scheduler,
                                                                 SubscriptionManagerOptions options) {
    // The manager must be owned by a shared pointer, because its ticks and timed polls reach it
    // through weak_from_this.
    return std::make_shared<SubscriptionManager>(Construction{}, std::move(store), std::move(queue), scheduler,
                                                 std::move(options));
}

SubscriptionManager::SubscriptionManager(Construction, SubscriptionStore store, std::shared_ptr<JobQueue> queue,
                                         Scheduler& scheduler, SubscriptionManagerOptions options)
    : store_(std::move(store)),
      queue_(std::move(queue)),
      scheduler_(scheduler),
      minimumFreeBytes_(std::max<std::int64_t>(options.minimumFreeBytes, 0)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<SystemWallClock>()),
      fetcher_(std::move(options.fetcher)),
      freeSpace_(options.freeSpace ? std::move(options.freeSpace) : std::make_shared<StatvfsFreeSpaceProvider>()),
      diagnostics_(std::move(options.diagnostics)),
      admissionLimits_(options.admissionLimits),
      ledgerFile_(options.ledgerFile ? *options.ledgerFile : SubscriptionJobLedger::besideStore(store_.url())),
      fileSystem_(std::move(options.fileSystem)),
      pollExecutor_(std::move(options.pollExecutor)),
      onTimedPollEnded_(std::move(options.onTimedPollEnded)) {
    if (!fetcher_) {
        // The queue outlives no check that uses it: the manager holds it.
        fetcher_ = [queue = queue_](const Url& feed, std::stop_token token) {
            return queue->fetchCollectionPreview(feed, std::move(token));
        };
    }
    // Without an executor from the options, timed polls run on a worker of the manager's own. The
    // lambda holds a bare pointer to it, which is valid because the manager owns both.
    if (!pollExecutor_) {
        worker_ = std::make_unique<SerialWorker>();
        pollExecutor_ = [worker = worker_.get()](std::function<void()> poll) { worker->post(std::move(poll)); };
    }
    monitor_.lock()->defaultOutputDirectory = options.defaultOutputDirectory;
}

// Polling is stopped first, so a running poll sees its token and ends sooner, and the wait for the
// worker is short. If that poll held the last reference, this runs on the worker's own thread, a
// case SerialWorker's destructor handles by not waiting for itself.
SubscriptionManager::~SubscriptionManager() {
    stopPolling();
    // The worker joins its running poll; the poll holds no reference to the
    // manager past this point (its weak reference no longer locks).
    worker_.reset();
}

// ---------------------------------------------------------------- loading

void SubscriptionManager::readLedger(Locked& state) {
    // The file is read once; after that the ledger in memory counts. Reading again would lose
    // changes whose write failed.
    if (state->ledgerRead) return;
    state->ledger = SubscriptionJobLedger::read(ledgerFile_);
    state->ledgerRead = true;
}

// Used where an unreadable store must not stop the work. On failure the state in memory stays as
// it was and hasLoaded stays false, so the next call tries again.
bool SubscriptionManager::lenientLoad(Locked& state) {
    readLedger(state);
    if (state->hasLoaded) return true;
    try {
        state->current = store_.load();
        state->hasLoaded = true;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Used by the edits, which save the whole snapshot. The throw from an unreadable store ends the
// edit before it can overwrite that file with a list that lacks the stored subscriptions.
void SubscriptionManager::strictLoad(Locked& state) {
    readLedger(state);
    if (state->hasLoaded) return;
    state->current = store_.load();
    state->hasLoaded = true;
}

// Reads the store even when it is already loaded, replacing what is in memory, including changes a
// lenient write failed to save. The local copy means a throw leaves the held state untouched.
SubscriptionSnapshot SubscriptionManager::load() {
    auto state = monitor_.lock();
    readLedger(state);
    SubscriptionSnapshot read = store_.load();
    state->current = read;
    state->hasLoaded = true;
    return read;
}

SubscriptionSnapshot SubscriptionManager::snapshot() {
    auto state = monitor_.lock();
    lenientLoad(state);
    return state->current;
}

std::vector<MediaSubscription> SubscriptionManager::subscriptions() {
    auto state = monitor_.lock();
    lenientLoad(state);
    return state->current.subscriptions;
}

void SubscriptionManager::setDefaultOutputDirectory(const std::filesystem::path& folder) {
    monitor_.lock()->defaultOutputDirectory = folder;
}

std::filesystem::path SubscriptionManager::defaultOutputDirectory() const {
    return monitor_.with([](State& state) { return state.defaultOutputDirectory; });
}

void SubscriptionManager::writeSnapshotLeniently(Locked& state) {
    try {
        store_.save(state->current);
    } catch (const std::exception&) {
        // Kept in memory until the next write or load.
    }
}

void SubscriptionManager::writeLedgerLeniently(Locked& state) {
    try {
        state->ledger.write(ledgerFile_, fileSystem_ ? *fileSystem_ : posixPrivateFileSystem());
    } catch (const std::exception&) {
        // Kept in memory; the next change writes it again.
    }
}

// ---------------------------------------------------------------- edits

MediaSubscription SubscriptionManager::add(const MediaSubscription& subscription) {
    auto state = monitor_.lock();
    strictLoad(state);
    subscription.validate();
    const auto& held = state->current.subscriptions;
    if (held.size() >= SubscriptionLimits::maxSubscriptions) throw refusal(tooManySubscriptionsMessage());
    // Ids are compared before feeds, so a subscription that repeats both is refused for its
    // identifier.
    for (const auto& other : held) {
        if (other.id == subscription.id) throw refusal(SubscriptionManagerMessages::duplicateIdentifier);
    }
    for (const auto& other : held) {
        if (other.feedURL == subscription.feedURL) throw refusal(SubscriptionManagerMessages::duplicateFeed);
    }
    // The edits share this order: change a copy, save it, then make it current. If the save
    // throws, memory still holds the state from before the edit.
    SubscriptionSnapshot next = state->current;
    next.subscriptions.push_back(subscription);
    store_.save(next);
    state->current = std::move(next);
    return subscription;
}

// Replaces the whole record, including the byte count and the last error the caller passes in.
// applyEdit is the one that keeps what checks and charging changed in the meantime.
MediaSubscription SubscriptionManager::update(const MediaSubscription& subscription) {
    auto state = monitor_.lock();
    strictLoad(state);
    subscription.validate();
    SubscriptionSnapshot next = state->current;
    MediaSubscription* stored = find(next, subscription.id);
    if (!stored) throw refusal(SubscriptionManagerMessages::notFound);
    for (const auto& other : next.subscriptions) {
        if (other.id != subscription.id && other.feedURL == subscription.feedURL) {
            throw refusal(SubscriptionManagerMessages::feedInUse);
        }
    }
    *stored = subscription;
    store_.save(next);
    state->current = std::move(next);
    return subscription;
}

// Merges three versions: a field the user changed between opened and edited is taken, and the rest
// stays as stored now. If bytesDownloaded was 300 on opening and is 500 now, 500 stays. If a quota
// pause switched the subscription off while the editor was open and the user did not touch
// enabled, it stays off.
MediaSubscription SubscriptionManager::applyEdit(const MediaSubscription& opened, const MediaSubscription& edited) {
    auto state = monitor_.lock();
    strictLoad(state);
    SubscriptionSnapshot next = state->current;
    MediaSubscription* stored = find(next, edited.id);
    if (!stored || opened.id != edited.id) throw refusal(SubscriptionManagerMessages::notFound);
    MediaSubscription merged = *stored;
    const auto take = [&](auto MediaSubscription::*field) {
        if (!(edited.*field == opened.*field)) merged.*field = edited.*field;
    };
    take(&MediaSubscription::title);
    take(&MediaSubscription::feedURL);
    take(&MediaSubscription::enabled);
    take(&MediaSubscription::pollIntervalSeconds);
    take(&MediaSubscription::selection);
    take(&MediaSubscription::output);
    take(&MediaSubscription::categoryId);
    take(&MediaSubscription::destination);
    take(&MediaSubscription::maxItemsPerPoll);
    take(&MediaSubscription::maxTotalBytes);
    // Enabling again clears the quota sentence but not other errors. If the limit is still
    // reached, the next check pauses the subscription once more.
    if (merged.enabled && merged.lastError == SubscriptionLimits::storageQuotaReachedMessage) merged.lastError.reset();
    // Validated after merging, since fields valid in each version may not be valid together.
    merged.validate();
    for (const auto& other : next.subscriptions) {
        if (other.id != merged.id && other.feedURL == merged.feedURL) {
            throw refusal(SubscriptionManagerMessages::feedInUse);
        }
    }
    *stored = merged;
    store_.save(next);
    state->current = std::move(next);
    return merged;
}

void SubscriptionManager::remove(const std::string& id) {
    auto state = monitor_.lock();
    strictLoad(state);
    SubscriptionSnapshot next = state->current;
    const auto removed = std::erase_if(next.subscriptions, [&](const MediaSubscription& s) { return s.id == id; });
    // An unknown id is no error and writes nothing.
    if (removed == 0) return;
    store_.save(next);
    state->current = std::move(next);
    // The ledger is changed only after the save succeeded, so a failed removal keeps its jobs
    // chargeable. Without these entries, jobs of the removed subscription that finish later are
    // not charged.
    const auto untracked = std::erase_if(state->ledger.trackedJobs, [&](const auto& entry) { return entry.second == id; });
    if (untracked > 0) writeLedgerLeniently(state);
}

// An absent value lifts the cap. Nothing is paused here: a lower cap takes effect at the next
// check, or at a sync that has tracked jobs to settle.
void SubscriptionManager::setGlobalMaxTotalBytes(std::optional<std::int64_t> bytes) {
    auto state = monitor_.lock();
    strictLoad(state);
    SubscriptionSnapshot next = state->current;
    next.globalMaxTotalBytes = bytes;
    store_.save(next);
    state->current = std::move(next);
}

// ---------------------------------------------------------------- charging

void SubscriptionManager::syncCompletedDownloads() {
    auto state = monitor_.lock();
    syncCompletedDownloads(state);
}

// Settles each tracked job by its row in the queue: unfinished jobs stay tracked, failed or
// vanished ones are dropped uncharged, and finished ones are charged once. The lock is released
// while the rows are read, so callers must not keep pointers into the snapshot across this call.
void SubscriptionManager::syncCompletedDownloads(Locked& state) {
    lenientLoad(state);
    if (state->ledger.trackedJobs.empty()) return;

    // Only the jobs tracked before the rows are read are settled: a job a
    // check queues meanwhile may be missing from them without being gone.
    const std::vector<std::pair<std::string, std::string>> tracked(state->ledger.trackedJobs.begin(),
                                                                   state->ledger.trackedJobs.end());
    const std::vector<JobSummary> rows = state.unlocked([&] { return queue_->list(false); });
    // The map points into rows, which must stay alive and unchanged through the loop.
    std::unordered_map<std::string, const JobSummary*> byId;
    for (const auto& row : rows) byId[row.jobId] = &row;  // a later row of one id wins

    bool snapshotChanged = false;
    bool ledgerChanged = false;
    for (const auto& [jobId, subscriptionId] : tracked) {
        // Untracked meanwhile (its subscription was removed).
        if (!state->ledger.trackedJobs.contains(jobId)) continue;
        const auto found = byId.find(jobId);
        // The job was tracked before the rows were read, so its absence means the queue no longer
        // has it. Keeping it would leave an entry that never settles.
        if (found == byId.end()) {
            state->ledger.trackedJobs.erase(jobId);
            ledgerChanged = true;
            continue;
        }
        const JobSummary& row = *found->second;
        switch (row.state) {
        case JobSummary::State::queued:
        case JobSummary::State::running:
        case JobSummary::State::paused:
        case JobSummary::State::waiting:
        case JobSummary::State::scheduled:
            continue;
        case JobSummary::State::error:
            state->ledger.trackedJobs.erase(jobId);
            ledgerChanged = true;
            continue;
        case JobSummary::State::done:
            break;
        }
        state->ledger.trackedJobs.erase(jobId);
        ledgerChanged = true;
        // A job can be both tracked and already charged, for instance after a check tracks its id
        // again; the entry is dropped and the bytes are not added twice.
        if (state->ledger.isAccounted(jobId)) continue;
        // Without a known size of at least 1 byte there is nothing to charge, and the job is not
        // remembered as charged either.
        if (!row.fileBytes || *row.fileBytes < 1) continue;
        state->ledger.markAccounted(jobId);
        MediaSubscription* subscription = find(state->current, subscriptionId);
        if (!subscription) continue;
        // The addition stops at the largest value: with room for 10 more bytes, a file of 25 adds
        // 10.
        const std::int64_t room = std::numeric_limits<std::int64_t>::max() - subscription->bytesDownloaded;
        subscription->bytesDownloaded += std::min(*row.fileBytes, room);
        snapshotChanged = true;
        // A cap can be overrun by the download that reaches it: with a cap of 1000, 900 bytes held
        // and a file of 150, the count becomes 1050 and the subscription is paused.
        if (subscription->maxTotalBytes && subscription->bytesDownloaded >= *subscription->maxTotalBytes) {
            subscription->enabled = false;
            subscription->lastError = std::string(SubscriptionLimits::storageQuotaReachedMessage);
        }
    }

    auto& snapshot = state->current;
    // Charging one subscription can fill the cap they all share, so the sum is taken after the
    // loop, with the same stop at the largest value as in storageQuotaViolation.
    if (snapshot.globalMaxTotalBytes && !snapshot.subscriptions.empty()) {
        std::int64_t sum = 0;
        for (const auto& subscription : snapshot.subscriptions) {
            sum = subscription.bytesDownloaded > std::numeric_limits<std::int64_t>::max() - sum
                      ? std::numeric_limits<std::int64_t>::max()
                      : sum + subscription.bytesDownloaded;
        }
        if (sum >= *snapshot.globalMaxTotalBytes) {
            for (auto& subscription : snapshot.subscriptions) {
                // Those already off keep their own lastError, and a later sync that finds them all
                // off causes no needless write.
                if (!subscription.enabled) continue;
                subscription.enabled = false;
                subscription.lastError = std::string(SubscriptionLimits::storageQuotaReachedMessage);
                snapshotChanged = true;
            }
        }
    }
    // The snapshot first: a charge written there and not yet in the ledger
    // is the safer half to lose (the job is charged again, never missed).
    if (snapshotChanged) writeSnapshotLeniently(state);
    if (ledgerChanged) writeLedgerLeniently(state);
}

}  // namespace tavro
