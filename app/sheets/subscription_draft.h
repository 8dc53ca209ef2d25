#pragma once
// The subscription editor's fields and how they become a subscription: what
// the subscriptions sheet loads when a subscription is selected, the
// defaults of a new one, and the record a save hands to the model.

#include <cstdint>
#include <optional>
#include <string>

#include "app/sheets/gigabyte_text.h"
#include "core/model/download_destination.h"
#include "core/model/media_output.h"
#include "core/model/media_subscription.h"

namespace tavro {

namespace SubscriptionDraftMessages {
inline constexpr std::string_view capText = "Enter a positive number of gigabytes for the storage cap, or leave blank.";
}  // namespace SubscriptionDraftMessages

// The quality picker's value: a height ceiling, the best, or audio only.
struct QualityChoice {
    enum class Kind { heightLimit, best, audioOnly };
    Kind kind = Kind::best;
    std::int64_t height = 0;  // heightLimit only

    static QualityChoice best() { return {}; }
    static QualityChoice upTo(std::int64_t height) { return {Kind::heightLimit, height}; }
    static QualityChoice audioOnly() { return {Kind::audioOnly, 0}; }
    bool operator==(const QualityChoice&) const = default;
};

struct SubscriptionDraft {
    std::string title;
    std::string feedURL;
    bool enabled = true;
    std::int64_t pollIntervalSeconds = 3600;
    std::int64_t maxItemsPerPoll = 5;
    QualityChoice quality;
    std::string audioChoice = "video";  // "video", "original", "mp3" or "m4a"
    std::string subtitleLanguage;
    MediaOutput::Subtitle subtitleFormat = MediaOutput::Subtitle::vtt;
    std::optional<std::string> categoryId;
    DownloadDestination destination;
    std::string maxTotalGBText;

    // The fields of a stored subscription (its automatic-subtitle choice and
    // format id are not edited here).
    static SubscriptionDraft of(const MediaSubscription& subscription);
    // The cap text of(subscription) shows and the bytes behind it.
    static std::optional<ShownCap> shownCap(const MediaSubscription& subscription);

    bool operator==(const SubscriptionDraft&) const = default;
};

struct DraftBuild {
    std::optional<MediaSubscription> subscription;
    std::string error;  // the cap sentence when the cap text does not read
};

// The record a save sends. `base` is the stored subscription being edited
// (its id, history, totals and last check carry over), absent for a new one,
// which gets `newId`. `shown` is the cap text as loaded, so an untouched cap
// keeps its exact bytes.
DraftBuild buildSubscription(const SubscriptionDraft& draft, const std::optional<MediaSubscription>& base,
                             const std::string& newId, const std::optional<ShownCap>& shown);

}  // namespace tavro
