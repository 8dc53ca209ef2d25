// The subscription editor's save of a stored subscription, and the lists
// catching up with the manager's timed polls. Both exist so that an edit
// never carries an old copy of what a check changed back into the store.

#include <exception>

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"
#include "app/model/app_model_subscriptions.h"
#include "core/model/engine_error.h"

namespace tavro {

namespace {

struct EditOutcome {
    std::optional<MediaSubscription> stored;
    std::optional<SubscriptionReads::Picture> snapshot;
    std::optional<std::string> failure;
};

}  // namespace

void AppModel::saveSubscriptionEdit(const MediaSubscription& opened, const MediaSubscription& edited,
                                    CommandResult done) {
    auto manager = subscriptionManager_;
    inSubscriptionTurn(
        [manager, reads = subscriptionReads_, opened, edited] {
            EditOutcome outcome;
            try {
                outcome.stored = manager->applyEdit(opened, edited);
                outcome.snapshot = reads->read([&] { return manager->snapshot(); });
            } catch (const EngineError& error) {
                outcome.failure = error.message();
            } catch (const SubscriptionStoreError& error) {
                outcome.failure = error.userMessage();
            } catch (const std::exception& error) {
                outcome.failure = error.what();
            }
            return outcome;
        },
        [this, done = std::move(done)](EditOutcome outcome) {
            if (outcome.snapshot && outcome.stored) {
                state_.subscriptionStatus = std::string(SubscriptionCommandMessages::saved) + outcome.stored->title + ".";
                adoptSubscriptions(*outcome.snapshot);
                announce();
            }
            if (done) done(outcome.failure);
        });
}

void AppModel::adoptTimedPoll() {
    auto manager = subscriptionManager_;
    if (!manager) return;
    inBackground(
        [manager, reads = subscriptionReads_]() -> std::optional<SubscriptionReads::Picture> {
            try {
                return reads->read([&] { return manager->snapshot(); });
            } catch (const std::exception&) {
                // An unreadable store: the lists keep what they show.
                return std::nullopt;
            }
        },
        [this](std::optional<SubscriptionReads::Picture> snapshot) {
            if (!snapshot) return;
            adoptSubscriptions(*snapshot);
            announce();
        });
}

}  // namespace tavro
