#pragma once
// The whole content of "subscriptions.json": the format version, an
// optional storage cap over all subscriptions together and the followed
// channels and playlists in their saved order.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/media_subscription.h"

namespace tavro {

namespace SubscriptionSnapshotMessages {
inline constexpr std::string_view version = "Unsupported subscriptions file version.";
inline constexpr std::string_view globalCap = "Global subscription storage cap must be greater than zero.";
inline constexpr std::string_view duplicateIdentifier = "Duplicate subscription identifier.";
}  // namespace SubscriptionSnapshotMessages

struct SubscriptionSnapshot {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;  // only 1 is accepted
    std::optional<std::int64_t> globalMaxTotalBytes;
    std::vector<MediaSubscription> subscriptions;

    // Throws EngineError for the first rule that fails: the version, the
    // global cap (at least 1), at most 64 subscriptions ("Tavro supports up
    // to 64 subscriptions."), then for each subscription in list order an id
    // that did not occur earlier and its own validate(). Feed links may
    // repeat here; keeping them unique is the manager's rule.
    void validate() const;

    bool operator==(const SubscriptionSnapshot&) const = default;
};

// The sentence of the subscription-count limit.
std::string tooManySubscriptionsMessage();

// Keys "version" and "subscriptions" required, "globalMaxTotalBytes"
// optional; decoding checks types and required keys only (JsonDecodeError).
void to_json(nlohmann::json& j, const SubscriptionSnapshot& snapshot);
void from_json(const nlohmann::json& j, SubscriptionSnapshot& snapshot);

}  // namespace tavro
