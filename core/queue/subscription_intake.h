#pragma once
// The rules by which the queue names and identifies the feed items of a
// followed channel or playlist, kept apart from the queue's own state.

#include <string>
#include <string_view>

#include "core/model/collection_item.h"

namespace tavro {

namespace SubscriptionIntakeMessages {
inline constexpr std::string_view invalidConfiguration = "Invalid subscription configuration.";
inline constexpr std::string_view categoryChanged =
    "The subscription's category changed. Update the subscription and try again.";
inline constexpr std::string_view invalidItemURL = "Invalid item URL in subscription feed.";
inline constexpr std::string_view invalidDownloadSettings = "Invalid subscription download settings.";
inline constexpr std::string_view collectionBusy = "A collection preview is already running, or its URL is invalid.";
}  // namespace SubscriptionIntakeMessages

namespace SubscriptionIntakeLimits {
// Characters of a feed item's title kept as its job's title.
inline constexpr std::size_t maxTitleCharacters = 512;
// Characters of the subscription's safe id and hexadecimal digits of the
// random part in a subscription job id.
inline constexpr std::size_t jobIdSubscriptionCharacters = 8;
inline constexpr std::size_t jobIdRandomDigits = 12;
}  // namespace SubscriptionIntakeLimits

// The id of a feed item: its own id trimmed of white space, else the
// library key of its link.
std::string subscriptionItemId(const CollectionItem& item);

// "sub-", the first 8 characters of the subscription id made safe (a random
// identifier's when it is not safe), "-", then 12 lower-case hexadecimal
// digits of a fresh random UUID. Always a safe job id as it stands, so
// admission keeps it and the manager tracks the row it names.
std::string subscriptionJobId(std::string_view subscriptionId);

}  // namespace tavro
