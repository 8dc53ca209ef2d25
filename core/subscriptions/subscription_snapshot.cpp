/*
 * Holds the rules of a subscriptions snapshot and its conversion to and from JSON. Decoding leaves
 * the rules alone, so a snapshot fresh from from_json may still break one until validate() has
 * run; the store calls validate() after decoding and again before encoding. A broken rule surfaces
 * as an EngineError.
 */
#include "core/subscriptions/subscription_snapshot.h"

#include <set>
#include <string>

#include "core/model/engine_error.h"
#include "core/util/json_fields.h"

namespace tavro {

std::string tooManySubscriptionsMessage() {
    return "Tavro supports up to " + std::to_string(SubscriptionLimits::maxSubscriptions) + " subscriptions.";
}

void SubscriptionSnapshot::validate() const {
    if (version != currentVersion) {
        throw EngineError::badManifest(std::string(SubscriptionSnapshotMessages::version));
    }
    // An absent cap passes while a stored 0 is refused, so 0 cannot stand for "no cap".
    if (globalMaxTotalBytes && *globalMaxTotalBytes < 1) {
        throw EngineError::badManifest(std::string(SubscriptionSnapshotMessages::globalCap));
    }
    if (subscriptions.size() > SubscriptionLimits::maxSubscriptions) {
        throw EngineError::badManifest(tooManySubscriptionsMessage());
    }
    std::set<std::string> seen;
    for (const auto& subscription : subscriptions) {
        // With the ids a, b, a the third insert reports false, and the repeat is refused before
        // its own record is validated.
        if (!seen.insert(subscription.id).second) {
            throw EngineError::badManifest(std::string(SubscriptionSnapshotMessages::duplicateIdentifier));
        }
        subscription.validate();
    }
}

void to_json(nlohmann::json& j, const SubscriptionSnapshot& snapshot) {
    j = Json::object();
    jsonfields::put(j, "version", snapshot.version);
    jsonfields::putOptional(j, "globalMaxTotalBytes", snapshot.globalMaxTotalBytes);
    Json list = Json::array();
    for (const auto& subscription : snapshot.subscriptions) list.push_back(subscription);
    j["subscriptions"] = std::move(list);
}

void from_json(const nlohmann::json& j, SubscriptionSnapshot& snapshot) {
    requireObject(j, "SubscriptionSnapshot");
    // Decoded into a local, so a throw partway leaves the caller's snapshot as it was.
    SubscriptionSnapshot out;
    out.version = jsonfields::required<std::int64_t>(j, "version");
    out.globalMaxTotalBytes = jsonfields::optional<std::int64_t>(j, "globalMaxTotalBytes");
    out.subscriptions = jsonfields::required<std::vector<MediaSubscription>>(j, "subscriptions");
    snapshot = std::move(out);
}

}  // namespace tavro
