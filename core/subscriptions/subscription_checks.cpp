// The manager's checks for new items, its polls of every due subscription
// and the timed polling loop on the scheduler.

#include <limits>
#include <utility>

#include "core/model/engine_error.h"
#include "core/model/probe_format_limits.h"
#include "core/subscriptions/subscription_manager.h"
#include "core/util/cancellation.h"

namespace tavro {
namespace {

namespace Messages = SubscriptionManagerMessages;

// The pointer leads into the snapshot's vector, so it holds only while the lock is kept and the
// list is unchanged. Callers search again after each stretch without the lock, when an edit may
// have replaced the whole snapshot.
MediaSubscription* find(SubscriptionSnapshot& snapshot, const std::string& id) {
    for (auto& subscription : snapshot.subscriptions) {
        if (subscription.id == id) return &subscription;
    }
    return nullptr;
}

SubscriptionCheckResult outcome(const std::string& id, std::chrono::system_clock::time_point checkedAt,
                                std::string_view message) {
    SubscriptionCheckResult result;
    result.subscriptionId = id;
    result.checkedAt = checkedAt;
    result.errorMessage = std::string(message);
    return result;
}

// Rounds down, so a check at 12.9 s is stored as 12 s. The returned result keeps the clock's full
// precision.
std::chrono::sys_seconds wholeSeconds(std::chrono::system_clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t);
}

}  // namespace

std::chrono::system_clock::time_point SubscriptionManager::now() const { return clock_->now(); }

void SubscriptionManager::log(LogLevel level, std::string_view event, std::optional<std::string> code,
                              std::string message, std::map<std::string, std::string> extra) const {
    if (!diagnostics_) return;
    LogEvent record;
    record.ts = now();
    record.level = level;
    record.event = std::string(event);
    record.code = std::move(code);
    record.message = std::move(message);
    record.extra = std::move(extra);
    diagnostics_->log(record);
}

// Tests the subscription's own cap, then the global one, then the free disk space, and gives the
// sentence for the first limit met. Reaching a cap is enough: 1000 bytes against a cap of 1000
// stops the check. The disk test releases the lock, so callers must pass a copy of the
// subscription and look up their pointers into the snapshot again afterwards.
std::optional<std::string> SubscriptionManager::storageQuotaViolation(Locked& state,
                                                                      const MediaSubscription& subscription) {
    const std::string reached(SubscriptionLimits::storageQuotaReachedMessage);
    if (subscription.maxTotalBytes && subscription.bytesDownloaded >= *subscription.maxTotalBytes) return reached;
    const auto& snapshot = state->current;
    if (snapshot.globalMaxTotalBytes) {
        std::int64_t sum = 0;
        for (const auto& held : snapshot.subscriptions) {
            // Adds without overflow by stopping at the largest value: with 5 left below the
            // maximum, a count of 10 gives the maximum, not a negative sum that would pass under
            // the cap.
            sum = held.bytesDownloaded > std::numeric_limits<std::int64_t>::max() - sum
                      ? std::numeric_limits<std::int64_t>::max()
                      : sum + held.bytesDownloaded;
        }
        if (sum >= *snapshot.globalMaxTotalBytes) return reached;
    }
    // A minimum of 0 turns the disk test off. With a minimum of 500, 499 free bytes stop the check
    // and 500 let it go on.
    if (minimumFreeBytes_ >= 1) {
        const auto available = state.unlocked([&] {
            const auto folder = queue_->destinationDirectoryForSubscription(subscription.categoryId,
                                                                            subscription.destination);
            return freeSpace_->availableBytes(folder);
        });
        // An unknown figure never stops a check.
        if (available && *available >= 0 && *available < minimumFreeBytes_) return reached;
    }
    return std::nullopt;
}

