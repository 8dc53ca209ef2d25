#pragma once
// The sentences of the model's subscription commands
// (app_model_subscriptions.cpp).

#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::SubscriptionCommandMessages {

inline constexpr std::string_view added = "Added subscription ";
inline constexpr std::string_view saved = "Saved subscription ";
inline constexpr std::string_view removed = "Subscription removed.";
inline constexpr std::string_view capCleared = "Global subscription storage cap cleared.";
inline constexpr std::string_view capUpdated = "Global subscription storage cap updated.";
inline constexpr std::string_view noNewEpisodes = "No new episodes found.";
inline constexpr std::string_view checkedDue = "Checked due subscriptions.";

// "episode" for one, else "episodes".
inline std::string episodes(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " new episode" : " new episodes");
}
// "1 subscription could not be checked." / "2 subscriptions could not be
// checked."
inline std::string notChecked(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " subscription could not be checked."
                                               : " subscriptions could not be checked.");
}

}  // namespace tavro::SubscriptionCommandMessages
