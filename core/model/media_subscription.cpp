/*
 * Keeps the rules of a followed feed: what a valid subscription is, when it is due, which items it
 * has handled, and how it is stored as JSON. The handled ids live in a set for lookup and a vector
 * for age, and each change to them ends in reconcileKnownOrder(), which brings the two in step and
 * trims them. Decoding goes through that same step but does not call validate(), so a caller that
 * needs the limits checked must do so itself.
 */
#include "core/model/media_subscription.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/model/download_destination_rules.h"
#include "core/model/engine_error.h"
#include "core/model/media_output_options.h"
#include "core/util/internet_date_time.h"
#include "core/util/json_fields.h"
#include "core/util/text.h"
#include "core/util/url.h"

namespace tavro {
namespace {

// Does not return, so the checks below may use an optional right after refusing its absence.
[[noreturn]] void refuse(std::string_view sentence) { throw EngineError::badManifest(std::string(sentence)); }

bool hasControlOrFormat(std::string_view value) {
    const std::u32string scalars = text::scalars(value);
    return std::any_of(scalars.begin(), scalars.end(), [](char32_t c) { return text::isControlOrFormat(c); });
}

// Ascending text order of the known-item history: scalar values after
// canonical composition, with the raw bytes deciding between ids that are
// canonically equal, so the order never depends on the sort's whims.
std::vector<std::string> canonicallySorted(std::vector<std::string> ids) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(ids.size());
    // std::move is only a cast here: the id is taken when the pair is built, after its composed
    // key has been computed.
    for (auto& id : ids) keyed.emplace_back(text::canonicallyComposed(id), std::move(id));
    // Pairs compare by key first, then by raw id. An "é" stored as one scalar and one stored as
    // "e" plus a combining accent share a key; the second sorts first, as its first byte 0x65 is
    // below 0xC3.
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& entry : keyed) out.push_back(std::move(entry.second));
    return out;
}

void validateSelection(const Selection& selection) {
    using Mode = Selection::Mode;
    switch (selection.mode) {
        case Mode::height:
        case Mode::heightLimit:
            // A height, when given, must lie in range for both modes. Without one, the exact mode
            // passes, but the limit mode is refused because it would have nothing to limit by.
            if (selection.height) {
                if (*selection.height < 1 || *selection.height > SubscriptionLimits::maxVideoHeight) {
                    refuse(SubscriptionMessages::videoHeight);
                }
            } else if (selection.mode == Mode::heightLimit) {
                refuse(SubscriptionMessages::heightCeiling);
            }
            return;
        case Mode::format:
            if (!selection.formatId || selection.formatId->empty()) refuse(SubscriptionMessages::formatIdentifier);
            return;
        case Mode::best:
        case Mode::audioOnly:
            return;
    }
}

}  // namespace

void MediaSubscription::setKnownItemIDs(std::set<std::string> ids) {
    knownItemIDs_ = std::move(ids);
    // The two iterators select the vector's range constructor, so the ids are copied and the set
    // stays whole. Being sorted and complete already, the order can only be trimmed by the next
    // step.
    knownItemOrder_ = canonicallySorted({knownItemIDs_.begin(), knownItemIDs_.end()});
    reconcileKnownOrder();
}

void MediaSubscription::recordKnownItem(std::string_view itemId) {
    const std::string trimmed = text::trimmed(itemId);
    if (trimmed.empty()) return;
    // Removing the id before appending it keeps it single and makes it the newest: recording "a"
    // in a, b, c gives b, c, a. An id seen again thus moves away from the end that is trimmed.
    std::erase(knownItemOrder_, trimmed);
    knownItemOrder_.push_back(trimmed);
    // The set must have the id before the next call, which would otherwise drop it from the order
    // as a stranger.
    knownItemIDs_.insert(trimmed);
    reconcileKnownOrder();
}

// Rebuilds the order from the set, which decides membership. With the set a, b, c and the order b,
// x, b, the first loop keeps b, then a and c are appended, giving b, a, c. The appended ids count
// as the newest, so they outlast the ones already ordered when the history is trimmed.
void MediaSubscription::reconcileKnownOrder() {
    std::vector<std::string> order;
    order.reserve(knownItemIDs_.size());
    std::unordered_set<std::string> kept;
    for (auto& id : knownItemOrder_) {
        // The insertion copies the id into `kept` and reports whether it was new; only after that
        // may the string be moved out.
        if (knownItemIDs_.contains(id) && kept.insert(id).second) order.push_back(std::move(id));
    }
    std::vector<std::string> missing;
    for (const auto& id : knownItemIDs_) {
        if (!kept.contains(id)) missing.push_back(id);
    }
    for (auto& id : canonicallySorted(std::move(missing))) order.push_back(std::move(id));
    knownItemOrder_ = std::move(order);
    // Trimming comes last because it erases from the set by position in the order, which requires
    // both to hold the same ids.
    trimKnownItemsToLimit();
}

