#pragma once
// Where the release feed lives, and how two dotted versions compare.

#include <compare>
#include <optional>
#include <string_view>

#include "core/update/app_release.h"
#include "core/util/url.h"

namespace tavro {

struct AppUpdateDecision {
    enum class Kind { available, upToDate };
    Kind kind = Kind::upToDate;
    std::optional<AppRelease> release;  // the newer release, for `available`

    static AppUpdateDecision available(AppRelease release) { return {Kind::available, std::move(release)}; }
    static AppUpdateDecision upToDate() { return {}; }
    bool operator==(const AppUpdateDecision&) const = default;
};

namespace AppUpdate {
const Url& feedURL();        // PublicURLs::appFeed
const Url& activeFeedURL();  // PublicURLs::activeAppFeed: the one the application checks

// Orders two versions: less when `a` is older than `b`, greater when newer.
// Each is split at "." with empty pieces dropped; a piece is a decimal
// integer with an optional sign, anything else (letters, a lone sign, a value
// beyond 64 bits) counts as 0, and a missing piece counts as 0. So "1.2" and
// "1.2.0" are equal, "1.10" is newer than "1.9", "1.2-beta" reads as "1.0".
std::strong_ordering compare(std::string_view a, std::string_view b);

// `available` when `current` is older than the release's version.
AppUpdateDecision evaluate(std::string_view current, const AppRelease& release);
}  // namespace AppUpdate

}  // namespace tavro
