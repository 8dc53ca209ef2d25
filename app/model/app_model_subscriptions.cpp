// The model's subscription commands: the editor's save, delete and storage
// cap, a check of one subscription and a check of every due one. Each runs
// one call of the subscription manager on the worker pool (a check lists a
// feed through yt-dlp and may take a while) and takes the manager's own
// snapshot afterwards rather than patching the model's copy.

#include <algorithm>
#include <exception>
#include <utility>

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"
#include "app/model/app_model_subscriptions.h"
#include "core/model/engine_error.h"

namespace tavro {

namespace {

// The sentence a sheet shows for a failed edit.
std::string failureSentence(std::exception_ptr failure) {
    // Rethrowing lets the type of the exception choose the wording. The first matching handler
    // wins, so the two types that carry their own sentence stand ahead of std::exception, whose
    // what() is the fallback.
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const EngineError& error) {
        return error.message();
    } catch (const SubscriptionStoreError& error) {
        return error.userMessage();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        // Catches what does not derive from std::exception, so a caller gets a sentence whatever
        // was thrown.
        return "The subscriptions could not be changed.";
    }
}

// An edit's outcome: the manager's snapshot after it, or its refusal.
struct Edited {
    // One of the two is set when runEdit returns. The completions test the snapshot to tell
    // success from refusal and hand failure to the caller as it is.
    std::optional<SubscriptionReads::Picture> snapshot;
    std::optional<std::string> failure;
};

// Runs on the worker, where it turns exceptions into data the completion can read. The try covers
// the snapshot read as well as the edit, so a failure can come from either step.
template <typename Edit>
Edited runEdit(SubscriptionManager& manager, SubscriptionReads& reads, Edit edit) {
    Edited edited;
    try {
        edit();
        // Read only after the edit has returned, so the picture includes what the edit changed.
        edited.snapshot = reads.read([&] { return manager.snapshot(); });
    } catch (...) {
        edited.failure = failureSentence(std::current_exception());
    }
    return edited;
}

// What a check brings back: one result from checkNow, or however many pollDueSubscriptions
// returned, with the picture taken after them.
struct Checked {
    std::vector<SubscriptionCheckResult> results;
    SubscriptionReads::Picture snapshot;
};

}  // namespace

// Takes the oldest waiting edit. The running mark ends up true exactly when there was one to
// start, so a call with an empty queue is what marks the model idle again.
void AppModel::startNextSubscriptionEdit() {
    subscriptionEditRunning_ = !subscriptionEditsWaiting_.empty();
    if (!subscriptionEditRunning_) return;
    // Moved out and popped before it is called, so the queue no longer holds this edit if running
    // it leads back to the queue.
    auto next = std::move(subscriptionEditsWaiting_.front());
    subscriptionEditsWaiting_.pop_front();
    next();
}

// Copies a picture into the state unless subscriptionReads_ turns it down, in which case the list
// and the cap both stay as they are. It does not announce; callers do that once they have set
// their status line as well.
void AppModel::adoptSubscriptions(const SubscriptionReads::Picture& picture) {
    if (!subscriptionReads_->adopt(picture)) return;
    state_.subscriptions = picture.snapshot.subscriptions;
    state_.globalSubscriptionCapBytes = picture.snapshot.globalMaxTotalBytes;
}

// The subscription is captured by value because the work runs after this call has returned. On
// failure the status line and the lists stay untouched and only done hears the sentence.
void AppModel::saveSubscription(const MediaSubscription& subscription, bool isNew, CommandResult done) {
    auto manager = subscriptionManager_;
    inSubscriptionTurn(
        [manager, reads = subscriptionReads_, subscription, isNew] {
            // Capturing by reference is sound here because runEdit calls the edit before it
            // returns.
            return runEdit(*manager, *reads, [&] {
                if (isNew)
                    manager->add(subscription);
                else
                    manager->update(subscription);
            });
        },
        [this, title = subscription.title, isNew, done = std::move(done)](Edited edited) {
            if (edited.snapshot) {
                // With the title "News" this reads "Added subscription News." for a new one and
                // "Saved subscription News." otherwise.
                state_.subscriptionStatus = std::string(isNew ? SubscriptionCommandMessages::added
                                                              : SubscriptionCommandMessages::saved) +
                                            title + ".";
                adoptSubscriptions(*edited.snapshot);
                announce();
            }
            // An empty optional tells the caller that the edit succeeded. The callback itself may
            // be absent.
            if (done) done(edited.failure);
        });
}

void AppModel::deleteSubscription(const std::string& id, CommandResult done) {
    auto manager = subscriptionManager_;
    inSubscriptionTurn(
        [manager, reads = subscriptionReads_, id] {
            return runEdit(*manager, *reads, [&] {
                // The manager takes an unknown id as removed already; the
                // sheet is told instead of reading "Subscription removed.".
                const auto held = manager->subscriptions();
                // Throwing inside the edit sends this refusal through the same path as a manager
                // failure, so remove is not reached and the sheet gets the sentence.
                if (std::none_of(held.begin(), held.end(), [&](const MediaSubscription& s) { return s.id == id; }))
                    throw EngineError::badManifest(std::string(SubscriptionManagerMessages::notFound));
                manager->remove(id);
            });
        },
        [this, done = std::move(done)](Edited edited) {
            if (edited.snapshot) {
                adoptSubscriptions(*edited.snapshot);
                state_.subscriptionStatus = SubscriptionCommandMessages::removed;
                announce();
            }
            if (done) done(edited.failure);
        });
}

