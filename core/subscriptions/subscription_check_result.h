#pragma once
// What one check of one subscription reports.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

struct SubscriptionCheckResult {
    std::string subscriptionId;
    // When the check ran, by the manager's clock.
    std::chrono::system_clock::time_point checkedAt;
    std::int64_t fetchedCount = 0;  // items the feed listing returned
    std::int64_t enqueuedCount = 0;
    std::int64_t skippedDuplicateCount = 0;
    std::vector<std::string> enqueuedItemIDs;
    // A storage limit paused the subscription and the check stopped.
    bool pausedForStorageQuota = false;
    // The failure's sentence; absent when the check succeeded.
    std::optional<std::string> errorMessage;

    bool operator==(const SubscriptionCheckResult&) const = default;
};

}  // namespace tavro
