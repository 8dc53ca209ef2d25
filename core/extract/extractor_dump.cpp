/*
 * Turns the JSON dump of a page into a validated list of formats plus subtitle tracks. parseDump
 * bounds the input size and parses it, formatsOf refuses live and protected pages and converts
 * each format, and collectTracks gathers subtitles into a list shared by its two calls. The two
 * halves differ in strictness: a bad value in a format fails the whole dump, while a bad subtitle
 * entry is skipped. probeResult finally shortens the track list, never the formats, to meet the
 * encoded-size limit.
 */
#include "core/extract/extractor_dump.h"

#include <cmath>
#include <set>
#include <string>

#include "core/model/engine_error.h"
#include "core/model/probe_format_limits.h"
#include "core/util/json_fields.h"
#include "core/util/text.h"

namespace tavro::ExtractorDump {

namespace {

[[noreturn]] void invalid() { throw EngineError::badManifest(std::string(ProbeFormats::invalidMessage)); }

EngineError liveError() { return EngineError::live("Live streams are not recorded."); }
EngineError drmError() { return EngineError::drm("Protected media is not supported."); }

// A key holding null is treated like a missing key, so the readers below return nothing for both
// and fail only on a wrong type.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<bool> dumpBool(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) invalid();
    return value->get<bool>();
}

std::optional<std::string> dumpString(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) invalid();
    // Taken by reference, so oversized text is rejected before it is copied. The limit counts
    // bytes, not characters.
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > ProbeFormats::maximumTextBytes) invalid();
    return text;
}

std::optional<double> numberValue(const Json& value) {
    if (value.is_boolean() || !value.is_number()) return std::nullopt;
    return value.get<double>();
}

// Accepts integers and floating-point numbers without a fraction: 1080 and 1080.0 both give 1080,
// while 1080.5 fails. Out-of-range values fail rather than being clamped. `maximum` must not be
// negative, because it is cast to unsigned for the comparison.
std::optional<std::int64_t> dumpInteger(const Json& object, const char* key, std::int64_t minimum,
                                        std::int64_t maximum) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    if (value->is_number_integer()) {
        // Exact for integers beyond 2^53, where a double would round.
        if (value->is_number_unsigned()) {
            const auto u = value->get<std::uint64_t>();
            // Compared as unsigned before the cast; a value above the signed range would otherwise
            // turn negative.
            if (u > static_cast<std::uint64_t>(maximum)) invalid();
            const auto v = static_cast<std::int64_t>(u);
            if (v < minimum) invalid();
            return v;
        }
        const auto v = value->get<std::int64_t>();
        if (v < minimum || v > maximum) invalid();
        return v;
    }
    auto number = numberValue(*value);
    // The finite and whole-number tests come before the final cast, since converting a NaN or
    // infinity to an integer is undefined.
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number) invalid();
    if (*number < static_cast<double>(minimum) || *number > static_cast<double>(maximum)) invalid();
    return static_cast<std::int64_t>(*number);
}

// Stands in for a page that lists no usable format, claiming both audio and video under the id
// "page".
Format pageFallbackFormat() {
    Format format;
    format.id = "page";
    format.kind = MediaKind::page;
    format.hasAudio = true;
    format.hasVideo = true;
    return format;
}

Json parseDump(std::string_view dump) {
    // Checked before parsing, so an oversized dump never costs the memory of a JSON tree.
    if (dump.size() > static_cast<std::size_t>(ProbeFormats::maximumDumpBytes)) invalid();
    return parseJson(dump);
}

std::vector<Format> formatsOf(const Json& root) {
    if (!root.is_object()) invalid();
    // Live and protected pages are refused before the format list is read, so they get their own
    // error even when that list is malformed.
    if (dumpBool(root, "is_live").value_or(false)) throw liveError();
    if (dumpBool(root, "has_drm").value_or(false)) throw drmError();
    if (auto status = dumpString(root, "live_status");
        status && (*status == "is_live" || *status == "is_upcoming" || *status == "post_live"))
        throw liveError();

    std::vector<Format> formats;
    if (const Json* list = member(root, "formats")) {
        if (!list->is_array() || list->size() > ProbeFormats::maximumCount) invalid();
        // Nearly every field is read and checked before the entry can be skipped, so a bad value
        // fails the dump even in an entry that would not be offered.
        for (const Json& element : *list) {
            if (!element.is_object()) invalid();
            auto id = dumpString(element, "format_id");
            if (!id || id->empty()) invalid();
            auto vcodec = dumpString(element, "vcodec");
            auto acodec = dumpString(element, "acodec");
            auto language = dumpString(element, "language");
            auto height = dumpInteger(element, "height", ProbeFormats::minimumHeight, ProbeFormats::maximumHeight);
            auto width = dumpInteger(element, "width", 0, ProbeFormats::maximumSafeInteger);
            std::optional<std::int64_t> bandwidth;
            if (const Json* tbr = member(element, "tbr")) {
                auto number = numberValue(*tbr);
                if (!number) invalid();
                // The rate is multiplied by 1000 and cut to a whole number: 2500.5 becomes
                // 2500500. The bounds are tested on the double, before a cast that could overflow.
                const double bits = *number * 1000.0;
                if (std::isnan(bits) || std::isinf(bits) || bits < 0 ||
                    bits > static_cast<double>(ProbeFormats::maximumSafeInteger))
                    invalid();
                bandwidth = static_cast<std::int64_t>(std::trunc(bits));
            }
            // A single protected format refuses the whole page, even if that entry has no codecs
            // and would be skipped below.
            if (dumpBool(element, "has_drm").value_or(false)) throw drmError();
            auto protocol = dumpString(element, "protocol");

            // A missing codec counts the same as "none"; an entry with neither audio nor video is
            // dropped.
            const bool hasVideo = vcodec && *vcodec != "none";
            const bool hasAudio = acodec && *acodec != "none";
            if (!hasVideo && !hasAudio) continue;
            if (protocol && protocol->find("mhtml") != std::string::npos) continue;
            Format format;
            format.id = *id;
            format.kind = MediaKind::page;
            format.height = height;
            format.width = width;
            format.bandwidth = bandwidth;
            if (hasVideo) format.videoCodec = vcodec;
            if (hasAudio) format.audioCodec = acodec;
            format.hasAudio = hasAudio;
            format.hasVideo = hasVideo;
            format.language = language;
            formats.push_back(std::move(format));
        }
    }
    // Reached when "formats" is missing, empty or fully filtered out, so validate receives at
    // least one entry.
    if (formats.empty()) formats.push_back(pageFallbackFormat());
    return ProbeFormats::validate(std::move(formats), MediaKind::page);
}