void MediaSubscription::trimKnownItemsToLimit() {
    // Also keeps the unsigned subtraction below from wrapping around.
    if (knownItemOrder_.size() <= SubscriptionLimits::maxKnownItemIDs) return;
    const auto excess = static_cast<std::ptrdiff_t>(knownItemOrder_.size() - SubscriptionLimits::maxKnownItemIDs);
    // The set is cleared of the oldest ids while the order still holds them; erasing from the
    // order first would lose the names to remove. With two ids too many, the first two go from
    // both.
    for (auto it = knownItemOrder_.begin(); it != knownItemOrder_.begin() + excess; ++it) knownItemIDs_.erase(*it);
    knownItemOrder_.erase(knownItemOrder_.begin(), knownItemOrder_.begin() + excess);
}

void MediaSubscription::validate() const {
    // The identifier must already be trimmed, since it is compared as stored; the title below is
    // only measured after trimming, so white space around it does not count towards its limit.
    if (id.empty() || text::trimmed(id) != id || id.size() > SubscriptionLimits::maxIdentifierBytes ||
        hasControlOrFormat(id)) {
        refuse(SubscriptionMessages::identifier);
    }
    const std::string trimmedTitle = text::trimmed(title);
    if (trimmedTitle.empty() || trimmedTitle.size() > SubscriptionLimits::maxTitleBytes ||
        hasControlOrFormat(trimmedTitle)) {
        refuse(SubscriptionMessages::title);
    }
    validateFeedURL(feedURL);
    if (pollIntervalSeconds < SubscriptionLimits::minPollIntervalSeconds ||
        pollIntervalSeconds > SubscriptionLimits::maxPollIntervalSeconds) {
        refuse(SubscriptionMessages::pollInterval);
    }
    if (maxItemsPerPoll < SubscriptionLimits::minItemsPerPoll || maxItemsPerPoll > SubscriptionLimits::maxItemsPerPoll) {
        refuse(SubscriptionMessages::itemsPerPoll);
    }
    // An absent cap means no cap of its own, whereas zero is refused.
    if (maxTotalBytes && *maxTotalBytes < 1) refuse(SubscriptionMessages::storageCap);
    if (bytesDownloaded < 0) refuse(SubscriptionMessages::negativeBytes);
    if (knownItemIDs_.size() > SubscriptionLimits::maxKnownItemIDs) refuse(SubscriptionMessages::history);
    validateSelection(selection);
    // Items are guessed from bare links, and any of them may be a watch
    // page: the output choice must suit one.
    if (output) tavro::validate(*output, MediaKind::page);
    // The qualified name is needed here and for the output: inside a member function a plain
    // `validate` finds the member, which takes no arguments.
    if (destination) tavro::validate(*destination);
}

void MediaSubscription::validateFeedURL(std::string_view text) {
    // The parameter shares its name with the `text` namespace; a name before `::` is looked up
    // among namespaces and types only, so both can be used here.
    if (text::trimmed(text) != text) refuse(SubscriptionMessages::feedURL);
    // The length is checked in bytes before the text is decoded and parsed, which bounds the work
    // on overlong input.
    if (text.empty() || text.size() > SubscriptionLimits::maxFeedURLBytes) refuse(SubscriptionMessages::feedURL);
    const std::u32string scalars = text::scalars(text);
    if (std::any_of(scalars.begin(), scalars.end(), [](char32_t c) {
            return text::isWhitespace(c) || text::isNewline(c) || text::isControlOrFormat(c);
        })) {
        refuse(SubscriptionMessages::feedURL);
    }
    const auto url = Url::parse(text);
    if (!url) refuse(SubscriptionMessages::feedURL);
    // Compared in lower case, so a scheme typed as "HTTPS" is accepted.
    const std::string scheme = url->lowercasedScheme();
    if (scheme != "http" && scheme != "https") refuse(SubscriptionMessages::feedURL);
    if (!url->host || url->host->empty()) refuse(SubscriptionMessages::feedURL);
    // Tests whether each part is present, not whether it has content.
    if (url->user || url->password || url->fragment) refuse(SubscriptionMessages::feedURL);
}

