#pragma once
// A bulk review the queue handed to a local-protocol client and keeps, in
// memory only, until the client applies it: the batch it was built on, to
// be judged again against the rows as they are when it is applied.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/planning/download_control_batch.h"
#include "core/planning/library_batch.h"
#include "core/planning/saved_download_batch.h"

namespace tavro {

using PendingJobReview = std::variant<SavedDownloadBatch, DownloadControlBatch, LibraryBatch>;

// Reviews by id, oldest first.
using PendingJobReviews = std::vector<std::pair<std::string, PendingJobReview>>;

namespace JobReviewLimits {
// Older reviews are forgotten once this many are pending.
inline constexpr std::size_t maxPending = 8;
// The library scope offers at most this many finished rows.
inline constexpr std::size_t maxLibraryRows = LibraryBatch::maximumJobs;
// Chosen ids of one apply.
inline constexpr std::size_t maxChosen = 100;
// An encoded review reply must stay below this, 1 KiB under the protocol's
// message limit, so the reply and its framing always fit.
inline constexpr std::size_t maxEncodedBytes = 1023 * 1024;
}  // namespace JobReviewLimits

// The error replies of reviews (job id "review") and the outcome sentences.
namespace JobReviewMessages {
inline constexpr std::string_view jobId = "review";
inline constexpr std::string_view unavailable = "No eligible review is available. Refresh and try again.";
inline constexpr std::string_view tooLarge =
    "Review is too large. Reduce the number of tracked items before trying again.";
inline constexpr std::string_view staleReview =
    "Review expired or was already attempted. Check current jobs and open a new review.";
inline constexpr std::string_view invalidSelection = "Invalid selection. Open a new review.";
inline constexpr std::string_view scheduleUpdateRequired = "Update Tavro to manage these saved start times.";
inline constexpr std::string_view accepted = "Accepted";
inline constexpr std::string_view notApplied =
    "Not applied: item changed, unavailable, or stopped after a refusal. Open a new review.";
inline constexpr std::string_view ready = "Ready";
// Followed by the start time's label; the dot is U+00B7.
inline constexpr std::string_view scheduledPrefix = "Scheduled \u00B7 ";
}  // namespace JobReviewMessages

}  // namespace tavro