// Runs one check in stages: charge finished jobs, test the limits, list the feed, test the limits
// again, queue the items, record the outcome. The lock is released for the disk test, the listing
// and the queueing, so the subscription may be edited or removed between stages, and each stage
// finds it anew.
SubscriptionCheckResult SubscriptionManager::checkNow(const std::string& id, std::stop_token token) {
    auto state = monitor_.lock();
    lenientLoad(state);
    syncCompletedDownloads(state);
    const auto checkedAt = now();

    // Tested after the sync, which may release the lock. From here to the insert the lock stays
    // held, so two callers cannot both find the id free.
    if (state->checkingIDs.contains(id)) return outcome(id, checkedAt, Messages::checkRunning);
    const MediaSubscription* held = find(state->current, id);
    if (!held) return outcome(id, checkedAt, Messages::notFound);

    state->checkingIDs.insert(id);
    // Destroyed before `state`, so the id leaves the set under the lock on
    // every way out, a throw included.
    struct Checking {
        Locked& state;
        const std::string& id;
        ~Checking() { state->checkingIDs.erase(id); }
    } checking{state, id};

    // Marks the subscription as paused by a storage limit, if still held.
    const auto pauseForStorage = [&](const std::string& message) {
        if (MediaSubscription* subscription = find(state->current, id)) {
            // No check turns this back on; that takes an edit. The sentence stored below must stay
            // the exact quota message, because applyEdit compares against it to clear the error.
            subscription->enabled = false;
            subscription->lastCheckedAt = wholeSeconds(checkedAt);
            subscription->lastError = message;
            writeSnapshotLeniently(state);
        }
    };

    // The subscription is copied because an edit made while the disk test has released the lock
    // would leave the pointer dangling.
    if (auto violation = storageQuotaViolation(state, MediaSubscription(*held))) {
        pauseForStorage(*violation);
        log(LogLevel::warn, "subscription.quotaPaused", "storageQuotaReached", *violation, {{"subscriptionId", id}});
        auto result = outcome(id, checkedAt, *violation);
        result.pausedForStorageQuota = true;
        return result;
    }

    // The id was found at the start, so a miss here means it was removed during the disk test, and
    // the caller is told so with a message other than notFound.
    MediaSubscription* current = find(state->current, id);
    if (!current) return outcome(id, checkedAt, Messages::removed);
    const auto feed = Url::parse(current->feedURL);
    if (!feed) {
        current->lastCheckedAt = wholeSeconds(checkedAt);
        current->lastError = std::string(Messages::invalidURL);
        writeSnapshotLeniently(state);
        return outcome(id, checkedAt, Messages::invalidURL);
    }

    // The listing runs yt-dlp: never with the lock held.
    std::vector<CollectionItem> items;
    // Exceptions become text inside the unlocked stretch, so the code after it handles failures
    // with the lock held again. Only an EngineError sets a code, and only a failure with a code is
    // logged; the others show in lastError and the result.
    std::optional<std::string> failure;
    std::optional<std::string> failureCode;
    state.unlocked([&] {
        try {
            items = fetcher_(*feed, token);
        } catch (const EngineError& error) {
            failure = ProbeFormats::safeMessage(error);
            failureCode = error.code();
        } catch (const std::exception& error) {
            failure = ProbeFormats::safeMessage(error);
        } catch (...) {
            failure = ProbeFormats::safeMessage(std::current_exception());
        }
    });
    // A stop matters here only if the listing failed. One that returned its items before noticing
    // the stop goes on to be queued and recorded.
    if (failure && token.stop_requested()) {
        // Called off (polling stopped, the application quitting): the feed
        // did not fail, so nothing is recorded against it.
        return outcome(id, checkedAt, *failure);
    }
    if (failure) {
        if (MediaSubscription* subscription = find(state->current, id)) {
            subscription->lastCheckedAt = wholeSeconds(checkedAt);
            subscription->lastError = *failure;
            writeSnapshotLeniently(state);
        }
        if (failureCode) log(LogLevel::warn, "subscription.error", failureCode, *failure, {{"subscriptionId", id}});
        return outcome(id, checkedAt, *failure);
    }

    const auto fetched = static_cast<std::int64_t>(items.size());
    const MediaSubscription* latest = find(state->current, id);
    if (!latest) {
        auto result = outcome(id, checkedAt, Messages::removed);
        result.fetchedCount = fetched;
        return result;
    }
    const MediaSubscription latestCopy = *latest;
    // The free space is tested again right before admission: a long listing
    // leaves time for the disk to fill.
    if (auto violation = storageQuotaViolation(state, latestCopy)) {
        pauseForStorage(*violation);
        auto result = outcome(id, checkedAt, *violation);
        result.fetchedCount = fetched;
        result.pausedForStorageQuota = true;
        return result;
    }

    const SubscriptionEnqueueResult enqueued =
        state.unlocked([&] { return queue_->enqueueSubscriptionItems(items, latestCopy, admissionLimits_); });

    SubscriptionCheckResult result;
    result.subscriptionId = id;
    result.checkedAt = checkedAt;
    result.fetchedCount = fetched;
    result.enqueuedCount = static_cast<std::int64_t>(enqueued.enqueuedItemIDs.size());
    result.skippedDuplicateCount = enqueued.skippedDuplicateCount;
    result.enqueuedItemIDs = enqueued.enqueuedItemIDs;
    // A rejection does not end the check: ids queued before it are still recorded and tracked
    // below, so their bytes can be charged.
    if (enqueued.rejectedError) result.errorMessage = enqueued.rejectedError->message();

    // If the subscription was removed while the queue worked, the counts are still reported, but
    // its jobs stay out of the ledger, as no subscription remains to charge.
    MediaSubscription* subscription = find(state->current, id);
    if (!subscription) return result;
    bool tracked = false;
    for (const auto& itemId : enqueued.enqueuedItemIDs) {
        subscription->recordKnownItem(itemId);
        if (const auto job = enqueued.enqueuedJobIDs.find(itemId); job != enqueued.enqueuedJobIDs.end()) {
            state->ledger.trackedJobs[job->second] = id;
            tracked = true;
        }
    }
    subscription->lastCheckedAt = wholeSeconds(checkedAt);
    // This also clears an older error, since errorMessage is absent when nothing was rejected.
    subscription->lastError = result.errorMessage;
    // The ledger first: a job queued and written nowhere would never be charged.
    if (tracked) writeLedgerLeniently(state);
    writeSnapshotLeniently(state);

    std::map<std::string, std::string> extra{{"subscriptionId", id},
                                             {"fetched", std::to_string(fetched)},
                                             {"enqueued", std::to_string(result.enqueuedCount)},
                                             {"skipped", std::to_string(result.skippedDuplicateCount)}};
    if (enqueued.rejectedError) {
        log(LogLevel::warn, "subscription.check", enqueued.rejectedError->code(), enqueued.rejectedError->message(),
            std::move(extra));
    } else {
        log(LogLevel::info, "subscription.check", std::nullopt, std::string(Messages::checked), std::move(extra));
    }
    return result;
}

