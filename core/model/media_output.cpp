/*
 * Turns an output choice into JSON and back, and tells whether it asks for anything at all. Both
 * enums travel as the short words given here, and the decoder checks types but not whether the
 * fields fit together.
 */
#include "core/model/media_output.h"

#include "core/util/json_fields.h"

namespace tavro {

bool MediaOutput::isDefault() const {
    // Compares every field, so an audio choice explicitly set to original is not the default: a
    // filled optional differs from an empty one.
    return *this == MediaOutput{};
}

std::string_view rawValue(MediaOutput::Audio audio) {
    switch (audio) {
        case MediaOutput::Audio::original: return "original";
        case MediaOutput::Audio::mp3: return "mp3";
        case MediaOutput::Audio::m4a: return "m4a";
    }
    return "";
}

template <>
std::optional<MediaOutput::Audio> fromRawValue<MediaOutput::Audio>(std::string_view raw) {
    using Audio = MediaOutput::Audio;
    // A new audio choice must be added to this list too, or its word would not be read back.
    for (Audio audio : {Audio::original, Audio::mp3, Audio::m4a}) {
        if (rawValue(audio) == raw) return audio;
    }
    return std::nullopt;
}

std::string_view rawValue(MediaOutput::Subtitle subtitle) {
    switch (subtitle) {
        case MediaOutput::Subtitle::srt: return "srt";
        case MediaOutput::Subtitle::vtt: return "vtt";
    }
    return "";
}

template <>
std::optional<MediaOutput::Subtitle> fromRawValue<MediaOutput::Subtitle>(std::string_view raw) {
    if (raw == "srt") return MediaOutput::Subtitle::srt;
    if (raw == "vtt") return MediaOutput::Subtitle::vtt;
    return std::nullopt;
}

void to_json(nlohmann::json& j, const MediaOutput& output) {
    // Drops whatever the value held before, so no stale key survives.
    j = Json::object();
    jsonfields::putOptional(j, "audio", output.audio);
    jsonfields::putOptional(j, "subtitleLanguage", output.subtitleLanguage);
    jsonfields::putOptional(j, "subtitleFormat", output.subtitleFormat);
    jsonfields::put(j, "automaticSubtitles", output.automaticSubtitles);
}

void from_json(const nlohmann::json& j, MediaOutput& output) {
    requireObject(j, "MediaOutput");
    // Filled aside and moved over at the end, so that a field that throws leaves the caller's
    // value as it was.
    MediaOutput out;
    out.audio = jsonfields::optional<MediaOutput::Audio>(j, "audio");
    out.subtitleLanguage = jsonfields::optional<std::string>(j, "subtitleLanguage");
    out.subtitleFormat = jsonfields::optional<MediaOutput::Subtitle>(j, "subtitleFormat");
    out.automaticSubtitles = jsonfields::optional<bool>(j, "automaticSubtitles").value_or(false);
    output = std::move(out);
}

}  // namespace tavro
