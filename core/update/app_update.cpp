/*
 * Compares dotted versions number by number and decides from that whether a release is newer than
 * the running application. parts() cuts a version into integers with pieceValue(), compare() walks
 * the two lists side by side, and evaluate() offers the release only when the current version is
 * the older one. Odd version text is not an error at any of these steps.
 */
#include "core/update/app_update.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "core/update/public_urls.h"

namespace tavro {
namespace {

std::int64_t pieceValue(std::string_view piece) {
    std::string_view digits = piece;
    if (!digits.empty() && digits.front() == '+') {
        // std::from_chars accepts a minus sign but no plus, so the plus is removed by hand.
        digits.remove_prefix(1);
        // "+-5" is not a number with a sign.
        if (!digits.empty() && digits.front() == '-') return 0;
    }
    if (digits.empty()) return 0;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // For "12a" parsing stops at the letter, short of the end, and the whole piece counts as 0
    // instead of 12.
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

std::vector<std::int64_t> parts(std::string_view version) {
    std::vector<std::int64_t> out;
    while (true) {
        const auto dot = version.find('.');
        const std::string_view piece = version.substr(0, dot);
        // A dropped piece moves the later ones forward: "1..2" gives {1, 2}, not {1, 0, 2}.
        if (!piece.empty()) out.push_back(pieceValue(piece));
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return out;
}

}  // namespace

const Url& AppUpdate::feedURL() {
    static const Url url = PublicURLs::appFeed();
    return url;
}

const Url& AppUpdate::activeFeedURL() {
    static const Url url = PublicURLs::activeAppFeed();
    return url;
}

std::strong_ordering AppUpdate::compare(std::string_view a, std::string_view b) {
    const auto left = parts(a);
    const auto right = parts(b);
    const std::size_t count = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t x = i < left.size() ? left[i] : 0;
        const std::int64_t y = i < right.size() ? right[i] : 0;
        // Compared, not subtracted, since the difference of two 64-bit values can overflow.
        if (x != y) return x < y ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return std::strong_ordering::equal;
}

AppUpdateDecision AppUpdate::evaluate(std::string_view current, const AppRelease& release) {
    if (compare(current, release.version) == std::strong_ordering::less) return AppUpdateDecision::available(release);
    return AppUpdateDecision::upToDate();
}

}  // namespace tavro
