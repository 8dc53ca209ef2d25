#pragma once
// One followed channel or playlist: its feed link, the download choices
// applied to every new item, its limits, the ids of the feed items it has
// already handled and what its last check found.
//
// The known items are a set with an order (oldest first) that is kept in
// step with it by every change: each id of the set occurs once in the order,
// which holds nothing else, and neither holds more than the newest
// `SubscriptionLimits::maxKnownItemIDs` ids. They are therefore reached
// through member functions only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/download_destination.h"
#include "core/model/media_output.h"
#include "core/model/selection.h"
#include "core/model/subscription_limits.h"

namespace tavro {

namespace SubscriptionMessages {
inline constexpr std::string_view identifier = "Invalid subscription identifier.";
inline constexpr std::string_view title = "Enter a subscription title with at most 120 bytes.";
inline constexpr std::string_view feedURL =
    "Enter an absolute HTTP or HTTPS channel or playlist URL without credentials or a fragment.";
inline constexpr std::string_view pollInterval = "Choose a poll interval between 15 minutes and 7 days.";
inline constexpr std::string_view itemsPerPoll = "Choose between 1 and 25 items per poll.";
inline constexpr std::string_view storageCap = "Subscription storage cap must be greater than zero.";
inline constexpr std::string_view negativeBytes = "Downloaded byte total cannot be negative.";
inline constexpr std::string_view history = "Subscription history exceeded its safety limit.";
inline constexpr std::string_view videoHeight = "Choose a valid video height.";
inline constexpr std::string_view heightCeiling = "Choose a valid height ceiling.";
inline constexpr std::string_view formatIdentifier = "Choose a valid format identifier.";
}  // namespace SubscriptionMessages

struct MediaSubscription {
    std::string id;     // stable; unique within the subscriptions file
    std::string title;  // may keep surrounding white space
    std::string feedURL;
    bool enabled = true;  // a disabled subscription is never due
    std::int64_t pollIntervalSeconds = SubscriptionLimits::defaultPollIntervalSeconds;
    Selection selection;                          // applied to every item
    std::optional<MediaOutput> output;            // applied to every item
    std::optional<std::string> categoryId;        // workspace category of the items
    std::optional<DownloadDestination> destination;
    std::int64_t maxItemsPerPoll = SubscriptionLimits::defaultItemsPerPoll;
    std::optional<std::int64_t> maxTotalBytes;  // this subscription's storage cap
    std::int64_t bytesDownloaded = 0;           // finished downloads charged to it
    // Whole seconds: the file keeps no more.
    std::optional<std::chrono::sys_seconds> lastCheckedAt;
    // The sentence of the last check that did not succeed;
    // SubscriptionLimits::storageQuotaReachedMessage when a storage limit
    // paused the subscription.
    std::optional<std::string> lastError;

    const std::set<std::string>& knownItemIDs() const { return knownItemIDs_; }
    // The known ids, oldest first.
    const std::vector<std::string>& knownItemOrder() const { return knownItemOrder_; }
    bool knowsItem(std::string_view itemId) const { return knownItemIDs_.contains(std::string(itemId)); }

    // Replaces the known items as a whole, in ascending text order (Unicode
    // scalars after canonical composition), keeping the newest (last) ids
    // when there are more than the limit.
    void setKnownItemIDs(std::set<std::string> ids);
    // Records one handled item (trimmed of white space; blank changes
    // nothing) as the newest, moving it there when it is known already; the
    // oldest id goes when the history would pass the limit.
    void recordKnownItem(std::string_view itemId);

    // Throws EngineError (badManifest with a SubscriptionMessages sentence,
    // or the output and destination rules' own errors) for the first rule
    // that fails: identifier, title, feed link, poll interval, items per
    // poll, storage cap, byte total, history size, selection, output choice
    // (as for a watch page), destination.
    void validate() const;
    // Throws EngineError badManifest with SubscriptionMessages::feedURL
    // unless the text is an absolute http or https link with a host, at
    // most 8192 bytes, without white space (inside or around), control
    // characters, user name, password or fragment (an empty one counts).
    static void validateFeedURL(std::string_view text);

    // Enabled and either never checked or checked at least the poll
    // interval before `now` (a last check in the future is not due).
    bool isDue(std::chrono::system_clock::time_point now) const;

    bool operator==(const MediaSubscription&) const = default;

private:
    friend void from_json(const nlohmann::json& j, MediaSubscription& subscription);

    // Keeps the order's first occurrence of each member, appends the members
    // it lacks in ascending text order, then trims to the limit.
    void reconcileKnownOrder();
    void trimKnownItemsToLimit();

    std::set<std::string> knownItemIDs_;
    std::vector<std::string> knownItemOrder_;
};

// The keys of "subscriptions.json": required "id", "title", "feedURL",
// "enabled", "pollIntervalSeconds", "selection", "maxItemsPerPoll",
// "knownItemIDs" and "bytesDownloaded"; optional "output", "categoryId",
// "destination", "maxTotalBytes", "knownItemOrder", "lastCheckedAt" (an
// internet date-time with whole seconds) and "lastError". Both known-item
// keys are written with the ordered history. Decoding checks types and
// required keys only (JsonDecodeError); `validate()` checks the limits.
// Encoding throws std::out_of_range for a last check outside the years 0000
// to 9999.
void to_json(nlohmann::json& j, const MediaSubscription& subscription);
void from_json(const nlohmann::json& j, MediaSubscription& subscription);

}  // namespace tavro
