/*
 * Checks the formats and subtitle tracks a probe reports, and turns a failed probe into a fixed
 * sentence. The list checks go through require, so the first entry out of bounds rejects the whole
 * list; nothing is trimmed or repaired. The combined validate runs both list checks and then
 * measures the two together, because lists that fit apart can be too large as one result. heights
 * and safeMessage refuse nothing: one skips values it cannot use, the other falls back to a
 * general sentence.
 */
#include "core/model/probe_format_limits.h"

#include <algorithm>
#include <utility>

#include "core/model/engine_error.h"
#include "core/util/json_fields.h"
#include "core/util/regex.h"

namespace tavro::ProbeFormats {

namespace {

[[noreturn]] void refuse() { throw EngineError::badManifest(std::string(invalidMessage)); }

void require(bool condition) {
    if (!condition) {
        refuse();
    }
}

// An absent or empty text passes, so a field that must not be empty needs its own check, as the
// format's id has.
bool fitsText(const std::optional<std::string>& text) {
    return !text || text->size() <= maximumTextBytes;
}

// Both ends are included, and an absent value passes.
bool inRange(const std::optional<std::int64_t>& value, std::int64_t low, std::int64_t high) {
    return !value || (*value >= low && *value <= high);
}

// Measured on the bytes that would go on the wire; dump() throws on text
// that is not UTF-8, and that error is the caller's to see.
void requireEncodedSizeFits(const Json& value) {
    // The limit is 1,048,576 - 4,096 = 1,044,480 bytes; exactly that many still pass.
    require(value.dump().size() <= maximumEncodedBytes);
}

const Regex& subtitleCodeRegex() {
    // Built on the first call and reused afterwards; the language makes this initialization safe
    // between threads.
    static const Regex regex{subtitleLanguagePattern};
    return regex;
}

constexpr std::string_view notFinishedSentence =
    "Quality check could not finish. Try again, or play the source in your browser and save "
    "through the extension.";

}  // namespace

std::vector<Format> validate(std::vector<Format> formats, std::optional<MediaKind> kind) {
    require(formats.size() <= maximumCount);
    // Stays empty when no kind is given, and formats of different kinds may then share a list.
    std::optional<MediaKind> expected;
    if (kind) {
        expected = usesPageExtractor(*kind) ? MediaKind::page : *kind;
    }
    for (const Format& format : formats) {
        require(!expected || format.kind == *expected);
        require(!format.id.empty() && format.id.size() <= maximumTextBytes);
        // A height of 0 is refused, while a width or bandwidth of 0 passes.
        require(inRange(format.height, minimumHeight, maximumHeight));
        require(inRange(format.width, 0, maximumSafeInteger));
        require(inRange(format.bandwidth, 0, maximumSafeInteger));
        require(fitsText(format.videoCodec));
        require(fitsText(format.audioCodec));
        require(fitsText(format.language));
    }
    // The field limits alone do not keep the list small enough: 512 formats with four 256-byte
    // texts hold 524,288 bytes before keys and escapes, and JSON can write one control character
    // as six bytes.
    requireEncodedSizeFits(Json(formats));
    return formats;
}

std::vector<SubtitleTrack> validateSubtitles(std::vector<SubtitleTrack> tracks) {
    require(tracks.size() <= maximumSubtitleCount);
    for (const SubtitleTrack& track : tracks) {
        require(isValidSubtitleCode(track.code));
        require(fitsText(track.name));
    }
    return tracks;
}

ProbeResult validate(std::vector<Format> formats, std::vector<SubtitleTrack> subtitles,
                     std::optional<MediaKind> kind) {
    ProbeResult result{validate(std::move(formats), kind), validateSubtitles(std::move(subtitles))};
    requireEncodedSizeFits(Json(result));
    return result;
}

bool isValidSubtitleCode(std::string_view code) {
    // The byte limit goes first so the pattern never runs over long input.
    // The whole text must match: a trailing newline is not tolerated.
    return !code.empty() && code.size() <= maximumSubtitleCodeBytes &&
           subtitleCodeRegex().matchesWhole(code);
}

std::vector<std::int64_t> heights(const std::vector<Format>& formats,
                                  std::optional<std::int64_t> maximum) {
    std::vector<std::int64_t> out;
    for (const Format& format : formats) {
        if (!format.hasVideo || !format.height) {
            continue;
        }
        const std::int64_t height = *format.height;
        // Checked here as well, so a list that has not been through validate yields no height out
        // of range.
        if (height < minimumHeight || height > maximumHeight) {
            continue;
        }
        if (maximum && height > *maximum) {
            continue;
        }
        out.push_back(height);
    }
    // unique drops only neighbouring duplicates, so the sort must come first: 720, 1080, 720
    // becomes 1080, 720, 720 and then 1080, 720.
    std::sort(out.begin(), out.end(), std::greater<>());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string safeMessage(const std::exception& error) {
    // A cancelled task reads the same as a cancelled engine error.
    if (isCancellation(error)) {
        return "Quality check closed.";
    }
    // Any other exception, such as one from the JSON writer, gets the general sentence, and its
    // own text is not used.
    const auto* engineError = dynamic_cast<const EngineError*>(&error);
    if (engineError == nullptr) {
        return std::string(notFinishedSentence);
    }
    switch (engineError->kind()) {
    case EngineError::Case::drm:
        return "Protected media is not supported.";
    case EngineError::Case::live:
        return "Live streams are not recorded.";
    case EngineError::Case::expired:
    case EngineError::Case::loginRequired:
        return "For sign-in or expired links, play the source in your browser and save through "
               "the extension.";
    case EngineError::Case::badManifest:
        return std::string(invalidMessage);
    case EngineError::Case::unsupported:
        return "Quality checking is unavailable for this source. Check the installation guide "
               "or use the browser extension.";
    case EngineError::Case::extractorOutdated:
        return "Extractor update needed. Check the Tavro installation guide.";
    case EngineError::Case::cancelled:
        return "Quality check closed.";
    case EngineError::Case::http:
    case EngineError::Case::remux:
    case EngineError::Case::waitingToStart:
    case EngineError::Case::previouslyDownloaded:
        break;
    }
    return "Quality check could not finish within its limits. Try again, or use the browser "
           "extension.";
}

std::string safeMessage(const std::exception_ptr& error) {
    try {
        // Rethrowing a null pointer is undefined, so it is tested first; null and thrown values
        // not derived from std::exception both end at the general sentence.
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& thrown) {
        return safeMessage(thrown);
    } catch (...) {
    }
    return std::string(notFinishedSentence);
}

}  // namespace tavro::ProbeFormats
