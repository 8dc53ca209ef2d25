#pragma once
// The limits and defaults of channel and playlist subscriptions, shared by
// the records, the queue's intake, the subscription manager and the editor.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavro::SubscriptionLimits {

inline constexpr std::int64_t minPollIntervalSeconds = 900;     // 15 minutes
inline constexpr std::int64_t maxPollIntervalSeconds = 604800;  // 7 days
inline constexpr std::int64_t defaultPollIntervalSeconds = 3600;
inline constexpr std::int64_t minItemsPerPoll = 1;
inline constexpr std::int64_t maxItemsPerPoll = 25;
inline constexpr std::int64_t defaultItemsPerPoll = 5;
// The known-item history of one subscription keeps this many newest ids.
inline constexpr std::size_t maxKnownItemIDs = 2000;
inline constexpr std::size_t maxSubscriptions = 64;
// Free space below which checks stop.
inline constexpr std::int64_t defaultMinimumFreeBytes = 2'147'483'648;
// The `lastError` of a subscription that a storage limit paused; the editor
// recognises a paused subscription by this exact text.
inline constexpr std::string_view storageQuotaReachedMessage = "Storage quota reached";

inline constexpr std::size_t maxIdentifierBytes = 128;
inline constexpr std::size_t maxTitleBytes = 120;
inline constexpr std::size_t maxFeedURLBytes = 8192;
inline constexpr std::int64_t maxVideoHeight = 16384;
// The largest "subscriptions.json" that is read or written. Far above what
// 64 subscriptions with full histories of ordinary item ids need; a file
// beyond it is refused rather than read into memory, and is never written.
inline constexpr std::size_t maxFileBytes = 64 * 1024 * 1024;

}  // namespace tavro::SubscriptionLimits