// Appends the tracks found under `key`. Both calls share `seen` and `tracks`, so the count limit
// covers manual and automatic tracks together, and the list filled first takes precedence.
void collectTracks(const Json& root, const char* key, bool automatic, std::set<std::string>& seen,
                   std::vector<SubtitleTrack>& tracks) {
    const Json* object = member(root, key);
    if (!object || !object->is_object()) return;
    // nlohmann's object keeps its keys sorted by byte order.
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (tracks.size() >= ProbeFormats::maximumSubtitleCount) return;
        const std::string code = text::trimmed(it.key());
        if (code.empty() || code.size() > ProbeFormats::maximumSubtitleCodeBytes ||
            !ProbeFormats::isValidSubtitleCode(code))
            continue;
        // Codes are compared without case, but apart for manual and automatic tracks: "EN" and
        // "en" in one list collapse to "EN", which sorts first, while a manual and an automatic
        // "en" are both kept.
        const std::string seenKey = text::lowercased(code) + (automatic ? "|true" : "|false");
        if (!seen.insert(seenKey).second) continue;
        std::optional<std::string> name;
        if (it.value().is_array()) {
            // Takes the first usable name. A track without one is still kept, just unnamed.
            for (const Json& entry : it.value()) {
                if (!entry.is_object()) continue;
                auto found = entry.find("name");
                if (found == entry.end() || !found->is_string()) continue;
                std::string trimmedName = text::trimmed(found->get_ref<const std::string&>());
                if (trimmedName.empty() || trimmedName.size() > ProbeFormats::maximumTextBytes) continue;
                name = std::move(trimmedName);
                break;
            }
        }
        tracks.push_back(SubtitleTrack{code, name, automatic});
    }
}

// Encodes the whole result to measure it. An encoding that throws counts as not fitting, which
// shortens the list instead of failing the probe.
bool fitsEncoded(const std::vector<Format>& formats, const std::vector<SubtitleTrack>& tracks) {
    try {
        Json encoded = ProbeResult{formats, tracks};
        return encoded.dump().size() <= ProbeFormats::maximumEncodedBytes;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::vector<Format> formats(std::string_view dump) { return formatsOf(parseDump(dump)); }

ProbeResult probeResult(std::string_view dump) {
    const Json root = parseDump(dump);
    std::vector<Format> list = formatsOf(root);
    std::vector<SubtitleTrack> tracks;
    std::set<std::string> seen;
    // Manual subtitles go first, so when the count or size limit bites, automatic captions are the
    // first to be lost.
    collectTracks(root, "subtitles", false, seen, tracks);
    collectTracks(root, "automatic_captions", true, seen, tracks);
    // Keep the longest prefix of tracks that fits. The encoded size grows
    // with every track, so a binary search finds the same prefix as dropping
    // tracks from the end one at a time, with a handful of encodings.
    if (!tracks.empty() && !fitsEncoded(list, tracks)) {
        // `fits` tracks are taken to fit and `tooMany` are known not to; the loop ends when they
        // are neighbours. With 10 tracks of which 6 fit, it tries 5, 7 and 6, then stops at 6.
        // Zero is assumed to fit and never tried.
        std::size_t fits = 0;
        std::size_t tooMany = tracks.size();
        while (tooMany - fits > 1) {
            const std::size_t middle = fits + (tooMany - fits) / 2;
            const std::vector<SubtitleTrack> prefix(tracks.begin(), tracks.begin() + static_cast<std::ptrdiff_t>(middle));
            if (fitsEncoded(list, prefix))
                fits = middle;
            else
                tooMany = middle;
        }
        tracks.resize(fits);
    }
    return ProbeResult{std::move(list), std::move(tracks)};
}

}  // namespace tavro::ExtractorDump