// An absent value clears the cap. Whether it was absent is noted in the completion's capture,
// since the completion has only the outcome to go by when it picks the sentence.
void AppModel::updateGlobalSubscriptionCapBytes(std::optional<std::int64_t> bytes, CommandResult done) {
    auto manager = subscriptionManager_;
    inSubscriptionTurn(
        [manager, reads = subscriptionReads_, bytes] {
            return runEdit(*manager, *reads, [&] { manager->setGlobalMaxTotalBytes(bytes); });
        },
                 [this, cleared = !bytes.has_value(), done = std::move(done)](Edited edited) {
                     if (edited.snapshot) {
                         adoptSubscriptions(*edited.snapshot);
                         state_.subscriptionStatus =
                             cleared ? SubscriptionCommandMessages::capCleared : SubscriptionCommandMessages::capUpdated;
                         announce();
                     }
                     if (done) done(edited.failure);
                 });
}

void AppModel::checkSubscriptionNow(const std::string& id, std::function<void()> done) {
    // A subscription already being checked is left to the running check: nothing is started and
    // done is not called.
    if (state_.checkingSubscriptionIds.contains(id)) return;
    state_.checkingSubscriptionIds.insert(id);
    announce();
    auto manager = subscriptionManager_;
    // The token ties the check to the model's stop source, so a stop request can reach a long feed
    // listing.
    const auto token = stop_.get_token();
    inBackground(
        [manager, reads = subscriptionReads_, id, token] {
            Checked checked;
            checked.results.push_back(manager->checkNow(id, token));
            checked.snapshot = reads->read([&] { return manager->snapshot(); });
            return checked;
        },
        [this, id, done = std::move(done)](Checked checked) mutable {
            adoptSubscriptions(checked.snapshot);
            // front() relies on the worker having pushed exactly one result.
            const SubscriptionCheckResult& result = checked.results.front();
            // The error is tested first, so a failed check reports its reason and is not mistaken
            // for one that found nothing new.
            if (result.errorMessage)
                state_.subscriptionStatus = *result.errorMessage;
            else if (result.enqueuedCount < 1)
                state_.subscriptionStatus = SubscriptionCommandMessages::noNewEpisodes;
            else
                state_.subscriptionStatus = "Queued " + SubscriptionCommandMessages::episodes(result.enqueuedCount) + ".";
            announce();
            // The mark goes only when refresh calls back, so the subscription still counts as
            // being checked while the rest of the model catches up.
            refresh([this, id, done = std::move(done)] {
                state_.checkingSubscriptionIds.erase(id);
                announce();
                if (done) done();
            });
        });
}

void AppModel::checkAllDueSubscriptions(std::function<void()> done) {
    // Only the marks set here are cleared after: a single check of one of
    // them that is still running keeps its own.
    std::vector<std::string> marked;
    for (const auto& subscription : state_.subscriptions) {
        // insert().second is true only for an id that was not marked yet. With A enabled, B
        // enabled but already being checked, and C disabled, only A enters marked.
        if (subscription.enabled && state_.checkingSubscriptionIds.insert(subscription.id).second)
            marked.push_back(subscription.id);
    }
    announce();
    auto manager = subscriptionManager_;
    const auto token = stop_.get_token();
    inBackground(
        [manager, reads = subscriptionReads_, token] {
            Checked checked;
            // The manager decides which subscriptions are due; the marks above cover the enabled
            // ones, due or not.
            checked.results = manager->pollDueSubscriptions(token);
            checked.snapshot = reads->read([&] { return manager->snapshot(); });
            return checked;
        },
        [this, marked = std::move(marked), done = std::move(done)](Checked checked) mutable {
            adoptSubscriptions(checked.snapshot);
            std::int64_t queued = 0;
            std::size_t failed = 0;
            std::optional<std::string> lastFailure;
            for (const auto& result : checked.results) {
                queued += result.enqueuedCount;
                if (result.errorMessage) {
                    ++failed;
                    // Each failure overwrites the one before, so the status line counts them all
                    // but quotes only the last.
                    lastFailure = result.errorMessage;
                }
            }
            // Two episodes queued and one failure "Timed out" give "Queued 2 new episodes from due
            // subscriptions. 1 subscription could not be checked. Timed out". lastFailure is set
            // whenever failed is above zero, which the dereference below depends on.
            std::string text = queued < 1 ? std::string(SubscriptionCommandMessages::checkedDue)
                                          : "Queued " + SubscriptionCommandMessages::episodes(queued) +
                                                " from due subscriptions.";
            // A check that failed is not lost in the total.
            if (failed > 0) text += " " + SubscriptionCommandMessages::notChecked(failed) + " " + *lastFailure;
            state_.subscriptionStatus = std::move(text);
            announce();
            refresh([this, marked = std::move(marked), done = std::move(done)] {
                // Erases by the list captured at the start, not by the current subscriptions,
                // which may have changed during the check.
                for (const auto& id : marked) state_.checkingSubscriptionIds.erase(id);
                announce();
                if (done) done();
            });
        });
}

}  // namespace tavro