bool MediaSubscription::isDue(std::chrono::system_clock::time_point now) const {
    if (!enabled) return false;
    if (!lastCheckedAt) return true;
    // Kept as fractional seconds, so nothing is rounded up. With an interval of 900, a check 899.5
    // seconds ago is not due and one 900 seconds ago is. A last check in the future gives a
    // negative value, which stays below any positive interval.
    const std::chrono::duration<double> elapsed = now - *lastCheckedAt;
    return elapsed.count() >= static_cast<double>(pollIntervalSeconds);
}

void to_json(nlohmann::json& j, const MediaSubscription& subscription) {
    j = Json::object();
    jsonfields::put(j, "id", subscription.id);
    jsonfields::put(j, "title", subscription.title);
    jsonfields::put(j, "feedURL", subscription.feedURL);
    jsonfields::put(j, "enabled", subscription.enabled);
    jsonfields::put(j, "pollIntervalSeconds", subscription.pollIntervalSeconds);
    j["selection"] = subscription.selection;
    // Absent choices leave their key out instead of writing null.
    if (subscription.output) j["output"] = *subscription.output;
    jsonfields::putOptional(j, "categoryId", subscription.categoryId);
    if (subscription.destination) j["destination"] = *subscription.destination;
    jsonfields::put(j, "maxItemsPerPoll", subscription.maxItemsPerPoll);
    jsonfields::putOptional(j, "maxTotalBytes", subscription.maxTotalBytes);
    // Readers that know only the set read the same ordered history.
    jsonfields::put(j, "knownItemIDs", subscription.knownItemOrder());
    jsonfields::put(j, "knownItemOrder", subscription.knownItemOrder());
    jsonfields::put(j, "bytesDownloaded", subscription.bytesDownloaded);
    if (subscription.lastCheckedAt) j["lastCheckedAt"] = formatInternetDateTime(*subscription.lastCheckedAt);
    jsonfields::putOptional(j, "lastError", subscription.lastError);
}

void from_json(const nlohmann::json& j, MediaSubscription& subscription) {
    requireObject(j, "MediaSubscription");
    // Decoded into a local, so a missing key or a wrong type leaves the caller's subscription
    // untouched.
    MediaSubscription out;
    out.id = jsonfields::required<std::string>(j, "id");
    out.title = jsonfields::required<std::string>(j, "title");
    out.feedURL = jsonfields::required<std::string>(j, "feedURL");
    out.enabled = jsonfields::required<bool>(j, "enabled");
    out.pollIntervalSeconds = jsonfields::required<std::int64_t>(j, "pollIntervalSeconds");
    out.selection = jsonfields::required<Selection>(j, "selection");
    out.output = jsonfields::optional<MediaOutput>(j, "output");
    out.categoryId = jsonfields::optional<std::string>(j, "categoryId");
    out.destination = jsonfields::optional<DownloadDestination>(j, "destination");
    out.maxItemsPerPoll = jsonfields::required<std::int64_t>(j, "maxItemsPerPoll");
    out.maxTotalBytes = jsonfields::optional<std::int64_t>(j, "maxTotalBytes");
    auto ids = jsonfields::required<std::vector<std::string>>(j, "knownItemIDs");
    auto order = jsonfields::optional<std::vector<std::string>>(j, "knownItemOrder");
    out.bytesDownloaded = jsonfields::required<std::int64_t>(j, "bytesDownloaded");
    // An absent time means never checked, but one that cannot be parsed fails the decoding;
    // treating it as absent would make an enabled subscription due at once.
    if (const auto checked = jsonfields::optional<std::string>(j, "lastCheckedAt")) {
        const auto instant = parseInternetDateTime(*checked);
        if (!instant) jsonfields::failCorrupted("lastCheckedAt", "not an internet date-time with whole seconds");
        out.lastCheckedAt = *instant;
    }
    out.lastError = jsonfields::optional<std::string>(j, "lastError");
    // Copies the ids, and has to come before the next line, which may move them away.
    out.knownItemIDs_ = std::set<std::string>(ids.begin(), ids.end());
    // Without a stored order, the sequence in which the ids were listed serves as their age,
    // oldest first.
    out.knownItemOrder_ = order ? std::move(*order) : std::move(ids);
    // Repairs a history whose two keys disagree: duplicates and ids foreign to the set go, and
    // absent ones are appended. A list over the limit is shortened to its newest ids rather than
    // refused.
    out.reconcileKnownOrder();
    subscription = std::move(out);
}

}  // namespace tavro
