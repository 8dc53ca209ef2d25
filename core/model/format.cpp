/*
 * Converts probe results, with their formats and subtitle tracks, to and from JSON, and hashes
 * subtitle tracks. The converters for a whole result rest on those for its elements. Each reader
 * fills a local record and hands it over at the end, so a throw halfway leaves the caller's object
 * as it was.
 */
#include "core/model/format.h"

#include "core/util/json_fields.h"

namespace tavro {

// The keys here and in from_json() must stay in step, and so must the split between plain and
// optional fields: a field written as optional but read as required could fail to load again.
void to_json(nlohmann::json& j, const Format& format) {
    j = Json::object();
    jsonfields::put(j, "id", format.id);
    jsonfields::put(j, "kind", format.kind);
    jsonfields::putOptional(j, "height", format.height);
    jsonfields::putOptional(j, "width", format.width);
    jsonfields::putOptional(j, "bandwidth", format.bandwidth);
    jsonfields::putOptional(j, "videoCodec", format.videoCodec);
    jsonfields::putOptional(j, "audioCodec", format.audioCodec);
    jsonfields::put(j, "hasAudio", format.hasAudio);
    jsonfields::put(j, "hasVideo", format.hasVideo);
    jsonfields::putOptional(j, "language", format.language);
}

void from_json(const nlohmann::json& j, Format& format) {
    requireObject(j, "Format");
    Format out;
    out.id = jsonfields::required<std::string>(j, "id");
    out.kind = jsonfields::required<MediaKind>(j, "kind");
    out.height = jsonfields::optional<std::int64_t>(j, "height");
    out.width = jsonfields::optional<std::int64_t>(j, "width");
    out.bandwidth = jsonfields::optional<std::int64_t>(j, "bandwidth");
    out.videoCodec = jsonfields::optional<std::string>(j, "videoCodec");
    out.audioCodec = jsonfields::optional<std::string>(j, "audioCodec");
    out.hasAudio = jsonfields::required<bool>(j, "hasAudio");
    out.hasVideo = jsonfields::required<bool>(j, "hasVideo");
    out.language = jsonfields::optional<std::string>(j, "language");
    format = std::move(out);
}

// `name` alone is optional here; an absent name and an empty one are different tracks to the
// defaulted equality.
void to_json(nlohmann::json& j, const SubtitleTrack& track) {
    j = Json::object();
    jsonfields::put(j, "code", track.code);
    jsonfields::putOptional(j, "name", track.name);
    jsonfields::put(j, "automatic", track.automatic);
}

void from_json(const nlohmann::json& j, SubtitleTrack& track) {
    requireObject(j, "SubtitleTrack");
    SubtitleTrack out;
    out.code = jsonfields::required<std::string>(j, "code");
    out.name = jsonfields::optional<std::string>(j, "name");
    out.automatic = jsonfields::required<bool>(j, "automatic");
    track = std::move(out);
}

void to_json(nlohmann::json& j, const ProbeResult& result) {
    j = Json::object();
    jsonfields::put(j, "formats", result.formats);
    jsonfields::put(j, "subtitles", result.subtitles);
}

void from_json(const nlohmann::json& j, ProbeResult& result) {
    requireObject(j, "ProbeResult");
    ProbeResult out;
    out.formats = jsonfields::required<std::vector<Format>>(j, "formats");
    out.subtitles = jsonfields::required<std::vector<SubtitleTrack>>(j, "subtitles");
    // Both lists are replaced together, so a failure in the subtitles cannot leave new formats
    // beside old subtitles.
    result = std::move(out);
}

}  // namespace tavro

// Covers the same three fields that the defaulted equality compares, so equal tracks hash alike,
// as unordered containers require. A field added here must also take part in equality, or that
// rule breaks.
std::size_t std::hash<tavro::SubtitleTrack>::operator()(
    const tavro::SubtitleTrack& track) const noexcept {
    // An absent name hashes apart from every present one, the empty name included.
    std::size_t seed = std::hash<std::string>{}(track.code);
    // Each step folds a value into the running seed, shifted copies of the seed included, so the
    // order of the calls affects the result and must be the same for every track.
    auto mix = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    // A track without a name mixes in 0 and moves on; one named "" mixes in 1 and then the hash of
    // the empty text.
    mix(track.name.has_value() ? 1 : 0);
    if (track.name) mix(std::hash<std::string>{}(*track.name));
    mix(track.automatic ? 1 : 0);
    return seed;
}
