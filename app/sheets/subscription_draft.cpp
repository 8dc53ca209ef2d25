/*
 * Converts between a stored subscription and the plain values an editor works on. of() fills a
 * draft from a record, and buildSubscription() makes a whole new record from the draft, taking
 * from `base` what the editor does not show. The cap makes the round trip as a pair of text and
 * bytes: shownCap() gives both on loading, and the same pair has to come back as `shown` on
 * saving.
 */
#include "app/sheets/subscription_draft.h"

#include "core/model/subscription_limits.h"

namespace tavro {

namespace {

// Compares characters directly, so the result does not depend on the locale, and the negative char
// values that UTF-8 bytes can have are no problem, as they would be for std::isspace.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// " en " gives "en". For text of spaces alone `begin` reaches the end, the second loop does not
// run and the result is empty.
std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

SubscriptionDraft SubscriptionDraft::of(const MediaSubscription& subscription) {
    SubscriptionDraft draft;
    draft.title = subscription.title;
    draft.feedURL = subscription.feedURL;
    draft.enabled = subscription.enabled;
    draft.pollIntervalSeconds = subscription.pollIntervalSeconds;
    draft.maxItemsPerPoll = subscription.maxItemsPerPoll;
    // Both height modes load as a ceiling, provided a height is stored. Any other selection keeps
    // the draft's default, the best quality.
    const Selection& selection = subscription.selection;
    if (selection.mode == Selection::Mode::audioOnly)
        draft.quality = QualityChoice::audioOnly();
    else if ((selection.mode == Selection::Mode::height || selection.mode == Selection::Mode::heightLimit) &&
             selection.height)
        draft.quality = QualityChoice::upTo(*selection.height);
    if (subscription.output) {
        const MediaOutput& output = *subscription.output;
        // Without a stored audio format the choice keeps its default "video", the value
        // buildSubscription() tests for.
        if (output.audio) draft.audioChoice = std::string(rawValue(*output.audio));
        draft.subtitleLanguage = output.subtitleLanguage.value_or("");
        draft.subtitleFormat = output.subtitleFormat.value_or(MediaOutput::Subtitle::vtt);
    }
    draft.categoryId = subscription.categoryId;
    draft.destination = subscription.destination.value_or(DownloadDestination{});
    if (const auto cap = shownCap(subscription)) draft.maxTotalGBText = cap->text;
    return draft;
}

std::optional<ShownCap> SubscriptionDraft::shownCap(const MediaSubscription& subscription) {
    if (!subscription.maxTotalBytes) return std::nullopt;
    return ShownCap{formatGigabytesInput(*subscription.maxTotalBytes), *subscription.maxTotalBytes};
}

DraftBuild buildSubscription(const SubscriptionDraft& draft, const std::optional<MediaSubscription>& base,
                             const std::string& newId, const std::optional<ShownCap>& shown) {
    // Read before anything is built, so an unreadable cap returns only the error and no half-made
    // record.
    const GigabyteInput cap = readCapField(draft.maxTotalGBText, shown);
    if (!cap.valid) return {std::nullopt, std::string(SubscriptionDraftMessages::capText)};

    const bool video = draft.audioChoice == "video";
    const std::string language = trimmed(draft.subtitleLanguage);
    std::optional<MediaOutput> output;
    // Plain video without subtitles leaves the output absent. "video" with the language "en" makes
    // an output that has subtitles but no audio format.
    if (!video || !language.empty()) {
        MediaOutput made;
        if (!video) made.audio = fromRawValue<MediaOutput::Audio>(draft.audioChoice);
        if (!language.empty()) {
            made.subtitleLanguage = language;
            made.subtitleFormat = draft.subtitleFormat;
        }
        made.automaticSubtitles = false;
        output = made;
    }

    Selection selection;
    selection.mode = Selection::Mode::best;
    // The quality counts only for video. With "mp3" and a ceiling of 720 the selection stays at
    // best with no height, and the audio format in the output carries the choice.
    if (video) {
        if (draft.quality.kind == QualityChoice::Kind::heightLimit) {
            selection.mode = Selection::Mode::heightLimit;
            selection.height = draft.quality.height;
        } else if (draft.quality.kind == QualityChoice::Kind::audioOnly) {
            selection.mode = Selection::Mode::audioOnly;
        }
    }

    MediaSubscription subscription;
    subscription.id = base ? base->id : newId;
    subscription.title = trimmed(draft.title);
    subscription.feedURL = trimmed(draft.feedURL);
    subscription.enabled = draft.enabled;
    subscription.pollIntervalSeconds = draft.pollIntervalSeconds;
    subscription.selection = selection;
    subscription.output = output;
    subscription.categoryId = draft.categoryId;
    // A default destination is stored as absent, the reverse of the value_or() in of().
    if (!(draft.destination == DownloadDestination{})) subscription.destination = draft.destination;
    subscription.maxItemsPerPoll = draft.maxItemsPerPoll;
    subscription.maxTotalBytes = cap.bytes;
    if (base) {
        subscription.setKnownItemIDs(base->knownItemIDs());
        subscription.bytesDownloaded = base->bytesDownloaded;
        subscription.lastCheckedAt = base->lastCheckedAt;
        subscription.lastError = base->lastError;
        // Saving an enabled subscription drops the quota message, so the old stop is not shown any
        // more. A disabled one keeps it, and other errors stay in both cases.
        if (draft.enabled && subscription.lastError == SubscriptionLimits::storageQuotaReachedMessage)
            subscription.lastError.reset();
    }
    return {subscription, {}};
}

}  // namespace tavro
