/*
 * Sorts the extractor's error text by searching its lowercased form for known phrases, first match
 * winning; a text without a match becomes a plain http error.
 */
#include "core/extract/page_extractor_errors.h"

#include <initializer_list>

#include "core/util/redaction.h"
#include "core/util/text.h"

namespace tavro::PageExtractorErrors {

namespace {

// Needles must be in lower case, as the searched text is; a capital letter in one would never
// match.
bool has(const std::string& lower, std::string_view needle) { return lower.find(needle) != std::string::npos; }

bool hasAny(const std::string& lower, std::initializer_list<std::string_view> needles) {
    for (auto needle : needles)
        if (has(lower, needle)) return true;
    return false;
}

}  // namespace

EngineError map(std::string_view message) {
    const std::string lower = text::lowercased(message);
    const std::string original(message);
    if (hasAny(lower, {"drm", "only images"})) return EngineError::drm(original);
    if (hasAny(lower, {"is_live", "live event", "this live"})) return EngineError::live(original);
    // The word cookie alone proves nothing, so it counts just beside a site name or a sign-in
    // phrase.
    if (has(lower, "login required") ||
        (has(lower, "cookie") && hasAny(lower, {"instagram", "tiktok", "sign in", "not available"})))
        return EngineError::loginRequired("Open the post while signed in, then try again.");
    if (hasAny(lower, {"unable to extract", "nsig", "signature", "player js"}) ||
        (has(lower, "youtube said: this video is unavailable") && hasAny(lower, {"extract", "player"})))
        return EngineError::extractorOutdated("Extractor update needed. Check the Tavro installation guide.");
    // Must stay ahead of the general test: an "Unsupported URL" error naming an Instagram story
    // holds instagram, stor and unsupported, and would otherwise get the advice about playing the
    // video.
    if (has(lower, "stories are not supported") ||
        (has(lower, "instagram") && has(lower, "stor") && has(lower, "unsupported")))
        return EngineError::unsupported("Instagram stories are not supported.");
    if (has(lower, "unsupported url"))
        return EngineError::unsupported(
            "This page has no extractor. Play the video so a file/playlist can be detected, or open the "
            "video\u2019s own URL.");
    return EngineError::http(original);
}

EngineError mapRedacted(std::string_view message) {
    EngineError mapped = map(message);
    // These three cases carry the tool's text; the others hold fixed sentences and pass through
    // unchanged.
    switch (mapped.kind()) {
        case EngineError::Case::drm:
        case EngineError::Case::live:
        case EngineError::Case::http:
            return EngineError(mapped.kind(), redaction::redact(message));
        default:
            return mapped;
    }
}

}  // namespace tavro::PageExtractorErrors