// Collects the due ids under the lock, then checks them one by one without it, since checkNow
// takes the lock itself. An id removed in the meantime still yields a result, with an error
// message. A stop ends the round between checks and returns the results so far.
std::vector<SubscriptionCheckResult> SubscriptionManager::pollDueSubscriptions(std::stop_token token) {
    std::vector<std::string> due;
    {
        auto state = monitor_.lock();
        lenientLoad(state);
        syncCompletedDownloads(state);
        const auto t = now();
        for (const auto& subscription : state->current.subscriptions) {
            if (subscription.isDue(t) && !state->checkingIDs.contains(subscription.id)) due.push_back(subscription.id);
        }
    }
    std::vector<SubscriptionCheckResult> results;
    for (const auto& id : due) {
        if (token.stop_requested()) break;
        results.push_back(checkNow(id, token));
    }
    return results;
}

// ---------------------------------------------------------------- timed polls

void SubscriptionManager::startPolling(std::chrono::nanoseconds tick, bool pollImmediately) {
    // Calling this while polling restarts it. Each start and stop raises the generation, so a poll
    // begun under generation 4 that ends under 5 sets no further tick, and a single chain of ticks
    // remains.
    auto state = monitor_.lock();
    if (state->tickTask != 0) scheduler_.cancel(state->tickTask);
    state->tickTask = 0;
    // A stop source cannot be reset once stopped, so the old one is stopped for the poll still
    // using it and a new one is made for this run.
    state->timedPollStop.request_stop();
    state->timedPollStop = std::stop_source();
    ++state->pollingGeneration;
    state->polling = true;
    state->tick = std::max<std::chrono::nanoseconds>(tick, SubscriptionPollingLimits::minimumTick);
    scheduleTick(state, pollImmediately ? std::chrono::nanoseconds(0) : state->tick);
}

void SubscriptionManager::stopPolling() {
    auto state = monitor_.lock();
    if (state->tickTask != 0) scheduler_.cancel(state->tickTask);
    state->tickTask = 0;
    state->timedPollStop.request_stop();
    ++state->pollingGeneration;
    state->polling = false;
}

bool SubscriptionManager::isPolling() const {
    return monitor_.with([](State& state) { return state.polling; });
}

std::int64_t SubscriptionManager::completedTimedPolls() const {
    return monitor_.with([](State& state) { return state.completedTimedPolls; });
}

// Needs the lock held, as it reads the generation and stores the task id. The weak reference keeps
// a pending tick from holding the manager alive.
void SubscriptionManager::scheduleTick(Locked& state, std::chrono::nanoseconds delay) {
    const std::uint64_t generation = state->pollingGeneration;
    std::weak_ptr<SubscriptionManager> weak = weak_from_this();
    state->tickTask = scheduler_.runAfter(delay, [weak, generation] {
        if (auto self = weak.lock()) self->onTick(generation);
    });
}

// Cancelling can come too late for a tick that has already fired, so the generation is compared
// here under the lock. The token is taken in the same stretch and thus belongs to the run that set
// the tick.
void SubscriptionManager::onTick(std::uint64_t generation) {
    std::stop_token token;
    {
        auto state = monitor_.lock();
        if (!state->polling || state->pollingGeneration != generation) return;
        state->tickTask = 0;
        // The next tick is set when this poll ends, so timed polls never overlap.
        token = state->timedPollStop.get_token();
    }
    std::weak_ptr<SubscriptionManager> weak = weak_from_this();
    pollExecutor_([weak, generation, token] {
        if (auto self = weak.lock()) self->runTimedPoll(generation, token);
    });
}

// A poll stopped before it began skips the checks but still counts as completed and still calls
// onTimedPollEnded_, outside the lock. The tick is measured from the end of a poll: a 60 s tick
// and a 20 s poll start polls 80 s apart.
void SubscriptionManager::runTimedPoll(std::uint64_t generation, std::stop_token token) {
    if (!token.stop_requested()) pollDueSubscriptions(token);
    {
        auto state = monitor_.lock();
        ++state->completedTimedPolls;
        if (state->polling && state->pollingGeneration == generation) scheduleTick(state, state->tick);
    }
    if (onTimedPollEnded_) onTimedPollEnded_();
}

}  // namespace tavro
