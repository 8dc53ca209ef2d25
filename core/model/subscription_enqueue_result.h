#pragma once
// What the job queue reports after turning the new feed items of one
// subscription check into jobs.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/model/engine_error.h"

namespace tavro {

struct SubscriptionEnqueueResult {
    // Ids of the feed items that became jobs, in the order they were queued.
    std::vector<std::string> enqueuedItemIDs;
    // For each queued item id, the job id it received.
    std::map<std::string, std::string> enqueuedJobIDs;
    // Items passed over as already known or repeated.
    std::int64_t skippedDuplicateCount = 0;
    // Present when the call stopped early. Items queued before the stop
    // stay queued and are listed above, so the caller records them.
    std::optional<EngineError> rejectedError;

    bool operator==(const SubscriptionEnqueueResult&) const = default;
};

}  // namespace tavro
